/*
 * Gives tests scratch folders, a count of the process's open handles through /proc, and errno
 * values under system-neutral names.
 */
#include "support/test_host.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace typestik::testing {

std::filesystem::path MakeScratchFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern then holds the real name. Nothing here
  // removes the folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  return pattern;
}

// The count includes the handle opendir itself holds: with only 0, 1 and 2 open it gives 4.
int OpenHandleCount() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(fds);
  return count;
}

namespace hostFailure {
const OsFailure fileNotFound = ENOENT;
// ENOTDIR means a path component isn't a folder; a missing folder gives ENOENT.
const OsFailure pathNotFound = ENOTDIR;
const OsFailure tooManyFiles = EMFILE;
const OsFailure accessDenied = EACCES;
const OsFailure outOfMemory = ENOMEM;
const OsFailure readOnlyMedium = EROFS;
const OsFailure ioError = EIO;
const OsFailure badHandle = EBADF;
const OsFailure invalidArgument = EINVAL;
const OsFailure diskFull = ENOSPC;
const OsFailure quotaExceeded = EDQUOT;
const OsFailure fileTooLarge = EFBIG;
const OsFailure unlisted = EPROTO;
}  // namespace hostFailure

}  // namespace typestik::testing
