// Opening and closing: the rules for Input and Output, device names, name matching, failures of
// every system call of an open, and the order of closing. What needs permission bits, links,
// names that differ only in case, or the system's devices is in posix/file_table_test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/case_names.h"
#include "support/file_layer_mode.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

using OpenCloseTest = FileTest;

// Open raises under the test trap and hands back the error number, so 53 is the program's own
// number for a missing file. The lookup that gives null shows that the failed open left no entry
// behind, which is why the same number opens at the end.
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
  // The explicit length of 8 keeps the zero byte and the four characters after it in the name.
  // Built from the literal alone, the string would end at CAT and the case would test a different
  // name.
  EXPECT_EQ(Open(1, std::string("CAT\0.ORV", 8), FileMode::Input), 64);
  // The count shows that each refusal came from the checks on the arguments and not from the
  // system, and the listing after it that the refused outputs created no NEW.ORV.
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
  // The second read must go on at B. Had the refused open replaced the entry or loaded the file
  // afresh, it would give A again.
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "B");
}

// Any 16-bit number is a key, small or not: each finds its own entry, refuses a second open, and
// is free again once closed.
TEST_F(OpenCloseTest, AnyNumberIsAKey) {
  WriteFileBytes("CAT.ORV", "A\r\nB\r\n");
  // The values are chosen to collide if a key were cut to eight bits: 0, 256 and -32768 share the
  // low byte 0, and 255, -1 and 32767 share the low byte 255.
  const FileNumber numbers[] = {1, 0, 255, 256, -1, 32767, -32768};
  for (FileNumber number : numbers) {
    ASSERT_EQ(Open(number, "CAT.ORV", FileMode::Input), 0) << number;
  }
  // This loop starts only when all seven numbers are open, so that each lookup has to pick its
  // entry from among the others.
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
  // Closing the last entry leaves the table pointer null, so an empty table is told by the pointer
  // alone.
  EXPECT_EQ(fileTable, nullptr);
  ASSERT_EQ(Open(-1, "CAT.ORV", FileMode::Input), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(-1); }), 0);
  EXPECT_EQ(Bytes(line), "A");
}

TEST_F(OpenCloseTest, OutputCreatesAMissingFileEmpty) {
  ASSERT_EQ(Open(2, "new.orv", FileMode::Output), 0);
  EXPECT_EQ(FindFileEntry(2)->kind, FileKind::DiskFile);
  // Open passes 128 by default, yet an output entry holds 1: the length given is checked for range
  // and then not kept.
  EXPECT_EQ(FindFileEntry(2)->recordLength, 1);
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"NEW.ORV"});
  CloseFile(2);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");
}

// Opening for output and emptying are two steps. The open alone changes no byte of an existing
// file; EmptyFile cuts it to nothing, and a close without that step leaves the old contents whole.
TEST_F(OpenCloseTest, OutputKeepsAnExistingFileUntilItIsEmptiedInPlace) {
  WriteFileBytes("NEW.ORV", "old catalog\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old catalog\r\n");
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "");  // before anything is written or closed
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
  // Only the first cut is made to fail, so the second EmptyFile below goes through on the same
  // open entry without a new open.
  PlanOsFailure(OsCall::Cut, 1, hostFailure::ioError);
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
  // Number 3 was never opened, which gives 52, while number 1 is open in the wrong mode, which
  // gives 54.
  EXPECT_EQ(ErrorOf([] { EmptyFile(3); }), 52);
  EXPECT_EQ(ReadFileBytes("CAT.ORV"), "A\r\n");
}

struct PathCase {
  const char* name;
  FileMode mode;
  int error;
};

// FileTest supplies the scratch directory and WithParamInterface the row of the table, so each row
// starts from an empty directory.
class PathFaultTest : public FileTest, public ::testing::WithParamInterface<PathCase> {};

