// Prompted line input: a prompt, one edited line from the keyboard, and the answer taken from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/keys.h"
#include "core/text_value.h"

namespace typestik {

inline constexpr std::uint8_t suppressQuestionMark = 64;
inline constexpr std::uint8_t stayOnLine = 128;

inline constexpr std::size_t typedLineLimit = 255;

// The line as typed, one byte per key, and how much of it TakeTextItem has not taken yet.
struct TypedLine {
  std::array<std::uint8_t, typedLineLimit> bytes{};
  std::uint16_t length = 0;        // bytes not yet taken
  std::uint16_t readPosition = 0;  // index of the first byte not yet taken
};

extern TypedLine typedLine;

// Shows the prompt (when there is one) and reads a line with echo and editing until Enter.
void PromptedInput(const TextValue* prompt, std::uint8_t switches);

// Takes the next field of the typed line as a new text. Errors 7 and 14.
TextValue TakeTextItem();

// --- the pure parts, for tests and fuzzing

// What one key does to a line being typed (read position at 0), and what the screen must show
// for it.
struct LineEdit {
  enum Kind : std::uint8_t {
    Nothing,   // the key changed nothing
    Echo,      // `echoed` was appended and is shown as one cell
    Erase,     // `erased` bytes were removed from the end; each is erased on the screen
    Complete,  // Enter: the line is done
  };
  Kind kind = Nothing;
  std::uint8_t echoed = 0;
  std::uint16_t erased = 0;
};

LineEdit ApplyKeyToLine(TypedLine& line, Key key) noexcept;

// The field of `line` at its read position, by the rules for blanks, double quotes and commas;
// the read position moves past it. The bytes of the field are returned as a range of `line`.
struct TextItem {
  std::uint16_t start = 0;
  std::uint16_t length = 0;
};
TextItem TakeItemFrom(TypedLine& line) noexcept;

}  // namespace typestik
