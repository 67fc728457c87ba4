// Whole runs on the in-memory PC screen with one OS file call made to fail at a time: the 1st, the
// 2nd, ... call of each kind, until the call lies beyond the end of the run. Every case is judged
// by the ending on the screen, the beeps, the source catalog and NEW.ORV, and by what the run left
// behind (texts, handles).
//
// The ending a case must reach follows from what the failing call was doing, which a clean run of
// the same setup tells: its OS call counts when the letter prompt appears (both catalogs are open
// then) and when "Working......" appears (the pass starts). Calls up to the letter prompt open the
// catalogs, in the order source then target; calls after "Working......" read the source, write
// NEW.ORV, or close the files at the end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"
#include "console/screen.h"
#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "flow/program_flow.h"
#include "support/case_names.h"
#include "support/expected_program.h"
#include "support/file_layer_mode.h"
#include "support/memory_device.h"
#include "support/os_fault_seam.h"
#include "support/scratch_folder.h"
#include "support/test_host.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"
#include "textfile/os_files.h"

namespace typestik {
namespace {

using testing::OpenHandleCount;
namespace failure = testing::hostFailure;
using test_support::PrintTo;  // cases print as their names

using expected::letterPrompt;
using expected::namePrompt;
const std::string& writeFailureLine = expected::writeFailure;
const std::string oldNewCatalog = "an older NEW.ORV\r\n";
constexpr char label = 'S';
constexpr std::size_t plainLoad = 128;  // the source catalog's record length

using OsCounts = std::array<std::uint64_t, osCallKinds>;

OsCounts CountsNow() {
  OsCounts counts{};
  for (int kind = 0; kind < osCallKinds; ++kind)
    counts[kind] = OsCallCount(static_cast<OsCall>(kind));
  return counts;
}

std::uint64_t Of(const OsCounts& counts, OsCall call) {
  return counts[static_cast<int>(call)];
}


// --- The catalog: a few hundred records of many lengths, around the label column and the cut.
// Every record has at least two bytes, so that every write of a plain run hands over at least two
// bytes and a write that stores one byte is always short.

struct Catalog {
  std::string source;
  std::string complete;                  // NEW.ORV after a clean run
  std::vector<std::size_t> sourceEnds;   // offset just past each record's CR LF in the source
  std::vector<std::size_t> resultEnds;   // the same in the complete result
  std::vector<std::size_t> plainWrites;  // the size of every write call of a plain run, in order
};

std::string Record(int number, int length) {
  std::string record;
  for (int j = 0; j < length; ++j) record += static_cast<char>('!' + (number * 7 + j * 3) % 90);
  return record;
}

// Each record ended by CR LF, or by the line end given for it: CR LF or a lone CR. The byte after
// a lone CR is read too, to see whether it is a LF, so it belongs to the record's source bytes.
Catalog FromRecords(const std::vector<std::string>& records,
                    const std::vector<std::string>& lineEnds = {}) {
  Catalog catalog;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string record = records[i];
    const std::string lineEnd = i < lineEnds.size() ? lineEnds[i] : "\r\n";
    catalog.source += record + lineEnd;
    const bool last = i + 1 == records.size();
    catalog.sourceEnds.push_back(catalog.source.size() + (lineEnd == "\r" && !last ? 1 : 0));
    const std::string stamped = expected::Stamped(record, label);
    catalog.plainWrites.push_back(stamped.size() - 2);  // the record, then its CR LF
    catalog.plainWrites.push_back(2);
    catalog.complete += stamped;
    catalog.resultEnds.push_back(catalog.complete.size());
  }
  return catalog;
}

Catalog MakeCatalog(int records) {
  static constexpr int lengths[] = {2, 87, 88, 89, 100, 101, 250, 40, 99, 131, 7, 95, 120, 60, 88};
  std::vector<std::string> all;
  for (int i = 0; i < records; ++i) {
    all.push_back(Record(i, lengths[i % std::size(lengths)] + (i % 3 == 0 ? 0 : i % 5)));
  }
  return FromRecords(all);
}

const Catalog& SweepCatalog() {
  static const Catalog catalog = MakeCatalog(200);
  return catalog;
}

// The complete result's records whose source bytes, line end included, all lie before `offset`:
// what NEW.ORV holds when the source cannot be read from `offset` on.
std::string RecordsBefore(const Catalog& catalog, std::size_t offset) {
  std::size_t records = 0;
  while (records < catalog.sourceEnds.size() && catalog.sourceEnds[records] <= offset) ++records;
  return catalog.complete.substr(0, records == 0 ? 0 : catalog.resultEnds[records - 1]);
}

bool EndsAtARecord(const Catalog& catalog, std::size_t length) {
  if (length == 0) return true;
  for (std::size_t end : catalog.resultEnds) {
    if (end == length) return true;
  }
  return false;
}

// --- The screen, watched: the in-memory PC screen, which notes the OS call counts when the letter
// prompt and "Working......" are first drawn.

class WatchedScreen final : public ConsoleDevice {
 public:
  MemoryDevice screen;
  std::optional<OsCounts> atLetterPrompt;
  std::optional<OsCounts> atWorking;

