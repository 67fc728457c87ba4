// Opening and closing: the rules for Input and Output, device names, name matching, failures of
// every system call of an open, and the order of closing.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "posix_process_support.h"
#include "support/case_names.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

int Open(FileNumber number, std::string_view name, FileMode mode, std::int16_t recordLength = 128) {
  return ErrorOf([&] { OpenFile(number, Text(name), mode, recordLength); });
}

ino_t InodeOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_ino;
}

mode_t PermissionsOf(const std::string& name) {
  struct stat st {};
  stat(name.c_str(), &st);
  return st.st_mode & 07777;
}

using OpenCloseTest = FileTest;

TEST_F(OpenCloseTest, MissingInputIsFileNotFoundAndCreatesNothing) {
  EXPECT_EQ(Open(1, "none.orv", FileMode::Input), 53);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_TRUE(DirectoryNames().empty());
  WriteFileBytes("NONE.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "none.orv", FileMode::Input), 0);  // the number is free again
}

TEST_F(OpenCloseTest, BadNamesAndArgumentsFailBeforeAnyFileIsTouched) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  EXPECT_EQ(Open(1, "", FileMode::Input), 64);
  EXPECT_EQ(Open(1, "C?T.ORV", FileMode::Input), 64);
  EXPECT_EQ(Open(2, "*.ORV", FileMode::Output), 64);
  EXPECT_EQ(Open(1, "CAT.ORV", FileMode::Input, 0), 5);
  EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output, -1), 5);  // checked before it becomes 1
  EXPECT_EQ(Open(1, std::string("CAT\0.ORV", 8), FileMode::Input), 64);
  EXPECT_EQ(Open(1, "A:CAT.ORV", FileMode::Input), 68);
  EXPECT_EQ(OsCallCount(OsCall::OpenExisting), 0u);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"CAT.ORV"});
}

TEST_F(OpenCloseTest, NumberAlreadyOpenIsRefusedAndTheOpenFileStaysAsItWas) {
  WriteFileBytes("CAT.ORV", "A\r\nB\r\n");
  ASSERT_EQ(Open(1, "CAT.ORV", FileMode::Input), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Open(1, "CAT.ORV", FileMode::Input), 55);
  EXPECT_EQ(Open(1, "NEW.ORV", FileMode::Output), 55);
  EXPECT_FALSE(Exists("NEW.ORV"));
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "B");
}

// Any 16-bit number is a key, small or not: each finds its own entry, refuses a second open, and
// is free again once closed.
TEST_F(OpenCloseTest, AnyNumberIsAKey) {
  WriteFileBytes("CAT.ORV", "A\r\nB\r\n");
  const FileNumber numbers[] = {1, 0, 255, 256, -1, 32767, -32768};
  for (FileNumber number : numbers) {
    ASSERT_EQ(Open(number, "CAT.ORV", FileMode::Input), 0) << number;
  }
  for (FileNumber number : numbers) {
    const FileEntry* entry = FindFileEntry(number);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->number, number);
    EXPECT_EQ(Open(number, "CAT.ORV", FileMode::Input), 55) << number;
  }
  EXPECT_EQ(FindFileEntry(2), nullptr);
  EXPECT_EQ(FindFileEntry(-2), nullptr);
  for (FileNumber number : numbers) {
    ASSERT_EQ(ErrorOf([&] { CloseFile(number); }), 0) << number;
    EXPECT_EQ(FindFileEntry(number), nullptr) << number;
  }
  EXPECT_EQ(fileTable, nullptr);
  ASSERT_EQ(Open(-1, "CAT.ORV", FileMode::Input), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(-1); }), 0);
  EXPECT_EQ(Bytes(line), "A");
}

