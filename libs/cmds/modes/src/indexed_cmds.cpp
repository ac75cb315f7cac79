/*
 * Flattens the active document and reduces it to one palette. read turns the parameters into
 * Settings, and indexed_color runs the conversion inside one session edit: memory check, reduction
 * to 8 bits, flattening, palette, dithering, then the replacement of the layers. One pixel buffer
 * passes through these steps: the palette is built from it, quantize maps it to that palette, and
 * single_layer stores the result.
 */
#include "indexed_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "mode_cmds.hpp"
#include "ostrel/algo/palette.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::indexed_cmds {
namespace {

using algo::palette::Dither;
using algo::palette::Forced;
using algo::palette::PaletteKind;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using mode_cmds::bad;

constexpr std::string_view ID = "image.mode.indexedColor";

struct Settings {
  PaletteKind palette = PaletteKind::Selective;
  Forced forced = Forced::BlackWhite;
  Dither dither = Dither::Diffusion;
  std::size_t colors = 256;
  // A fraction from 0 to 1, while the "amount" parameter is a percentage.
  float amount = 0.75f;
  bool transparency = true;
};

const Value* member(const Value& params, std::string_view key) {
  const Value* it = engine::params::member(params, key);
  return !it ? nullptr : &*it;
}

// A keyword parameter: a non-string counts as the default, an unknown word is refused.
template <class T, class Parse>
EngineResult<T> keyword(const Value& params, std::string_view key, T fallback, Parse parse, std::string_view error) {
  const Value* v = member(params, key);
  if (!v || !v->is_string()) return fallback;
  if (const std::optional<T> got = parse(v->get_ref<const std::string&>())) return *got;
  return fail(bad(ID, error));
}

std::optional<Forced> forced_from(std::string_view word) {
  if (word == "none") return Forced::None;
  // Both spellings choose the same set.
  if (word == "blackWhite" || word == "blackAndWhite") return Forced::BlackWhite;
  if (word == "primaries") return Forced::Primaries;
  if (word == "web") return Forced::Web;
  return std::nullopt;
}

std::optional<Dither> dither_from(std::string_view word) {
  if (word == "none") return Dither::None;
  if (word == "diffusion") return Dither::Diffusion;
  if (word == "pattern") return Dither::Pattern;
  if (word == "noise") return Dither::Noise;
  return std::nullopt;
}

EngineResult<Settings> read(const Value& params) {
  Settings s;
  // Parameters that are no object count as none given, so all defaults apply.
  if (!params.is_object()) return s;
  auto palette = keyword(params, "palette", s.palette, algo::palette::palette_kind_from_id,
                         "palette: exact|systemMac|systemWindows|web|uniform|perceptual|selective|adaptive");
  if (!palette) return fail(palette.error());
  auto forced = keyword(params, "forced", s.forced, forced_from, "forced: none|blackWhite|primaries|web");
  if (!forced) return fail(forced.error());
  auto dither = keyword(params, "dither", s.dither, dither_from, "dither: none|diffusion|pattern|noise");
  if (!dither) return fail(dither.error());
  s.palette = *palette, s.forced = *forced, s.dither = *dither;
  if (const Value* colors = member(params, "colors")) {
    const double n = colors->is_number() ? colors->get<double>() : std::nan("");
    // Written as a negation so that NaN, which stands in for a non-number above, fails as well.
    // Unlike the keywords, a value of the wrong type is refused here: 16 and 16.0 pass, while "16"
    // and 16.5 do not.
    if (!(n >= 2 && n <= 256 && n == std::floor(n))) return fail(bad(ID, "colors must be an integer from 2 to 256"));
    s.colors = static_cast<std::size_t>(n);
  }
  if (const Value* amount = member(params, "amount"); amount && amount->is_number()) {
    const double a = amount->get<double>();
    // An amount out of range is clamped, not refused: 150 gives 1.0, 40 gives 0.4, and NaN gives
    // the default 0.75. NaN is replaced first because a clamp would let it through.
    s.amount = static_cast<float>(std::clamp(std::isnan(a) ? 75.0 : a, 0.0, 100.0) / 100.0);
  }
  if (const Value* t = member(params, "transparency"); t && t->is_boolean()) s.transparency = t->get<bool>();
  return s;
}

}  // namespace

