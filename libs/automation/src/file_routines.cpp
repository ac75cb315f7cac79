#include "file_routines.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::automation::file_routines {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

EngineError unavailable(std::string_view what) {
  return EngineError::failed(fmt::format("{} is not available in this build", what));
}

bool has_video(const std::vector<doc::Layer>& layers) {
  for (const doc::Layer& layer : layers) {
    if (layer.video) return true;
    if (const auto* group = layer.content.group(); group && has_video(group->children)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> missing_fonts(const doc::Document& document) {
  return engine::services().missing_fonts(document);
}

std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& fonts) {
  std::vector<std::string> out;
  for (const std::string& font : fonts)
    out.push_back(fmt::format("font '{}' is not installed; text may render using a fallback face", font));
  return out;
}

EngineResult<void> apply_data_set(doc::Document&, const doc::variables::Variables&,
                                  const doc::variables::DataSet&) {
  return std::unexpected(unavailable("applying data sets"));
}

EngineResult<Value> import_data_sets_text(engine::Session&, std::string_view, const Value&) {
  return std::unexpected(unavailable("importing data sets"));
}

EngineResult<void> store_video_frame(doc::Document& document, std::uint64_t) {
  if (has_video(document.layers)) return std::unexpected(unavailable("rendering video layers"));
  return {};
}

EngineResult<void> sync_video_frame(doc::Document& document, std::uint64_t frame) {
  return store_video_frame(document, frame);
}

codecs::web::GifFrame gif_frame(std::span<const float> rgba, std::uint16_t delay) {
  // A fixed cube keeps frames of one animation in the same colours, so nothing flickers from
  // frame to frame, and maps each pixel without a search.
  constexpr int R = 6, G = 7, B = 6;
  constexpr std::uint8_t CLEAR = R * G * B;
  codecs::web::GifFrame frame;
  frame.delay = delay;
  frame.palette.reserve(CLEAR + 1);
  for (int r = 0; r < R; ++r)
    for (int g = 0; g < G; ++g)
      for (int b = 0; b < B; ++b)
        frame.palette.push_back({static_cast<std::uint8_t>((r * 255 + (R - 1) / 2) / (R - 1)),
                                 static_cast<std::uint8_t>((g * 255 + (G - 1) / 2) / (G - 1)),
                                 static_cast<std::uint8_t>((b * 255 + (B - 1) / 2) / (B - 1))});
  const std::size_t pixels = rgba.size() / 4;
  frame.indices.resize(pixels);
  std::atomic<bool> clear = false;
  // Values past 0..1 and NaN land on the cube's faces.
  const auto level = [](float v, int steps) {
    return base::saturating_cast<int>(std::clamp(v, 0.0f, 1.0f) * float(steps - 1) + 0.5f);
  };
  base::parallel_for_ranges(pixels, 65536, [&](std::size_t begin, std::size_t end) {
    bool any_clear = false;
    for (std::size_t p = begin; p < end; ++p) {
      const float* s = rgba.data() + p * 4;
      if (!(s[3] >= 0.5f)) {
        frame.indices[p] = CLEAR;
        any_clear = true;
        continue;
      }
      frame.indices[p] =
          static_cast<std::uint8_t>((level(s[0], R) * G + level(s[1], G)) * B + level(s[2], B));
    }
    if (any_clear) clear.store(true, std::memory_order_relaxed);
  });
  if (clear.load()) {
    frame.palette.push_back({0, 0, 0});
    frame.transparent = CLEAR;
  }
  return frame;
}

}  // namespace ostrel::automation::file_routines
