// Color Range: a soft selection of the pixels that match sampled or given colours, a hue family, a
// tonal band, skin tones or the colours outside the proof gamut.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "frame.hpp"
#include "handlers.hpp"
#include "ostrel/algo/selection/color_range.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/gamut.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using algo::selection::LabRange;
using algo::selection::Pixel4;
using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view ID = "select.colorRange";
// Pixels per parallel task in the Lab conversion; the scratch buffers there are sized from it, so
// a task must not take more.
constexpr std::size_t CHUNK = 8192;

EngineError bad(std::string message) { return EngineError::invalid_params(std::string(ID), std::move(message)); }

// Reads the `fuzziness` parameter, or the fallback when it is absent or not a number, and limits
// it to 0..upper: -5 becomes 0. Passing INFINITY as the upper bound leaves large values as they
// are.
float fuzziness(const Value& params, float fallback, float upper) {
  const float f = f32_param(params, "fuzziness").value_or(fallback);
  return std::min(std::max(f, 0.0f), upper);
}

// Only an explicit false restricts sampling to the active layer; a missing key or a value of
// another type counts as true.
bool all_layers(const Value& params) {
  const Value* v = member(params, "sampleAllLayers");
  return !(v && *v == false);
}

// One eyedropper click: its position counted from the picture's top left corner, and the colour
// found there, not yet clamped or converted.
struct Sample {
  std::pair<float, float> position;
  std::array<float, 3> rgb{};
};

// Looks up the picture's colour under each listed point. It has to run while the picture still
// holds RGB, before sampled_colors overwrites it with Lab. A missing key gives an empty list,
// while a single malformed or outside point fails the whole call.
EngineResult<std::vector<Sample>> eyedropper_samples(const Value& params, std::string_view key, const FloatPicture& picture) {
  std::vector<Sample> out;
  const Value* list = member(params, key);
  if (!list) return out;
  if (!list->is_array()) return fail(bad(fmt::format("`{}` must be [[x, y], …]", key)));
  // The list length comes from the caller, so the up-front reservation is capped; longer lists
  // still grow as needed.
  out.reserve(std::min<std::size_t>(list->size(), 4096));
  const Rect& r = picture.rect;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0);
  for (const Value& e : *list) {
    const bool ok = e.is_array() && e.size() == 2 && e[0].is_number() && e[1].is_number() &&
                    std::isfinite(e[0].get<double>()) && std::isfinite(e[1].get<double>());
    if (!ok) return fail(bad(fmt::format("bad point {} in `{}` (want [x, y])", engine::params::compact(e), key)));
    const double x = e[0].get<double>(), y = e[1].get<double>();
    // Floor, not truncation, so that 12.7 falls in pixel 12 and -0.2 in pixel -1, which is
    // outside, and not in pixel 0.
    const double px = std::floor(x), py = std::floor(y);
    // The test is made on doubles before any cast, as converting a huge coordinate to an integer
    // would be undefined. The right and bottom edges are exclusive. In a picture 300 wide that
    // starts at the origin, point (12, 3) gives index 3 * 300 + 12 = 912.
    const bool inside = px >= r.x0 && px < r.x1 && py >= r.y0 && py < r.y1;
    const std::uint64_t index = inside ? static_cast<std::uint64_t>((static_cast<std::int64_t>(py) - r.y0) * w +
                                                                   (static_cast<std::int64_t>(px) - r.x0))
                                       : 0;
    if (!inside || index >= picture.pixels.size()) {
      return fail(bad(fmt::format("point [{}, {}] in `{}` is outside the canvas", engine::params::compact(e[0]),
                                  engine::params::compact(e[1]), key)));
    }
    const auto& p = picture.pixels[index];
    out.push_back({{static_cast<float>(px - r.x0), static_cast<float>(py - r.y0)}, {p[0], p[1], p[2]}});
  }
  return out;
}

// Converts document RGB to Lab for both single colours and whole chunks. Both routes share
// `scale`, so a sampled colour and the pixels compared with it get the same rounding.
struct LabOf {
  cms::TransformPtr transform;
  bool quantize = false;

