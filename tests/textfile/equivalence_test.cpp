// Reading ahead and gathering writes may change the system calls, never what can be observed. The
// relabelling program is played here on the file layer, with its trap switches, locations and
// endings, and every screen operation and key wait stood in for by a settle of pending output.
// The same catalogs run with plain loads and writes and with the fast layer, with a read failure
// and a full disk placed at many offsets: record edges, inside records, between CR and LF, load
// edges and buffer edges. What each run shows (every screen operation with the size of the new
// catalog at that moment, every diversion with its error and location, the report) and the final
// bytes of the new catalog must be the same.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "flow/flow_state.h"
#include "support/case_names.h"
#include "support/file_layer_mode.h"
#include "support/record_rule.h"
#include "support/same_bytes.h"

namespace typestik::testing {
namespace {

using test_support::PrintTo;  // cases print as their names

struct Faults {
  std::int64_t readFailureAt = -1;
  bool partialRead = false;
  std::int64_t diskFullAt = -1;
  int settleEvery = 0;  // a screen operation after every so many records (0: none in the pass)
};

std::string* transcript = nullptr;

std::uint64_t NewCatalogSize() {
  std::error_code missing;
  const std::uintmax_t size = std::filesystem::file_size("NEW.ORV", missing);
  return missing ? 0 : static_cast<std::uint64_t>(size);
}

// A screen operation: pending output first, as the console settles it, then what it shows,
// with the bytes of the new catalog that the system holds at that moment.
void Show(const char* what) {
  SettlePendingOutput();
  *transcript += std::string(what) + " [" + std::to_string(NewCatalogSize()) + "]\n";
}

void Diverted(TrapLabel target) {
  *transcript += "diverted to " + std::to_string(target) + ": error " +
                 std::to_string(errorTrap.lastError) + " at " +
                 std::to_string(errorTrap.errorLocation) + "\n";
}

void Pass(int settleEvery) {
  const TextValue letter = Text("S");
  TextValue inputRecord;
  TextValue outputRecord;
  const float labelPosition = 88;
  for (int record = 1;; ++record) {
    SetErrorTrap(ReadFailureEnding);
    At(Location::PassEndTest);
    if (AtEndOfFile(1)) {
      SetErrorTrap(FinishedEnding);
      return;
    }
    At(Location::PassRead);
    AssignText(inputRecord, ReadLine(1));
    SetErrorTrap(WriteFailureEnding);
    At(Location::PassCopy);
    AssignText(outputRecord, inputRecord);
    At(Location::PassStamp);
    OverwriteText(outputRecord, static_cast<std::int16_t>(std::lround(labelPosition)), 1, letter);
    At(Location::PassCut);
    const TextValue written = SubText(outputRecord, 1, 100);
    At(Location::PassWriteText);
    WriteText(2, written);
    At(Location::PassWriteLineEnd);
    WriteLineEnd(2);
    if (settleEvery != 0 && record % settleEvery == 0) Show("check");
  }
}

[[noreturn]] void Finish() {
  At(Location::FinishedBeep);
  Show("beep");
  At(Location::FinishedMessage);
  Show("Finished");
  EndProgram();
}

struct Outcome {
  std::string transcript;
  std::string newCatalog;
};

// Plays the program from the opening of the catalogs to its end.
Outcome PlayProgram(FileLayerMode mode, const FastLayerSizes& sizes, const Faults& faults) {
  Outcome outcome;
  transcript = &outcome.transcript;
  std::filesystem::remove("NEW.ORV");  // so that a run that never opens it cannot show another run's bytes
  StartProgram();
  ConnectFiles();
  endOfProgramHooks.putCells = [](const std::uint8_t* bytes, std::size_t length) {
    transcript->append(reinterpret_cast<const char*>(bytes), length);
  };
  endOfProgramHooks.endScreenLine = [] { *transcript += "\n"; };
  SetFileLayerMode(mode);
  SetFastLayerSizes(sizes);
  ClearOsFaults();
  if (faults.readFailureAt >= 0) {
    PlanReadFailureAt(static_cast<std::uint64_t>(faults.readFailureAt), faults.partialRead);
  }
  if (faults.diskFullAt >= 0) PlanDiskFullAt(static_cast<std::uint64_t>(faults.diskFullAt));
  TrapLabel label = MainFlowStart;
  try {
    for (;;) {
      try {
        switch (label) {
          case MainFlowStart:
            SetErrorTrap(FinishedEnding);
            At(Location::OpenSource);
            OpenFile(1, Text("CAT.ORV"), FileMode::Input, 128);
            SetErrorTrap(WriteFailureEnding);
            At(Location::OpenTarget);
            OpenFile(2, Text("NEW.ORV"), FileMode::Output, 128);
            At(Location::WorkingMessage);
            Show("Working......");
            EmptyFile(2);
            Pass(faults.settleEvery);
            Finish();
          case WriteFailureEnding:
            At(Location::CloseTarget);
            CloseFile(2);
            At(Location::WriteFailureMessage);
            Show("UNABLE TO WRITE TO CATALOG NEW.ORV");
            Finish();
          case ReadFailureEnding:
            At(Location::ReadFailureMessage);
            Show("UNABLE TO READ CATALOG CAT.ORV");
            Finish();
          default:
            Finish();
        }
      } catch (const TrapDiversion& diversion) {
        Diverted(diversion.target);
        label = diversion.target;
      }
    }
  } catch (const ProgramEnded&) {
    outcome.transcript += "ended\n";
  }
  ClearOsFaults();
  endOfProgramHooks.putCells = nullptr;
  endOfProgramHooks.endScreenLine = nullptr;
  outcome.newCatalog = ReadFileBytes("NEW.ORV");
  transcript = nullptr;
  return outcome;
}

// A catalog of records of lengths around every edge that matters (the label column, the cut at
// 100, the load of 128) and a few longer ones, and of any length from 0 to 200; mostly CR LF, some
// lone CRs and some CR CR LF (an empty record after the record), line feeds and NULs inside
// records, and a last record without its line end.
std::string MakeCatalog(std::size_t records, std::uint64_t seed) {
  static const int lengths[] = {0, 1, 40, 87, 88, 89, 99, 100, 101, 102, 126, 127, 128, 129, 250};
  std::uint64_t state = seed;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  std::string catalog;
  for (std::size_t r = 0; r < records; ++r) {
    const int length =
        next() % 2 == 0 ? lengths[next() % std::size(lengths)] : static_cast<int>(next() % 201);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = next() % 200;
      catalog += pick == 0 ? '\n' : pick == 1 ? '\0' : static_cast<char>('A' + next() % 26);
    }
    if (r + 1 == records) break;
    const unsigned end = next() % 10;
    catalog += end == 0 ? "\r" : end == 1 ? "\r\r\n" : "\r\n";
  }
  return catalog;
}

// Every edge near which a fault shows a difference if the fast layer gets it wrong: each byte
// from two before to two after a record edge and its line-end bytes, and around each multiple
// of the load, of the read-ahead and of the gathering buffer.
std::vector<std::int64_t> InputOffsets(const std::string& catalog, std::int64_t readAhead,
                                       bool everyRecord) {
  std::set<std::int64_t> offsets;
  const auto around = [&](std::int64_t at) {
    for (std::int64_t d = -2; d <= 2; ++d) {
      if (at + d >= 0) offsets.insert(at + d);
    }
  };
  const auto size = static_cast<std::int64_t>(catalog.size());
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    if (catalog[i] == '\r' && (everyRecord || at < 1000 || at > size - 1000)) around(at);
  }
  for (std::int64_t at = 0; at <= size + 128; at += 128) {
    if (everyRecord || at % readAhead < 256 || at % readAhead > readAhead - 256) around(at);
  }
  for (std::int64_t at = 0; at <= size + readAhead; at += readAhead) around(at);
  around(size);
  return {offsets.begin(), offsets.end()};
}

