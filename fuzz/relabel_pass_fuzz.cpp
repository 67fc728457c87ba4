// Fuzzes the relabelling pass on the fast file layer, where it moves records in bulk: a catalog of
// arbitrary bytes is relabelled with plain loads and writes and with the fast layer of arbitrary
// sizes, with and without a full disk or a failing spot of the source, and the two must end the
// same: the same error at the same location under the same trap target, the same bytes in the
// new catalog, the same texts in the two record variables, held in blocks of the same sizes, and
// the same number of live texts.
//
// The input: a header of 9 bytes, then the catalog's bytes.
//
//   0    bits 0-1: 0 the fast layer, 1 or more the fast layer with a reader and a writer thread
//        bit 2: the disk is full from the offset in bytes 6-8
//        bit 3: the source cannot be read at that offset; bit 4: bytes before it still read
//        bit 5: the catalog's bytes are pairs (byte, count) to expand, for long runs of a byte
//        bit 6: the threads start after three loads and three buffers, not at the first
//   1-2  loads of this many times 128 bytes (at least one)
//   3-4  gathering buffers of this many bytes (at least 64)
//   5    calls a gathering buffer holds (at least one)
//   6-8  the offset of the fault
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/error_trap.h"
#include "core/termination.h"
#include "core/text_value.h"
#include "flow/flow_state.h"
#include "flow/relabel_pass.h"
#include "fuzz_support.h"
#include "support/file_layer_mode.h"
#include "support/os_fault_seam.h"
#include "support/record_rule.h"
#include "textfile/file_entry.h"
#include "textfile/file_table.h"

