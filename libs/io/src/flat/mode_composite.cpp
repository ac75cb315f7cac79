#include "flat/mode_composite.hpp"

#include <algorithm>
#include <span>

#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::io::flat {
namespace {

using color::ColorMode;

// Pixels one worker composites at a time: whole rows, at least one.
constexpr std::size_t CHUNK_PIXELS = 65536;

// The rows of rect in chunks of about CHUNK_PIXELS, composited side by side on the pool; each
// chunk's values start as no layer covers them.
template <class Stack>
void composite_chunks(const Stack& stack, const geom::Rect& rect, std::size_t stride,
                      std::vector<float>& values) {
  const std::size_t width = std::max<std::size_t>(rect.width(), 1);
  const std::size_t rows = std::max<std::size_t>(CHUNK_PIXELS / width, 1);
  const std::size_t chunks = (static_cast<std::size_t>(rect.height()) + rows - 1) / rows;
  base::parallel_for(chunks, [&](std::size_t k) {
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(k * rows);
    const geom::Rect chunk{rect.x0, y0, rect.x1, std::min(rect.y1, static_cast<std::int32_t>(y0 + rows))};
    const std::span<float> part(
        values.data() + static_cast<std::size_t>(y0 - rect.y0) * rect.width() * stride,
        static_cast<std::size_t>(chunk.area()) * stride);
    stack.composite(chunk, part);
  });
}

}  // namespace

ModeComposite::ModeComposite(const doc::Document& document, bool tiles_later)
    : document_(document),
      colours_(document.mode == ColorMode::Cmyk ? 4 : 3),
      tiles_later_(tiles_later),
      patterns_(std::make_unique<compose::pattern::PreparedPatterns>(document)),
      ctx_(compose::Ctx::for_doc(document, *patterns_)) {
  if (document.mode == ColorMode::Cmyk) {
    space_ = color::convert::CmykSpace::for_profile(document.icc_profile);
    inks_ = compose::native::InkStack::create(ctx_);
    collected_ = inks_.has_value();
  } else {
    lab_ = compose::native_lab::LabStack::create(ctx_);
    collected_ = lab_.has_value();
  }
}

std::unique_ptr<ModeComposite> ModeComposite::for_document(const doc::Document& document, bool tiles_later) {
  if (document.mode != ColorMode::Cmyk && document.mode != ColorMode::Lab) return nullptr;
  return std::make_unique<ModeComposite>(document, tiles_later);
}

std::expected<void, IoError> ModeComposite::composite(const geom::Rect& rect, std::vector<float>& values) {
  const std::size_t stride = colours_ + 1, n = static_cast<std::size_t>(rect.area());
  values.resize(n * stride);
  // A stack records where each layer's stored tiles lie; tiles that arrive with the band are only
  // seen by a stack made after them.
  if (collected_ && tiles_later_) {
    if (inks_) inks_ = compose::native::InkStack::create(ctx_);
    if (lab_) lab_ = compose::native_lab::LabStack::create(ctx_);
    collected_ = inks_ || lab_;
  }
  if (collected_) {
    // Every stack starts from transparent zeros: the Lab stack's neutral a and b under a pixel
    // matter only where it stays transparent, and such a pixel is written as zero.
    std::fill(values.begin(), values.end(), 0.0f);
    if (inks_) {
      composite_chunks(*inks_, rect, stride, values);
    } else {
      composite_chunks(*lab_, rect, stride, values);
    }
    return {};
  }
  if (auto done = compose::render_tiled_into(document_, rect, 256, ctx_, rgba_); !done)
    return std::unexpected(IoError::unsupported(done.error().message()));
  const color::PixelFormat format{document_.mode, color::SampleType::F32, true};
  base::parallel_for_ranges(n, CHUNK_PIXELS, [&](std::size_t begin, std::size_t end) {
    color::convert::Restore cmyk(space_);
    float* out = values.data() + begin * stride;
    raster::from_rgba_row(format, std::span(rgba_.pixels.data() + begin, end - begin),
                          std::span(out, (end - begin) * stride));
    for (std::size_t i = 0; i < end - begin; ++i) {
      float* p = out + i * stride;
      if (!(p[colours_] > 0.0f)) std::fill_n(p, stride, 0.0f);
    }
  });
  return {};
}

}  // namespace ostrel::io::flat
