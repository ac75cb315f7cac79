#pragma once
// The photographs a panorama or HDR merge is made from: open documents and files (or a folder),
// each flattened into one working pixel format, with the camera facts of its EXIF block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/algo/exif.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

struct Source {
  algo::exif::CameraInfo camera;
  std::string name;
  raster::Surface surface;  // the working format over {0, 0, width, height}
  std::uint64_t width = 0, height = 0;
};

struct Sources {
  std::vector<Source> sources;
  color::PixelFormat format;     // Grayscale or RGB, the first document's depth, with alpha
  doc::SharedBytes icc_profile;  // the first document's, unless it is CMYK or Lab
  doc::SharedBytes entered;      // with it, the profile the first document entered linear light with
};

// A number of a report, or null when it is not finite.
base::json::Value number_or_null(double v);

// The refusal of a parameter, worded for the command.
engine::EngineError bad(std::string_view id, std::string message);

// "useOpenDocuments" (the open documents first, in session order), then "paths" (a folder or a
// list of files; other list elements skipped). Read and import errors pass through unchanged.
engine::EngineResult<Sources> load_sources(engine::Session& session, const base::json::Value& params,
                                           std::string_view id);

}  // namespace ostrel::cmds::photo_cmds
