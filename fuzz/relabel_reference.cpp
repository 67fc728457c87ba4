// relabel_reference: what NEW.ORV must hold after typestik has relabelled a catalog, computed
// from the catalog rules alone (support/record_rule.h, the tests' own) and streamed, so that a
// catalog of any size needs only one line's worth of memory. scripts/scale-check.sh compares
// typestik's NEW.ORV with it.
//
//   relabel_reference LETTER < SOURCE > EXPECTED
//
// Exit status: 0 when the data ended; 3 when a line is longer than 32750 bytes, which typestik
// cannot read: the output then holds the lines before it, as NEW.ORV must; 2 for a usage or
// input/output error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_rule.h"

namespace {

// Writes all of `bytes` to standard output; false when it cannot.
bool WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using typestik::expected::RecordRule;
  if (argc != 2 || std::strlen(argv[1]) != 1) {
    std::fprintf(stderr, "usage: relabel_reference LETTER < SOURCE > EXPECTED\n");
    return 2;
  }
  RecordRule rule(argv[1][0]);
  std::string out;
  std::vector<char> chunk(1 << 20);
  RecordRule::State state = RecordRule::State::Reading;
  while (state == RecordRule::State::Reading) {
    const ssize_t got = ::read(0, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("relabel_reference: reading the source");
      return 2;
    }
    state = got == 0 ? rule.Finish(out)
                     : rule.Take(std::string_view(chunk.data(), static_cast<std::size_t>(got)), out);
    if (!WriteAll(out)) return 2;
    out.clear();
  }
  return state == RecordRule::State::TooLong ? 3 : 0;
}