  DisplayInfo QueryDisplay() override { return screen.QueryDisplay(); }
  void WriteCells(std::uint8_t row, std::uint8_t column, const std::uint8_t* bytes,
                  std::size_t count, std::uint8_t attribute) override {
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    if (!atLetterPrompt && text.starts_with("WHAT LETTER")) atLetterPrompt = CountsNow();
    if (!atWorking && text.starts_with("Working")) atWorking = CountsNow();
    screen.WriteCells(row, column, bytes, count, attribute);
  }
  void ScrollRowsUp(std::uint8_t attribute) override { screen.ScrollRowsUp(attribute); }
  void PlaceCursor(std::uint8_t row, std::uint8_t column) override {
    screen.PlaceCursor(row, column);
  }
  void SetCursorShape(std::uint16_t shape) override { screen.SetCursorShape(shape); }
  void RestoreDisplayMode(std::uint8_t mode) override { screen.RestoreDisplayMode(mode); }
  void FlushDisplay() override { screen.FlushDisplay(); }
  bool PollKey() override { return screen.PollKey(); }
  std::optional<Key> ReadKey() override { return screen.ReadKey(); }
  void FlushKeys() override { screen.FlushKeys(); }
  void WatchBreakKey(std::atomic<bool>& flag) override { screen.WatchBreakKey(flag); }
  bool ReserveToneQueue() override { return screen.ReserveToneQueue(); }
  void StartTone(std::uint16_t divisor, std::chrono::milliseconds length) override {
    screen.StartTone(divisor, length);
  }
  bool ToneSounding() override { return screen.ToneSounding(); }
  void SilenceSpeaker() override { screen.SilenceSpeaker(); }
  std::uint32_t ClockTicks() override { return screen.ClockTicks(); }
  void WaitForClockChange(std::uint32_t seen) override { screen.WaitForClockChange(seen); }
  void GiveBackHost() override { screen.GiveBackHost(); }
};

// --- Setups and faults

struct SweepSetup {
  const char* name;
  FileLayerMode mode;
  FastLayerSizes sizes;
  bool newCatalogExists;  // NEW.ORV is there before the run, with content of its own
  // The source catalog is NEW.ORV itself: the new catalog is written beside it and takes its
  // place only once complete.
  bool sameFile = false;
};

std::string SourceFile(const SweepSetup& setup) {
  return setup.sameFile ? "NEW.ORV" : "CAT.ORV";
}
std::string TypedName(const SweepSetup& setup) {
  return setup.sameFile ? "NEW" : "CAT";
}

// Small loads and small gathered writes, so that the fast layer's read-ahead and its handing over
// of gathered output happen many times within the catalog; threaded, with the threads from the
// start.
constexpr FastLayerSizes smallFastSizes = WithThreadsAtOnce({1024, 512, 16});
// The program's own sizes, with the threads from the start all the same.
constexpr FastLayerSizes threadedProgramSizes = WithThreadsAtOnce({});

enum class Flavour {
  Failure,          // the call fails with `failure`
  FailureFromThen,  // that call and every later one of its kind fail with `failure`
  ShortWrite,       // the write stores at most `stored` bytes
};

struct Fault {
  OsCall call;
  Flavour flavour;
  OsFailure failure = 0;
  std::size_t stored = 0;
  const char* name;
};

const Fault faultKinds[] = {
    {OsCall::OpenExisting, Flavour::Failure, failure::accessDenied, 0, "access denied"},
    {OsCall::Create, Flavour::Failure, failure::diskFull, 0, "disk full"},
    {OsCall::CharacterDeviceTest, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::Identify, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::SetPosition, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::Cut, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::Read, Flavour::Failure, failure::ioError, 0, "I/O error once"},
    {OsCall::Read, Flavour::FailureFromThen, failure::ioError, 0, "I/O error from then on"},
    {OsCall::Write, Flavour::ShortWrite, 0, 0, "short write storing nothing"},
    {OsCall::Write, Flavour::ShortWrite, 0, 1, "short write storing 1 byte"},
    {OsCall::Write, Flavour::Failure, failure::diskFull, 0, "disk full"},
    {OsCall::Write, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::Close, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::CreateReplacement, Flavour::Failure, failure::diskFull, 0, "disk full"},
    {OsCall::Lock, Flavour::Failure, lockedElsewhere, 0, "locked by another typestik"},
};

// When NEW.ORV is the source: the calls that put the complete new catalog in its place.
const Fault replacementFaultKinds[] = {
    {OsCall::Sync, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::Replace, Flavour::Failure, failure::ioError, 0, "I/O error"},
    {OsCall::FolderSync, Flavour::Failure, failure::ioError, 0, "I/O error"},
};

// Planned faults hold at most 32 uses; a few are kept for failing closes.
constexpr std::uint64_t usesFromThen = 24;
constexpr std::uint64_t failingCloses = 4;

// --- One run

struct RunResult {
  bool ended = false;   // the program ended through its own end, as with exit status 0
  std::string escaped;  // what else left the flow, if anything did
  bool hostGivenBack = false;
  std::vector<std::string> rows;  // rows 1 to 25, trailing blanks removed; rows[0] unused
  std::size_t tones = 0;
  std::optional<OsCounts> atLetterPrompt, atWorking;
  OsCounts total{};
  bool newCatalogExists = false;
  std::string newCatalog;
  std::string source;
  int textsLeft = 0;
  int handlesLeft = 0;
  int filesLeftOpen = 0;                // entries the end of the program left in the file table
  std::vector<std::string> strayFiles;  // files beside the two catalogs
};

class FaultSweep {
 public:
  FaultSweep() = default;
  ~FaultSweep() {
    ClearOsFaults();
    SetFileLayerMode(FileLayerMode::Fast);
    SetFastLayerSizes(FastLayerSizes{});
  }
  FaultSweep(const FaultSweep&) = delete;
  FaultSweep& operator=(const FaultSweep&) = delete;