  // Turns the transform's 0..1 output into L of 0..100 and a, b of -128..127, in place. With
  // `quantize` set, L snaps to one of 256 steps and a, b to whole numbers: L = 40.3 gives 102.765,
  // rounds to 103 and comes back as about 40.39.
  void scale(float* o) const {
    float l = o[0] * 100.0f, a = o[1] * 255.0f - 128.0f, b = o[2] * 255.0f - 128.0f;
    if (quantize) {
      l = std::round(l * 2.55f) / 2.55f;
      a = std::round(a);
      b = std::round(b);
    }
    o[0] = l;
    o[1] = a;
    o[2] = b;
  }
  std::array<float, 3> operator()(const std::array<float, 3>& rgb) const {
    std::array<float, 3> in{}, out{};
    // NaN becomes 0 and the rest is clamped to 0..1, just as in the chunk loop of sampled_colors;
    // the two must stay alike or a clicked pixel could miss its own colour.
    for (std::size_t k = 0; k < 3; ++k) in[k] = std::isnan(rgb[k]) ? 0.0f : std::clamp(rgb[k], 0.0f, 1.0f);
    transform->pipeline.eval(in.data(), out.data());
    scale(out.data());
    return out;
  }
};

// A box of zero size around one colour, minimums first and then maximums, ready to be widened by
// `grow`.
LabRange box_of(const std::array<float, 3>& lab) { return {lab[0], lab[1], lab[2], lab[0], lab[1], lab[2]}; }

// Widens the box on each axis by itself. A box at (40, 10, 10) that takes in (60, -5, 20) then
// spans L 40..60, a -5..10 and b 10..20, which also admits mixtures that were never sampled.
void grow(LabRange& box, const std::array<float, 3>& lab) {
  box.min_l = std::min(box.min_l, lab[0]);
  box.min_a = std::min(box.min_a, lab[1]);
  box.min_b = std::min(box.min_b, lab[2]);
  box.max_l = std::max(box.max_l, lab[0]);
  box.max_a = std::max(box.max_a, lab[1]);
  box.max_b = std::max(box.max_b, lab[2]);
}

