/*
 * Checks the operations on texts together with the store that limits them: at most 32750 bytes in
 * a text, a limited number of live texts, and an optional memory limit. Most tests run an
 * operation through ErrorOf, which turns a raised error into its number, then look at the bytes,
 * the live count and the block size. The memory limit is global, so tests make their operands
 * first, set the limit, run the operation and lift it again. Several tests run two ways of doing
 * the same thing under many limits and require equal outcomes.
 */
#include "core/text_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_store_queries.h"
#include "support/same_bytes.h"

namespace typestik {
namespace {

// Every error raised here has no trap target, so it ends in the report and ProgramEnded; the
// number is read back from the trap record.
int ErrorOf(const std::function<void()>& operation) {
  // Starting afresh clears the trap target and the last error, so an error left by an earlier call
  // can't be mistaken for this one and no diversion can leave uncaught. A result of 0 means the
  // operation ran to its end.
  StartProgram();
  try {
    operation();
  } catch (const ProgramEnded&) {
    return errorTrap.lastError;
  }
  return 0;
}

TextValue T(const std::string& s) { return MakeText(s); }
// Copies the bytes out, so the result stays valid after the text is changed or given back.
std::string S(const TextValue& t) { return std::string(t.view()); }

class TextValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endOfProgramHooks = EndOfProgramHooks{};
    SetTextStoreMemoryLimit(0);
    // The count is compared with this start value rather than with 0, so texts that were alive
    // before the test don't matter. TearDown runs after the test body's locals are destroyed, so a
    // difference there means that a text outlived its holder.
    liveAtStart = LiveTextCount();
  }
  void TearDown() override {
    SetTextStoreMemoryLimit(0);
    EXPECT_EQ(LiveTextCount(), liveAtStart) << "a text was not given back";
  }
  int liveAtStart = 0;
};

TEST_F(TextValueTest, MakeTextKeepsEveryByteValue) {
  // The length 5 is given because the first byte is NUL, at which a plain C string would end.
  const std::string bytes("\0\r\n\x1a\xff", 5);
  const TextValue t = MakeText(bytes);
  EXPECT_EQ(TextLength(t), 5);
  EXPECT_EQ(S(t), bytes);
}

TEST_F(TextValueTest, LengthLimitIs32750) {
  const std::string longest(maxTextLength, 'x');
  EXPECT_EQ(TextLength(MakeText(longest)), maxTextLength);
  EXPECT_EQ(ErrorOf([&] { MakeText(longest + "x"); }), 15);
}

TEST_F(TextValueTest, EmptyTextNeedsNoStorage) {
  const int before = LiveTextCount();
  const TextValue empty = MakeText("");
  const TextValue joined = JoinText(empty, empty);
  EXPECT_EQ(LiveTextCount(), before);
  EXPECT_TRUE(joined.empty());
}

// Each round makes three temporaries: two parts and their join. With 100000 rounds against a limit
// of 30719 live texts, keeping even one per round would end in error 14. Only the variable's last
// value may remain, hence before + 1.
TEST_F(TextValueTest, TextsAreGivenBackWhenNobodyHoldsThem) {
  const int before = LiveTextCount();
  TextValue variable;
  for (int i = 0; i < 100000; ++i) {
    AssignText(variable, JoinText(T("record "), T(std::to_string(i))));
  }
  EXPECT_EQ(LiveTextCount(), before + 1);
}

TEST_F(TextValueTest, CopiesAreIndependent) {
  TextValue original = T("ABCDEF");
  TextValue copy;
  AssignText(copy, original);
  OverwriteText(copy, 2, 1, T("x"));
  EXPECT_EQ(S(copy), "AxCDEF");
  EXPECT_EQ(S(original), "ABCDEF");

  // The same independence the other way round: here the original changes and the constructed copy
  // must keep its bytes.
  TextValue constructed(original);
  OverwriteText(original, 1, 1, T("z"));
  EXPECT_EQ(S(constructed), "ABCDEF");
}

