// The key decoder: terminal key sequences in, PC keys out, with the Esc timeout, UTF-8 and every
// kind of broken input.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/code_page_437.h"

namespace typestik {
namespace {

using namespace std::chrono_literals;

// Position reports are dropped here, so a comparison made through this cannot notice one. The
// tests that expect reports look at the raw events instead.
std::vector<Key> Keys(const std::vector<DecodedInput>& events) {
  std::vector<Key> keys;
  for (const DecodedInput& e : events) {
    if (e.kind == DecodedInput::KeyPress) keys.push_back(e.key);
  }
  return keys;
}

// Feeds the bytes as one arrival, then lets the timeout pass.
std::vector<Key> Decode(const std::string& bytes) {
  // A new decoder for each call, so that nothing left over from one case can change the next.
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  // Passing the whole timeout forces out whatever is still held: the second Esc of "\x1b\x1b"
  // comes out only here. Sequences that are already complete are not affected.
  decoder.Elapse(KeyDecoder::escapeTimeout, out);
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot stand
  // in a function that returns one.
  EXPECT_FALSE(decoder.pending());
  return Keys(out);
}

// Both sides of a comparison go through this, so a failure prints readable pairs: Ctrl+Left is
// "(0,115)" and no keys at all is "". Number and order of the keys are compared along with their
// values.
std::string Describe(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) s += "(" + std::to_string(k.code) + "," + std::to_string(k.scan) + ")";
  return s;
}

// The bytes are a std::string so that a case can hold a NUL: std::string(1, '\0') has length 1,
// while the literal "\0" would convert to an empty string.
struct DecodeCase {
  std::string name;
  std::string bytes;
  std::vector<Key> keys;
};

// Takes ints so that the tables can mix characters and numbers without narrowing errors. The casts
// keep the low 8 bits, so both values must lie in 0 to 255.
constexpr Key K(int code, int scan) { return Key{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(scan)}; }

// A key without a character has code 0 and is told by its scan code. A broken or unknown escape
// sequence gives the single key (0,0), while broken UTF-8 gives no key; the letter after it shows
// that the decoder has found its place again. Literals such as "\x1b" "a" are split because a hex
// escape takes in every hex digit that follows, so "\x1ba" would not be Esc and a.
TEST(KeyDecoder, TurnsTerminalKeySequencesIntoPcKeys) {
  const std::vector<DecodeCase> cases = {
      {"letters", "aZ", {K('a', 30), K('Z', 44)}},
      {"enter", "\r", {enterKey}},
      {"ctrl+j", "\n", {K(10, 28)}},
      {"backspace 127", "\x7f", {backspaceKey}},
      {"backspace 8", "\b", {backspaceKey}},
      {"tab", "\t", {K(9, 15)}},
      {"ctrl+c and ctrl+z are bytes", "\x03\x1a", {K(3, 46), K(26, 44)}},
      {"nul", std::string(1, '\0'), {K(0, 3)}},
      {"left csi", "\x1b[D", {leftArrowKey}},
      {"left ss3", "\x1bOD", {leftArrowKey}},
      {"arrows", "\x1b[A\x1b[B\x1b[C", {K(0, 72), K(0, 80), K(0, 77)}},
      {"home end csi", "\x1b[H\x1b[F", {K(0, 71), K(0, 79)}},
      {"home end vt220", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {K(0, 71), K(0, 79), K(0, 71), K(0, 79)}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {K(0, 82), K(0, 83), K(0, 73), K(0, 81)}},
      {"f1-f4 ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {K(0, 59), K(0, 60), K(0, 61), K(0, 62)}},
      {"f1-f5 vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {K(0, 59), K(0, 60), K(0, 61), K(0, 62), K(0, 63)}},
      {"f5-f12 xterm", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {K(0, 63), K(0, 64), K(0, 65), K(0, 66), K(0, 67), K(0, 68), K(0, 133), K(0, 134)}},
      {"linux console f1-f5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {K(0, 59), K(0, 60), K(0, 61), K(0, 62), K(0, 63)}},
      {"shift+left is left", "\x1b[1;2D", {leftArrowKey}},
      {"ctrl+left", "\x1b[1;5D", {K(0, 115)}},
      {"alt+left", "\x1b[1;3D", {K(0, 155)}},
      {"ctrl+f5", "\x1b[15;5~", {K(0, 98)}},
      {"shift+f1 ss3 digit", "\x1bO2P", {K(0, 84)}},
      {"shift+f3 without a request", "\x1b[1;2R", {K(0, 86)}},
      {"shift+tab", "\x1b[Z", {K(0, 15)}},
      {"keypad enter and digits", "\x1bOM\x1bOp\x1bOy\x1bOj", {enterKey, K('0', 11), K('9', 10), K('*', 9)}},
      // Esc and a quick printable character, as Alt+key sends them and as tmux and GNU screen
      // join an Esc and the next key: the Esc and then the character, never one key.
      {"esc and a letter", "\x1b" "a", {escapeKey, K('a', 30)}},
      {"esc and digits", "\x1b" "1\x1b" "0", {escapeKey, K('1', 2), escapeKey, K('0', 11)}},
      {"an answer erased and retyped", "xyz\x1b" "small",
       {K('x', 45), K('y', 21), K('z', 44), escapeKey, K('s', 31), K('m', 50), K('a', 30),
        K('l', 38), K('l', 38)}},
      {"esc and a blank", "\x1b ", {escapeKey, K(' ', 57)}},
      {"esc and a tilde", "\x1b~", {escapeKey, CharacterKey('~')}},
      {"alt+backspace", "\x1b\x7f", {K(0, 14)}},
      {"esc twice", "\x1b\x1b", {escapeKey, escapeKey}},
      {"esc then a sequence", "\x1b\x1b[D", {escapeKey, leftArrowKey}},
      {"unknown csi final", "\x1b[5x", {K(0, 0)}},
      {"unknown tilde", "\x1b[99~", {K(0, 0)}},
      {"private csi", "\x1b[?1;2c", {K(0, 0)}},
      {"intermediate csi", "\x1b[2$x", {K(0, 0)}},
      {"too many parameters", "\x1b[1;2;3;4;5;6A", {K(0, 0)}},
      {"huge parameter", "\x1b[99999999999999999999~", {K(0, 0)}},
      {"letter key with a bad first parameter", "\x1b[7D", {K(0, 0)}},
      {"unknown ss3", "\x1bOz", {K(0, 0)}},
      {"mouse-like junk ends at its final byte", "\x1b[M !!", {K(0, 0), K(' ', 57), K('!', 2), K('!', 2)}},
      {"cut short by a control byte", "\x1b[1;\r", {K(0, 0), enterKey}},
      {"cut short by esc", "\x1b[1\x1b[D", {K(0, 0), leftArrowKey}},
      {"cut short by utf-8", "\x1b[\xc3\xa9", {K(0, 0), K(130, 0)}},
      {"linux function cut short", "\x1b[[\r", {K(0, 0), enterKey}},
      {"utf-8 e acute", "\xc3\xa9", {K(130, 0)}},
      {"utf-8 box drawing", "\xe2\x95\x94", {K(201, 0)}},
      {"utf-8 smiley", "\xe2\x98\xba", {K(1, 0)}},
      {"utf-8 no-break space", "\xc2\xa0", {K(255, 0)}},
      {"utf-8 not in the code page", "\xe2\x82\xac" "a", {K('a', 30)}},
      {"utf-8 four bytes", "\xf0\x9f\x98\x80" "b", {K('b', 48)}},
      {"overlong", "\xc0\xaf\xe0\x80\xaf" "c", {K('c', 46)}},
      {"surrogate", "\xed\xa0\x80" "d", {K('d', 32)}},
      {"past u+10ffff", "\xf4\x90\x80\x80\xf5\x80" "e", {K('e', 18)}},
      {"lone continuation bytes", "\x80\xbf" "f", {K('f', 33)}},
      {"cut short utf-8", "\xe2\x95" "g", {K('g', 34)}},
      {"esc and a utf-8 character", "\x1b\xc3\xa9", {escapeKey, K(130, 0)}},
      {"esc and a utf-8 character the code page lacks", "\x1b\xe2\x82\xac" "a", {escapeKey, K('a', 30)}},
      {"esc and a byte that starts no character", "\x1b\x80" "a", {K(0, 0), K('a', 30)}},
      {"c1 bytes as utf-8 are not in the code page", "\xc2\x9b" "h", {K('h', 35)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(Decode(c.bytes)), Describe(c.keys));
  }
}

TEST(KeyDecoder, ALoneEscComesOutAfter50MsOfSilence) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.Feed(reinterpret_cast<const std::uint8_t*>("\x1b"), 1, out);
  EXPECT_TRUE(out.empty());
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(decoder.TimeUntilTimeout());
  EXPECT_EQ(*decoder.TimeUntilTimeout(), 50ms);
  // Elapse takes the time passed since the last call, not a total: 49 ms leaves 1 ms, and the
  // further 1 ms reaches the limit of exactly 50 ms, which is enough to release the Esc.
  decoder.Elapse(49ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(*decoder.TimeUntilTimeout(), 1ms);
  decoder.Elapse(1ms, out);
  EXPECT_EQ(Describe(Keys(out)), Describe({escapeKey}));
  // With nothing held there is no deadline, so a caller that waits for input has no reason to wake
  // early.
  EXPECT_FALSE(decoder.TimeUntilTimeout());
}

// An Esc followed late by "[D" is an Esc and then two characters; the timeout counts from the
// last byte, so a sequence that trickles in byte by byte stays whole.
TEST(KeyDecoder, TheTimeoutCountsFromTheLastByte) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  // The length is found by the closing NUL, so this cannot feed a NUL byte.
  const auto feed = [&](const char* s) {
    decoder.Feed(reinterpret_cast<const std::uint8_t*>(s), std::char_traits<char>::length(s), out);
  };
  feed("\x1b");
  // 60 ms is past the 50 ms limit, so the Esc is already out when "[D" comes, and the two bytes
  // are plain characters.
  decoder.Elapse(60ms, out);
  feed("[D");
  EXPECT_EQ(Describe(Keys(out)), Describe({escapeKey, K('[', 26), K('D', 32)}));

  // Only the collected events are cleared. The decoder goes on from the first half of the test,
  // which left nothing unfinished in it.
  out.clear();
  feed("\x1b");
  // The three pauses add up to 90 ms, more than the timeout, but each is only 30 ms and each new
  // piece starts the count again. The result is therefore the one key Ctrl+Left, (0,115).
  decoder.Elapse(30ms, out);
  feed("[1");
  decoder.Elapse(30ms, out);
  feed(";5");
  decoder.Elapse(30ms, out);
  feed("D");
  EXPECT_EQ(Describe(Keys(out)), Describe({K(0, 115)}));
}

// What silence makes of a piece depends on how far it got. Esc with only "[" or "O" after it may
// have been typed, so both keys come out; after a parameter or a second "[" it is one unknown key
// (0,0); half a UTF-8 character gives nothing.
TEST(KeyDecoder, SequencesCutShortBySilenceBecomeOneKey) {
  const std::vector<DecodeCase> cases = {
      {"esc [ alone is esc and [", "\x1b[", {escapeKey, K('[', 26)}},
      {"esc O alone is esc and O", "\x1bO", {escapeKey, K('O', 24)}},
      {"parameters without a final", "\x1b[1;5", {K(0, 0)}},
      {"linux function prefix", "\x1b[[", {K(0, 0)}},
      {"half a utf-8 character", "\xe2\x95", {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(Decode(c.bytes)), Describe(c.keys));
  }
}

// The answer "\x1b[row;columnR" has the same form as Shift+F3, "\x1b[1;2R". Only a request
// announced beforehand tells them apart, so ExpectPositionReport must come before the bytes are
// fed.
TEST(KeyDecoder, APositionReportIsTakenOnlyWhenOneIsExpected) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  const std::string bytes = "ab\x1b[12;34Rc\x1b[1;2R";
  decoder.ExpectPositionReport();
  decoder.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  // ASSERT, since the lines below index into the events and would read past the end of a shorter
  // list.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].key, K('a', 30));
  EXPECT_EQ(out[1].key, K('b', 48));
  // The report keeps its place between the keys typed before and after it.
  EXPECT_EQ(out[2].kind, DecodedInput::PositionReport);
  EXPECT_EQ(out[2].row, 12);
  EXPECT_EQ(out[2].column, 34);
  EXPECT_EQ(out[3].key, K('c', 46));
  EXPECT_EQ(out[4].kind, DecodedInput::KeyPress);  // Shift+F3: the report came already
  EXPECT_EQ(out[4].key, K(0, 86));
  EXPECT_FALSE(decoder.expectingPositionReport());
}

// Unlike Decode this lets no time pass and keeps the decoder, so the test itself decides when a
// timeout falls.
void FeedText(KeyDecoder& decoder, const std::string& bytes, std::vector<DecodedInput>& out) {
  decoder.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
}

// Requests out at once are answered in turn; once all are answered the same form is a key again.
TEST(KeyDecoder, AnswersToRequestsOutAtOnceAreEachTakenInTurn) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.ExpectPositionReport();
  decoder.ExpectPositionReport();
  // Requests are counted, not just flagged: two calls need two answers.
  EXPECT_EQ(decoder.positionReportsExpected(), 2u);
  // The first and the last sequence are the same bytes. The first is a report because two requests
  // are out; the last is a key because the count is down to zero.
  FeedText(decoder, "\x1b[1;2Rx\x1b[3;4R\x1b[1;2R", out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].kind, DecodedInput::PositionReport);
  EXPECT_EQ(out[0].row, 1);
  EXPECT_EQ(out[1].key, K('x', 45));
  EXPECT_EQ(out[2].kind, DecodedInput::PositionReport);
  EXPECT_EQ(out[2].column, 4);
  EXPECT_EQ(out[3].kind, DecodedInput::KeyPress);  // Shift+F3: no request is out any more
  EXPECT_FALSE(decoder.expectingPositionReport());
}

// Held, an answer cut anywhere waits for its rest however long it takes; not held, or with no
// answer expected, or when the bytes cannot be an answer, the Esc timeout cuts as always.
TEST(KeyDecoder, HeldABeginningOfAnAnswerWaitsForItsRest) {
  const std::string answer = "\x1b[12;34R";
  for (std::size_t cut = 1; cut < answer.size() - 1; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    KeyDecoder decoder;
    std::vector<DecodedInput> out;
    decoder.ExpectPositionReport();
    decoder.HoldReportPieces(true);
    FeedText(decoder, answer.substr(0, cut), out);
    // No deadline is given while a piece is held, though bytes are pending.
    EXPECT_FALSE(decoder.TimeUntilTimeout().has_value());
    // Twenty times the Esc timeout, and still nothing may come out.
    decoder.Elapse(1s, out);
    EXPECT_TRUE(out.empty());
    FeedText(decoder, answer.substr(cut), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, DecodedInput::PositionReport);
    EXPECT_EQ(out[0].row, 12);
    EXPECT_EQ(out[0].column, 34);
  }
  // `expected` tells whether a request is out and `held` whether pieces are held. A piece outlasts
  // the timeout only when both are true and its bytes can still become an answer.
  struct Cut {
    const char* name;
    std::string bytes;
    bool expected;
    bool held;
    std::vector<Key> keys;  // what the timeout makes of the bytes
  };
  // The first two cases each lack one of the conditions. The others have both but cannot become an
  // answer, which is Esc, "[" and exactly two plain numbers before the "R".
  const std::vector<Cut> cuts = {
      {"not held", "\x1b[12;", true, false, {K(0, 0)}},
      {"no answer expected", "\x1b", false, true, {escapeKey}},
      {"a third parameter", "\x1b[1;2;", true, true, {K(0, 0)}},
      {"an SS3 sequence", "\x1bO", true, true, {escapeKey, K('O', 24)}},
      {"a private marker", "\x1b[?1", true, true, {K(0, 0)}},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::vector<DecodedInput> out;
    if (c.expected) decoder.ExpectPositionReport();
    decoder.HoldReportPieces(c.held);
    FeedText(decoder, c.bytes, out);
    decoder.Elapse(KeyDecoder::escapeTimeout, out);
    EXPECT_EQ(Describe(Keys(out)), Describe(c.keys));
    EXPECT_FALSE(decoder.pending());
  }
}

// A held Esc followed by the answer is the Esc key and the answer.
TEST(KeyDecoder, AnEscBeforeAHeldAnswerIsStillTheEscKey) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.ExpectPositionReport();
  decoder.HoldReportPieces(true);
  FeedText(decoder, "\x1b", out);
  // 300 ms is six timeouts, yet the Esc stays held, since it could be the first byte of the
  // answer. The second Esc settles it: the first was a key, and it comes out ahead of the report.
  decoder.Elapse(300ms, out);
  FeedText(decoder, "\x1b[5;3Ra", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].key, escapeKey);
  EXPECT_EQ(out[1].kind, DecodedInput::PositionReport);
  EXPECT_EQ(out[2].key, K('a', 30));
}

