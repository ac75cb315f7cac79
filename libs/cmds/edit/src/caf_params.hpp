#pragma once
// The parameters of Content-Aware Fill, read and checked into one record before the job starts and
// again inside it, and the small readers Content-Aware Scale shares.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/content_aware.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
struct AlphaChannel;
}  // namespace ostrel::doc

namespace ostrel::cmds::edit_menu_cmds {

using Point = std::pair<double, double>;

// One edit of the fill area: a lasso combined with it, or a grow (negative: shrink) in pixels.
struct FillEdit {
  enum class Op : std::uint8_t { New, Add, Subtract, Intersect, Grow };
  Op op = Op::New;
  std::vector<Point> points;
  std::int32_t amount = 0;
};

struct CafParams {
  std::vector<FillEdit> edits;
  std::vector<algo::content_aware::SamplingStroke> strokes;
  std::string sampling = "auto";
  algo::content_aware::FillOptions options;
  std::string output = "current";
  raster::Surface selection;  // copies: the tiles stay shared with the document
  raster::Surface layer;
  geom::Rect selection_bounds;  // clipped to the canvas, never empty
  std::optional<raster::Surface> channel;
  bool area_given = false;
  geom::Rect area;
};

inline constexpr std::size_t MAX_EDITS = 1000;
inline constexpr std::size_t MAX_POINTS = 200000;

engine::EngineResult<CafParams> caf_params(const doc::Document& document, doc::LayerId layer,
                                           const base::json::Value& params, std::string_view id);
engine::EngineResult<geom::Rect> rect_param(const base::json::Value& params, std::string_view id);
// `amount` as a 32-bit float, 100 when it is not a number.
float f32_or(const base::json::Value& params);
// The alpha channel a name (exactly) or an index names.
const raster::Surface* channel_mask(const std::vector<doc::AlphaChannel>& channels,
                                    const base::json::Value& value);

struct MaskBounds {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const noexcept { return x0 >= x1; }
};
// The bounds of the set pixels (low bit 1) of a row-major mask.
MaskBounds mask_bounds(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask);

}  // namespace ostrel::cmds::edit_menu_cmds
