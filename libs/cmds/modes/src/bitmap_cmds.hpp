#pragma once
// Image > Mode > Bitmap: the composite of a Grayscale document reduced to black and white by a
// threshold, the ordered pattern, error diffusion or a halftone screen.

#include "ostrel/algo/modes/bitmap.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::bitmap_cmds {

// The method and, for a halftone, its screen: the cell is the document's resolution (at least 1
// pixel per inch) over the frequency, at least 2 pixels.
engine::EngineResult<algo::bitmap::Settings> read_settings(const base::json::Value& params, float resolution);
// The composite over white reduced to opaque 8-bit black-and-white grey with alpha.
engine::EngineResult<raster::Surface> reduce(const doc::Document& document, const algo::bitmap::Settings& settings);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::bitmap_cmds
