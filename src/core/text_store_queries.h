// What an operation of the text store would do, asked before it is made (text_value.h): for a
// caller that makes many operations in a row and must know beforehand that none of them can fail.
// Each answer holds until the store next changes.
#pragma once

#include <cstddef>

#include "core/text_value.h"

namespace typestik {

// The store has no memory limit and room for one more text: its tests (7 and 14) pass for any
// new text, and go on passing for as long as no more texts are held than now.
bool StoreHasRoomForAnyText() noexcept;

// FillText(variable, bytes, count) of 1 to 32750 bytes would put them into the variable's own
// block: it then leaves the store as it is, and fails only where the store's tests fail.
bool FillTextKeepsBlock(const TextValue& variable, std::size_t count) noexcept;

// FillText(variable, bytes, count) of 1 to 32750 bytes into a variable that holds a text would
// keep its block or exchange it for one that the store keeps, never asking the allocator: it
// fails only where the store's tests fail, and as many texts are held afterwards as before.
bool FillTextNeedsNoAllocation(const TextValue& variable, std::size_t count) noexcept;

// AssignText(variable, value) of a value of 1 to 32750 bytes would copy them into the variable's
// own block: it then leaves the store as it is, and fails only where the store's tests fail.
bool AssignTextKeepsBlock(const TextValue& variable, std::size_t count) noexcept;

}  // namespace typestik
