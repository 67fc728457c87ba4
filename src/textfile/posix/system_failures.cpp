// SystemFailureTable on POSIX: errno values, and what the few that shared code acts on mean.
#include <cerrno>
#include <cstring>

#include "textfile/system_failures.h"

namespace typestik {
namespace {

constexpr SystemFailureMapping errnoTable[] = {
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
constexpr OsFailure errnoDiskFull[] = {ENOSPC, EDQUOT, EFBIG};

}  // namespace

constinit const std::span<const SystemFailureMapping> systemFailureTable(errnoTable);
constinit const std::span<const OsFailure> diskFullFailures(errnoDiskFull);

// None of the calls that the file services make reports ECANCELED (it belongs to asynchronous
// transfers, which they do not use), so it is free to tell a wait that a stop ended.
const OsFailure stoppedWhileWaiting = ECANCELED;

FailureMeaning MeaningOf(OsFailure failure) noexcept {
  switch (failure) {
    case ENOENT:
      return FailureMeaning::FileMissing;
    case EAGAIN:  // the same as EWOULDBLOCK on Linux
      return FailureMeaning::NothingYet;
    case ECANCELED:
      return FailureMeaning::StoppedWaiting;
    default:
      return FailureMeaning::Other;
  }
}

std::string SystemFailureText(OsFailure failure) { return std::strerror(failure); }

}  // namespace typestik
