// Merge to HDR: bracketed exposures of one scene, their brightness factors from the parameters, the
// cameras' EXIF data or the pixels, aligned to the middle exposure, merged into linear radiance and
// opened as a 32-bit document or tone-mapped into a 16- or 8-bit one.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "automate_cmds.hpp"
#include "ostrel/algo/hdr.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/tile_driver.hpp"
#include "sources.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using raster::Rgba;

namespace {

constexpr std::string_view ID = "file.automate.mergeToHdrPro";

// A number parameter, or the default when it is missing or not a number.
float number(const Value& params, std::string_view key, float fallback) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_number() ? static_cast<float>(v->get<double>()) : fallback;
}

// "32" unless the value is a string or a non-negative integer.
std::optional<std::string> mode_text(const Value& params) {
  const Value* v = engine::params::member(params, "mode");
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // A non-negative integer may be held as unsigned or as signed, so both are tried; 16 and "16"
  // give the same text. Negative numbers and fractions end as nullopt, for which the caller takes
  // "32".
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return std::to_string(v->get<std::int64_t>());
  return std::nullopt;
}

// Picks the tone mapping for 16- and 8-bit results. A missing or non-string `method` means
// localAdaptation, while an unknown word is refused. The settings of localAdaptation are pulled
// into their ranges instead of being refused, so a radius of 900 becomes 500.
EngineResult<algo::hdr::ToneMethod> tone_method(const Value& params) {
  const Value* m = engine::params::member(params, "method");
  const std::string method = m && m->is_string() ? m->get<std::string>() : "localAdaptation";
  if (method == "localAdaptation") {
    algo::tone::HdrToningParams p;
    p.radius = std::clamp(number(params, "radius", 7), 1.0f, 500.0f);
    p.strength = std::clamp(number(params, "strength", 0.52f), 0.1f, 4.0f);
    p.gamma = std::clamp(number(params, "gamma", 1), 0.1f, 2.0f);
    p.exposure = std::clamp(number(params, "exposure", 0), -5.0f, 5.0f);
    p.detail = std::clamp(number(params, "detail", 30), -100.0f, 300.0f);
    p.shadow = std::clamp(number(params, "shadow", 0), -100.0f, 100.0f);
    p.highlight = std::clamp(number(params, "highlight", 0), -100.0f, 100.0f);
    p.vibrance = std::clamp(number(params, "vibrance", 0), -100.0f, 100.0f);
    p.saturation = std::clamp(number(params, "saturation", 20), -100.0f, 100.0f);
    return p;
  }
  // Reads the same `exposure` and `gamma` keys as localAdaptation, but passes them on without a
  // clamp.
  if (method == "exposureGamma") return algo::hdr::ExposureGamma{number(params, "exposure", 0), number(params, "gamma", 1)};
  if (method == "highlightCompression") return algo::hdr::HighlightCompression{};
  if (method == "equalizeHistogram") return algo::hdr::EqualizeHistogram{};
  return fail(bad(ID, fmt::format("unknown method `{}` (localAdaptation|exposureGamma|highlightCompression|equalizeHistogram)",
                                  method)));
}

// The mean grey of every s × s block (smaller at the right and bottom edges) of image i.
std::vector<float> reduced_grey(algo::hdr::ImageRows rows, std::size_t i, std::size_t w, std::size_t h,
                                std::size_t s, std::size_t& rw, std::size_t& rh) {
  // Rounded up so that a partial block at the edge still gets a cell: a width of 10 with s = 4
  // gives 3 cells, the last averaging 2 columns.
  rw = (w + s - 1) / s;
  rh = (h + s - 1) / s;
  std::vector<float> out(rw * rh, 0.0f);
  // Each reduced row has its own band and sums and writes only its own rw cells of `out`, so the
  // tasks need no lock. `rows` is called from several threads at once and must not change shared
  // state.
  base::parallel_for(rh, [&](std::size_t ry) {
    const std::size_t y0 = ry * s, y1 = std::min(h, (ry + 1) * s);
    std::vector<Rgba> band((y1 - y0) * w);
    rows(i, y0, y1, band);
    std::vector<float> sum(rw, 0.0f), count(rw, 0.0f);
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const Rgba& p = band[(y - y0) * w + x];
        // The integer weights add up to 256, so a pixel with all three channels at 1 gives a grey
        // of 1.
        sum[x / s] += (54 * p[0] + 183 * p[1] + 19 * p[2]) / 256;
        count[x / s] += 1;
      }
    }
    for (std::size_t x = 0; x < rw; ++x) out[ry * rw + x] = sum[x] / std::max(count[x], 1.0f);
  });
  return out;
}

