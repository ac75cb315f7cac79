// Crop and Straighten Photos: the photographs lying on a scanned page found as rotated rectangles,
// each cut out upright into a document of its own. The scan itself is left as it was.
#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "automate_cmds.hpp"
#include "ostrel/algo/scancrop.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "sources.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
namespace tf = algo::transform;

namespace {

// The photo's corners in the scan, in the order top left, top right, bottom right, bottom left as
// seen upright. The angle is in degrees and, with y pointing down, turns clockwise. At angle 0,
// centre (50, 40) and size 20 by 10, they are (40, 35), (60, 35), (60, 45) and (40, 45).
tf::Quad corners(const algo::scancrop::FoundPhoto& p) {
  const double t = p.angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
  const double hw = p.width / 2, hh = p.height / 2, cx = p.center.x, cy = p.center.y;
  return {geom::Point{cx - hw * c + hh * s, cy - hw * s - hh * c}, geom::Point{cx + hw * c + hh * s, cy + hw * s - hh * c},
          geom::Point{cx + hw * c - hh * s, cy + hw * s + hh * c}, geom::Point{cx - hw * c - hh * s, cy - hw * s + hh * c}};
}

}  // namespace

// Flattens the scan once, lets the detector look at an RGBA copy, then warps each found photo out
// of the flattened original. The parameters are not used.
EngineResult<Value> crop_and_straighten(engine::Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Taken by value, because the loop adds documents to the session while it still reads the scan's
  // name, mode, profiles and resolution.
  const doc::Document scan = state->document();
  const color::PixelFormat format = doc::layer_format(scan);
  // The flattened scan's tiles, its samples and the detector's RGBA copy of them.
  if (auto room = engine::allocation::admit_bytes(
          base::sat_mul(doc::canvas_of(scan).area(),
                        format.bytes_per_pixel() + format.channels() * sizeof(float) + sizeof(raster::Rgba)),
          "Crop and Straighten Photos");
      !room)
    return fail(std::move(room.error()));
  auto composite = file_routines::flattened(scan, format);
  if (!composite) return fail(std::move(composite.error()));
  const geom::Rect canvas = doc::canvas_of(scan);
  const std::size_t w = canvas.width(), h = canvas.height();

  std::vector<raster::Rgba> flat(w * h);
  {
    // The samples live only in this block, so they are released before the detector runs.
    const std::vector<float> samples = composite->read_region(canvas);
    raster::to_rgba_row(format, samples, flat);
  }
  // The detector sees the scan on white, so a transparent background reads as a uniform one.
  for (raster::Rgba& p : flat) {
    // Half-transparent black, for example, becomes 0.5 * 1 + 0 * 0.5 = 0.5, a middle grey. Only
    // the detector's copy is changed; the photos are cut from the composite, which keeps its own
    // values.
    const float a = p[3];
    if (a < 1)
      for (int c = 0; c < 3; ++c) p[c] = (1 - a) + p[c] * a;
  }
  const std::vector<algo::scancrop::FoundPhoto> found = algo::scancrop::find_photos(w, h, flat);
  flat = {};
  if (found.empty()) return fail(EngineError::failed("no photos found on a uniform background"));

  // The number of colour channels is also the position of alpha within a pixel, which the loop
  // below relies on.
  const std::size_t colours = color::channels(format.mode), ch = format.channels();
  Value photos = Value::array();
  // Counts from 1 because the number goes into the document's name. A photo skipped below still
  // uses up its number.
  for (std::size_t k = 1; k <= found.size(); ++k) {
    const algo::scancrop::FoundPhoto& photo = found[k - 1];
    // Whole pixels, at least 1 each way: a width of 120.4 gives 120, and one of 0.3 still gives 1.
    const auto S = static_cast<std::int32_t>(std::max(std::round(photo.width), 1.0));
    const auto U = static_cast<std::int32_t>(std::max(std::round(photo.height), 1.0));
    const auto onto_quad = tf::Homography::rect_to_quad(0, 0, S, U, corners(photo));
    // A quad squashed to almost nothing has no usable inverse and is passed over. Written as a
    // negated comparison, the test also catches a determinant that is NaN.
    if (!onto_quad || !(std::fabs(onto_quad->det()) >= 1e-12)) continue;
    // The homography above leads from the upright rectangle to the scan. The warp is given the
    // opposite direction, from the scan to the rectangle.
    const auto onto_rect = onto_quad->inverse();
    if (!onto_rect) continue;
    const geom::Rect out_rect{0, 0, S, U};
    auto warped = tf::warp(*composite, canvas, *onto_rect, tf::Interp::Bicubic, out_rect);
    if (!warped)
      return fail(EngineError::failed(fmt::format("not enough memory for this operation ({}); the document was not changed",
                                                  warped.error().message())));
    std::vector<float> samples = warped->read_region(out_rect);
    *warped = raster::Surface(format);
    // Makes the photo fully opaque, including edges where the warp mixed in transparency. In RGBA,
    // with 3 colours and 4 channels, this sets samples 3, 7, 11 and so on.
    if (format.alpha)
      for (std::size_t p = colours; p < samples.size(); p += ch) samples[p] = 1.0f;
    raster::Surface pixels(format);
    pixels.write_region(out_rect, samples);
    pixels.prune();

    doc::Document document(fmt::format("{} copy {}", scan.name.str(), k), static_cast<std::uint32_t>(S),
                           static_cast<std::uint32_t>(U), scan.mode, scan.depth);
    // The samples are still in the scan's colours, so the new document needs the same profiles to
    // show them alike.
    doc::give_profiles(scan, document);
    document.resolution_dpi = scan.resolution_dpi;
    document.resolution_given = scan.resolution_given;
    document.layers.emplace_back("Background", doc::LayerContent(std::move(pixels)));
    // The index returned by the session goes into the result, so the caller can tell which
    // document holds which photo.
    const std::size_t index = session.add_document(std::move(document), std::nullopt);
    photos.push_back(Value{{"document", index},
                           {"width", S},
                           {"height", U},
                           {"angle", number_or_null(photo.angle)},
                           {"center", {photo.center.x, photo.center.y}}});
  }
  return Value{{"photos", std::move(photos)}};
}

}  // namespace ostrel::cmds::photo_cmds