TEST_F(OpenCloseTest, OutputCreatesAMissingFileEmpty) {
  ASSERT_EQ(Open(2, "new.orv", FileMode::Output), 0);
  EXPECT_EQ(FindFileEntry(2)->kind, FileKind::DiskFile);
  EXPECT_EQ(FindFileEntry(2)->recordLength, 1);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

TEST_F(OpenCloseTest, OutputKeepsAnExistingFileUntilItIsEmptiedInPlace) {
  WriteFileBytes("NEW.ORV", "old catalog\r\n");
  chmod("NEW.ORV", 0640);
  const ino_t inode = InodeOf("NEW.ORV");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old catalog\r\n");
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");  // before anything is written or closed
  EXPECT_EQ(InodeOf("NEW.ORV"), inode);
  EXPECT_EQ(PermissionsOf("NEW.ORV"), 0640u);
  EXPECT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");  // closing adds nothing, no 26

  // Closed before it is emptied, it is as it was, byte for byte.
  WriteFileBytes("NEW.ORV", "old catalog\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old catalog\r\n");
}

TEST_F(OpenCloseTest, EmptyingThatFailsKeepsTheBytesAndTheFileOpen) {
  WriteFileBytes("NEW.ORV", "old catalog\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  PlanOsFailure(OsCall::Cut, 1, EIO);
  EXPECT_EQ(ErrorOf([] { EmptyFile(2); }), 72);
  EXPECT_NE(FindFileEntry(2), nullptr);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old catalog\r\n");
  EXPECT_EQ(ErrorOf([] { EmptyFile(2); }), 0);  // the next try
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  CloseFile(2);
  // Only a file opened for output can be emptied.
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(Open(1, "CAT.ORV", FileMode::Input), 0);
  EXPECT_EQ(ErrorOf([] { EmptyFile(1); }), 54);
  EXPECT_EQ(ErrorOf([] { EmptyFile(3); }), 52);
  EXPECT_EQ(ReadFileBytes("CAT.ORV"), "A\r\n");
}

// A file whose permission bits let nobody write it is read-only for every user, as the PC's
// read-only attribute was: the superuser, who may write any file, gets the same error 75.
TEST_F(OpenCloseTest, ReadOnlyOutputIsAccessErrorAndKeepsItsContentForEveryUser) {
  for (const bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "an ordinary user" : "the superuser");
    WriteFileBytes("NEW.ORV", "keep me\r\n");
    chmod("NEW.ORV", 0444);
    chmod(".", 0777);
    const int status = RunInChild([unprivileged] {
      if (unprivileged && !DropPrivileges()) _exit(99);
      _exit(Open(2, "NEW.ORV", FileMode::Output));
    });
    EXPECT_EQ(status, 75);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "keep me\r\n");
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    chmod("NEW.ORV", 0644);
  }
}

// The permission bits decide, for the superuser the tests run as too: no write bit at all is a
// read-only file, any one write bit a writable one.
TEST_F(OpenCloseTest, OnlyAFileWithoutAnyWriteBitIsReadOnly) {
  struct Bits {
    mode_t permissions;
    int error;
  };
  const Bits table[] = {{0444, 75}, {0400, 75}, {0555, 75}, {0000, 75}, {04444, 75},
                        {0644, 0},  {0200, 0},  {0020, 0},  {0002, 0}};
  for (const Bits& bits : table) {
    SCOPED_TRACE(::testing::Message() << "permissions 0" << std::oct << bits.permissions);
    WriteFileBytes("NEW.ORV", "keep me\r\n");
    ASSERT_EQ(chmod("NEW.ORV", bits.permissions), 0);
    EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output), bits.error);
    EXPECT_EQ(FindFileEntry(2) != nullptr, bits.error == 0);
    EXPECT_EQ(CloseAllFiles(), 0);
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "keep me\r\n");
    EXPECT_EQ(PermissionsOf("NEW.ORV"), bits.permissions);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
    chmod("NEW.ORV", 0644);
  }
}

TEST_F(OpenCloseTest, OutputInAReadOnlyDirectoryIsAccessError) {
  mkdir("RO", 0555);
  const int status = RunInChild([] {
    if (!DropPrivileges()) _exit(99);
    _exit(Open(2, "RO\\NEW.ORV", FileMode::Output));
  });
  EXPECT_EQ(status, 75);
  EXPECT_FALSE(Exists("RO/NEW.ORV"));
}

struct PathCase {
  const char* name;
  FileMode mode;
  int error;
};

