// Reading lines from an Input file and writing texts and line ends to an Output file.
//
// The catalog format's line rules: CR LF ends a line, and so does a lone CR; a line feed not
// directly after a CR is an ordinary byte of the line, as is every other byte (0 included); the
// byte 26 ends the data, wherever it stands and whatever follows it. A line has at most 32750
// bytes (error 15 beyond). Reading past the end is 62; a number that is not open is 52, and a
// file used in the wrong direction 54. Writing adds nothing of its own: no line end inside a
// text, no 26, nothing when the file is closed. A disk file that takes fewer bytes than given is
// 61 (the disk is full), a device 57; the bytes it took stay in the file.
#pragma once

#include "core/text_value.h"
#include "textfile/catalog_bytes.h"
#include "textfile/file_table.h"

namespace typestik {

// True when no byte is left or the next one is 26. Never consumes a byte; it may load the buffer,
// and on a device it reads the next byte and keeps it for ReadLine.
bool AtEndOfFile(FileNumber number);

// The next line, without its line end. On a device a line feed after the CR is not looked for:
// it starts the next line.
TextValue ReadLine(FileNumber number);

// The next line into the variable: the same as AssignText(variable, ReadLine(number)), errors and
// all, the variable keeping its text when the line cannot be read or held. The variable's block
// is used again when the line fits it (see FillText), so a pass reading into one variable does
// not go to the text store for every line.
void ReadLine(FileNumber number, TextValue& variable);

// Writes exactly the bytes of the text.
void WriteText(FileNumber number, const TextValue& text);
void WriteText(FileNumber number, const TextPart& text);

// Writes CR LF.
void WriteLineEnd(FileNumber number);

}  // namespace typestik
