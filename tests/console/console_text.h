// Showing texts on the connected console, for the console tests and the console driver.
#pragma once

#include <string>

#include "console/screen.h"
#include "core/text_value.h"

namespace typestik {

inline void Show(const std::string& text) { ShowText(MakeText(text)); }

inline void Line(const std::string& text) {
  Show(text);
  EndScreenLine();
}

// The bytes from `from` up to, not including, `to`.
inline std::string AllBytes(int from, int to) {
  std::string bytes;
  for (int b = from; b < to; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

}  // namespace typestik
