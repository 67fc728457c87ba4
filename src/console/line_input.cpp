#include "console/line_input.h"

#include "console/device.h"
#include "console/screen.h"
#include "core/termination.h"

namespace typestik {

TypedLine typedLine;

namespace {

constexpr std::uint8_t questionMark[] = {'?'};
constexpr std::uint8_t blank[] = {' '};

bool IsItemBlank(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n'; }
constexpr std::uint8_t doubleQuote = '"';
constexpr std::uint8_t comma = ',';

// The answer so far, shown again where the cursor now is: a change that the showing itself takes
// puts the whole answer there too, so none is owed afterwards.
void ShowAnswerAgain() {
  PutCells(typedLine.bytes.data(), typedLine.length);
  static_cast<void>(TakeCursorMovedAway());
}

void ReadTypedLine() {
  ConsoleDevice& device = *ConnectedDevice();
  typedLine = TypedLine{};
  const bool wasVisible = CursorVisible();
  SetCursorVisible(true);
  FollowDisplayAwayFromText();  // what stood before the prompt is no part of the answer
  for (;;) {
    SettlePendingOutput();
    if (TakeStopRequest()) EndProgram();
    const std::optional<Key> key = device.ReadKey();
    // Resumed after other programs wrote to the display, the answer so far is shown again where
    // the cursor now is, so that it stands behind the cursor as it did, and erasing takes only it.
    if (FollowDisplayAwayFromText() && typedLine.length > 0) ShowAnswerAgain();
    if (!key) continue;  // woken by a stop request (the check above acts on it) or a resume
    const LineEdit edit = ApplyKeyToLine(typedLine, *key);
    if (edit.kind == LineEdit::Complete) break;
    if (edit.kind == LineEdit::Nothing) continue;
    // A display change taken now (a resize since the key wait) would put the key's echo where the
    // cursor now is, away from the answer before it: the answer, key applied, is shown there
    // whole instead.
    if (FollowDisplayAwayFromText()) {
      ShowAnswerAgain();
    } else if (edit.kind == LineEdit::Echo) {
      PutCells(&edit.echoed, 1);
      // A change taken by the echo itself put the key alone where the cursor now is.
      if (TakeCursorMovedAway()) {
        EraseCellBehindCursor();
        ShowAnswerAgain();
      }
    } else {
      for (int i = 0; i < edit.erased; ++i) EraseCellBehindCursor();
    }
  }
  SetCursorVisible(wasVisible);
}

}  // namespace

LineEdit ApplyKeyToLine(TypedLine& line, Key key) noexcept {
  const bool backspace = key.code == backspaceCode || (key.code == 0 && key.scan == leftArrowScan);
  if (key.code == enterCode) return LineEdit{LineEdit::Complete, 0, 0};
  if (backspace || key.code == escapeCode) {
    if (line.length == 0) return LineEdit{};
    const std::uint16_t erased = backspace ? std::uint16_t{1} : line.length;
    line.length = static_cast<std::uint16_t>(line.length - erased);
    return LineEdit{LineEdit::Erase, 0, erased};
  }
  // A full line takes no more: the key is dropped without a sound.
  if (line.length >= typedLineLimit) return LineEdit{};
  line.bytes[line.length++] = key.code;
  return LineEdit{LineEdit::Echo, key.code, 0};
}

TextItem TakeItemFrom(TypedLine& line) noexcept {
  std::uint16_t position = line.readPosition;
  const std::uint16_t end = static_cast<std::uint16_t>(line.readPosition + line.length);
  const auto at = [&](std::uint16_t i) { return line.bytes[i]; };
  while (position < end && IsItemBlank(at(position))) ++position;
  TextItem item{position, 0};
  if (position < end && at(position) == doubleQuote) {
    ++position;
    item.start = position;
    while (position < end && at(position) != doubleQuote) ++position;
    item.length = static_cast<std::uint16_t>(position - item.start);
    if (position < end) {
      ++position;  // the closing quote; blanks and one comma after it belong to no item
      while (position < end && IsItemBlank(at(position))) ++position;
      if (position < end && at(position) == comma) ++position;
    }
  } else {
    while (position < end && at(position) != comma) ++position;
    item.length = static_cast<std::uint16_t>(position - item.start);
    if (position < end) ++position;  // the comma that ends the item
  }
  line.length = static_cast<std::uint16_t>(end - position);
  line.readPosition = position;
  return item;
}

void PromptedInput(const TextValue* prompt, std::uint8_t switches) {
  if (prompt != nullptr) PutCells(prompt->bytes(), static_cast<std::size_t>(prompt->length()));
  if ((switches & suppressQuestionMark) == 0) {
    PutCells(questionMark, 1);
    PutCells(blank, 1);
  }
  ReadTypedLine();
  if ((switches & stayOnLine) == 0) EndScreenLine();
}

TextValue TakeTextItem() {
  const TextItem item = TakeItemFrom(typedLine);
  return MakeText(typedLine.bytes.data() + item.start, item.length);
}

}  // namespace typestik
