// Sample Color: the Eyedropper's pick of one pixel or the mean of a square, from the layers the
// Sample option names.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "handlers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::cmds::sample_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view ID = "document.sampleColor";
// Only odd sides, so a square of side size has a centre pixel with size / 2 pixels on either side.
// Both size_param and sample_color check against this list.
constexpr std::uint32_t SIZES[] = {1, 3, 5, 11, 31, 51, 101};
constexpr std::string_view LAYER_NAMES = "current|currentAndBelow|all|allNoAdjustments|currentAndBelowNoAdjustments";

// Tests only presence and number type. Range is left to sample_color, which answers transparent
// black for a non-finite or off-canvas position instead of an error.
EngineResult<double> coord(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) {
    return fail(EngineError::invalid_params(std::string(ID), fmt::format("`{}` must be a finite number (document pixels)", key)));
  }
  return v->get<double>();
}

// Missing, null and "point" all mean a single pixel. A number must equal an entry of SIZES
// exactly: 5 passes, 4 is refused rather than rounded.
EngineResult<std::uint32_t> size_param(const Value& params) {
  const Value* v = member(params, "size");
  if (!v || v->is_null() || (v->is_string() && *v == "point")) return 1u;
  if (const auto n = engine::params::non_negative(*v)) {
    for (const std::uint32_t s : SIZES) {
      if (*n == s) return s;
    }
  }
  return fail(EngineError::invalid_params(
      std::string(ID), fmt::format("`size` = {} must be \"point\" or one of [1, 3, 5, 11, 31, 51, 101]",
                                   engine::params::compact(*v))));
}

// Missing or null means all layers. A non-string is refused before get_ref, which needs the value
// to hold a string.
EngineResult<SampleLayers> layers_param(const Value& params) {
  const Value* v = member(params, "sampleLayer");
  if (!v || v->is_null()) return SampleLayers::All;
  if (!v->is_string()) {
    return fail(EngineError::invalid_params(
        std::string(ID), fmt::format("`sampleLayer` = {} must be a string", engine::params::compact(*v))));
  }
  const auto& text = v->get_ref<const std::string&>();
  if (auto parsed = parse_layers(text)) return *parsed;
  return fail(EngineError::invalid_params(std::string(ID), fmt::format("unknown sampleLayer `{}` ({})", text, LAYER_NAMES)));
}

