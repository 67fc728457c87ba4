#include "console/key_decoder.h"

#include <algorithm>

#include "core/code_page_437.h"

namespace typestik {
namespace {

constexpr std::uint8_t escByte = 0x1B;
constexpr Key unknownKey{0, 0};

void Emit(std::vector<DecodedInput>& out, Key key) {
  out.push_back(DecodedInput{DecodedInput::KeyPress, key, 0, 0});
}

// The VT220 "CSI n ~" keys.
std::optional<NamedKey> TildeKey(std::uint16_t n) {
  switch (n) {
    case 1: case 7: return NamedKey::Home;
    case 2: return NamedKey::Insert;
    case 3: return NamedKey::Delete;
    case 4: case 8: return NamedKey::End;
    case 5: return NamedKey::PageUp;
    case 6: return NamedKey::PageDown;
    case 11: return NamedKey::F1;
    case 12: return NamedKey::F2;
    case 13: return NamedKey::F3;
    case 14: return NamedKey::F4;
    case 15: return NamedKey::F5;
    case 17: return NamedKey::F6;
    case 18: return NamedKey::F7;
    case 19: return NamedKey::F8;
    case 20: return NamedKey::F9;
    case 21: return NamedKey::F10;
    case 23: return NamedKey::F11;
    case 24: return NamedKey::F12;
    default: return std::nullopt;
  }
}

// The keys named by a final letter, in both the CSI and the SS3 form.
std::optional<NamedKey> LetterKey(std::uint8_t final) {
  switch (final) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'P': return NamedKey::F1;
    case 'Q': return NamedKey::F2;
    case 'R': return NamedKey::F3;
    case 'S': return NamedKey::F4;
    default: return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::Feed(const std::uint8_t* bytes, std::size_t count, std::vector<DecodedInput>& out) {
  for (std::size_t i = 0; i < count; ++i) Byte(bytes[i], out);
  if (count > 0) quiet_ = std::chrono::nanoseconds{0};
}

void KeyDecoder::Elapse(std::chrono::nanoseconds elapsed, std::vector<DecodedInput>& out) {
  if (elapsed.count() > 0) quiet_ += elapsed;
  if (state_ != State::Ground && quiet_ >= escapeTimeout && !MayBecomeReport()) TimeOut(out);
}

std::optional<std::chrono::nanoseconds> KeyDecoder::TimeUntilTimeout() const noexcept {
  if (state_ == State::Ground || MayBecomeReport()) return std::nullopt;
  return std::max(std::chrono::nanoseconds{0}, std::chrono::nanoseconds{escapeTimeout} - quiet_);
}

bool KeyDecoder::MayBecomeReport() const noexcept { return holdReportPieces_ && AtReportBeginning(); }

bool KeyDecoder::AtReportBeginning() const noexcept {
  if (reportsExpected_ == 0) return false;
  return state_ == State::Escape || (state_ == State::Csi && !unusual_ && parameterCount_ <= 2);
}

void KeyDecoder::Reset() noexcept {
  quiet_ = std::chrono::nanoseconds{0};
  if (AtReportBeginning()) return;  // what may begin an answer: the rest of it is on its way
  state_ = State::Ground;
}

void KeyDecoder::Byte(std::uint8_t byte, std::vector<DecodedInput>& out) {
  switch (state_) {
    case State::Ground: return GroundByte(byte, out);
    case State::Escape: return EscapeByte(byte, out);
    case State::Csi:
    case State::Ss3:
    case State::LinuxFunction: return SequenceByte(byte, out);
    case State::Utf8: return Utf8Byte(byte, out);
  }
}

void KeyDecoder::GroundByte(std::uint8_t byte, std::vector<DecodedInput>& out) {
  if (byte == escByte) {
    state_ = State::Escape;
  } else if (byte == 0x7F) {
    Emit(out, backspaceKey);  // what most terminals send for Backspace
  } else if (byte < 0x80) {
    Emit(out, CharacterKey(byte));
  } else {
    StartUtf8(byte);
  }
}

void KeyDecoder::EscapeByte(std::uint8_t byte, std::vector<DecodedInput>& out) {
  state_ = State::Ground;
  if (byte == '[') {
    StartSequence(State::Csi);
  } else if (byte == 'O') {
    StartSequence(State::Ss3);
  } else if (byte == escByte) {
    // Esc pressed twice: the first is an Esc of its own, the second may begin a sequence.
    Emit(out, escapeKey);
    state_ = State::Escape;
  } else if (byte >= 0x20 && byte < 0x7F) {
    // Esc and a quick printable character: tmux and GNU screen join the two keys into this
    // sequence, which is also Alt with that key. No answer needs Alt with a letter, and losing an
    // Esc corrupts the answer, so it is the two keys.
    Emit(out, escapeKey);
    GroundByte(byte, out);
  } else if (byte < 0x20 || byte == 0x7F) {
    Emit(out, Key{0, byte == 0x7F ? backspaceKey.scan : CharacterKey(byte).scan});
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    Emit(out, escapeKey);  // Esc and a character in UTF-8: the same two keys
    StartUtf8(byte);
  } else {
    Emit(out, unknownKey);
  }
}

void KeyDecoder::StartSequence(State state) {
  state_ = state;
  std::fill(std::begin(parameters_), std::end(parameters_), std::uint16_t{0});
  parameterCount_ = 0;
  unusual_ = false;
}

void KeyDecoder::SequenceByte(std::uint8_t byte, std::vector<DecodedInput>& out) {
  if (state_ == State::LinuxFunction) {
    // The Linux console's F1 to F5 are "CSI [ A" to "CSI [ E".
    state_ = State::Ground;
    if (byte >= 'A' && byte <= 'E') {
      Emit(out, NamedKeyWith(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + byte - 'A')));
    } else if (byte >= 0x20 && byte < 0x7F) {
      Emit(out, unknownKey);
    } else {
      Emit(out, unknownKey);
      Byte(byte, out);
    }
    return;
  }
  if (byte >= '0' && byte <= '9') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    if (parameterCount_ <= maxParameters) {
      std::uint16_t& p = parameters_[parameterCount_ - 1];
      if (p > 6552) {
        unusual_ = true;
      } else {
        p = static_cast<std::uint16_t>(p * 10 + (byte - '0'));
      }
    }
  } else if (byte == ';' || byte == ':') {
    if (parameterCount_ == 0) parameterCount_ = 1;
    if (parameterCount_ < 255) ++parameterCount_;
    if (parameterCount_ > maxParameters) unusual_ = true;
  } else if (byte >= 0x3C && byte <= 0x3F) {
    unusual_ = true;  // a private marker: nothing a key sends that we know
  } else if (byte >= 0x20 && byte <= 0x2F) {
    unusual_ = true;  // an intermediate byte
  } else if (byte >= 0x40 && byte <= 0x7E) {
    const State was = state_;
    state_ = State::Ground;
    if (was == State::Csi) {
      FinishCsi(byte, out);
    } else {
      FinishSs3(byte, out);
    }
  } else {
    // A byte no sequence holds cuts this one short; it is then read on its own.
    state_ = State::Ground;
    Emit(out, unknownKey);
    Byte(byte, out);
  }
}

std::uint8_t KeyDecoder::Modifiers() const noexcept {
  if (parameterCount_ < 2 || parameters_[1] < 2) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint16_t>(parameters_[1] - 1, 0xFF));
}

