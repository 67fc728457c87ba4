// Records moved from a source catalog to its new catalog in bulk, for the relabelling pass.
//
// The pass takes every record through the same steps, one record at a time:
//   the end test    AtEndOfFile(source), which answers "not at the end";
//   the read        ReadLine(source, inputRecord);
//   the copy        AssignText(outputRecord, inputRecord);
//   the stamp       OverwriteText(outputRecord, labelColumn, 1, letter);
//   the cut         the part SubTextInPlace(outputRecord, 1, cut) gives;
//   the writes      WriteText(target, that part) at `writeTextLocation`, then WriteLineEnd(target)
//                   at `writeLineEndLocation`, both under the trap target set when they run.
// MoveRecordsInBulk makes those steps for as many records in a row as it can prove none of the
// steps fails for, without making them one by one, and stops before the first record it cannot.
// The caller then makes the steps of that record itself, and asks again after it.
#pragma once

#include <cstdint>

#include "core/text_value.h"
#include "textfile/file_table.h"

namespace typestik {

struct RecordSteps {
  FileNumber source = 0;
  FileNumber target = 0;
  std::int16_t labelColumn = 1;
  int cut = 0;  // the most bytes of a record written, 1 to 32750
  const TextValue* letter = nullptr;
  std::uint32_t writeTextLocation = 0;
  std::uint32_t writeLineEndLocation = 0;
};

// The steps of the records that come next, as many as cannot fail, with the trap target now set
// as that of the writes. Afterwards the files, the two records, the store's texts and the memory
// they hold, the location and the trap target are as the steps of those records leave them (the
// location unchanged where none was moved). It raises nothing, and moves none where the source
// or the target is not a disk file of the fast file layer.
void MoveRecordsInBulk(const RecordSteps& steps, TextValue& inputRecord, TextValue& outputRecord);

}  // namespace typestik
