// The entries of the file table, and what the file table, the line reader and the fast layer
// share beneath the public operations (file_table.h, line_io.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "textfile/file_table.h"
#include "textfile/line_io.h"
#include "textfile/os_files.h"
#include "host_files.h"

namespace typestik {

enum class FileKind : std::uint8_t {
  DiskFile,      // an ordinary file, read in loads; also a FIFO or a socket (`stream`)
  SystemDevice,  // a character device, read one byte at a time
  // The named devices of DeviceNameTable; no system file is opened for them.
  NullDevice,
  KeyboardDevice,
  ScreenDevice,
  ConsoleDevice,
  PrinterPort1,
  PrinterPort2,
  PrinterPort3,
  SerialPort1,
  SerialPort2,
  SerialPort3,
  SerialPort4,
};

constexpr bool IsNamedDevice(FileKind kind) noexcept { return kind >= FileKind::NullDevice; }

enum class DeviceDirection : std::uint8_t {
  Allowed,
  Refused,     // error 54
  SerialPort,  // a port: 68 where there is none, otherwise its settings decide
};

struct DeviceName {
  std::string_view name;  // always four letters or digits and a colon
  FileKind kind;
  DeviceDirection input;
  DeviceDirection output;
};

inline constexpr std::array<DeviceName, 11> deviceNameTable = {{
    {"NULL:", FileKind::NullDevice, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"KYBD:", FileKind::KeyboardDevice, DeviceDirection::Allowed, DeviceDirection::Refused},
    {"SCRN:", FileKind::ScreenDevice, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"CONS:", FileKind::ConsoleDevice, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"LPT1:", FileKind::PrinterPort1, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"LPT2:", FileKind::PrinterPort2, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"LPT3:", FileKind::PrinterPort3, DeviceDirection::Refused, DeviceDirection::Allowed},
    {"COM1:", FileKind::SerialPort1, DeviceDirection::SerialPort, DeviceDirection::SerialPort},
    {"COM2:", FileKind::SerialPort2, DeviceDirection::SerialPort, DeviceDirection::SerialPort},
    {"COM3:", FileKind::SerialPort3, DeviceDirection::SerialPort, DeviceDirection::SerialPort},
    {"COM4:", FileKind::SerialPort4, DeviceDirection::SerialPort, DeviceDirection::SerialPort},
}};

struct PendingOutput;    // output gathered for a DiskFile (fast/output_gather.h)
struct ReadAhead;        // loads made ahead by a reader thread (fast/read_ahead.h)
struct ReplacementFile;  // the new catalog written beside the source catalog it replaces

struct FileEntry {
  FileNumber number = 0;
  OsHandle handle = noHandle;  // none for a named device
  FileKind kind = FileKind::DiskFile;
  // A DiskFile that is a FIFO or a socket: read in loads as a file is, but from wherever the
  // stream is, with nothing to position, cut or read ahead at an offset; its reads may wait.
  bool stream = false;
  FileMode mode = FileMode::Input;
  // File offset of the buffer's first byte. 64 bits: catalogs are larger than 4 GiB.
  std::uint64_t bufferStart = 0;
  // Bytes of one plain load for Input (128 in this system); 1 for Output, which is not buffered.
  std::int16_t recordLength = 0;
  // Next unread byte, and valid bytes, of `buffer`. Wider than a record length, since a load
  // that reads ahead holds far more than 65535 bytes. 0 <= readIndex <= fillCount <= loadSize.
  std::uint32_t readIndex = 0;
  std::uint32_t fillCount = 0;
  // The bytes of the current load: `loadArea`, or a buffer of `readAhead`.
  std::uint8_t* buffer = nullptr;

  // --- This host's additions