  // One whole run with the faults that `plan` plans once the counts are back at 0.
  template <typename Plan>
  RunResult Run(const SweepSetup& setup, const Catalog& catalog, Plan plan) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      std::filesystem::remove(entry.path());
    }
    folder_.Write(SourceFile(setup), catalog.source);
    if (setup.newCatalogExists && !setup.sameFile) folder_.Write("NEW.ORV", oldNewCatalog);
    SetFileLayerMode(setup.mode);
    SetFastLayerSizes(setup.sizes);
    const int texts = LiveTextCount();
    const int handles = OpenHandleCount();

    RunResult result;
    {
      WatchedScreen device;
      device.screen.PushText(TypedName(setup) + "\r" + label + "\r");
      ClearOsFaults();
      plan();
      try {
        RunProgram(device);
      } catch (const ProgramEnded&) {
        result.ended = true;
      } catch (const TrapDiversion& diversion) {
        result.escaped = "a trap diversion to label " + std::to_string(diversion.target);
      } catch (const std::exception& e) {
        result.escaped = std::string("an exception: ") + e.what();
      }
      result.total = CountsNow();
      ClearOsFaults();
      SetTextStoreMemoryLimit(0);
      // The process would end here and the system would close what the end left open (a failing
      // close stops the closing); in-process, the next run needs the table empty.
      for (const FileEntry* entry = fileTable; entry != nullptr; entry = entry->older) {
        ++result.filesLeftOpen;
      }
      while (fileTable != nullptr) (void)CloseAllFiles();
      result.hostGivenBack = device.screen.hostGivenBack();
      result.rows.resize(26);
      for (int row = 1; row <= 25; ++row) result.rows[row] = device.screen.TrimmedRowText(row);
      result.tones = device.screen.tones().size();
      result.atLetterPrompt = device.atLetterPrompt;
      result.atWorking = device.atWorking;
    }
    result.textsLeft = LiveTextCount() - texts;
    result.handlesLeft = OpenHandleCount() - handles;
    result.newCatalogExists = std::filesystem::exists(folder_ / "NEW.ORV");
    if (result.newCatalogExists) result.newCatalog = folder_.Read("NEW.ORV");
    result.source = folder_.Read(SourceFile(setup));
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "CAT.ORV" && name != "NEW.ORV") result.strayFiles.push_back(name);
    }
    return result;
  }

 private:
  testing::ScratchFolder folder_{"typestik-sweep"};
};

// --- What a case must show

enum class Ending {
  SourceNotOpened,  // the open-failure line, beep, "Finished"
  TargetNotOpened,  // the write-failure line, beep, "Finished"; no letter prompt
  ReadFailure,      // after "Working......": the read-failure line, beep, "Finished"
  WriteFailure,     // after "Working......": the write-failure line, beep, "Finished"
  CloseReport,      // after "Working......": the report for the close of NEW.ORV, no "Finished"
  Normal,           // after "Working......": beep, "Finished"
};

struct Expected {
  Ending ending = Ending::Normal;
  std::string what;  // the failing call's role, for the message
  // NEW.ORV afterwards: one of these (nullopt: no NEW.ORV) ...
  std::vector<std::optional<std::string>> newCatalogs;
  // ... or, when the exact cut is the file layer's own business, a prefix of the complete result.
  enum class Prefix { None, CutShort, AtARecord } prefix = Prefix::None;
  // A failing close stops the closing at the end, and leaves the older files to the system.
  bool closingMayStop = false;
};

std::vector<std::string> ExpectedRows(const SweepSetup& setup, Ending ending) {
  const std::string readFailureLine = expected::ReadFailure(SourceFile(setup));
  const std::string openFailureLine = expected::OpenFailure(SourceFile(setup));
  std::vector<std::string> rows = {namePrompt + TypedName(setup)};
  switch (ending) {
    case Ending::SourceNotOpened:
      return {rows[0], openFailureLine, "Finished", ""};
    case Ending::TargetNotOpened:
      return {rows[0], writeFailureLine, "Finished", ""};
    case Ending::ReadFailure:
      return {rows[0], letterPrompt + label, "Working......", readFailureLine, "Finished", ""};
    case Ending::WriteFailure:
      return {rows[0], letterPrompt + label, "Working......", writeFailureLine, "Finished", ""};
    case Ending::CloseReport:
      return {rows[0], letterPrompt + label, "Working......", "", "Error 72 at pgm-ctr: 23", ""};
    case Ending::Normal:
      return {rows[0], letterPrompt + label, "Working......", "Finished", ""};
  }
  return rows;
}