// The size test must come first, or std::equal would read past the end of a shorter path. A path
// counts as its own prefix.
bool starts_with(const doc::IndexPath& path, const doc::IndexPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Changes the layers in place and descends into groups, so callers pass the layers of a copy, not
// those of the open document.
void hide_adjustments(std::vector<doc::Layer>& layers) {
  for (doc::Layer& layer : layers) {
    if (layer.content.adjustment()) layer.visible = false;
    if (auto* group = layer.content.group()) hide_adjustments(group->children);
  }
}

// The mean of the visible pixels in the document's averaging space, quantised to its depth.
std::array<float, 4> average(std::span<const raster::Rgba> pixels, std::size_t count, const doc::Document& document) {
  using color::ColorMode;
  const ColorMode mode = document.mode;
  // The three single-ink style modes average as one grey channel and Lab averages in Lab; the
  // remaining modes are averaged as RGB.
  const ColorMode space = mode == ColorMode::Bitmap || mode == ColorMode::Grayscale || mode == ColorMode::Duotone
                              ? ColorMode::Grayscale
                          : mode == ColorMode::Lab ? ColorMode::Lab
                                                   : ColorMode::Rgb;
  const color::PixelFormat format{space, document.depth, false};
  std::array<double, 3> sum{};
  double alpha_sum = 0;
  std::array<float, 4> buffer{};
  std::size_t channels = 0;
  for (const raster::Rgba& p : pixels) {
    if (!std::isfinite(p[3])) continue;
    const float a = std::clamp(p[3], 0.0f, 1.0f);
    // A skipped pixel adds no colour, yet it still counts in the divisor of the alpha mean below,
    // which is the full area.
    if (a == 0 || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    channels = raster::from_rgba_into(format, p, buffer);
    // Colour is weighted by alpha, so transparent pixels do not darken the mean. Grey 1.0 at alpha
    // 1 with grey 0.0 at alpha 0.5 gives 1 / 1.5, about 0.67.
    for (std::size_t c = 0; c < channels && c < 3; ++c) sum[c] += static_cast<double>(buffer[c]) * a;
    alpha_sum += a;
  }
  // Nothing visible was found; returning here also avoids dividing by zero.
  if (alpha_sum == 0) return {0, 0, 0, 0};
  // Float documents keep the exact mean. Others snap to the nearest step of their depth: at 8 bits
  // 0.5 becomes trunc(127.5 + 0.5) = 128, returned as 128 / 255.
  auto quantise = [&](double v) -> float {
    if (document.depth == color::SampleType::F32) return static_cast<float>(v);
    const double top = document.depth == color::SampleType::U8 ? 255.0 : 65535.0;
    const double c = std::clamp(v, 0.0, 1.0);
    return static_cast<float>(std::min(std::trunc(c * top + 0.5), top) / top);
  };
  std::array<float, 3> means{};
  for (std::size_t c = 0; c < channels && c < 3; ++c) means[c] = quantise(sum[c] / alpha_sum);
  const raster::Rgba rgb = raster::to_rgba(format, std::span<const float>(means.data(), channels));
  // Unlike colour, alpha is averaged over the whole square: 3 opaque pixels out of 9, the rest
  // clear, give 1/3.
  const float alpha = quantise(std::min(alpha_sum / static_cast<double>(count), 1.0));
  return {rgb[0], rgb[1], rgb[2], alpha};
}

}  // namespace

// Matching is exact and case-sensitive; unknown text gives nullopt, which layers_param turns into
// an error.
std::optional<SampleLayers> parse_layers(std::string_view text) {
  if (text == "current") return SampleLayers::Current;
  if (text == "currentAndBelow") return SampleLayers::CurrentAndBelow;
  if (text == "all") return SampleLayers::All;
  if (text == "currentAndBelowNoAdjustments") return SampleLayers::CurrentAndBelowNoAdjustments;
  if (text == "allNoAdjustments") return SampleLayers::AllNoAdjustments;
  return std::nullopt;
}

// Reports no errors: a bad size, position or layer, or a failed render, gives transparent black.
// The document is never changed; modes that hide or replace layers work on a copy.
std::array<float, 4> sample_color(const doc::Document& document, std::optional<doc::LayerId> layer, std::uint32_t size,
                                  SampleLayers layers, double x, double y) {
  constexpr std::array<float, 4> CLEAR{0, 0, 0, 0};
  if (!std::isfinite(x) || !std::isfinite(y) || std::find(std::begin(SIZES), std::end(SIZES), size) == std::end(SIZES)) {
    return CLEAR;
  }
  // Floor rather than a cast, which would pull -0.5 onto pixel 0; floored it is -1 and falls
  // outside.
  const double fx = std::floor(x), fy = std::floor(y);
  const auto width = static_cast<std::int64_t>(std::min<std::uint32_t>(document.size.width, 2147483647u));
  const auto height = static_cast<std::int64_t>(std::min<std::uint32_t>(document.size.height, 2147483647u));
  // Must precede the casts below, since converting a double that does not fit the integer type is
  // undefined.
  if (fx < 0 || fy < 0 || fx >= static_cast<double>(width) || fy >= static_cast<double>(height)) return CLEAR;
  const auto px = static_cast<std::int64_t>(fx), py = static_cast<std::int64_t>(fy);
  const std::int64_t half = size / 2;
  // The square is clipped to the canvas, not shifted. With size 5 at px = 1, half is 2 and the
  // columns run from 0 up to but excluding 4, so four columns are read.
  const Rect square{static_cast<std::int32_t>(std::max<std::int64_t>(px - half, 0)),
                    static_cast<std::int32_t>(std::max<std::int64_t>(py - half, 0)),
                    static_cast<std::int32_t>(std::min(px + half + 1, width)),
                    static_cast<std::int32_t>(std::min(py + half + 1, height))};
  // Stays empty for All, which renders the document itself and spares the copy.
  std::optional<doc::Document> copy;
  switch (layers) {
    case SampleLayers::All:
    case SampleLayers::AllNoAdjustments:
      if (layers == SampleLayers::AllNoAdjustments) copy = document;
      break;
    case SampleLayers::Current: {
      const doc::Layer* found = layer ? document.layer(*layer) : nullptr;
      if (!found) return CLEAR;
      copy = document;
      doc::Layer alone = *found;
      // The layer is shown alone at full strength, even if hidden, so the result is its own colour
      // and not its blend with the others.
      alone.visible = true;
      alone.opacity = 1.0f;
      alone.fill_opacity = 1.0f;
      alone.blend = color::blend::BlendMode::Normal;
      alone.clipped = false;
      copy->layers.clear();
      copy->layers.push_back(std::move(alone));
      break;
    }
    case SampleLayers::CurrentAndBelow:
    case SampleLayers::CurrentAndBelowNoAdjustments: {
      if (!layer) return CLEAR;
      const auto walk = document.walk();
      const auto at = std::find_if(walk.begin(), walk.end(), [&](const doc::WalkEntry& e) { return e.layer->id == *layer; });
      if (at == walk.end()) return CLEAR;
      copy = document;
      // Entries after the layer in walk order are hidden, except its own descendants. For a group
      // at path {1}, {1, 0} stays and {2} is hidden.
      for (auto it = at + 1; it != walk.end(); ++it) {
        if (starts_with(it->path, at->path)) continue;
        // The walk refers to layers of the original, so the matching layer in the copy is looked
        // up by id.
        if (doc::Layer* hidden = copy->layer_mut(it->layer->id)) hidden->visible = false;
      }
      break;
    }
  }
  if (copy && (layers == SampleLayers::AllNoAdjustments || layers == SampleLayers::CurrentAndBelowNoAdjustments)) {
    hide_adjustments(copy->layers);
  }
  const doc::Document& target = copy ? *copy : document;
  auto rendered = compose::render_tiled(target, square, 256);
  if (!rendered || rendered->pixels.empty()) return CLEAR;
  // A point sample is returned as rendered, without the rounding to document depth done in
  // average.
  if (size == 1) return rendered->pixels.front();
  // The count is the clipped area, so pixels beyond the canvas edge do not lower the alpha.
  return average(rendered->pixels, static_cast<std::size_t>(square.area()), target);
}

// Passes the raw sample through the document's colour intake. The Eyedropper command and the
// colour samplers both read through here, so they agree on a pixel.
std::array<float, 4> shown_color(const doc::Document& document, std::optional<doc::LayerId> layer,
                                 std::uint32_t size, SampleLayers layers, double x, double y) {
  return doc::color_intake(document).given(sample_color(document, layer, size, layers, x, y));
}

// Parameters are checked before the document, so a bad one is reported even with nothing open. The
// reply is an array of four numbers, alpha last.
EngineResult<Value> sample_color_cmd(Session& session, const Value& params) {
  auto x = coord(params, "x");
  if (!x) return fail(x.error());
  auto y = coord(params, "y");
  if (!y) return fail(y.error());
  auto size = size_param(params);
  if (!size) return fail(size.error());
  auto layers = layers_param(params);
  if (!layers) return fail(layers.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const auto rgba = shown_color(state->document(), state->active, *size, *layers, *x, *y);
  Value out = Value::array();
  for (const float v : rgba) out.push_back(static_cast<double>(v));
  return out;
}

}  // namespace ostrel::cmds::sample_cmds