void KeyDecoder::FinishCsi(std::uint8_t final, std::vector<DecodedInput>& out) {
  if (unusual_) return Emit(out, unknownKey);
  if (final == '[' && parameterCount_ == 0) {
    state_ = State::LinuxFunction;
    return;
  }
  if (final == 'R' && reportsExpected_ > 0 && parameterCount_ == 2) {
    --reportsExpected_;
    out.push_back(DecodedInput{DecodedInput::PositionReport, Key{}, parameters_[0], parameters_[1]});
    return;
  }
  if (final == '~') {
    const std::optional<NamedKey> key = TildeKey(parameters_[0]);
    return Emit(out, key ? NamedKeyWith(*key, Modifiers()) : unknownKey);
  }
  if (final == 'Z' && parameterCount_ == 0) return Emit(out, Key{0, 15});  // Shift+Tab
  const std::optional<NamedKey> key = LetterKey(final);
  // A letter key carries no parameter, or 1 and the modifiers.
  if (!key || parameterCount_ > 2 || (parameterCount_ >= 1 && parameters_[0] > 1)) {
    return Emit(out, unknownKey);
  }
  Emit(out, NamedKeyWith(*key, Modifiers()));
}

void KeyDecoder::FinishSs3(std::uint8_t final, std::vector<DecodedInput>& out) {
  if (unusual_ || parameterCount_ > 1) return Emit(out, unknownKey);
  // Some terminals put the modifier right after the O: "SS3 5 P" is Ctrl+F1.
  const std::uint8_t modifiers =
      parameterCount_ == 1 && parameters_[0] >= 2 ? static_cast<std::uint8_t>(parameters_[0] - 1) : 0;
  if (const std::optional<NamedKey> key = LetterKey(final)) {
    return Emit(out, NamedKeyWith(*key, modifiers));
  }
  // The numeric pad in its application mode.
  if (final == 'M') return Emit(out, enterKey);
  if (final >= 'j' && final <= 'y') return Emit(out, CharacterKey(static_cast<std::uint8_t>(final - 'j' + '*')));
  if (final == 'X') return Emit(out, CharacterKey('='));
  Emit(out, unknownKey);
}

