// The file table: numbered files, opening, closing.
#pragma once

#include <cstdint>

#include "core/error_trap.h"
#include "core/text_value.h"

namespace typestik {

using FileNumber = std::int16_t;

enum class FileMode { Input, Output };

// Opens `name` as `number`. On failure an error is raised and the table is as before.
void OpenFile(FileNumber number, const TextValue& name, FileMode mode, std::int16_t recordLength);

// Closes `number`; a number that is not open is no error.
void CloseFile(FileNumber number);

// Closes every open file, newest first, stopping at the first failure, which it reports as its
// result (0 when every file closed). Only the end of the program calls it, and it drops the report.
int CloseAllFiles();

// Hands the end of the program the file table's parts of it: closing every file, and settling
// output that has been gathered but not yet handed to the system.
void ConnectFiles();

}  // namespace typestik
