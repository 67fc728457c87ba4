#include "textfile/record_move.h"

#include <algorithm>
#include <cstring>

#include "core/error_trap.h"
#include "core/text_store_queries.h"
#include "textfile/entry_runs.h"
#include "host_files.h"

namespace typestik {

namespace {

// The blocks that the two record variables would hold after the records moved so far, followed
// without touching the variables.
class HeldBlocks {
 public:
  HeldBlocks(const TextValue& input, const TextValue& output)
      : input_(input.empty() ? none : TextBlockClass(input.capacity())),
        output_(output.empty() ? none : TextBlockClass(output.capacity())),
        outputRoom_(output.capacity()) {
    Refresh();
  }

  std::size_t outputRoom() const { return outputRoom_; }
  int input() const { return input_; }
  // The line that gave the output record the block it would hold now, where it has taken one.
  const LineBytes& sizing() const { return sizing_; }

  // The lengths of lines that leave both blocks as they are: from `sameFrom` to `sameUpTo`.
  std::uint32_t sameFrom() const { return sameFrom_; }
  std::uint32_t sameUpTo() const { return sameUpTo_; }
  bool Same(std::size_t length) const { return length >= sameFrom_ && length <= sameUpTo_; }

  // The blocks of a line's steps, taken from the store where they change, are at hand (`atHand`
  // of the blocks at the start): FillText into the input record, then the copy into the output
  // record where its block is too small. An empty line only gives blocks back.
  bool AtHand(std::size_t length, const BlocksAtHand& atHand) const {
    if (length == 0) return true;
    const int block = TextBlockClass(length);
    if (length > outputRoom_) return atHand.twice.Has(block);
    return block == input_ ||
           (atHand.once.Has(block) && (block != output_ || atHand.twice.Has(block)));
  }

  // After the steps of a line that changes a block.
  void Take(const LineBytes& line) {
    const std::size_t length = line.length;
    if (length == 0) {
      Empty();
      return;
    }
    input_ = TextBlockClass(length);
    if (length > outputRoom_) TakeOutput(line);
    Refresh();
  }

  // After the steps of empty lines.
  void Empty() {
    input_ = output_ = none;
    outputRoom_ = 0;
    Refresh();
  }

  // After the steps of lines in a row, the last `last`, with no empty one after `longest` and
  // none longer than it there.
  void TakeLines(const LineBytes& last, const LineBytes& longest) {
    if (longest.bytes != nullptr && longest.length > outputRoom_) TakeOutput(longest);
    input_ = last.length == 0 ? none : TextBlockClass(last.length);
    Refresh();
  }

 private:
  static constexpr int none = -1;

  void TakeOutput(const LineBytes& line) {
    output_ = TextBlockClass(line.length);
    outputRoom_ = BlockClassBytes(output_);
    sizing_ = line;
  }

  void Refresh() {
    if (input_ == none) {
      sameFrom_ = 1;
      sameUpTo_ = 0;
      return;
    }
    sameFrom_ = input_ == 0 ? 1 : (16u << input_) + 1;
    sameUpTo_ = static_cast<std::uint32_t>(std::min(BlockClassBytes(input_), outputRoom_));
  }

