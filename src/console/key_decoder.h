// Turns the bytes a terminal sends for keys into PC keys.
//
// The decoder is fed bytes as they arrive and told how much time passed with none; it gives out
// keys (and the terminal's answer to a cursor position request) as soon as they are complete. It
// needs no terminal and holds no more than one sequence in progress, whatever it is fed.
//
// - Plain bytes are characters: Enter sends 13, Ctrl+J 10, Ctrl with a letter 1 to 26; 127 is
//   Backspace, as 8 is.
// - Esc alone is 27 once 50 ms have passed with nothing after it.
// - The escape sequences of the cursor and function keys (CSI and SS3 forms of xterm, the VT220
//   "~" forms, the Linux console's F1 to F5) give code 0 with the PC scan code, modifiers
//   included; any other sequence (Alt with a control key, say) is one key with code 0 and scan
//   code 0.
// - Esc followed at once by a printable character (what Alt+key sends, and what tmux or GNU
//   screen make of an Esc and a quick next key) is Esc and then that character.
// - A sequence cut short, by a byte that cannot belong to it or by 50 ms of silence, is one key
//   with code 0; the byte that cut it is then read on its own.
// - UTF-8 characters give their code page 437 byte (scan code 0); characters the code page lacks
//   and malformed UTF-8 give nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/keys.h"

namespace typestik {

struct DecodedInput {
  enum Kind : std::uint8_t { KeyPress, PositionReport };
  Kind kind = KeyPress;
  Key key;
  std::uint16_t row = 0;  // of a position report, counted from 1
  std::uint16_t column = 0;
};

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds escapeTimeout{50};

  // Decodes bytes that have just arrived; what they complete is appended to `out`.
  void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<DecodedInput>& out);
  // `elapsed` passed with no byte: a sequence pending for the timeout is given out.
  void Elapse(std::chrono::nanoseconds elapsed, std::vector<DecodedInput>& out);
  // How long until the pending sequence times out; nothing when none pends.
  std::optional<std::chrono::nanoseconds> TimeUntilTimeout() const noexcept;
  bool pending() const noexcept { return state_ != State::Ground; }

  // One more position request is out: the next "CSI row ; column R" not taken by an earlier one
  // is its answer, not Shift+F3 or the like that some terminals send in the same form. Answers
  // come in the order of their requests, so the last one taken answers the newest request.
  void ExpectPositionReport() noexcept { ++reportsExpected_; }
  bool expectingPositionReport() const noexcept { return reportsExpected_ > 0; }
  unsigned positionReportsExpected() const noexcept { return reportsExpected_; }
  // While told to, a sequence that may still become an expected answer (Esc, or Esc [ with
  // digits and a semicolon so far) waits for its next byte however long it takes: an answer
  // split over two reads by a slow link is an answer. A sequence that cannot be one times out as
  // always.
  void HoldReportPieces(bool hold) noexcept { holdReportPieces_ = hold; }

  // Forgets a sequence in progress (the keys typed ahead are being discarded), but one that may
  // begin an expected answer.
  void Reset() noexcept;

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };
  static constexpr int maxParameters = 4;

  void Byte(std::uint8_t byte, std::vector<DecodedInput>& out);
  void GroundByte(std::uint8_t byte, std::vector<DecodedInput>& out);
  void EscapeByte(std::uint8_t byte, std::vector<DecodedInput>& out);
  void SequenceByte(std::uint8_t byte, std::vector<DecodedInput>& out);
  void Utf8Byte(std::uint8_t byte, std::vector<DecodedInput>& out);
  void StartUtf8(std::uint8_t lead);
  void StartSequence(State state);
  void FinishCsi(std::uint8_t final, std::vector<DecodedInput>& out);
  void FinishSs3(std::uint8_t final, std::vector<DecodedInput>& out);
  void TimeOut(std::vector<DecodedInput>& out);
  std::uint8_t Modifiers() const noexcept;
  bool AtReportBeginning() const noexcept;
  bool MayBecomeReport() const noexcept;

  State state_ = State::Ground;
  std::chrono::nanoseconds quiet_{0};
  unsigned reportsExpected_ = 0;
  bool holdReportPieces_ = false;

  // The sequence in progress.
  std::uint16_t parameters_[maxParameters] = {};
  std::uint8_t parameterCount_ = 0;  // parameters begun
  bool unusual_ = false;  // a private marker, an intermediate, too many or too large parameters

  // The UTF-8 character in progress.
  char32_t character_ = 0;
  std::uint8_t continuationsLeft_ = 0;
  std::uint8_t lowestNext_ = 0x80;  // bounds of the next continuation byte, which exclude
  std::uint8_t highestNext_ = 0xBF; // overlong forms, surrogates and values past U+10FFFF
};

}  // namespace typestik
