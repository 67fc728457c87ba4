// make_catalog: writes a synthetic object catalog of an exact size, the same bytes for the same
// arguments, for benchmarking the relabelling pass.
//
//   make_catalog SIZE PATH [--seed N] [--shape SHAPE] [--expected PATH]
//
// SIZE is a byte count, optionally with a decimal (k, M, G) or binary (Ki, Mi, Gi) suffix.
// Records end with CR LF and are about 100 bytes long on average: a few are shorter than the
// label column (88), most are 88 to 120 characters, a few run past 120. Columns:
//
//    1-12  designation            38-42  magnitude             88  old type letter
//   14-24  right ascension        44-49  colour index       90-100  spectral type, distance
//   26-36  declination            51-86  name and notes       101-  free comment
//
// The file is written to PATH.part and renamed to PATH when complete.
//
// --shape gives other shapes of catalog, of the same exact size (the last record takes up what is
// left):
//   records  the records above (the default)
//   crcrlf   the same records, each ending CR CR LF (a file converted to DOS line ends twice):
//            every record is followed by an empty one
//   blank    the same records, each followed by a blank line (CR LF CR LF)
//   short10  records of 10 bytes (the start of the records above), CR LF
//   one      records of 1 byte, CR LF
//   empty    empty records, a CR each: every byte is a CR
// --expected PATH also writes what the relabelling pass makes of the catalog with the letter S:
// every record, with the letter in column 88 when it is that long and cut to 100 bytes, then
// CR LF (the LF after a CR is part of the line end).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // splitmix64: small, fast and fully determined by the seed.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // 0 .. bound-1
  unsigned Below(unsigned bound) { return static_cast<unsigned>(Next() % bound); }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 10> kPrefixes = {"NGC", "IC",  "HD",  "HIP",  "SAO",
                                                        "PGC", "UGC", "TYC", "BD+", "M"};

constexpr std::array<std::string_view, 48> kWords = {
    "Andromeda", "Galaxy",   "Nebula",   "Cluster",  "Double",   "Star",     "Bright",
    "Faint",     "Spiral",   "Barred",   "Elliptic", "Ring",     "Dark",     "Lagoon",
    "Crab",      "Owl",      "Eagle",    "Orion",    "Cygnus",   "Lyra",     "Perseus",
    "Taurus",    "Pleiades", "Hyades",   "Sombrero", "Whirlpool", "Pinwheel", "Triangulum",
    "Cassiop.",  "Ursa",     "Major",    "Minor",    "Draco",    "Vela",     "Carina",
    "Centaurus", "Sagitt.",  "Scorpius", "Virgo",    "Coma",     "Leo",      "Hercules",
    "Caf\x82",   "Nu\xA4" "ez", "variable", "compact",  "diffuse",  "halo"};

constexpr std::array<std::string_view, 12> kSpectra = {"O9V", "B2III", "B8V",  "A0V",
                                                       "A5IV", "F2V",  "G2V",  "G8III",
                                                       "K0III", "K5V", "M2Ia", "M4V"};

constexpr std::string_view kTypeLetters = "FTDGLOPNMSRQ ";

constexpr std::size_t kLongest = 240;     // the longest record NextLength gives
constexpr std::size_t kSliver = 40;       // the last record absorbs a rest this short
constexpr std::size_t kTemplateLength = kLongest + 2 + kSliver;

void Put(char* record, std::size_t column, std::string_view text) {
  std::memcpy(record + column - 1, text.data(), text.size());
}

// Right-aligned unsigned number with zero padding to `width`.
void PutNumber(char* record, std::size_t column, unsigned value, int width) {
  char digits[16];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  Put(record, column, std::string_view(digits, static_cast<std::size_t>(width)));
}

// Words separated by single spaces from `column` up to `endColumn` inclusive; the rest stays blank.
void PutWords(char* record, std::size_t column, std::size_t endColumn, Random& random,
              unsigned wordCount) {
  std::size_t at = column;
  for (unsigned w = 0; w < wordCount; ++w) {
    const std::string_view word = kWords[random.Below(kWords.size())];
    if (at + word.size() - 1 > endColumn) break;
    Put(record, at, word);
    at += word.size() + 1;
  }
}

// The content length of the next record (without CR LF).
std::size_t NextLength(Random& random) {
  const unsigned kind = random.Below(100);
  if (kind < 8) return 30 + random.Below(58);  // 30 .. 87: shorter than the label column
  if (kind < 95) {
    // 88 .. 120, leaning towards the short end as real catalogs do.
    const unsigned a = random.Below(33);
    const unsigned b = random.Below(33);
    return 88 + (a < b ? a : b);
  }
  return 121 + random.Below(static_cast<unsigned>(kLongest - 120));  // 121 .. 240
}