  // Index of the first 26 in the buffer, or fillCount when it holds none: the bytes before it are
  // data. Found once per load, so that a line needs only one search, for its CR.
  std::uint32_t dataEnd = 0;
  // The CRs of a load that read ahead, marked by the reader thread: a bit for each byte of the
  // buffer, 64 to a word, set for the CRs before dataEnd and for dataEnd itself, which ends every
  // search of the bits, and clear for the others. None for other loads, whose CRs are searched for.
  const std::uint64_t* lineEndBits = nullptr;
  // Bytes asked for by one load: recordLength for plain loads, more when reading ahead.
  std::uint32_t loadSize = 0;
  // After a load that read ahead has failed, loads up to this offset are plain ones again, so
  // that a bad spot of the medium fails at the very record at which plain loads fail.
  std::uint64_t plainLoadsUntil = 0;
  std::uint8_t* loadArea = nullptr;  // the entry's own buffer, for plain loads and devices
  ReadAhead* readAhead = nullptr;    // Input on a DiskFile in the threaded fast file layer
  // Output on a DiskFile that EmptyFile has not emptied yet: it holds what it held before.
  bool emptyPending = false;
  bool writeFailed = false;  // a write of this entry has failed: a replacement is never committed
  PendingOutput* pending = nullptr;          // Output on a DiskFile in the fast file layer
  ReplacementFile* replacement = nullptr;    // Output that replaces the source catalog
  FileEntry* older = nullptr;                // the next entry of the table, newest first
};

// The table's newest entry; the others follow through `older`. None when no file is open.
extern FileEntry* fileTable;

// The table accepts any number as a key. The entries of the small numbers, the ones the program
// uses, are also kept here by number, for the lookups of every read and write.
inline constexpr int indexedFileNumbers = 256;  // 0 to 255
extern std::array<FileEntry*, indexedFileNumbers> entryByNumber;

constexpr bool IsIndexedFileNumber(FileNumber number) noexcept {
  return number >= 0 && number < indexedFileNumbers;
}

FileEntry* FindUnindexedFileEntry(FileNumber number) noexcept;

// The entry of `number`, or none.
inline FileEntry* FindFileEntry(FileNumber number) noexcept {
  return IsIndexedFileNumber(number) ? entryByNumber[static_cast<std::size_t>(number)]
                                     : FindUnindexedFileEntry(number);
}

// --- The ways of working of the file layer
//
// Beneath a disk file, the file table puts the fast layer: a regular file is read ahead in large
// loads, and output to a regular file is gathered and handed to the system in large writes, at
// the latest before anything is shown on the screen and before the program ends. Threaded, its
// reads and writes are made on threads of their own, a reader per Input file that makes the next
// loads while the program works through the current one (fast/read_ahead.h), and a writer per
// Output file that writes a full gathering buffer while the program fills the next
// (fast/output_gather.h); each thread only once its file has moved some megabytes without it
// (FastLayerSizes), so that a small catalog is read and written on the program's thread alone.
// Without the fast layer, a file is loaded recordLength bytes at a time and written with one
// write call per WriteText and WriteLineEnd, exactly as the catalog rules describe the
// transfers, as a device always is. Nothing that can be observed differs between
// the three ways: the same results, errors, locations and trap decisions, and the same bytes in
// the files.

// The layers beneath the disk files opened from now on. The program always has both (threads
// where the processors allow them: PlanThreads); the test build lets tests and benchmarks choose
// fewer, to compare with (tests/support/file_layer_mode.h).
struct FileLayers {
  bool fast = true;
  bool threaded = true;  // only with `fast`
};
FileLayers ChosenFileLayers() noexcept;

// Each buffer stays well inside a core's second-level cache, where the system's copies into and
// out of it and the program's scanning of it meet (64 KiB loads took a little less time than
// 32 KiB ones here, 128 KiB ones a quarter more). The threaded rings are deep: when one of the
// three threads is held up for a moment, as happens often on a busy machine, the other two go on
// working. On a virtual machine of 15 cores, 16 loads and 8 buffers behind gave medians of
// 0.67-0.70 s on a 1 GB catalog against 0.86 s with 8 and 2, and more showed nothing further. The
// writer writes four buffers at a time (fast/write_behind.h). Together they hold about 2.5 MiB.
struct FastLayerSizes {
  std::uint32_t readAhead = 64 * 1024;  // rounded down to whole record lengths
  // The gathering buffers' bytes and calls, as the host's writes want them (host_files.h).
  std::uint32_t gatheredBytes = host_files::gatheredBytes;
  std::uint32_t gatheredCalls = host_files::gatheredCalls;
  // Threaded: the loads a reader holds, the one being worked through included, and the full
  // gathering buffers a writer holds besides the one being filled.
  std::uint32_t loadsAhead = 16;
  std::uint32_t writesBehind = host_files::writesBehind;
  // The processors the threaded layer plans its threads for; 0 for those the process may use.
  std::uint32_t processors = 0;
  // Threaded: the bytes a file moves on the program's thread before a thread of its own takes
  // over its loads, or its full buffers; 0 for a thread from the first full load or buffer. A
  // thread's start and its hand-overs cost more than it saves on a small catalog (whole runs in
  // script mode, 15 cores: 1.4 ms without threads against 2.8 ms with both from the start on a
  // 1 MB catalog, 2.5 against 3.7 ms on 4 MB). The writer pays from a few MB on and gives up what
  // it would have saved on the bytes it waits for (1.5 ms of 19 on 64 MB when it waits for 8 MB,
  // nothing measurable for 2 MB); the reader's wait cost nothing on 16 to 64 MB, where it won
  // 0.1-0.7 ms (bench/README.md, "Small catalogs without threads").
  std::uint64_t bytesBeforeReader = 16 * 1024 * 1024;
  std::uint64_t bytesBeforeWriter = 2 * 1024 * 1024;
};

// For files opened from now on.
void SetFastLayerSizes(const FastLayerSizes& sizes) noexcept;

// Loads the buffer of an Input entry from just past the last byte consumed: one byte from a
// SystemDevice, otherwise a load of `recordLength` bytes or, reading ahead, of `loadSize`.
// fillCount 0 afterwards means there is no next byte. A failure is raised.
void LoadBuffer(FileEntry& entry);

// AtEndOfFile has answered true for `source`: a new catalog that replaces it may now take its
// place when the program ends.
void NoteEndOfSource(FileNumber source) noexcept;

}  // namespace typestik
