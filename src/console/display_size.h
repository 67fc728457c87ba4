// The size a display must have when the console takes it over, and the screen it then gives; the
// same on every host.
//
// A display at least 80 cells wide gives the 80-column screen, one 40 to 79 wide the 40-column
// one, and the columns stay as chosen at start. Its height gives the rows, up to the 255 that a
// screen can have, its last row playing row 25; 2 rows at least, so that a text window stands
// above the last row. A smaller display is refused, with a line of its own for standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace typestik {

inline constexpr int fewestColumns = 40;
inline constexpr int fewestRows = 2;
inline constexpr int mostRows = 255;

enum class SizeRefusal : std::uint8_t {
  None,
  TooNarrow,  // fewer than 40 columns
  TooShort,   // fewer than 2 rows: no room for a text window above the last row
};

SizeRefusal RefusalOfSize(int width, int height) noexcept;

// The display mode of the screen on a display `width` cells wide (textMode80 or textMode40).
std::uint8_t TextModeOfWidth(int width) noexcept;

// The rows of the screen on a display `height` rows high.
std::uint8_t ScreenRowsOfHeight(int height) noexcept;

// The line typestik writes to standard error before exiting with status 1, naming the display as
// its host calls it ("terminal", "console window"). Empty for SizeRefusal::None.
std::string SizeRefusalMessage(SizeRefusal refusal, std::string_view display);

}  // namespace typestik