// Fills the template of one record; the caller cuts it to length.
void FillRecord(char* record, Random& random, std::uint64_t serial) {
  std::memset(record, ' ', kTemplateLength);

  const std::string_view prefix = kPrefixes[random.Below(kPrefixes.size())];
  Put(record, 1, prefix);
  PutNumber(record, 1 + prefix.size() + 1, static_cast<unsigned>(serial % 1000000), 6);

  const unsigned raSeconds = random.Below(24 * 3600 * 100);  // hundredths of a second
  PutNumber(record, 14, raSeconds / 360000, 2);
  PutNumber(record, 17, raSeconds / 6000 % 60, 2);
  PutNumber(record, 20, raSeconds / 100 % 60, 2);
  Put(record, 22, ".");
  PutNumber(record, 23, raSeconds % 100, 2);

  const unsigned decTenths = random.Below(180 * 36000);  // tenths of an arc second from -90
  const bool south = decTenths < 90 * 36000;
  const unsigned offset = south ? 90 * 36000 - decTenths : decTenths - 90 * 36000;
  Put(record, 26, south ? "-" : "+");
  PutNumber(record, 27, offset / 36000, 2);
  PutNumber(record, 30, offset / 600 % 60, 2);
  PutNumber(record, 33, offset / 10 % 60, 2);
  Put(record, 35, ".");
  PutNumber(record, 36, offset % 10, 1);

  // Magnitude -1.00 .. 16.99, right-aligned in columns 38-42.
  const int hundredths = static_cast<int>(random.Below(1800)) - 100;
  const unsigned size = static_cast<unsigned>(hundredths < 0 ? -hundredths : hundredths);
  char magnitude[8];
  std::size_t m = 0;
  if (hundredths < 0) magnitude[m++] = '-';
  if (size >= 1000) magnitude[m++] = static_cast<char>('0' + size / 1000);
  magnitude[m++] = static_cast<char>('0' + size / 100 % 10);
  magnitude[m++] = '.';
  magnitude[m++] = static_cast<char>('0' + size / 10 % 10);
  magnitude[m++] = static_cast<char>('0' + size % 10);
  Put(record, 43 - m, std::string_view(magnitude, m));

  const unsigned colour = random.Below(250);  // colour index 0.00 .. 2.49
  PutNumber(record, 45, colour / 100, 1);
  Put(record, 46, ".");
  PutNumber(record, 47, colour % 100, 2);

  PutWords(record, 51, 86, random, 2 + random.Below(4));
  record[88 - 1] = kTypeLetters[random.Below(kTypeLetters.size())];

  Put(record, 90, kSpectra[random.Below(kSpectra.size())]);
  PutNumber(record, 97, random.Below(10000), 4);

  PutWords(record, 102, kTemplateLength, random, 40);
}

enum class Shape { Records, CrCrLf, Blank, Short10, One, Empty };

bool ParseShape(std::string_view name, Shape& shape) {
  if (name == "records") shape = Shape::Records;
  else if (name == "crcrlf") shape = Shape::CrCrLf;
  else if (name == "blank") shape = Shape::Blank;
  else if (name == "short10") shape = Shape::Short10;
  else if (name == "one") shape = Shape::One;
  else if (name == "empty") shape = Shape::Empty;
  else return false;
  return true;
}

// The line end after each record of the shape.
std::string_view LineEndOf(Shape shape) {
  switch (shape) {
    case Shape::CrCrLf: return "\r\r\n";
    case Shape::Blank: return "\r\n\r\n";
    case Shape::Empty: return "\r";
    default: return "\r\n";
  }
}

