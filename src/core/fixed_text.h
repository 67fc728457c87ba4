// Text put together in the caller's buffer, without allocating and without a locale: for a signal
// handler, and for the report of an error that is often memory running out. The caller gives room
// for the longest text it puts together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace typestik {

struct FixedText {
  char* buffer;
  std::size_t length = 0;

  void Put(std::string_view piece) noexcept {
    for (const char c : piece) buffer[length++] = c;
  }
  void Number(std::uint32_t value) noexcept {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) buffer[length++] = digits[--n];
  }
};

}  // namespace typestik
