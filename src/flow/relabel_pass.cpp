#include "flow/relabel_pass.h"

#include "core/termination.h"
#include "textfile/line_io.h"
#include "textfile/record_move.h"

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
  // The records that come next, as many as the steps below cannot fail for, are moved in bulk
  // as those steps would move them; the steps themselves take the first record that is not one.
  const RecordSteps steps{sourceFile,
                          targetFile,
                          labelColumn,
                          outputLimit,
                          &flow.labelLetter,
                          static_cast<std::uint32_t>(Location::PassWriteText),
                          static_cast<std::uint32_t>(Location::PassWriteLineEnd)};
  for (;;) {
    // Between records, at least once for every load of the source: the records moved in bulk
    // stop at the end of each load.
    CheckStopInPass();
    // The trap target is the writes' here, as the steps below leave it.
    MoveRecordsInBulk(steps, flow.inputRecord, flow.outputRecord);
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