namespace typestik::fuzz {
namespace {

constexpr FileNumber sourceFile = 1;
constexpr FileNumber targetFile = 2;
constexpr std::size_t largestExpandedCatalog = 1 << 16;

struct Setup {
  FileLayerMode mode = FileLayerMode::Fast;
  FastLayerSizes sizes;
  bool diskFull = false;
  bool readFailure = false;
  bool partial = false;
  std::uint64_t offset = 0;
  std::string catalog;
};

Setup ReadSetup(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  Setup s;
  const std::uint8_t flags = in.Byte();
  s.mode = (flags & 3) == 0 ? FileLayerMode::Fast : FileLayerMode::Threaded;
  s.diskFull = (flags & 4) != 0;
  s.readFailure = (flags & 8) != 0;
  s.partial = (flags & 16) != 0;
  const bool expand = (flags & 32) != 0;
  s.sizes.readAhead = 128u * std::max<std::uint32_t>(1, in.Word() % 65);
  s.sizes.gatheredBytes = std::max<std::uint32_t>(64, in.Word() % 8193);
  s.sizes.gatheredCalls = std::max<std::uint32_t>(1, in.Byte() % 65);
  s.sizes.loadsAhead = 3;
  s.sizes.writesBehind = 2;
  // The threads from the first full load and buffer, or after a few of each on the program's
  // thread (the program's own sizes start none on a catalog this small).
  const bool threadsLater = (flags & 64) != 0;
  s.sizes.bytesBeforeReader = threadsLater ? 3 * std::uint64_t{s.sizes.readAhead} : 0;
  s.sizes.bytesBeforeWriter = threadsLater ? 3 * std::uint64_t{s.sizes.gatheredBytes} : 0;
  s.offset = in.Byte() | static_cast<std::uint64_t>(in.Byte()) << 8 |
             static_cast<std::uint64_t>(in.Byte()) << 16;
  const std::string_view rest = in.Rest();
  if (!expand) {
    s.catalog.assign(rest);
  } else {
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
      const std::size_t count = static_cast<std::uint8_t>(rest[i + 1]) + 1;
      if (s.catalog.size() + count > largestExpandedCatalog) break;
      s.catalog.append(count, rest[i]);
    }
  }
  return s;
}

struct Outcome {
  int error = 0;
  std::uint32_t location = 0;
  TrapLabel target = noTrapTarget;
  std::string written;
  std::string inputRecord;
  std::string outputRecord;
  std::size_t inputBlock = 0;
  std::size_t outputBlock = 0;
  int liveTexts = 0;
};

std::string ReadWhole(const char* name) {
  std::string bytes;
  const int handle = open(name, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(handle, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(handle);
  return bytes;
}

// Runs `operation` with no error trap taken yet and one set (the pass sets its own); a raised
// error ends it as the program's flow would see it, with the error's number, location and the
// target it went to.
template <class Operation>
void Trapped(Outcome& outcome, Operation&& operation) {
  constexpr TrapLabel anyTarget = 1;
  errorTrap = ErrorTrap{};
  errorTrap.trapTarget = anyTarget;
  try {
    operation();
  } catch (const TrapDiversion& diversion) {
    outcome.error = errorTrap.lastError;
    outcome.location = errorTrap.errorLocation;
    outcome.target = diversion.target;
  } catch (const ProgramEnded&) {
    Mismatch("an error that no trap takes ended the program", "a trapped error or none",
             "error " + std::to_string(errorTrap.lastError));
  }
  errorTrap = ErrorTrap{};
}

Outcome Relabel(const Setup& s, FileLayerMode mode) {
  unlink("NEW.ORV");
  SetFileLayerMode(mode);
  SetFastLayerSizes(s.sizes);
  ClearOsFaults();
  Outcome outcome;
  {
    FlowVariables flow;
    flow.labelPosition = 88;
    flow.labelLetter = MakeText("S");
    flow.sourcePath = MakeText("SRC.ORV");
    flow.targetPath = MakeText("NEW.ORV");
    // The faults are there from the start: the opening's load reads the source too.
    if (s.diskFull) PlanDiskFullAt(s.offset);
    if (s.readFailure) PlanReadFailureAt(s.offset, s.partial);
    bool opened = false;
    Trapped(outcome, [&] {
      OpenFile(sourceFile, flow.sourcePath, FileMode::Input, 128);
      OpenFile(targetFile, flow.targetPath, FileMode::Output, 128);
      opened = true;
    });
    // What the program shows next settles the gathered output first, and a failed write is
    // raised then, with its call's location and trap target.
    if (opened) {
      Trapped(outcome, [&] {
        RelabelPass(flow);
        SettlePendingOutput();
      });
    }
    ClearOsFaults();
    Outcome closing;
    Trapped(closing, [] { CloseFile(targetFile); });
    Trapped(closing, [] { CloseFile(sourceFile); });
    outcome.inputRecord.assign(flow.inputRecord.view());
    outcome.outputRecord.assign(flow.outputRecord.view());
    outcome.inputBlock = flow.inputRecord.capacity();
    outcome.outputBlock = flow.outputRecord.capacity();
    outcome.liveTexts = LiveTextCount();
  }
  outcome.written = ReadWhole("NEW.ORV");
  return outcome;
}

void Run(const Setup& s) {
  {
    const int handle = open("SRC.ORV", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Expect(handle >= 0, "the catalog is made");
    Expect(write(handle, s.catalog.data(), s.catalog.size()) ==
               static_cast<ssize_t>(s.catalog.size()),
           "the catalog is written");
    close(handle);
  }
  const Outcome plain = Relabel(s, FileLayerMode::Plain);
  const Outcome fast = Relabel(s, s.mode);
  ExpectEqual(plain.error, fast.error, "the error raised in the pass");
  ExpectEqual(plain.location, fast.location, "the location of the error");
  ExpectEqual(plain.target, fast.target, "the trap target the error went to");
  ExpectSameBytes(plain.written, fast.written, "the new catalog");
  // A pass that ends without an error has written the whole catalog, as the record rule says.
  if (plain.error == 0) {
    ExpectSameBytes(expected::Relabelled(s.catalog, 'S'), plain.written,
                    "the new catalog, against the record rule");
  }
  // A failed write is raised when the gathered output is handed over, with the failed call's
  // location and trap target; the records read meanwhile went only into the two variables, which
  // the ending after a failure never looks at.
  if (plain.error != 0) return;
  ExpectSameBytes(plain.inputRecord, fast.inputRecord, "the input record");
  ExpectSameBytes(plain.outputRecord, fast.outputRecord, "the output record");
  ExpectEqual(plain.inputBlock, fast.inputBlock, "the input record's block");
  ExpectEqual(plain.outputBlock, fast.outputBlock, "the output record's block");
  ExpectEqual(plain.liveTexts, fast.liveTexts, "live texts after the pass");
}

}  // namespace
}  // namespace typestik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace typestik;
  using namespace typestik::fuzz;
  static const bool ready = [] {
    (void)ScratchDirectory();
    ConnectFiles();  // gathered output is settled before an error is raised, as in the program
    return true;
  }();
  (void)ready;
  const int freeDescriptor = LowestFreeDescriptor();
  const int textsBefore = LiveTextCount();
  Run(ReadSetup(data, size));
  ExpectEqual(textsBefore, LiveTextCount(), "live texts once the variables are gone");
  Expect(FindFileEntry(sourceFile) == nullptr && FindFileEntry(targetFile) == nullptr,
         "no entry left in the file table");
  ExpectEqual(freeDescriptor, LowestFreeDescriptor(), "lowest free descriptor (a handle leaked)");
  return 0;
}
