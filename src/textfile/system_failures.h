// How the failures that the operating system reports become error numbers.
//
// One table serves every system call of the file subsystem. The system's own failure kinds
// (errno values; Windows error codes on Windows) are sorted into the PC's kinds as this host has
// them; a kind that the table does not list is error 75, as every unlisted failure always was.
// Each host's table sits beside its file services: system_failures.cpp for POSIX,
// windows_system_failures.cpp for Windows.
#pragma once

#include <cstdint>

#include "core/error_trap.h"
#include "textfile/os_files.h"

namespace typestik {

struct SystemFailureMapping {
  OsFailure failure;
  ErrorNumber number;
};

enum class FailedCall { Other, Write };

ErrorNumber SystemFailureError(OsFailure failure, FailedCall call = FailedCall::Other) noexcept;

// Raises the error that the failure maps to.
[[noreturn]] void RaiseSystemFailure(OsFailure failure, FailedCall call = FailedCall::Other);

}  // namespace typestik
