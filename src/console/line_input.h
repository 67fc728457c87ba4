// Prompted line input: a prompt, one edited line from the keyboard, and the answer taken from it.
#pragma once

#include <cstdint>

#include "core/text_value.h"

namespace typestik {

inline constexpr std::uint8_t suppressQuestionMark = 64;
inline constexpr std::uint8_t stayOnLine = 128;

// Shows the prompt (when there is one) and reads a line with echo and editing until Enter.
void PromptedInput(const TextValue* prompt, std::uint8_t switches);

// Takes the next field of the typed line as a new text. Errors 7 and 14.
TextValue TakeTextItem();

}  // namespace typestik
