// Error numbers and the error trap.
//
// Every operation that can fail raises an error number and does not return. RaiseError decides
// where the flow goes on: with a trap target set and no earlier error being handled, the running
// statement is abandoned by a TrapDiversion that the program flow's dispatcher catches and turns
// into a jump to the target's label. Otherwise the unhandled-error report is shown and the
// program ends. The trap fires once: after the first trapped error every further error is
// reported, whatever target is set. Numbers 241 and above are internal failures and are never
// trapped.
#pragma once

#include <cstdint>

namespace typestik {

enum class ErrorNumber : std::uint8_t {
  BadArgument = 5,
  OutOfMemory = 7,
  TooManyTexts = 14,
  TextTooLong = 15,
  OutOfPaper = 27,
  InternalError = 51,
  FileNotOpen = 52,
  FileNotFound = 53,
  WrongFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  DiskFull = 61,
  ReadPastEnd = 62,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  DifferentDevice = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
  MemoryDamaged = 242,
};

// The first number that names an internal failure; these are never trapped.
inline constexpr int firstInternalError = 241;

// A label of the program flow that an error can divert to. The flow names its own labels; the
// trap only keeps them.
using TrapLabel = int;
inline constexpr TrapLabel noTrapTarget = 0;

struct ErrorTrap {
  TrapLabel trapTarget = noTrapTarget;
  bool handlerActive = false;
  int lastError = 0;                // number of the most recent error, 0 for none
  std::uint32_t errorLocation = 0;  // place of the most recent trapped-or-reported failure
  // The failure that the system reported for the most recent error, in the system's own terms
  // (an errno value; a Windows error code on Windows), 0 when the error did not come from it.
  int systemFailure = 0;
};

// The one trap record of the program.
extern ErrorTrap errorTrap;

// The location number of the flow's place now running. The flow sets it before each operation
// that can fail, so that an operation deep below can raise its error without knowing its caller.
extern std::uint32_t currentLocation;

void SetErrorTrap(TrapLabel target) noexcept;

// Raised at the location now running.
[[noreturn]] void RaiseError(ErrorNumber number);
[[noreturn]] void RaiseError(ErrorNumber number, std::uint32_t location);

// An error that the system's failure `systemFailure` maps to, raised at the location now running.
[[noreturn]] void RaiseSystemError(ErrorNumber number, int systemFailure);

// Raises an error that belongs to an earlier operation whose outcome was only learnt now (output
// gathered and handed to the system later). It is decided with the trap target that was in force
// when that operation ran; nothing observable can have happened in between.
[[noreturn]] void RaiseErrorOf(ErrorNumber number, std::uint32_t location, TrapLabel targetThen,
                               int systemFailure = 0);

// Thrown by RaiseError when the error is trapped; the flow's dispatcher continues at `target`.
struct TrapDiversion {
  TrapLabel target;
};

}  // namespace typestik