// The sampled-colours kind: the Lab box of the given colours and eyedropper clicks, weighed over
// the picture (which becomes the Lab pixels in place).
EngineResult<std::vector<float>> sampled_colors(const Session& session, const Value& params, FloatPicture& picture) {
  // Both lists are read first, because the pixels they index are replaced by Lab values further
  // down.
  auto plus = eyedropper_samples(params, "points", picture);
  if (!plus) return fail(plus.error());
  auto minus = eyedropper_samples(params, "subtractPoints", picture);
  if (!minus) return fail(minus.error());
  // The click order: true for a "+" sample.
  std::vector<bool> order;
  if (const Value* given = member(params, "order")) {
    if (!given->is_array()) return fail(bad("`order` must be a list of \"+\" and \"-\""));
    std::size_t adds = 0, subtracts = 0;
    for (const Value& e : *given) {
      if (e == "+") {
        order.push_back(true);
        ++adds;
      } else if (e == "-") {
        order.push_back(false);
        ++subtracts;
      } else {
        return fail(bad(fmt::format("bad entry {} in `order` (want \"+\" or \"-\")", engine::params::compact(e))));
      }
    }
    // The counts must match exactly, as the loop over `order` steps through both sample lists
    // without a bounds check of its own.
    if (adds != plus->size() || subtracts != minus->size()) {
      return fail(bad("`order` must list each of `points` (\"+\") and `subtractPoints` (\"-\") once"));
    }
  } else {
    // Without an order, all additions come before all subtractions: two points and one subtract
    // point give true, true, false.
    order.assign(plus->size(), true);
    order.resize(plus->size() + minus->size(), false);
  }
  std::vector<std::array<float, 3>> given_colors;
  const Value* colors = member(params, "colors");
  if (colors && !colors->is_array()) return fail(bad("`colors` must be a list of colours"));
  // A non-empty `colors` list wins over `color`; an empty list is treated as if it were absent.
  if (colors && !colors->empty()) {
    for (const Value& c : *colors) given_colors.push_back(parse_color(Value{{"color", c}}));
  } else if (member(params, "color")) {
    given_colors.push_back(parse_color(params));
  }
  std::vector<std::pair<float, float>> positions;
  for (const Sample& s : *plus) positions.push_back(s.position);
  const bool localized = member(params, "localized") && *member(params, "localized") == true;
  float radius = 0;
  if (localized) {
    if (plus->empty()) return fail(bad("localized clusters need eyedropper `points`"));
    const Value* range = member(params, "range");
    // A missing or non-numeric `range` means the full 100 percent. The radius is that share of the
    // longer side, so 50 on a 300×200 picture gives 150 pixels.
    const double percent = range && range->is_number() ? std::clamp(range->get<double>(), 0.0, 100.0) : 100.0;
    const double longer = std::max<double>({0.0, static_cast<double>(picture.rect.width()), static_cast<double>(picture.rect.height())});
    radius = static_cast<float>(percent / 100.0 * longer);
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const auto source = engine::composite_profile(document);
  auto transform = cms::transform::cached(
      *source, *cms::Builtin(cms::Builtin::LabD50).profile(),
      {.intent = cms::Intent::RelativeColorimetric, .bpc = true, .full_precision = true});
  if (!transform) return fail(EngineError::failed(fmt::format("colour management: {}", transform.error().message())));
  // Only 8-bit documents get the rounded Lab values; deeper ones keep the fractions.
  const LabOf lab{*transform, document.depth == color::SampleType::U8};
  // A colour given (or the foreground) is one an 8-bit document shows, an eyedropper's is the
  // pixel's own: in a 32-bit document of linear light only the first is decoded, so that both
  // stand for the same Lab as the pixels they are held against.
  const color::light::ColorIntake intake = doc::color_intake(document);
  const auto shown_lab = [&](const std::array<float, 3>& rgb) { return lab(intake.rgb(rgb)); };
  std::optional<LabRange> box;
  for (const auto& c : given_colors) {
    const auto l = shown_lab(c);
    if (box) {
      grow(*box, l);
    } else {
      box = box_of(l);
    }
  }
  const auto& fg = session.tools.foreground;
  const std::array<float, 3> foreground{fg[0], fg[1], fg[2]};
  std::size_t next_plus = 0, next_minus = 0;
  // Replays the clicks in order, since a subtraction cuts only what the box holds at that moment
  // and a later addition can widen it again. The colours given as parameters are already in the
  // box by now.
  for (const bool add : order) {
    if (add) {
      const auto l = lab((*plus)[next_plus++].rgb);
      if (box) {
        grow(*box, l);
      } else {
        box = box_of(l);
      }
    } else {
      // A subtraction with nothing to cut from starts from the foreground colour.
      if (!box) box = box_of(shown_lab(foreground));
      box = box->subtract(lab((*minus)[next_minus++].rgb), fuzziness(params, 40, INFINITY));
    }
  }
  // With no box left to work with, as when no colours and no points were given, the foreground
  // colour is the one selected.
  if (!box) box = box_of(shown_lab(foreground));
  const float f = fuzziness(params, 40, INFINITY);
  // Every pixel to Lab in one pass over the pool, chunk by chunk in place.
  auto& px = picture.pixels;
  // Rounded up so that the remainder gets a chunk: 10000 pixels make two, of 8192 and 1808.
  const std::size_t chunks = (px.size() + CHUNK - 1) / CHUNK;
  base::parallel_for(chunks, [&](std::size_t c) {
    // Each worker thread allocates its buffers once and reuses them for later chunks, so they may
    // hold old values beyond the `n` pixels in use; the spans below are cut to `n` for that
    // reason.
    thread_local std::vector<float> in(CHUNK * 4), out(CHUNK * 4);
    const std::size_t begin = c * CHUNK, n = std::min(CHUNK, px.size() - begin);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = px[begin + i];
      for (std::size_t k = 0; k < 3; ++k) in[i * 4 + k] = std::isnan(p[k]) ? 0.0f : std::clamp(p[k], 0.0f, 1.0f);
      in[i * 4 + 3] = p[3];
    }
    lab.transform->convert_f32(std::span<const float>(in.data(), n * 4), 4, std::span<float>(out.data(), n * 4), 4, true);
    for (std::size_t i = 0; i < n; ++i) {
      float* o = out.data() + i * 4;
      lab.scale(o);
      // Writing back in place needs no lock, as every chunk covers its own stretch of the pixels.
      px[begin + i] = {o[0], o[1], o[2], o[3]};
    }
  });
  const algo::selection::Localization where{radius, std::move(positions)};
  // The picture holds Lab from here on, so the caller must not read it as RGB again. The
  // localization is passed only when asked for; otherwise the positions play no part.
  return algo::selection::color_range_lab(px, picture.rect.width(), *box, lab.quantize, localized ? &where : nullptr, f);
}

