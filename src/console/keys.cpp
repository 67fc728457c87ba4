#include "console/keys.h"

#include <array>
#include <string_view>

namespace typestik {
namespace {

// Scan codes of the PC keyboard (US layout) for the characters below 128. A key row is written
// as its characters, unshifted and shifted, from its first scan code on.
struct KeyRow {
  std::uint8_t firstScan;
  std::string_view plain;
  std::string_view shifted;
};

constexpr std::array<KeyRow, 5> keyRows{{
    {2, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {57, " ", " "},
}};

constexpr std::array<std::uint8_t, 128> MakeCharacterScanTable() {
  std::array<std::uint8_t, 128> table{};
  for (const KeyRow& row : keyRows) {
    for (std::size_t i = 0; i < row.plain.size(); ++i) {
      const auto scan = static_cast<std::uint8_t>(row.firstScan + i);
      table[static_cast<std::uint8_t>(row.plain[i])] = scan;
      table[static_cast<std::uint8_t>(row.shifted[i])] = scan;
    }
  }
  // Ctrl with a letter types 1 to 26 on the letter's key; the other control codes come from keys
  // of their own or from Ctrl with a punctuation key.
  for (int letter = 1; letter <= 26; ++letter) table[letter] = table['a' + letter - 1];
  table[0] = table['2'];         // Ctrl+2
  table[8] = 14;                 // Backspace
  table[9] = 15;                 // Tab
  table[10] = 28;                // Ctrl+Enter
  table[13] = 28;                // Enter
  table[27] = 1;                 // Esc
  table[28] = table['\\'];       // Ctrl+Backslash
  table[29] = table[']'];        // Ctrl+]
  table[30] = table['6'];        // Ctrl+6
  table[31] = table['-'];        // Ctrl+-
  table[127] = 14;               // Ctrl+Backspace
  return table;
}

constexpr std::array<std::uint8_t, 128> characterScan = MakeCharacterScanTable();

// The scan codes of the keys without a character, alone and with Shift, Ctrl and Alt.
struct NamedKeyCodes {
  std::uint8_t plain;
  std::uint8_t shift;
  std::uint8_t ctrl;
  std::uint8_t alt;
};

constexpr std::array<NamedKeyCodes, 22> namedKeyCodes{{
    {72, 72, 141, 152},   // Up
    {80, 80, 145, 160},   // Down
    {77, 77, 116, 157},   // Right
    {75, 75, 115, 155},   // Left
    {71, 71, 119, 151},   // Home
    {79, 79, 117, 159},   // End
    {73, 73, 132, 153},   // PgUp
    {81, 81, 118, 161},   // PgDn
    {82, 82, 146, 162},   // Ins
    {83, 83, 147, 163},   // Del
    {59, 84, 94, 104},    // F1
    {60, 85, 95, 105},    // F2
    {61, 86, 96, 106},    // F3
    {62, 87, 97, 107},    // F4
    {63, 88, 98, 108},    // F5
    {64, 89, 99, 109},    // F6
    {65, 90, 100, 110},   // F7
    {66, 91, 101, 111},   // F8
    {67, 92, 102, 112},   // F9
    {68, 93, 103, 113},   // F10
    {133, 135, 137, 139}, // F11
    {134, 136, 138, 140}, // F12
}};

}  // namespace

Key CharacterKey(std::uint8_t code) noexcept {
  return Key{code, code < characterScan.size() ? characterScan[code] : std::uint8_t{0}};
}

Key NamedKeyWith(NamedKey key, std::uint8_t modifiers) noexcept {
  const NamedKeyCodes& codes = namedKeyCodes[static_cast<std::size_t>(key)];
  std::uint8_t scan = codes.plain;
  if ((modifiers & altModifier) != 0) {
    scan = codes.alt;
  } else if ((modifiers & ctrlModifier) != 0) {
    scan = codes.ctrl;
  } else if ((modifiers & shiftModifier) != 0) {
    scan = codes.shift;
  } else if (modifiers != 0) {
    scan = 0;  // Meta and the like: the PC has no such key
  }
  return Key{0, scan};
}

Key AltKey(std::uint8_t character) noexcept {
  // The digit row has Alt codes of its own (they were the PC's way to type 120 to 131); every
  // other key reports its own scan code.
  if (character >= '1' && character <= '9') return Key{0, static_cast<std::uint8_t>(120 + character - '1')};
  if (character == '0') return Key{0, 129};
  if (character == '-') return Key{0, 130};
  if (character == '=') return Key{0, 131};
  return Key{0, CharacterKey(character).scan};
}

}  // namespace typestik
