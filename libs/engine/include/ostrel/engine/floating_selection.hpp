#pragma once
// A floating selection: pixels of a layer (or of its layer mask) lifted by Float Selection and kept
// beside the document, moved by whole pixels, until they are put down as one "Move" step. The
// floating-selection commands own what it holds; the document state only keeps it, tied to the
// state's revision: a change that does not pass dispatch leaves it stale, and a stale piece is never
// put down.

#include <cstdint>
#include <memory>

#include "ostrel/doc/ids.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {

// One floating piece, never changed once made; shared so that putting it down can take it out of
// the document state while it still reads it.
struct CutParts {
  doc::LayerId layer;     // the layer it was cut from
  raster::Surface base;   // the layer's pixels (or mask) as they are after the cut
  raster::Surface piece;  // the lifted pixels where they were cut from, with alpha
  bool mask = false;      // cut from the layer mask
};

struct FloatingSelection {
  std::shared_ptr<const CutParts> parts;  // none: nothing floats
  doc::LayerId layer;                     // the layer the piece belongs to
  std::int32_t dx = 0;                    // moved since it was made
  std::int32_t dy = 0;
  std::uint64_t revision = 0;             // the document state's revision when it was made
};

}  // namespace ostrel::engine