// 1 where the composite's colour falls outside the proof profile's gamut.
EngineResult<std::vector<float>> out_of_gamut(const Session& session, const Rect& canvas) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const engine::ProofView proof = session.color.proof(document.id);
  if (!proof.setup.profile) return fail(EngineError::failed("colour management: no proof profile"));
  auto check = cms::GamutCheck::new_check(*engine::composite_profile(document), *proof.setup.profile, proof.threshold);
  if (!check) return fail(EngineError::failed(fmt::format("colour management: {}", check.error().message())));
  // Starts at zero everywhere, so the loop below writes only the pixels that are out of gamut.
  auto weights = engine::allocation::filled(static_cast<std::size_t>(canvas.area()), 0.0f, "the gamut warning");
  if (!weights) return fail(weights.error());
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  compose::Buffer band;
  const std::size_t w = canvas.width();
  // Renders 256 rows at a time into one reused buffer, so the whole composite is never held as
  // floats. The counter is 64-bit so that the last step past the canvas cannot overflow.
  for (std::int64_t y0 = 0; y0 < canvas.y1; y0 += 256) {
    const Rect rows{0, static_cast<std::int32_t>(y0), canvas.x1, static_cast<std::int32_t>(std::min<std::int64_t>(y0 + 256, canvas.y1))};
    auto rendered = compose::render_tiled_into(document, rows, 256, ctx, band);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    float* dst = weights->data() + static_cast<std::size_t>(y0) * w;
    base::parallel_for(rows.height(), [&](std::size_t r) {
      for (std::size_t x = 0; x < w; ++x) {
        const auto& p = band.pixels[r * w + x];
        // Fully transparent pixels are skipped, as they show no colour. The result is a hard 0 or
        // 1, and a difference equal to the threshold still counts as inside.
        if (p[3] > 0.0f && check->delta_e(std::span<const float>(p.data(), 3)) > proof.threshold) dst[r * w + x] = 1.0f;
      }
    });
  }
  return std::move(*weights);
}

// A named band of levels on the 0..255 scale, used when no `tonalRange` is given.
struct Tonal {
  std::string_view name;
  float lo, hi;
};

}  // namespace

