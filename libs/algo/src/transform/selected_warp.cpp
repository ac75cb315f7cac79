/*
 * Transforms only the selected part of a surface: the pixels are split by selection weight into a
 * moving piece and a remaining rest, the piece is warped, and the result is laid back over the
 * rest. Colour surfaces carry the weight in their alpha (split_selected, composite_over).
 * Single-channel ones have none, so their values travel as (value, coverage) pairs in a temporary
 * surface with alpha and are flattened afterwards. Apart from composite_over, which changes its
 * destination in place, the functions work on copies and report a failed allocation as message
 * text, leaving their inputs as they were.
 */
#include "ostrel/algo/transform/selected_warp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::algo::transform {

using raster::Surface;

namespace {

std::string region_error(std::string_view what, const raster::AllocationError& error) {
  return fmt::format("not enough memory for {} ({}); the document was not changed", what, error.message());
}

Result<std::vector<float>> read(const Surface& surface, const geom::Rect& rect, std::string_view what) {
  auto values = surface.try_read_region(rect);
  if (!values) return std::unexpected(region_error(what, values.error()));
  return std::move(*values);
}

Result<void> write(Surface& surface, const geom::Rect& rect, const std::vector<float>& values) {
  auto written = surface.try_write_region(rect, values);
  if (!written) return std::unexpected(out_of_memory(written.error()));
  return {};
}

// For a format without alpha this adds one sample per pixel, so buffers read from the original and
// from the converted surface have different strides.
color::PixelFormat with_alpha(const color::PixelFormat& format) {
  return {format.mode, format.sample, true};
}

bool single_channel(const Surface& surface) {
  return !surface.format().alpha && surface.format().channels() == 1;
}

// The warp of a surface with a transparent default over its content.
Result<Surface> warp_piece(const Surface& piece, const geom::Rect& bounds, const Homography& map,
                           Interp interp) {
  auto warped = transform::warp(piece, bounds, map, interp, std::nullopt);
  if (!warped) return std::unexpected(out_of_memory(warped.error()));
  return std::move(*warped);
}

}  // namespace

std::string out_of_memory(const raster::AllocationError& error) {
  return fmt::format("not enough memory for this operation ({}); the document was not changed", error.message());
}

// Meant to run before a warp. A map for which warp_output_size gives no size passes, while corners
// that are not finite yield the largest integers and are refused by the overflow test.
Result<void> check_budget(const geom::Rect& rect, const Homography& map, std::string_view word) {
  const auto size = warp_output_size(rect, map);
  if (!size) return {};
  const auto [w, h] = *size;
  // Tested by division because w * h itself could wrap round to a small number and slip under the
  // limit.
  const bool overflows = h != 0 && w > std::numeric_limits<std::uint64_t>::max() / h;
  if (!overflows && w * h <= OUTPUT_LIMIT) return {};
  return std::unexpected(fmt::format(
      "not enough memory for transforming pixels (the transformed {} would be {} x {} px, more than the {} px "
      "limit); the document was not changed",
      word, w, h, OUTPUT_LIMIT));
}

Result<std::pair<Surface, Surface>> split_selected(const Surface& source, const Surface& selection) {
  const color::PixelFormat format = with_alpha(source.format());
  Surface piece(format);
  Surface rest = source;
  if (!source.format().alpha) {
    auto converted = source.try_convert(format);
    if (!converted) return std::unexpected(out_of_memory(converted.error()));
    rest = std::move(*converted);
  }
  const geom::Rect r = source.content_bounds();
  if (r.is_empty()) return std::pair{std::move(piece), std::move(rest)};
  // Read from rest, not source: rest already has the alpha channel that the stride n below counts
  // on.
  auto lifted = read(rest, r, "transforming selected pixels");
  if (!lifted) return std::unexpected(std::move(lifted.error()));
  // Copied before the loop, which edits both buffers from the same starting pixels.
  std::vector<float> left = *lifted;
  auto weights = read(selection, r, "transforming selected pixels");
  if (!weights) return std::unexpected(std::move(weights.error()));
  const std::size_t n = format.channels();
  std::vector<float> empty = rest.default_pixel();
  // A default pixel with alpha would leave something visible where everything was lifted out, so
  // emptied pixels become transparent zeros instead. A transparent default is used as it is.
  if (empty.back() > 0) std::ranges::fill(empty, 0.0f);
  const std::size_t pixels = weights->size();
  for (std::size_t i = 0; i < pixels; ++i) {
    float* p = lifted->data() + i * n;
    float* q = left.data() + i * n;
    const float s = (*weights)[i];
    const float a = p[n - 1];
    const float moved = a * s;
    const float stays = a * (1 - s);
    if (moved <= 0) {
      // The colour is cleared along with the alpha, so no colour stays behind in a fully
      // transparent pixel of the piece.
      std::fill(p, p + n, 0.0f);
    } else {
      p[n - 1] = moved;
    }
    if (stays <= 0) {
      std::copy(empty.begin(), empty.end(), q);
    } else {
      q[n - 1] = stays;
    }
  }
  if (auto ok = write(piece, r, *lifted); !ok) return std::unexpected(std::move(ok.error()));
  piece.prune();
  if (auto ok = write(rest, r, left); !ok) return std::unexpected(std::move(ok.error()));
  return std::pair{std::move(piece), std::move(rest)};
}

