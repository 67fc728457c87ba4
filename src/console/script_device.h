// The console of the script mode: no display, no keyboard, no speaker. The answers are typed from
// the command line, the screen is not shown anywhere, the tones are silent and the clock moves on
// by itself, so that the beep's waits cost nothing.
//
// The dialogue runs on it unchanged: the answers are typed as keys into the same line editor and
// taken from the typed line by the same rules. When the dialogue waits for a key after the last
// answer (a refused letter asks again), the device raises the stop request and remembers that
// the answers ran out.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"

namespace typestik {

class ScriptDevice final : public ConsoleDevice {
 public:
  enum class AnswerRefusal : std::uint8_t {
    None,
    ControlCharacter,  // would act as a key of the line editor (Backspace, Enter, Esc ...)
    NotCodePage437,    // a character that no key can type, or bytes that are not UTF-8
    TooLong,           // more characters than a typed line holds
  };

  // Queues `answer` (UTF-8) as the keys that type it, and Enter. The answer is refused, and
  // nothing queued, when typing it at the terminal would not give the same characters.
  AnswerRefusal TypeAnswer(std::string_view answer);

  // The code page 437 bytes of `text` (UTF-8), for a name that is given rather than typed: the
  // same characters are taken, and refused, as by TypeAnswer. Nothing is appended to `bytes`
  // when the text is refused.
  static AnswerRefusal InCodePage437(std::string_view text, std::string& bytes);

  ScriptDevice();
  ~ScriptDevice() override;
  ScriptDevice(const ScriptDevice&) = delete;
  ScriptDevice& operator=(const ScriptDevice&) = delete;

  // The dialogue waited for a key when no answer was left.
  bool answersRanOut() const noexcept { return answersRanOut_; }

  // --- ConsoleDevice
  DisplayInfo QueryDisplay() override;
  void WriteCells(std::uint8_t, std::uint8_t, const std::uint8_t*, std::size_t,
                  std::uint8_t) override {}
  void ScrollRowsUp(std::uint8_t) override {}
  void PlaceCursor(std::uint8_t, std::uint8_t) override {}
  void SetCursorShape(std::uint16_t) override {}
  void RestoreDisplayMode(std::uint8_t) override {}
  void FlushDisplay() override {}
  bool PollKey() override { return !keys_.empty(); }
  std::optional<Key> ReadKey() override;
  void FlushKeys() override { keys_.clear(); }
  void WatchBreakKey(std::atomic<bool>& flag) override;
  bool ReserveToneQueue() override { return true; }
  void StartTone(std::uint16_t, std::chrono::milliseconds) override {}
  bool ToneSounding() override { return false; }
  void SilenceSpeaker() override {}
  std::uint32_t ClockTicks() override { return ticks_; }
  void WaitForClockChange(std::uint32_t seen) override;
  void GiveBackHost() override;

 private:
  // The keys that type `answer`, or why it cannot be typed.
  static AnswerRefusal KeysOf(std::string_view answer, std::vector<Key>& keys);

  std::deque<Key> keys_;
  std::atomic<bool>* stopFlag_ = nullptr;
  bool answersRanOut_ = false;
  bool signalsCaught_ = false;
  std::uint32_t ticks_ = 0;
};

}  // namespace typestik
