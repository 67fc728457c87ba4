// Whether two terminal settings are the same in every flag and control character: how a test
// sees that typestik gave the terminal back exactly as it found it. When they differ, the result
// names what differs, flag by flag and character by character:
//
//   EXPECT_TRUE(SameSettings(s->TerminalSettings(), shell));
//     Value of: SameSettings(s->TerminalSettings(), shell)
//       Actual: false (c_lflag: ICANON ECHO set only in the first; c_cc[VMIN] 1 in the first,
//                      0 in the second)
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

namespace typestik::testing {

// One entry of a flag table: either a single flag or the whole mask of a field. FlagDifferences
// tells the two apart from the bits alone, so a mask needs no marking here.
struct NamedBits {
  tcflag_t bits;
  const char* name;
};

// The # takes the argument unexpanded, so ICANON gives both its value and the text "ICANON".
// Passing the name through a further macro first would turn the text into a number.
#define TYPESTIK_NAMED_BITS(name) NamedBits{name, #name}

// The flags of each word, with the multi-bit fields (CSIZE, the delays) as one mask each.
inline constexpr NamedBits inputFlags[] = {
    TYPESTIK_NAMED_BITS(IGNBRK), TYPESTIK_NAMED_BITS(BRKINT), TYPESTIK_NAMED_BITS(IGNPAR),
    TYPESTIK_NAMED_BITS(PARMRK), TYPESTIK_NAMED_BITS(INPCK),  TYPESTIK_NAMED_BITS(ISTRIP),
    TYPESTIK_NAMED_BITS(INLCR),  TYPESTIK_NAMED_BITS(IGNCR),  TYPESTIK_NAMED_BITS(ICRNL),
    TYPESTIK_NAMED_BITS(IUCLC),  TYPESTIK_NAMED_BITS(IXON),   TYPESTIK_NAMED_BITS(IXANY),
    TYPESTIK_NAMED_BITS(IXOFF),  TYPESTIK_NAMED_BITS(IMAXBEL), TYPESTIK_NAMED_BITS(IUTF8),
};
inline constexpr NamedBits outputFlags[] = {
    TYPESTIK_NAMED_BITS(OPOST),  TYPESTIK_NAMED_BITS(OLCUC),  TYPESTIK_NAMED_BITS(ONLCR),
    TYPESTIK_NAMED_BITS(OCRNL),  TYPESTIK_NAMED_BITS(ONOCR),  TYPESTIK_NAMED_BITS(ONLRET),
    TYPESTIK_NAMED_BITS(OFILL),  TYPESTIK_NAMED_BITS(OFDEL),  TYPESTIK_NAMED_BITS(NLDLY),
    TYPESTIK_NAMED_BITS(CRDLY),  TYPESTIK_NAMED_BITS(TABDLY), TYPESTIK_NAMED_BITS(BSDLY),
    TYPESTIK_NAMED_BITS(VTDLY),  TYPESTIK_NAMED_BITS(FFDLY),
};
// A bit left out of these tables is still compared: CMSPAR, for one, would show among the unnamed
// bits.
inline constexpr NamedBits controlFlags[] = {
    TYPESTIK_NAMED_BITS(CBAUD),  TYPESTIK_NAMED_BITS(CSIZE),  TYPESTIK_NAMED_BITS(CSTOPB),
    TYPESTIK_NAMED_BITS(CREAD),  TYPESTIK_NAMED_BITS(PARENB), TYPESTIK_NAMED_BITS(PARODD),
    TYPESTIK_NAMED_BITS(HUPCL),  TYPESTIK_NAMED_BITS(CLOCAL), TYPESTIK_NAMED_BITS(CRTSCTS),
};
inline constexpr NamedBits localFlags[] = {
    TYPESTIK_NAMED_BITS(ISIG),    TYPESTIK_NAMED_BITS(ICANON), TYPESTIK_NAMED_BITS(ECHO),
    TYPESTIK_NAMED_BITS(ECHOE),   TYPESTIK_NAMED_BITS(ECHOK),  TYPESTIK_NAMED_BITS(ECHONL),
    TYPESTIK_NAMED_BITS(NOFLSH),  TYPESTIK_NAMED_BITS(TOSTOP), TYPESTIK_NAMED_BITS(ECHOCTL),
    TYPESTIK_NAMED_BITS(ECHOPRT), TYPESTIK_NAMED_BITS(ECHOKE), TYPESTIK_NAMED_BITS(FLUSHO),
    TYPESTIK_NAMED_BITS(PENDIN),  TYPESTIK_NAMED_BITS(IEXTEN), TYPESTIK_NAMED_BITS(EXTPROC),
};

// The index is the character's position in c_cc, not the character itself.
struct NamedCharacter {
  std::size_t index;
  const char* name;
};

#define TYPESTIK_NAMED_CHARACTER(name) NamedCharacter{name, #name}

inline constexpr NamedCharacter controlCharacters[] = {
    TYPESTIK_NAMED_CHARACTER(VINTR),    TYPESTIK_NAMED_CHARACTER(VQUIT),
    TYPESTIK_NAMED_CHARACTER(VERASE),   TYPESTIK_NAMED_CHARACTER(VKILL),
    TYPESTIK_NAMED_CHARACTER(VEOF),     TYPESTIK_NAMED_CHARACTER(VTIME),
    TYPESTIK_NAMED_CHARACTER(VMIN),     TYPESTIK_NAMED_CHARACTER(VSTART),
    TYPESTIK_NAMED_CHARACTER(VSTOP),    TYPESTIK_NAMED_CHARACTER(VSUSP),
    TYPESTIK_NAMED_CHARACTER(VEOL),     TYPESTIK_NAMED_CHARACTER(VREPRINT),
    TYPESTIK_NAMED_CHARACTER(VDISCARD), TYPESTIK_NAMED_CHARACTER(VWERASE),
    TYPESTIK_NAMED_CHARACTER(VLNEXT),   TYPESTIK_NAMED_CHARACTER(VEOL2),
};

#undef TYPESTIK_NAMED_BITS
#undef TYPESTIK_NAMED_CHARACTER

// Returns an empty string for equal words, otherwise a part that begins with "; ", so that
// SameSettings can join the parts without knowing which come first. The table's length is deduced
// from the array.
template <std::size_t count>
std::string FlagDifferences(const char* word, tcflag_t a, tcflag_t b,
                            const NamedBits (&names)[count]) {
  if (a == b) return "";
  std::string onlyFirst, onlySecond, fields;
  tcflag_t named = 0;
  for (const NamedBits& flag : names) {
    // Recorded before the comparison, so that named bits which agree stay out of the unnamed
    // remainder printed below.
    named |= flag.bits;
    if ((a & flag.bits) == (b & flag.bits)) continue;
    char values[64];
    // Clearing the lowest set bit leaves something only in a mask of several bits. CS8 against CS7
    // gives "CSIZE 0x30/0x20" on Linux, while a delay mask of one bit, such as NLDLY, is reported
    // like a plain flag.
    if ((flag.bits & (flag.bits - 1)) != 0) {  // a field of several bits: both values
      std::snprintf(values, sizeof values, " %s 0x%X/0x%X", flag.name,
                    static_cast<unsigned>(a & flag.bits), static_cast<unsigned>(b & flag.bits));
      fields += values;
    } else {
      ((a & flag.bits) != 0 ? onlyFirst : onlySecond) += std::string(" ") + flag.name;
    }
  }
  // Whatever the table doesn't name is compared as one remainder, so no differing bit goes
  // unreported.
  char rest[64] = "";
  if ((a & ~named) != (b & ~named)) {
    std::snprintf(rest, sizeof rest, " unnamed bits 0x%X/0x%X", static_cast<unsigned>(a & ~named),
                  static_cast<unsigned>(b & ~named));
  }
  // With ICANON and ECHO set only in a, this builds "; c_lflag: ICANON ECHO set only in the
  // first;". The last semicolon is dropped because no field or remainder follows it.
  std::string said = std::string("; ") + word + ":";
  if (!onlyFirst.empty()) said += onlyFirst + " set only in the first;";
  if (!onlySecond.empty()) said += onlySecond + " set only in the second;";
  said += fields + rest;
  if (said.back() == ';') said.pop_back();
  return said;
}

// The line speed counts through CBAUD in c_cflag. Each difference, in a flag word or a character,
// adds a part starting with "; ", and an empty string at the end means the settings are the same.
inline ::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
  std::string differences = FlagDifferences("c_iflag", a.c_iflag, b.c_iflag, inputFlags) +
                            FlagDifferences("c_oflag", a.c_oflag, b.c_oflag, outputFlags) +
                            FlagDifferences("c_cflag", a.c_cflag, b.c_cflag, controlFlags) +
                            FlagDifferences("c_lflag", a.c_lflag, b.c_lflag, localFlags);
  for (std::size_t i = 0; i < std::size(a.c_cc); ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    // An index without a name in the table, such as VSWTC, keeps its number. The values are
    // printed as numbers too, since to_string widens the character to an integer.
    std::string name = "c_cc[" + std::to_string(i) + "]";
    for (const NamedCharacter& c : controlCharacters) {
      if (c.index == i) name = std::string("c_cc[") + c.name + "]";
    }
    differences += "; " + name + " " + std::to_string(a.c_cc[i]) + " in the first, " +
                   std::to_string(b.c_cc[i]) + " in the second";
  }
  if (differences.empty()) {
    return ::testing::AssertionSuccess() << "the same in every flag and control character";
  }
  // Drops the "; " in front of the first part; the string isn't empty here, so it holds at least
  // those two characters.
  return ::testing::AssertionFailure() << differences.substr(2);
}

}  // namespace typestik::testing