std::string Describe(const std::optional<std::string>& file) {
  if (!file) return "no NEW.ORV";
  if (file->size() <= 60) return ::testing::PrintToString(*file);
  return std::to_string(file->size()) + " bytes";
}

std::string Screen(const RunResult& run) {
  int last = 24;
  while (last > 16 && run.rows[last].empty()) --last;
  std::string screen;
  for (int row = 16; row <= last; ++row) {
    screen += "  " + std::to_string(row) + ": " + run.rows[row] + "\n";
  }
  return screen;
}

// Everything wrong with a run, empty when nothing is.
std::vector<std::string> Judge(const Catalog& catalog, const SweepSetup& setup,
                               const RunResult& run, const Expected& expected) {
  std::vector<std::string> problems;
  const auto problem = [&problems](std::string text) { problems.push_back(std::move(text)); };

  if (!run.ended) problem("the program did not end through its end (" + run.escaped + ")");
  if (!run.hostGivenBack) problem("the console did not give the host back");
  if (!setup.sameFile && run.source != catalog.source) problem("the source catalog was changed");
  for (const std::string& name : run.strayFiles) problem("a file " + name + " was left behind");
  if (run.textsLeft != 0) problem(std::to_string(run.textsLeft) + " texts left alive");
  if (run.handlesLeft != 0) problem(std::to_string(run.handlesLeft) + " handles left open");
  if (run.filesLeftOpen != 0 && !expected.closingMayStop) {
    problem(std::to_string(run.filesLeftOpen) + " files left open by the end of the program");
  }

  const std::vector<std::string> rows = ExpectedRows(setup, expected.ending);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = 16 + static_cast<int>(i);
    if (run.rows[row] != rows[i]) {
      problem("row " + std::to_string(row) + " is \"" + run.rows[row] + "\", expected \"" +
              rows[i] + "\"");
      break;
    }
  }
  const std::size_t tones = expected.ending == Ending::CloseReport ? 0 : 1;
  if (run.tones != tones)
    problem(std::to_string(run.tones) + " beeps, expected " + std::to_string(tones));

  const std::optional<std::string> file =
      run.newCatalogExists ? std::optional<std::string>(run.newCatalog) : std::nullopt;
  const bool isPrefix = file && catalog.complete.compare(0, file->size(), *file) == 0;
  switch (expected.prefix) {
    case Expected::Prefix::CutShort:
      if (!isPrefix || file->size() == catalog.complete.size()) {
        problem("NEW.ORV is " + Describe(file) + ", not a cut-short prefix of the result");
      }
      break;
    case Expected::Prefix::AtARecord:
      if (!isPrefix || !EndsAtARecord(catalog, file->size())) {
        problem("NEW.ORV is " + Describe(file) + ", not the result up to the end of a record");
      }
      break;
    case Expected::Prefix::None: {
      bool matched = false;
      std::string wanted;
      for (const auto& candidate : expected.newCatalogs) {
        if (candidate == file) matched = true;
        wanted += (wanted.empty() ? "" : " or ") + Describe(candidate);
      }
      if (!matched) problem("NEW.ORV is " + Describe(file) + ", expected " + wanted);
      break;
    }
  }

  // Whatever the case: once the pass has begun, "Finished" with no failure line before it vouches
  // for a complete result.
  bool passBegun = false;
  bool failureShown = false;
  for (int row = 1; row <= 24; ++row) {
    if (run.rows[row] == "Working......") passBegun = true;
    if (run.rows[row].starts_with("UNABLE TO")) failureShown = true;
    if (passBegun && !failureShown && run.rows[row] == "Finished" && file != catalog.complete) {
      problem("\"Finished\" is shown without a failure line, but NEW.ORV is " + Describe(file) +
              " instead of the complete result");
    }
  }
  if (!problems.empty()) {
    problems.push_back(std::string("setup: ") + setup.name + "; screen:\n" + Screen(run));
  }
  return problems;
}

