// The names and failures of a POSIX host: no name has a drive, and errno values map to error
// numbers.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "textfile/file_test_support.h"
#include "textfile/file_names.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

TEST_F(FileTest, ANameWithADriveIsDeviceUnavailable) {
  for (const char* name : {"A:CAT.ORV", "c:\\orv\\x.orv", "Z:"}) {
    HostPath host;
    EXPECT_EQ(ErrorOf([&] { HostFileName(PrepareFileName(Text(name)), host); }), 68) << name;
  }
}

TEST_F(FileTest, SystemFailuresMapAsThisHostSortsThem) {
  struct Mapping {
    int failure;
    int other;  // any call but a write
    int write;
  };
  const Mapping mappings[] = {
      {ENOENT, 53, 53},   {ENOTDIR, 76, 76}, {EMFILE, 67, 67},       {ENFILE, 67, 67},
      {EACCES, 75, 75},   {EPERM, 75, 75},   {EISDIR, 75, 75},       {ENOMEM, 7, 7},
      {ENXIO, 68, 68},    {ENODEV, 68, 68},  {EXDEV, 74, 74},        {EROFS, 70, 70},
      {ETXTBSY, 70, 70},  {EBUSY, 70, 70},   {EIO, 72, 72},          {ENAMETOOLONG, 64, 64},
      {EBADF, 51, 51},    {EINVAL, 51, 51},  {ENOSPC, 75, 61},       {EDQUOT, 75, 61},
      {EFBIG, 75, 61},    {EPROTO, 75, 75},  {ELOOP, 75, 75},        {ESPIPE, 75, 75},
  };
  for (const Mapping& m : mappings) {
    EXPECT_EQ(static_cast<int>(SystemFailureError(m.failure)), m.other) << m.failure;
    EXPECT_EQ(static_cast<int>(SystemFailureError(m.failure, FailedCall::Write)), m.write)
        << m.failure;
  }
}

// What the callers of the services act on, by errno: a missing file, a stream with nothing to
// read yet, and the wait that a stop ended; a missing directory and an interrupted call are
// ordinary failures.
TEST_F(FileTest, ErrnoValuesMeanWhatTheCallersActOn) {
  struct Meaning {
    int failure;
    FailureMeaning meaning;
  };
  const Meaning meanings[] = {
      {ENOENT, FailureMeaning::FileMissing},       {EAGAIN, FailureMeaning::NothingYet},
      {EWOULDBLOCK, FailureMeaning::NothingYet},   {ECANCELED, FailureMeaning::StoppedWaiting},
      {ENOTDIR, FailureMeaning::Other},            {EINTR, FailureMeaning::Other},
      {EIO, FailureMeaning::Other},                {EBUSY, FailureMeaning::Other},
  };
  for (const Meaning& m : meanings) {
    EXPECT_EQ(MeaningOf(m.failure), m.meaning) << m.failure;
  }
  EXPECT_EQ(stoppedWhileWaiting, ECANCELED);
}

}  // namespace
}  // namespace typestik::testing
