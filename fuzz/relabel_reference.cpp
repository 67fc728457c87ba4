// relabel_reference: what NEW.ORV must hold after typestik has relabelled a catalog, computed
// from the catalog rules alone and streamed, so that a catalog of any size needs only one line's
// worth of memory. scripts/scale-check.sh compares typestik's NEW.ORV with it.
//
//   relabel_reference LETTER < SOURCE > EXPECTED
//
// Lines of the source: a CR ends a line and a line feed directly after it belongs to that line
// end; any other byte, a line feed alone included, is part of the line; the byte 26 ends the data
// wherever it stands. Each line is written with LETTER at position 88 when it is at least 88
// bytes long, cut to its first 100 bytes, and followed by CR LF.
//
// Exit status: 0 when the data ended; 3 when a line is longer than 32750 bytes, which typestik
// cannot read: the output then holds the lines before it, as NEW.ORV must; 2 for a usage or
// input/output error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t labelPosition = 88;
constexpr std::size_t outputLimit = 100;
constexpr std::size_t longestLine = 32750;

class Output {
 public:
  ~Output() { Flush(); }
  void Put(const char* bytes, std::size_t count) {
    if (buffer_.size() + count > capacity) Flush();
    buffer_.append(bytes, count);
  }
  bool Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(1, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return !failed_;
  }
  bool failed() const noexcept { return failed_; }

 private:
  static constexpr std::size_t capacity = 1 << 20;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) != 1) {
    std::fprintf(stderr, "usage: relabel_reference LETTER < SOURCE > EXPECTED\n");
    return 2;
  }
  const char letter = argv[1][0];
  Output out;
  std::string line;  // at most the first 100 bytes of the current line
  std::size_t lineLength = 0;
  bool inLine = false;   // bytes of a line not yet ended have been read
  bool afterCr = false;  // the previous byte was a CR: a line feed now is part of its line end
  auto finishLine = [&] {
    if (line.size() >= labelPosition) line[labelPosition - 1] = letter;
    out.Put(line.data(), line.size());
    out.Put("\r\n", 2);
    line.clear();
    lineLength = 0;
    inLine = false;
  };

  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = ::read(0, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("relabel_reference: reading the source");
      return 2;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char byte = chunk[static_cast<std::size_t>(i)];
      if (afterCr) {
        afterCr = false;
        if (byte == '\n') continue;
      }
      if (byte == '\x1a') {
        if (inLine) finishLine();
        return out.Flush() ? 0 : 2;
      }
      if (byte == '\r') {
        finishLine();
        afterCr = true;
        continue;
      }
      inLine = true;
      if (++lineLength > longestLine) return out.Flush() ? 3 : 2;
      if (line.size() < outputLimit) line.push_back(byte);
    }
  }
  if (inLine) finishLine();
  return out.Flush() ? 0 : 2;
}
