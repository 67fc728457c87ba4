// The names and failures of Windows: names take drives, and Windows error codes map to error
// numbers by a table of their own.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "textfile/file_test_support.h"
#include "textfile/file_names.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

// The system is given Windows' own separator: a name that begins with one is on the current
// drive, from its root.
TEST_F(FileTest, ANameWithADriveKeepsItsDrive) {
  struct DriveCase {
    const char* name;
    const char* host;
  };
  const DriveCase cases[] = {
      {"A:CAT.ORV", "A:CAT.ORV"},     {"c:\\orv\\x.orv", "C:\\ORV\\X.ORV"},
      {"Z:", "Z:"},                   {"d:/orv/x", "D:\\ORV\\X"},
      {"\\dir\\m31", "\\DIR\\M31"}, {"/dir/m31", "\\DIR\\M31"}};
  for (const DriveCase& c : cases) {
    HostPath host;
    EXPECT_EQ(ErrorOf([&] { HostFileName(PrepareFileName(Text(c.name)), host); }), 0) << c.name;
    EXPECT_EQ(std::string(host.view()), c.host);
  }
}

// Codes 1 to 33 are the DOS extended errors, mapped as the PC mapped them; the others are the
// codes Windows added for the same kinds.
TEST_F(FileTest, WindowsErrorCodesMapAsThePcSortedThem) {
  struct Mapping {
    DWORD failure;
    int other;  // any call but a write
    int write;
  };
  const Mapping mappings[] = {
      {ERROR_INVALID_FUNCTION, 75, 75},
      {ERROR_FILE_NOT_FOUND, 53, 53},
      {ERROR_PATH_NOT_FOUND, 76, 76},
      {ERROR_TOO_MANY_OPEN_FILES, 67, 67},
      {ERROR_ACCESS_DENIED, 75, 75},
      {ERROR_INVALID_HANDLE, 51, 51},
      {ERROR_ARENA_TRASHED, 242, 242},
      {ERROR_NOT_ENOUGH_MEMORY, 7, 7},
      {ERROR_INVALID_BLOCK, 242, 242},
      {ERROR_BAD_ENVIRONMENT, 242, 242},
      {ERROR_BAD_FORMAT, 51, 51},
      {ERROR_INVALID_ACCESS, 51, 51},
      {ERROR_INVALID_DATA, 51, 51},
      {ERROR_OUTOFMEMORY, 7, 7},
      {ERROR_INVALID_DRIVE, 68, 68},
      {ERROR_CURRENT_DIRECTORY, 75, 75},
      {ERROR_NOT_SAME_DEVICE, 74, 74},
      {ERROR_NO_MORE_FILES, 53, 53},
      {ERROR_WRITE_PROTECT, 70, 70},
      {ERROR_BAD_UNIT, 68, 68},
      {ERROR_NOT_READY, 71, 71},
      {ERROR_BAD_COMMAND, 51, 51},
      {ERROR_CRC, 72, 72},
      {ERROR_BAD_LENGTH, 51, 51},
      {ERROR_SEEK, 72, 72},
      {ERROR_NOT_DOS_DISK, 72, 72},
      {ERROR_SECTOR_NOT_FOUND, 72, 72},
      {ERROR_OUT_OF_PAPER, 27, 27},
      {ERROR_WRITE_FAULT, 72, 72},
      {ERROR_READ_FAULT, 72, 72},
      {ERROR_GEN_FAILURE, 57, 57},
      {ERROR_SHARING_VIOLATION, 70, 70},
      {ERROR_LOCK_VIOLATION, 70, 70},
      {ERROR_BAD_NETPATH, 76, 76},
      {ERROR_DEV_NOT_EXIST, 68, 68},
      {ERROR_BAD_NET_NAME, 76, 76},
      {ERROR_INVALID_PARAMETER, 51, 51},
      {ERROR_INVALID_NAME, 64, 64},
      {ERROR_BAD_PATHNAME, 76, 76},
      {ERROR_FILENAME_EXCED_RANGE, 64, 64},
      {ERROR_DIRECTORY, 76, 76},
      {ERROR_NO_MEDIA_IN_DRIVE, 71, 71},
      {ERROR_IO_DEVICE, 72, 72},
      {ERROR_FILE_CORRUPT, 72, 72},
      {483, 72, 72},  // ERROR_DEVICE_HARDWARE_ERROR
      {ERROR_NO_SYSTEM_RESOURCES, 7, 7},
      {ERROR_NOT_ENOUGH_QUOTA, 7, 7},
      // The medium took no more: a full disk on a write only.
      {ERROR_HANDLE_DISK_FULL, 75, 61},
      {ERROR_DISK_FULL, 75, 61},
      {ERROR_FILE_TOO_LARGE, 75, 61},
      {1295, 75, 61},  // ERROR_DISK_QUOTA_EXCEEDED
      // Codes the table does not list.
      {ERROR_NOT_SUPPORTED, 75, 75},
      {ERROR_ALREADY_EXISTS, 75, 75},
      {ERROR_BROKEN_PIPE, 75, 75},
      {ERROR_OPERATION_ABORTED, 75, 75},
  };
  for (const Mapping& m : mappings) {
    const auto failure = static_cast<OsFailure>(m.failure);
    EXPECT_EQ(static_cast<int>(SystemFailureError(failure)), m.other) << m.failure;
    EXPECT_EQ(static_cast<int>(SystemFailureError(failure, FailedCall::Write)), m.write)
        << m.failure;
  }
}

// What the callers of the services act on, by Windows error code: only a missing file, and the
// program's own code for a wait that a stop ended. The codes that have the numbers of POSIX's
// ECANCELED (105 under mingw-w64) and EAGAIN (11) are failures like any other here.
TEST_F(FileTest, WindowsErrorCodesMeanWhatTheCallersActOn) {
  struct Meaning {
    DWORD failure;
    FailureMeaning meaning;
  };
  const Meaning meanings[] = {
      {ERROR_FILE_NOT_FOUND, FailureMeaning::FileMissing},
      {ERROR_PATH_NOT_FOUND, FailureMeaning::Other},
      {ERROR_NO_MORE_FILES, FailureMeaning::Other},
      {ERROR_SEM_OWNER_DIED, FailureMeaning::Other},
      {ERROR_BAD_FORMAT, FailureMeaning::Other},
      {ERROR_OPERATION_ABORTED, FailureMeaning::Other},
      {ERROR_NO_DATA, FailureMeaning::Other},
      {ERROR_IO_PENDING, FailureMeaning::Other},
  };
  for (const Meaning& m : meanings) {
    EXPECT_EQ(MeaningOf(static_cast<OsFailure>(m.failure)), m.meaning) << m.failure;
  }
  EXPECT_EQ(MeaningOf(stoppedWhileWaiting), FailureMeaning::StoppedWaiting);
  EXPECT_EQ(static_cast<DWORD>(stoppedWhileWaiting) & APPLICATION_ERROR_MASK,
            static_cast<DWORD>(APPLICATION_ERROR_MASK));
  EXPECT_EQ(static_cast<int>(SystemFailureError(static_cast<OsFailure>(ERROR_SEM_OWNER_DIED))), 75);
}

}  // namespace
}  // namespace typestik::testing
