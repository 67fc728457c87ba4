// The bytes that give a catalog its lines and its end, for the file layer and the fast layer
// beneath it alike (line_io.h tells the rules they make).
#pragma once

#include <cstdint>

namespace typestik {

// The catalog format's end-of-data mark: nothing after it is data, even where the file goes on.
inline constexpr std::uint8_t endOfData = 26;

// The bytes of a line end: CR ends a line, and a line feed right after it belongs to the end.
inline constexpr std::uint8_t carriageReturn = 13;
inline constexpr std::uint8_t lineFeed = 10;

}  // namespace typestik