TEST_F(TextValueTest, TooManyTextsIsError14AndCountsOnlyNonEmptyTexts) {
  std::vector<TextValue> held;
  // Room for the most texts that can be held, so the vector never has to relocate its elements
  // while the store is being filled to its limit.
  held.reserve(maxLiveTexts);
  while (LiveTextCount() < maxLiveTexts) held.push_back(T("a"));
  std::vector<TextValue> empties(10);  // empty texts never count
  EXPECT_EQ(ErrorOf([] { MakeText("b"); }), 14);
  EXPECT_EQ(ErrorOf([&] { JoinText(held[0], held[1]); }), 14);
  EXPECT_EQ(ErrorOf([&] { SubText(held[0], 1, 1); }), 14);
  EXPECT_EQ(ErrorOf([&] { TextValue copy(held[0]); }), 14);
  // A variable whose block could hold the value is no exception (see the next test).
  EXPECT_EQ(ErrorOf([&] { AssignText(held.back(), held[0]); }), 14);
  EXPECT_EQ(LiveTextCount(), maxLiveTexts);
  // The empty text can always be made.
  EXPECT_TRUE(MakeText("").empty());
  // Giving back one text opens exactly the room that the next MakeText needs, so the refusals
  // above left nothing counted by mistake.
  held.pop_back();
  EXPECT_EQ(TextLength(MakeText("b")), 1);
}

// Each call breaks two or more limits where possible, and the number shows which test comes first:
// too long and no memory gives 15, too long and too many gives 15, no memory and too many gives 7.
TEST_F(TextValueTest, ErrorsAreTestedInOrderLengthMemoryCount) {
  SetTextStoreMemoryLimit(1);
  EXPECT_EQ(ErrorOf([] { MakeText(std::string(maxTextLength + 1, 'x')); }), 15);
  EXPECT_EQ(ErrorOf([] { MakeText("x"); }), 7);
  SetTextStoreMemoryLimit(0);
  std::vector<TextValue> held;
  while (LiveTextCount() < maxLiveTexts) held.push_back(T("a"));
  EXPECT_EQ(ErrorOf([] { MakeText(std::string(maxTextLength + 1, 'x')); }), 15);
  SetTextStoreMemoryLimit(1);
  EXPECT_EQ(ErrorOf([] { MakeText("x"); }), 7);
}

// Every operation that makes a text makes the store's tests, whether the text goes into a new
// block or into the variable's own: at the limit of live texts and with no memory left, assigning
// and filling fail alike, and the variable keeps its text.
TEST_F(TextValueTest, AssignTextAndFillTextMakeTheSameTestsOfTheStore) {
  struct Limit {
    const char* name;
    bool manyTexts;     // 30719 texts alive
    std::size_t bytes;  // memory limit, 0 for none
    int error;
  };
  const Limit limits[] = {
      {"30719 live texts", true, 0, 14},
      {"a memory limit of one byte", false, 1, 7},
  };
  // A text of 100 bytes sits in a block of 128, which is why the capacity must still be 128 after
  // each failed operation.
  const std::string old(100, 'o');
  const std::string fits(90, 'f');     // into the variable's block of 128 bytes
  const std::string larger(200, 'l');  // needs a block of its own
  struct Operation {
    const char* name;
    std::function<void(TextValue& variable, const TextValue& fitting, const TextValue& big)> run;
  };
  const Operation operations[] = {
      {"FillText into the same block",
       [&](TextValue& v, const TextValue&, const TextValue&) {
         FillText(v, old.data(), old.size());
       }},
      {"AssignText into the variable's block",
       [](TextValue& v, const TextValue& f, const TextValue&) { AssignText(v, f); }},
      {"copy assignment into the variable's block",
       [](TextValue& v, const TextValue& f, const TextValue&) { v = f; }},
      {"AssignText of a value larger than the block",
       [](TextValue& v, const TextValue&, const TextValue& b) { AssignText(v, b); }},
  };
  for (const Limit& limit : limits) {
    for (const Operation& operation : operations) {
      TextValue variable = T(old);
      // Both source values are made before the store is filled up or limited; otherwise making
      // them would fail first, outside ErrorOf.
      const TextValue fitting = T(fits);
      const TextValue big = T(larger);
      std::vector<TextValue> held;
      if (limit.manyTexts) {
        while (LiveTextCount() < maxLiveTexts) held.push_back(T("a"));
      }
      // Counted after filling up, so the later comparison shows that the failed operation neither
      // kept a new text nor gave one back.
      const int live = LiveTextCount();
      SetTextStoreMemoryLimit(limit.bytes);
      EXPECT_EQ(ErrorOf([&] { operation.run(variable, fitting, big); }), limit.error)
          << operation.name << ", " << limit.name;
      // Lifted here because the next round makes its texts anew and needs the memory.
      SetTextStoreMemoryLimit(0);
      EXPECT_EQ(S(variable), old) << operation.name << ", " << limit.name;
      EXPECT_EQ(variable.capacity(), 128u) << operation.name << ", " << limit.name;
      EXPECT_EQ(LiveTextCount(), live) << operation.name << ", " << limit.name;
    }
  }
}

