// How the failures that the operating system reports become error numbers.
//
// One table serves every system call of the file subsystem. The system's own failure kinds
// (errno values) are sorted into the PC's kinds as this host has them; a kind that the table does
// not list is error 75, as every unlisted failure always was.
#pragma once

#include <cerrno>
#include <cstdint>

#include "core/error_trap.h"
#include "textfile/os_files.h"

namespace typestik {

struct SystemFailureMapping {
  OsFailure failure;
  ErrorNumber number;
};

inline constexpr SystemFailureMapping systemFailureTable[] = {
    {ENOENT, ErrorNumber::FileNotFound},
    // The file services report a missing directory of the path as ENOTDIR (os_files.h), the
    // kind the system itself gives for a path that runs through a file.
    {ENOTDIR, ErrorNumber::PathNotFound},
    {EMFILE, ErrorNumber::TooManyFiles},
    {ENFILE, ErrorNumber::TooManyFiles},
    {EACCES, ErrorNumber::PathFileAccessError},
    {EPERM, ErrorNumber::PathFileAccessError},
    {EISDIR, ErrorNumber::PathFileAccessError},
    {ENOMEM, ErrorNumber::OutOfMemory},
    {ENXIO, ErrorNumber::DeviceUnavailable},
    {ENODEV, ErrorNumber::DeviceUnavailable},
    {EXDEV, ErrorNumber::DifferentDevice},
    {EROFS, ErrorNumber::PermissionDenied},
    {ETXTBSY, ErrorNumber::PermissionDenied},
    {EBUSY, ErrorNumber::PermissionDenied},
    {EIO, ErrorNumber::DiskMediaError},
    {ENAMETOOLONG, ErrorNumber::BadFileName},
    {EBADF, ErrorNumber::InternalError},
    {EINVAL, ErrorNumber::InternalError},
};

// On a write these mean that the medium took no more: the disk is full. A file-size limit
// (EFBIG) counts as a full disk, which is why SIGXFSZ is ignored (ConnectFiles).
inline constexpr OsFailure diskFullFailures[] = {ENOSPC, EDQUOT, EFBIG};

inline constexpr ErrorNumber unlistedSystemFailure = ErrorNumber::PathFileAccessError;

enum class FailedCall { Other, Write };

ErrorNumber SystemFailureError(OsFailure failure, FailedCall call = FailedCall::Other) noexcept;

// Raises the error that the failure maps to.
[[noreturn]] void RaiseSystemFailure(OsFailure failure, FailedCall call = FailedCall::Other);

}  // namespace typestik