// Rows [y0, y1) of `surface` (w × h) moved by (dx, dy), its edges repeated into the uncovered side,
// into `out`; `scratch` holds the source rows the band reaches.
void shifted_rows(const raster::Surface& surface, std::size_t w, std::size_t h, std::int64_t dx, std::int64_t dy,
                  std::size_t y0, std::size_t y1, std::span<Rgba> out, std::vector<Rgba>& scratch) {
  // Signed, because a row or column less its shift can fall below zero before it is clamped.
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  // Output row y comes from row y - dy. With dy = 5, row 10 reads source row 5, and rows 0 to 5
  // all read source row 0, which is how the edge is repeated.
  const auto source_y = [&](std::size_t y) { return std::clamp<std::int64_t>(static_cast<std::int64_t>(y) - dy, 0, H - 1); };
  // Since source_y does not decrease as y grows, the band's first and last rows bound what has to
  // be read. The band must hold at least one row, or y1 - 1 would lie outside it.
  const std::int64_t top = source_y(y0), bottom = source_y(y1 - 1) + 1;
  scratch.resize(static_cast<std::size_t>(bottom - top) * w);
  surface.read_rgba_into({0, static_cast<std::int32_t>(top), static_cast<std::int32_t>(w), static_cast<std::int32_t>(bottom)},
                         scratch);
  for (std::size_t y = y0; y < y1; ++y) {
    const Rgba* from = scratch.data() + static_cast<std::size_t>(source_y(y) - top) * w;
    Rgba* to = out.data() + (y - y0) * w;
    for (std::size_t x = 0; x < w; ++x)
      to[x] = from[static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(x) - dx, 0, W - 1))];
  }
}

// The merged radiance is labelled linear sRGB (and what is tone-mapped from it sRGB): brackets of
// another RGB profile are carried into sRGB at their depth first, so that their own primaries' light
// is not taken for sRGB's.
EngineResult<void> into_srgb(Sources& loaded) {
  // Brackets in another colour mode pass through unchanged. For RGB, one carry is worked out from
  // the shared format and profile and then applied to each surface in turn.
  if (loaded.format.mode != color::ColorMode::Rgb) return {};
  const color::SampleSpace from(color::ColorMode::Rgb, loaded.format.sample, loaded.icc_profile,
                                loaded.entered);
  const color::SampleSpace to =
      from.linear() ? color::SampleSpace(color::ColorMode::Rgb, color::SampleType::U16, nullptr)
                          .at_depth(color::SampleType::F32)
                    : color::SampleSpace(color::ColorMode::Rgb, loaded.format.sample, nullptr);
  auto carry = engine::sample_carry(from, to);
  if (!carry) return fail(std::move(carry.error()));
  // When source and target space already agree, the surfaces are left alone and no conversion is
  // paid for.
  if (!carry->changes()) return {};
  for (Source& source : loaded.sources) {
    auto carried = engine::carry_surface(source.surface, *carry, to);
    if (!carried) return fail(std::move(carried.error()));
    source.surface = std::move(*carried);
  }
  return {};
}

}  // namespace

