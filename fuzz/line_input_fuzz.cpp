// Fuzzes prompted line input: PromptedInput with its line editor and TakeTextItem, over arbitrary
// keys, prompts and screens, on the in-memory PC screen. Beside the console runs a model of it
// written from the rules alone: the typed line (Enter, Backspace, Left arrow, Esc, the 255-byte
// limit), the screen's cells with their wrapping and scrolling (rows 1 to rows-1 scroll, the last
// row is never written, a scroll is owed after the window's last cell), erasing across row edges,
// and the fields taken from the line (blanks, double quotes, commas). After every line the typed
// line, each field, every cell of the screen and the cursor must agree with the model.
//
// The input: 5 bytes of set-up, then keys as pairs of bytes (character code, scan code).
//
//   0  bit 0: 40 columns; bit 1: "? " after the prompt; bit 2: no line end after Enter;
//      bit 3: no prompt at all; bit 4: the cursor is hidden at start
//   1  screen rows (2 to 61)     2  cursor row at start     3  cursor column at start
//   4  prompt length (bytes a, b, c, ... so that every position tells itself apart)
//
// Keys run out without Enter: the empty type-ahead acts as Ctrl+Break, and the program ends with
// the typed characters left on the screen.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/line_input.h"
#include "console/screen.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "fuzz_support.h"
#include "support/memory_device.h"

namespace typestik::fuzz {
namespace {

constexpr std::uint8_t consoleAttribute = 7;
// What the screen holds before the program starts: another program's text in another colour, so
// that every cell the console touches shows.
constexpr std::uint8_t earlierAttribute = 0x1E;

// --- The model

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = consoleAttribute;
};

class ScreenModel {
 public:
  ScreenModel(int rows, int columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}

  Cell& at(int row, int column) { return cells_[(row - 1) * columns_ + (column - 1)]; }
  int row() const noexcept { return row_; }
  int column() const noexcept { return column_; }  // 0: a scroll is owed

  void Start(int row, int column) {
    row_ = row;
    column_ = column;
    if (row_ == rows_) EndLine();
  }

  void Put(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    if (column_ == 0) Scroll();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      at(row_, column_) = Cell{bytes[i], consoleAttribute};
      if (++column_ <= columns_) continue;
      if (row_ < windowBottom()) {
        ++row_;
        column_ = 1;
      } else if (i + 1 < bytes.size()) {
        Scroll();
      } else {
        column_ = 0;
      }
    }
  }

  void EndLine() {
    if (column_ == 0) Scroll();
    if (row_ < windowBottom()) {
      ++row_;
      column_ = 1;
    } else {
      Scroll();
    }
  }

  // Backspace on the screen: step back, show a blank, step back.
  void Erase() {
    StepBack();
    Put({' '});
    StepBack();
  }

 private:
  int windowBottom() const noexcept { return rows_ - 1; }

  void StepBack() {
    if (column_ == 0) Scroll();
    if (row_ == 1 && column_ == 1) return;
    if (column_ > 1) {
      --column_;
    } else {
      --row_;
      column_ = columns_;
    }
  }

  void Scroll() {
    const auto width = static_cast<std::ptrdiff_t>(columns_);
    const auto windowEnd = cells_.begin() + (windowBottom() * width);
    std::copy(cells_.begin() + width, windowEnd, cells_.begin());
    std::fill(windowEnd - width, windowEnd, Cell{' ', consoleAttribute});
    row_ = windowBottom();
    column_ = 1;
  }

  int rows_;
  int columns_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int column_ = 1;
};

// What a key does to the line as typed, by the editor's table.
enum class Edit { Nothing, Echo, EraseOne, EraseAll, Complete };

Edit ModelKey(std::vector<std::uint8_t>& line, Key key) {
  if (key.code == 13) return Edit::Complete;
  if (key.code == 8 || (key.code == 0 && key.scan == 75)) {
    if (line.empty()) return Edit::Nothing;
    line.pop_back();
    return Edit::EraseOne;
  }
  if (key.code == 27) return line.empty() ? Edit::Nothing : Edit::EraseAll;
  if (line.size() >= 255) return Edit::Nothing;
  line.push_back(key.code);
  return Edit::Echo;
}

