// Fuzzes the terminal key decoder with arbitrary bytes and pauses.
//
// Two decoders get the same script: one is fed each run of bytes in one call, the other byte by
// byte. Their keys, their pending state and their time to the timeout must be the same after
// every step: where the bytes of a read happen to be split must never matter. On the way the
// byte-by-byte decoder is held to the rules a user relies on:
// - from rest, a plain byte (below 128, not Esc) is exactly one key at once: its character, or
//   Backspace for 127; Esc and the lead byte of a UTF-8 character wait for more, nothing else does;
// - a byte never gives more than two keys (a sequence cut short, and the byte itself);
// - 50 ms of silence always brings the decoder back to rest, and it says when that will be;
// - a position report comes out only when one is expected, and only once.
// And the script can ask, at any point, for a key to be typed from rest and check that exactly
// that key comes out: a character of code page 437 sent as UTF-8, one of the cursor and function
// keys in one of the forms terminals send, or the answer to a position request.
//
// And it can type a run of text (any bytes but Esc) from rest and check its keys against a UTF-8
// reading of its own: ASCII as its keys, each well-formed UTF-8 character as its code page 437
// byte (or nothing when the code page lacks it), nothing for an ill-formed sequence, whose
// offending byte is then read on its own.
//
// Script bytes:
//   0x00-0x5F  feed the next (op % 16) + 1 bytes
//   0x60-0x7F  type the next (op % 32) + 1 bytes (without Esc) as text from rest
//   0x80-0xBF  (op & 0x3F) ms pass
//   0xC0+n     n = 0 a position report is expected; 1 reset; 2 type the code page 437 character of
//              the next byte; 3 type the key of the next byte's entry of the key table; 4 a
//              position request is answered with row and column from the next two bytes;
//              5 one second passes; 6 49.999999 ms pass; 7 exactly 50 ms pass.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/keys.h"
#include "fuzz_support.h"

namespace typestik::fuzz {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds escapeTimeout = milliseconds(50);

struct TypedKey {
  const char* bytes;
  std::uint8_t scan;  // the PC scan code, with character code 0
};

// The cursor and function keys of a PC keyboard, as xterm, the VT220 and the Linux console send
// them, with the scan codes a PC gives.
constexpr TypedKey keyTable[] = {
    {"\x1b[A", 72},   {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},   {"\x1b[H", 71},
    {"\x1b[F", 79},   {"\x1bOA", 72},   {"\x1bOB", 80},   {"\x1bOC", 77},   {"\x1bOD", 75},
    {"\x1bOH", 71},   {"\x1bOF", 79},   {"\x1b[1~", 71},  {"\x1b[2~", 82},  {"\x1b[3~", 83},
    {"\x1b[4~", 79},  {"\x1b[5~", 73},  {"\x1b[6~", 81},  {"\x1b[7~", 71},  {"\x1b[8~", 79},
    {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59},
    {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63}, {"\x1b[17~", 64},
    {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68}, {"\x1b[23~", 133},
    {"\x1b[24~", 134}, {"\x1b[[A", 59}, {"\x1b[[B", 60},  {"\x1b[[C", 61},  {"\x1b[[D", 62},
    {"\x1b[[E", 63},  {"\x1b[1;1A", 72},
    // With Shift, Ctrl and Alt held, as xterm sends them.
    {"\x1b[1;5D", 115}, {"\x1b[1;5C", 116}, {"\x1b[1;5H", 119}, {"\x1b[1;5F", 117},
    {"\x1b[5;5~", 132}, {"\x1b[6;5~", 118}, {"\x1b[1;2P", 84},  {"\x1b[1;5P", 94},
    {"\x1b[1;3P", 104}, {"\x1b[15;2~", 88}, {"\x1b[21;3~", 113},
};

// The keys that typing `text` (no Esc in it) from rest must give.
std::vector<Key> TextKeys(std::string_view text) {
  static const std::vector<std::pair<char32_t, std::uint8_t>> byteOf = [] {
    std::vector<std::pair<char32_t, std::uint8_t>> table;
    for (int b = 1; b < 256; ++b) table.emplace_back(Cp437Reference(static_cast<std::uint8_t>(b)), b);
    return table;
  }();
  std::vector<Key> keys;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      keys.push_back(lead == 0x7F ? backspaceKey : CharacterKey(lead));
      ++i;
      continue;
    }
    // The well-formed sequences: the lead byte fixes the count and the range of the second byte.
    int count = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) count = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) count = 2;
    else if (lead >= 0xF0 && lead <= 0xF4) count = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    ++i;
    if (count == 0) continue;  // not a lead byte
    char32_t c = lead & (0x7F >> (count + 1));
    bool wellFormed = true;
    for (int k = 0; k < count && wellFormed; ++k) {
      if (i == text.size()) return keys;  // cut off by the end: nothing comes of it
      if (byte(i) < low || byte(i) > high) {
        wellFormed = false;  // the offending byte is read again on its own
        break;
      }
      c = (c << 6) | (byte(i) & 0x3F);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    if (!wellFormed) continue;
    for (const auto& [character, b] : byteOf) {
      if (character == c) {
        keys.push_back(Key{b, 0});
        break;
      }
    }
  }
  return keys;
}