class PathFaultTest : public FileTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathFaultTest, FaultsOfThePathHoldForRootToo) {
  mkdir("SUB", 0755);
  WriteFileBytes("FILE.ORV", "A\r\n");
  const PathCase& c = GetParam();
  EXPECT_EQ(Open(1, c.name, c.mode), c.error);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  std::vector<std::string> expected{"FILE.ORV", "SUB"};
  EXPECT_EQ(DirectoryNames(), expected);
  EXPECT_EQ(ReadFileBytes("FILE.ORV"), "A\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathFaultTest,
    ::testing::Values(PathCase{"SUB", FileMode::Input, 75},  // a directory: its first load fails
                      PathCase{"SUB", FileMode::Output, 75},
                      PathCase{"FILE.ORV\\X.ORV", FileMode::Input, 76},  // through a file
                      PathCase{"FILE.ORV\\X.ORV", FileMode::Output, 76},
                      PathCase{"NODIR\\X.ORV", FileMode::Input, 76},
                      PathCase{"NODIR\\X.ORV", FileMode::Output, 76},
                      PathCase{"SUB\\NONE.ORV", FileMode::Input, 53},
                      PathCase{"FILE.ORV\\", FileMode::Input, 76}),
    [](const auto& info) {
      return test_support::CaseName(info.param.name) +
             (info.param.mode == FileMode::Input ? "_input" : "_output");
    });

TEST_F(OpenCloseTest, LongNamesAreCutTo255BytesOrRefusedByTheFileSystem) {
  const std::string name(260, 'n');
  ASSERT_EQ(Open(2, name, FileMode::Output), 0);
  EXPECT_TRUE(Exists(std::string(255, 'N')));
  CloseFile(2);
  // 200 bytes of code page 437 letters are 400 bytes of UTF-8: longer than any name here.
  EXPECT_EQ(Open(2, std::string(200, '\x82'), FileMode::Output), 64);
}

TEST_F(OpenCloseTest, NamesAreMatchedWithoutRegardToCaseOneComponentAtATime) {
  mkdir("Sky", 0755);
  mkdir("Sky/deep", 0755);
  WriteFileBytes("Sky/deep/m31.orv", "M31\r\n");
  WriteFileBytes("new.orv", "old\r\n");
  ASSERT_EQ(Open(1, "sky\\DEEP/m31.orv", FileMode::Input), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "M31");
  // An existing new.orv is the new catalog: emptied, and no NEW.ORV beside it.
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("new.orv"), "");
  EXPECT_FALSE(Exists("NEW.ORV"));
}

TEST_F(OpenCloseTest, TheExactNameWinsAndOtherwiseTheFirstInByteOrder) {
  WriteFileBytes("new.ORV", "lower\r\n");
  WriteFileBytes("New.orv", "mixed\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);  // "New.orv" sorts before "new.ORV"
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("New.orv"), "");
  EXPECT_EQ(ReadFileBytes("new.ORV"), "lower\r\n");
  WriteFileBytes("NEW.ORV", "exact\r\n");
  ASSERT_EQ(Open(2, "new.orv", FileMode::Output), 0);
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
  EXPECT_EQ(ReadFileBytes("new.ORV"), "lower\r\n");
}

TEST_F(OpenCloseTest, CodePageNamesReachTheFileSystemAsUtf8) {
  ASSERT_EQ(Open(2, "caf\x82.orv", FileMode::Output), 0);  // é is not a letter a to z
  EXPECT_TRUE(Exists("CAF\xc3\xa9.ORV"));
}

struct DeviceCase {
  const char* name;
  FileMode mode;
  int error;
  FileKind kind;
};