// The faults come from the shape of the path and not from permission bits, so a user whom
// permission checks do not hold back gets the same errors.
TEST_P(PathFaultTest, FaultsOfThePathHoldForRootToo) {
  std::filesystem::create_directory("SUB");
  WriteFileBytes("FILE.ORV", "A\r\n");
  const PathCase& c = GetParam();
  EXPECT_EQ(Open(1, c.name, c.mode), c.error);
  EXPECT_EQ(FindFileEntry(1), nullptr);
  // DirectoryNames sorts, so the expected names have to be in byte order. The output rows must not
  // have added a file to them.
  std::vector<std::string> expected{"FILE.ORV", "SUB"};
  EXPECT_EQ(DirectoryNames(), expected);
  EXPECT_EQ(ReadFileBytes("FILE.ORV"), "A\r\n");
}

// A directory named as the file gives 75, a component before the last that is missing or is a file
// gives 76, and a missing last component gives 53. That last row has no output twin, because
// Output creates such a file.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathFaultTest,
    ::testing::Values(PathCase{"SUB", FileMode::Input, 75},  // a directory: its first load fails
                      PathCase{"SUB", FileMode::Output, 75},
                      PathCase{"FILE.ORV\\X.ORV", FileMode::Input, 76},  // through a file
                      PathCase{"FILE.ORV\\X.ORV", FileMode::Output, 76},
                      PathCase{"NODIR\\X.ORV", FileMode::Input, 76},
                      PathCase{"NODIR\\X.ORV", FileMode::Output, 76},
                      PathCase{"SUB\\NONE.ORV", FileMode::Input, 53}),
    [](const auto& info) {
      // The same path stands in the table once for each mode, and GoogleTest needs unique names,
      // so the mode is part of the name.
      return test_support::CaseName(info.param.name) +
             (info.param.mode == FileMode::Input ? "_input" : "_output");
    });

TEST_F(OpenCloseTest, NamesAreMatchedWithoutRegardToCaseOneComponentAtATime) {
  std::filesystem::create_directories("Sky/deep");
  WriteFileBytes("Sky/deep/m31.orv", "M31\r\n");
  WriteFileBytes("new.orv", "old\r\n");
  // The name mixes both separators and differs from the disk in the case of each directory, so
  // every component has to be looked up in the directory found before it.
  ASSERT_EQ(Open(1, "sky\\DEEP/m31.orv", FileMode::Input), 0);
  TextValue line;
  ASSERT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
  EXPECT_EQ(Bytes(line), "M31");
  // An existing new.orv is the new catalog: emptied, and no NEW.ORV beside it.
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  ASSERT_EQ(ErrorOf([] { EmptyFile(2); }), 0);
  EXPECT_EQ(ReadFileBytes("new.orv"), "");
  // Capitals sort before small letters by byte value, so Sky comes first. The file keeps the
  // spelling it had on disk.
  EXPECT_EQ(DirectoryNames(), (std::vector<std::string>{"Sky", "new.orv"}));
}

TEST_F(OpenCloseTest, CodePageNamesReachTheFileSystemAsUtf8) {
  ASSERT_EQ(Open(2, "caf\x82.orv", FileMode::Output), 0);  // é is not a letter a to z
  // The single byte 82 hex becomes C3 A9, the UTF-8 form of é, while the plain letters around it
  // are raised to capitals. A raised É would have been C3 89.
  EXPECT_TRUE(Exists("CAF\xc3\xa9.ORV"));
}

struct DeviceCase {
  const char* name;
  FileMode mode;
  int error;
  // Compared only when the error is 0; in a refused row it just tells which device the name stands
  // for.
  FileKind kind;
};

class DeviceNameTest : public FileTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceNameTest, DeviceNamesFollowTheirDirectionRules) {
  const DeviceCase& c = GetParam();
  EXPECT_EQ(Open(3, c.name, c.mode), c.error);
  if (c.error == 0) {
    ASSERT_NE(FindFileEntry(3), nullptr);
    EXPECT_EQ(FindFileEntry(3)->kind, c.kind);
    // A device entry owns no system handle, so code that works on an entry must look at its kind
    // before it uses the handle.
    EXPECT_EQ(FindFileEntry(3)->handle, noHandle);
  } else {
    EXPECT_EQ(FindFileEntry(3), nullptr);
  }
  EXPECT_EQ(OsCallCount(OsCall::OpenExisting), 0u);  // no system file for a device name
  EXPECT_TRUE(DirectoryNames().empty());
}

