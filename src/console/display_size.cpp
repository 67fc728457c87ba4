/*
 * Judges a display's size and derives the screen from it; the refusal check has to come first,
 * because the mode and row conversions give a result even for a refused size.
 */
#include "console/display_size.h"

#include <algorithm>

#include "console/device.h"

namespace typestik {

SizeRefusal RefusalOfSize(int width, int height) noexcept {
  // Width is tested first, so a 30 by 1 display is reported only as too narrow.
  if (width < fewestColumns) return SizeRefusal::TooNarrow;
  if (height < fewestRows) return SizeRefusal::TooShort;
  return SizeRefusal::None;
}

std::uint8_t TextModeOfWidth(int width) noexcept { return width >= 80 ? textMode80 : textMode40; }

std::uint8_t ScreenRowsOfHeight(int height) noexcept {
  // Clamping before the cast makes a height of 300 give 255 rows; the cast alone would wrap it to
  // 44.
  return static_cast<std::uint8_t>(std::clamp(height, fewestRows, mostRows));
}

std::string SizeRefusalMessage(SizeRefusal refusal, std::string_view display) {
  const std::string the = "typestik: the " + std::string(display);
  switch (refusal) {
    case SizeRefusal::TooNarrow: return the + " is too narrow (40 columns at least)";
    case SizeRefusal::TooShort: return the + " is too short (2 rows at least)";
    case SizeRefusal::None: break;
  }
  return {};
}

}  // namespace typestik
