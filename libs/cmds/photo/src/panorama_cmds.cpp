// Ruvedozavi: two or more photographs registered, warped into one panorama plane, blended along
// seams and opened as a new document with one masked layer per placed photograph. Loading runs in
// the handler; everything after it runs as one background job on copies of the sources.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/algo/panorama/edge_fill.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/algo/panorama/seam_blend.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "automate_cmds.hpp"
#include "sources.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
namespace pano = algo::panorama;

namespace {

constexpr std::string_view ID = "file.automate.ruvedozavi";
// Both limits apply at once in stitch: 30000 by 20000 gives exactly 6e8 pixels and passes, while
// 30000 by 30000 keeps each side in range yet is refused for its 9e8 pixels.
constexpr double MAX_SIDE = 30000;
constexpr double MAX_PIXELS = 6e8;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A boolean parameter: its value when it is a boolean, else the default.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Filled by the handler and then moved into the background job, so the job owns its surfaces and
// profiles and holds no reference into the session.
struct JobInput {
  // Set only for a positive `focalLength`; while empty, stitch takes the median from the
  // photographs' EXIF data, so both are 35 mm equivalents.
  std::optional<double> focal_mm;
  std::vector<Source> sources;
  std::string name;
  Clock::time_point start;
  doc::SharedBytes icc_profile, entered;
  bool geometric = false, blend = true, vignette = false, fill = false;
  color::PixelFormat format;
  pano::Layout layout = pano::Layout::Auto;
};

// The finished document travels here beside its report and joins the session only in the
// completion step of ruvedozavi.
struct JobOutput {
  doc::Document document;
  Value report;
};

// The median of the EXIF 35 mm focal lengths present (the upper middle one for an even count).
std::optional<double> exif_focal(const std::vector<Source>& sources) {
  std::vector<double> known;
  for (const Source& s : sources)
    if (s.camera.focal_35mm) known.push_back(*s.camera.focal_35mm);
  if (known.empty()) return std::nullopt;
  std::sort(known.begin(), known.end());
  // With 24, 28, 35 and 50 known, the index is 4 / 2 = 2 and the result 35; with three values it
  // is the true middle one.
  return known[known.size() / 2];
}

// What blending the warped images holds at its peak: each working image with its coverage,
// weights and blended copy, and the canvas-sized blend, coverage, pyramid and composite.
std::uint64_t blend_bytes(const std::vector<raster::Surface>& warped, const geom::Rect& canvas, std::size_t colours) {
  // For three colours this is 5 floats, or 20 bytes, a pixel. An image whose content covers
  // 1,000,000 pixels then adds 60 MB, and a canvas of 2,000,000 pixels adds 4 floats times 5,
  // which is 160 MB.
  const std::uint64_t per_pixel = (colours + 2) * sizeof(float);
  std::uint64_t bytes = 0;
  for (const raster::Surface& s : warped) {
    // Only the content rectangle counts, so the empty margin around a warped image adds nothing,
    // and an image with no content is skipped.
    const geom::Rect b = s.content_bounds();
    if (!b.is_empty()) bytes += b.area() * per_pixel * 3;
  }
  return bytes + canvas.area() * (colours + 1) * sizeof(float) * 5;
}

// Why each image the alignment left unplaced is not in the panorama: a script reading the result
// must not take a panorama of two images for one of three.
std::vector<std::string> left_out(const std::vector<Source>& sources, const pano::Alignment& alignment,
                                  std::span<const std::size_t> failed) {
  std::vector<std::string> out;
  // Edges carry indices into `sources`, and the image can stand at either end. If images 2 and 3
  // match only each other, the edge (2, 3) makes each name the other; an image in no edge gets the
  // first wording.
  for (const std::size_t i : failed) {
    std::vector<std::string> partners;
    for (const pano::AlignEdge& e : alignment.edges) {
      if (e.i == i || e.j == i)
        partners.push_back(fmt::format("`{}`", base::echoed(sources[e.i == i ? e.j : e.i].name)));
    }
    const std::string why =
        partners.empty()
            ? std::string("no matching detail was found between it and any other image")
            : fmt::format("it matches only {}, a group that shares no matching detail with the placed images",
                          fmt::join(partners, ", "));
    out.push_back(fmt::format("`{}` was left out of the panorama: {}", base::echoed(sources[i].name), why));
  }
  return out;
}

// Registers the images, sizes the canvas, warps, then blends or stacks, and reports. The panorama
// calls are not given `ctx`, so cancellation is noticed only at the checks between them, and a
// long call runs to its end first. The progress shares are fixed: aligning up to 0.35, warping up
// to 0.6, and edge filling from 0.85.
EngineResult<JobOutput> stitch(JobInput in, const engine::JobCtx& ctx) {
  ctx.progress(0, "Ruvedozavi: aligning images");
  const std::optional<double> focal = in.focal_mm ? in.focal_mm : exif_focal(in.sources);
  // These entries point into in.sources, which must not be moved from or resized while
  // registration uses them.
  std::vector<pano::RegisterImage> images;
  for (const Source& s : in.sources)
    images.push_back({&s.surface, {0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)}});
  const auto alignment = pano::register_images(images, in.layout, std::nullopt, in.geometric, focal);
  if (!alignment) return fail(EngineError::failed("Ruvedozavi couldn't find enough matching detail between the images"));
  // Counted from the start of the handler, so this figure includes loading the sources and any
  // wait before the job began, not registration alone.
  const double register_ms = ms_since(in.start);
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  ctx.progress(0.35f, "Ruvedozavi: warping images");