std::string Describe(const DecodedInput& d) {
  if (d.kind == DecodedInput::PositionReport) {
    return "report " + std::to_string(d.row) + ";" + std::to_string(d.column);
  }
  return "key " + std::to_string(d.key.code) + "/" + std::to_string(d.key.scan);
}

std::string Describe(const std::vector<DecodedInput>& out, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < out.size(); ++i) text += (text.empty() ? "" : ", ") + Describe(out[i]);
  return "[" + text + "]";
}

std::string Describe(std::optional<nanoseconds> t) {
  return t ? std::to_string(t->count()) + " ns" : "none";
}

class Harness {
 public:
  void Feed(std::string_view bytes, const std::string& step) {
    if (bytes.empty()) return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    whole_.Feed(data, bytes.size(), wholeOut_);
    for (std::size_t i = 0; i < bytes.size(); ++i) FeedOneByte(data[i], step);
    quiet_ = nanoseconds(0);
    Agree(step);
  }

  void Elapse(nanoseconds t, const std::string& step) {
    const std::size_t before = byteOut_.size();
    const std::optional<nanoseconds> left = single_.TimeUntilTimeout();
    whole_.Elapse(t, wholeOut_);
    single_.Elapse(t, byteOut_);
    quiet_ += t;
    if (left && t < *left) {
      Expect(byteOut_.size() == before && single_.pending(),
             "nothing comes out before the timeout, " + step);
    }
    if (quiet_ >= escapeTimeout) Expect(!single_.pending(), "at rest after 50 ms of silence, " + step);
    // At most Esc and the "[" or "O" that followed it.
    Expect(byteOut_.size() - before <= 2, "a timeout gives at most two keys, " + step);
    Agree(step);
  }

  void ExpectReport() {
    whole_.ExpectPositionReport();
    single_.ExpectPositionReport();
  }

  void Reset(const std::string& step) {
    whole_.Reset();
    single_.Reset();
    quiet_ = nanoseconds(0);
    // A beginning of an expected answer is kept: the rest of it is on its way.
    Expect(!single_.pending() || single_.expectingPositionReport(), "at rest after a reset, " + step);
    Agree(step);
  }

  // Brings both decoders to rest, types `bytes`, and checks that exactly `expected` came out.
  void Type(std::string_view bytes, const DecodedInput& expected, const std::string& step) {
    Elapse(escapeTimeout, step + " (the pause before typing)");
    const std::size_t before = byteOut_.size();
    Feed(bytes, step);
    const bool one = byteOut_.size() == before + 1;
    const DecodedInput& got = one ? byteOut_.back() : expected;
    if (!one || got.kind != expected.kind || !(got.key == expected.key) || got.row != expected.row ||
        got.column != expected.column || single_.pending()) {
      Mismatch(step + ": typing [" + Printable(bytes) + "] from rest", Describe(expected),
               Describe(byteOut_, before) + (single_.pending() ? " and still pending" : ""));
    }
  }