TEST_F(TextValueTest, FailedAssignKeepsThePreviousText) {
  TextValue variable = T("old");
  // Too long for the variable's present block, so the assignment needs a new one. It must obtain
  // that before letting go of the old text, or the variable would be left without a value on
  // failure.
  const TextValue longer = T(std::string(200, 'n'));
  SetTextStoreMemoryLimit(1);
  EXPECT_EQ(ErrorOf([&] { AssignText(variable, longer); }), 7);
  EXPECT_EQ(S(variable), "old");
}

TEST_F(TextValueTest, JoinText) {
  EXPECT_EQ(S(JoinText(T(""), T(".ORV"))), ".ORV");
  EXPECT_EQ(S(JoinText(T("M31"), T(".ORV"))), "M31.ORV");
  EXPECT_EQ(S(JoinText(T("M31"), T(""))), "M31");
  // Two halves of 16375 bytes make exactly 32750, the longest text. In the failing case the inner
  // join has 16376 bytes and succeeds; only the outer one, with 32751, is refused.
  const TextValue half = T(std::string(16375, 'a'));
  EXPECT_EQ(TextLength(JoinText(half, half)), maxTextLength);
  EXPECT_EQ(ErrorOf([&] { JoinText(half, JoinText(half, T("a"))); }), 15);
}

