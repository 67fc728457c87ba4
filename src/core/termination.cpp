#include "core/termination.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error_trap.h"
#include "core/exit_stack.h"
#include "core/fixed_text.h"
#include "core/stops.h"

namespace typestik {

EndOfProgramHooks endOfProgramHooks;

namespace {

bool settling = false;
bool ending = false;
bool reported = false;
bool stopEndsPass = false;

// The report's text, made without allocating: the error it tells is often that memory ran out.
struct ReportText {
  char bytes[48] = {};  // "Error 255 at pgm-ctr: 4294967295" and room to spare
  std::size_t length = 0;
  std::string_view view() const noexcept { return {bytes, length}; }
};

ReportText MakeReportText() noexcept {
  ReportText report;
  FixedText text{report.bytes};
  text.Put("Error ");
  text.Number(static_cast<std::uint32_t>(errorTrap.lastError));
  if (errorTrap.errorLocation != 0) {
    text.Put(" at pgm-ctr: ");
    text.Number(errorTrap.errorLocation);
  }
  report.length = text.length;
  return report;
}

void PutReportPiece(std::string_view piece) {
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
  PutReportPiece(MakeReportText().view());
  EndProgram();
}

void EndProgramForStop() {
  if (endOfProgramHooks.takeStopRequest != nullptr) endOfProgramHooks.takeStopRequest();
  EndProgram();
}

void SetStopEndsPass(bool ends) noexcept { stopEndsPass = ends; }

void CheckStopInPass() {
  // The stop key typed at the terminal is read here too, as a stop signal is seen at once: a
  // look every few milliseconds, a read of the terminal beside the loads of the pass.
  static std::chrono::steady_clock::time_point nextLook;
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextLook) {
    nextLook = now + std::chrono::milliseconds(5);
    ReadWatchedInput();
  }
  if (stopEndsPass && StopRequestPending()) EndProgramForStop();
}

std::string UnhandledErrorText() { return std::string(MakeReportText().view()); }

bool UnhandledErrorReported() noexcept { return reported; }

void EndProgram() {
  // A failure inside one of the steps can bring the end back here; the steps already run are not
  // run again, and the end completes all the same.
  if (!ending) {
    ending = true;
    RunOrderlyExitSteps();
  }
  throw ProgramEnded{};
}

}  // namespace typestik
