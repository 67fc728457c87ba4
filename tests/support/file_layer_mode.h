// The ways of working of the file layer (textfile/file_entry.h) that tests and benchmarks choose
// between. Plain, without the fast layer, is the reference that the others are compared with:
// loads of recordLength bytes and one write call per WriteText and WriteLineEnd, as the catalog
// rules describe the transfers. Fast is the fast layer without threads; Threaded the program's
// own way. A target that calls SetFileLayerMode links this in place of the program's
// ChosenFileLayers (typestik_use_test_seams or typestik_use_file_layer_choice,
// tests/support/CMakeLists.txt).
#pragma once

#include <cstdint>

#include "textfile/file_entry.h"

namespace typestik {

enum class FileLayerMode : std::uint8_t { Plain, Fast, Threaded };

// For files opened from now on; Threaded until it is set.
void SetFileLayerMode(FileLayerMode mode) noexcept;

// The sizes with threads from the first full load and the first full buffer, however small the
// file: what the tests of the threaded layer give their small files (the program's own sizes
// start no thread on a file of a few megabytes). Nothing changes without threads.
constexpr FastLayerSizes WithThreadsAtOnce(FastLayerSizes sizes) noexcept {
  sizes.bytesBeforeReader = 0;
  sizes.bytesBeforeWriter = 0;
  return sizes;
}

}  // namespace typestik