// Lays source over destination with straight, not premultiplied, colour. Both must have the same
// channel count, since the destination's n is the stride for both buffers.
void composite_over(Surface& destination, const Surface& source) {
  const geom::Rect r = source.content_bounds();
  if (r.is_empty()) return;
  std::vector<float> src = source.read_region(r);
  std::vector<float> dst = destination.read_region(r);
  const std::size_t n = destination.format().channels();
  const std::size_t pixels = dst.size() / n;
  if (n == 1) {
    // A lone channel acts as its own coverage: 0.5 over 0.5 gives 0.5 + 0.5 · 0.5 = 0.75.
    for (std::size_t i = 0; i < pixels; ++i) dst[i] = src[i] + dst[i] * (1 - src[i]);
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      const float* s = src.data() + i * n;
      float* d = dst.data() + i * n;
      const float as = s[n - 1], ad = d[n - 1];
      const float ao = as + ad * (1 - as);
      // Where both alphas are 0 the division is skipped, which would otherwise turn the colour
      // into NaN.
      if (ao > 0) {
        for (std::size_t c = 0; c + 1 < n; ++c) d[c] = (as * s[c] + (1 - as) * ad * d[c]) / ao;
      }
      d[n - 1] = ao;
    }
  }
  destination.write_region(r, dst);
}

// An empty optional means the surface is not single-channel and was not split; move_gray_selected
// then hands it on whole. Otherwise the piece holds (value, weight) pairs and the rest fades
// towards the default d by the weight: v = 0.8, s = 0.25 and d = 0 leave 0.6.
Result<std::optional<std::pair<Surface, Surface>>> split_gray_selected(const Surface& surface,
                                                                       const Surface& selection) {
  if (!single_channel(surface)) return std::nullopt;
  const float d = surface.default_pixel()[0];
  Surface rest = surface;
  Surface piece(with_alpha(surface.format()));
  // The selection's bounds are used, not the surface's, because selected pixels that hold the
  // default value move too.
  const geom::Rect b = selection.content_bounds();
  if (b.is_empty()) return std::pair{std::move(piece), std::move(rest)};
  constexpr std::string_view what = "transforming a selected mask or channel";
  auto values = read(surface, b, what);
  if (!values) return std::unexpected(std::move(values.error()));
  auto weights = read(selection, b, what);
  if (!weights) return std::unexpected(std::move(weights.error()));
  std::vector<float> pairs;
  try {
    pairs.resize(values->size() * 2);
  } catch (const std::bad_alloc&) {
    // Two four-byte floats a pixel make the 8 bytes reported.
    return std::unexpected(region_error(what, raster::AllocationError::OutOfMemory{values->size() * 8}));
  }
  for (std::size_t i = 0; i < values->size(); ++i) {
    const float v = (*values)[i], s = (*weights)[i];
    pairs[2 * i] = v;
    pairs[2 * i + 1] = s;
    (*values)[i] = d * s + (1 - s) * v;
  }
  if (auto ok = write(piece, b, pairs); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = write(rest, b, *values); !ok) return std::unexpected(std::move(ok.error()));
  piece.prune();
  rest.prune();
  return std::pair{std::move(piece), std::move(rest)};
}

