// The relabelling pass alone, on real files: every way of working of the file layer must give the
// same new catalog, and leave the two record variables and the text store just as plain
// transfers do. Records that the fast file layer moves in bulk from one buffer to the other are
// mixed with those done step by step: at load edges, at a full gathering buffer, on lines of
// every block size of the store, and at lines that cannot be taken from the buffer.
#include "flow/relabel_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_trap.h"
#include "core/text_value.h"
#include "support/file_layer_mode.h"
#include "support/record_rule.h"
#include "support/same_bytes.h"
#include "support/scratch_folder.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"

namespace typestik {
namespace {

constexpr FileNumber sourceFile = 1;
constexpr FileNumber targetFile = 2;
constexpr std::int16_t recordLength = 128;
constexpr char letter = 'S';

// A line of `length` bytes whose bytes tell its place: no CR, LF or 26 in it.
std::string Line(int length, int seed) {
  std::string line;
  for (int i = 0; i < length; ++i) line += static_cast<char>('0' + (seed * 7 + i) % 43);
  return line;
}

using expected::Stamped;        // what the pass writes for a line
using expected::StampedRecord;  // the output record of a line

struct Catalog {
  const char* name;
  std::string source;
  std::string expected;   // NEW.ORV
  std::string lastLine;   // what the input record holds afterwards
};

Catalog FromLines(const char* name, const std::vector<std::string>& lines,
                  const std::string& separator = "\r\n", const std::string& tail = "") {
  Catalog catalog{name, "", "", ""};
  for (const std::string& line : lines) {
    catalog.source += line + separator;
    catalog.expected += Stamped(line, letter);
    catalog.lastLine = line;
  }
  catalog.source += tail;
  return catalog;
}

// Every line followed by the same line end, which may hold empty lines of its own: "\r\r\n" is
// the line's CR and an empty line ended by CR LF.
Catalog WithLineEnds(const char* name, const std::vector<std::string>& lines,
                     const std::string& lineEnd, int emptyLinesInEnd) {
  Catalog catalog = FromLines(name, lines, lineEnd);
  catalog.expected.clear();
  for (const std::string& line : lines) {
    catalog.expected += Stamped(line, letter);
    for (int i = 0; i < emptyLinesInEnd; ++i) catalog.expected += "\r\n";
  }
  if (emptyLinesInEnd > 0) catalog.lastLine.clear();
  return catalog;
}

// A line of every length from 0 to 200, in an order that puts long and short, empty and not,
// side by side, `rounds` times over.
std::vector<std::string> EveryLength(int rounds) {
  std::vector<std::string> lines;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i <= 200; ++i) lines.push_back(Line((i * 73 + round * 31) % 201, i + round));
  }
  return lines;
}

