// What a key record of the Windows console means to the PC keyboard.
//
// The console reports each key press as a record: the key's virtual key code, its scan code, the
// character it types (UTF-16) and the modifier keys held. The PC delivered a character code and a
// scan code; this is the translation, kept free of the Windows headers so that it can be tested
// anywhere. The constants are the values of the Windows API.
#pragma once

#include <cstdint>

#include "console/keys.h"

namespace typestik {

struct ConsoleKeyRecord {
  bool keyDown = true;
  std::uint16_t repeatCount = 1;
  std::uint16_t virtualKey = 0;
  std::uint16_t scanCode = 0;
  char16_t character = 0;
  std::uint32_t controlKeys = 0;  // the record's dwControlKeyState
};

// Virtual key codes and control key bits of the Windows API that the translation looks at.
namespace windows_keys {
inline constexpr std::uint16_t back = 0x08;
inline constexpr std::uint16_t tab = 0x09;
inline constexpr std::uint16_t clear = 0x0C;
inline constexpr std::uint16_t enter = 0x0D;
inline constexpr std::uint16_t shift = 0x10;
inline constexpr std::uint16_t control = 0x11;
inline constexpr std::uint16_t menu = 0x12;  // Alt
inline constexpr std::uint16_t escape = 0x1B;
inline constexpr std::uint16_t prior = 0x21;  // PgUp
inline constexpr std::uint16_t next = 0x22;   // PgDn
inline constexpr std::uint16_t end = 0x23;
inline constexpr std::uint16_t home = 0x24;
inline constexpr std::uint16_t left = 0x25;
inline constexpr std::uint16_t up = 0x26;
inline constexpr std::uint16_t right = 0x27;
inline constexpr std::uint16_t down = 0x28;
inline constexpr std::uint16_t insert = 0x2D;
inline constexpr std::uint16_t deleteKey = 0x2E;
inline constexpr std::uint16_t numpad0 = 0x60;
inline constexpr std::uint16_t numpad9 = 0x69;
inline constexpr std::uint16_t f1 = 0x70;
inline constexpr std::uint16_t f12 = 0x7B;

inline constexpr std::uint32_t rightAltPressed = 0x0001;
inline constexpr std::uint32_t leftAltPressed = 0x0002;
inline constexpr std::uint32_t rightCtrlPressed = 0x0004;
inline constexpr std::uint32_t leftCtrlPressed = 0x0008;
inline constexpr std::uint32_t shiftPressed = 0x0010;
inline constexpr std::uint32_t enhancedKey = 0x0100;
}  // namespace windows_keys

struct KeyRecordMeaning {
  enum Kind : std::uint8_t {
    Nothing,  // a key the PC keyboard delivers nothing for: a modifier, a key release
    Press,    // `key`, `repeat` times
    Stop,     // Ctrl+Break
  };
  Kind kind = Nothing;
  Key key{};
  std::uint16_t repeat = 0;
};

// - Ctrl+Break (VK_CANCEL) is the stop key, whatever else the record holds.
// - A control character (below 32, and 127) is the byte of its code; any other character that
//   code page 437 has is the byte of its glyph, and one it lacks is ignored. Either comes with
//   the record's scan code: the console's scan codes are the PC's.
// - Esc, Enter and Backspace are known by their key codes even when the record has no character.
// - The cursor and function keys give code 0 with the PC's scan code for the modifiers held
//   (F11 is 133, Ctrl+Left is 115 ...).
// - Alt with a character key (Ctrl not held: AltGr is Ctrl+Alt and types characters) gives code
//   0 with the PC's Alt scan code; the keys of the numeric pad typed with Alt held give nothing,
//   since the character they compose comes in the record of the Alt key's release.
KeyRecordMeaning MeaningOfKeyRecord(const ConsoleKeyRecord& record) noexcept;

}  // namespace typestik
