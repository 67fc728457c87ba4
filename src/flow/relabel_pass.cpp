#include "flow/relabel_pass.h"

#include <algorithm>
#include <cstring>

#include "core/text_store_queries.h"
#include "textfile/bulk_lane.h"
#include "textfile/line_io.h"

namespace typestik {

namespace {

constexpr FileNumber sourceFile = 1;
constexpr FileNumber targetFile = 2;

// The column is kept in single precision and rounded to the nearest integer (halves away from
// zero) where it is used, which always gives 88. Done here rather than by the library's lround.
std::int16_t LabelColumn(float labelPosition) {
  const float away = labelPosition < 0 ? -0.5f : 0.5f;
  return static_cast<std::int16_t>(labelPosition + away);
}

// The records whose steps cannot fail, moved straight from the source's buffer into the target's
// gathering buffer, as many as there are in a row. For such a record the steps come down to their
// bytes: the line's first `outputLimit` bytes with the letter over the label column, and the line
// end. Whether a record is one is asked before its line is taken:
// - the store has no memory limit and room for another text, so that every test it makes passes
//   while it holds no more texts than now, and the steps of a record hold as many afterwards;
// - the line lies whole in the buffer, where ReadLine takes it without a load, and is not empty;
//   the end test before it then answers "not at the end" and changes nothing;
// - FillText of it into the input record needs no allocation;
// - the copy into the output record fits that variable's block, and the stamp cannot fail: its
//   column is at least 1;
// - both writes are gathered without handing anything over, so they cannot fail either.
// The first record that is not one is left to the steps themselves. Only the last record moved
// here is put into the two variables, as its steps would have left them. The steps before it would
// only have exchanged the input record's block for blocks the store keeps and given them back, so
// the store ends holding the same texts and the same memory as the steps leave it; which kept
// blocks it holds may differ, which nothing can observe. The files, the location and the trap
// target end as the steps leave them too.
void RelabelHeldRecords(FlowVariables& flow, std::int16_t labelColumn) {
  if (labelColumn < 1 || !StoreHasRoomForAnyText()) return;
  SetErrorTrap(WriteFailureEnding);  // in force for the writes, whose calls keep it
  BulkLane lane = OpenBulkLane(sourceFile, targetFile);
  const TextPart letter = WholeText(flow.labelLetter);
  TextPart last;
  for (;;) {
    const TextPart line = PeekLaneLine(lane);
    if (line.bytes == nullptr) break;
    const auto length = static_cast<std::size_t>(line.length);
    const auto cut = static_cast<std::uint32_t>(std::min(line.length, outputLimit));
    if (!FillTextNeedsNoAllocation(flow.inputRecord, length) ||
        !AssignTextKeepsBlock(flow.outputRecord, length)) {
      break;
    }
    std::uint8_t* to = LaneRoom(lane, cut + 2, 2);
    if (to == nullptr) break;
    TakeLaneLine(lane, line);
    std::memcpy(to, line.bytes, cut);
    OverwriteBytes(to, static_cast<int>(cut), labelColumn, 1, letter);
    LaneWrite(lane, cut, static_cast<std::uint32_t>(Location::PassWriteText));
    LaneLineEnd(lane, static_cast<std::uint32_t>(Location::PassWriteLineEnd));
    last = line;
  }
  CloseBulkLane(lane);
  if (last.bytes == nullptr) return;
  At(Location::PassWriteLineEnd);
  // The last line's bytes are still where they were read: nothing has loaded since.
  FillText(flow.inputRecord, last.bytes, static_cast<std::size_t>(last.length));
  AssignText(flow.outputRecord, flow.inputRecord);
  OverwriteText(flow.outputRecord, labelColumn, 1, flow.labelLetter);
}

}  // namespace

void RelabelPass(FlowVariables& flow) {
  // Nothing in the pass changes the column, so rounding it once gives what rounding it for every
  // record would.
  const std::int16_t labelColumn = LabelColumn(flow.labelPosition);
  // An existing new catalog has kept its bytes through the letter dialogue, so that a change of
  // mind there loses nothing; from here on it is the new one.
  SetErrorTrap(WriteFailureEnding);
  At(Location::PassEmptyTarget);
  EmptyFile(targetFile);
  for (;;) {
    RelabelHeldRecords(flow, labelColumn);
    SetErrorTrap(ReadFailureEnding);
    At(Location::PassEndTest);
    if (AtEndOfFile(sourceFile)) {
      SetErrorTrap(FinishedEnding);  // in force while the ending runs
      return;
    }
    At(Location::PassRead);
    ReadLine(sourceFile, flow.inputRecord);

    SetErrorTrap(WriteFailureEnding);
    At(Location::PassCopy);
    AssignText(flow.outputRecord, flow.inputRecord);
    At(Location::PassStamp);
    OverwriteText(flow.outputRecord, labelColumn, 1, flow.labelLetter);
    // The cut is written before any other text is made or given back, so it is read where it
    // lies in the output record.
    At(Location::PassCut);
    const TextPart written = SubTextInPlace(flow.outputRecord, 1, outputLimit);
    At(Location::PassWriteText);
    WriteText(targetFile, written);
    At(Location::PassWriteLineEnd);
    WriteLineEnd(targetFile);
  }
}

}  // namespace typestik
