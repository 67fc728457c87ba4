// Byte strings compared in tests. A failure names the first offset at which the two differ, shows
// a few bytes on either side of it in both, printable ASCII as it is and every other byte as \xNN,
// with the first differing byte in brackets, and gives both lengths:
//
//   EXPECT_SAME_BYTES(expected, actual) << "what was compared";
//
// Whether a text holds a part: a failure shows the part and the text searched, or where in the
// text the part stands when it should not:
//
//   EXPECT_CONTAINS(screen, "Finished");
//   EXPECT_LACKS(output, "\x1b");
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace typestik::test_support {

inline constexpr std::size_t bytesShownBefore = 8;
inline constexpr std::size_t bytesShownAfter = 16;

// The bytes of `bytes` around `at`, which is in brackets ("[]" where `bytes` ends before it).
inline std::string BytesAround(std::string_view bytes, std::size_t at) {
  const std::size_t from = at > bytesShownBefore ? at - bytesShownBefore : 0;
  const std::size_t to = std::min(bytes.size(), at + 1 + bytesShownAfter);
  std::string shown = from > 0 ? "..." : "";
  for (std::size_t i = from; i < std::max(to, at + 1); ++i) {
    if (i == at) shown += '[';
    if (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
        shown += static_cast<char>(byte);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      }
    }
    if (i == at) shown += ']';
  }
  if (to < bytes.size()) shown += "...";
  return shown;
}

inline ::testing::AssertionResult SameBytes(const char* expectedExpression,
                                            const char* actualExpression,
                                            std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  const std::size_t common = std::min(expected.size(), actual.size());
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(common),
                    actual.begin())
          .first -
      expected.begin());
  return ::testing::AssertionFailure()
         << actualExpression << " differs from " << expectedExpression << " first at offset "
         << at << " (lengths " << actual.size() << " and " << expected.size() << ")\n"
         << "  expected: " << BytesAround(expected, at) << "\n"
         << "  actual:   " << BytesAround(actual, at);
}

// `text` for a failure message: control bytes and bytes beyond ASCII as \xNN, a line feed as \n
// followed by a line break, so that a screen shows as its rows; a long text keeps its first and
// last bytes.
inline std::string ShownText(std::string_view text) {
  constexpr std::size_t longest = 4000;
  std::string shown;
  const auto show = [&shown](std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '\n') {
        shown += "\\n\n";
      } else if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
        shown += c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      }
    }
  };
  if (text.size() <= longest) {
    show(text);
  } else {
    show(text.substr(0, longest / 2));
    shown += "\n... (" + std::to_string(text.size() - longest) + " bytes left out) ...\n";
    show(text.substr(text.size() - longest / 2));
  }
  return shown;
}

// How a failure names `part`: its expression, and its bytes when the expression is no literal.
inline std::string PartNamed(const char* expression, std::string_view part) {
  if (expression[0] == '"') return expression;
  return std::string(expression) + " (\"" + ShownText(part) + "\")";
}

inline ::testing::AssertionResult Contains(const char* textExpression, const char* partExpression,
                                           std::string_view text, std::string_view part) {
  if (text.find(part) != std::string_view::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << PartNamed(partExpression, part) << " is not in " << textExpression
         << " (" << text.size() << " bytes):\n"
         << ShownText(text);
}

inline ::testing::AssertionResult Lacks(const char* textExpression, const char* partExpression,
                                        std::string_view text, std::string_view part) {
  const std::size_t at = text.find(part);
  if (at == std::string_view::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << PartNamed(partExpression, part) << " is in " << textExpression << " ("
         << text.size() << " bytes) at offset " << at << ": " << BytesAround(text, at) << "\n"
         << ShownText(text);
}

}  // namespace typestik::test_support

#define EXPECT_SAME_BYTES(expected, actual) \
  EXPECT_PRED_FORMAT2(::typestik::test_support::SameBytes, expected, actual)
#define ASSERT_SAME_BYTES(expected, actual) \
  ASSERT_PRED_FORMAT2(::typestik::test_support::SameBytes, expected, actual)
#define EXPECT_CONTAINS(text, part) \
  EXPECT_PRED_FORMAT2(::typestik::test_support::Contains, text, part)
#define ASSERT_CONTAINS(text, part) \
  ASSERT_PRED_FORMAT2(::typestik::test_support::Contains, text, part)
#define EXPECT_LACKS(text, part) EXPECT_PRED_FORMAT2(::typestik::test_support::Lacks, text, part)
#define ASSERT_LACKS(text, part) ASSERT_PRED_FORMAT2(::typestik::test_support::Lacks, text, part)
