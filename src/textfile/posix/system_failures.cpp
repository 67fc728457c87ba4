// SystemFailureTable on POSIX: errno values.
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

std::string SystemFailureText(OsFailure failure) { return std::strerror(failure); }

}  // namespace typestik
