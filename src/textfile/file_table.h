// The file table: numbered files, opening, closing. The entries beneath it, and the ways of
// working of the file layer, are in file_entry.h, for the file subsystem and its tests.
//
// Small integers (FileNumber) name open files: 1 is the source catalog, read as Input, and 2 the
// new catalog, written as Output. Every operation raises its failures (error numbers of
// error_trap.h) and never returns them; the one exception is CloseAllFiles, whose only caller, the
// end of the program, wants the number of a failed close without any error being raised.
//
// Opening, in order: the name is prepared (cut to 255 bytes, "a" to "z" in capitals; empty or
// holding "*" or "?" is 64), a record length below 1 is 5, a number already open is 55. A name
// whose first five bytes are one of the DeviceNameTable names is that device, within its
// direction rules (54 the wrong way, 68 for the serial ports, which this host does not drive).
// Any other name goes to the file system (file_names.h): Input opens an existing file (53 when
// there is none) and loads the first buffer; Output opens an existing file, leaving its bytes as
// they are until EmptyFile, or creates it when it does not exist. An existing file that cannot
// be opened for writing is an error (75 for a read-only one, whose permission bits let nobody
// write it, whoever runs the program) and no other file is made in its place. A failed open leaves the table as it was.
//
// The new catalog may be the source catalog itself (the same device and inode, under any name,
// link or case). Then the new catalog is written to a replacement file beside it, which takes
// the name's place only when the program ends after the source catalog has been read to its end
// (AtEndOfFile answered true) with every byte written; any other end removes it. The source is
// never emptied or changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "core/text_value.h"

namespace typestik {

using FileNumber = std::int16_t;

enum class FileMode : std::uint8_t { Input, Output };

// Opens `name` as `number`. On failure an error is raised and the table is as before.
void OpenFile(FileNumber number, const TextValue& name, FileMode mode, std::int16_t recordLength);

// Opens the process's standard input (Input) or standard output (Output) as `number`: a stream,
// read or written as a FIFO is, whatever it is open on, and never emptied or replaced. Standard
// output that is the open source catalog itself is error 70.
void OpenStandardStream(FileNumber number, FileMode mode, std::int16_t recordLength);

// Empties the file opened for output as `number` in place, before anything is written to it: it
// keeps its identity, owner and permissions, and is empty from now on whether or not anything is
// written. A device, and a replacement file (made empty), have nothing to empty. 52 when the
// number is not open, 54 for a file opened for input.
void EmptyFile(FileNumber number);

// Closes `number`; a number that is not open is no error. Never commits a replacement file.
void CloseFile(FileNumber number);

// Closes every open file, newest first, stopping at the first failure, which it reports as its
// result (0 when every file closed). Only the end of the program calls it, and it drops the report.
int CloseAllFiles();

// How far the reading of the files opened for input has come, for a display of progress that
// another thread reads while the program works.
struct InputProgress {
  std::atomic<bool> watched{false};          // sizes are looked up at the opens (WatchInput)
  std::atomic<bool> opened{false};           // a file has been opened for input
  std::atomic<std::uint64_t> bytesRead{0};   // of the latest, up to the load being worked through
  std::atomic<std::int64_t> size{-1};        // its size in bytes; -1 when it has none (a stream)
};
extern InputProgress inputProgress;

// Starts (or ends) the watch of the inputs opened from now on: each one's size is looked up at
// its open. Without it, nothing is asked of the system that would not be anyway.
void WatchInput(bool on) noexcept;

// Whether the end of the program failed to close a file opened for output, or to hand the system
// the bytes written to it: then the file may not hold them all (NFS and FUSE file systems report a
// failed write-back only at the close). The end itself drops the failure, as it does every
// failure of a close.
bool OutputFailedAtEnd() noexcept;
// What the system said of that failure (errno here, a Windows error code there), 0 for nothing.
int SystemFailureAtEnd() noexcept;

// The replacement file of a new catalog written beside its source (see above) that could not be
// removed, when one was left: its name as the file system has it (UTF-8), and the system's failure
// (errno here, a Windows error code there). An empty name when none was left.
struct TemporaryFileLeft {
  std::string_view name;
  int failure = 0;
};
TemporaryFileLeft TemporaryFileLeftBehind() noexcept;

// Hands the end of the program the file table's parts of it: closing every file, and settling
// output that has been gathered but not yet handed to the system. Also ignores SIGXFSZ, so that a
// file-size limit arrives as a full disk rather than a kill, and SIGPIPE, so that a FIFO whose
// reader has gone is a failed write rather than a kill. Forgets what the end of an earlier run
// could not do.
void ConnectFiles();

}  // namespace typestik