// Catalogs of the shapes that the lane moves records of together: empty records, short ones,
// blank lines and doubled line ends.
std::vector<Catalog> ShapeCatalogs() {
  std::vector<Catalog> catalogs;
  const std::vector<std::string> every = EveryLength(3);
  catalogs.push_back(FromLines("every length from 0 to 200", every));
  catalogs.push_back(FromLines("every length from 0 to 200, lone CRs", every, "\r"));
  catalogs.push_back(WithLineEnds("every length, CR CR LF line ends", every, "\r\r\n", 1));
  catalogs.push_back(WithLineEnds("every length, a blank line after each", every, "\r\n\r\n", 1));
  catalogs.push_back(WithLineEnds("every length, two lone CRs after each", every, "\r\r\r", 2));
  catalogs.push_back(FromLines("empty records, CR", std::vector<std::string>(3000), "\r"));
  catalogs.push_back(FromLines("empty records, CR LF", std::vector<std::string>(3000)));
  for (const int length : {1, 10, 31, 32, 33, 87, 88}) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back(Line(length, i));
    catalogs.push_back(FromLines("records of one length", lines));
  }
  {
    // Short records whose blocks change, with empty ones among them.
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back(Line(i % 13 == 0 ? 0 : (i * 7) % 88, i));
    catalogs.push_back(FromLines("short records of changing blocks", lines));
  }
  {
    // Short records ended now and then by a lone CR, some with a line feed of their own inside,
    // and a longer one among them now and then: whatever stands in 64 bytes, the records that
    // are moved together are only those ended by CR LF that leave the blocks as they are.
    std::string source;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
      std::string line = Line(i % 29 == 0 ? 33 + i % 40 : 1 + i % 20, i);
      if (i % 17 == 5) line[line.size() / 2] = '\n';
      source += line + (i % 23 == 7 ? "\r" : "\r\n");
      expected += Stamped(line, letter);
    }
    catalogs.push_back({"short records, some ended by a lone CR or holding an LF", source, expected,
                        ""});
  }
  {
    // Empty lines of both ends in a row, more than a room of the lane holds.
    std::string source;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
      const std::string line = Line(i * 5, i);
      source += line + "\r";
      expected += Stamped(line, letter);
      for (int j = 0; j < i * 7; ++j) {
        source += j % 3 == 0 ? "\r\n" : "\r";
        expected += "\r\n";
      }
    }
    catalogs.push_back({"runs of empty lines, both ends", source, expected, ""});
  }
  {
    // Runs of lone CRs of every length to 130 between short records and long ones, some ended by
    // an empty line ended by CR LF, so that runs start and end at every place of the words of
    // marked CRs and of the cache lines written.
    std::string source;
    std::string expected;
    for (int run = 0; run <= 130; ++run) {
      const std::string line = Line(run % 3 == 0 ? 95 : 1 + run % 5, run);
      source += line + (run % 2 == 0 ? "\r" : "\r\n");
      expected += Stamped(line, letter);
      source += std::string(static_cast<std::size_t>(run), '\r');
      for (int i = 0; i < run; ++i) expected += "\r\n";
      if (run % 4 == 1) {  // the run's last empty line ended by CR LF
        source += "\r\n";
        expected += "\r\n";
      }
    }
    catalogs.push_back({"runs of lone CRs of every length", source, expected, ""});
  }
  {
    // Empty records up to the 26 that ends the data, and more CRs after it.
    Catalog catalog = FromLines("empty records up to a 26", std::vector<std::string>(700), "\r",
                                "\x1a\r\r\r\n");
    catalogs.push_back(catalog);
  }
  return catalogs;
}

std::vector<Catalog> Catalogs() {
  std::vector<Catalog> catalogs;
  {
    // Lengths that move the input record between blocks of 32 to 512 bytes at almost every
    // record, around the label column and the cut.
    const int lengths[] = {100, 87, 88, 99, 101, 20, 33, 64, 65, 128, 129, 250, 300, 1, 97, 32};
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) lines.push_back(Line(lengths[(i * 5 + i / 16) % 16], i));
    catalogs.push_back(FromLines("block sizes changing", lines));
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) lines.push_back(Line(88 + i % 33, i));
    catalogs.push_back(FromLines("catalog records of 88 to 120 bytes", lines));
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(i % 7 == 3 ? "" : Line(40 + i % 90, i));
    catalogs.push_back(FromLines("empty lines among them", lines));
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(Line(i % 11 == 5 ? 1500 : 95, i));
    catalogs.push_back(FromLines("lines longer than a load", lines));
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
      std::string line = Line(90 + i % 20, i);
      if (i % 4 == 1) line[10] = '\n';  // a line feed inside a line is one of its bytes
      lines.push_back(line);
    }
    catalogs.push_back(FromLines("lone CRs, with line feeds inside lines", lines, "\r"));
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) lines.push_back(Line(100, i));
    Catalog catalog = FromLines("data ended by a 26", lines, "\r\n", "\x1a" "after the end\r\n");
    catalogs.push_back(catalog);
  }
  {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) lines.push_back(Line(92, i));
    Catalog catalog = FromLines("a last line without its end", lines);
    catalog.source += Line(120, 999);
    catalog.expected += Stamped(Line(120, 999), letter);
    catalog.lastLine = Line(120, 999);
    catalogs.push_back(catalog);
  }
  return catalogs;
}

// Shifts a catalog by a first line of `bytes` bytes, so that its records meet the edges of loads
// and buffers elsewhere.
Catalog Shifted(const Catalog& catalog, int bytes) {
  const std::string first = Line(bytes, 7);
  Catalog shifted = catalog;
  shifted.source = first + "\r\n" + catalog.source;
  shifted.expected = Stamped(first, letter) + catalog.expected;
  return shifted;
}