// Picks one way to weigh the pixels by `select`, then inverts, limits to the current selection and
// stores the result as one edit. Each branch must set both `rect` and `weights`, with one weight
// per pixel of the rectangle.
EngineResult<Value> color_range(Session& session, const Value& params) {
  std::string select = "sampledColors";
  if (const Value* v = member(params, "select")) {
    if (!v->is_string()) return fail(bad("`select` must be a string"));
    select = v->get<std::string>();
  }
  const bool invert = member(params, "invert") && *member(params, "invert") == true;
  const std::uint8_t mode = mode_param(params);
  // An explicit "replace" cannot be told from a missing mode here, so both are confined to an
  // existing selection further down.
  const bool explicit_mode = mode != algo::selection::REPLACE;
  if (const Value* faces = member(params, "detectFaces"); faces && *faces == true) {
    return fail(bad("detectFaces: face detection isn't available yet; select without it"));
  }
  constexpr std::pair<std::string_view, float> HUES[] = {{"reds", 0},    {"yellows", 60}, {"greens", 120},
                                                         {"cyans", 180}, {"blues", 240},  {"magentas", 300}};
  constexpr Tonal TONES[] = {{"shadows", 0, 65}, {"highlights", 190, 255}, {"midtones", 105, 150}};
  Rect rect;
  std::vector<float> weights;
  // The weights and the selection mask are large vectors, so running out of memory in here is
  // turned into an ordinary command error.
  try {
    const auto* hue = std::find_if(std::begin(HUES), std::end(HUES), [&](const auto& h) { return h.first == select; });
    const auto* tone = std::find_if(std::begin(TONES), std::end(TONES), [&](const Tonal& t) { return t.name == select; });
    if (hue != std::end(HUES)) {
      auto picture = sample_pixels(session, all_layers(params));
      if (!picture) return fail(picture.error());
      rect = picture->rect;
      weights = algo::selection::hue_range(picture->pixels, hue->second);
    } else if (tone != std::end(TONES)) {
      float lo = tone->lo, hi = tone->hi;
      if (const Value* given = member(params, "tonalRange")) {
        const auto level = [](const Value& v) { return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 255; };
        if (tone->name == "midtones") {
          const bool ok = given->is_array() && given->size() == 2 && level((*given)[0]) && level((*given)[1]) &&
                          (*given)[0].get<double>() <= (*given)[1].get<double>();
          if (!ok) return fail(bad(fmt::format("tonalRange: want [low, high] levels 0..255 (got {})", engine::params::compact(*given))));
          lo = static_cast<float>((*given)[0].get<double>());
          hi = static_cast<float>((*given)[1].get<double>());
        } else {
          // A single level moves only the open end of the band: 80 makes shadows 0..80, and 200
          // makes highlights 200..255.
          if (!level(*given)) return fail(bad(fmt::format("tonalRange: want a level 0..255 (got {})", engine::params::compact(*given))));
          (tone->name == "shadows" ? hi : lo) = static_cast<float>(given->get<double>());
        }
      }
      auto picture = sample_pixels(session, all_layers(params));
      if (!picture) return fail(picture.error());
      rect = picture->rect;
      // Here fuzziness is a percentage of the level scale, so the default of 20 becomes 51 levels.
      weights = algo::selection::tone_range(picture->pixels, lo, hi, fuzziness(params, 20, 100) / 100.0f * 255.0f);
    } else if (select == "skinTones") {
      auto picture = sample_pixels(session, all_layers(params));
      if (!picture) return fail(picture.error());
      rect = picture->rect;
      weights = algo::selection::skin_tones(picture->pixels, fuzziness(params, 40, 200));
    } else if (select == "outOfGamut") {
      const engine::DocState* state = session.active_doc();
      if (!state) return fail(EngineError::no_document());
      // This kind works on the rendered composite, so `sampleAllLayers` has no effect on it.
      rect = canvas_of(state->document());
      auto found = out_of_gamut(session, rect);
      if (!found) return fail(found.error());
      weights = std::move(*found);
    } else if (select == "sampledColors") {
      auto picture = sample_pixels(session, all_layers(params));
      if (!picture) return fail(picture.error());
      rect = picture->rect;
      auto found = sampled_colors(session, params, *picture);
      if (!found) return fail(found.error());
      weights = std::move(*found);
    } else {
      return fail(bad(fmt::format("unknown select `{}` (sampledColors, reds, yellows, greens, cyans, blues, magentas, "
                                  "highlights, midtones, shadows, skinTones, outOfGamut)",
                                  base::echoed(select))));
    }
    // Inversion has to come before the limit. A weight of 0.2 under a limit of 0.5 becomes 0.8 and
    // then 0.5; in the other order it would end as 0.8 and spill out of the selection.
    if (invert) {
      for (float& w : weights) w = 1.0f - w;
    }
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    // In replace mode an existing selection bounds the search, pixel by pixel with the smaller
    // weight. The other modes skip this, since set_selection combines them with the current
    // selection itself.
    if (!explicit_mode && state->document().selection) {
      const std::vector<float> limit = algo::selection::mask_from_surface(&*state->document().selection, rect);
      for (std::size_t i = 0; i < weights.size() && i < limit.size(); ++i) weights[i] = std::min(weights[i], limit[i]);
    }
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("selecting a colour range"));
  }
  return set_selection(session, "Color Range", rect, std::move(weights), mode);
}

}  // namespace ostrel::cmds::selection_cmds
