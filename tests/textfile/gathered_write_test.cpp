// Batches of gathered output written together, in one write, must leave the file and report the
// failure exactly as writing them one after the other does, wherever the disk fills or a write
// stores less.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/test_host.h"
#include "textfile/fast/output_gather.h"
#include "textfile/gathered_output.h"
#include "textfile/system_failures.h"

namespace typestik::testing {
namespace {

// OUT.ORV made anew through the file services, as the program's output is.
OsHandle CreateOutput() {
  std::filesystem::remove("OUT.ORV");
  HostPath name;
  AppendToPath(name, "OUT.ORV");
  const OsResult created = CreateFile(name);
  EXPECT_TRUE(created.ok());
  return created.value;
}

// A batch made of calls: each call's bytes and the location it ran at.
struct Call {
  std::string bytes;
  std::uint32_t location;
};

struct Batch {
  std::string bytes;
  std::vector<PendingCall> calls;

  explicit Batch(const std::vector<Call>& made) {
    for (const Call& call : made) {
      bytes += call.bytes;
      calls.push_back({static_cast<std::uint32_t>(bytes.size()), call.location, testTrapTarget});
    }
  }
  LineEndStretch lineEnds;

  GatheredBatch Gathered() {
    return {reinterpret_cast<std::uint8_t*>(bytes.data()), calls.data(),
            static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(calls.size()),
            lineEnds};
  }
};

// Three batches of calls of different sizes; locations 1 to 6 in order.
std::vector<Batch> Batches() {
  return {Batch({{"AAAA", 1}, {"aa", 2}}), Batch({{"BBBBBB", 3}, {"bb", 4}, {"b", 5}}),
          Batch({{"CCC", 6}})};
}
constexpr std::size_t allBytes = 6 + 9 + 3;

struct Outcome {
  bool written = false;
  OutputFailure failure;
  std::string file;
};

class GatheredWriteTest : public FileTest {
 protected:
  // Writes the batches on a new file, together or one after the other, under the faults planned.
  template <class Plan>
  Outcome Write(bool together, Plan&& plan, std::uint64_t* writeCalls = nullptr) {
    std::vector<Batch> batches = Batches();
    std::vector<GatheredBatch> gathered;
    for (Batch& batch : batches) gathered.push_back(batch.Gathered());
    const OsHandle handle = CreateOutput();
    ClearOsFaults();
    plan();
    Outcome outcome;
    if (together) {
      outcome.written = WriteGatheredTogether(
          handle, gathered.data(), static_cast<int>(gathered.size()), nullptr, outcome.failure);
    } else {
      outcome.written = true;
      for (const GatheredBatch& batch : gathered) {
        outcome.written = WriteGathered(handle, batch, outcome.failure);
        if (!outcome.written) break;
      }
    }
    if (writeCalls != nullptr) *writeCalls = OsCallCount(OsCall::Write);
    ClearOsFaults();
    CloseHandle(handle);
    outcome.file = ReadFileBytes("OUT.ORV");
    return outcome;
  }
};

void ExpectSame(const Outcome& together, const Outcome& apart) {
  EXPECT_EQ(together.file, apart.file);
  ASSERT_EQ(together.written, apart.written);
  if (!apart.written) {
    EXPECT_EQ(ErrorOfOutputFailure(together.failure), ErrorOfOutputFailure(apart.failure));
    EXPECT_EQ(together.failure.location, apart.failure.location);
    EXPECT_EQ(together.failure.trapTarget, apart.failure.trapTarget);
  }
}

TEST_F(GatheredWriteTest, BatchesThatAreStoredWholeTakeOneWriteCall) {
  std::uint64_t calls = 0;
  const Outcome outcome = Write(true, [] {}, &calls);
  EXPECT_TRUE(outcome.written);
  EXPECT_EQ(outcome.file, "AAAAaaBBBBBBbbbCCC");
  EXPECT_EQ(calls, 1u);
}

TEST_F(GatheredWriteTest, AFullDiskAnywhereEndsAsWritingTheBatchesInTurn) {
  for (std::uint64_t full = 0; full <= allBytes + 1; ++full) {
    SCOPED_TRACE("disk full at byte " + std::to_string(full));
    const auto plan = [full] { PlanDiskFullAt(full); };
    ExpectSame(Write(true, plan), Write(false, plan));
  }
}

TEST_F(GatheredWriteTest, AFailedWriteEndsAsWritingTheBatchesInTurn) {
  // The first write call fails: both ways, the first call of the first batch reports it.
  for (const OsFailure failure :
       {hostFailure::ioError, hostFailure::diskFull, hostFailure::fileTooLarge}) {
    SCOPED_TRACE("system failure " + std::to_string(failure));
    const auto plan = [failure] { PlanOsFailure(OsCall::Write, 1, failure); };
    const Outcome together = Write(true, plan);
    ExpectSame(together, Write(false, plan));
    EXPECT_EQ(together.failure.location, 1u);
    EXPECT_EQ(ErrorOfOutputFailure(together.failure), SystemFailureError(failure, FailedCall::Write));
  }
}

// A joined write that stores less: the rest goes on from the first byte not stored, which is
// inside a call (that call's own write would have been short) or a call's first byte.
TEST_F(GatheredWriteTest, AShortJoinedWriteGoesOnFromTheFirstByteNotStored) {
  struct Case {
    std::size_t stored;
    bool written;
    std::uint32_t location;  // of the failing call
    const char* file;
  };
  const Case cases[] = {
      {3, false, 1, "AAA"},                      // inside the first call
      {4, true, 0, "AAAAaaBBBBBBbbbCCC"},        // a call's first byte: its write comes next
      {6, true, 0, "AAAAaaBBBBBBbbbCCC"},        // the end of a batch
      {9, false, 3, "AAAAaaBBB"},                // inside the second batch's first call
      {13, false, 4, "AAAAaaBBBBBBb"},           // inside a call of two bytes, at its second
      {14, true, 0, "AAAAaaBBBBBBbbbCCC"},       // a call's first byte inside a batch
      {15, true, 0, "AAAAaaBBBBBBbbbCCC"},       // the last batch's first byte
      {17, false, 6, "AAAAaaBBBBBBbbbCC"},       // inside the last call
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("the joined write stores " + std::to_string(c.stored));
    const Outcome outcome = Write(true, [&c] { PlanShortWrite(1, c.stored); });
    EXPECT_EQ(outcome.file, c.file);
    ASSERT_EQ(outcome.written, c.written);
    if (!c.written) {
      EXPECT_EQ(ErrorOfOutputFailure(outcome.failure), ErrorNumber::DiskFull);
      EXPECT_EQ(outcome.failure.location, c.location);
      EXPECT_EQ(outcome.failure.trapTarget, testTrapTarget);
    }
  }
}

// Records gathered by the bulk lane take one entry of the list of calls for many; a write that
// fails among them must end as it does with every call of theirs listed on its own.
class RecordRunTest : public FileTest {
 protected:
  static constexpr std::uint32_t textLocation = 7;
  static constexpr std::uint32_t lineEndLocation = 8;