EngineResult<Value> indexed_color(engine::Session& session, const Value& params) {
  auto settings = read(params);
  if (!settings) return fail(settings.error());
  const Settings& s = *settings;
  if (!session.active_doc()) return fail(EngineError::no_document());
  return session.edit("Indexed Color", [&](doc::Document& document,
                                           std::optional<doc::LayerId>& active) -> EngineResult<Value> {
    // The flattened image, its copy over white, and the indexed layer's tiles.
    const geom::Rect canvas = doc::canvas_of(document);
    // Checked before the document is touched. The sums saturate, so an enormous canvas gives a
    // very large request and not a small one that has wrapped round.
    if (auto room = engine::allocation::admit_bytes(
            base::sat_add(base::sat_mul(canvas.area(), 2 * sizeof(raster::Rgba)),
                          engine::allocation::surface_bytes(canvas, {color::ColorMode::Rgb, color::SampleType::U8, true})),
            "Indexed Color");
        !room)
      return fail(std::move(room.error()));
    // A palette holds 8-bit colours: a 32-bit document leaves linear light as 8 Bits/Channel takes
    // it out, rather than having its linear values taken for colours.
    if (document.depth == color::SampleType::F32) {
      if (auto eight = canvas_change::change_depth(document, color::SampleType::U8); !eight)
        return fail(std::move(eight.error()));
    }
    auto flat = compose::flatten(document);
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    compose::Buffer buffer = std::move(*flat);
    std::size_t count = s.colors;
    bool keeps_transparency = false;
    if (s.transparency) {
      // A pixel counts as transparent when its alpha is below one half. If no pixel does, no entry
      // is set aside and the palette may use the full count.
      keeps_transparency = std::ranges::any_of(buffer.pixels, [](const raster::Rgba& p) { return p[3] < 0.5f; });
      // One entry is set aside for transparency, so 256 requested colours become 255 plus the
      // transparent one. The count never drops below 2, so a request for 2 can end with three
      // entries.
      if (keeps_transparency) count = std::max<std::size_t>(count - 1, 2);
    } else {
      // Blending with white comes before the palette is built, so the palette is chosen from the
      // blended colours.
      buffer = compose::over_background(buffer, {1, 1, 1});
    }
    auto palette = algo::palette::build_palette(buffer.pixels, s.palette, count, s.forced);
    if (!palette) return fail(bad(ID, std::move(palette.error())));
    std::optional<std::uint8_t> transparent;
    // The transparent entry will be appended, so its index is the present size: ten colours occupy
    // 0 to 9 and it takes 10. The limit of 255 keeps that index within a byte and the table within
    // 256 entries.
    if (keeps_transparency && palette->size() <= 255) transparent = static_cast<std::uint8_t>(palette->size());
    // The transparent entry is no colour an opaque pixel may take: a palette file shows its pixels
    // transparent. It is added once the built colours are mapped.
    (void)algo::palette::quantize(buffer.pixels, document.size.width, *palette, s.dither, s.amount, transparent);
    if (transparent) palette->push_back({255, 255, 255});
    // With a transparent entry the layer is an ordinary one called "Index"; without it, it becomes
    // a "Background" with transparency and position locked.
    mode_cmds::single_layer(document, active, color::ColorMode::Indexed, buffer.pixels,
                            transparent ? "Index" : "Background", !transparent);
    // Read before the palette is moved away; the transparent entry is included in the number.
    const std::size_t entries = palette->size();
    // This has to follow single_layer, which clears the document's colour table.
    document.color_table = doc::ColorTable{std::move(*palette), transparent};
    Value out = Value::object();
    out["colors"] = entries;
    out["transparentIndex"] = transparent ? Value(*transparent) : Value();
    return out;
  });
}

}  // namespace ostrel::cmds::indexed_cmds