void KeyDecoder::StartUtf8(std::uint8_t lead) {
  lowestNext_ = 0x80;
  highestNext_ = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    character_ = lead & 0x1F;
    continuationsLeft_ = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    character_ = lead & 0x0F;
    continuationsLeft_ = 2;
    if (lead == 0xE0) lowestNext_ = 0xA0;
    if (lead == 0xED) highestNext_ = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    character_ = lead & 0x07;
    continuationsLeft_ = 3;
    if (lead == 0xF0) lowestNext_ = 0x90;
    if (lead == 0xF4) highestNext_ = 0x8F;
  } else {
    return;  // not a lead byte: nothing is typed
  }
  state_ = State::Utf8;
}

void KeyDecoder::Utf8Byte(std::uint8_t byte, std::vector<DecodedInput>& out) {
  if (byte < lowestNext_ || byte > highestNext_) {
    state_ = State::Ground;
    Byte(byte, out);
    return;
  }
  character_ = (character_ << 6) | (byte & 0x3F);
  lowestNext_ = 0x80;
  highestNext_ = 0xBF;
  if (--continuationsLeft_ > 0) return;
  state_ = State::Ground;
  if (const std::optional<std::uint8_t> b = Cp437ByteOf(character_)) Emit(out, Key{*b, 0});
}

void KeyDecoder::TimeOut(std::vector<DecodedInput>& out) {
  const State was = state_;
  state_ = State::Ground;
  switch (was) {
    case State::Escape:
      return Emit(out, escapeKey);
    case State::Csi:
    case State::Ss3:
      // "Esc [" or "Esc O" and nothing more is Esc and that character, as Esc with any other.
      if (parameterCount_ == 0 && !unusual_) {
        Emit(out, escapeKey);
        return Emit(out, CharacterKey(was == State::Csi ? '[' : 'O'));
      }
      return Emit(out, unknownKey);
    case State::LinuxFunction:
      return Emit(out, unknownKey);
    case State::Utf8:
      return;
    case State::Ground:
      return;
  }
}

}  // namespace typestik