EngineResult<Value> merge_to_hdr(engine::Session& session, const Value& params) {
  const auto start = std::chrono::steady_clock::now();
  auto loaded = load_sources(session, params, ID);
  if (!loaded) return fail(std::move(loaded.error()));
  std::vector<Source>& sources = loaded->sources;
  const std::size_t n = sources.size();
  if (n < 2) return fail(bad(ID, "Vevud iv ADA Dez needs two or more exposures"));
  const std::uint64_t w = sources.front().width, h = sources.front().height;
  for (const Source& s : sources)
    if (s.width != w || s.height != h) return fail(EngineError::failed("the exposures must have the same pixel dimensions"));
  if (auto converted = into_srgb(*loaded); !converted) return fail(std::move(converted.error()));

  // Every parameter is read before the pixels are touched.
  const Value* exposures = engine::params::member(params, "exposures");
  if (exposures && exposures->is_array() && exposures->size() != n)
    return fail(bad(ID, "`exposures` needs one EV value per image"));
  const Value* align_v = engine::params::member(params, "align");
  // Alignment is on unless `align` is exactly false, and ghost removal below is off unless it is
  // exactly true; values of another type fall back to these defaults.
  const bool align = !(align_v && align_v->is_boolean() && !align_v->get<bool>());
  const Value* ghosts_v = engine::params::member(params, "removeGhosts");
  const bool remove_ghosts = ghosts_v && ghosts_v->is_boolean() && ghosts_v->get<bool>();
  // Stays empty when `ghostBase` is missing or is not a non-negative integer. An index past the
  // last image is refused, so a value that is set can index the sources.
  std::optional<std::size_t> ghost_base;
  if (const Value* g = engine::params::member(params, "ghostBase");
      g && (g->is_number_unsigned() || (g->is_number_integer() && g->get<std::int64_t>() >= 0))) {
    const std::uint64_t index = g->get<std::uint64_t>();
    if (index >= n) return fail(bad(ID, "`ghostBase` is an image index"));
    ghost_base = static_cast<std::size_t>(index);
  }
  const std::string mode = mode_text(params).value_or("32");
  if (mode != "32" && mode != "16" && mode != "8") return fail(bad(ID, fmt::format("`mode` must be 32|16|8, not {}", mode)));
  std::optional<algo::hdr::ToneMethod> method;
  // The method is read for 16 and 8 bits alone, so a 32-bit merge does not look at `method`, even
  // when its word is unknown.
  if (mode != "32") {
    auto m = tone_method(params);
    if (!m) return fail(std::move(m.error()));
    method = std::move(*m);
  }

  // The brackets stay in their working format and are read a band of rows at a time, moved by their
  // alignment as they are read: what is held at full size besides them is the merged radiance and
  // the picture made of it.
  const std::uint64_t frame = w * h * sizeof(Rgba);
  // Two full frames of float RGBA: at 6000 x 4000 that is 24,000,000 pixels × 16 bytes × 2 =
  // 768,000,000 bytes. The check comes before either is allocated.
  if (auto ok = engine::allocation::admit_bytes(frame * 2, "this operation"); !ok) return fail(std::move(ok.error()));
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  // Captured by reference in `rows`, so offsets stored here later change what it returns. The
  // exposure estimate runs while they are all zero and sees unaligned images; the merge sees
  // aligned ones.
  std::vector<std::pair<std::int64_t, std::int64_t>> shifts(n, {0, 0});
  const auto rows = [&](std::size_t i, std::size_t y0, std::size_t y1, std::span<Rgba> out) {
    const raster::Surface& surface = sources[i].surface;
    const auto [dx, dy] = shifts[i];
    if (dx == 0 && dy == 0) {
      surface.read_rgba_into({0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(w), static_cast<std::int32_t>(y1)},
                             out);
      return;
    }
    // Local to the call, so that parallel readers do not share a buffer.
    std::vector<Rgba> scratch;
    shifted_rows(surface, w, h, dx, dy, y0, y1, out, scratch);
  };

  std::vector<double> factors(n, 1.0);
  std::string source_kind;
  // Three sources of brightness factors, tried in order. An `exposures` value that is not an array
  // is passed over as if missing.
  if (exposures && exposures->is_array()) {
    source_kind = "params";
    for (std::size_t i = 0; i < n; ++i) {
      const Value& ev = (*exposures)[i];
      // One EV step doubles the factor: -2, 0 and 2 give 0.25, 1 and 4. An entry that is not a
      // number counts as 0 EV.
      factors[i] = std::exp2(ev.is_number() ? ev.get<double>() : 0.0);
    }
  } else if (std::all_of(sources.begin(), sources.end(), [](const Source& s) { return s.camera.exposure_time.has_value(); })) {
    source_kind = "exif";
    for (std::size_t i = 0; i < n; ++i) {
      const auto& c = sources[i].camera;
      const double iso = c.iso.value_or(100.0);
      // Light falls with the square of the f-number: 1/100 s at ISO 200 and f/2 gives 0.01 × 2 / 4
      // = 0.005. The floor of 0.1 keeps a recorded zero from dividing by zero, and a missing
      // f-number leaves the factor undivided.
      const double f = c.f_number ? std::max(*c.f_number, 0.1) : 1.0;
      factors[i] = *c.exposure_time * iso / 100.0 / (f * f);
    }
  } else {
    source_kind = "estimated";
    factors = algo::hdr::estimate_exposures(w, h, n, rows);
  }
  // Also catches an EV so large that exp2 overflows to infinity or so small that it falls to 0.
  // The sort, the merge and the logarithms below rely on finite, positive factors.
  if (factors.size() != n || std::any_of(factors.begin(), factors.end(), [](double f) { return !(std::isfinite(f) && f > 0); }))
    return fail(bad(ID, "exposures must be positive"));

  std::vector<std::size_t> by_factor(n);
  std::iota(by_factor.begin(), by_factor.end(), 0);
  std::stable_sort(by_factor.begin(), by_factor.end(), [&](std::size_t a, std::size_t b) { return factors[a] < factors[b]; });
  // The middle exposure by brightness, not by file order. With an even count it is the brighter of
  // the middle two: index 2 of 4. The stable sort leaves equal factors in source order, so the
  // choice is repeatable.
  const std::size_t reference = by_factor[n / 2];

  Value offsets = Value::array();
  if (align) {
    // The smallest whole reduction that brings the longer side to 1536 or less: 6000 gives (6000 +
    // 1535) / 1536 = 4, so the greys are 1500 wide. Images already that small keep s = 1.
    const std::size_t s = std::max<std::size_t>(1, static_cast<std::size_t>((std::max(w, h) + 1535) / 1536));
    std::size_t rw = 0, rh = 0;
    // Each image's grey is taken before its own shift is set.
    const std::vector<float> ref_grey = reduced_grey(rows, reference, w, h, s, rw, rh);
    for (std::size_t i = 0; i < n; ++i) {
      // The reference keeps a shift of (0, 0), as the others are measured against it.
      if (i == reference) continue;
      const std::vector<float> grey = reduced_grey(rows, i, w, h, s, rw, rh);
      const auto [dx, dy] = algo::hdr::mtb_offset(rw, rh, ref_grey, grey, 5);
      // The offset is found in reduced pixels and scaled back up: with s = 4, (3, -2) becomes (12,
      // -8). Full-size shifts are therefore multiples of s.
      shifts[i] = {std::int64_t{dx} * static_cast<std::int64_t>(s), std::int64_t{dy} * static_cast<std::int64_t>(s)};
    }
  }
  for (const auto& [dx, dy] : shifts) offsets.push_back({dx, dy});

  algo::hdr::MergeOptions options;
  options.ghost_base = ghost_base;
  // Copied, not moved, because the factors are needed again for the reported EV values.
  options.exposures = factors;
  options.remove_ghosts = remove_ghosts;
  algo::hdr::Merged merged = algo::hdr::merge(w, h, n, rows, options);
  // Each bracket's surface is replaced by an empty one as soon as the merge has read it, before
  // the result's surface is filled. From here on `rows` has no pictures left to read.
  for (Source& source : sources) source.surface = raster::Surface(loaded->format);

  if (method) {
    algo::hdr::tone_map(merged.image, w, h, *method);
  } else {
    // Without tone mapping the radiance stays as merged, and only alpha is set to opaque. The
    // ranges are disjoint, so the workers do not touch the same pixel.
    base::parallel_for_ranges(merged.image.size(), 1 << 16, [&](std::size_t b, std::size_t e) {
      for (std::size_t p = b; p < e; ++p) merged.image[p][3] = 1.0f;
    });
  }
  const color::SampleType depth = mode == "32" ? color::SampleType::F32 : mode == "16" ? color::SampleType::U16 : color::SampleType::U8;
  doc::Document document(fmt::format("Untitled_HDR{}", session.docs.size() + 1), static_cast<std::uint32_t>(w),
                         static_cast<std::uint32_t>(h), color::ColorMode::Rgb, depth);
  // Only the 32-bit result holds linear radiance, so only it is given the linear profile; on
  // tone-mapped samples that label would be wrong.
  if (mode == "32") document.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  const color::PixelFormat format{color::ColorMode::Rgb, depth, true};
  raster::Surface pixels(format);
  {
    // Tile by tile from the radiance: no copy of the picture as samples.
    auto positions = raster::tile_driver::positions(rect);
    if (!positions) return fail(EngineError::failed(positions.error().message()));
    const raster::tile_driver::Source blank(pixels);
    auto written = raster::tile_driver::run(pixels, *positions, [&](const raster::tile_driver::Position& at) {
      return raster::tile_driver::edit_samples(blank, at, [&](std::span<float> samples) {
        const std::size_t tw = at.rect.width(), ch = format.channels();
        for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
          // Where this tile's row starts in the full-width radiance: at w = 1000, a tile with x0 =
          // 256 reads its row 2 from 2 × 1000 + 256 = 2256. The output span is indexed from the
          // tile's own corner instead.
          const std::size_t from = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(at.rect.x0);
          raster::from_rgba_row(format, std::span<const Rgba>(merged.image).subspan(from, tw),
                                samples.subspan(static_cast<std::size_t>(y - at.rect.y0) * tw * ch, tw * ch));
        }
        return true;
      });
    }, {.prune = true});
    if (!written) {
      // An allocation failure keeps its own message; any other error of the tile run is answered
      // as cancelled.
      const auto* oom = std::get_if<raster::AllocationError>(&written.error());
      return fail(EngineError::failed(oom ? oom->message() : std::string("cancelled")));
    }
    // Frees the radiance once the tiles hold the picture. The other fields of `merged` stay in use
    // for the report below.
    merged.image = {};
  }
  document.layers.emplace_back("Background", doc::LayerContent(std::move(pixels)));
  const std::size_t index = session.add_document(std::move(document), std::nullopt);

  // EV values are reported relative to the darkest image, whichever source they came from: factors
  // 0.25, 1 and 4 give 0, 2 and 4.
  const double smallest = *std::min_element(factors.begin(), factors.end());
  Value ev = Value::array();
  for (const double f : factors) ev.push_back(std::log2(f / smallest));
  return Value{{"document", index},
               {"mode", mode},
               {"exposureSource", source_kind},
               {"ev", std::move(ev)},
               {"offsets", std::move(offsets)},
               {"ghostBase", merged.reference},
               {"ghostFraction", number_or_null(merged.ghost_fraction)},
               {"stops", number_or_null(merged.dynamic_range)},
               {"ms", number_or_null(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count())}};
}

}  // namespace ostrel::cmds::photo_cmds
