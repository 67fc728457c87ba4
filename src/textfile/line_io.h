// Reading lines from an Input file and writing texts and line ends to an Output file.
#pragma once

#include "core/text_value.h"
#include "textfile/file_table.h"

namespace typestik {

// True when no byte is left or the next one is 26. Never consumes a byte.
bool AtEndOfFile(FileNumber number);

// The next line, without its line end.
TextValue ReadLine(FileNumber number);

// Writes exactly the bytes of the text.
void WriteText(FileNumber number, const TextValue& text);

// Writes CR LF.
void WriteLineEnd(FileNumber number);

}  // namespace typestik