// Discarding the keys typed ahead keeps what may begin an expected answer: its rest is no key.
TEST(KeyDecoder, ResetKeepsTheBeginningOfAnExpectedAnswer) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.ExpectPositionReport();
  FeedText(decoder, "\x1b[1", out);
  // The row proves that the digit already read survives: "1" before the Reset and "8" after it
  // make 18. Were the piece dropped, "8;77R" would come out as typed characters.
  decoder.Reset();
  FeedText(decoder, "8;77R", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, DecodedInput::PositionReport);
  EXPECT_EQ(out[0].row, 18);
}

// With no answer expected, Reset drops the piece entirely. Had "\x1b[1;" survived, the "D" would
// have ended it as a sequence instead of coming out as the letter.
TEST(KeyDecoder, ResetForgetsASequenceInProgress) {
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  decoder.Feed(reinterpret_cast<const std::uint8_t*>("\x1b[1;"), 4, out);
  decoder.Reset();
  decoder.Feed(reinterpret_cast<const std::uint8_t*>("D"), 1, out);
  EXPECT_EQ(Describe(Keys(out)), Describe({K('D', 32)}));
}

// Every character of the code page typed as UTF-8 gives its byte back.
TEST(KeyDecoder, EveryCodePageCharacterTypedAsUtf8GivesItsByte) {
  // Bytes from 128 up have no key of their own on the PC keyboard table used here, so their scan
  // code is 0.
  for (int b = 128; b < 256; ++b) {
    const char32_t c = Cp437Character(static_cast<std::uint8_t>(b));
    std::string utf8;
    // Two bytes reach up to U+07FF: é, U+00E9, becomes C3 A9. No character of this half lies below
    // U+0080, so a one-byte form is not needed.
    if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      // Three bytes for the rest: ╔, U+2554, becomes E2 95 94. Code page 437 has nothing beyond
      // U+FFFF, so this is the longest form needed.
      utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    EXPECT_EQ(Describe(Decode(utf8)), Describe({K(b, 0)})) << b;
  }
}

