// Image Size on a flat file's Background a band of rows at a time, for `run` to write the file
// straight out again: the same size, method and resolution the command works out from its params,
// and the rows its resize of the opaque layer gives.

#include <algorithm>
#include <memory>

#include "image_cmds.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::cmds::image_cmds {

std::optional<engine::BandFilter> image_size_band(std::string_view id, const Value& params) {
  if (id != "image.imageSize" || !(params.is_null() || params.is_object())) return std::nullopt;
  // Only the keys the command reads: anything else goes the session's way, which says what it makes
  // of it.
  static constexpr std::string_view KEYS[] = {"width",      "height",        "percent",
                                              "resolution", "keepPrintSize", "resample"};
  if (params.is_object()) {
    for (const auto& [key, value] : params.items())
      if (std::ranges::find(KEYS, key) == std::end(KEYS)) return std::nullopt;
  }
  struct State {
    std::optional<algo::resample::OpaqueResize> resize;
    std::uint32_t width = 0, height = 0;
  };
  auto state = std::make_shared<State>();
  engine::BandFilter band;
  band.resize = [state, params](std::uint32_t width, std::uint32_t height,
                                float resolution) -> std::optional<engine::BandResize> {
    auto change = size_change(width, height, resolution, params);
    if (!change) return std::nullopt;
    std::uint32_t nw = width, nh = height;
    if (change->resamples) {
      // A size the command would refuse at the document's depth goes its way for the message; the
      // check here takes the largest pixels a flat file opens with.
      if (!canvas_change::check_resample_budget("image.imageSize", color::ColorMode::Cmyk,
                                                color::SampleType::U16, change->width, change->height, ""))
        return std::nullopt;
      nw = change->width, nh = change->height;
    }
    state->resize = algo::resample::OpaqueResize::make(width, height, nw, nh, change->method);
    if (!state->resize) return std::nullopt;
    state->width = nw, state->height = nh;
    engine::BandResize out;
    out.width = nw, out.height = nh;
    out.resolution = change->resolution;
    out.source_rows = [state](std::uint32_t y0, std::uint32_t y1) {
      return state->resize->source_rows(y0, y1);
    };
    return out;
  };
  band.rows = [state](const algo::blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                      std::span<std::uint8_t> out) {
    return state->resize && state->resize->rows(in, y0, y1, out);
  };
  band.result = [state](doc::LayerId) { return Value{{"width", state->width}, {"height", state->height}}; };
  return band;
}

}  // namespace ostrel::cmds::image_cmds
