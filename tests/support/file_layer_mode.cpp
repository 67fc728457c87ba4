/*
 * One process-wide mode is turned into two switches at each call: Plain clears both, Fast sets the
 * first, Threaded sets both.
 */
#include "support/file_layer_mode.h"

#include "textfile/file_entry.h"

namespace typestik {
namespace {

FileLayerMode layerMode = FileLayerMode::Threaded;

}  // namespace

void SetFileLayerMode(FileLayerMode mode) noexcept { layerMode = mode; }

FileLayers ChosenFileLayers() noexcept {
  return {layerMode != FileLayerMode::Plain, layerMode == FileLayerMode::Threaded};
}

}  // namespace typestik