// Random bytes, fed in random pieces with random pauses: the decoder never holds more than one
// sequence, every byte is accounted for, and it always comes back to rest.
TEST(KeyDecoder, SurvivesAnyBytesInAnyPieces) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  // One decoder serves all rounds, so sequences are also cut between one piece and the next.
  KeyDecoder decoder;
  std::vector<DecodedInput> out;
  std::size_t fed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::uint8_t piece[16];
    // From 0 to 15 bytes, so empty arrivals are tried too.
    const std::size_t n = random() % sizeof piece;
    for (std::size_t i = 0; i < n; ++i) {
      // Bias towards the bytes that start and shape sequences.
      const unsigned r = random() % 8;
      // One byte in eight is Esc, one "[" and one a digit, on average; the other five are
      // arbitrary. Evenly spread bytes would seldom form a sequence.
      piece[i] = r == 0 ? 0x1B : r == 1 ? '[' : r == 2 ? static_cast<std::uint8_t>('0' + random() % 10)
                                                       : static_cast<std::uint8_t>(random());
    }
    decoder.Feed(piece, n, out);
    fed += n;
    // Pauses run from 0 to 69 ms, on both sides of the 50 ms timeout.
    decoder.Elapse(std::chrono::milliseconds(random() % 70), out);
    // `out` is never cleared, so this compares totals: the decoder may not make more events than
    // it was given bytes.
    ASSERT_LE(out.size(), fed);
  }
  decoder.Elapse(KeyDecoder::escapeTimeout, out);
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, ABurstOfThousandsOfKeysComesOutInOrder) {
  std::string burst;
  // Each third key is a three-byte arrow and the others are single letters: arrow, b, c, arrow, e,
  // f and so on. Decode feeds them all in one call, so a key lost, doubled or swapped shows at its
  // index.
  for (int i = 0; i < 10000; ++i) burst += i % 3 == 0 ? std::string("\x1b[D") : std::string(1, static_cast<char>('a' + i % 26));
  const std::vector<Key> keys = Decode(burst);
  // Must hold before the loop, which indexes the keys up to 9999.
  ASSERT_EQ(keys.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(keys[i], i % 3 == 0 ? leftArrowKey : CharacterKey(static_cast<std::uint8_t>('a' + i % 26))) << i;
  }
}