  int input_;
  int output_;
  std::size_t outputRoom_;
  std::uint32_t sameFrom_ = 1;
  std::uint32_t sameUpTo_ = 0;
  LineBytes sizing_;
};

}  // namespace

// The records whose steps cannot fail, moved straight from the source's buffer into the target's
// gathering buffer, as many as there are in a row. For such a record the steps come down to their
// bytes: the line's first `cut` bytes with the letter over the label column, and the line
// end; for an empty line, the line end alone. Whether a record is one is asked before its line is
// taken:
// - the line lies whole in the buffer, where ReadLine takes it without a load; the end test
//   before it then answers "not at the end" and changes nothing;
// - the store has no memory limit, and room for the texts the two variables can come to hold
//   beyond those they hold now, so that its tests pass all through; the stamp cannot fail either,
//   since its column is at least 1;
// - the blocks the two variables would take on the way, the input record's at FillText and the
//   output record's at the copy where its block is too small, are at hand without asking the
//   allocator (HeldBlocks::AtHand); an empty line and its copy only give blocks back;
// - both writes are gathered without handing anything over, so they cannot fail either.
// The first record that is not one is left to the steps themselves. Only the last record moved is
// put into the variables, in blocks of the sizes they would hold: the store then holds the same
// texts and the same memory as the steps leave it; which kept blocks it holds may differ, which
// nothing can observe. The files, the location and the trap target end as the steps leave them.
//
// Records shorter than the label column and ended by CR LF come out as they went in, and empty
// records as their line ends: those in a row are moved together, a room of the lane at a time.
// Short records are moved so where none of them changes a block (HeldBlocks::Same), or where
// every size of block they can need is at hand twice over. Records of at least the label column,
// or longer than the cut, that change no block either are moved in a row by LaneStampedRecords:
// each is at least as long as the label column or longer than the cut, so the letter lies within
// its first `cut` bytes in every one of them or in none (the column past the cut), and its steps
// come down to those bytes, the letter over the column where it lies within them, and CR LF.
void MoveRecordsInBulk(const RecordSteps& steps, TextValue& inputRecord, TextValue& outputRecord) {
  const int heldNow = (inputRecord.empty() ? 0 : 1) + (outputRecord.empty() ? 0 : 1);
  // Each variable gives its block back only after taking the next, so at most two are held beyond
  // the texts of the others.
  const std::int16_t labelColumn = steps.labelColumn;
  if (labelColumn < 1 || steps.cut < 1 || !StoreHasRoomForTexts(3 - heldNow)) return;
  const TextPart letter = WholeText(*steps.letter);
  // The bytes of the records tell their calls apart (LaneRecord): the letter must not be a CR.
  if (std::memchr(letter.bytes, '\r', static_cast<std::size_t>(letter.length)) != nullptr) return;
  const BlocksAtHand atHand = BlocksAtHandFor(inputRecord, outputRecord);
  HeldBlocks blocks(inputRecord, outputRecord);
  const auto shorterThan = static_cast<std::uint32_t>(std::min<int>(labelColumn, steps.cut + 1));
  const bool shortAtHand =
      shorterThan <= 1 || atHand.twice.HasAll(0, TextBlockClass(shorterThan - 1));
  // The trap target now set is kept by every call gathered.
  EntryLane opened =
      OpenBulkLane(steps.source, steps.target, steps.writeTextLocation, steps.writeLineEndLocation);
  BulkLane& lane = opened.lane;
  LineBytes last;        // bytes null while no record has been moved
  bool together = true;  // records in a row may come next
  // A run of empty records (CR CR LF line ends, blank lines) moves as its CR LFs in one step.
  const auto takeEmptyLines = [&] {
    const EmptyLines empty = PeekLaneEmptyLines(lane, LaneEmptyRecordsRoom(lane));
    if (empty.lines == 0) return false;
    TakeLaneEmptyLines(lane, empty);
    LaneEmptyRecords(lane, empty.lines);
    blocks.Empty();
    last = empty.last;
    return true;
  };
  // Records of at least `shorterThan` bytes whose blocks stay as they are all come out the same
  // way: their first `cut` bytes, the letter over the label column where that lies within them
  // (it does in every such record or in none), the line end. Those in a row move together.
  RecordStamp stamp;
  const bool stampInRows = static_cast<std::uint32_t>(steps.cut) + 2 <= laneMostBytes;
  stamp.cut = static_cast<std::uint32_t>(steps.cut);
  stamp.stampAt = static_cast<std::uint32_t>(labelColumn - 1);
  stamp.stamped = letter.length > 0 && labelColumn <= steps.cut;
  stamp.letter = stamp.stamped ? letter.bytes[0] : 0;
  for (;;) {
    if (together) {
      if (takeEmptyLines()) continue;
      ShortLines lines;
      const std::uint32_t sameUpTo = std::min(blocks.sameUpTo(), shorterThan - 1);
      if (blocks.sameFrom() <= sameUpTo) {
        lines = PeekLaneShortLines(lane, blocks.sameFrom(), sameUpTo, LaneCopyBytes(lane));
      }
      const bool blocksChange = lines.bytes == nullptr && shortAtHand && shorterThan > 1;
      if (blocksChange) lines = PeekLaneShortLines(lane, 0, shorterThan - 1, LaneCopyBytes(lane));
      std::uint8_t* to = lines.bytes != nullptr ? LaneCopyRoom(lane, lines.count) : nullptr;
      if (to != nullptr) {
        TakeLaneShortLines(lane, lines);
        host_files::CopyBytes(to, lines.bytes, lines.count);
        LaneCopiedRecords(lane, lines.count);
        if (blocksChange) {
          if (lines.afterEmpty != 0) blocks.Empty();
          blocks.TakeLines(lines.last, LongestAfterEmpty(lines));
        }
        last = lines.last;
        continue;
      }
    }
    if (stampInRows) {
      stamp.shortest = std::max(blocks.sameFrom(), shorterThan);
      stamp.longest = blocks.sameUpTo();
      if (stamp.shortest <= stamp.longest) {
        if (const LineBytes moved = LaneStampedRecords(lane, stamp); moved.bytes != nullptr) {
          last = moved;
          together = false;
          if (LaneAtLineEnd(lane) && takeEmptyLines()) continue;
        }
      }
    }
    const LineBytes line = PeekLaneLine(lane);
    if (line.bytes == nullptr) break;
    const std::size_t length = line.length;
    const bool same = blocks.Same(length);
    if (!same && !blocks.AtHand(length, atHand)) break;
    const std::uint32_t cut = std::min(line.length, static_cast<std::uint32_t>(steps.cut));
    std::uint8_t* to = LaneRecordRoom(lane, cut);
    if (to == nullptr) break;
    TakeLaneLine(lane, line);
    host_files::CopyBytes(to, line.bytes, cut);
    OverwriteBytes(to, static_cast<int>(cut), labelColumn, 1, letter);
    LaneRecord(lane, cut);
    if (!same) blocks.Take(line);
    last = line;
    together = length != 0 && length < shorterThan;
    // Empty records right after it, taken in the same turn.
    if (LaneAtLineEnd(lane)) takeEmptyLines();
  }
  CloseBulkLane(opened);
  if (last.bytes == nullptr) return;
  currentLocation = steps.writeLineEndLocation;
  // The lines' bytes are still where they were read: nothing has loaded since.
  if (blocks.outputRoom() != outputRecord.capacity()) {
    // The output record would hold a block of another size: the one the sizing line took.
    AssignText(outputRecord, TextValue());
    if (blocks.outputRoom() != 0) {
      const LineBytes& sizing = blocks.sizing();
      FillText(inputRecord, sizing.bytes, sizing.length);
      AssignText(outputRecord, inputRecord);
    }
  }
  FillText(inputRecord, last.bytes, last.length);
  AssignText(outputRecord, inputRecord);
  OverwriteText(outputRecord, labelColumn, 1, *steps.letter);
}

}  // namespace typestik