struct Layer {
  const char* name;
  FileLayerMode mode;
  FastLayerSizes sizes;
};

const Layer layers[] = {
    {"plain", FileLayerMode::Plain, {}},
    {"fast", FileLayerMode::Fast, {}},
    // Loads and gathering buffers of a few records, so that runs break off at their edges.
    {"fast, small buffers", FileLayerMode::Fast, {384, 300, 5}},
    {"fast, a gathering buffer full of calls first", FileLayerMode::Fast, {1024, 4096, 3}},
    {"fast, a gathering buffer full of bytes first", FileLayerMode::Fast, {1024, 250, 64}},
    // The program's own way on a small catalog: the threads never start.
    {"threaded, the program's sizes", FileLayerMode::Threaded, {}},
    {"threaded", FileLayerMode::Threaded, WithThreadsAtOnce({})},
    {"threaded, small buffers", FileLayerMode::Threaded, WithThreadsAtOnce({256, 500, 7, 3, 2})},
    {"threaded, a gathering buffer full of bytes first", FileLayerMode::Threaded,
     WithThreadsAtOnce({512, 230, 64, 3, 2})},
    // The threads starting in the middle of the catalog.
    {"threaded, threads after a few loads, small buffers", FileLayerMode::Threaded,
     {.readAhead = 256, .gatheredBytes = 500, .gatheredCalls = 7, .loadsAhead = 3,
      .writesBehind = 2, .bytesBeforeReader = 5000, .bytesBeforeWriter = 3000}},
    // The plans for fewer processors: a writer thread alone, and no thread.
    {"threaded on two processors, small buffers", FileLayerMode::Threaded,
     WithThreadsAtOnce({256, 500, 7, 3, 2, 2})},
    {"threaded on one processor, small buffers", FileLayerMode::Threaded, {256, 500, 7, 3, 2, 1}},
    {"threaded on one processor", FileLayerMode::Threaded, {.processors = 1}},
};

// What a pass left behind.
struct Outcome {
  std::string written;
  std::string inputRecord;
  std::string outputRecord;
  std::size_t inputBlock = 0;
  std::size_t outputBlock = 0;
  int liveTexts = 0;
  std::size_t memoryHeld = 0;  // by live texts, as the store counts it for its limit
};

// The memory the store counts as held, found as the smallest limit under which a text of one
// byte (the smallest block) can still be made.
std::size_t MemoryHeld() {
  constexpr std::size_t smallestBlock = 32;
  std::size_t held = 0;
  for (;; held += smallestBlock) {
    SetTextStoreMemoryLimit(held + smallestBlock);
    errorTrap = ErrorTrap{};
    errorTrap.trapTarget = 1;  // a raised error comes back here
    try {
      const TextValue probe = MakeText("x");
      break;
    } catch (const TrapDiversion&) {
    }
  }
  SetTextStoreMemoryLimit(0);
  errorTrap = ErrorTrap{};
  return held;
}

class RelabelPassTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetFileLayerMode(FileLayerMode::Threaded);
    SetFastLayerSizes({});
  }

  friend void ExpectSameAsPlain(RelabelPassTest& test, const Catalog& catalog);

 public:
  Outcome Pass(const Layer& layer, const std::string& source) {
    std::ofstream("SRC.ORV", std::ios::binary | std::ios::trunc) << source;
    SetFileLayerMode(layer.mode);
    SetFastLayerSizes(layer.sizes);
    Outcome outcome;
    {
      FlowVariables flow;
      flow.labelPosition = 88;
      flow.labelLetter = MakeText(std::string(1, letter));
      flow.sourcePath = MakeText("SRC.ORV");
      flow.targetPath = MakeText("NEW.ORV");
      errorTrap = ErrorTrap{};
      OpenFile(sourceFile, flow.sourcePath, FileMode::Input, recordLength);
      OpenFile(targetFile, flow.targetPath, FileMode::Output, recordLength);
      RelabelPass(flow);
      CloseFile(targetFile);
      CloseFile(sourceFile);
      outcome.inputRecord = std::string(flow.inputRecord.view());
      outcome.outputRecord = std::string(flow.outputRecord.view());
      outcome.inputBlock = flow.inputRecord.capacity();
      outcome.outputBlock = flow.outputRecord.capacity();
      outcome.liveTexts = LiveTextCount();
      outcome.memoryHeld = MemoryHeld();
    }
    std::ifstream in("NEW.ORV", std::ios::binary);
    outcome.written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
  }

  testing::ScratchFolder folder{"typestik-pass"};
};