// Case, trailing blanks and length all count. A single NUL byte is a text of length 1 and so
// differs from the empty text.
TEST_F(TextValueTest, TextEqualsComparesBytesExactly) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"F", "F", true},   {"F", "f", false}, {"F", "F ", false},
      {"", "", true},     {"", "F", false},  {std::string("\0", 1), "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextEquals(T(c.a), T(c.b)), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST_F(TextValueTest, TextLengthCountsEveryByte) { EXPECT_EQ(TextLength(T("\t ")), 2); }

struct OverwriteCase {
  std::string target;
  int position, count;
  std::string replacement, expected;
};

// Positions count from 1 and the target never changes its length. The number of bytes replaced is
// the smallest of the count, the replacement's length and what is left of the target: for ABCDE at
// position 4 with count 10 and xyzzy that is min(10, 5, 2) = 2, giving ABCxy. A position past the
// end changes nothing and is no error.
std::vector<OverwriteCase> OverwriteCases() {
  const std::string r87(87, 'r'), r88(88, 'r'), r150(150, 'r');
  return {
      {r87, 88, 1, "S", r87},
      {r88, 88, 1, "S", r87 + "S"},
      {r150, 88, 1, "S", r87 + "S" + std::string(62, 'r')},
      {"", 1, 1, "S", ""},
      {"", 5, 3, "S", ""},
      {"ABCDE", 2, 1, "xyzzy", "AxCDE"},
      {"ABCDE", 2, 10, "xy", "AxyDE"},
      {"ABCDE", 4, 10, "xyzzy", "ABCxy"},
      {"ABCDE", 2, 3, "", "ABCDE"},
      {"ABCDE", 2, 0, "xyz", "ABCDE"},
      {"ABCDE", 6, 1, "x", "ABCDE"},
      {"ABCDE", 32000, 1, "x", "ABCDE"},
  };
}

TEST_F(TextValueTest, OverwriteTextTable) {
  for (const auto& c : OverwriteCases()) {
    TextValue target = T(c.target);
    OverwriteText(target, static_cast<std::int16_t>(c.position), static_cast<std::int16_t>(c.count),
                  T(c.replacement));
    EXPECT_EQ(S(target), c.expected) << "position " << c.position << " count " << c.count;
  }
}

// Overwriting the first bytes of a text, copied out, gives those bytes of the overwritten text:
// for every length of that beginning, the whole text and nothing included.
TEST_F(TextValueTest, OverwriteBytesIsOverwriteTextOnTheFirstBytes) {
  for (const auto& c : OverwriteCases()) {
    const TextValue replacement = T(c.replacement);
    // The beginning is cut off before overwriting and must equal the same beginning of the
    // expected text. With ABCDE, position 4 and xyzzy, a length of 4 gives ABCx, and a length of 3
    // leaves ABC because the position lies past the end.
    for (std::size_t length = 0; length <= c.target.size(); ++length) {
      std::string bytes = c.target.substr(0, length);
      OverwriteBytes(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<int>(length),
                     static_cast<std::int16_t>(c.position), static_cast<std::int16_t>(c.count),
                     WholeText(replacement));
      EXPECT_EQ(bytes, c.expected.substr(0, length))
          << "position " << c.position << " count " << c.count << ", first " << length;
    }
  }
  std::string bytes = "ABCDE";
  auto* target = reinterpret_cast<std::uint8_t*>(bytes.data());
  const TextValue x = T("x");
  EXPECT_EQ(ErrorOf([&] { OverwriteBytes(target, 5, 0, 1, WholeText(x)); }), 5);
  EXPECT_EQ(ErrorOf([&] { OverwriteBytes(target, 5, 2, -1, WholeText(x)); }), 5);
  // Both refusals must come before any byte is written.
  EXPECT_EQ(bytes, "ABCDE");
}

TEST_F(TextValueTest, OverwriteTextRefusesBadArguments) {
  // The pair 88, -1 matters: position 88 lies past the end of ABCDE, where a valid count would do
  // nothing, yet the negative count is still refused. The arguments are thus checked before the
  // position is compared with the length.
  for (auto [position, count] : {std::pair{0, 1}, {-3, 1}, {1, -1}, {88, -1}}) {
    TextValue target = T("ABCDE");
    EXPECT_EQ(ErrorOf([&] {
                OverwriteText(target, static_cast<std::int16_t>(position),
                              static_cast<std::int16_t>(count), T("x"));
              }),
              5);
    EXPECT_EQ(S(target), "ABCDE");
  }
}

// A start past the end gives the empty text and a count that is too large is cut, so start 4 with
// count 9 gives DE. Only a start below 1 or a negative count is an error, with number 5.
TEST_F(TextValueTest, SubTextTable) {
  const std::string s150(150, 's'), s100(100, 's'), s37(37, 's');
  struct Case {
    std::string source;
    int start, count;
    std::string expected;
  } cases[] = {
      {s150, 1, 100, s100}, {s100, 1, 100, s100}, {s37, 1, 100, s37}, {"", 1, 100, ""},
      {"ABCDE", 6, 2, ""},  {"ABCDE", 9, 2, ""},   {"ABCDE", 2, 0, ""}, {"ABCDE", 2, 3, "BCD"},
      {"ABCDE", 4, 9, "DE"},
  };
  for (const auto& c : cases) {
    const TextValue source = T(c.source);
    EXPECT_EQ(S(SubText(source, static_cast<std::int16_t>(c.start),
                        static_cast<std::int16_t>(c.count))),
              c.expected)
        << "start " << c.start << " count " << c.count;
    EXPECT_EQ(S(source), c.source);
  }
  EXPECT_EQ(ErrorOf([] { SubText(T("ABC"), 0, 1); }), 5);
  EXPECT_EQ(ErrorOf([] { SubText(T("ABC"), 1, -1); }), 5);
}

// FillText must be indistinguishable from AssignText(variable, MakeText(bytes)): the same error
// under every memory limit, the same text left in the variable, the same number of live texts,
// and the same room left in the store afterwards (probed by making one more text). Variables that
// hold blocks of the same, a smaller and a larger size than the new text are covered.
TEST_F(TextValueTest, FillTextIsAssigningANewTextInEveryOutcome) {
  const std::string lengths[] = {"", std::string(10, 'v'), std::string(100, 'v'),
                                 std::string(200, 'v')};
  // Chosen around the blocks: 100 and 120 share the 128-byte block of a held 100-byte text, 5
  // needs less, 300 needs more, 0 needs none, and the last is one byte over the longest text.
  const std::size_t newLengths[] = {0, 5, 100, 120, 300, maxTextLength + 1};
  struct Outcome {
    int error;
    std::string variable;
    int live;
    int probeError;
    bool operator==(const Outcome&) const = default;
  };
  const auto outcomeOf = [](const std::string& before, const std::string& bytes,
                            std::size_t limit, bool fill) {
    // Takes up store memory of its own, so the limits are tried with more than the variable alive.
    const TextValue other = T("another text alive meanwhile");
    TextValue variable = T(before);
    SetTextStoreMemoryLimit(limit);
    Outcome outcome{};
    outcome.error = ErrorOf([&] {
      if (fill) {
        FillText(variable, bytes.data(), bytes.size());
      } else {
        AssignText(variable, MakeText(bytes));
      }
    });
    outcome.variable = S(variable);
    outcome.live = LiveTextCount();
    // The probe runs while the limit still holds. A FillText that left more or less memory in use
    // than the assignment would make this 40-byte text fail under one of the limits and succeed in
    // the other run.
    outcome.probeError = ErrorOf([] { MakeText(std::string(40, 'p')); });
    SetTextStoreMemoryLimit(0);
    return outcome;
  };
  int failures = 0;
  for (const std::string& before : lengths) {
    for (std::size_t n : newLengths) {
      const std::string bytes(n, 'f');
      // Starts with 0, which means no limit, then goes from 16 to 1024 in steps of 16, passing
      // through the points where the old text, the new one and the probe stop fitting together.
      for (std::size_t limit = 0; limit <= 1024; limit += 16) {
        const Outcome expected = outcomeOf(before, bytes, limit, false);
        const Outcome got = outcomeOf(before, bytes, limit, true);
        if (got == expected) continue;
        const std::string where = "holding " + std::to_string(before.size()) + " bytes, filling " +
                                  std::to_string(n) + ", limit " + std::to_string(limit);
        EXPECT_EQ(got.error, expected.error) << where;
        EXPECT_SAME_BYTES(expected.variable, got.variable) << where;
        EXPECT_EQ(got.live, expected.live) << where;
        EXPECT_EQ(got.probeError, expected.probeError) << where;
        // Returns at the sixth difference, because one fault tends to show under many limits.
        if (++failures > 5) return;
      }
    }
  }
}

TEST_F(TextValueTest, FillTextAtTheLimitOfLiveTexts) {
  TextValue variable = T(std::string(100, 'v'));
  std::vector<TextValue> held;
  while (LiveTextCount() < maxLiveTexts) held.push_back(T("a"));
  // Making the new text comes before giving back the old one, so even a block of the same size
  // cannot be had.
  const std::string bytes(100, 'f');
  EXPECT_EQ(ErrorOf([&] { FillText(variable, bytes.data(), bytes.size()); }), 14);
  EXPECT_EQ(S(variable), std::string(100, 'v'));
  // The live count goes from the maximum to one less here, to two less after the pop_back, and
  // back to one less once the variable is filled again.
  FillText(variable, "", 0);  // the empty text needs no room
  EXPECT_TRUE(variable.empty());
  held.pop_back();
  FillText(variable, bytes.data(), bytes.size());
  EXPECT_EQ(S(variable), bytes);
  EXPECT_EQ(LiveTextCount(), maxLiveTexts - 1);
}

// SubTextInPlace gives SubText's bytes with SubText's errors, and leaves the store as SubText's
// result leaves it once given back, under every memory limit and at the limit of live texts.
TEST_F(TextValueTest, SubTextInPlaceIsSubTextGivenBackAtOnce) {
  struct Case {
    std::string source;
    int start, count;
  } cases[] = {
      {std::string(150, 's'), 1, 100}, {std::string(100, 's'), 1, 100}, {std::string(37, 's'), 1, 100},
      {"", 1, 100},  {"ABCDE", 6, 2}, {"ABCDE", 9, 2}, {"ABCDE", 2, 0}, {"ABCDE", 2, 3},
      {"ABCDE", 4, 9}, {"ABC", 0, 1},  {"ABC", 1, -1}, {std::string(300, 'l'), 40, 200},
  };
  struct Outcome {
    int error;
    std::string part;
    int live;
    int probeError;
    bool operator==(const Outcome&) const = default;
  };
  const auto outcomeOf = [](const Case& c, std::size_t limit, bool inPlace) {
    const TextValue source = T(c.source);
    SetTextStoreMemoryLimit(limit);
    Outcome outcome{};
    outcome.error = ErrorOf([&] {
      const auto start = static_cast<std::int16_t>(c.start);
      const auto count = static_cast<std::int16_t>(c.count);
      if (inPlace) {
        // The part is only a pointer and a length, so its bytes are copied out at once, while the
        // source is alive.
        const TextPart part = SubTextInPlace(source, start, count);
        outcome.part.assign(reinterpret_cast<const char*>(part.bytes),
                            static_cast<std::size_t>(part.length));
      } else {
        // The text made by SubText is given back at the end of this statement, so both ways reach
        // the live count and the probe with only the source alive.
        outcome.part = S(SubText(source, start, count));
      }
    });
    outcome.live = LiveTextCount();
    outcome.probeError = ErrorOf([] { MakeText(std::string(40, 'p')); });
    SetTextStoreMemoryLimit(0);
    return outcome;
  };
  for (const Case& c : cases) {
    for (std::size_t limit = 0; limit <= 1024; limit += 16) {
      const Outcome expected = outcomeOf(c, limit, false);
      const Outcome got = outcomeOf(c, limit, true);
      if (got == expected) continue;
      const std::string where = "source of " + std::to_string(c.source.size()) + " bytes, start " +
                                std::to_string(c.start) + ", count " + std::to_string(c.count) +
                                ", limit " + std::to_string(limit);
      EXPECT_EQ(got.error, expected.error) << where;
      EXPECT_SAME_BYTES(expected.part, got.part) << where;
      EXPECT_EQ(got.live, expected.live) << where;
      EXPECT_EQ(got.probeError, expected.probeError) << where;
      return;  // the first difference is enough
    }
  }
  // Made before the store is filled, since afterwards no further text can be had. The in-place
  // part must fail with 14 as well, although the caller receives no new text from it.
  const TextValue source = T(std::string(120, 'x'));
  std::vector<TextValue> held;
  while (LiveTextCount() < maxLiveTexts) held.push_back(T("a"));
  EXPECT_EQ(ErrorOf([&] { SubText(source, 1, 100); }), 14);
  EXPECT_EQ(ErrorOf([&] { SubTextInPlace(source, 1, 100); }), 14);
  EXPECT_EQ(SubTextInPlace(source, 1, 0).length, 0);  // the empty part needs no room
}

// The store's answers about an operation not yet made must hold when it is made: what keeps a
// variable's block leaves the store as it was and fails only where the store's own tests fail,
// and what needs no allocation cannot fail while the store has room for any text.
TEST_F(TextValueTest, AnswersAboutAnOperationHoldWhenItIsMade) {
  const std::size_t held[] = {0, 10, 100, 200};
  // 128 and 129 lie on both sides of the block that a 100-byte text occupies; the last count is
  // too long for any text, so filling with it must fail.
  const std::size_t counts[] = {0, 1, 5, 33, 100, 120, 128, 129, 300, maxTextLength + 1};
  const std::size_t limits[] = {0, 200, 400, 1024};
  for (const std::size_t before : held) {
    for (const std::size_t n : counts) {
      for (const std::size_t limit : limits) {
        const std::string bytes(n, 'f');
        const std::string context = "holding " + std::to_string(before) + ", " +
                                    std::to_string(n) + " bytes, limit " + std::to_string(limit);
        {
          TextValue variable = T(std::string(before, 'v'));
          const int live = LiveTextCount();
          // The block size is noted before the operation, to tell afterwards whether the variable
          // still has a block of that size.
          const std::size_t block = variable.capacity();
          SetTextStoreMemoryLimit(limit);
          const bool roomForAny = StoreHasRoomForAnyText();
          // Room for any text includes the longest, 32750 bytes, so each of the limits from 200 to
          // 1024 must give no and only the absence of a limit gives yes.
          EXPECT_EQ(roomForAny, limit == 0) << context;
          const bool keeps = FillTextKeepsBlock(variable, n);
          const bool noAllocation = FillTextNeedsNoAllocation(variable, n);
          // Keeping the block implies needing no allocation. The reverse isn't required.
          EXPECT_TRUE(!keeps || noAllocation) << context;
          const int error = ErrorOf([&] { FillText(variable, bytes.data(), bytes.size()); });
          if (keeps) {
            EXPECT_EQ(variable.capacity(), block) << context;
            EXPECT_EQ(LiveTextCount(), live) << context;
          }
          if (noAllocation && roomForAny) {
            EXPECT_EQ(error, 0) << context;
            EXPECT_EQ(S(variable), bytes) << context;
            EXPECT_EQ(LiveTextCount(), live) << context;
          }
          SetTextStoreMemoryLimit(0);
        }
        {
          TextValue variable = T(std::string(before, 'v'));
          // Cut to the longest text, because T would otherwise raise error 15 here, outside
          // ErrorOf, and end the test with an exception.
          const TextValue value = T(bytes.substr(0, std::min<std::size_t>(n, maxTextLength)));
          const int live = LiveTextCount();
          const std::size_t block = variable.capacity();
          SetTextStoreMemoryLimit(limit);
          const bool roomForAny = StoreHasRoomForAnyText();
          const bool keeps = AssignTextKeepsBlock(variable, value.length());
          // Assigning keeps the block whenever a non-empty value fits into it, however small: 1
          // byte into a block of 128 stays. Filling is stricter and keeps only a block of the very
          // size that the new text would get.
          EXPECT_EQ(keeps, before != 0 && value.length() != 0 &&
                               static_cast<std::size_t>(value.length()) <= block)
              << context;
          const int error = ErrorOf([&] { AssignText(variable, value); });
          SetTextStoreMemoryLimit(0);
          if (keeps) {
            EXPECT_EQ(variable.capacity(), block) << context;
            EXPECT_EQ(LiveTextCount(), live) << context;
          }
          if (keeps && roomForAny) {
            EXPECT_EQ(error, 0) << context;
            EXPECT_TRUE(TextEquals(variable, value)) << context;
          }
        }
      }
    }
  }
  // The same block size, and no other, is kept by FillText.
  const TextValue hundred = T(std::string(100, 'h'));
  EXPECT_TRUE(FillTextKeepsBlock(hundred, 65));
  EXPECT_TRUE(FillTextKeepsBlock(hundred, 128));
  EXPECT_FALSE(FillTextKeepsBlock(hundred, 64));
  EXPECT_FALSE(FillTextKeepsBlock(hundred, 129));
  EXPECT_FALSE(FillTextKeepsBlock(hundred, 0));
  // At the limit of live texts no new text can be had, whatever its memory.
  std::vector<TextValue> many;
  while (LiveTextCount() < maxLiveTexts) many.push_back(T("a"));
  EXPECT_FALSE(StoreHasRoomForAnyText());
  many.pop_back();
  EXPECT_TRUE(StoreHasRoomForAnyText());
}

}  // namespace
}  // namespace typestik
