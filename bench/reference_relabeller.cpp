// reference_relabeller SRC DST [LETTER]: the relabelling pass with nothing but its bytes, as a
// practical limit for typestik's own. No text store, no error trap, no file table: a reader
// thread reads SRC in loads of 1 MiB into a ring, the main thread cuts the lines, stamps the
// letter (S unless given) into column 88 of every record that reaches it and cuts them to 100
// bytes, and a writer thread writes the output in buffers of 1 MiB. The line rules are the
// catalog's: CR LF or a lone CR ends a record, the byte 26 ends the data, a last record without
// a line end still counts. A failure of the system stops it with a message and status 1.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t blockBytes = 1 << 20;
constexpr std::size_t ringBlocks = 4;
constexpr std::size_t labelColumn = 88;
constexpr std::size_t outputLimit = 100;
constexpr std::size_t longestLine = 32750;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Blocks of bytes passed from one thread to another in order; a block of 0 bytes ends the flow.
class Ring {
 public:
  // Left uninitialised, so that only the pages used are ever touched.
  Ring() : counts_(ringBlocks) {
    for (auto& block : blocks_) block.reset(new std::uint8_t[blockBytes + outputLimit + 2]);
  }
  // The producer's next block to fill.
  std::uint8_t* Acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return full_ < ringBlocks; });
    return blocks_[(head_ + full_) % ringBlocks].get();
  }
  void Publish(std::size_t count) {
    std::lock_guard lock(mutex_);
    counts_[(head_ + full_) % ringBlocks] = count;
    ++full_;
    changed_.notify_all();
  }
  // The consumer's next full block and its count; Release gives it back.
  std::uint8_t* Take(std::size_t& count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return full_ > 0; });
    count = counts_[head_];
    return blocks_[head_].get();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    head_ = (head_ + 1) % ringBlocks;
    --full_;
    changed_.notify_all();
  }

 private:
  std::array<std::unique_ptr<std::uint8_t[]>, ringBlocks> blocks_;
  std::vector<std::size_t> counts_;
  std::size_t head_ = 0;
  std::size_t full_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct Output {
  Ring& ring;
  std::uint8_t* block = ring.Acquire();
  std::size_t used = 0;

  void Record(const std::uint8_t* bytes, std::size_t length, std::uint8_t letter) {
    const std::size_t cut = length < outputLimit ? length : outputLimit;
    if (used + cut + 2 > blockBytes) {
      ring.Publish(used);
      block = ring.Acquire();
      used = 0;
    }
    std::memcpy(block + used, bytes, cut);
    if (cut >= labelColumn) block[used + labelColumn - 1] = letter;
    block[used + cut] = '\r';
    block[used + cut + 1] = '\n';
    used += cut + 2;
  }
  void End() {
    if (used != 0) ring.Publish(used);
    if (used != 0) block = ring.Acquire();
    ring.Publish(0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: reference_relabeller SRC DST [LETTER]\n");
    return 64;
  }
  const std::uint8_t letter = argc == 4 ? static_cast<std::uint8_t>(argv[3][0]) : 'S';
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(argv[1]);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) Fail(argv[2]);

  Ring loads;
  Ring writes;
  std::thread reader([&] {
    for (;;) {
      std::uint8_t* block = loads.Acquire();
      const ssize_t got = ::read(in, block, blockBytes);
      if (got < 0) Fail("read");
      loads.Publish(static_cast<std::size_t>(got));
      if (got == 0) return;
    }
  });
  std::thread writer([&] {
    for (;;) {
      std::size_t count = 0;
      const std::uint8_t* block = writes.Take(count);
      if (count == 0) return;
      for (std::size_t done = 0; done < count;) {
        const ssize_t put = ::write(out, block + done, count - done);
        if (put <= 0) Fail("write");
        done += static_cast<std::size_t>(put);
      }
      writes.Release();
    }
  });

  Output output{writes};
  std::vector<std::uint8_t> carry;  // a line begun in the load before
  carry.reserve(longestLine + 1);
  bool crEnded = false;  // the load before ended with a CR: an LF first here belongs to it
  bool ended = false;    // a 26 was found
  for (;;) {
    std::size_t count = 0;
    const std::uint8_t* load = loads.Take(count);
    if (count == 0 || ended) {
      loads.Release();
      if (count == 0) break;
      continue;
    }
    const std::uint8_t* at = load;
    const std::uint8_t* end = load + count;
    if (const void* eod = std::memchr(load, 26, count)) {
      end = static_cast<const std::uint8_t*>(eod);
      ended = true;
    }
    if (crEnded && at < end && *at == '\n') ++at;
    crEnded = false;
    while (at < end) {
      const auto* cr = static_cast<const std::uint8_t*>(std::memchr(at, '\r', end - at));
      if (cr == nullptr) {
        carry.insert(carry.end(), at, end);
        break;
      }
      if (carry.empty()) {
        output.Record(at, static_cast<std::size_t>(cr - at), letter);
      } else {
        carry.insert(carry.end(), at, cr);
        output.Record(carry.data(), carry.size(), letter);
        carry.clear();
      }
      at = cr + 1;
      if (at == end) {
        crEnded = !ended && end == load + count;
      } else if (*at == '\n') {
        ++at;
      }
    }
    loads.Release();
  }
  if (!carry.empty()) output.Record(carry.data(), carry.size(), letter);
  output.End();
  reader.join();
  writer.join();
  if (::close(out) != 0) Fail("close");
  ::close(in);
  return 0;
}