// The keyboard refuses Output and the null device, screen, console and printers refuse Input, all
// with 54. Serial ports give 68 in either direction. Case does not matter, nor does what follows
// the colon: KYBD:.ORV and kybd:anything.orv open the same device.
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

TEST_F(OpenCloseTest, CloseOfANumberNotOpenDoesNothing) {
  EXPECT_EQ(ErrorOf([] { CloseFile(9); }), 0);
  EXPECT_EQ(Open(1, "none.orv", FileMode::Input), 53);
  EXPECT_EQ(ErrorOf([] { CloseFile(1); }), 0);
  // The failed open got no handle from the system, so neither CloseFile had anything to close.
  EXPECT_EQ(OsCallCount(OsCall::Close), 0u);
}

TEST_F(OpenCloseTest, AFailingCloseIsRaisedAndTheNumberIsFreeAllTheSame) {
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  PlanOsFailure(OsCall::Close, 1, hostFailure::ioError);
  EXPECT_EQ(ErrorOf([] { CloseFile(2); }), 72);
  // The entry is gone by the time the error reaches the caller, so a failed close must not be
  // tried again on the same number.
  EXPECT_EQ(FindFileEntry(2), nullptr);
  EXPECT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
}

// The new catalog is locked while it is open: a second open of it for writing, as a second
// typestik would make, fails as a file in use and changes nothing; once the first is closed, it
// opens. A source opened as well is read as before.
TEST_F(OpenCloseTest, ANewCatalogOpenForWritingCannotBeOpenedSoAgain) {
  WriteFileBytes("NEW.ORV", "old\r\n");
  ASSERT_EQ(Open(2, "NEW.ORV", FileMode::Output), 0);
  EXPECT_EQ(Open(3, "new.orv", FileMode::Output), 70);
  EXPECT_EQ(FindFileEntry(3), nullptr);
  EXPECT_EQ(ReadFileBytes("NEW.ORV"), "old\r\n");
  EXPECT_EQ(Open(1, "NEW.ORV", FileMode::Input), 0);
  EXPECT_EQ(Bytes(ReadLine(1)), "old");
  CloseFile(2);
  EXPECT_EQ(Open(3, "NEW.ORV", FileMode::Output), 0);
}