std::vector<std::int64_t> OutputOffsets(const std::string& newCatalog, std::int64_t gathered,
                                        bool everyRecord) {
  std::set<std::int64_t> offsets;
  const auto around = [&](std::int64_t at) {
    for (std::int64_t d = -2; d <= 2; ++d) {
      if (at + d >= 0) offsets.insert(at + d);
    }
  };
  const auto size = static_cast<std::int64_t>(newCatalog.size());
  for (std::size_t i = 0; i < newCatalog.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    if (newCatalog[i] == '\r' && (everyRecord || at < 1000 || at > size - 1000)) around(at);
  }
  for (std::int64_t at = 0; at <= size + gathered; at += gathered) around(at);
  around(size);
  return {offsets.begin(), offsets.end()};
}

struct SizesCase {
  const char* name;
  FastLayerSizes sizes;
  std::size_t records;
  // Faults at every record edge; otherwise only at the edges of loads and buffers, and at the
  // records near the start and the end of the catalog.
  bool everyRecord;
  FileLayerMode mode = FileLayerMode::Fast;  // compared with plain
};

const SizesCase sizesCases[] = {
    // Small buffers, so that their edges fall many times inside one small catalog.
    {"small_buffers", {1024, 700, 16}, 200, true},
    {"odd_buffers", {384, 1500, 5}, 200, true},
    // The buffers the program uses, on a catalog that fills them several times.
    {"program_buffers", {}, 4000, false},
    // The same with the reads and writes on threads of their own.
    {"threaded_small_buffers", WithThreadsAtOnce({1024, 700, 16}), 200, true,
     FileLayerMode::Threaded},
    {"threaded_odd_buffers", WithThreadsAtOnce({384, 1500, 5}), 200, true,
     FileLayerMode::Threaded},
    {"threaded_program_buffers", WithThreadsAtOnce({}), 4000, false, FileLayerMode::Threaded},
    // The threads starting in the middle of the catalog, after a few loads and buffers.
    {"threaded_threads_after_a_few_loads",
     {.readAhead = 1024, .gatheredBytes = 700, .gatheredCalls = 16, .bytesBeforeReader = 5000,
      .bytesBeforeWriter = 3000},
     200, true, FileLayerMode::Threaded},
    // The program's own sizes, whose threads never start on a catalog this small.
    {"threaded_program_sizes", {}, 4000, false, FileLayerMode::Threaded},
};