bool ParseSize(std::string_view text, std::uint64_t& size) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  std::uint64_t scale = 1;
  if (suffix.empty()) scale = 1;
  else if (suffix == "k" || suffix == "K") scale = 1000ULL;
  else if (suffix == "M") scale = 1000ULL * 1000;
  else if (suffix == "G") scale = 1000ULL * 1000 * 1000;
  else if (suffix == "Ki") scale = 1ULL << 10;
  else if (suffix == "Mi") scale = 1ULL << 20;
  else if (suffix == "Gi") scale = 1ULL << 30;
  else return false;
  size = value * scale;
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Bytes written to a file through a buffer of about 1 MiB.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(kBufferSize + 4 * kTemplateLength) {}
  void Put(const char* bytes, std::size_t count) {
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }
  bool Flush(bool always) {
    if (!always && used_ < kBufferSize) return true;
    const bool ok = WriteAll(fd_, buffer_.data(), used_);
    used_ = 0;
    return ok;
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// What the pass writes for one record: the letter S in column 88, the first 100 bytes, CR LF.
void PutRelabelled(Output& out, char* record, std::size_t length) {
  if (length >= 88) record[88 - 1] = 'S';
  out.Put(record, length < 100 ? length : 100);
  out.Put("\r\n");
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_catalog SIZE PATH [--seed N] [--shape SHAPE] [--expected PATH]\n"
               "  SIZE in bytes, with an optional k/M/G (decimal) or Ki/Mi/Gi suffix\n"
               "  SHAPE: records (default), crcrlf, blank, short10, one, empty\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> positional;
  std::uint64_t seed = 1;
  Shape shape = Shape::Records;
  std::string expectedPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
      if (error != std::errc() || end != value.data() + value.size()) return Usage();
    } else if (arg == "--shape" && i + 1 < argc) {
      if (!ParseShape(argv[++i], shape)) return Usage();
    } else if (arg == "--expected" && i + 1 < argc) {
      expectedPath = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return Usage();
  const std::string_view lineEnd = LineEndOf(shape);
  std::uint64_t size = 0;
  if (!ParseSize(positional[0], size) || size < lineEnd.size()) {
    std::fprintf(stderr, "make_catalog: bad size '%.*s' (at least %zu bytes)\n",
                 static_cast<int>(positional[0].size()), positional[0].data(), lineEnd.size());
    return 2;
  }
  const std::string path(positional[1]);
  const std::string partPath = path + ".part";

  const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "make_catalog: cannot create %s: %s\n", partPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  int expectedFd = -1;
  if (!expectedPath.empty()) {
    expectedFd = ::open(expectedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (expectedFd < 0) {
      std::fprintf(stderr, "make_catalog: cannot create %s: %s\n", expectedPath.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  Random random(seed);
  Output out(fd);
  Output expected(expectedFd);
  std::uint64_t remaining = size;
  std::uint64_t records = 0;
  std::uint64_t shortRecords = 0;
  std::uint64_t longRecords = 0;
  char record[kTemplateLength];
  // Records of a fixed length: the last one absorbs a rest shorter than two records.
  std::size_t fixedLength = 0;
  if (shape == Shape::Short10) fixedLength = 10;
  if (shape == Shape::One) fixedLength = 1;
  const bool fixed = shape == Shape::Short10 || shape == Shape::One || shape == Shape::Empty;
  char letter = 'a';

  while (remaining > 0) {
    std::size_t length = 0;
    if (shape == Shape::Empty) {
      length = 0;
    } else if (shape == Shape::One) {
      record[0] = letter;
      letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
      length = 1;
    } else {
      FillRecord(record, random, records + 1);
      length = fixed ? fixedLength : NextLength(random);
    }
    const std::size_t sliver =
        shape == Shape::Empty ? 0 : fixed ? fixedLength + lineEnd.size() : kSliver;
    // The last record takes up exactly what is left; one that would leave a sliver too small for
    // a sensible record grows (or shrinks) to end the file; the template is long enough for it.
    if (remaining <= length + lineEnd.size() + sliver) {
      length = static_cast<std::size_t>(remaining - lineEnd.size());
      if (shape == Shape::One) std::memset(record, letter, length);
    }
    out.Put(record, length);
    out.Put(lineEnd);
    remaining -= length + lineEnd.size();
    ++records;
    if (length < 88) ++shortRecords;
    if (length > 120) ++longRecords;
    if (expectedFd >= 0) {
      PutRelabelled(expected, record, length);
      if (shape == Shape::CrCrLf || shape == Shape::Blank) PutRelabelled(expected, record, 0);
    }
    if (!out.Flush(false) || !expected.Flush(false)) {
      std::fprintf(stderr, "make_catalog: write failed: %s\n", std::strerror(errno));
      return 1;
    }
  }
  if (!out.Flush(true) || ::close(fd) != 0 ||
      (expectedFd >= 0 && (!expected.Flush(true) || ::close(expectedFd) != 0))) {
    std::fprintf(stderr, "make_catalog: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  if (std::rename(partPath.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "make_catalog: cannot rename to %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr,
               "make_catalog: %s: %llu bytes, %llu records (%.1f bytes each), %llu shorter "
               "than 88, %llu longer than 120\n",
               path.c_str(), static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(records),
               static_cast<double>(size) / static_cast<double>(records),
               static_cast<unsigned long long>(shortRecords),
               static_cast<unsigned long long>(longRecords));
  return 0;
}
