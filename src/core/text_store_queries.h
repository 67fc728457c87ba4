// What an operation of the text store would do, asked before it is made (text_value.h): for a
// caller that makes many operations in a row and must know beforehand that none of them can fail.
// Each answer holds until the store next changes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/text_value.h"

namespace typestik {

// The store has no memory limit and room for one more text: its tests (7 and 14) pass for any
// new text, and go on passing for as long as no more texts are held than now.
bool StoreHasRoomForAnyText() noexcept;

// The same with room for `count` more texts: the tests pass for as long as no more than
// count - 1 texts are held beyond those held now.
bool StoreHasRoomForTexts(int count) noexcept;

// Blocks come in sizes of 32 bytes times a power of two, their classes counted from 0 for 32
// bytes: the class of the smallest block that holds a text of `count` bytes (1 to 32750).
inline int TextBlockClass(std::size_t count) noexcept {
  constexpr unsigned belowSmallest = 31;
  return std::bit_width(static_cast<unsigned>(count - 1) | belowSmallest) - 5;
}
// The bytes a block of the class holds.
inline std::size_t BlockClassBytes(int blockClass) noexcept { return std::size_t{32} << blockClass; }

// Block classes as a set, a bit for each (bit TextBlockClass(count)).
struct BlockClassSet {
  std::uint32_t bits = 0;
  bool Has(int blockClass) const noexcept { return (bits >> blockClass & 1) != 0; }
  // Every size from `smallest` to `largest`.
  bool HasAll(int smallest, int largest) const noexcept {
    const std::uint32_t wanted = (2u << largest) - (1u << smallest);
    return (bits & wanted) == wanted;
  }
};

// The block classes of which the store keeps blocks or the two variables hold them, counting no
// more than the store keeps of a size at most: at least one (`once`) and at least two (`twice`).
// While only these two variables are filled (FillText), assigned (AssignText) and given back,
// there are never fewer blocks of a class, kept or held by them, than that count. So a text for
// one of them needs no allocation where its class is in `twice`, or in `once` and not held by the
// other, however many have gone before.
struct BlocksAtHand {
  BlockClassSet once;
  BlockClassSet twice;
};
BlocksAtHand BlocksAtHandFor(const TextValue& first, const TextValue& second) noexcept;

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
