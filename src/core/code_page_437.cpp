#include "core/code_page_437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace typestik {
namespace {

// Bytes 32 to 126 are ASCII and need no row here.
constexpr std::array<char32_t, 32> lowCharacters = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //  0- 7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //  8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
};

constexpr char32_t houseCharacter = 0x2302;  // 127

constexpr std::array<char32_t, 128> highCharacters = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char32_t CharacterOf(std::uint8_t byte) {
  if (byte < 32) return lowCharacters[byte];
  if (byte < 127) return byte;
  if (byte == 127) return houseCharacter;
  return highCharacters[byte - 128u];
}

struct Utf8Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
};

constexpr Utf8Glyph EncodeUtf8(char32_t c) {
  Utf8Glyph g;
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> MakeCharacters() {
  std::array<Utf8Glyph, 256> characters{};
  for (int b = 0; b < 256; ++b) {
    characters[b] = EncodeUtf8(CharacterOf(static_cast<std::uint8_t>(b)));
  }
  return characters;
}

constexpr std::array<Utf8Glyph, 256> characters = MakeCharacters();

// On the screen 0 and 255 are empty cells.
constexpr std::array<Utf8Glyph, 256> MakeGlyphs() {
  std::array<Utf8Glyph, 256> glyphs = MakeCharacters();
  glyphs[0] = EncodeUtf8(U' ');
  glyphs[255] = EncodeUtf8(U' ');
  return glyphs;
}

constexpr std::array<Utf8Glyph, 256> glyphs = MakeGlyphs();

// Every character of the code page but U+0000, sorted, for the way back from a typed character.
using CharacterByte = std::pair<char32_t, std::uint8_t>;

constexpr std::array<CharacterByte, 255> MakeReverse() {
  std::array<CharacterByte, 255> reverse{};
  for (int b = 1; b < 256; ++b) {
    reverse[b - 1] = {CharacterOf(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)};
  }
  std::sort(reverse.begin(), reverse.end());
  return reverse;
}

constexpr std::array<CharacterByte, 255> reverse = MakeReverse();

}  // namespace

char32_t Cp437Character(std::uint8_t byte) noexcept { return CharacterOf(byte); }

std::string_view Cp437GlyphUtf8(std::uint8_t byte) noexcept {
  const Utf8Glyph& g = glyphs[byte];
  return {g.bytes.data(), g.length};
}

std::string_view Cp437CharacterUtf8(std::uint8_t byte) noexcept {
  const Utf8Glyph& g = characters[byte];
  return {g.bytes.data(), g.length};
}

std::optional<std::uint8_t> Cp437ByteOf(char32_t character) noexcept {
  const auto it = std::lower_bound(reverse.begin(), reverse.end(), CharacterByte{character, 0});
  if (it == reverse.end() || it->first != character) return std::nullopt;
  return it->second;
}

}  // namespace typestik
