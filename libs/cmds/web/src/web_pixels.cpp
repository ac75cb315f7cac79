// The rendered web copy, held as small as its values allow. A document of 8-bit layers renders to
// floats that are byte values exactly, so a band of them is kept as bytes (three per pixel when it is
// opaque) and read back as the very same floats; a band with any other value keeps its floats. A
// 24 MP photo then takes 72 MB instead of the 384 MB of its float render.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/render_error.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using engine::EngineResult;
using engine::fail;
using raster::Rgba;

namespace {

// The float each byte value renders to.
const std::array<float, 256>& byte_floats() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (std::size_t b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
    return t;
  }();
  return table;
}

constexpr std::uint32_t ONE = 0x3F800000u;  // the bits of 1.0f

// The byte whose float is exactly v, bit for bit, or none.
inline bool exact_byte(float v, const std::array<float, 256>& floats, std::uint8_t& out) noexcept {
  if (!(v >= 0.0f && v <= 1.0f)) return false;
  // Rounded inline rather than by a call per sample: where v is a byte's float, v × 255 lies within
  // a rounding error of that byte, and the two roundings differ only halfway between bytes, where no
  // byte's float lies.
  const auto b = static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
  out = b;
  return std::bit_cast<std::uint32_t>(floats[b]) == std::bit_cast<std::uint32_t>(v);
}

}  // namespace

WebPixels::Pages::Pages(std::size_t bytes, std::uint64_t resident) : charge_(resident) {
  if (bytes == 0 || !charge_.taken()) return;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<std::uint8_t*>(p);
  size_ = bytes;
}

WebPixels::Pages& WebPixels::Pages::operator=(Pages&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    charge_ = std::move(other.charge_);
  }
  return *this;
}

WebPixels::Pages::~Pages() {
  if (data_) ::munmap(data_, size_);
}

void WebPixels::Pages::give_back(std::size_t at, std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t first = (at + page - 1) / page * page, last = std::min(at + bytes, size_) / page * page;
  if (data_ && last > first) (void)::madvise(data_ + first, last - first, MADV_DONTNEED);
}

WebPixels::WebPixels(std::span<const Rgba> pixels, std::size_t buffer_width)
    : plain_(pixels), width_(buffer_width), rows_(buffer_width ? pixels.size() / buffer_width : 0) {}

namespace {

// The document's canvas, which a render may cover whole.
EngineResult<geom::Rect> canvas_of(const doc::Document& document) {
  constexpr std::uint32_t MAX = std::numeric_limits<std::int32_t>::max();
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(std::min(document.size.width, MAX)),
                        static_cast<std::int32_t>(std::min(document.size.height, MAX))};
  if (static_cast<std::uint64_t>(rect.area()) > compose::MAX_RENDER_PIXELS)
    return fail(other(compose::RenderError::too_large(rect).message()));
  return rect;
}

}  // namespace