  // A plain call, records of 3, 0, 1, 0 and 2 bytes, and a plain call; or, `startWithRecords`,
  // the records alone.
  static Batch Listed(bool startWithRecords) {
    std::vector<Call> calls;
    if (!startWithRecords) calls.push_back({"xy", 1});
    for (const std::string& record : records()) {
      if (!record.empty()) calls.push_back({record, textLocation});
      calls.push_back({"\r\n", lineEndLocation});
    }
    if (!startWithRecords) calls.push_back({"zz", 9});
    return Batch(calls);
  }

  static Batch AsARun(bool startWithRecords) {
    Batch batch({});
    if (!startWithRecords) {
      batch.bytes = "xy";
      batch.calls.push_back({2, 1, testTrapTarget});
    }
    for (const std::string& record : records()) batch.bytes += record + "\r\n";
    batch.calls.push_back({static_cast<std::uint32_t>(batch.bytes.size()), textLocation,
                           testTrapTarget, lineEndLocation});
    if (!startWithRecords) {
      batch.bytes += "zz";
      batch.calls.push_back({static_cast<std::uint32_t>(batch.bytes.size()), 9, testTrapTarget});
    }
    return batch;
  }

  static std::vector<std::string> records() { return {"ab\n", "", "c", "", "de"}; }

