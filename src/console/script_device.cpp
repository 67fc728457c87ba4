#include "console/script_device.h"

#include <vector>

#include "console/key_decoder.h"
#include "console/line_input.h"
#include "core/stops.h"

namespace typestik {

ScriptDevice::AnswerRefusal ScriptDevice::KeysOf(std::string_view answer, std::vector<Key>& keys) {
  // The answer goes through the terminal's own key decoder, so that every character arrives as
  // the same key as when it is typed; a byte below 32 (or 127) would be a key of the line editor
  // or begin a key sequence, so none is let through.
  std::size_t characters = 0;
  for (const char c : answer) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) return AnswerRefusal::ControlCharacter;
    if ((byte & 0xC0) != 0x80) ++characters;  // UTF-8: every byte but a continuation byte
  }
  KeyDecoder decoder;
  std::vector<DecodedInput> decoded;
  decoder.Feed(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), decoded);
  decoder.Elapse(KeyDecoder::escapeTimeout, decoded);
  if (decoded.size() != characters) return AnswerRefusal::NotCodePage437;
  if (decoded.size() > typedLineLimit) return AnswerRefusal::TooLong;
  for (const DecodedInput& input : decoded) {
    if (input.kind != DecodedInput::KeyPress || input.key.code == 0) {
      return AnswerRefusal::NotCodePage437;
    }
  }
  for (const DecodedInput& input : decoded) keys.push_back(input.key);
  return AnswerRefusal::None;
}

ScriptDevice::AnswerRefusal ScriptDevice::TypeAnswer(std::string_view answer) {
  std::vector<Key> keys;
  const AnswerRefusal refusal = KeysOf(answer, keys);
  if (refusal != AnswerRefusal::None) return refusal;
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  keys_.push_back(enterKey);
  return AnswerRefusal::None;
}

ScriptDevice::AnswerRefusal ScriptDevice::InCodePage437(std::string_view text, std::string& bytes) {
  std::vector<Key> keys;
  const AnswerRefusal refusal = KeysOf(text, keys);
  if (refusal != AnswerRefusal::None) return refusal;
  // A character key's code is its byte in the code page.
  for (const Key& key : keys) bytes += static_cast<char>(key.code);
  return AnswerRefusal::None;
}

ScriptDevice::ScriptDevice() {
  ForgetStopRequests();
  CatchWaysOut();
  signalsCaught_ = true;
}

ScriptDevice::~ScriptDevice() { GiveBackHost(); }

void ScriptDevice::WatchBreakKey(std::atomic<bool>& flag) {
  stopFlag_ = &flag;
  ConsoleDevice::WatchBreakKey(flag);
}

void ScriptDevice::GiveBackHost() {
  if (stopFlag_ != nullptr) WatchStopRequests(nullptr);
  stopFlag_ = nullptr;
  if (signalsCaught_) ReleaseWaysOut();
  signalsCaught_ = false;
}

DisplayInfo ScriptDevice::QueryDisplay() { return DisplayInfo{}; }

std::optional<Key> ScriptDevice::ReadKey() {
  if (stopFlag_ != nullptr && stopFlag_->load()) return std::nullopt;
  if (keys_.empty()) {
    answersRanOut_ = true;
    if (stopFlag_ != nullptr) stopFlag_->store(true);
    return std::nullopt;
  }
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void ScriptDevice::WaitForClockChange(std::uint32_t seen) {
  if (ticks_ == seen) ++ticks_;
}

}  // namespace typestik
