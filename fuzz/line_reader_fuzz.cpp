// Fuzzes the line reader: AtEndOfFile and ReadLine over a file of arbitrary bytes, read in loads
// of an arbitrary record length, plainly or with read-ahead, from a disk file or from a FIFO, with
// and without a failing spot on the medium and a text store short of memory. Every answer, line,
// error and file position is checked against a reading of the same bytes by the catalog rules,
// written here on its own: a reference that shares nothing with the reader but the rules.
//
// The input: a header of 10 bytes, then the file's bytes.
//
//   0-1  record length (signed; below 1 the open must fail with 5)
//   2    bits 0-1: 0 plain loads, 1 read-ahead of the usual size, 2 read-ahead of the size in
//                  bytes 3-4, 3 a FIFO (a stream, read in plain loads as a disk file is)
//        bit 2: the bytes are pairs (byte, count) to expand, for lines longer than the longest text
//        bit 3: a read failure at the offset in bytes 5-7; bit 4: bytes before it still read
//        bit 5: the text store may hold only the bytes given in bytes 8-9
//   3-4  read-ahead size      5-7  failing offset      8-9  text store limit
//   10   the order of the calls (a seed)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_trap.h"
#include "core/text_value.h"
#include "fuzz_support.h"
#include "support/file_layer_mode.h"
#include "support/os_fault_seam.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"
#include "textfile/line_io.h"
#include "textfile/os_files.h"

namespace typestik::fuzz {
namespace {

constexpr std::uint8_t cr = 13;
constexpr std::uint8_t lf = 10;
constexpr std::uint8_t endOfData = 26;
constexpr std::size_t longestLine = 32750;
constexpr std::size_t largestExpandedFile = 40000;  // room for one line too long

constexpr int textTooLong = 15;
constexpr int readPastEnd = 62;
constexpr int mediaError = 72;  // EIO
constexpr int outOfMemory = 7;
constexpr int badArgument = 5;

constexpr FileNumber fileNumber = 1;

// --- The reference reading

// A result of the reference or of the reader: an answer of the end test, a line, or an error.
struct Outcome {
  int error = 0;
  bool atEnd = false;
  std::string line;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string Describe(const Outcome& o) {
  if (o.error != 0) return "error " + std::to_string(o.error);
  return "line [" + Printable(o.line) + "]";
}

// Reads `bytes` by the catalog's rules, byte by byte. A disk file is loaded in pieces of
// `recordLength` bytes, each starting just past the last byte consumed when the previous one is
// used up; a load whose range covers the failing offset fails, or, when bytes before a failing
// spot still read, stops short of it. A stream (a FIFO) is loaded the same way, from its first
// read on rather than at its open, and never fails.
class ReferenceReader {
 public:
  struct Fault {
    bool armed = false;
    bool partial = false;
    std::uint64_t offset = 0;
  };

  ReferenceReader(std::string_view bytes, bool stream, std::size_t recordLength, Fault fault)
      : bytes_(bytes), stream_(stream), recordLength_(recordLength), fault_(stream ? Fault{} : fault) {}

  // The load that opening a disk file makes; false when it fails.
  bool Open() { return stream_ || Load(); }

  std::uint64_t position() const noexcept { return position_; }

  Outcome AtEnd() {
    const int next = Next();
    if (next == loadFailed) return {mediaError, false, {}};
    return {0, next == none || next == endOfData, {}};
  }

  Outcome Line() {
    std::string line;
    for (;;) {
      const int next = Next();
      if (next == loadFailed) return {mediaError, false, {}};
      if (next == none || next == endOfData) break;
      ++position_;
      if (next == cr) {
        const int after = Next();
        if (after == loadFailed) return {mediaError, false, {}};
        if (after == lf) ++position_;
        return {0, false, std::move(line)};
      }
      line.push_back(static_cast<char>(next));
      if (line.size() > longestLine) return {textTooLong, false, {}};
    }
    if (line.empty()) return {readPastEnd, false, {}};
    return {0, false, std::move(line)};
  }

 private:
  static constexpr int none = -1;
  static constexpr int loadFailed = -2;

  int Next() {
    if (position_ < loadedUpTo_) {
      return position_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[position_]) : none;
    }
    if (!Load()) return loadFailed;
    return position_ < loadedUpTo_ ? static_cast<std::uint8_t>(bytes_[position_]) : none;
  }

  bool Load() {
    loadedUpTo_ = position_;
    std::uint64_t room = recordLength_;
    if (fault_.armed && fault_.offset >= position_ && fault_.offset - position_ < room) {
      if (!fault_.partial || fault_.offset == position_) return false;
      room = fault_.offset - position_;
    }
    const std::uint64_t left = bytes_.size() > position_ ? bytes_.size() - position_ : 0;
    loadedUpTo_ = position_ + std::min(room, left);
    return true;
  }

