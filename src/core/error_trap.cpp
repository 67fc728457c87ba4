#include "core/error_trap.h"

#include "core/termination.h"

namespace typestik {

ErrorTrap errorTrap;
std::uint32_t currentLocation = 0;

void SetErrorTrap(TrapLabel target) noexcept { errorTrap.trapTarget = target; }

namespace {

[[noreturn]] void Decide(ErrorNumber number, std::uint32_t location, TrapLabel target,
                         int systemFailure) {
  const int value = static_cast<int>(number);
  errorTrap.lastError = value;
  errorTrap.systemFailure = systemFailure;
  if (value >= firstInternalError) ReportUnhandledError();  // location kept as it was
  errorTrap.errorLocation = location;
  if (!errorTrap.handlerActive && target != noTrapTarget) {
    errorTrap.handlerActive = true;
    throw TrapDiversion{target};
  }
  ReportUnhandledError();
}

}  // namespace

void RaiseError(ErrorNumber number) { RaiseError(number, currentLocation); }

void RaiseError(ErrorNumber number, std::uint32_t location) {
  // Output handed over late may have failed before this error happened: that failure, raised by
  // the settle hook, comes first, as it would have without the gathering.
  SettlePendingOutput();
  Decide(number, location, errorTrap.trapTarget, 0);
}

void RaiseSystemError(ErrorNumber number, int systemFailure) {
  SettlePendingOutput();  // as for RaiseError
  Decide(number, currentLocation, errorTrap.trapTarget, systemFailure);
}

void RaiseErrorOf(ErrorNumber number, std::uint32_t location, TrapLabel targetThen,
                  int systemFailure) {
  Decide(number, location, targetThen, systemFailure);
}

}  // namespace typestik
