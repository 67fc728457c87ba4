// Code page 437, the character set of the PC: the glyph that each byte value shows on its text
// screen, and the character that a byte of a file name stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace typestik {

// The Unicode character of the code page's byte: the smileys, card suits and arrows for 1 to 31,
// U+2302 for 127, the accented letters, box drawing and Greek of 128 to 255 (255 is the no-break
// space). Byte 0 gives U+0000, which the PC shows as an empty cell.
char32_t Cp437Character(std::uint8_t byte) noexcept;

// The UTF-8 bytes that draw a byte's glyph on a terminal. 0 and 255, which the PC shows as empty
// cells, draw as a plain blank.
std::string_view Cp437GlyphUtf8(std::uint8_t byte) noexcept;

// The UTF-8 bytes of a byte's character itself, as a file name on this host holds it.
std::string_view Cp437CharacterUtf8(std::uint8_t byte) noexcept;

// The byte whose character is `character`, when the code page has it; U+0000 has no byte.
std::optional<std::uint8_t> Cp437ByteOf(char32_t character) noexcept;

}  // namespace typestik