  // Both lists hold source indices in ascending order. A source past the end of `placements`
  // counts as failed, just like one with an empty placement. From here on, position w in `warped`
  // belongs to source placed[w]; the two numberings differ as soon as an earlier image fails.
  std::vector<std::size_t> placed, failed;
  for (std::size_t i = 0; i < in.sources.size(); ++i)
    (i < alignment->placements.size() && alignment->placements[i] ? placed : failed).push_back(i);
  std::vector<std::array<double, 4>> boxes;
  for (const std::size_t i : placed)
    boxes.push_back(alignment->placements[i]->bounds(static_cast<double>(in.sources[i].width),
                                                     static_cast<double>(in.sources[i].height)));
  const pano::PanoramaCanvas bounds = pano::canvas_of(boxes);
  const double width = bounds.width, height = bounds.height, dx = bounds.dx, dy = bounds.dy;
  // Checked while the sizes are still doubles, because converting one that does not fit to a
  // 32-bit integer is undefined. The finite tests are needed too: a NaN compares false with both
  // limits and would otherwise pass.
  if (!std::isfinite(width) || !std::isfinite(height) || width > MAX_SIDE || height > MAX_SIDE ||
      width * height > MAX_PIXELS)
    return fail(EngineError::failed(fmt::format("the panorama would be {}×{} px; try another layout",
                                                base::format_number(width), base::format_number(height))));
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};

  const auto warp_start = Clock::now();
  std::vector<raster::Surface> warped;
  const std::size_t n = placed.size();
  for (std::size_t w = 0; w < n; ++w) {
    if (ctx.cancelled()) return fail(EngineError::cancelled());
    // With four images the steps are 0.35, 0.4125, 0.475 and 0.5375; the 0.6 follows after the
    // loop.
    ctx.progress(std::min(1.0f, 0.35f + 0.25f * static_cast<float>(w) / static_cast<float>(n < 2 ? 1 : n)), "");
    const Source& s = in.sources[placed[w]];
    // Each image gets the same dx and dy, which came from the boxes of all placed images together,
    // so the results share one set of canvas coordinates.
    auto out = pano::warp_placed(s.surface, {0, 0, static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height)},
                                 *alignment->placements[placed[w]], algo::transform::Interp::Bicubic, dx, dy);
    if (!out)
      return fail(EngineError::failed(fmt::format(
          "not enough memory for this operation ({}); the document was not changed", out.error().message())));
    warped.push_back(std::move(*out));
  }
  const double warp_ms = ms_since(warp_start);
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  ctx.progress(0.6f, "Ruvedozavi: blending images");

  doc::Document document(in.name, canvas.width(), canvas.height(), in.format.mode, in.format.sample);
  document.icc_profile = in.icc_profile;
  document.profile_before_linear = in.entered;
  // seam_order needs the reference as a position in `warped`, not as a source index. With sources
  // 0, 2 and 3 placed and source 2 as the reference, this becomes 1. It stays 0 if the reference
  // is not among the placed images.
  std::size_t reference = 0;
  for (std::size_t w = 0; w < n; ++w)
    if (placed[w] == alignment->reference) reference = w;
  // Stays an empty object in the report when blending is off.
  Value photometric = Value::object();
  if (in.blend) {
    const std::size_t colours = color::channels(in.format.mode);
    // The estimate is put to the allocation check before seam_blend runs, so a refusal ends the
    // job with an error instead of starting the blend.
    if (auto ok = engine::allocation::admit_bytes(blend_bytes(warped, canvas, colours), "this operation"); !ok)
      return fail(std::move(ok.error()));
    // Pointers into `warped`, which must keep its elements in place until the blend returns.
    std::vector<const raster::Surface*> sources;
    for (const raster::Surface& s : warped) sources.push_back(&s);
    const std::vector<std::size_t> order = pano::seam_order(sources, reference);
    // Built in the order of `placed`, so entry w describes warped[w]. The layout made from them
    // reaches the blend only when vignette removal was asked for.
    std::vector<pano::Placement> placements;
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    for (const std::size_t i : placed) {
      placements.push_back(*alignment->placements[i]);
      sizes.emplace_back(in.sources[i].width, in.sources[i].height);
    }
    const pano::PanoramaLayout layout{placements, sizes, dx, dy};
    pano::Blended blended =
        pano::seam_blend(sources, canvas, order, true, true, in.vignette ? &layout : nullptr, in.fill);
    // The pairs are read by position in `placed`, not by seam order, so each layer gets the name
    // of its own photograph.
    for (std::size_t w = 0; w < n; ++w) {
      doc::Layer layer(in.sources[placed[w]].name, doc::LayerContent(std::move(blended.pairs[w].pixels)));
      doc::LayerMask mask = doc::LayerMask::hide_all();
      mask.surface = std::move(blended.pairs[w].mask);
      layer.mask = std::move(mask);
      document.layers.push_back(std::move(layer));
    }
    Value gains = Value::array();
    for (const auto& g : blended.gains) {
      Value one = Value::array();
      for (const float v : g) one.push_back(static_cast<double>(v));
      gains.push_back(std::move(one));
    }
    photometric = Value{{"gain", std::move(gains)}, {"vignette", {blended.vignetting[0], blended.vignetting[1]}}};
    if (ctx.cancelled()) return fail(EngineError::cancelled());
    // The fill works from the blended composite, so `contentAwareFill` has no effect when `blend`
    // is off. Its layer is appended after the photographs and raises the reported layer count by
    // one.
    if (in.fill) {
      ctx.progress(0.85f, "Ruvedozavi: filling edges");
      if (auto ok = engine::allocation::admit_bytes(pano::edge_fill_bytes(canvas, colours), "this operation"); !ok)
        return fail(std::move(ok.error()));
      document.layers.emplace_back("Content-Aware Fill",
                                   doc::LayerContent(pano::content_aware_fill(blended.composite, canvas)));
    }
  } else {
    // Without blending, the warped images become plain layers with no mask, and `warped` holds
    // only moved-from surfaces afterwards.
    for (std::size_t w = 0; w < n; ++w)
      document.layers.emplace_back(in.sources[placed[w]].name, doc::LayerContent(std::move(warped[w])));
  }
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  ctx.progress(1.0f, "");

  // Starts at 1 so that the division for `focalLength35` cannot be by zero. It is the longest side
  // over all sources, including those left out: a focal of 4000 against a longest side of 6000 is
  // reported as 4000 / 6000 * 36 = 24.
  std::uint64_t longest = 1;
  for (const Source& s : in.sources) longest = std::max({longest, s.width, s.height});
  Value pairs = Value::array();
  // The pairs name images by source index, unlike `placed` and `failed`, which list names.
  for (const auto& e : alignment->edges) pairs.push_back({e.i, e.j, e.inliers});
  Value placed_names = Value::array(), failed_names = Value::array();
  for (const std::size_t i : placed) placed_names.push_back(in.sources[i].name);
  for (const std::size_t i : failed) failed_names.push_back(in.sources[i].name);
  const std::size_t layers = document.layers.size();
  const std::vector<std::string> warnings = left_out(in.sources, *alignment, failed);
  Value report{{"layout", std::string(pano::layout_name(alignment->layout))},
               {"reference", alignment->reference < in.sources.size() ? Value(in.sources[alignment->reference].name) : Value(nullptr)},
               {"focalLength35", number_or_null(alignment->focal / static_cast<double>(longest) * 36.0)},
               {"geometricK1", number_or_null(alignment->distortion)},
               {"rms", number_or_null(alignment->rms)},
               {"pairs", std::move(pairs)},
               {"placed", std::move(placed_names)},
               {"failed", std::move(failed_names)},
               {"width", canvas.width()},
               {"height", canvas.height()},
               {"layers", layers},
               {"photometric", std::move(photometric)},
               {"ms", {{"register", number_or_null(register_ms)}, {"warp", number_or_null(warp_ms)},
                       {"total", number_or_null(ms_since(in.start))}}}};
  // The key is present only when at least one image was left out.
  if (!warnings.empty()) report["warnings"] = warnings;
  return JobOutput{std::move(document), std::move(report)};
}

}  // namespace