// --- the glyph table

TEST(CodePage437, LowBytesAndTheUpperHalfHaveTheirPcGlyphs) {
  // Starts at 1, because byte 0 shows as a blank and is checked by itself below.
  std::string low;
  for (int b = 1; b < 32; ++b) low += Cp437GlyphUtf8(static_cast<std::uint8_t>(b));
  EXPECT_EQ(low, "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(Cp437GlyphUtf8(127), "⌂");
  EXPECT_EQ(Cp437GlyphUtf8(0), " ");
  EXPECT_EQ(Cp437GlyphUtf8(255), " ");
  EXPECT_EQ(Cp437GlyphUtf8('A'), "A");
  std::string high;
  for (int b = 128; b < 256; ++b) high += Cp437GlyphUtf8(static_cast<std::uint8_t>(b));
  EXPECT_EQ(high,
            "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
            "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ");
}

// The way back works only if no two of these bytes share a character; otherwise one of the two
// would come back as the other. Byte 0 is left out because character 0 leads to no byte.
TEST(CodePage437, EachCharacterLeadsBackToItsByte) {
  for (int b = 1; b < 256; ++b) {
    const auto back = Cp437ByteOf(Cp437Character(static_cast<std::uint8_t>(b)));
    // Stops before the optional is dereferenced when the lookup found nothing.
    ASSERT_TRUE(back) << b;
    EXPECT_EQ(*back, b);
  }
  // Characters outside the table give no byte. U+0080 is one of them: a character's number is not
  // its byte, and byte 0x80 is Ç.
  EXPECT_FALSE(Cp437ByteOf(0));
  EXPECT_FALSE(Cp437ByteOf(0x20AC));  // the euro sign
  EXPECT_FALSE(Cp437ByteOf(0x80));
}

}  // namespace
}  // namespace typestik
