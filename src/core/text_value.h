// Counted text values and the text store that holds them.
//
// A TextValue is 0 to 32750 bytes of any values (0, 13 and 26 included), one character per byte,
// positions counted from 1. It has value semantics: copying copies the bytes, so overwriting one
// copy in place never shows in another. The empty text needs no storage.
//
// Every non-empty text lives in one store with three limits, tested in this order whenever a text
// is made: a length above 32750 is error 15, memory the store cannot get is error 7, and a 30720th
// non-empty text alive at one time is error 14. A text is given back the moment nobody holds it,
// so the number of live texts follows the texts actually held, not the work done: a pass over
// millions of records holds a handful at any time.
//
// Failures are raised through RaiseError and never returned. Every operation either completes or
// leaves every variable as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace typestik {

inline constexpr int maxTextLength = 32750;
inline constexpr int maxLiveTexts = 30719;

struct TextPart;

class TextValue {
 public:
  TextValue() noexcept = default;
  TextValue(const TextValue& other);  // a copy: may raise 7 or 14
  TextValue(TextValue&& other) noexcept;
  TextValue& operator=(const TextValue& other);  // as AssignText
  TextValue& operator=(TextValue&& other) noexcept;
  ~TextValue() {
    if (bytes_ != nullptr) release();
  }

  int length() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  const std::uint8_t* bytes() const noexcept { return bytes_; }
  std::uint8_t* mutableBytes() noexcept { return bytes_; }
  // Bytes the text's block can hold: 0 for the empty text.
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_), static_cast<std::size_t>(length_)};
  }

 private:
  friend TextValue MakeText(const void* bytes, std::size_t count);
  friend TextValue MakeNonEmptyText(const void* bytes, std::size_t count);
  friend void AssignText(TextValue& variable, const TextValue& value);
  friend void AssignText(TextValue& variable, TextValue&& value) noexcept;
  friend void FillText(TextValue& variable, const void* bytes, std::size_t count);
  friend TextValue JoinText(const TextValue& first, const TextValue& second);
  friend TextValue SubText(const TextValue& source, std::int16_t start, std::int16_t count);
  friend TextPart SubTextInPlace(const TextValue& source, std::int16_t start, std::int16_t count);

  // Gives this text's storage back to the store and leaves the value empty.
  void release() noexcept;

  std::uint8_t* bytes_ = nullptr;  // null exactly when the text is empty
  std::uint16_t length_ = 0;
  std::uint16_t capacity_ = 0;  // bytes the block can hold; a copy of a shorter text reuses it
};

// A new text holding `count` bytes. Errors 15, 7, 14.
TextValue MakeText(const void* bytes, std::size_t count);
TextValue MakeText(std::string_view bytes);

// The variable takes a copy of the value (errors 7, 14, tested as for a new text of that length
// even where the copy goes into the variable's own block); on failure it keeps its previous text.
void AssignText(TextValue& variable, const TextValue& value);
// The variable takes over an intermediate result without a copy; this cannot fail.
void AssignText(TextValue& variable, TextValue&& value) noexcept;

// The variable takes a new text of `count` bytes: the same as AssignText(variable, MakeText(bytes,
// count)), with the same errors tested in the same order and the variable kept as it was on
// failure. When the new text needs a block of the size the variable holds, the store's tests are
// made as for a new block and the bytes go into the variable's own: reading line after line into
// one variable then never goes to the store for a block. The bytes must not be the variable's own.
void FillText(TextValue& variable, const void* bytes, std::size_t count);

// The bytes of first followed by those of second. Errors 15, 7, 14.
TextValue JoinText(const TextValue& first, const TextValue& second);

int TextLength(const TextValue& text) noexcept;

// Same length and the same byte at every position: no case folding, no trimming.
bool TextEquals(const TextValue& first, const TextValue& second) noexcept;

// Replaces, in place, at most `count` bytes of the target from `position` with the first bytes of
// the replacement. The target's length never changes. Error 5 for a position below 1 or a negative
// count; a position past the end changes nothing.
void OverwriteText(TextValue& target, std::int16_t position, std::int16_t count,
                   const TextValue& replacement);

// OverwriteText on `length` bytes that are not a text's own, such as a copy of a text's first
// `length` bytes: they come out as those bytes of the text would. Error 5 as OverwriteText.
void OverwriteBytes(std::uint8_t* target, int length, std::int16_t position, std::int16_t count,
                    const TextPart& replacement);

// At most `count` bytes of the source from `start`. Errors 5, 7, 14.
TextValue SubText(const TextValue& source, std::int16_t start, std::int16_t count);

// Bytes of a text read where they lie: valid only while that text is neither changed nor given
// back.
struct TextPart {
  const std::uint8_t* bytes = nullptr;
  int length = 0;
};

inline TextPart WholeText(const TextValue& text) noexcept { return {text.bytes(), text.length()}; }

// The bytes that SubText(source, start, count) would give, read in the source where they lie:
// the same errors, tested in the same order, and the store as SubText's result leaves it once it
// is given back. Where the part is used before anything else makes or gives back a text, this is
// SubText without making a copy.
TextPart SubTextInPlace(const TextValue& source, std::int16_t start, std::int16_t count);

// What the store holds now: the number of non-empty texts alive.
int LiveTextCount() noexcept;

#ifdef TYPESTIK_TEXT_STORE_LIMIT
// In the test build only (tests/support/CMakeLists.txt): limits the bytes the store may hold in
// live texts, so that "no memory left" can be reached on purpose. Zero removes the limit.
void SetTextStoreMemoryLimit(std::size_t bytes) noexcept;
#endif

}  // namespace typestik