EngineResult<WebPixels> WebPixels::render(const doc::Document& document) {
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  WebPixels out;
  out.width_ = canvas->width();
  out.rows_ = canvas->height();
  if (canvas->is_empty()) return out;
  if (auto room = engine::allocation::admit_bytes(std::uint64_t{out.width_} * out.rows_ * 3, "rendering the web image");
      !room)
    return fail(std::move(room.error()));
  // What earlier work freed (the decoded file, scratch of the commands before) goes back to the
  // system before the held image grows beside the document.
  base::block_heap::trim();
  (void)::malloc_trim(0);
  // Room for four bytes a pixel is reserved; only what the bands write is ever resident.
  out.pages_ = Pages(std::size_t{out.width_} * out.rows_ * 4, std::uint64_t{out.width_} * out.rows_ * 3);
  if (!out.pages_.data()) return fail(other("not enough memory to hold the web image"));
  std::size_t at = 0;
  const std::array<float, 256>& floats = byte_floats();
  const std::size_t w = out.width_;
  auto rendered = each_band(document, [&](compose::Buffer& band, std::size_t, std::size_t rows) -> EngineResult<void> {
    // First whether the band's values are all bytes (and its alpha all 1), then the band in the
    // form that holds it: no buffer is made that is not kept.
    std::vector<std::uint8_t> row_exact(rows), row_opaque(rows);
    base::parallel_for_ranges(rows, 8, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t r = r0; r < r1; ++r) {
        const Rgba* src = band.pixels.data() + r * w;
        bool exact = true, opaque = true;
        std::uint8_t b = 0;
        for (std::size_t x = 0; x < w && exact; ++x) {
          for (std::size_t c = 0; c < 4; ++c) exact = exact_byte(src[x][c], floats, b) && exact;
          opaque = opaque && std::bit_cast<std::uint32_t>(src[x][3]) == ONE;
        }
        row_exact[r] = exact;
        row_opaque[r] = opaque;
      }
    });
    const bool exact = std::all_of(row_exact.begin(), row_exact.end(), [](std::uint8_t v) { return v != 0; });
    const bool opaque = std::all_of(row_opaque.begin(), row_opaque.end(), [](std::uint8_t v) { return v != 0; });
    Band kept;
    if (!exact) {
      // The band's own floats are kept; the next band is rendered into fresh memory.
      kept.floats = std::move(band.pixels);
    } else {
      kept.channels = opaque ? 3 : 4;
      const std::size_t bpp = kept.channels;
      kept.at = at;
      kept.bytes = w * rows * bpp;
      at += kept.bytes;
      std::uint8_t* held = out.pages_.data() + kept.at;
      base::parallel_for_ranges(rows, 8, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
          const Rgba* src = band.pixels.data() + r * w;
          std::uint8_t* o = held + r * w * bpp;
          for (std::size_t x = 0; x < w; ++x, o += bpp)
            for (std::size_t c = 0; c < bpp; ++c) exact_byte(src[x][c], floats, o[c]);
        }
      });
    }
    out.bands_.push_back(std::move(kept));
    return {};
  });
  if (!rendered) return fail(std::move(rendered.error()));
  // The render's scratch (the last float band, the tiles' buffers freed on the workers) would stay in
  // the allocator's free lists beside the held image for the rest of the export; it goes back now.
  base::block_heap::trim();
  (void)::malloc_trim(0);
  return out;
}

EngineResult<WebPixels> WebPixels::banded(const doc::Document& document) {
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  WebPixels out;
  out.document_ = &document;
  out.width_ = canvas->width();
  out.rows_ = canvas->height();
  return out;
}

std::uint64_t WebPixels::band_bytes(std::size_t width) {
  return base::sat_add(base::sat_mul(std::uint64_t{width}, std::uint64_t{BAND_ROWS * sizeof(Rgba)}),
                       base::sat_mul(std::uint64_t{base::worker_count()}, std::uint64_t{2} << 20));
}

EngineResult<void> WebPixels::pieces(
    std::size_t y0, std::size_t y1,
    base::FunctionRef<EngineResult<void>(std::size_t, std::size_t)> take) const {
  if (y0 >= y1) return {};
  if (!document_) return take(y0, y1);
  auto done = each_band(
      *document_,
      [&](compose::Buffer& band, std::size_t y, std::size_t rows) -> EngineResult<void> {
        band_ = &band;
        band_y0_ = y;
        return take(std::max(y, y0), std::min(y + rows, y1));
      },
      y0, y1);
  band_ = nullptr;
  return done;
}

EngineResult<void> WebPixels::each_band(
    const doc::Document& document,
    base::FunctionRef<EngineResult<void>(compose::Buffer&, std::size_t, std::size_t)> take, std::size_t first,
    std::size_t end) {
  // The web file's samples are encoded ones: the copy left linear light before it came here
  // (web_document), as only the depth change takes it out.
  if (doc::sample_space(document).linear()) throw base::Panic("the web image was asked of a copy in linear light");
  const auto canvas = canvas_of(document);
  if (!canvas) return fail(std::move(canvas.error()));
  const geom::Rect& rect = *canvas;
  const compose::pattern::PreparedPatterns patterns(document);
  compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Each band is rendered once and never asked for again: the effect maps cut to it go with it
  // instead of piling up in the process-wide cache, as on a save's band road.
  ctx.regions_once = true;
  const auto rows_total = static_cast<std::size_t>(rect.height());
  // Bands of whole tiles, so that every tile is the one a single render of the canvas makes.
  compose::Buffer band;
  for (std::size_t y = first / BAND_ROWS * BAND_ROWS; y < std::min(rows_total, end); y += BAND_ROWS) {
    const std::size_t rows = std::min(BAND_ROWS, rows_total - y);
    const geom::Rect piece{0, static_cast<std::int32_t>(y), rect.x1, static_cast<std::int32_t>(y + rows)};
    if (auto done = compose::render_parts_into(document, piece, 256, ctx, band); !done)
      return fail(other(done.error().message()));
    if (auto taken = take(band, y, rows); !taken) return taken;
    // A save whose caller or job asks it to stop stops between bands.
    if (base::stop_requested()) return fail(EngineError::cancelled());
  }
  return {};
}