// Every system call of an open, made to fail in turn: the error maps through the table, the
// table stays as it was, no handle is left open and an existing file keeps what a failure
// before its cutting leaves it.
struct CallFault {
  // This text steers the test as well as naming it: the body compares it with fixed strings to
  // choose the setup, the mode and the checks. A changed spelling here without the same change
  // there would skip a setup step.
  const char* scenario;
  OsCall call;
  // Which call of this kind fails, counted from 1.
  std::uint64_t use;
  // A load that reads ahead and fails gives way to a plain load, which succeeds...
  bool recovers = false;
  // ...unless that one fails as well.
  bool plainLoadFails = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CallFault.
void PrintTo(const CallFault& fault, std::ostream* os) {
  *os << fault.scenario << ", " << OsCallName(fault.call) << " " << fault.use;
}

// The failures each call is made to fail with, by kind.
struct FailureKind {
  // Goes into the test's name as it is, without CaseName, so it may hold only letters, digits and
  // underscores.
  const char* name;
  OsFailure failure;
};

void PrintTo(const FailureKind& kind, std::ostream* os) { *os << kind.name; }

const FailureKind failureKinds[] = {
    {"io_error", hostFailure::ioError},          {"access_denied", hostFailure::accessDenied},
    {"file_not_found", hostFailure::fileNotFound}, {"path_not_found", hostFailure::pathNotFound},
    {"too_many_files", hostFailure::tooManyFiles}, {"disk_full", hostFailure::diskFull},
    {"read_only_medium", hostFailure::readOnlyMedium}, {"unlisted", hostFailure::unlisted},
};

class OpenCallFaultTest
    : public FileTest, public ::testing::WithParamInterface<std::tuple<CallFault, FailureKind>> {};

TEST_P(OpenCallFaultTest, EveryCallOfAnOpenFailsCleanly) {
  const CallFault& fault = std::get<0>(GetParam());
  const OsFailure failure = std::get<1>(GetParam()).failure;
  const std::string scenario = fault.scenario;
  WriteFileBytes("CAT.ORV", "A\r\nB\r\n");
  if (scenario == "output existing") WriteFileBytes("NEW.ORV", "old\r\n");
  if (scenario == "output source") {
    WriteFileBytes("NEW.ORV", "old\r\n");
    // Number 1 now holds the very file that number 2 is about to open for output, the case in
    // which the open goes on to close and replace the file.
    ASSERT_EQ(Open(1, "NEW.ORV", FileMode::Input), 0);
  }
  // Both snapshots are taken after the setup, so that the handle of number 1 and the files written
  // above count as the state to return to.
  const int handles = OpenHandleCount();
  const auto before = DirectoryNames();
  const bool input = scenario.rfind("input", 0) == 0;
  // The fixture starts each test in the fast mode, so the fast scenario needs no line of its own.
  if (scenario == "input plain") SetFileLayerMode(FileLayerMode::Plain);
  ClearOsFaults();
  // Planned after the setup, since the setup's own open of NEW.ORV would otherwise run under the
  // fault. A read that must fail twice takes this use and the next: 1 for the load that reads
  // ahead, 2 for the plain one.
  PlanOsFailure(fault.call, fault.use, failure);
  if (fault.plainLoadFails) PlanOsFailure(fault.call, fault.use + 1, failure);
  const int error = input ? Open(1, "CAT.ORV", FileMode::Input)
                          : Open(2, "NEW.ORV", FileMode::Output);
  const bool creating = scenario == "output missing" && fault.call != OsCall::OpenExisting;
  // For an output, file not found from the first call is no failure but the sign to create the
  // file, so the open succeeds, even in the scenario where NEW.ORV is there.
  const bool created =
      fault.call == OsCall::OpenExisting && failure == hostFailure::fileNotFound && !input;
  EXPECT_EQ(error, created || fault.recovers ? 0 : static_cast<int>(SystemFailureError(failure)));
  if (error == 0) {
    if (input) {
      TextValue line;
      EXPECT_EQ(ErrorOf([&] { line = ReadLine(1); }), 0);
      // Getting the first line shows that the plain load began at the start of the file, wherever
      // the failed one had left the position.
      EXPECT_EQ(Bytes(line), "A");
    }
    return;
  }
  EXPECT_EQ(FindFileEntry(input ? 1 : 2), nullptr);
  EXPECT_EQ(OpenHandleCount(), handles);
  // Once Create has succeeded, a later failure does not take the new file away: CAT.ORV alone
  // before, two names after. A failure of OpenExisting or of Create itself adds none.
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
                          CallFault{"output missing", OsCall::Lock, 1},
                          CallFault{"output existing", OsCall::OpenExisting, 1},
                          CallFault{"output existing", OsCall::Identify, 1},
                          CallFault{"output existing", OsCall::CharacterDeviceTest, 1},
                          CallFault{"output existing", OsCall::SetPosition, 1},
                          CallFault{"output existing", OsCall::Lock, 1},
                          CallFault{"output source", OsCall::Identify, 2},
                          CallFault{"output source", OsCall::Lock, 1},
                          // The handle that was opened for writing, left for the replacement:
                          // it wrote nothing, so a failure of its close loses nothing.
                          CallFault{"output source", OsCall::Close, 1, true},
                          CallFault{"output source", OsCall::CreateReplacement, 1},
                          CallFault{"output source", OsCall::Lock, 2}),
        ::testing::ValuesIn(failureKinds)),
    [](const auto& info) {
      const CallFault& fault = std::get<0>(info.param);
      return test_support::CaseName(fault.scenario) + "_" + OsCallName(fault.call) +
             std::to_string(fault.use) + (fault.recovers ? "_recovering" : "") +
             (fault.plainLoadFails ? "_plain_failing_too" : "") + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace typestik::testing
