// A terminal emulator (libvterm) that the console's output is rendered into, for comparing what a
// terminal shows with the in-memory PC screen.
#pragma once

#include <string>
#include <string_view>
#include <utility>

struct VTerm;
struct VTermScreen;

namespace typestik {

class RenderedScreen {
 public:
  RenderedScreen(int rows, int columns);
  ~RenderedScreen();
  RenderedScreen(const RenderedScreen&) = delete;
  RenderedScreen& operator=(const RenderedScreen&) = delete;

  void Feed(std::string_view bytes);

  // The character shown in a cell (1-based); a blank for an empty cell.
  char32_t CharacterAt(int row, int column) const;
  // A row as UTF-8, without the blanks at its end.
  std::string RowText(int row) const;
  std::pair<int, int> Cursor() const;  // 1-based
  bool cursorVisible() const noexcept { return cursorVisible_; }
  int bells() const noexcept { return bells_; }
  // What the terminal said back (answers to requests).
  const std::string& answers() const noexcept { return answers_; }

 private:
  static int OnSetTermProp(int prop, void* value, void* user);
  static int OnBell(void* user);
  static void OnOutput(const char* bytes, std::size_t length, void* user);

  VTerm* vt_;
  VTermScreen* screen_;
  int columns_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::string answers_;
};

}  // namespace typestik