class DeviceNameTest : public FileTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceNameTest, DeviceNamesFollowTheirDirectionRules) {
  const DeviceCase& c = GetParam();
  EXPECT_EQ(Open(3, c.name, c.mode), c.error);
  if (c.error == 0) {
    ASSERT_NE(FindFileEntry(3), nullptr);
    EXPECT_EQ(FindFileEntry(3)->kind, c.kind);
    EXPECT_EQ(FindFileEntry(3)->handle, noHandle);
  } else {
    EXPECT_EQ(FindFileEntry(3), nullptr);
  }
  EXPECT_EQ(OsCallCount(OsCall::OpenExisting), 0u);  // no system file for a device name
  EXPECT_TRUE(DirectoryNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceNameTest,
    ::testing::Values(DeviceCase{"KYBD:.ORV", FileMode::Input, 0, FileKind::KeyboardDevice},
                      DeviceCase{"kybd:anything.orv", FileMode::Input, 0, FileKind::KeyboardDevice},
                      DeviceCase{"KYBD:", FileMode::Output, 54, FileKind::KeyboardDevice},
                      DeviceCase{"NULL:", FileMode::Output, 0, FileKind::NullDevice},
                      DeviceCase{"null:.ORV", FileMode::Input, 54, FileKind::NullDevice},
                      DeviceCase{"scrn:.ORV", FileMode::Input, 54, FileKind::ScreenDevice},
                      DeviceCase{"SCRN:", FileMode::Output, 0, FileKind::ScreenDevice},
                      DeviceCase{"CONS:.ORV", FileMode::Input, 54, FileKind::ConsoleDevice},
                      DeviceCase{"LPT1:.ORV", FileMode::Input, 54, FileKind::PrinterPort1},
                      DeviceCase{"lpt3:", FileMode::Output, 0, FileKind::PrinterPort3},
                      DeviceCase{"COM1:.ORV", FileMode::Input, 68, FileKind::SerialPort1},
                      DeviceCase{"com2:9600,N,8,1.ORV", FileMode::Input, 68, FileKind::SerialPort2},
                      DeviceCase{"COM4:", FileMode::Output, 68, FileKind::SerialPort4}),
    [](const auto& info) {
      return test_support::CaseName(info.param.name) +
             (info.param.mode == FileMode::Input ? "_input" : "_output");
    });

TEST_F(OpenCloseTest, NamesThatOnlyLookLikeDevicesAreFiles) {
  for (const char* name : {"NUL", "KYB:", "COM5:", "NULLX"}) {
    ASSERT_EQ(Open(2, name, FileMode::Output), 0) << name;
    EXPECT_EQ(FindFileEntry(2)->kind, FileKind::DiskFile) << name;
    CloseFile(2);
  }
}

TEST_F(OpenCloseTest, DevicesOfTheSystemAreReadOneByteAtATime) {
  ASSERT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 0);  // matched to /dev/null
  EXPECT_EQ(FindFileEntry(1)->kind, FileKind::SystemDevice);
  EXPECT_EQ(OsCallCount(OsCall::Read), 0u);  // nothing is read at the open of a device
  bool atEnd = false;
  ASSERT_EQ(ErrorOf([&] { atEnd = AtEndOfFile(1); }), 0);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(LastReadRoom(), 1u);
  // The new catalog may be a device too: it has no position or length to set.
  symlink("/dev/null", "NEW.ORV");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(FindFileEntry(2)->kind, FileKind::SystemDevice);
  EXPECT_EQ(OsCallCount(OsCall::Cut), 0u);
}

TEST_F(OpenCloseTest, FailuresOfTheCallsOfADeviceOpen) {
  const int handles = OpenHandleCount();
  PlanOsFailure(OsCall::RawTransfer, 1, EIO);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 72);
  PlanOsFailure(OsCall::CharacterDeviceTest, 1, EBADF);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 51);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles);
  EXPECT_EQ(Open(1, "/DEV/NULL", FileMode::Input), 0);
}

TEST_F(OpenCloseTest, CloseOfANumberNotOpenDoesNothing) {
  EXPECT_EQ(ErrorOf([] { CloseFile(9); }), 0);
  EXPECT_EQ(Open(1, "none.orv", FileMode::Input), 53);
  EXPECT_EQ(ErrorOf([] { CloseFile(1); }), 0);
  EXPECT_EQ(OsCallCount(OsCall::Close), 0u);
}

TEST_F(OpenCloseTest, CloseAllClosesNewestFirstAndStopsAtAFailure) {
  WriteFileBytes("CAT.ORV", "A\r\n");
  ASSERT_EQ(Open(1, "CAT.ORV", FileMode::Input), 0);
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  const int handles = OpenHandleCount();
  PlanOsFailure(OsCall::Close, 1, EIO);
  EXPECT_EQ(CloseAllFiles(), 72);  // reported, never raised
  EXPECT_EQ(errorTrap.lastError, 0);
  EXPECT_EQ(FindFileEntry(2), nullptr);  // file 2 went first and is gone all the same
  EXPECT_NE(FindFileEntry(1), nullptr);  // the older one is left open
  EXPECT_EQ(OpenHandleCount(), handles - 1);
  EXPECT_EQ(CloseAllFiles(), 0);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles - 2);
}

TEST_F(OpenCloseTest, AFailingCloseIsRaisedAndTheNumberIsFreeAllTheSame) {
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  PlanOsFailure(OsCall::Close, 1, EIO);
  EXPECT_EQ(ErrorOf([] { CloseFile(2); }), 72);
  EXPECT_EQ(FindFileEntry(2), nullptr);
  EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
}