  std::string_view bytes_;
  bool stream_;
  std::uint64_t recordLength_;
  Fault fault_;
  std::uint64_t position_ = 0;
  std::uint64_t loadedUpTo_ = 0;
};

// --- The set-up

struct Setup {
  std::int16_t recordLength = 0;
  enum Layer { Plain, FastUsual, FastSized, Fifo } layer = Plain;
  bool expanded = false;
  ReferenceReader::Fault fault;
  bool storeLimited = false;
  std::uint32_t readAhead = 0;
  std::size_t storeLimit = 0;
  std::uint8_t seed = 0;
  std::string bytes;
};

Setup ReadSetup(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Setup s;
  s.recordLength = static_cast<std::int16_t>(in.Word());
  const std::uint8_t flags = in.Byte();
  s.layer = static_cast<Setup::Layer>(flags & 3);
  s.expanded = (flags & 4) != 0;
  s.fault.armed = (flags & 8) != 0 && s.layer != Setup::Fifo;
  s.fault.partial = (flags & 16) != 0;
  s.storeLimited = (flags & 32) != 0;
  s.readAhead = in.Word();
  const std::uint32_t faultAt = in.Byte() | (in.Byte() << 8) | (in.Byte() << 16);
  s.storeLimit = std::max<std::size_t>(in.Word(), 1);
  s.seed = in.Byte();
  const std::string_view rest = in.Rest();
  if (s.expanded) {
    for (std::size_t i = 0; i + 1 < rest.size() && s.bytes.size() < largestExpandedFile; i += 2) {
      const auto count = static_cast<std::uint8_t>(rest[i + 1]);
      const std::size_t n = count < 0x80 ? count + 1u : (count - 0x7Fu) * 1024u;
      s.bytes.append(std::min(n, largestExpandedFile - s.bytes.size()), rest[i]);
    }
  } else {
    s.bytes.assign(rest);
  }
  // Somewhere the reads can reach: in the file or just past its end.
  s.fault.offset = faultAt % (s.bytes.size() + 300);
  return s;
}

// Puts the bytes where the reader will open them: a regular file, or a FIFO filled through a
// write end that is closed once the reader has opened it, so that its reads end after the bytes.
class SourceFile {
 public:
  explicit SourceFile(Setup& s) : fifo_(s.layer == Setup::Fifo) {
    if (!fifo_) {
      const int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Expect(fd >= 0, "the source file can be written");
      Expect(write(fd, s.bytes.data(), s.bytes.size()) == static_cast<ssize_t>(s.bytes.size()),
             "the source file takes every byte");
      close(fd);
      return;
    }
    if (access(fifoName, F_OK) != 0) Expect(mkfifo(fifoName, 0644) == 0, "the FIFO is made");
    writeEnd_ = open(fifoName, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    Expect(writeEnd_ >= 0, "the FIFO opens");
    fcntl(writeEnd_, F_SETPIPE_SZ, 1 << 17);
    std::size_t written = 0;
    while (written < s.bytes.size()) {
      const ssize_t n = write(writeEnd_, s.bytes.data() + written, s.bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    s.bytes.resize(written);  // what the pipe could hold is what the reader gets
  }
  ~SourceFile() { CloseWriteEnd(); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const char* name() const noexcept { return fifo_ ? fifoName : fileName; }
  void CloseWriteEnd() {
    if (writeEnd_ >= 0) close(writeEnd_);
    writeEnd_ = -1;
  }

 private:
  static constexpr const char* fileName = "LINES.ORV";
  static constexpr const char* fifoName = "PIPE.ORV";
  bool fifo_;
  int writeEnd_ = -1;
};

// The next call to make, from a small generator seeded by the input: mostly the relabelling
// pass's own order (an end test, then a line read when not at the end), sometimes a read without
// a test or a test twice.
class CallOrder {
 public:
  explicit CallOrder(std::uint8_t seed) : state_(seed * 2654435761u + 1u) {}
  enum Call { TestThenRead, ReadOnly, TestTwice };
  Call Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const std::uint32_t r = state_ % 8;
    return r < 6 ? TestThenRead : r == 6 ? ReadOnly : TestTwice;
  }

 private:
  std::uint32_t state_;
};

Outcome RealEndTest() {
  Outcome o;
  o.error = ErrorOf([&] { o.atEnd = AtEndOfFile(fileNumber); });
  return o;
}

Outcome RealLine() {
  Outcome o;
  o.error = ErrorOf([&] {
    const TextValue line = ReadLine(fileNumber);
    o.line.assign(line.view());
  });
  return o;
}

// Names a call in a report: which one, of what, at which offset. Made only for a report.
struct Step {
  const char* what;
  std::size_t call;
  std::uint64_t offset;
  std::string text() const {
    return std::string(what) + ", call " + std::to_string(call) + " at offset " + std::to_string(offset);
  }
};

void CheckEntry(const ReferenceReader& reference, const Step& step) {
  const FileEntry* entry = FindFileEntry(fileNumber);
  if (entry == nullptr) Mismatch("the file stays open: " + step.text(), "open", "closed");
  if (!(entry->readIndex <= entry->fillCount && entry->fillCount <= entry->loadSize)) {
    Mismatch("readIndex <= fillCount <= load size: " + step.text(), "true", "false");
  }
  const std::uint64_t position = entry->bufferStart + entry->readIndex;
  if (position != reference.position()) {
    Mismatch("position in the file after " + step.text(), std::to_string(reference.position()),
             std::to_string(position));
  }
}

// With the text store short of memory, a line that is not empty may fail to be made: error 7,
// with the line and its line end read all the same.
void Compare(const Outcome& expected, const Outcome& actual, const Step& step,
             bool storeLimited = false) {
  if (expected == actual) return;
  if (storeLimited && actual.error == outOfMemory && expected.error == 0 && !expected.line.empty()) {
    return;
  }
  if (expected.error == 0 && actual.error == 0 && expected.line == actual.line) {
    Mismatch(step.text(), expected.atEnd ? "true" : "false", actual.atEnd ? "true" : "false");
  }
  Mismatch(step.text(), Describe(expected), Describe(actual));
}

void Run(Setup& s) {
  SourceFile source(s);
  const bool fifo = s.layer == Setup::Fifo;

  SetFileLayerMode(s.layer == Setup::Plain ? FileLayerMode::Plain : FileLayerMode::Fast);
  FastLayerSizes sizes;
  if (s.layer == Setup::FastSized) sizes.readAhead = s.readAhead;
  SetFastLayerSizes(sizes);
  ClearOsFaults();
  if (s.fault.armed) PlanReadFailureAt(s.fault.offset, s.fault.partial);

  ReferenceReader reference(s.bytes, fifo,
                            static_cast<std::size_t>(std::max<std::int16_t>(s.recordLength, 1)),
                            s.fault);
  const int openError =
      ErrorOf([&] { OpenFile(fileNumber, MakeText(source.name()), FileMode::Input, s.recordLength); });
  source.CloseWriteEnd();
  if (s.recordLength < 1) {
    ExpectEqual(badArgument, openError, "opening with a record length below 1");
    return;
  }
  if (!reference.Open()) {
    ExpectEqual(mediaError, openError, "opening a file whose first load fails");
    Expect(FindFileEntry(fileNumber) == nullptr, "a failed open leaves no entry");
    return;
  }
  ExpectEqual(0, openError, "opening the file");
  if (s.storeLimited) SetTextStoreMemoryLimit(s.storeLimit);

  CallOrder order(s.seed);
  int stuck = 0;  // calls in a row that left the position where it was
  const std::size_t calls = s.bytes.size() + 8;
  for (std::size_t i = 0; i < calls && stuck < 4; ++i) {
    const std::uint64_t before = reference.position();
    const CallOrder::Call call = order.Next();
    if (call != CallOrder::ReadOnly) {
      const Outcome expected = reference.AtEnd();
      Compare(expected, RealEndTest(), {"end test", i, before});
      CheckEntry(reference, {"end test", i, before});
      if (call == CallOrder::TestTwice) {
        Compare(reference.AtEnd(), RealEndTest(), {"second end test", i, before});
        CheckEntry(reference, {"second end test", i, before});
      }
      if (call == CallOrder::TestThenRead && expected.error == 0 && expected.atEnd) {
        ++stuck;
        continue;
      }
    }
    if (call != CallOrder::TestTwice) {
      Compare(reference.Line(), RealLine(), {"line read", i, before}, s.storeLimited);
      CheckEntry(reference, {"line read", i, before});
    }
    stuck = reference.position() == before ? stuck + 1 : 0;
  }
  SetTextStoreMemoryLimit(0);
  ExpectEqual(0, ErrorOf([] { CloseFile(fileNumber); }), "closing the file");
}

}  // namespace
}  // namespace typestik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace typestik;
  using namespace typestik::fuzz;
  static const bool ready = [] {
    (void)ScratchDirectory();
    return true;
  }();
  (void)ready;
  const int freeDescriptor = LowestFreeDescriptor();
  const int textsBefore = LiveTextCount();
  Setup setup = ReadSetup(data, size);
  Run(setup);
  ClearOsFaults();
  SetTextStoreMemoryLimit(0);
  ExpectEqual(textsBefore, LiveTextCount(), "live texts after the file is closed");
  Expect(FindFileEntry(1) == nullptr, "no entry left in the file table");
  ExpectEqual(freeDescriptor, LowestFreeDescriptor(), "lowest free descriptor (a handle leaked)");
  return 0;
}
