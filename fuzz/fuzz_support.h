// What the fuzz targets share: reading a fuzz input as fields, catching raised errors, a scratch
// directory to work in, and stopping with a report when the code and a reference disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace typestik::fuzz {

// A disagreement between the code under test and its reference, or a broken invariant: prints
// what was expected and what happened, then aborts, which libFuzzer counts as a crash and saves
// the input for.
[[noreturn]] void Mismatch(std::string_view what, std::string_view expected,
                           std::string_view actual);

inline void Expect(bool holds, std::string_view what) {
  if (!holds) Mismatch(what, "true", "false");
}

template <class T>
void ExpectEqual(const T& expected, const T& actual, std::string_view what) {
  if (!(expected == actual)) Mismatch(what, std::to_string(expected), std::to_string(actual));
}

inline void ExpectSameBytes(std::string_view expected, std::string_view actual,
                            std::string_view what) {
  if (expected != actual) Mismatch(what, expected, actual);
}

// The bytes of a text made readable: printable ASCII as it is, every other byte as \xHH; long
// runs of one byte shortened to a count.
std::string Printable(std::string_view bytes);

// Takes fields off the front of a fuzz input; once it is used up every field reads as 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::string_view Rest() {
    const std::string_view rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }
  bool empty() const noexcept { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Runs `operation` under an error trap target and gives the number of the error it raised, or 0.
// An error that the trap does not take (the program would end with its report) is a mismatch of
// its own: nothing fuzzed here may reach it.
int ErrorOfImpl(void (*call)(void*), void* context);

template <class Operation>
int ErrorOf(Operation&& operation) {
  return ErrorOfImpl([](void* op) { (*static_cast<Operation*>(op))(); }, &operation);
}

// A new empty directory for this process, made the current directory; removed again when the
// process exits normally. Under $TMPDIR when set, otherwise /dev/shm (memory, for speed) or /tmp.
const std::string& ScratchDirectory();

// The character of a code page 437 byte, from a table of this directory's own: the PC's glyphs
// for 1 to 31 and 127, ASCII for 32 to 126, the upper half for 128 to 255 (255 the no-break
// space). 0 gives U+0000.
char32_t Cp437Reference(std::uint8_t byte);

// The UTF-8 bytes of a character.
std::string Utf8Of(char32_t character);

// The lowest file descriptor that a new open would get: a leaked handle shows as a higher one.
int LowestFreeDescriptor();

}  // namespace typestik::fuzz