// What the use-th call of the fault's kind was doing in the clean run, and what its failure must
// lead to.
std::optional<Expected> Expect(const Catalog& catalog, const SweepSetup& setup,
                               const RunResult& clean, const Fault& fault, std::uint64_t use,
                               bool closesFail) {
  const OsCall call = fault.call;
  const std::uint64_t opening = Of(*clean.atLetterPrompt, call);
  const std::uint64_t beforePass = Of(*clean.atWorking, call);
  const std::uint64_t total = Of(clean.total, call);
  std::optional<std::string> before;
  if (setup.sameFile) {
    before = catalog.source;
  } else if (setup.newCatalogExists) {
    before = oldNewCatalog;
  }
  const bool fast = setup.mode != FileLayerMode::Plain;
  Expected expected;

  if (use > total) {
    expected.what = "beyond the last call";
    expected.newCatalogs = {catalog.complete};
    return expected;
  }
  if (call == OsCall::Write) {
    expected.what = "a write of NEW.ORV";
    expected.ending = closesFail ? Ending::CloseReport : Ending::WriteFailure;
    if (setup.sameFile) {
      expected.newCatalogs = {before};  // the source, which the new catalog was to replace
      return expected;
    }
    if (fast) {
      expected.prefix = Expected::Prefix::CutShort;
      return expected;
    }
    // Plain: one write per text and per line end; the file holds the earlier writes and what
    // the failing one stored.
    std::size_t bytes = 0;
    for (std::uint64_t i = 0; i + 1 < use; ++i) bytes += catalog.plainWrites[i];
    if (fault.flavour == Flavour::ShortWrite) {
      bytes += std::min(fault.stored, catalog.plainWrites[use - 1]);
    }
    expected.newCatalogs = {catalog.complete.substr(0, bytes)};
    return expected;
  }
  if (use <= opening && call == OsCall::Close) {
    // NEW.ORV opened for writing, then left for its replacement: that handle wrote nothing, and
    // a failure of its close loses nothing.
    expected.what = "closing NEW.ORV's handle left for its replacement";
    expected.newCatalogs = {catalog.complete};
    return expected;
  }
  if (use <= opening) {
    // The source is opened first: its open, its device test, its position and first load.
    bool source = false;
    switch (call) {
      case OsCall::OpenExisting:
      case OsCall::CharacterDeviceTest:
        source = use == 1;
        break;
      case OsCall::Read:
        source = true;
        break;
      case OsCall::SetPosition:
        source = use < opening;  // the target's one setting of the position comes last
        break;
      case OsCall::Create:
      case OsCall::Identify:
      case OsCall::Lock:
      case OsCall::CreateReplacement:
        source = false;
        break;
      default:
        return std::nullopt;
    }
    if (source && fast && call == OsCall::Read && fault.flavour == Flavour::Failure) {
      // A load that reads ahead and fails once gives way to a plain load of the same bytes.
      expected.what = "the first load of the source, reading ahead";
      expected.newCatalogs = {catalog.complete};
      return expected;
    }
    if (source) {
      expected.what = "opening the source";
      expected.ending = Ending::SourceNotOpened;
      expected.newCatalogs = {before};
      return expected;
    }
    expected.what = "opening NEW.ORV";
    expected.ending = Ending::TargetNotOpened;
    // An existing file keeps its content: it is emptied only once the pass begins. One that did
    // not exist may have been created before the failure.
    expected.newCatalogs = {before};
    if (!setup.newCatalogExists && !setup.sameFile && call != OsCall::OpenExisting) {
      expected.newCatalogs.push_back(std::string());
    }
    return expected;
  }
  if (use <= beforePass) return std::nullopt;  // no file calls belong to the letter dialogue
  if (call == OsCall::Cut) {
    // The first thing the pass does: NEW.ORV, which kept its bytes through the letter dialogue,
    // is emptied. When that fails it still holds them (or nothing, when it was just created).
    expected.what = "emptying NEW.ORV";
    expected.ending = closesFail ? Ending::CloseReport : Ending::WriteFailure;
    expected.newCatalogs = {before.value_or(std::string())};
    return expected;
  }
  if (call == OsCall::Read || call == OsCall::SetPosition) {
    const std::uint64_t load = use - opening;  // loads of the pass, the open's load being 0
    if (fast && fault.flavour == Flavour::Failure && call == OsCall::Read) {
      expected.what = "a load of the pass, reading ahead";
      expected.newCatalogs = {catalog.complete};
      return expected;
    }
    expected.what = "load " + std::to_string(load) + " of the pass";
    expected.ending = Ending::ReadFailure;
    if (setup.sameFile) {
      expected.newCatalogs = {before};
      return expected;
    }
    if (fast) {
      // The records read before the failing load; when it is the load that finds the end of the
      // file, that is every record.
      expected.prefix = Expected::Prefix::AtARecord;
      return expected;
    }
    expected.newCatalogs = {RecordsBefore(catalog, load * plainLoad)};
    return expected;
  }
  if (call == OsCall::Close) {
    expected.what = "closing a file at the end";
    expected.newCatalogs = {catalog.complete};
    return expected;
  }
  if (call == OsCall::FolderSync) {
    // The new catalog has taken the source's place, but the move may not survive a power cut:
    // told as a new catalog that cannot be written.
    expected.what = "syncing the folder after the replacement";
    expected.ending = closesFail ? Ending::CloseReport : Ending::WriteFailure;
    expected.newCatalogs = {catalog.complete};
    return expected;
  }
  if (call == OsCall::Sync || call == OsCall::Replace) {
    // The new catalog cannot take the source's place: a new catalog that is not there, told as
    // one that cannot be written, with the source kept.
    expected.what = "putting the new catalog in the source's place";
    expected.ending = closesFail ? Ending::CloseReport : Ending::WriteFailure;
    expected.newCatalogs = {before};
    return expected;
  }
  return std::nullopt;
}

