#include "core/text_value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/error_trap.h"
#include "core/text_store_queries.h"

namespace typestik {
namespace {

// Blocks come in power-of-two sizes from 32 to 32768 bytes. A few given-back blocks of each size
// are kept for the next text of that size: a pass makes and gives back three texts per record,
// and this keeps that from being three trips to the allocator.
constexpr int smallestBlockShift = 5;
constexpr int largestBlockShift = 15;
constexpr int blockClasses = largestBlockShift - smallestBlockShift + 1;
#if defined(__SANITIZE_ADDRESS__)
#define TYPESTIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TYPESTIK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TYPESTIK_ADDRESS_SANITIZER
// Under AddressSanitizer every block goes back to the allocator, so that a text used after it
// was given back is caught rather than hidden by the block's reuse.
constexpr int keptBlocksPerClass = 0;
#else
constexpr int keptBlocksPerClass = 4;
#endif

#ifdef TYPESTIK_TEXT_STORE_LIMIT
// The test build's limit on the bytes of the blocks that live texts hold, so that "no memory
// left" (error 7) can be reached on purpose: SetTextStoreMemoryLimit. Zero is no limit.
struct MemoryLimit {
  std::size_t liveBytes = 0;  // capacity of the blocks held by live texts
  std::size_t limit = 0;
  bool Set() const noexcept { return limit != 0; }
  bool LeavesNoRoomFor(std::size_t size) const noexcept {
    return limit != 0 && liveBytes + size > limit;
  }
  void Take(std::size_t size) noexcept { liveBytes += size; }
  void GiveBack(std::size_t size) noexcept { liveBytes -= size; }
};
#else
// The program's store has no limit of its own: only the memory the allocator can get.
struct MemoryLimit {
  static constexpr bool Set() noexcept { return false; }
  static constexpr bool LeavesNoRoomFor(std::size_t) noexcept { return false; }
  static constexpr void Take(std::size_t) noexcept {}
  static constexpr void GiveBack(std::size_t) noexcept {}
};
#endif

struct TextStore {
  int liveTexts = 0;
  [[no_unique_address]] MemoryLimit memory;
  std::array<std::array<std::uint8_t*, keptBlocksPerClass>, blockClasses> kept{};
  std::array<int, blockClasses> keptCount{};
};

// Constant-initialised and never destroyed, so texts of static lifetime may die after it; the
// blocks it keeps stay reachable until the process ends.
constinit TextStore store;

// The class of the smallest block that holds n bytes, 1 to 32768: the bits of n - 1, counting
// those below the smallest block's as one class.
int BlockClass(std::size_t n) { return TextBlockClass(n); }

std::size_t BlockBytes(int blockClass) { return BlockClassBytes(blockClass); }
static_assert(smallestBlockShift == 5, "TextBlockClass counts from blocks of 32 bytes");

// A block's capacity is its size, a power of two.
int ClassOfCapacity(std::uint16_t capacity) {
  return std::countr_zero(capacity) - smallestBlockShift;
}

// The store's tests for one new block of class c, in their order: memory (7), then the count of
// texts (14). A block taken before the count test fails is given back.
[[gnu::noinline]] std::uint8_t* ObtainBlockSlowly(int c, std::uint16_t& capacity) {
  const std::size_t size = BlockBytes(c);
  std::uint8_t* block = nullptr;
  if (store.memory.LeavesNoRoomFor(size)) RaiseError(ErrorNumber::OutOfMemory);
  if (store.keptCount[c] > 0) {
    block = store.kept[c][--store.keptCount[c]];
  } else {
    block = static_cast<std::uint8_t*>(std::malloc(size));
    if (block == nullptr) RaiseError(ErrorNumber::OutOfMemory);
  }
  if (store.liveTexts >= maxLiveTexts) {
    if (store.keptCount[c] < keptBlocksPerClass) {
      store.kept[c][store.keptCount[c]++] = block;
    } else {
      std::free(block);
    }
    RaiseError(ErrorNumber::TooManyTexts);
  }
  ++store.liveTexts;
  store.memory.Take(size);
  capacity = static_cast<std::uint16_t>(size);  // at most 32768
  return block;
}

// Room for one new non-empty text of n bytes (1 to 32750). The usual case, a kept block with no
// limit near, passes every test and is a few instructions.
inline std::uint8_t* ObtainBlock(std::size_t n, std::uint16_t& capacity) {
  const int c = BlockClass(n);
  if (!store.memory.Set() && store.liveTexts < maxLiveTexts && store.keptCount[c] > 0)
      [[likely]] {
    ++store.liveTexts;
    store.memory.Take(BlockBytes(c));
    capacity = static_cast<std::uint16_t>(BlockBytes(c));
    return store.kept[c][--store.keptCount[c]];
  }
  return ObtainBlockSlowly(c, capacity);
}

// The tests of ObtainBlock for a block of class c that is not taken after all: a variable's own
// block of that size is used again (FillText), or a part is read where it lies (SubTextInPlace).
void CheckRoomForBlock(int c) {
  if (store.memory.LeavesNoRoomFor(BlockBytes(c))) RaiseError(ErrorNumber::OutOfMemory);
  if (store.liveTexts >= maxLiveTexts) RaiseError(ErrorNumber::TooManyTexts);
}

void GiveBackBlock(std::uint8_t* block, std::uint16_t capacity) noexcept {
  const int c = ClassOfCapacity(capacity);
  --store.liveTexts;
  store.memory.GiveBack(BlockBytes(c));
  if (store.keptCount[c] < keptBlocksPerClass) {
    store.kept[c][store.keptCount[c]++] = block;
  } else {
    std::free(block);
  }
}

void CheckLength(std::size_t n) {
  if (n > static_cast<std::size_t>(maxTextLength)) RaiseError(ErrorNumber::TextTooLong);
}

}  // namespace

TextValue::TextValue(const TextValue& other) {
  if (!other.empty()) {
    bytes_ = ObtainBlock(other.length_, capacity_);
    std::memcpy(bytes_, other.bytes_, other.length_);
    length_ = other.length_;
  }
}

TextValue::TextValue(TextValue&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextValue& TextValue::operator=(const TextValue& other) {
  AssignText(*this, other);
  return *this;
}

TextValue& TextValue::operator=(TextValue&& other) noexcept {
  AssignText(*this, std::move(other));
  return *this;
}

void TextValue::release() noexcept {
  if (bytes_ != nullptr) GiveBackBlock(bytes_, capacity_);
  bytes_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// A new text of 1 to 32750 bytes.
inline TextValue MakeNonEmptyText(const void* bytes, std::size_t count) {
  TextValue text;
  text.bytes_ = ObtainBlock(count, text.capacity_);
  std::memcpy(text.bytes_, bytes, count);
  text.length_ = static_cast<std::uint16_t>(count);
  return text;
}

TextValue MakeText(const void* bytes, std::size_t count) {
  if (count == 0) return {};
  CheckLength(count);
  return MakeNonEmptyText(bytes, count);
}

TextValue MakeText(std::string_view bytes) { return MakeText(bytes.data(), bytes.size()); }

void AssignText(TextValue& variable, const TextValue& value) {
  if (&variable == &value) return;
  if (value.empty()) {
    variable.release();
    return;
  }
  // A new text is made and the previous one given back. When the variable's block is large
  // enough both happen in place: the store's tests are made as for the new text's block, as
  // FillText makes them, and the number of live texts and the memory they hold stay as they are.
  if (variable.bytes_ != nullptr && variable.capacity_ >= value.length_) {
    CheckRoomForBlock(BlockClass(value.length_));
    std::memcpy(variable.bytes_, value.bytes_, value.length_);
    variable.length_ = value.length_;
    return;
  }
  TextValue copy(value);
  AssignText(variable, std::move(copy));
}

void AssignText(TextValue& variable, TextValue&& value) noexcept {
  if (&variable == &value) return;
  variable.release();
  variable.bytes_ = std::exchange(value.bytes_, nullptr);
  variable.length_ = std::exchange(value.length_, 0);
  variable.capacity_ = std::exchange(value.capacity_, 0);
}

void FillText(TextValue& variable, const void* bytes, std::size_t count) {
  if (count == 0) {
    variable.release();
    return;
  }
  CheckLength(count);
  const int c = BlockClass(count);
  if (variable.capacity_ == BlockBytes(c)) {
    // Making the new text and giving back the old one would take a block of this size and give
    // one back: the live texts and bytes come out the same.
    CheckRoomForBlock(c);
  } else {
    // The block MakeText would take, then the old one given back as the assignment gives it.
    std::uint16_t capacity = 0;
    std::uint8_t* block = ObtainBlock(count, capacity);
    variable.release();
    variable.bytes_ = block;
    variable.capacity_ = capacity;
  }
  std::memcpy(variable.bytes_, bytes, count);
  variable.length_ = static_cast<std::uint16_t>(count);
}

TextValue JoinText(const TextValue& first, const TextValue& second) {
  const std::size_t n = static_cast<std::size_t>(first.length_) + second.length_;
  TextValue joined;
  if (n == 0) return joined;
  CheckLength(n);
  joined.bytes_ = ObtainBlock(n, joined.capacity_);
  if (first.length_ != 0) std::memcpy(joined.bytes_, first.bytes_, first.length_);
  if (second.length_ != 0) std::memcpy(joined.bytes_ + first.length_, second.bytes_, second.length_);
  joined.length_ = static_cast<std::uint16_t>(n);
  return joined;
}

int TextLength(const TextValue& text) noexcept { return text.length(); }

bool TextEquals(const TextValue& first, const TextValue& second) noexcept {
  return first.length() == second.length() &&
         (first.empty() || std::memcmp(first.bytes(), second.bytes(), first.length()) == 0);
}

void OverwriteBytes(std::uint8_t* target, int length, std::int16_t position, std::int16_t count,
                    const TextPart& replacement) {
  if (count < 0 || position < 1) RaiseError(ErrorNumber::BadArgument);
  const int skipped = position - 1;
  const int room = skipped > length ? 0 : length - skipped;
  const int n = std::min(std::min(replacement.length, room), static_cast<int>(count));
  if (n > 0) std::memcpy(target + skipped, replacement.bytes, n);
}

void OverwriteText(TextValue& target, std::int16_t position, std::int16_t count,
                   const TextValue& replacement) {
  OverwriteBytes(target.mutableBytes(), target.length(), position, count, WholeText(replacement));
}

namespace {

// Where SubText's part starts in the source, and its length. Error 5.
struct PartPlace {
  int skipped;
  int length;
};

PartPlace PlaceOfPart(int sourceLength, std::int16_t start, std::int16_t count) {
  if (count < 0 || start < 1) RaiseError(ErrorNumber::BadArgument);
  const int skipped = start - 1;
  const int available = skipped > sourceLength ? 0 : sourceLength - skipped;
  return {skipped, std::min(available, static_cast<int>(count))};
}

}  // namespace

TextValue SubText(const TextValue& source, std::int16_t start, std::int16_t count) {
  const PartPlace part = PlaceOfPart(source.length_, start, count);
  if (part.length <= 0) return {};
  return MakeNonEmptyText(source.bytes_ + part.skipped, static_cast<std::size_t>(part.length));
}

TextPart SubTextInPlace(const TextValue& source, std::int16_t start, std::int16_t count) {
  const PartPlace part = PlaceOfPart(source.length_, start, count);
  if (part.length <= 0) return {};
  // Making the part and giving it back leaves the store as it was: only its tests remain.
  CheckRoomForBlock(BlockClass(static_cast<std::size_t>(part.length)));
  return {source.bytes_ + part.skipped, part.length};
}

bool StoreHasRoomForAnyText() noexcept { return StoreHasRoomForTexts(1); }

bool StoreHasRoomForTexts(int count) noexcept {
  return !store.memory.Set() && store.liveTexts + count <= maxLiveTexts;
}

BlocksAtHand BlocksAtHandFor(const TextValue& first, const TextValue& second) noexcept {
  // Giving a block back keeps it unless the store keeps the most it keeps of that size already,
  // and a block taken from those kept is held: so the blocks of a size, kept or held by the two,
  // never come to fewer than now or than the most the store keeps, whichever is fewer.
  std::array<int, blockClasses> blocks = store.keptCount;
  for (const TextValue* held : {&first, &second}) {
    if (held->empty()) continue;
    const int c = ClassOfCapacity(static_cast<std::uint16_t>(held->capacity()));
    ++blocks[static_cast<std::size_t>(c)];
  }
  BlocksAtHand atHand;
  for (int c = 0; c < blockClasses; ++c) {
    const int atLeast = std::min(blocks[static_cast<std::size_t>(c)], keptBlocksPerClass);
    if (atLeast >= 1) atHand.once.bits |= 1u << c;
    if (atLeast >= 2) atHand.twice.bits |= 1u << c;
  }
  return atHand;
}

bool FillTextKeepsBlock(const TextValue& variable, std::size_t count) noexcept {
  return count >= 1 && count <= static_cast<std::size_t>(maxTextLength) &&
         variable.capacity() == BlockBytes(BlockClass(count));
}

bool FillTextNeedsNoAllocation(const TextValue& variable, std::size_t count) noexcept {
  if (count < 1 || count > static_cast<std::size_t>(maxTextLength)) return false;
  const int c = BlockClass(count);
  return variable.capacity() == BlockBytes(c) || (!variable.empty() && store.keptCount[c] > 0);
}

bool AssignTextKeepsBlock(const TextValue& variable, std::size_t count) noexcept {
  return count >= 1 && variable.capacity() >= count;
}

int LiveTextCount() noexcept { return store.liveTexts; }

#ifdef TYPESTIK_TEXT_STORE_LIMIT
void SetTextStoreMemoryLimit(std::size_t bytes) noexcept { store.memory.limit = bytes; }
#endif

}  // namespace typestik