// Splits, lets piece_fn move the piece, then blends the result over the rest. piece_fn must return
// a surface of (value, coverage) pairs, as the loop below reads two samples a pixel; its error is
// passed on unchanged.
Result<Surface> move_gray_selected(const Surface& surface, const Surface& selection, const PieceFn& piece_fn,
                                   const WholeFn& whole_fn) {
  auto split = split_gray_selected(surface, selection);
  if (!split) return std::unexpected(std::move(split.error()));
  if (!*split) return whole_fn(surface);
  auto& [piece, rest] = **split;
  const geom::Rect p = piece.content_bounds();
  // Nothing was selected, so piece_fn is never called.
  if (p.is_empty()) return std::move(rest);
  auto moved = piece_fn(piece, p);
  if (!moved) return moved;
  const geom::Rect m = moved->content_bounds();
  // The piece came out with no content, so just the rest remains, with the default showing where
  // pixels were lifted.
  if (m.is_empty()) {
    rest.prune();
    return std::move(rest);
  }
  constexpr std::string_view what = "compositing transformed mask pixels";
  auto landed = read(*moved, m, what);
  if (!landed) return std::unexpected(std::move(landed.error()));
  auto under = read(rest, m, what);
  if (!under) return std::unexpected(std::move(under.error()));
  for (std::size_t i = 0; i < under->size(); ++i) {
    const float v = (*landed)[2 * i], a = (*landed)[2 * i + 1];
    (*under)[i] = a * v + (1 - a) * (*under)[i];
  }
  if (auto ok = write(rest, m, *under); !ok) return std::unexpected(std::move(ok.error()));
  rest.prune();
  return std::move(rest);
}

// Warps a mask with a full-coverage alpha beside each value, then flattens over the default d. The
// alpha tells a real value from a place the warp never reached, which a bare channel could not.
Result<Surface> warp_gray(const Surface& surface, const Homography& map, Interp interp) {
  const float d = surface.default_pixel()[0];
  const float dv[1] = {d};
  Surface result = Surface::with_default(surface.format(), dv);
  const geom::Rect b = surface.content_bounds();
  if (b.is_empty()) return result;
  auto values = read(surface, b, "transforming a mask or channel");
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<float> pairs;
  try {
    pairs.resize(values->size() * 2);
  } catch (const std::bad_alloc&) {
    return std::unexpected(region_error("transforming a mask or channel",
                                        raster::AllocationError::OutOfMemory{values->size() * 8}));
  }
  for (std::size_t i = 0; i < values->size(); ++i) {
    pairs[2 * i] = (*values)[i];
    pairs[2 * i + 1] = 1;
  }
  // clear alone keeps the capacity; shrink_to_fit asks for the memory back before the next surface
  // is filled.
  values->clear();
  values->shrink_to_fit();
  Surface covered(with_alpha(surface.format()));
  if (auto ok = write(covered, b, pairs); !ok) return std::unexpected(std::move(ok.error()));
  pairs = {};
  auto warped = warp_piece(covered, b, map, interp);
  if (!warped) return std::unexpected(std::move(warped.error()));
  const geom::Rect w = warped->content_bounds();
  if (w.is_empty()) return result;
  auto landed = read(*warped, w, "flattening a transformed mask or channel");
  if (!landed) return std::unexpected(std::move(landed.error()));
  std::vector<float> out(landed->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float v = (*landed)[2 * i], a = (*landed)[2 * i + 1];
    // At a half-covered edge, v = 0.2 over d = 1 gives 0.2 · 0.5 + 1 · 0.5 = 0.6.
    out[i] = v * a + d * (1 - a);
  }
  if (auto ok = write(result, w, out); !ok) return std::unexpected(std::move(ok.error()));
  result.prune();
  return result;
}

Result<Surface> warp_gray_selected(const Surface& surface, const Surface& selection, const Homography& map,
                                   Interp interp) {
  // Both callbacks run before move_gray_selected returns, so capturing map and interp by reference
  // is enough.
  return move_gray_selected(
      surface, selection,
      [&](const Surface& piece, const geom::Rect& bounds) { return warp_piece(piece, bounds, map, interp); },
      [&](const Surface& whole) { return warp_gray(whole, map, interp); });
}

}  // namespace ostrel::algo::transform
