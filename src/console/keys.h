// Keys as the PC keyboard delivers them: a character code and the scan code of the physical key.
//
// Keys without a character (cursor and function keys, Alt combinations) deliver code 0; their scan
// code tells them apart. The console itself only looks at the scan code of the Left arrow key;
// the rest of the table is here so that a key typed on the host arrives as the PC would have
// delivered it.
#pragma once

#include <cstdint>

namespace typestik {

struct Key {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;

  friend bool operator==(const Key&, const Key&) = default;
};

// Character codes that the line editor acts on.
inline constexpr std::uint8_t enterCode = 13;
inline constexpr std::uint8_t backspaceCode = 8;
inline constexpr std::uint8_t escapeCode = 27;
inline constexpr std::uint8_t leftArrowScan = 75;

// The keys without a character that a host terminal has sequences for.
enum class NamedKey : std::uint8_t {
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// Shift, Alt and Ctrl held with a key, as bits (the xterm modifier parameter minus one).
inline constexpr std::uint8_t shiftModifier = 1;
inline constexpr std::uint8_t altModifier = 2;
inline constexpr std::uint8_t ctrlModifier = 4;

// The key a PC keyboard gives for a character (US layout): Enter is 13 on scan 28, Ctrl+A is 1
// on the A key's scan 30, a character that no key types directly (above 127, say, entered on the
// numeric pad with Alt) has scan code 0.
Key CharacterKey(std::uint8_t code) noexcept;

// A key without a character, with the modifiers held: code 0 and the PC's scan code for that
// combination. Alt wins over Ctrl, and Ctrl over Shift, as on the PC. A combination the PC
// keyboard has no code for gives scan code 0.
Key NamedKeyWith(NamedKey key, std::uint8_t modifiers = 0) noexcept;

// Alt with a character key: code 0 and the PC's scan code for Alt with that key (Alt+A is 30,
// Alt+1 is 120); scan code 0 for a character the PC gives no Alt code for. (A terminal's Esc and
// character is never taken for it: see key_decoder.h.)
Key AltKey(std::uint8_t character) noexcept;


inline constexpr Key enterKey{enterCode, 28};
inline constexpr Key backspaceKey{backspaceCode, 14};
inline constexpr Key escapeKey{escapeCode, 1};
inline constexpr Key leftArrowKey{0, leftArrowScan};

}  // namespace typestik
