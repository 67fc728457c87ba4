// What the file table and the line reader share beneath the public operations.
#pragma once

#include "textfile/file_table.h"

namespace typestik {

// The catalog format's end-of-data mark: nothing after it is data, even where the file goes on.
inline constexpr std::uint8_t endOfData = 26;

// The bytes of a line end: CR ends a line, and a line feed right after it belongs to the end.
inline constexpr std::uint8_t carriageReturn = 13;
inline constexpr std::uint8_t lineFeed = 10;

// Loads the buffer of an Input entry from just past the last byte consumed: one byte from a
// SystemDevice, otherwise a load of `recordLength` bytes or, reading ahead, of `loadSize`.
// fillCount 0 afterwards means there is no next byte. A failure is raised.
void LoadBuffer(FileEntry& entry);

// AtEndOfFile has answered true for `source`: a new catalog that replaces it may now take its
// place when the program ends.
void NoteEndOfSource(FileNumber source) noexcept;

}  // namespace typestik
