/*
 * Builds a `BandFilter` whose callbacks share one state on the heap: the filter's parameters and
 * the mapping for the current picture size. `resize` has to succeed first, since it creates the
 * mapping; the `source_rows` callback exists only in what it returns, and `rows` answers false
 * until then. `result` needs the parameters alone.
 */
#include "distort_band.hpp"

#include <memory>

#include "ostrel/algo/filters/distort_band.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/services.hpp"
#include "params.hpp"
#include "validation.hpp"

namespace ostrel::cmds::filters::distort_band {

using base::json::Value;

std::optional<engine::BandFilter> band_filter(std::string_view id, const Value& params) {
  if (!validation::validate_params(id, params)) return std::nullopt;
  const Value copy = params.is_object() ? params : Value::object();
  // Another layer, or a channel or mask of it, is not the picture's rows.
  if (copy.contains("layer") ||
      engine::channel_view::target_of(copy).kind != engine::channel_view::EditTarget::Kind::Pixels)
    return std::nullopt;
  std::optional<algo::FilterParams> filter = params_for(id, copy);
  // The trial mapping of 1 by 1 only asks whether this filter can work in bands at all. It is
  // thrown away, because the real size is not known until `resize`.
  if (!filter || !algo::distort::DistortBand::make(*filter, 1, 1)) return std::nullopt;
  struct Held {
    algo::FilterParams filter;
    std::optional<algo::distort::DistortBand> band;
  };
  // Copies of the `BandFilter` share this state too, so a `resize` through one copy replaces the
  // mapping for all of them.
  const auto held = std::make_shared<Held>(Held{std::move(*filter), std::nullopt});
  engine::BandFilter band;
  // The picture keeps its size and resolution; the mapping says which rows each band reads.
  band.resize = [held](std::uint32_t width, std::uint32_t height,
                       float) -> std::optional<engine::BandResize> {
    held->band = algo::distort::DistortBand::make(held->filter, width, height);
    if (!held->band) return std::nullopt;
    engine::BandResize size;
    size.width = width;
    size.height = height;
    size.source_rows = [held](std::uint32_t y0, std::uint32_t y1) { return held->band->source_rows(y0, y1); };
    return size;
  };
  band.rows = [held](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                     std::span<std::uint8_t> out) { return held->band && held->band->rows(in, y0, y1, out); };
  band.result = [held](doc::LayerId layer) {
    Value out = Value::object();
    out["layer"] = layer.value;
    out["filter"] = algo::to_json(held->filter);
    return out;
  };
  return band;
}

}  // namespace ostrel::cmds::filters::distort_band
