#pragma once
// The Camera Raw Filter command: its parameters read into the develop settings, the document's
// encoding gamma, and the development of a surface region.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// The most pixels a region may hold to be developed.
inline constexpr std::uint64_t RAW_MAX_PIXELS = 400'000'000;
// What a region too large to develop was left as, with its width and height.
inline constexpr std::string_view TOO_LARGE_LEFT =
    "the image is too large for Camera Raw ({}\u00d7{} px; max 400 megapixels); it was left unchanged";

// For its lifetime, the calling thread's regions that camera_raw_surface leaves as they were for
// their size are noted here, so that a success can say so.
struct OversizeNotes {
  OversizeNotes();
  ~OversizeNotes();
  OversizeNotes(const OversizeNotes&) = delete;
  OversizeNotes& operator=(const OversizeNotes&) = delete;
  std::vector<std::string> list;

 private:
  std::vector<std::string>* previous_;
};

// The settings of params without their "layer", exposure and noise reduction clamped to their
// ranges; "bad params: …" for the command id when they do not read.
engine::EngineResult<algo::camera_raw::CameraRaw> raw_params(std::string_view id, const base::json::Value& params);
// 1.8 for a ProPhoto, 2.19921875 for an Adobe RGB (1998) and 1 for a linear sRGB profile; else 0.
float encoding_gamma(const doc::Document& document);
// The surface developed over the area, alpha kept; a copy as it was for an empty or too large area
// or identity settings. Refused only when the machine cannot hold the work.
engine::EngineResult<raster::Surface> camera_raw_surface(const raster::Surface& surface, const geom::Rect& area,
                                                         const algo::camera_raw::CameraRaw& settings);

engine::EngineResult<base::json::Value> camera_raw_cmd(engine::Session& session, const base::json::Value& params);
// The Camera Raw Filter as a smart-filter stage: nothing for params that do not read.
std::optional<raster::Surface> raw_stage(const base::json::Value& params, const raster::Surface& surface,
                                         const geom::Rect& area);

}  // namespace ostrel::cmds::photo_cmds
