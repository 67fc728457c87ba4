/*
 * Turns a system failure into an error number by searching the host's tables, then raises that
 * number along with the failure itself.
 */
#include "textfile/system_failures.h"

#include "core/termination.h"

namespace typestik {

ErrorNumber SystemFailureError(OsFailure failure, FailedCall call) noexcept {
  // Checked before the table, so on a write these failures give DiskFull whatever the table lists
  // for them.
  if (call == FailedCall::Write) {
    for (const OsFailure full : diskFullFailures) {
      if (failure == full) return ErrorNumber::DiskFull;
    }
  }
  for (const SystemFailureMapping& mapping : systemFailureTable) {
    if (mapping.failure == failure) return mapping.number;
  }
  return ErrorNumber::PathFileAccessError;  // every unlisted failure
}

void RaiseSystemFailure(OsFailure failure, FailedCall call) {
  // Tested before the mapping, which would make an ended wait an ordinary error.
  if (MeaningOf(failure) == FailureMeaning::StoppedWaiting) EndProgramForStop();
  RaiseSystemError(SystemFailureError(failure, call), failure);
}

}  // namespace typestik
