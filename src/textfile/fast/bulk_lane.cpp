/*
 * Opens a line run on the source and a gather run on the target as one lane, gives its output the
 * two record locations, and ends both on closing.
 */
#include "textfile/fast/bulk_lane.h"

#include "textfile/fast/entry_runs.h"

namespace typestik {

BulkLane OpenBulkLane(FileNumber source, FileNumber target, std::uint32_t recordLocation,
                      std::uint32_t recordLineEndLocation) noexcept {
  BulkLane lane{StartLineRun(source), StartGatherRun(target)};
  lane.output.recordLocation = recordLocation;
  lane.output.recordLineEndLocation = recordLineEndLocation;
  return lane;
}

void CloseBulkLane(BulkLane& lane) noexcept {
  EndLineRun(lane.lines);
  EndGatherRun(lane.output);
}

}  // namespace typestik