WebPixels WebPixels::of_layer(const raster::Surface& layer, std::size_t width, std::size_t rows) {
  WebPixels out;
  out.layer_ = &layer;
  out.width_ = width;
  out.rows_ = rows;
  return out;
}

const Rgba* WebPixels::row(std::size_t y, std::size_t x0, std::size_t x1, Rgba* scratch) const {
  if (layer_) {
    constexpr auto SIDE = static_cast<std::size_t>(geom::TILE_SIZE);
    const std::array<float, 256>& floats = byte_floats();
    const raster::TileMap& tiles = layer_->tiles();
    const std::span<const std::uint8_t> blank = layer_->default_bytes();
    Rgba* o = scratch;
    for (std::size_t x = x0; x < x1;) {
      const std::size_t end = std::min(x1, (x / SIDE + 1) * SIDE);
      const auto tile = tiles.find(
          geom::TileCoord{static_cast<std::int32_t>(x / SIDE), static_cast<std::int32_t>(y / SIDE)});
      if (tile == tiles.end()) {
        const Rgba fill{floats[blank[0]], floats[blank[1]], floats[blank[2]], floats[blank[3]]};
        for (; x < end; ++x) *o++ = fill;
        continue;
      }
      const std::uint8_t* b = tile->second->data.data() + ((y % SIDE) * SIDE + x % SIDE) * 4;
      for (; x < end; ++x, b += 4) *o++ = {floats[b[0]], floats[b[1]], floats[b[2]], floats[b[3]]};
    }
    return scratch;
  }
  if (document_) {
    if (!band_ || y < band_y0_ || y >= band_y0_ + BAND_ROWS)
      throw base::Panic("a banded web image's row read outside its piece");
    return band_->pixels.data() + (y - band_y0_) * width_ + x0;
  }
  if (bands_.empty()) return plain_.data() + y * width_ + x0;
  const Band& band = bands_[y / BAND_ROWS];
  const std::size_t at = (y % BAND_ROWS) * width_;
  if (band.channels == 0) return band.floats.data() + at + x0;
  const std::array<float, 256>& floats = byte_floats();
  if (band.channels == 3) {
    const std::uint8_t* b = pages_.data() + band.at + (at + x0) * 3;
    for (std::size_t x = x0; x < x1; ++x, b += 3) *scratch++ = {floats[b[0]], floats[b[1]], floats[b[2]], 1.0f};
  } else {
    const std::uint8_t* b = pages_.data() + band.at + (at + x0) * 4;
    for (std::size_t x = x0; x < x1; ++x, b += 4) *scratch++ = {floats[b[0]], floats[b[1]], floats[b[2]], floats[b[3]]};
  }
  return scratch - (x1 - x0);
}

std::size_t WebPixels::held_bytes() const noexcept {
  std::size_t n = 0;
  for (const Band& b : bands_) n += b.bytes + b.floats.size() * sizeof(Rgba);
  return n;
}

void WebPixels::done_before(std::size_t y) {
  if (!consumed_ || bands_.empty()) return;
  for (std::size_t k = 0; k < bands_.size() && ((k + 1) * BAND_ROWS <= y || y >= rows_); ++k) {
    // The floats are swapped out, not cleared: a cleared vector keeps its memory.
    pages_.give_back(bands_[k].at, bands_[k].bytes);
    bands_[k].bytes = 0;
    compose::Pixels().swap(bands_[k].floats);
  }
}

}  // namespace ostrel::cmds::web_cmds
