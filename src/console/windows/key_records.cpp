#include "console/windows/key_records.h"

#include <optional>

#include "core/code_page_437.h"
#include "core/windows/stops.h"

namespace typestik {
namespace {

namespace vk = windows_keys;

std::optional<NamedKey> NamedKeyOf(std::uint16_t virtualKey) noexcept {
  switch (virtualKey) {
    case vk::up:
      return NamedKey::Up;
    case vk::down:
      return NamedKey::Down;
    case vk::right:
      return NamedKey::Right;
    case vk::left:
      return NamedKey::Left;
    case vk::home:
      return NamedKey::Home;
    case vk::end:
      return NamedKey::End;
    case vk::prior:
      return NamedKey::PageUp;
    case vk::next:
      return NamedKey::PageDown;
    case vk::insert:
      return NamedKey::Insert;
    case vk::deleteKey:
      return NamedKey::Delete;
    default:
      break;
  }
  if (virtualKey >= vk::f1 && virtualKey <= vk::f12) {
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (virtualKey - vk::f1));
  }
  return std::nullopt;
}

// The keys of the numeric pad, with Num Lock on (digits) or off (the cursor keys, which then
// come without the enhanced-key bit that the separate cursor keys have).
bool NumericPadKey(const ConsoleKeyRecord& record) noexcept {
  if (record.virtualKey >= vk::numpad0 && record.virtualKey <= vk::numpad9) return true;
  if ((record.controlKeys & vk::enhancedKey) != 0) return false;
  switch (record.virtualKey) {
    case vk::insert:
    case vk::end:
    case vk::down:
    case vk::next:
    case vk::left:
    case vk::clear:
    case vk::right:
    case vk::home:
    case vk::up:
    case vk::prior:
      return true;
    default:
      return false;
  }
}

// The control characters (Ctrl+letter, Enter, Tab, Esc, Backspace) are the bytes of their own
// codes; every other character is the byte whose glyph it is.
std::optional<std::uint8_t> ByteOfCharacter(char16_t character) noexcept {
  if (character < 32 || character == 127) return static_cast<std::uint8_t>(character);
  return Cp437ByteOf(character);
}

KeyRecordMeaning Press(Key key, std::uint16_t repeat) noexcept {
  return KeyRecordMeaning{KeyRecordMeaning::Press, key, repeat == 0 ? std::uint16_t{1} : repeat};
}

}  // namespace

KeyRecordMeaning MeaningOfKeyRecord(const ConsoleKeyRecord& record) noexcept {
  if (IsStopKeyRecord(record.keyDown, record.virtualKey)) {
    return KeyRecordMeaning{KeyRecordMeaning::Stop};
  }
  // A Ctrl+Break let go is nothing, like any other key's release.
  if (record.virtualKey == stopKeyVirtualKey) return KeyRecordMeaning{};
  const bool alt = (record.controlKeys & (vk::leftAltPressed | vk::rightAltPressed)) != 0;
  const bool ctrl = (record.controlKeys & (vk::leftCtrlPressed | vk::rightCtrlPressed)) != 0;
  const bool shift = (record.controlKeys & vk::shiftPressed) != 0;

  if (!record.keyDown) {
    // A character typed as Alt with its number on the numeric pad arrives when Alt is let go.
    if (record.virtualKey == vk::menu && record.character != 0) {
      if (const auto byte = ByteOfCharacter(record.character)) return Press(Key{*byte, 0}, 1);
    }
    return {};
  }
  if (alt && !ctrl && NumericPadKey(record)) return {};

  const std::uint8_t scan = static_cast<std::uint8_t>(record.scanCode);
  if (record.character != 0) {
    const std::optional<std::uint8_t> byte = ByteOfCharacter(record.character);
    if (!byte) return {};
    if (alt && !ctrl && *byte >= 32 && *byte < 127) return Press(AltKey(*byte), record.repeatCount);
    return Press(Key{*byte, scan}, record.repeatCount);
  }
  switch (record.virtualKey) {
    case vk::escape:
      return Press(escapeKey, record.repeatCount);
    case vk::enter:
      return Press(enterKey, record.repeatCount);
    case vk::back:
      return Press(backspaceKey, record.repeatCount);
    default:
      break;
  }
  if (const std::optional<NamedKey> named = NamedKeyOf(record.virtualKey)) {
    std::uint8_t modifiers = 0;
    if (shift) modifiers |= shiftModifier;
    if (ctrl) modifiers |= ctrlModifier;
    if (alt) modifiers |= altModifier;
    const Key key = NamedKeyWith(*named, modifiers);
    if (key.scan == 0) return {};
    return Press(key, record.repeatCount);
  }
  // Shift, Ctrl, Alt, the lock keys, the Windows keys, and keys the PC did not have.
  return {};
}

}  // namespace typestik