// Every system call of an open, made to fail in turn: the error maps through the table, the
// table stays as it was, no handle is left open and an existing file keeps what a failure
// before its cutting leaves it.
struct CallFault {
  const char* scenario;
  OsCall call;
  std::uint64_t use;
  // A load that reads ahead and fails gives way to a plain load, which succeeds...
  bool recovers = false;
  // ...unless that one fails as well.
  bool plainLoadFails = false;
};

void PrintTo(const CallFault& fault, std::ostream* os) {
  *os << fault.scenario << ", " << OsCallName(fault.call) << " " << fault.use;
}

class OpenCallFaultTest : public FileTest,
                          public ::testing::WithParamInterface<std::tuple<CallFault, int>> {};

TEST_P(OpenCallFaultTest, EveryCallOfAnOpenFailsCleanly) {
  const auto& [fault, failure] = GetParam();
  const std::string scenario = fault.scenario;
  WriteFileBytes("CAT.ORV", "A\r\nB\r\n");
  if (scenario == "output existing") WriteFileBytes("NEW.ORV", "old\r\n");
  if (scenario == "output source") {
    WriteFileBytes("NEW.ORV", "old\r\n");
    ASSERT_EQ(Open(1, "NEW.ORV", FileMode::Input), 0);
  }
  const int handles = OpenHandleCount();
  const auto before = DirectoryNames();
  const bool input = scenario.rfind("input", 0) == 0;
  if (scenario == "input plain") SetFileLayerMode(FileLayerMode::Plain);
  ClearOsFaults();
  PlanOsFailure(fault.call, fault.use, failure);
  if (fault.plainLoadFails) PlanOsFailure(fault.call, fault.use + 1, failure);
  const int error = input ? Open(1, "CAT.ORV", FileMode::Input)
                          : Open(2, "NEW.ORV", FileMode::Output);
  const bool creating = scenario == "output missing" && fault.call != OsCall::OpenExisting;
  const bool created = fault.call == OsCall::OpenExisting && failure == ENOENT && !input;
  EXPECT_EQ(error, created || fault.recovers ? 0 : static_cast<int>(SystemFailureError(failure)));
  if (error == 0) {
    if (input) {
      TextValue line;
      EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
      EXPECT_EQ(Bytes(line), "A");
    }
    return;
  }
  EXPECT_EQ(FindFileEntry(input ? 1 : 2), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles);
  if (creating && fault.call != OsCall::Create) {
    EXPECT_EQ(DirectoryNames().size(), before.size() + 1);  // created, then failed: it stays
  } else {
    EXPECT_EQ(DirectoryNames(), before);
  }
  if (scenario != "output missing" && !input) {
    EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OpenCallFaultTest,
    ::testing::Combine(
        ::testing::Values(CallFault{"input plain", OsCall::OpenExisting, 1},
                          CallFault{"input plain", OsCall::CharacterDeviceTest, 1},
                          CallFault{"input plain", OsCall::SetPosition, 1},
                          CallFault{"input plain", OsCall::Read, 1},
                          CallFault{"input fast", OsCall::Read, 1, true},
                          CallFault{"input fast", OsCall::Read, 1, false, true},
                          CallFault{"output missing", OsCall::OpenExisting, 1},
                          CallFault{"output missing", OsCall::Create, 1},
                          CallFault{"output missing", OsCall::CharacterDeviceTest, 1},
                          CallFault{"output missing", OsCall::SetPosition, 1},
                          CallFault{"output existing", OsCall::OpenExisting, 1},
                          CallFault{"output existing", OsCall::Identify, 1},
                          CallFault{"output existing", OsCall::CharacterDeviceTest, 1},
                          CallFault{"output existing", OsCall::SetPosition, 1},
                          CallFault{"output source", OsCall::Identify, 2},
                          CallFault{"output source", OsCall::Close, 1},
                          CallFault{"output source", OsCall::CreateReplacement, 1}),
        ::testing::Values(EIO, EACCES, ENOENT, ENOTDIR, EMFILE, ENOSPC, EROFS, EPROTO)),
    [](const auto& info) {
      const CallFault& fault = std::get<0>(info.param);
      return test_support::CaseName(fault.scenario) + "_" + OsCallName(fault.call) +
             std::to_string(fault.use) + (fault.recovers ? "_recovering" : "") +
             (fault.plainLoadFails ? "_plain_failing_too" : "") + "_" +
             strerrorname_np(std::get<1>(info.param));
    });

}  // namespace
}  // namespace typestik::testing