class EquivalenceTest : public FileTest, public ::testing::WithParamInterface<SizesCase> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    catalog_ = MakeCatalog(GetParam().records, GetParam().records);
    WriteFileBytes("CAT.ORV", catalog_);
    reference_ = PlayProgram(FileLayerMode::Plain, {}, {});
    ASSERT_CONTAINS(reference_.transcript, "Finished");
    // The program played here follows the record rule the whole-program tests expect.
    ASSERT_SAME_BYTES(expected::Relabelled(catalog_, 'S'), reference_.newCatalog);
  }

  void ExpectSame(const Faults& faults, const std::string& what) {
    const Outcome plain = PlayProgram(FileLayerMode::Plain, {}, faults);
    const Outcome fast = PlayProgram(GetParam().mode, GetParam().sizes, faults);
    ASSERT_EQ(fast.transcript, plain.transcript) << what;
    ASSERT_SAME_BYTES(plain.newCatalog, fast.newCatalog)
        << what << ": " << fast.newCatalog.size() << " bytes against " << plain.newCatalog.size();
    // And plain writes themselves store what came before the failure, nothing else.
    ASSERT_SAME_BYTES(reference_.newCatalog.substr(0, plain.newCatalog.size()), plain.newCatalog)
        << what;
  }

  std::string catalog_;
  Outcome reference_;
};