  template <class Plan>
  Outcome Write(Batch batch, bool twice, Plan&& plan, const std::uint8_t* lineEnds = nullptr) {
    Batch second = batch;
    const OsHandle handle = CreateOutput();
    ClearOsFaults();
    plan();
    Outcome outcome;
    const GatheredBatch both[] = {batch.Gathered(), second.Gathered()};
    if (twice) {
      outcome.written = WriteGatheredTogether(handle, both, 2, lineEnds, outcome.failure);
    } else {
      outcome.written = WriteGathered(handle, both[0], outcome.failure);
    }
    ClearOsFaults();
    CloseHandle(handle);
    outcome.file = ReadFileBytes("OUT.ORV");
    return outcome;
  }
};

TEST_F(RecordRunTest, AFailedWriteAmongRecordsEndsAsWithEveryCallListed) {
  for (const bool startWithRecords : {false, true}) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(std::string(startWithRecords ? "records first" : "records between calls") +
                   (twice ? ", two batches written together" : ", one batch"));
      const std::size_t bytes = Listed(startWithRecords).bytes.size() * (twice ? 2 : 1);
      for (std::uint64_t at = 0; at <= bytes + 1; ++at) {
        SCOPED_TRACE("at byte " + std::to_string(at));
        const auto full = [at] { PlanDiskFullAt(at); };
        ExpectSame(Write(AsARun(startWithRecords), twice, full),
                   Write(Listed(startWithRecords), twice, full));
        const auto shortWrite = [at] { PlanShortWrite(1, at); };
        ExpectSame(Write(AsARun(startWithRecords), twice, shortWrite),
                   Write(Listed(startWithRecords), twice, shortWrite));
        if (HasFailure()) return;
      }
      const auto failed = [] { PlanOsFailure(OsCall::Write, 1, hostFailure::ioError); };
      const Outcome run = Write(AsARun(startWithRecords), twice, failed);
      ExpectSame(run, Write(Listed(startWithRecords), twice, failed));
      EXPECT_EQ(run.failure.location, startWithRecords ? textLocation : 1u);
    }
  }
}

// The line ends of empty records in a row may be written from a block of CR LFs made ready once,
// in place of the buffer's own: wherever a write fails or stops among them, or around them, the
// file and the failure are those of every call listed and written from the buffer.
TEST_F(RecordRunTest, LineEndsWrittenFromAReadyBlockEndAsWrittenFromTheBuffer) {
  const std::vector<std::string> records = {"ab", "", "", "", "", "", "c", "", "", "de"};
  Batch listed({{"xy", 1}});
  Batch run({});
  run.bytes = "xy";
  run.calls.push_back({2, 1, testTrapTarget});
  for (const std::string& record : records) {
    if (!record.empty()) listed.calls.push_back({0, textLocation, testTrapTarget});
    listed.bytes += record;
    if (!record.empty()) listed.calls.back().end = static_cast<std::uint32_t>(listed.bytes.size());
    listed.bytes += "\r\n";
    listed.calls.push_back({static_cast<std::uint32_t>(listed.bytes.size()), lineEndLocation,
                            testTrapTarget});
    run.bytes += record + "\r\n";
  }
  run.calls.push_back({static_cast<std::uint32_t>(run.bytes.size()), textLocation,
                       testTrapTarget, lineEndLocation});
  // The five empty records after "ab".
  run.lineEnds = {6, 16};
  ASSERT_EQ(run.bytes.substr(6, 10), "\r\n\r\n\r\n\r\n\r\n");
  std::string lineEnds;
  while (lineEnds.size() < 64) lineEnds += "\r\n";
  const auto* ready = reinterpret_cast<const std::uint8_t*>(lineEnds.data());
  const std::size_t bytes = listed.bytes.size() * 2;
  for (std::uint64_t at = 0; at <= bytes + 1; ++at) {
    SCOPED_TRACE("at byte " + std::to_string(at));
    const auto full = [at] { PlanDiskFullAt(at); };
    ExpectSame(Write(run, true, full, ready), Write(listed, true, full));
    const auto shortWrite = [at] { PlanShortWrite(1, at); };
    ExpectSame(Write(run, true, shortWrite, ready), Write(listed, true, shortWrite));
    if (HasFailure()) return;
  }
  const Outcome whole = Write(run, true, [] {}, ready);
  EXPECT_TRUE(whole.written);
  EXPECT_EQ(whole.file, listed.bytes + listed.bytes);
}

}  // namespace
}  // namespace typestik::testing
