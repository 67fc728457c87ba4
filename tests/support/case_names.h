// Names for the cases of parameterised tests. A case with a `name` prints as that name wherever
// GoogleTest shows the parameter, rather than as the bytes of the object; a test file makes that
// so with `using test_support::PrintTo;` in the namespace of its cases. CaseName turns any text
// into a name that a test may take.
#pragma once

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace typestik::test_support {

template <class Case>
concept NamedCase = requires(const Case& c) { std::string_view{c.name}; };

template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << std::string_view{c.name};
}

// Letters and digits as they are, every run of other bytes as one '_', cut to `longest` bytes.
inline std::string CaseName(std::string_view text, std::size_t longest = 40) {
  std::string name;
  for (const char c : text) {
    if (name.size() == longest) break;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (name.empty() || name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

}  // namespace typestik::test_support