  // Brings both decoders to rest, types `text`, lets the timeout pass, and checks the keys.
  void TypeText(std::string_view text, const std::string& step) {
    Elapse(escapeTimeout, step + " (the pause before typing)");
    const std::size_t before = byteOut_.size();
    Feed(text, step);
    Elapse(escapeTimeout, step + " (the pause after typing)");
    const std::vector<Key> expected = TextKeys(text);
    bool same = byteOut_.size() - before == expected.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) {
      same = byteOut_[before + i].kind == DecodedInput::KeyPress && byteOut_[before + i].key == expected[i];
    }
    if (same) return;
    std::vector<DecodedInput> wanted;
    for (const Key& key : expected) wanted.push_back(DecodedInput{DecodedInput::KeyPress, key, 0, 0});
    Mismatch(step + ": typing the text [" + Printable(text) + "] from rest", Describe(wanted),
             Describe(byteOut_, before));
  }

  unsigned reportsExpected() const noexcept { return single_.positionReportsExpected(); }

  // Between steps, once both agree: keeps the outputs short.
  void ForgetAgreedKeys() {
    byteOut_.clear();
    wholeOut_.clear();
  }

 private:
  void FeedOneByte(std::uint8_t byte, const std::string& step) {
    const bool atRest = !single_.pending();
    const unsigned expecting = single_.positionReportsExpected();
    const std::size_t before = byteOut_.size();
    single_.Feed(&byte, 1, byteOut_);
    const std::size_t made = byteOut_.size() - before;
    const std::string at = step + ", byte " + Printable(std::string(1, static_cast<char>(byte)));
    Expect(made <= 2, "one byte gives at most two keys, " + at);
    for (std::size_t i = before; i < byteOut_.size(); ++i) {
      if (byteOut_[i].kind != DecodedInput::PositionReport) continue;
      Expect(expecting > 0, "a position report only when one is expected, " + at);
      Expect(single_.positionReportsExpected() == expecting - 1, "one report per request, " + at);
    }
    if (!atRest) return;
    if (byte < 0x80 && byte != 0x1B) {
      const Key key = byte == 0x7F ? backspaceKey : CharacterKey(byte);
      if (made != 1 || byteOut_.back().kind != DecodedInput::KeyPress || !(byteOut_.back().key == key) ||
          single_.pending()) {
        Mismatch("a plain byte from rest is its key at once, " + at, Describe(DecodedInput{DecodedInput::KeyPress, key, 0, 0}),
                 Describe(byteOut_, before));
      }
    } else {
      Expect(made == 0, "Esc or a byte above 127 from rest gives nothing yet, " + at);
      const bool waits = byte == 0x1B || (byte >= 0xC2 && byte <= 0xF4);
      Expect(single_.pending() == waits, "only Esc and UTF-8 lead bytes wait for more, " + at);
    }
  }

  void Agree(const std::string& step) {
    if (wholeOut_.size() != byteOut_.size()) {
      Mismatch("bytes fed in one piece and one by one give the same keys, " + step,
               Describe(byteOut_), Describe(wholeOut_));
    }
    for (std::size_t i = 0; i < wholeOut_.size(); ++i) {
      const DecodedInput& a = byteOut_[i];
      const DecodedInput& b = wholeOut_[i];
      if (a.kind != b.kind || !(a.key == b.key) || a.row != b.row || a.column != b.column) {
        Mismatch("bytes fed in one piece and one by one give the same keys, " + step,
                 Describe(byteOut_), Describe(wholeOut_));
      }
    }
    Expect(whole_.pending() == single_.pending(), "the same pending state, " + step);
    Expect(whole_.positionReportsExpected() == single_.positionReportsExpected(),
           "the same report expectation, " + step);
    const std::optional<nanoseconds> left = single_.TimeUntilTimeout();
    if (left != whole_.TimeUntilTimeout()) {
      Mismatch("the same time to the timeout, " + step, Describe(left),
               Describe(whole_.TimeUntilTimeout()));
    }
    Expect(left.has_value() == single_.pending(), "a timeout is due exactly while pending, " + step);
    if (left) {
      const nanoseconds due = quiet_ >= escapeTimeout ? nanoseconds(0) : escapeTimeout - quiet_;
      if (*left != due) Mismatch("time to the timeout, " + step, Describe(due), Describe(left));
    }
  }

  KeyDecoder whole_;
  KeyDecoder single_;
  std::vector<DecodedInput> wholeOut_;
  std::vector<DecodedInput> byteOut_;
  nanoseconds quiet_{0};
};

}  // namespace
}  // namespace typestik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace typestik;
  using namespace typestik::fuzz;
  Harness h;
  InputReader in(data, size);
  for (int stepNumber = 1; !in.empty(); ++stepNumber) {
    h.ForgetAgreedKeys();
    const std::uint8_t op = in.Byte();
    const std::string step = "step " + std::to_string(stepNumber);
    if (op < 0x60) {
      std::string bytes;
      for (int i = 0; i <= op % 16 && !in.empty(); ++i) bytes += static_cast<char>(in.Byte());
      h.Feed(bytes, step);
    } else if (op < 0x80) {
      std::string text;
      for (int i = 0; i <= op % 32 && !in.empty(); ++i) {
        const std::uint8_t byte = in.Byte();
        if (byte != 0x1B) text += static_cast<char>(byte);
      }
      h.TypeText(text, step + ", text");
    } else if (op < 0xC0) {
      h.Elapse(milliseconds(op & 0x3F), step);
    } else {
      switch (op & 7) {
        case 0:
          h.ExpectReport();
          break;
        case 1:
          h.Reset(step);
          break;
        case 2: {
          const std::uint8_t byte = in.Byte();
          if (byte == 0) break;  // a blank cell: no character that types it
          const Key key = byte < 0x80 ? (byte == 0x7F ? Key{0x7F, 0} : CharacterKey(byte)) : Key{byte, 0};
          // ASCII goes as itself; the glyphs of the control bytes, of 127 and of the upper half
          // as their UTF-8 characters.
          const bool plain = byte >= 0x20 && byte < 0x7F;
          const std::string bytes = plain ? std::string(1, static_cast<char>(byte))
                                          : Utf8Of(Cp437Reference(byte));
          h.Type(bytes, DecodedInput{DecodedInput::KeyPress, plain ? key : Key{byte, 0}, 0, 0},
                 step + ", the character of byte " + std::to_string(byte));
          break;
        }
        case 3: {
          const TypedKey& typed = keyTable[in.Byte() % std::size(keyTable)];
          h.Type(typed.bytes, DecodedInput{DecodedInput::KeyPress, Key{0, typed.scan}, 0, 0},
                 step + ", a named key");
          break;
        }
        case 4: {
          const std::uint16_t row = static_cast<std::uint16_t>(1 + in.Byte());
          const std::uint16_t column = static_cast<std::uint16_t>(1 + in.Byte());
          const unsigned before = h.reportsExpected();
          h.ExpectReport();
          h.Type("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R",
                 DecodedInput{DecodedInput::PositionReport, Key{}, row, column}, step + ", a report");
          Expect(h.reportsExpected() == before, "the report answered a request, " + step);
          break;
        }
        case 5:
          h.Elapse(std::chrono::seconds(1), step);
          break;
        case 6:
          h.Elapse(milliseconds(50) - nanoseconds(1), step);
          break;
        case 7:
          h.Elapse(milliseconds(50), step);
          break;
      }
    }
  }
  return 0;
}
