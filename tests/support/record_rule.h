// The record rule, as every test and fuzz target expects typestik to follow it, computed from the
// catalog rules alone and independently of the program's file layer:
//
// A CR ends a record, and a line feed directly after it belongs to that line end; any other byte,
// a line feed alone included, is part of the record; the byte 26 ends the data wherever it
// stands, and so does the end of the source. A record that holds bytes (or is ended by a CR) goes
// to the new catalog with the letter at position 88 when it is at least 88 bytes long, cut to its
// first 100 bytes, and followed by CR LF. A record longer than 32750 bytes cannot be read: the new
// catalog then holds the records before it.
//
// Only the standard library: scripts/scale-check.sh builds fuzz/relabel_reference.cpp, which
// streams catalogs of any size through RecordRule, with a plain compiler call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace typestik::expected {

inline constexpr std::size_t labelPosition = 88;  // counted from 1
inline constexpr std::size_t keptBytes = 100;     // what is written of a record

// The longest record the source may hold; a longer one cannot be read.
inline constexpr std::size_t longestRecord = 32750;

// Puts the letter at position 88 of `record`, when it has one.
inline void Stamp(std::string& record, char letter) {
  if (record.size() >= labelPosition) record[labelPosition - 1] = letter;
}

// The output record of `record`: the letter at position 88 when there is one. Not yet cut.
inline std::string StampedRecord(std::string record, char letter) {
  Stamp(record, letter);
  return record;
}

// What the new catalog holds for a record: position 88 stamped when there is one, cut to 100,
// ended by CR LF.
inline std::string Stamped(std::string record, char letter) {
  Stamp(record, letter);
  if (record.size() > keptBytes) record.resize(keptBytes);
  return record + "\r\n";
}

// The rule applied to a source as it streams by, in pieces of any size, holding no more than the
// first 100 bytes of the current record: Take appends to `out` what the new catalog holds for
// every record that ends in `bytes`, Finish what it holds for the last one.
class RecordRule {
 public:
  enum class State {
    Reading,  // more of the source may follow
    Ended,    // the data ended (a byte 26, or Finish): the rest of the source is not read
    TooLong,  // a record longer than longestRecord: the rest of the source cannot be read
  };

  explicit RecordRule(char letter) : letter_(letter) {}

  State Take(std::string_view bytes, std::string& out) {
    for (const char byte : bytes) {
      if (state_ != State::Reading) break;
      if (afterCr_) {
        afterCr_ = false;
        if (byte == '\n') continue;
      }
      if (byte == '\x1a') {
        Finish(out);
      } else if (byte == '\r') {
        EndRecord(out);
        afterCr_ = true;
      } else if (++length_ > longestRecord) {
        state_ = State::TooLong;
      } else {
        inRecord_ = true;
        if (kept_.size() < keptBytes) kept_ += byte;
      }
    }
    return state_;
  }

  // The end of the source: its last record, if it holds bytes.
  State Finish(std::string& out) {
    if (state_ != State::Reading) return state_;
    if (inRecord_) EndRecord(out);
    state_ = State::Ended;
    return state_;
  }

 private:
  void EndRecord(std::string& out) {
    out += Stamped(kept_, letter_);
    kept_.clear();
    length_ = 0;
    inRecord_ = false;
  }

  char letter_;
  State state_ = State::Reading;
  std::string kept_;         // at most the first 100 bytes of the current record
  std::size_t length_ = 0;   // the current record's length so far
  bool inRecord_ = false;    // bytes of a record not yet ended have been taken
  bool afterCr_ = false;     // the previous byte was a CR: a line feed now is part of its line end
};

// The new catalog for a whole source.
inline std::string Relabelled(std::string_view source, char letter) {
  std::string result;
  RecordRule rule(letter);
  rule.Take(source, result);
  rule.Finish(result);
  return result;
}

}  // namespace typestik::expected