TEST_P(EquivalenceTest, WithoutFaultsEverythingIsTheSame) {
  ExpectSame({}, "no faults");
  ExpectSame({-1, false, -1, 1}, "a screen operation after every record");
  ExpectSame({-1, false, -1, 7}, "a screen operation after every 7 records");
}

TEST_P(EquivalenceTest, AReadFailureSurfacesAtTheSameRecord) {
  const auto offsets = InputOffsets(catalog_, GetParam().sizes.readAhead, GetParam().everyRecord);
  // The offsets come in runs of five neighbours, so taking the two kinds of read failure in turn
  // still puts both at every edge.
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const bool partial = i % 2 == 1;
    ExpectSame({offsets[i], partial, -1, 0},
               (partial ? "partial read failure at " : "read failure at ") +
                   std::to_string(offsets[i]));
  }
}

TEST_P(EquivalenceTest, AFullDiskStopsAtTheSameByte) {
  const auto offsets = OutputOffsets(reference_.newCatalog, GetParam().sizes.gatheredBytes,
                                    GetParam().everyRecord);
  for (const std::int64_t at : offsets) {
    ExpectSame({-1, false, at, 0}, "disk full at " + std::to_string(at));
  }
  // With screen operations in the pass, the new catalog's size at each of them is compared too.
  for (std::size_t i = 0; i < offsets.size(); i += 7) {
    ExpectSame({-1, false, offsets[i], 3}, "disk full at " + std::to_string(offsets[i]) +
                                                ", screen operations every 3 records");
  }
}

TEST_P(EquivalenceTest, ReadFailureAndFullDiskTogether) {
  const auto input = InputOffsets(catalog_, GetParam().sizes.readAhead, GetParam().everyRecord);
  const auto output = OutputOffsets(reference_.newCatalog, GetParam().sizes.gatheredBytes,
                                    GetParam().everyRecord);
  for (std::size_t i = 0; i < input.size(); i += 41) {
    for (std::size_t j = 0; j < output.size(); j += 37) {
      ExpectSame({input[i], (i + j) % 2 == 0, output[j], 0},
                 "read failure at " + std::to_string(input[i]) + ", disk full at " +
                     std::to_string(output[j]));
    }
  }
}

// Lines so short that a load holds a line end in almost every byte, empty ones among them, and
// lines of every length from 0 to 200: the reader marks every CR, in both fast layers.
TEST_F(FileTest, ShortAndEmptyLinesAndLinesOfEveryLengthAreReadTheSame) {
  std::string catalog;
  for (int r = 0; r < 1500; ++r) {
    catalog += std::string(static_cast<std::size_t>(r % 7 == 0 ? 40 : r % 4), 'A' + r % 26);
    catalog += r % 9 == 4 ? "\r" : r % 9 == 5 ? "\r\r\r" : "\r\n";
  }
  for (int length = 0; length <= 200; ++length) {
    catalog += std::string(static_cast<std::size_t>(length), 'a' + length % 26) + "\r\n";
  }
  WriteFileBytes("CAT.ORV", catalog);
  const Outcome plain = PlayProgram(FileLayerMode::Plain, {}, {});
  ASSERT_CONTAINS(plain.transcript, "Finished");
  for (const FileLayerMode mode : {FileLayerMode::Fast, FileLayerMode::Threaded}) {
    for (const std::uint32_t load : {128u, 256u, 1024u, 4096u}) {
      SCOPED_TRACE("loads of " + std::to_string(load) +
                   (mode == FileLayerMode::Fast ? ", fast" : ", threaded"));
      const Outcome fast = PlayProgram(mode, WithThreadsAtOnce({load, 700, 16}), {});
      EXPECT_EQ(fast.transcript, plain.transcript);
      EXPECT_SAME_BYTES(plain.newCatalog, fast.newCatalog);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, EquivalenceTest, ::testing::ValuesIn(sizesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace typestik::testing
