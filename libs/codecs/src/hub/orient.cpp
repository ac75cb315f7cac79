// Turning decoded pixels upright by their EXIF orientation, in 64 × 64 tiles so that the
// transposing orientations read the source within a small working set, 64 output rows per task.

#include <algorithm>
#include <fmt/format.h>

#include <cstring>
#include <new>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {

namespace {

// Builds the upright copy of an image by working backwards: for each output pixel it finds the
// source pixel that belongs there. Image::oriented picks a copy routine by pixel size, fixes the
// geometry and runs one task per band of output rows. The tasks share the source and geometry
// read-only and write separate rows, so they need no lock. Metadata is adjusted afterwards and
// attached to the new image.
constexpr std::uint32_t BLOCK = 64;

struct Geometry {
  std::int64_t W, H;    // source
  std::int64_t nw, nh;  // output
  // From 2 to 8, since oriented returns early for other codes; the default branches below rely on
  // it.
  std::uint16_t o;
};

// Source pixel index of output (x, y) and the step to the next output pixel of the row.
inline std::int64_t source_index(const Geometry& g, std::int64_t x, std::int64_t y) {
  // For codes 5 to 8 the output x picks the source row. With a 3 × 2 source and code 6, output (0,
  // 0) reads index (2 - 1 - 0) * 3 + 0 = 3, and (1, 0) reads index 0, a step of -3.
  switch (g.o) {
    case 2: return y * g.W + (g.W - 1 - x);
    case 3: return (g.H - 1 - y) * g.W + (g.W - 1 - x);
    case 4: return (g.H - 1 - y) * g.W + x;
    case 5: return x * g.W + y;
    case 6: return (g.H - 1 - x) * g.W + y;
    case 7: return (g.H - 1 - x) * g.W + (g.W - 1 - y);
    default: return x * g.W + (g.W - 1 - y);  // 8
  }
}
inline std::int64_t source_step(const Geometry& g) {
  switch (g.o) {
    case 2:
    case 3: return -1;
    case 4: return 1;
    case 5:
    case 8: return g.W;
    default: return -g.W;  // 6, 7
  }
}

template <std::size_t N>
void orient_chunk(const std::uint8_t* src, std::uint8_t* dst, const Geometry& g, std::size_t chunk) {
  const std::int64_t total = g.W * g.H;
  const std::int64_t y0 = static_cast<std::int64_t>(chunk) * BLOCK;
  // The last band may be short: with 130 output rows, chunk 2 covers rows 128 and 129.
  const std::int64_t y1 = std::min<std::int64_t>(y0 + BLOCK, g.nh);
  const std::int64_t step = source_step(g);
  for (std::int64_t x0 = 0; x0 < g.nw; x0 += BLOCK) {
    const std::int64_t x1 = std::min<std::int64_t>(x0 + BLOCK, g.nw);
    for (std::int64_t y = y0; y < y1; ++y) {
      std::int64_t s = source_index(g, x0, y);
      std::uint8_t* out = dst + (y * g.nw + x0) * static_cast<std::int64_t>(N);
      // An index outside the source is skipped, leaving the zeros from the output's resize.
      for (std::int64_t x = x0; x < x1; ++x, s += step, out += N)
        if (s >= 0 && s < total) std::memcpy(out, src + s * static_cast<std::int64_t>(N), N);
    }
  }
}

using ChunkFn = void (*)(const std::uint8_t*, std::uint8_t*, const Geometry&, std::size_t);

ChunkFn chunk_fn(std::uint32_t pixel_size) {
  switch (pixel_size) {
    case 1: return orient_chunk<1>;
    case 2: return orient_chunk<2>;
    case 3: return orient_chunk<3>;
    case 4: return orient_chunk<4>;
    case 5: return orient_chunk<5>;
    case 6: return orient_chunk<6>;
    case 8: return orient_chunk<8>;
    case 10: return orient_chunk<10>;
    case 12: return orient_chunk<12>;
    case 16: return orient_chunk<16>;
    case 20: return orient_chunk<20>;
    default: return nullptr;
  }
}

}  // namespace

std::expected<Image, CodecError> Image::oriented(std::uint16_t code) && {
  if (code < 2 || code > 8) return std::move(*this);
  const std::uint32_t pixel_size = bytes_per_pixel(layout, sample);
  const ChunkFn fn = chunk_fn(pixel_size);
  // Checked only once a turn is needed: codes outside 2 to 8 hand back even an empty image
  // unchanged.
  if (fn == nullptr || width == 0 || height == 0)
    return std::unexpected(CodecError::invalid(fmt::format("cannot orient {} {} {}x{}", debug_name(layout),
                                                           debug_name(sample), base::format_number(width),
                                                           base::format_number(height))));
  const bool swap = code >= 5;
  const std::uint32_t nw = swap ? height : width, nh = swap ? width : height;
  std::vector<std::uint8_t> out;
  try {
    // Sized in full beforehand, because the tasks write at fixed offsets. Turning keeps the byte
    // count, but both buffers are alive until the end.
    out.resize(pixels.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit(
        fmt::format("cannot allocate {} bytes to orient the image", base::format_number(pixels.size()))));
  }
  const Geometry g{width, height, nw, nh, code};
  const std::size_t chunks = (nh + BLOCK - 1) / BLOCK;
  const std::uint8_t* src = pixels.data();
  std::uint8_t* dst = out.data();
  // The tasks refer to locals and out is moved below, so all chunks must finish before this
  // returns.
  base::parallel_for(chunks, [&](std::size_t chunk) { fn(src, dst, g, chunk); });

  // An orientation tag left at the old code would make viewers turn the pixels again. Where no
  // upright block comes back, the copied one stays.
  Metadata meta = metadata;
  if (meta.exif)
    if (auto upright = orientation::upright_exif(*meta.exif)) meta.exif = std::move(*upright);
  if (meta.xmp)
    if (auto upright = orientation::upright_xmp(*meta.xmp)) meta.xmp = std::move(*upright);
  // The axes trade places, so 300 by 150 becomes 150 by 300.
  if (swap && meta.resolution) std::swap(meta.resolution->first, meta.resolution->second);

  auto built = from_raw(nw, nh, layout, sample, std::move(out));
  if (!built) return std::unexpected(std::move(built.error()));
  built->metadata = std::move(meta);
  built->warnings = std::move(warnings);
  built->icc_profile = std::move(icc_profile);
  return std::move(*built);
}

}  // namespace ostrel::codecs
