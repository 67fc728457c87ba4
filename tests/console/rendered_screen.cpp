/*
 * Feeds terminal output through libvterm and reads back what the screen would show. Feed drives
 * the emulator, whose callbacks update cursor visibility, the bell count and the collected
 * answers; cell and cursor queries ask libvterm directly.
 */
#include "rendered_screen.h"

extern "C" {
#include <vterm.h>
}

namespace typestik {

RenderedScreen::RenderedScreen(int rows, int columns) : columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table, so it must outlive the constructor. All instances
  // share it; the user pointer tells them apart.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    // The lambda adapts libvterm's enum and value types to the int and void pointer that the
    // header declares.
    cb.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      return OnSetTermProp(static_cast<int>(prop), value, user);
    };
    cb.bell = &RenderedScreen::OnBell;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_output_set_callback(vt_, &RenderedScreen::OnOutput, this);
  vterm_screen_reset(screen_, 1);
}

RenderedScreen::~RenderedScreen() { vterm_free(vt_); }

int RenderedScreen::OnSetTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<RenderedScreen*>(user)->cursorVisible_ = static_cast<VTermValue*>(value)->boolean != 0;
  }
  return 1;
}

int RenderedScreen::OnBell(void* user) {
  ++static_cast<RenderedScreen*>(user)->bells_;
  return 1;
}

void RenderedScreen::OnOutput(const char* bytes, std::size_t length, void* user) {
  static_cast<RenderedScreen*>(user)->answers_.append(bytes, length);
}

void RenderedScreen::Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

char32_t RenderedScreen::CharacterAt(int row, int column) const {
  VTermScreenCell cell{};
  // Rows and columns are 1-based here and 0-based in libvterm.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

std::string RenderedScreen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    const char32_t c = CharacterAt(row, column);
    // Encodes as UTF-8 in one, two or three bytes, enough up to U+FFFF: U+00E9 becomes C3 A9,
    // U+2554 becomes E2 95 94.
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xE0 | (c >> 12)));
      text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // In an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::pair<int, int> RenderedScreen::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

}  // namespace typestik
