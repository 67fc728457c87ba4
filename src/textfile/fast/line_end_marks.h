// The marks a load carries for the line runs (line_runs.h): a bit for each CR before the load's
// first 26, and where that 26 is. Made once for each load, by whichever thread makes the load.
#pragma once

#include <cstdint>

namespace typestik {

// Finds the first 26 of the `count` bytes and marks the CRs before it, bit i % 64 of word i / 64
// for byte i, and gives the 26's place (`count` when there is none). Writes the words of the bytes
// before that place, the bits at and past it clear in the last of them, and no other word. Looks
// at 64 bytes at a time, with the widest compares the processor has.
std::uint32_t MarkLineEnds(const std::uint8_t* bytes, std::uint32_t count,
                           std::uint64_t* words) noexcept;

}  // namespace typestik