void ExpectSameAsPlain(RelabelPassTest& test, const Catalog& catalog) {
  const Outcome plain = test.Pass(layers[0], catalog.source);
  ASSERT_SAME_BYTES(catalog.expected, plain.written);
  for (const Layer& layer : layers) {
    SCOPED_TRACE(layer.name);
    const Outcome outcome = test.Pass(layer, catalog.source);
    ASSERT_SAME_BYTES(catalog.expected, outcome.written);
    EXPECT_EQ(outcome.inputRecord, plain.inputRecord);
    EXPECT_EQ(outcome.outputRecord, plain.outputRecord);
    EXPECT_EQ(outcome.inputBlock, plain.inputBlock);
    EXPECT_EQ(outcome.outputBlock, plain.outputBlock);
    EXPECT_EQ(outcome.liveTexts, plain.liveTexts);
    EXPECT_EQ(outcome.memoryHeld, plain.memoryHeld);
  }
}

// Empty records, short ones and lines of every length from 0 to 200, moved together or one by
// one, with their first records shifted over the edges of the loads and gathering buffers.
TEST_F(RelabelPassTest, RecordsOfEveryLengthEndAsPlainTransfers) {
  for (const Catalog& catalog : ShapeCatalogs()) {
    SCOPED_TRACE(catalog.name);
    for (const int shift : {0, 1, 2, 61, 62, 63, 64, 100, 127}) {
      SCOPED_TRACE("shifted by " + std::to_string(shift));
      ExpectSameAsPlain(*this, Shifted(catalog, shift));
      if (HasFatalFailure()) return;
    }
  }
}

// Among short records that leave the blocks as they are (1 to 5 bytes, in blocks of 32), one that
// needs a larger block is never moved with them, wherever it stands in the 64 bytes whose line
// ends are looked at together: the output record's block grows with it, as the steps make it
// grow.
TEST_F(RelabelPassTest, ARecordNeedingALargerBlockIsNeverMovedWithTheShortOnes) {
  for (const int larger : {33, 40, 61, 62, 87}) {
    for (int place = 0; place < 70; ++place) {
      SCOPED_TRACE("a record of " + std::to_string(larger) + " bytes, the " +
                   std::to_string(place) + "th");
      std::vector<std::string> lines;
      for (int i = 0; i < 150; ++i) {
        lines.push_back(Line(i == place ? larger : 1 + i % 5, i));
      }
      ExpectSameAsPlain(*this, FromLines("short records and one longer", lines));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RelabelPassTest, EveryWayOfWorkingEndsAsPlainTransfers) {
  for (const Catalog& catalog : Catalogs()) {
    SCOPED_TRACE(catalog.name);
    const Outcome plain = Pass(layers[0], catalog.source);
    ASSERT_SAME_BYTES(catalog.expected, plain.written);
    EXPECT_EQ(plain.inputRecord, catalog.lastLine);
    EXPECT_EQ(plain.outputRecord, StampedRecord(catalog.lastLine, letter));
    for (const Layer& layer : layers) {
      SCOPED_TRACE(layer.name);
      const Outcome outcome = Pass(layer, catalog.source);
      EXPECT_SAME_BYTES(catalog.expected, outcome.written);
      EXPECT_EQ(outcome.inputRecord, plain.inputRecord);
      EXPECT_EQ(outcome.outputRecord, plain.outputRecord);
      EXPECT_EQ(outcome.inputBlock, plain.inputBlock);
      EXPECT_EQ(outcome.outputBlock, plain.outputBlock);
      EXPECT_EQ(outcome.liveTexts, plain.liveTexts);
      EXPECT_EQ(outcome.memoryHeld, plain.memoryHeld);
    }
  }
}

}  // namespace
}  // namespace typestik
