// The program's file layers: the fast layer beneath every disk file, threaded. The test build
// links its own ChosenFileLayers in place of this one, which tests and benchmarks set
// (tests/support/file_layer_mode.h).
#include "textfile/file_entry.h"

namespace typestik {

FileLayers ChosenFileLayers() noexcept { return {}; }

}  // namespace typestik
