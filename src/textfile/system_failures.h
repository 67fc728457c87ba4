// How the failures that the operating system reports become error numbers.
//
// One table serves every system call of the file subsystem. The system's own failure kinds
// (errno values; Windows error codes on Windows) are sorted into the PC's kinds as this host has
// them; a kind that the table does not list is error 75, as every unlisted failure always was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error_trap.h"
#include "textfile/os_files.h"

namespace typestik {

struct SystemFailureMapping {
  OsFailure failure;
  ErrorNumber number;
};

// This host's table, in the file beside its file services (posix/system_failures.cpp,
// windows/system_failures.cpp), and the failures that on a write mean the disk is full.
extern const std::span<const SystemFailureMapping> systemFailureTable;
extern const std::span<const OsFailure> diskFullFailures;

enum class FailedCall { Other, Write };

// The system's own words for the failure, as its tools say it ("No such file or directory"): one
// line, without a full stop at its end. Empty when the system has none.
std::string SystemFailureText(OsFailure failure);

ErrorNumber SystemFailureError(OsFailure failure, FailedCall call = FailedCall::Other) noexcept;

// Raises the error that the failure maps to. A wait for a slow file or device that a stop request
// or a hangup ended (FailureMeaning::StoppedWaiting) is no failure: the program ends as a stop
// does.
[[noreturn]] void RaiseSystemFailure(OsFailure failure, FailedCall call = FailedCall::Other);

}  // namespace typestik