// --- The sweep

class FaultSweepTest : public ::testing::TestWithParam<SweepSetup> {};

// Runs the setup once cleanly, then once for each call of each fault's kind failing, and once
// more with the call beyond the last.
template <std::size_t kinds>
void Sweep(const SweepSetup& setup, const Fault (&faults)[kinds]) {
  const Catalog& catalog = SweepCatalog();
  FaultSweep sweep;

  const RunResult clean = sweep.Run(setup, catalog, [] {});
  Expected normal;
  normal.newCatalogs = {catalog.complete};
  const std::vector<std::string> cleanProblems = Judge(catalog, setup, clean, normal);
  ASSERT_TRUE(cleanProblems.empty())
      << "the clean run: " << ::testing::PrintToString(cleanProblems);
  ASSERT_TRUE(clean.atLetterPrompt && clean.atWorking);
  if (setup.mode == FileLayerMode::Plain || setup.sizes.readAhead < catalog.source.size()) {
    ASSERT_GT(Of(clean.total, OsCall::Read), 4u) << "the catalog should span many loads";
  }

  // A few failing cases of each fault are told in full, and the count of the rest.
  constexpr int toldPerFault = 3;
  for (const Fault& fault : faults) {
    const std::uint64_t calls = Of(clean.total, fault.call);
    if (fault.call == OsCall::Create && setup.newCatalogExists) continue;
    if (fault.flavour == Flavour::FailureFromThen && setup.mode == FileLayerMode::Plain) continue;
    for (bool closesFail : {false, true}) {
      if (closesFail && fault.call == OsCall::Close) continue;
      const std::string faultName = std::string(OsCallName(fault.call)) + " failing (" +
                                    fault.name + ")" +
                                    (closesFail ? ", every close failing too" : "");
      int failing = 0;
      for (std::uint64_t use = 1; use <= calls + 1; ++use) {
        const std::string name = faultName + ", at call #" + std::to_string(use);
        const std::optional<Expected> expected =
            Expect(catalog, setup, clean, fault, use, closesFail);
        if (!expected) {
          ADD_FAILURE() << name << ": the clean run made this call where none was expected";
          continue;
        }
        const RunResult run = sweep.Run(setup, catalog, [&] {
          if (fault.flavour == Flavour::ShortWrite) {
            PlanShortWrite(use, fault.stored);
          } else {
            const std::uint64_t last =
                fault.flavour == Flavour::FailureFromThen ? use + usesFromThen : use;
            for (std::uint64_t u = use; u <= last; ++u) PlanOsFailure(fault.call, u, fault.failure);
          }
          if (closesFail) {  // the closes after the opening, that is
            const std::uint64_t first = Of(*clean.atLetterPrompt, OsCall::Close) + 1;
            for (std::uint64_t u = first; u < first + failingCloses; ++u) {
              PlanOsFailure(OsCall::Close, u, failure::ioError);
            }
          }
        });
        Expected judged = *expected;
        judged.closingMayStop = closesFail || fault.call == OsCall::Close ||
                                fault.call == OsCall::Sync || fault.call == OsCall::Replace ||
                                fault.call == OsCall::FolderSync;
        const std::vector<std::string> problems = Judge(catalog, setup, run, judged);
        if (problems.empty() || ++failing > toldPerFault) continue;
        std::string text;
        for (const std::string& p : problems) text += "\n  " + p;
        ADD_FAILURE() << name << " (" << expected->what << "):" << text;
      }
      EXPECT_EQ(failing, 0) << faultName << ": " << failing << " of " << calls + 1
                            << " cases failed";
    }
  }
}

TEST_P(FaultSweepTest, EveryFileCallFailingInTurn) {
  Sweep(GetParam(), faultKinds);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, FaultSweepTest,
    ::testing::Values(
        SweepSetup{"PlainNewCatalogAbsent", FileLayerMode::Plain, {}, false},
        SweepSetup{"PlainNewCatalogPresent", FileLayerMode::Plain, {}, true},
        SweepSetup{"FastSmallLoadsNewCatalogAbsent", FileLayerMode::Fast, smallFastSizes, false},
        SweepSetup{"FastSmallLoadsNewCatalogPresent", FileLayerMode::Fast, smallFastSizes, true},
        SweepSetup{"FastNewCatalogAbsent", FileLayerMode::Fast, {}, false},
        SweepSetup{"FastNewCatalogPresent", FileLayerMode::Fast, {}, true},
        SweepSetup{"PlainSameFile", FileLayerMode::Plain, {}, true, true},
        SweepSetup{"FastSmallLoadsSameFile", FileLayerMode::Fast, smallFastSizes, true, true},
        SweepSetup{"ThreadedSmallLoadsNewCatalogAbsent", FileLayerMode::Threaded, smallFastSizes,
                   false},
        SweepSetup{"ThreadedNewCatalogPresent", FileLayerMode::Threaded, threadedProgramSizes,
                   true},
        SweepSetup{"ThreadedSmallLoadsSameFile", FileLayerMode::Threaded, smallFastSizes, true,
                   true}),
    [](const ::testing::TestParamInfo<SweepSetup>& info) { return std::string(info.param.name); });