// The fields of a typed line, taken one after another from `position`.
std::string ModelTake(const std::vector<std::uint8_t>& line, std::size_t& position) {
  const auto blank = [](std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n'; };
  while (position < line.size() && blank(line[position])) ++position;
  std::string item;
  if (position == line.size()) return item;
  if (line[position] == '"') {
    ++position;
    while (position < line.size() && line[position] != '"') item.push_back(static_cast<char>(line[position++]));
    if (position == line.size()) return item;
    ++position;
    while (position < line.size() && blank(line[position])) ++position;
    if (position < line.size() && line[position] == ',') ++position;
    return item;
  }
  while (position < line.size() && line[position] != ',') item.push_back(static_cast<char>(line[position++]));
  if (position < line.size()) ++position;
  return item;
}

// --- The run

struct Setup {
  bool fortyColumns = false;
  bool questionMark = false;
  bool stay = false;
  bool noPrompt = false;
  bool hiddenCursor = false;
  int rows = 25;
  int cursorRow = 1;
  int cursorColumn = 1;
  std::vector<std::uint8_t> prompt;
  std::vector<Key> keys;
};

Setup ReadSetup(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Setup s;
  const std::uint8_t flags = in.Byte();
  s.fortyColumns = (flags & 1) != 0;
  s.questionMark = (flags & 2) != 0;
  s.stay = (flags & 4) != 0;
  s.noPrompt = (flags & 8) != 0;
  s.hiddenCursor = (flags & 16) != 0;
  s.rows = 2 + in.Byte() % 60;
  const int columns = s.fortyColumns ? 40 : 80;
  s.cursorRow = 1 + in.Byte() % s.rows;
  s.cursorColumn = 1 + in.Byte() % columns;
  const int promptLength = in.Byte();
  for (int i = 0; i < promptLength; ++i) s.prompt.push_back(static_cast<std::uint8_t>('a' + i % 26));
  while (!in.empty()) {
    const std::uint8_t code = in.Byte();
    s.keys.push_back(Key{code, in.Byte()});
  }
  return s;
}

// A row as pairs of character and attribute, for the report of a difference.
template <class CellOf>
std::string RowText(int columns, CellOf&& cellOf) {
  std::string text;
  for (int c = 1; c <= columns; ++c) {
    const auto [character, attribute] = cellOf(c);
    text += static_cast<char>(character);
    text += static_cast<char>(attribute);
  }
  return text;
}

void CompareScreens(MemoryDevice& device, ScreenModel& model, int rows, const std::string& when) {
  const int columns = device.columns();
  for (int r = 1; r <= rows; ++r) {
    bool same = true;
    for (int c = 1; c <= columns && same; ++c) {
      const MemoryDevice::Cell& cell = device.CellAt(r, c);
      same = cell.character == model.at(r, c).character && cell.attribute == model.at(r, c).attribute;
    }
    if (same) continue;
    Mismatch("row " + std::to_string(r) + " (character, attribute pairs) " + when,
             RowText(columns, [&](int c) { return std::pair(model.at(r, c).character, model.at(r, c).attribute); }),
             RowText(columns, [&](int c) {
               return std::pair(device.CellAt(r, c).character, device.CellAt(r, c).attribute);
             }));
  }
  ExpectEqual(model.row(), static_cast<int>(screenState.cursorRow), "cursor row " + when);
  ExpectEqual(model.column(), static_cast<int>(screenState.cursorColumn), "cursor column " + when);
}

void Run(const Setup& s) {
  const int columns = s.fortyColumns ? 40 : 80;
  MemoryScreenSetup screenSetup;
  screenSetup.mode = s.fortyColumns ? textMode40 : textMode80;
  screenSetup.rows = static_cast<std::uint8_t>(s.rows);
  screenSetup.cursorRow = static_cast<std::uint8_t>(s.cursorRow);
  screenSetup.cursorColumn = static_cast<std::uint8_t>(s.cursorColumn);
  if (s.hiddenCursor) screenSetup.cursorShape = normalCursorShape | cursorHiddenFlag;
  MemoryDevice device(screenSetup);
  ScreenModel model(s.rows, columns);
  for (int r = 1; r <= s.rows; ++r) {
    std::string earlier(static_cast<std::size_t>(columns), static_cast<char>('A' + r % 26));
    device.FillRow(r, earlier, earlierAttribute);
    for (int c = 1; c <= columns; ++c) {
      model.at(r, c) = Cell{static_cast<std::uint8_t>('A' + r % 26), earlierAttribute};
    }
  }
  for (const Key& key : s.keys) device.PushKey(key);

  ConnectConsole(device);
  StartProgram();
  StartConsole();
  model.Start(s.cursorRow, s.cursorColumn);
  CompareScreens(device, model, s.rows, "after the console's start");

  const std::uint8_t switches = static_cast<std::uint8_t>((s.questionMark ? 0 : suppressQuestionMark) |
                                                         (s.stay ? stayOnLine : 0));
  std::size_t next = 0;  // the next key the model takes
  int lineNumber = 0;
  while (next < s.keys.size()) {
    const std::string when = "after line " + std::to_string(++lineNumber);
    if (!s.noPrompt) model.Put(s.prompt);
    if (s.questionMark) {
      model.Put({'?'});
      model.Put({' '});
    }
    std::vector<std::uint8_t> line;
    bool complete = false;
    while (!complete && next < s.keys.size()) {
      const Key key = s.keys[next++];
      const std::size_t length = line.size();
      switch (ModelKey(line, key)) {
        case Edit::Nothing:
          break;
        case Edit::Echo:
          model.Put({key.code});
          break;
        case Edit::EraseOne:
          model.Erase();
          break;
        case Edit::EraseAll:
          for (std::size_t i = 0; i < length; ++i) model.Erase();
          line.clear();
          break;
        case Edit::Complete:
          complete = true;
          break;
      }
    }

    bool ended = false;
    {
      const TextValue prompt = MakeText(s.prompt.data(), s.prompt.size());
      try {
        PromptedInput(s.noPrompt ? nullptr : &prompt, switches);
      } catch (const ProgramEnded&) {
        ended = true;
      }
    }
    Expect(ended == !complete, "the program ends exactly when the keys run out before Enter " + when);
    if (complete && !s.stay) model.EndLine();
    CompareScreens(device, model, s.rows, when);
    if (complete) {
      // The editor shows the cursor while it waits and gives it back its visibility afterwards.
      Expect(device.cursorVisible() == !s.hiddenCursor, "the cursor's visibility " + when);
      if (device.cursorVisible() && model.column() != 0) {
        ExpectEqual(model.row(), static_cast<int>(device.cursorRow()), "visible cursor row " + when);
        ExpectEqual(model.column(), static_cast<int>(device.cursorColumn()),
                    "visible cursor column " + when);
      }
    }
    const std::string typed(line.begin(), line.end());
    if (ended) return;
    ExpectSameBytes(typed,
                    std::string(reinterpret_cast<const char*>(typedLine.bytes.data()), typedLine.length),
                    "the typed line " + when);

    // The first field as the program takes it, then every further field through the pure part.
    std::size_t position = 0;
    ExpectSameBytes(ModelTake(line, position), std::string(TakeTextItem().view()),
                    "the first field of [" + Printable(typed) + "]");
    for (int field = 2; field <= 300; ++field) {
      const std::uint16_t before = typedLine.readPosition;
      const std::string expected = ModelTake(line, position);
      const TextItem item = TakeItemFrom(typedLine);
      Expect(item.start >= before && item.start + item.length <= typedLine.readPosition,
             "a field lies within what the take moved past");
      ExpectSameBytes(expected,
                      std::string(reinterpret_cast<const char*>(typedLine.bytes.data()) + item.start,
                                  item.length),
                      "field " + std::to_string(field) + " of [" + Printable(typed) + "]");
      ExpectEqual(position, static_cast<std::size_t>(typedLine.readPosition),
                  "read position after field " + std::to_string(field));
      ExpectEqual(line.size() - position, static_cast<std::size_t>(typedLine.length),
                  "length left after field " + std::to_string(field));
      if (position == line.size()) break;
    }
  }
}

}  // namespace
}  // namespace typestik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace typestik;
  const int textsBefore = LiveTextCount();
  fuzz::Run(fuzz::ReadSetup(data, size));
  endOfProgramHooks = EndOfProgramHooks{};
  fuzz::ExpectEqual(textsBefore, LiveTextCount(), "live texts after the lines are taken");
  return 0;
}
