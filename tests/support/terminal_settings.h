// Whether two terminal settings are the same in every flag and control character: how a test
// sees that typestik gave the terminal back exactly as it found it.
#pragma once

#include <termios.h>

#include <algorithm>
#include <iterator>

namespace typestik::testing {

inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace typestik::testing