class ReplacementSweepTest : public FaultSweepTest {};

TEST_P(ReplacementSweepTest, EveryReplacingCallFailingInTurn) {
  Sweep(GetParam(), replacementFaultKinds);
}

INSTANTIATE_TEST_SUITE_P(
    SameFile, ReplacementSweepTest,
    ::testing::Values(SweepSetup{"Plain", FileLayerMode::Plain, {}, true, true},
                      SweepSetup{"FastSmallLoads", FileLayerMode::Fast, smallFastSizes, true,
                                 true},
                      SweepSetup{"ThreadedSmallLoads", FileLayerMode::Threaded, smallFastSizes,
                                 true, true}),
    [](const ::testing::TestParamInfo<SweepSetup>& info) { return std::string(info.param.name); });

// A disk that is full from an offset on, and a bad spot of the source: faults of the medium
// rather than of one call, so every way of working of the file layer meets the very same fault.
// Each must end exactly as plain transfers do.
enum class MediumFault { DiskFull, BadSpot, BadSpotReadUpToIt };

struct Medium {
  const char* name;
  MediumFault fault;
  std::vector<std::size_t> offsets;
};

void SweepMedia(const Catalog& catalog, const std::vector<Medium>& media) {
  const SweepSetup setups[] = {
      {"Plain", FileLayerMode::Plain, {}, false},
      {"FastSmallLoads", FileLayerMode::Fast, smallFastSizes, false},
      {"Fast", FileLayerMode::Fast, {}, true},
      {"ThreadedSmallLoads", FileLayerMode::Threaded, smallFastSizes, false},
      {"Threaded", FileLayerMode::Threaded, threadedProgramSizes, true},
  };
  FaultSweep sweep;
  for (const SweepSetup& setup : setups) {
    for (const Medium& medium : media) {
      int failing = 0;
      for (const std::size_t offset : medium.offsets) {
        const bool diskFull = medium.fault == MediumFault::DiskFull;
        const bool partial = medium.fault == MediumFault::BadSpotReadUpToIt;
        const RunResult run = sweep.Run(setup, catalog, [&] {
          if (diskFull) {
            PlanDiskFullAt(offset);
          } else {
            PlanReadFailureAt(offset, partial);
          }
        });
        Expected expected;
        if (diskFull) {
          expected.ending =
              offset < catalog.complete.size() ? Ending::WriteFailure : Ending::Normal;
          expected.newCatalogs = {catalog.complete.substr(0, offset)};
        } else {
          // Plain loads start at whole loads; the one that holds the bad spot fails, unless it
          // reads up to the spot.
          const std::size_t unreadable = partial ? offset : offset / plainLoad * plainLoad;
          expected.ending = offset >= catalog.source.size() ? Ending::Normal
                            : unreadable == 0               ? Ending::SourceNotOpened
                                                            : Ending::ReadFailure;
          if (expected.ending == Ending::SourceNotOpened) {
            expected.newCatalogs = {
                setup.newCatalogExists ? std::optional<std::string>(oldNewCatalog) : std::nullopt};
          } else {
            expected.newCatalogs = {RecordsBefore(catalog, unreadable)};
          }
        }
        const std::vector<std::string> problems = Judge(catalog, setup, run, expected);
        if (problems.empty() || ++failing > 3) continue;
        std::string text;
        for (const std::string& p : problems) text += "\n  " + p;
        ADD_FAILURE() << medium.name << " " << offset << ":" << text;
      }
      EXPECT_EQ(failing, 0) << setup.name << ", " << medium.name << ": " << failing
                            << " offsets failed";
    }
  }
}

std::vector<std::size_t> Stepped(std::size_t step, std::size_t end) {
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= end; offset += step) offsets.push_back(offset);
  return offsets;
}

TEST(FaultSweepByOffset, FullDisksAndBadSpotsEndAsWithPlainTransfers) {
  const Catalog& catalog = SweepCatalog();
  SweepMedia(catalog,
             {{"disk full from offset", MediumFault::DiskFull,
               Stepped(53, catalog.complete.size() + 1)},
              {"bad spot at offset", MediumFault::BadSpot, Stepped(41, catalog.source.size() + 1)},
              {"bad spot, read up to it, at offset", MediumFault::BadSpotReadUpToIt,
               Stepped(41, catalog.source.size() + 1)}});
}

