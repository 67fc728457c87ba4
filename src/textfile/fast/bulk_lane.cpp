#include "textfile/bulk_lane.h"

#include "textfile/fast/entry_runs.h"

namespace typestik {

BulkLane OpenBulkLane(FileNumber source, FileNumber target) noexcept {
  return {StartLineRun(source), StartGatherRun(target)};
}

void CloseBulkLane(BulkLane& lane) noexcept {
  EndLineRun(lane.lines);
  EndGatherRun(lane.output);
}

}  // namespace typestik
