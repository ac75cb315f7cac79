#pragma once
// Image > Image Size, Canvas Size, Crop, Trim, the bit depths and Duplicate: the commands that change
// the canvas as a whole, each one undo step that carries everything in canvas coordinates along.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/algo/resample.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
struct BandFilter;
}

namespace ostrel::cmds::image_cmds {

using engine::EngineResult;
using engine::Session;
using base::json::Value;

// Resample names to method codes: 0–7 as the resampler takes them, 8 "none", 10 "automatic"; any
// other name (case matters) is bicubic.
std::uint8_t parse_resample(std::string_view name);
// Every raster, effect size, channel and mark of the document scaled to the new size.
// Text that cannot be laid out again at the new size is the memory error.
[[nodiscard]] EngineResult<void> resample_doc(doc::Document& document, std::uint32_t width,
                                              std::uint32_t height, std::uint8_t method);
// Cuts the document to `rect` (in its coordinates before the crop); a rectangle beyond the canvas
// grows it, the Background showing `background` there.
EngineResult<void> crop_doc(doc::Document& document, std::string_view id, const geom::Rect& rect,
                            bool delete_cropped, const raster::Rgba& background);

// What Image Size's params make of a width × height picture at `resolution_dpi`.
struct SizeChange {
  std::uint32_t width = 0, height = 0;  // the picture's size after it
  std::uint8_t method = algo::resample::Bicubic;  // "automatic" chosen by the sizes; 8 "none"
  bool resamples = false;  // a method other than "none" and another size
  std::optional<float> resolution;  // where the params set one, held to 1…10000
};
EngineResult<SizeChange> size_change(std::uint32_t width, std::uint32_t height, float resolution_dpi,
                                     const Value& params);

EngineResult<Value> image_size(Session& session, const Value& params);
// Image Size on a flat file's Background made a band of rows at a time; nothing for another
// command, for params it does not take that way, or a method whose rows need the whole picture.
std::optional<engine::BandFilter> image_size_band(std::string_view id, const Value& params);
EngineResult<Value> canvas_size(Session& session, const Value& params);
EngineResult<Value> crop(Session& session, const Value& params);
EngineResult<Value> trim(Session& session, const Value& params);
EngineResult<Value> convert_depth(Session& session, color::SampleType target);
EngineResult<Value> duplicate(Session& session, const Value& params);

}  // namespace ostrel::cmds::image_cmds