// Records of every length from 0 to 200 side by side, some ended by a lone CR and some followed by
// empty ones (CR CR LF), which the fast layer moves together or one by one: the medium fails at
// every record's edge (its last byte, its CR, its LF, the next record's first byte) and around
// every edge of the loads and the gathering buffers.
TEST(FaultSweepByOffset, RecordsOfEveryLengthEndAsWithPlainTransfers) {
  std::vector<std::string> records;
  std::vector<std::string> lineEnds;
  for (int i = 0; i <= 200; ++i) {
    const int length = (i * 73) % 201;
    records.push_back(Record(i, length));
    lineEnds.push_back(i % 5 == 1 ? "\r" : "\r\n");
    if (i % 4 == 2) {  // an empty record after it, as CR CR LF gives
      records.push_back("");
      lineEnds.push_back("\r\n");
    }
  }
  const Catalog catalog = FromRecords(records, lineEnds);
  std::set<std::size_t> input;
  std::set<std::size_t> output;
  const auto around = [](std::set<std::size_t>& offsets, std::size_t at, std::size_t before,
                         std::size_t after) {
    for (std::size_t d = 0; d <= before + after; ++d) {
      if (at + d >= before) offsets.insert(at + d - before);
    }
  };
  for (const std::size_t end : catalog.sourceEnds) around(input, end, 3, 0);
  input.erase(input.lower_bound(catalog.source.size()), input.end());  // bad spots in the file
  for (const std::size_t end : catalog.resultEnds) around(output, end, 2, 0);
  for (std::size_t at = 0; at <= catalog.source.size() + 1; at += smallFastSizes.readAhead) {
    around(input, at, 1, 1);
  }
  for (std::size_t at = 0; at <= catalog.complete.size() + 1; at += smallFastSizes.gatheredBytes) {
    around(output, at, 1, 1);
  }
  const std::vector<std::size_t> inputOffsets(input.begin(), input.end());
  SweepMedia(catalog,
             {{"disk full from offset", MediumFault::DiskFull, {output.begin(), output.end()}},
              {"bad spot at offset", MediumFault::BadSpot, inputOffsets},
              {"bad spot, read up to it, at offset", MediumFault::BadSpotReadUpToIt,
               inputOffsets}});
}

// Long runs of empty records between records, ended by lone CRs or by CR LFs: the fast layer
// moves each run at once, and the writer thread writes their line ends from a block of its own.
// The disk fills anywhere among them and around them.
TEST(FaultSweepByOffset, LongRunsOfEmptyRecordsEndAsWithPlainTransfers) {
  std::vector<std::string> records;
  std::vector<std::string> lineEnds;
  for (int i = 0; i < 16; ++i) {
    records.push_back(Record(i, 40 + i * 11 % 90));
    lineEnds.push_back("\r\n");
    for (int e = i * 89 % 420; e > 0; --e) {
      records.push_back("");
      lineEnds.push_back(i % 2 == 0 ? "\r" : "\r\n");
    }
  }
  const Catalog catalog = FromRecords(records, lineEnds);
  std::set<std::size_t> output;
  for (const std::size_t at : Stepped(31, catalog.complete.size() + 1)) output.insert(at);
  for (std::size_t at = 0; at <= catalog.complete.size() + 1; at += smallFastSizes.gatheredBytes) {
    for (std::size_t d = 0; d <= 2; ++d) {
      if (at + d >= 1) output.insert(at + d - 1);
    }
  }
  SweepMedia(catalog,
             {{"disk full from offset", MediumFault::DiskFull, {output.begin(), output.end()}}});
}

// The source cannot be read in the middle of the pass for want of room: a line longer than the
// longest text, or no memory for the line. No room for the stamped copy is a write failure.
TEST(FaultSweepByRecord, ARecordThatCannotBeHeld) {
  const SweepSetup setups[] = {
      {"Plain", FileLayerMode::Plain, {}, false},
      {"FastSmallLoads", FileLayerMode::Fast, smallFastSizes, true},
      {"FastSmallLoadsSameFile", FileLayerMode::Fast, smallFastSizes, true, true},
      {"ThreadedSmallLoads", FileLayerMode::Threaded, smallFastSizes, true},
  };
  struct Case {
    const char* name;
    int length;               // of the record that cannot be held, the 31st
    std::size_t memoryLimit;  // for live texts, 0 for none
    Ending ending;
  };
  // The other records have 60 to 129 bytes; the names and the letter a few dozen together.
  const Case cases[] = {
      {"a line of 32751 bytes", 32751, 0, Ending::ReadFailure},
      {"a line of 3000 bytes with room for 2000", 3000, 2000, Ending::ReadFailure},
      {"a line of 3000 bytes with room for it but not its copy", 3000, 4500, Ending::WriteFailure},
  };
  FaultSweep sweep;
  for (const SweepSetup& setup : setups) {
    for (const Case& c : cases) {
      std::vector<std::string> records;
      for (int i = 0; i < 50; ++i) records.push_back(Record(i, i == 30 ? c.length : 60 + i % 70));
      const Catalog catalog = FromRecords(records);
      const RunResult run =
          sweep.Run(setup, catalog, [&] { SetTextStoreMemoryLimit(c.memoryLimit); });
      Expected expected;
      expected.ending = c.ending;
      expected.newCatalogs = {setup.sameFile ? catalog.source
                                             : catalog.complete.substr(0, catalog.resultEnds[29])};
      const std::vector<std::string> problems = Judge(catalog, setup, run, expected);
      std::string text;
      for (const std::string& p : problems) text += "\n  " + p;
      EXPECT_TRUE(problems.empty()) << c.name << ":" << text;
    }
  }
}

}  // namespace
}  // namespace typestik