// Reads the options, loads the sources and hands everything to one job. An unknown layout word
// fails before any source is loaded, while a layout that is not a string is ignored and leaves
// Auto.
EngineResult<Value> ruvedozavi(engine::Session& session, const Value& params) {
  JobInput in;
  in.start = Clock::now();
  if (const Value* layout = engine::params::member(params, "layout"); layout && layout->is_string()) {
    const std::string& word = layout->get_ref<const std::string&>();
    const auto parsed = pano::parse_layout(word);
    if (!parsed)
      return fail(bad(ID, fmt::format("unknown layout `{}` (auto|perspective|cylindrical|spherical|collage|reposition)", base::echoed(word))));
    in.layout = *parsed;
  }
  in.blend = flag(params, "blend", true);
  in.vignette = flag(params, "vignetteRemoval", false);
  in.geometric = flag(params, "geometricCorrection", false);
  in.fill = flag(params, "contentAwareFill", false);
  auto loaded = load_sources(session, params, ID);
  if (!loaded) return fail(std::move(loaded.error()));
  if (loaded->sources.size() < 2) return fail(bad(ID, "Ruvedozavi needs two or more images"));
  // Zero, a negative number or another type is dropped without an error, which leaves the choice
  // to the EXIF median.
  if (const Value* f = engine::params::member(params, "focalLength"); f && f->is_number()) {
    const double mm = f->get<double>();
    if (mm > 0) in.focal_mm = mm;
  }
  // Numbered from the documents open when the command starts: with two open, the name is
  // Untitled_Panorama3.
  in.name = fmt::format("Untitled_Panorama{}", session.docs.size() + 1);
  in.sources = std::move(loaded->sources);
  in.icc_profile = std::move(loaded->icc_profile);
  in.entered = std::move(loaded->entered);
  in.format = loaded->format;
  // The lambda is mutable so that it can move its captured input into stitch; it can therefore do
  // its work only once.
  return session.run(
      "Ruvedozavi", false, [in = std::move(in)](const engine::JobCtx& ctx) mutable { return stitch(std::move(in), ctx); },
      [](engine::Session& s, JobOutput out) -> EngineResult<Value> {
        // The index exists only once the document has been added, so the report receives it here
        // and not in stitch.
        const std::size_t index = s.add_document(std::move(out.document), std::nullopt);
        out.report["document"] = index;
        return std::move(out.report);
      });
}

}  // namespace ostrel::cmds::photo_cmds
