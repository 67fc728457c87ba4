#include "core/termination.h"

#include <cstdlib>
#include <string>

#include "core/error_trap.h"

namespace typestik {

EndOfProgramHooks endOfProgramHooks;

namespace {

bool settling = false;
bool ending = false;
bool reported = false;

void PutReportPiece(const std::string& piece) {
  if (endOfProgramHooks.putCells != nullptr) {
    endOfProgramHooks.putCells(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  }
}

}  // namespace

bool MemoryToStart() noexcept {
  // Enough for the exceptions' own reserve, which the runtime takes at start only when it can, and
  // for the console's and the file table's first needs; what the run needs later is its own
  // error 7.
  constexpr std::size_t startNeeds = 512 * 1024;
  void* probe = std::malloc(startNeeds);
  if (probe == nullptr) return false;
  std::free(probe);
  return true;
}

void StartProgram() {
  reported = false;
  if (endOfProgramHooks.takeStopRequest != nullptr && endOfProgramHooks.takeStopRequest()) {
    EndProgram();
  }
  errorTrap = ErrorTrap{};
  currentLocation = 0;
  ending = false;
}

void SettlePendingOutput() {
  if (settling || endOfProgramHooks.settlePendingOutput == nullptr) return;
  settling = true;
  struct Reset {
    ~Reset() { settling = false; }
  } reset;
  endOfProgramHooks.settlePendingOutput();
}

void ReportUnhandledError() {
  if (endOfProgramHooks.finishTones != nullptr) endOfProgramHooks.finishTones();
  if (endOfProgramHooks.endScreenLine != nullptr) endOfProgramHooks.endScreenLine();
  reported = true;
  PutReportPiece(UnhandledErrorText());
  EndProgram();
}

void EndProgramForStop() {
  if (endOfProgramHooks.takeStopRequest != nullptr) endOfProgramHooks.takeStopRequest();
  EndProgram();
}

std::string UnhandledErrorText() {
  std::string text = "Error " + std::to_string(errorTrap.lastError);
  if (errorTrap.errorLocation != 0) {
    text += " at pgm-ctr: " + std::to_string(errorTrap.errorLocation);
  }
  return text;
}

bool UnhandledErrorReported() noexcept { return reported; }

void EndProgram() {
  // A failure inside one of the steps can bring the end back here; the steps already run are not
  // run again, and the end completes all the same.
  if (!ending) {
    ending = true;
    if (endOfProgramHooks.finishTones != nullptr) endOfProgramHooks.finishTones();
    if (endOfProgramHooks.closeAllFiles != nullptr) endOfProgramHooks.closeAllFiles();
    if (endOfProgramHooks.giveBackDisplay != nullptr) endOfProgramHooks.giveBackDisplay();
  }
  throw ProgramEnded{};
}

}  // namespace typestik
