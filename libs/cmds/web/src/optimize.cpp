// The Save for Web optimiser: one rectangle of rendered pixels to the bytes of one web file. The
// palette work is the indexed-colour library's; this file decides what goes into it (the matte, the
// transparent entry, sampling, web snap, edits) and what metadata each format carries.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ostrel/algo/modes/bitmap.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::fail;
using raster::Rgba;

namespace {

constexpr std::string_view WORK = "optimising the web image";

std::optional<std::span<const std::uint8_t>> bytes_of(const doc::SharedBytes& b) {
  if (!b) return std::nullopt;
  return std::span<const std::uint8_t>(*b);
}

// What was asked for and has no place in the file is said as the writers say it; what the level
// itself leaves out never reaches here.
void note_dropped(const WebSideData& side, bool exif, bool xmp, bool iptc, std::vector<std::string>& out) {
  using W = codecs::FidelityWarning;
  if (side.exif && !exif) out.push_back(W(W::ExifDropped{}).message());
  if (side.xmp && !xmp) out.push_back(W(W::XmpDropped{}).message());
  if (side.iptc && !iptc) out.push_back(W(W::IptcDropped{}).message());
}

// Clamped to 0..1 (not a number to 0), times 255, rounded half away from zero: the whole part and
// the fraction of a float are exact, so this is std::round's byte without a call a sample.
inline std::uint8_t to_byte(float v) {
  const float x = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f;
  const auto whole = static_cast<std::uint32_t>(x);
  return static_cast<std::uint8_t>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

inline float over(float c, float a, float m) { return c * a + m * (1.0f - a); }

// A row's colours over the matte as the bytes of an RGB JPEG: to_byte of over, a pixel's four
// lanes at once where the processor has them (the same operations in the same order, so the same
// bytes).
void jpeg_row(const Rgba* row, std::size_t w, const std::array<float, 3>& m, std::uint8_t* o) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128 matte = _mm_setr_ps(m[0], m[1], m[2], 0.0f);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  // Four bytes stored a pixel, the fourth overwritten by the next: all but the last pixel.
  for (; x + 1 < w; ++x, o += 3) {
    const __m128 p = _mm_loadu_ps(row[x].data());
    const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 c = _mm_add_ps(_mm_mul_ps(p, a), _mm_mul_ps(matte, _mm_sub_ps(one, a)));
    // min(1, c) keeps a NaN, which max(·, 0) then makes 0, as to_byte does.
    const __m128 v = _mm_mul_ps(_mm_max_ps(_mm_min_ps(one, c), zero), scale);
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), half));
    const __m128i bytes = _mm_sub_epi32(whole, up);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128());
    const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(o, &word, 4);
  }
#endif
  for (; x < w; ++x, o += 3) {
    const Rgba& p = row[x];
    o[0] = to_byte(over(p[0], p[3], m[0]));
    o[1] = to_byte(over(p[1], p[3], m[1]));
    o[2] = to_byte(over(p[2], p[3], m[2]));
  }
}

// A row of 8-bit pixels as jpeg_row makes the bytes of their floats (each byte over 255): an
// opaque pixel's colour bytes as they are, which is what rounding them gives back, the others
// through the floats.
void jpeg_row8(const raster::Rgba8* row, std::size_t w, const std::array<float, 3>& m, std::uint8_t* o) {
  const auto one = [&](const raster::Rgba8& p, std::uint8_t* to) {
    if (p[3] == 255) {
      to[0] = p[0], to[1] = p[1], to[2] = p[2];
      return;
    }
    const float a = static_cast<float>(p[3]) / 255.0f;
    for (std::size_t k = 0; k < 3; ++k) to[k] = to_byte(over(static_cast<float>(p[k]) / 255.0f, a, m[k]));
  };
  std::size_t x = 0;
  // Four bytes stored a pixel, the fourth overwritten by the next: all but the last pixel.
  for (; x + 1 < w; ++x, o += 3) {
    if (row[x][3] == 255) {
      std::memcpy(o, row[x].data(), 4);
    } else {
      one(row[x], o);
    }
  }
  for (; x < w; ++x, o += 3) one(row[x], o);
}

// Rows y0 .. y0 + n of an 8-bit RGB layer as the bytes of an RGB JPEG over the matte (jpeg_row8),
// read from its tiles where they lie; where it has none, its default pixel.
void layer_jpeg_rows(const raster::Surface& layer, std::size_t y0, std::size_t n, std::size_t w,
                     const std::array<float, 3>& m, std::uint8_t* out) {
  constexpr auto SIDE = static_cast<std::size_t>(geom::TILE_SIZE);
  const raster::TileMap& tiles = layer.tiles();
  const std::span<const std::uint8_t> blank = layer.default_bytes();
  const raster::Rgba8 fill{blank[0], blank[1], blank[2], blank[3]};
  std::uint8_t fill_bytes[3];
  jpeg_row8(&fill, 1, m, fill_bytes);
  for (std::size_t y = y0; y < y0 + n;) {
    const std::size_t ty = y / SIDE;
    const std::size_t rows = std::min(y0 + n, (ty + 1) * SIDE) - y;
    for (std::size_t x = 0; x < w; x += SIDE) {
      const std::size_t span = std::min(SIDE, w - x);
      const auto tile = tiles.find(geom::TileCoord{static_cast<std::int32_t>(x / SIDE), static_cast<std::int32_t>(ty)});
      for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* o = out + ((y - y0 + r) * w + x) * 3;
        if (tile == tiles.end()) {
          for (std::size_t i = 0; i < span; ++i) std::memcpy(o + 3 * i, fill_bytes, 3);
          continue;
        }
        const auto* px = reinterpret_cast<const raster::Rgba8*>(tile->second->data.data() + (y + r) % SIDE * SIDE * 4);
        jpeg_row8(px, span, m, o);
      }
    }
    y += rows;
  }
}

// Whether every pixel of an 8-bit RGB layer inside the canvas `w` × `h` is opaque: its tiles' rows
// there, and its default pixel where a tile is missing.
bool layer_opaque(const raster::Surface& layer, std::size_t w, std::size_t h) {
  constexpr auto SIDE = static_cast<std::size_t>(geom::TILE_SIZE);
  const raster::TileMap& tiles = layer.tiles();
  const std::size_t across = (w + SIDE - 1) / SIDE, down = (h + SIDE - 1) / SIDE;
  std::atomic<bool> opaque = true;
  base::parallel_for(down, [&](std::size_t ty) {
    for (std::size_t tx = 0; tx < across && opaque.load(std::memory_order_relaxed); ++tx) {
      const auto tile =
          tiles.find(geom::TileCoord{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty)});
      if (tile == tiles.end()) {
        if (layer.default_bytes()[3] != 255) opaque = false;
        continue;
      }
      const std::size_t rows = std::min(SIDE, h - ty * SIDE), span = std::min(SIDE, w - tx * SIDE);
      const std::uint8_t* px = tile->second->data.data();
      std::uint8_t all = 255;
      for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t x = 0; x < span; ++x) all &= px[(r * SIDE + x) * 4 + 3];
      if (all != 255) opaque = false;
    }
  });
  return opaque.load();
}

// The JPEG rows a band at a time: the rows of a band made on the pool, then handed to the writer.
constexpr std::size_t JPEG_BAND = 64;

codecs::web::JpegWebSettings jpeg_settings(const WebSettings& s, std::optional<std::span<const std::uint8_t>> icc,
                                           const WebSideData& side, float resolution) {
  codecs::web::JpegWebSettings out;
  out.quality = std::max<std::uint8_t>(s.quality, 1);
  out.progressive = s.progressive;
  out.optimize_huffman = s.optimized;
  if (s.embed_icc && icc) out.icc = icc;
  out.dpi = resolution;
  out.write_dpi = true;
  if (side.xmp) out.xmp = *side.xmp;
  out.exif = bytes_of(side.exif);
  out.iptc = bytes_of(side.iptc);
  // Strips the temporary folder cannot take stay in memory only within what the budget leaves the
  // command.
  out.strips_memory = engine::allocation::WorkScope::room();
  return out;
}

// A PNG-24 (or AVIF) of a picture this size: the file's header, with the resolution, the packet,
// the EXIF block and the profile it carries, and the writer's options.
struct FullColour {
  codecs::ImageHeader header;
  codecs::Format format = codecs::Format::Png;
  codecs::EncodeOptions options;
};

FullColour full_colour_file(std::uint32_t width, std::uint32_t height, bool alpha, const WebSettings& s,
                            std::optional<std::span<const std::uint8_t>> icc, const WebSideData& side,
                            float resolution) {
  FullColour file;
  const bool avif = s.format == WebFormat::Avif;
  file.format = avif ? codecs::Format::Avif : codecs::Format::Png;
  file.options.png_interlaced = s.interlaced;
  file.options.embed_icc = icc.has_value();
  file.options.keep_metadata = side.xmp.has_value() || side.exif;
  if (avif) {
    file.options.embed_icc = s.embed_icc && icc.has_value();
    file.options.avif_lossless = false;
    file.options.avif_quality = std::max<std::uint8_t>(s.quality, 1);
  }
  codecs::ImageHeader& header = file.header;
  header.width = width;
  header.height = height;
  header.layout = alpha ? codecs::ChannelLayout::Rgba : codecs::ChannelLayout::Rgb;
  header.sample = codecs::SampleType::U8;
  header.metadata.resolution = std::pair{resolution, resolution};
  header.metadata.xmp = side.xmp;
  if (side.exif) header.metadata.exif = *side.exif;
  if (icc) header.icc_profile = std::vector<std::uint8_t>(icc->begin(), icc->end());
  return file;
}

// Rows a..b (of the source) of the rectangle, inside one piece of the source, handed to
// `body(row pointer, row index in the rectangle)` on the pool.
template <class F>
void piece_rows(const WebPixels& pixels, const geom::Rect& rect, std::size_t a, std::size_t b, F&& body) {
  const auto x0 = static_cast<std::size_t>(rect.x0), x1 = static_cast<std::size_t>(rect.x1);
  const auto top = static_cast<std::size_t>(rect.y0);
  base::parallel_for_ranges(b - a, 16, [&](std::size_t r0, std::size_t r1) {
    std::vector<Rgba> scratch(x1 - x0);
    for (std::size_t y = a + r0; y < a + r1; ++y) body(pixels.row(y, x0, x1, scratch.data()), y - top);
  });
}

// Every row of the rectangle handed to `body(row pointer, row index)` on the pool, a piece of the
// source at a time.
template <class F>
EngineResult<void> each_row(const WebPixels& pixels, const geom::Rect& rect, F&& body) {
  return pixels.pieces(static_cast<std::size_t>(rect.y0), static_cast<std::size_t>(rect.y1),
                       [&](std::size_t a, std::size_t b) -> EngineResult<void> {
                         piece_rows(pixels, rect, a, b, body);
                         return {};
                       });
}

// each_row for the last pass over the rows: each piece let go of once read, so that a banded
// source keeps none of its bands for a later pass.
template <class F>
EngineResult<void> each_row_last(WebPixels& pixels, const geom::Rect& rect, F&& body) {
  return pixels.pieces(static_cast<std::size_t>(rect.y0), static_cast<std::size_t>(rect.y1),
                       [&](std::size_t a, std::size_t b) -> EngineResult<void> {
                         piece_rows(pixels, rect, a, b, body);
                         pixels.done_before(b);
                         return {};
                       });
}

EngineResult<std::vector<std::uint8_t>> codec(std::expected<std::vector<std::uint8_t>, codecs::CodecError> r) {
  if (!r) return fail(other(r.error().message()));
  return std::move(*r);
}

// The file a writer made into `kept`, or none where its bytes went to `to` as they came.
EngineResult<std::vector<std::uint8_t>> kept_file(codecs::VectorSink& kept, const codecs::ByteSink* to,
                                                  codecs::Format format) {
  if (to) return std::vector<std::uint8_t>{};
  return codec(kept.take_file(format));
}

// A JPEG into `out`, its rows handed to the encoder band by band by `feed`.
template <class Feed>
EngineResult<void> write_jpeg(Optimized& out, const WebSettings& s, std::optional<std::span<const std::uint8_t>> icc,
                              const WebSideData& side, float resolution, Feed&& feed, codecs::ByteSink* to = nullptr) {
  codecs::VectorSink held;
  codecs::ByteSink& sink = to ? *to : held;
  auto encoder = codecs::web::begin_jpeg_rgb8(out.width, out.height, jpeg_settings(s, icc, side, resolution), sink);
  if (!encoder) return fail(other(encoder.error().message()));
  if (auto fed = feed(**encoder); !fed) return fail(std::move(fed.error()));
  if (auto done = (*encoder)->finish(); !done) return fail(other(done.error().message()));
  auto file = kept_file(held, to, codecs::Format::Jpeg);
  if (!file) return fail(std::move(file.error()));
  out.bytes = std::move(*file);
  out.extension = "jpg";
  return {};
}

void web_snap(std::vector<Rgb8>& palette, float amount) {
  const int t = std::min(static_cast<int>(amount * 255.0f), 255);
  for (Rgb8& e : palette) {
    Rgb8 snapped{};
    bool near = true;
    for (std::size_t c = 0; c < 3; ++c) {
      const int level = static_cast<int>(std::round(e[c] / 51.0)) * 51;
      near = near && std::abs(level - e[c]) <= t;
      snapped[c] = static_cast<std::uint8_t>(level);
    }
    if (near) e = snapped;
  }
}

constexpr std::size_t SAMPLE_LIMIT = std::size_t{1} << 20;

// The 8-bit colour a pixel counts as among the distinct colours of an image.
inline std::uint32_t colour_key(const Rgba& p) noexcept {
  std::uint32_t key = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const float v = std::clamp(p[c], 0.0f, 1.0f) * 255.0f;
    const std::uint32_t b = v > 0.0f ? static_cast<std::uint32_t>(std::min(std::round(v), 255.0f)) : 0;
    key = key << 8 | b;
  }
  return key;
}

// The colours the palette is built from: those of every s-th opaque prepared pixel in row order, s
// chosen so that about 2^20 are taken. Exact looks at every opaque pixel but only at which colours
// occur, so a large image hands it each of its distinct colours once, which gives the same palette
// and the same refusal. No opaque pixel: no colour, as all the (transparent) prepared pixels give.
template <class Prepare, class Opaque>
EngineResult<std::vector<std::uint32_t>> palette_sample(const WebPixels& pixels, const geom::Rect& rect,
                                                        algo::palette::PaletteKind kind, std::uint64_t opaque,
                                                        const std::vector<std::uint64_t>& first_of_row,
                                                        const Prepare& prepare, const Opaque& is_opaque) {
  const std::size_t w = static_cast<std::size_t>(rect.x1 - rect.x0);
  if (opaque == 0) return std::vector<std::uint32_t>{};
  if (kind == algo::palette::PaletteKind::Exact && opaque > SAMPLE_LIMIT) {
    std::vector<std::uint64_t> seen((std::size_t{1} << 24) / 64, 0);
    auto swept = each_row(pixels, rect, [&](const Rgba* row, std::size_t) {
      for (std::size_t x = 0; x < w; ++x) {
        if (!is_opaque(row[x])) continue;
        const std::uint32_t key = colour_key(prepare(row[x]));
        std::atomic_ref<std::uint64_t> word(seen[key >> 6]);
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
      }
    });
    if (!swept) return fail(std::move(swept.error()));
    std::vector<std::uint32_t> colours;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      for (std::uint64_t bits = seen[k]; bits; bits &= bits - 1)
        colours.push_back(static_cast<std::uint32_t>(k * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }
    return colours;
  }
  const std::uint64_t step =
      kind != algo::palette::PaletteKind::Exact && opaque > SAMPLE_LIMIT ? (opaque >> 20) + 1 : 1;
  const std::uint64_t taken = (opaque + step - 1) / step;
  if (auto room = engine::allocation::admit_bytes(taken * sizeof(std::uint32_t), WORK); !room)
    return fail(std::move(room.error()));
  std::vector<std::uint32_t> sample(static_cast<std::size_t>(taken));
  auto sampled = each_row(pixels, rect, [&](const Rgba* row, std::size_t y) {
    std::uint64_t ordinal = first_of_row[y];
    for (std::size_t x = 0; x < w; ++x) {
      if (!is_opaque(row[x])) continue;
      if (ordinal % step == 0) sample[static_cast<std::size_t>(ordinal / step)] = colour_key(prepare(row[x]));
      ++ordinal;
    }
  });
  if (!sampled) return fail(std::move(sampled.error()));
  return sample;
}

// One palette index per pixel, the prepared rows made a band at a time. Diffusion runs its bands
// in order on this thread; the other dithers spread them over the pool. A read-once source lets go
// of its rows as soon as they are indexed. `made(indices of the rows just made, rows made so far)`
// follows each band. The indices are the caller's, so that they outlive whatever `made` started
// reading them even where a later piece of the source fails: all of them, or (`rolling`) only
// those of the source's piece being indexed, for a writer that takes each band as it is made.
template <class Prepare, class Made>
EngineResult<void> index_rows(WebPixels& pixels, const geom::Rect& rect, std::span<const Rgb8> palette,
                              WebDither dither, float amount, std::optional<std::uint8_t> transparent,
                              const Prepare& prepare, const Made& made, base::RawBytes& indices,
                              bool rolling = false) {
  const std::size_t w = static_cast<std::size_t>(rect.x1 - rect.x0), h = static_cast<std::size_t>(rect.y1 - rect.y0);
  const auto x0 = static_cast<std::size_t>(rect.x0), x1 = static_cast<std::size_t>(rect.x1);
  const auto y0 = static_cast<std::size_t>(rect.y0);
  // The quantiser writes every index (each prepared pixel is opaque, or transparent with its own
  // entry), so the room is left unfilled: its pages become resident band by band as the held rows
  // above are let go of, not all at once beside them.
  const auto make_room = [&](std::size_t rows) -> EngineResult<void> {
    if (indices.size() >= w * rows) return {};
    if (auto room = engine::allocation::admit_bytes(std::uint64_t{w} * rows, WORK); !room)
      return fail(std::move(room.error()));
    indices = base::RawBytes(w * rows);
    return {};
  };
  indices.clear();
  if (!rolling)
    if (auto room = make_room(h); !room) return room;
  // Row y's indices lie at row y − base of the room.
  std::size_t base = 0;
  algo::palette::Quantizer quantizer(w, palette, dither, amount, transparent, w * h);
  const auto prepare_rows = [&](std::size_t a, std::size_t b, Rgba* out, std::vector<Rgba>& scratch) {
    for (std::size_t y = a; y < b; ++y) {
      const Rgba* row = pixels.row(y0 + y, x0, x1, scratch.data());
      Rgba* o = out + (y - a) * w;
      for (std::size_t x = 0; x < w; ++x) o[x] = prepare(row[x]);
    }
  };
  const auto fill = [&](std::size_t a, std::size_t b, std::vector<Rgba>& band, std::vector<Rgba>& scratch) {
    band.resize((b - a) * w);
    prepare_rows(a, b, band.data(), scratch);
  };
  constexpr std::size_t ROWS = 16;
  // A piece's rows, y0 + first .. y0 + last of the source.
  const auto index_piece = [&](std::size_t first, std::size_t last) {
    if (dither == WebDither::Diffusion) {
      // The quantiser spreads a band's rows over the pool itself; the band is prepared there too.
      constexpr std::size_t BAND = 4 * ROWS;
      std::vector<Rgba> band;
      for (std::size_t y = first; y < last; y += BAND) {
        const std::size_t end = std::min(last, y + BAND);
        band.resize((end - y) * w);
        base::parallel_for_ranges(end - y, 4, [&](std::size_t a, std::size_t b) {
          std::vector<Rgba> scratch(w);
          prepare_rows(y + a, y + b, band.data() + a * w, scratch);
        });
        const std::span<std::uint8_t> rows = std::span(indices).subspan((y - base) * w, (end - y) * w);
        quantizer.index_rows(band, rows);
        pixels.done_before(y0 + end);
        made(std::span<const std::uint8_t>(rows), end);
      }
      return;
    }
    base::parallel_for_ranges(last - first, ROWS, [&](std::size_t a, std::size_t b) {
      std::vector<Rgba> band, scratch(w);
      for (std::size_t y = first + a; y < first + b; y += ROWS) {
        const std::size_t end = std::min(first + b, y + ROWS);
        fill(y, end, band, scratch);
        quantizer.map_rows_at(band, y, std::span(indices).subspan((y - base) * w, (end - y) * w));
      }
    });
    pixels.done_before(y0 + last);
    made(std::span<const std::uint8_t>(indices).subspan((first - base) * w, (last - first) * w), last);
  };
  auto indexed = pixels.pieces(y0, y0 + h, [&](std::size_t a, std::size_t b) -> EngineResult<void> {
    if (rolling) {
      if (auto room = make_room(b - a); !room) return room;
      base = a - y0;
    }
    index_piece(a - y0, b - y0);
    return {};
  });
  if (!indexed) return fail(std::move(indexed.error()));
  return {};
}

// A GIF's rows LZW-coded on the pool while the rows below them are still being indexed: each time
// rows are made, a task codes every finished row not yet coded, unless one is at it already, and
// ends when none is left. No task waits for rows, so a thread that takes one while it waits for
// other work (the indexing's own band on the pool) never waits on itself.
class GifRows {
 public:
  GifRows(codecs::web::GifIndexedWriter& writer, std::size_t width) : writer_(writer), width_(width) {}

  void made(const base::RawBytes& indices, std::size_t rows) {
    // Set before the first task starts, and only read after.
    if (indices_.empty()) indices_ = std::span<const std::uint8_t>(indices.data(), indices.size());
    made_.store(rows);
    if (!busy_.exchange(true)) tasks_.run([this] { drain(); });
  }

  EngineResult<std::vector<std::uint8_t>> finish() {
    tasks_.wait();
    if (error_) return fail(other(error_->message()));
    auto done = writer_.finish();
    if (!done) return fail(other(done.error().message()));
    return std::move(*done);
  }

 private:
  // Sequentially consistent throughout: a task that has just let go of the flag must see rows made
  // before a producer found the flag still held.
  void drain() {
    for (;;) {
      const std::size_t upto = made_.load();
      if (coded_ < upto && !error_) {
        if (auto put = writer_.put(indices_.subspan(coded_ * width_, (upto - coded_) * width_)); !put)
          error_ = put.error();
      }
      coded_ = upto;
      busy_.store(false);
      if (made_.load() == coded_ || busy_.exchange(true)) return;
    }
  }

  codecs::web::GifIndexedWriter& writer_;
  std::size_t width_;
  std::span<const std::uint8_t> indices_;
  std::atomic<std::size_t> made_{0};
  std::atomic<bool> busy_{false};
  std::size_t coded_ = 0;  // read and written only by the task holding the flag
  std::optional<codecs::CodecError> error_;
  base::TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace

EngineResult<Optimized> optimize(std::span<const Rgba> pixels, std::size_t bw, const geom::Rect& rect,
                                 const WebSettings& s, std::optional<std::span<const std::uint8_t>> icc,
                                 const WebSideData& side, float resolution) {
  WebPixels view(pixels, bw);
  return optimize(view, rect, s, icc, side, resolution);
}

EngineResult<Optimized> optimize(WebPixels& pixels, const geom::Rect& rect, const WebSettings& s,
                                 std::optional<std::span<const std::uint8_t>> icc, const WebSideData& side,
                                 float resolution, codecs::ByteSink* to) {
  const std::size_t bw = pixels.width();
  const bool inside = bw != 0 && rect.x0 >= 0 && rect.y0 >= 0 && rect.x1 > rect.x0 && rect.y1 > rect.y0 &&
                      static_cast<std::uint64_t>(rect.x1) <= bw && static_cast<std::uint64_t>(rect.y1) <= pixels.rows();
  if (!inside) return fail(other("slice is outside the pixel buffer"));
  Optimized out;
  // JPEG holds every kind; PNG-24 and AVIF no IPTC; GIF, PNG-8 and WBMP none.
  const bool full_colour = s.format == WebFormat::Jpeg || s.format == WebFormat::Png24 || s.format == WebFormat::Avif;
  note_dropped(side, full_colour, full_colour, s.format == WebFormat::Jpeg, out.warnings);
  out.width = static_cast<std::uint32_t>(rect.x1 - rect.x0);
  out.height = static_cast<std::uint32_t>(rect.y1 - rect.y0);
  const std::size_t w = out.width, h = out.height;
  const std::array<float, 3> m = s.matte.value_or(std::array<float, 3>{1.0f, 1.0f, 1.0f});
  // A banded source renders a band when a pass first reaches it: what that and the bands it keeps
  // for a later pass hold is weighed with what the file holds beside it, before the first pass, so
  // that a refusal names the whole.
  const std::uint64_t rendering =
      pixels.banded() ? base::sat_add(WebPixels::band_bytes(*pixels.document(), w), pixels.kept_bytes()) : 0;
  // Where every pixel is opaque, known before any is read, a pass that looks for transparency (for
  // a banded source, a render) is spared: a banded source over an opaque 8-bit background that shows
  // whole beneath the rest.
  const auto known_opaque = [&] {
    const raster::Surface* background =
        pixels.banded() ? compose::plain_background(*pixels.document()) : nullptr;
    return background && background->format().mode == color::ColorMode::Rgb &&
           background->format().sample == color::SampleType::U8 &&
           layer_opaque(*background, pixels.width(), pixels.rows());
  };
  const auto admit = [&](std::uint64_t bytes) {
    return engine::allocation::admit_bytes(base::sat_add(rendering, bytes), WORK);
  };

  if (s.format == WebFormat::Jpeg) {
    const auto feed = [&](codecs::BandEncoder& encoder) -> EngineResult<void> {
      if (auto room = admit(std::uint64_t{w} * std::min(h, JPEG_BAND) * 3); !room)
        return fail(std::move(room.error()));
      std::vector<std::uint8_t> band(w * std::min(h, JPEG_BAND) * 3);
      const auto y0 = static_cast<std::size_t>(rect.y0);
      return pixels.pieces(y0, y0 + h, [&](std::size_t first, std::size_t last) -> EngineResult<void> {
        for (std::size_t top = first; top < last; top += JPEG_BAND) {
          const std::size_t rows = std::min(JPEG_BAND, last - top);
          const geom::Rect part{rect.x0, static_cast<int>(top), rect.x1, static_cast<int>(top + rows)};
          piece_rows(pixels, part, top, top + rows,
                     [&](const Rgba* row, std::size_t r) { jpeg_row(row, w, m, band.data() + r * w * 3); });
          if (auto put = encoder.write_rows(std::span(band).first(rows * w * 3)); !put)
            return fail(other(put.error().message()));
          pixels.done_before(top + rows);
        }
        return {};
      });
    };
    auto written = write_jpeg(out, s, icc, side, resolution, feed, to);
    if (!written) return fail(std::move(written.error()));
    return out;
  }

  if (s.format == WebFormat::Png24 || s.format == WebFormat::Avif) {
    const bool avif = s.format == WebFormat::Avif;
    // Rows handed to a PNG writer as they come, a megabyte of them for each of the pool's workers
    // (up to 16) at a time so that they all compress: what is gathered of rows `row_bytes` long.
    const auto gathered_rows = [&](std::size_t row_bytes) {
      const std::size_t gathered = (std::min<std::size_t>(base::worker_count(), 16) << 20) / row_bytes;
      return std::clamp<std::size_t>(gathered, 1, h);
    };
    const bool as_they_come = !avif && !s.interlaced && (pixels.banded() || to);
    if (rendering) {
      // Before the pass that looks for transparency renders: the file as if it kept an alpha.
      const FullColour widest = full_colour_file(out.width, out.height, true, s, icc, side, resolution);
      const std::uint64_t held =
          as_they_come
              ? base::sat_add(codecs::band_encode_held_bytes(widest.header, widest.format, widest.options),
                              std::uint64_t{gathered_rows(w * 4)} * w * 4)
              : base::sat_add(std::uint64_t{w} * h * 4,
                              codecs::encode_held_bytes(widest.header, widest.format, widest.options));
      if (auto room = admit(held); !room) return fail(std::move(room.error()));
    }
    bool alpha = false;
    if (s.transparency && !known_opaque()) {
      std::atomic<bool> any = false;
      auto swept = each_row(pixels, rect, [&](const Rgba* row, std::size_t) {
        if (!any.load(std::memory_order_relaxed) &&
            std::any_of(row, row + w, [](const Rgba& p) { return p[3] < 1.0f; }))
          any.store(true, std::memory_order_relaxed);
      });
      if (!swept) return fail(std::move(swept.error()));
      alpha = any.load();
    }
    const std::size_t bpp = alpha ? 4 : 3;
    const FullColour file = full_colour_file(out.width, out.height, alpha, s, icc, side, resolution);
    const codecs::EncodeOptions& options = file.options;
    const codecs::Format format = file.format;
    const auto file_row = [&](const Rgba* row, std::uint8_t* o) {
      for (std::size_t x = 0; x < w; ++x, o += bpp) {
        const Rgba& p = row[x];
        if (alpha) {
          o[0] = to_byte(p[0]), o[1] = to_byte(p[1]), o[2] = to_byte(p[2]), o[3] = to_byte(p[3]);
        } else {
          o[0] = to_byte(over(p[0], p[3], m[0]));
          o[1] = to_byte(over(p[1], p[3], m[1]));
          o[2] = to_byte(over(p[2], p[3], m[2]));
        }
      }
    };
    if (as_they_come) {
      // Written as the rows come: the file the whole picture gives. A slice of held rows is coded
      // whole, as it always was.
      const std::size_t row_bytes = w * bpp;
      const std::size_t gather = gathered_rows(row_bytes);
      if (auto room =
              engine::allocation::admit_bytes(codecs::band_encode_held_bytes(file.header, format, options) +
                                                  std::uint64_t{gather} * row_bytes,
                                              WORK);
          !room)
        return fail(std::move(room.error()));
      codecs::VectorSink kept;
      codecs::ByteSink& sink = to ? *to : kept;
      auto encoder = codecs::begin_encode(file.header, format, options, sink);
      if (!encoder) return fail(other(encoder.error().message()));
      base::RawBytes rows(gather * row_bytes);
      std::size_t held = 0;
      const auto hand_on = [&]() -> EngineResult<void> {
        if (auto put = (*encoder)->write_rows(
                std::span<const std::uint8_t>(rows.data(), std::exchange(held, 0) * row_bytes));
            !put)
          return fail(other(put.error().message()));
        return {};
      };
      const auto y0 = static_cast<std::size_t>(rect.y0);
      auto fed = pixels.pieces(y0, y0 + h, [&](std::size_t first, std::size_t last) -> EngineResult<void> {
        for (std::size_t y = first; y < last;) {
          const std::size_t n = std::min(last - y, gather - held);
          const geom::Rect part{rect.x0, static_cast<int>(y), rect.x1, static_cast<int>(y + n)};
          piece_rows(pixels, part, y, y + n, [&](const Rgba* row, std::size_t r) {
            file_row(row, rows.data() + (held + r) * row_bytes);
          });
          held += n;
          y += n;
          if (held == gather)
            if (auto handed = hand_on(); !handed) return handed;
        }
        pixels.done_before(last);
        return {};
      });
      if (!fed) return fail(std::move(fed.error()));
      if (held > 0)
        if (auto handed = hand_on(); !handed) return fail(std::move(handed.error()));
      if (auto done = (*encoder)->finish(); !done) return fail(other(done.error().message()));
      auto file = kept_file(kept, to, format);
      if (!file) return fail(std::move(file.error()));
      out.bytes = std::move(*file);
      out.extension = "png";
      return out;
    }
    // The picture and what its writer holds beside it, as every save of the format is weighed.
    const std::uint64_t held =
        std::uint64_t{w} * h * bpp + codecs::encode_held_bytes(file.header, format, options);
    if (auto room = engine::allocation::admit_bytes(held, WORK); !room) return fail(std::move(room.error()));
    std::vector<std::uint8_t> bytes(w * h * bpp);
    auto made = each_row_last(
        pixels, rect, [&](const Rgba* row, std::size_t y) { file_row(row, bytes.data() + y * w * bpp); });
    if (!made) return fail(std::move(made.error()));
    auto encoded = codec(codecs::encode(file.header.with_pixels(std::move(bytes)), format, options));
    if (!encoded) return fail(std::move(encoded.error()));
    out.bytes = std::move(*encoded);
    out.extension = avif ? "avif" : "png";
    return out;
  }

  if (s.format == WebFormat::Wbmp) {
    if (rendering)
      if (auto room = admit(std::uint64_t{w} * h * sizeof(float)); !room)
        return fail(std::move(room.error()));
    auto grey_buffer = engine::allocation::filled(w * h, 0.0f, WORK);
    if (!grey_buffer) return fail(std::move(grey_buffer.error()));
    std::vector<float>& grey = *grey_buffer;
    auto greyed = each_row_last(pixels, rect, [&](const Rgba* row, std::size_t y) {
      float* o = grey.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) {
        const Rgba& p = row[x];
        o[x] = 0.299f * over(p[0], p[3], m[0]) + 0.587f * over(p[1], p[3], m[1]) + 0.114f * over(p[2], p[3], m[2]);
      }
    });
    if (!greyed) return fail(std::move(greyed.error()));
    algo::bitmap::Settings mode;
    mode.method = s.dither == WebDither::None      ? algo::bitmap::Method::Threshold
                  : s.dither == WebDither::Pattern ? algo::bitmap::Method::Pattern
                                                   : algo::bitmap::Method::Diffusion;
    algo::bitmap::to_bitmap(grey, w, mode);
    std::vector<std::uint8_t> bits(grey.size());
    std::transform(grey.begin(), grey.end(), bits.begin(), [](float v) { return v > 0.5f ? 1 : 0; });
    auto encoded = codec(codecs::web::encode_wbmp(out.width, out.height, bits));
    if (!encoded) return fail(std::move(encoded.error()));
    out.bytes = std::move(*encoded);
    out.colors = 2;
    out.extension = "wbmp";
    return out;
  }

  // GIF and PNG-8. The prepared pixels are made a few rows at a time wherever they are needed, so
  // that no float copy of the image is held: a pass that counts, one that samples for the palette,
  // and the indexing.
  const bool keep_alpha = s.transparency && !s.matte;
  const auto prepare = [&](const Rgba& p) -> Rgba {
    if (s.transparency && p[3] < 0.5f) return {0, 0, 0, 0};
    if (keep_alpha) return {p[0], p[1], p[2], 1.0f};
    return {over(p[0], p[3], m[0]), over(p[1], p[3], m[1]), over(p[2], p[3], m[2]), 1.0f};
  };
  const auto opaque_pixel = [&](const Rgba& p) { return !(s.transparency && p[3] < 0.5f); };
  if (rendering) {
    // The palette's sample, and where a GIF is interlaced its indices and its file, grown as its
    // codes come (up to twelve bits a pixel of noise), as a GIF save weighs it; any other file
    // goes to its writer a band at a time.
    const std::uint64_t pixels_count = std::uint64_t{w} * h;
    std::uint64_t held = std::min<std::uint64_t>(pixels_count, 2 * SAMPLE_LIMIT) * sizeof(std::uint32_t);
    if (s.format == WebFormat::Gif && s.interlaced)
      held = base::sat_add(held, base::sat_add(pixels_count, base::sat_mul(pixels_count, std::uint64_t{3}) / 2));
    if (auto room = admit(held); !room) return fail(std::move(room.error()));
  }
  std::vector<std::uint64_t> first_of_row(h + 1, 0);  // opaque pixels before each row
  // Without transparency every pixel counts as opaque too: the pass that counts them is spared.
  if (!s.transparency || known_opaque()) {
    for (std::size_t y = 0; y < h; ++y) first_of_row[y + 1] = first_of_row[y] + w;
  } else {
    auto counted = each_row(pixels, rect, [&](const Rgba* row, std::size_t y) {
      first_of_row[y + 1] = static_cast<std::uint64_t>(std::count_if(row, row + w, opaque_pixel));
    });
    if (!counted) return fail(std::move(counted.error()));
    for (std::size_t y = 0; y < h; ++y) first_of_row[y + 1] += first_of_row[y];
  }
  const std::uint64_t opaque = first_of_row[h];
  const bool needs_transparent = opaque < std::uint64_t{w} * h;
  const std::size_t opaque_count = needs_transparent ? std::max<std::size_t>(s.colors - 1, 2) : s.colors;

  std::vector<Rgb8> palette;
  if (s.color_table) {
    if (needs_transparent && s.color_table->size() > 255)
      return fail(other("colorTable has too many entries for this image's transparency"));
    palette = *s.color_table;
  } else {
    auto sample = palette_sample(pixels, rect, s.palette, opaque, first_of_row, prepare, opaque_pixel);
    if (!sample) return fail(std::move(sample.error()));
    auto built = algo::palette::build_palette_from_colours(std::move(*sample), s.palette, opaque_count,
                                                           algo::palette::Forced::None);
    if (!built) return fail(other(std::move(built.error())));
    palette = std::move(*built);
    if (s.web_snap > 0.0f) web_snap(palette, s.web_snap);
  }
  if (palette.empty()) return fail(other("empty colour table"));
  std::optional<std::uint8_t> transparent;
  if (needs_transparent) {
    if (palette.size() > 255) palette.resize(255);
    transparent = static_cast<std::uint8_t>(palette.size());
    palette.push_back(palette.front());
  }
  // The pixels keep the indices the palette before its edits gives them; the file names the
  // edited colours.
  std::vector<Rgb8> edited = palette;
  for (const auto& [index, colour] : s.color_table_edits) {
    if (index >= palette.size() || (transparent && index == *transparent))
      return fail(other("colour edit is outside the opaque palette"));
    edited[index] = colour;
  }
  EngineResult<std::vector<std::uint8_t>> encoded;
  base::RawBytes indices;
  if (s.format == WebFormat::Gif && !s.interlaced && pixels.banded()) {
    // Each band's indices are coded as they are made, on this thread, between the bands' renders,
    // and the file's bytes go on as they come.
    auto writer = codecs::web::GifIndexedWriter::begin(out.width, out.height, edited, transparent);
    if (!writer) return fail(other(writer.error().message()));
    codecs::VectorSink kept;
    codecs::ByteSink& sink = to ? *to : kept;
    std::optional<codecs::CodecError> failed;
    const auto made = [&](std::span<const std::uint8_t> rows, std::size_t) {
      if (failed) return;
      if (auto put = writer->put(rows); !put) failed = std::move(put.error());
      sink.write(writer->take_made());
    };
    auto indexed = index_rows(pixels, rect, palette, s.dither, s.dither_amount, transparent, prepare, made,
                              indices, true);
    if (!indexed) return fail(std::move(indexed.error()));
    if (failed) return fail(other(failed->message()));
    auto rest = writer->finish();
    if (!rest) return fail(other(rest.error().message()));
    sink.write(*rest);
    encoded = kept_file(kept, to, codecs::Format::Gif);
  } else if (s.format == WebFormat::Gif && !s.interlaced) {
    auto writer = codecs::web::GifIndexedWriter::begin(out.width, out.height, edited, transparent);
    if (!writer) return fail(other(writer.error().message()));
    GifRows rows(*writer, w);
    const auto made = [&](std::span<const std::uint8_t>, std::size_t y) { rows.made(indices, y); };
    auto indexed =
        index_rows(pixels, rect, palette, s.dither, s.dither_amount, transparent, prepare, made, indices);
    // The tasks coding the rows made before a failure end before the indices go.
    encoded = rows.finish();
    if (!indexed) return fail(std::move(indexed.error()));
  } else if (s.format == WebFormat::Png8 && pixels.banded()) {
    // Each band's indices go to the writer as they are made: the file encode_indexed makes of all.
    std::vector<std::uint8_t> alphas;
    if (transparent && *transparent < edited.size()) {
      alphas.assign(*transparent + 1u, 255);
      alphas.back() = 0;
    }
    codecs::VectorSink kept;
    auto encoder =
        codecs::png::begin_encode_indexed(out.width, out.height, edited, alphas, {}, to ? *to : kept);
    if (!encoder) return fail(other(encoder.error().message()));
    std::optional<codecs::CodecError> failed;
    const auto made = [&](std::span<const std::uint8_t> rows, std::size_t) {
      if (failed) return;
      if (auto put = (*encoder)->write_rows(rows); !put) failed = std::move(put.error());
    };
    auto indexed = index_rows(pixels, rect, palette, s.dither, s.dither_amount, transparent, prepare, made,
                              indices, true);
    if (!indexed) return fail(std::move(indexed.error()));
    if (failed) return fail(other(failed->message()));
    if (auto done = (*encoder)->finish(); !done) return fail(other(done.error().message()));
    encoded = kept_file(kept, to, codecs::Format::Png);
  } else {
    const auto made = [](std::span<const std::uint8_t>, std::size_t) {};
    auto indexed =
        index_rows(pixels, rect, palette, s.dither, s.dither_amount, transparent, prepare, made, indices);
    if (!indexed) return fail(std::move(indexed.error()));
    encoded = s.format == WebFormat::Gif
                  ? codec(codecs::web::encode_gif_indexed(out.width, out.height, indices, edited, transparent,
                                                          s.interlaced))
                  : codec(codecs::png::encode_indexed(out.width, out.height, indices, edited, transparent, {}));
  }
  palette = std::move(edited);
  if (!encoded) return fail(std::move(encoded.error()));
  // A file made whole (held rows are indexed whole) goes to `to` at once.
  if (to) {
    to->write(*encoded);
  } else {
    out.bytes = std::move(*encoded);
  }
  out.colors = palette.size();
  out.transparent_index = transparent;
  out.color_table = std::move(palette);
  out.extension = s.format == WebFormat::Gif ? "gif" : "png";
  return out;
}

EngineResult<void> admit_jpeg_rows(std::size_t width) {
  return engine::allocation::admit_bytes(std::max<std::uint64_t>(std::uint64_t{width} * 3, 1u << 20), WORK);
}

EngineResult<Optimized> optimize_jpeg_rows(std::uint32_t width, std::uint32_t height, const WebSettings& s,
                                           std::optional<std::span<const std::uint8_t>> icc,
                                           const WebSideData& side, float resolution,
                                           const engine::BandExport::Feed& feed, codecs::ByteSink* to) {
  Optimized out;
  note_dropped(side, true, true, true, out.warnings);
  out.width = width;
  out.height = height;
  if (auto written = write_jpeg(out, s, icc, side, resolution, feed, to); !written)
    return fail(std::move(written.error()));
  return out;
}

EngineResult<Optimized> optimize_png24_rows(std::uint32_t width, std::uint32_t height, const WebSettings& s,
                                            std::optional<std::span<const std::uint8_t>> icc,
                                            const WebSideData& side, float resolution,
                                            const engine::BandExport::Feed& feed, codecs::ByteSink* to) {
  Optimized out;
  note_dropped(side, true, true, false, out.warnings);
  out.width = width;
  out.height = height;
  WebSettings png = s;
  png.format = WebFormat::Png24;
  const FullColour file = full_colour_file(width, height, false, png, icc, side, resolution);
  // What the writer holds beside the rows, as every banded save of the format is weighed.
  if (auto room = engine::allocation::admit_bytes(
          codecs::band_encode_held_bytes(file.header, file.format, file.options) + std::uint64_t{width} * 3,
          WORK);
      !room)
    return fail(std::move(room.error()));
  codecs::VectorSink held;
  codecs::ByteSink& sink = to ? *to : held;
  auto encoder = codecs::begin_encode(file.header, file.format, file.options, sink);
  if (!encoder) return fail(other(encoder.error().message()));
  if (auto fed = feed(**encoder); !fed) return fail(std::move(fed.error()));
  if (auto done = (*encoder)->finish(); !done) return fail(other(done.error().message()));
  auto made = kept_file(held, to, file.format);
  if (!made) return fail(std::move(made.error()));
  out.bytes = std::move(*made);
  out.extension = "png";
  return out;
}

const raster::Surface* rgb8_layer(const doc::Document& document) {
  const raster::Surface* layer = compose::single_layer(document);
  if (!layer || layer->format().mode != color::ColorMode::Rgb || layer->format().sample != color::SampleType::U8)
    return nullptr;
  return layer;
}

namespace {

const raster::Surface* opaque_rgb8_layer(const doc::Document& document) {
  const raster::Surface* layer = rgb8_layer(document);
  if (!layer || !layer_opaque(*layer, document.size.width, document.size.height)) return nullptr;
  return layer;
}

// An encoder that stopped because the save was asked to is a cancelled save, whatever it says.
engine::EngineError write_failed(const codecs::CodecError& error) {
  return base::stop_requested() ? engine::EngineError::cancelled() : other(error.message());
}

}  // namespace

bool png24_from_layer(const doc::Document& document, const WebSettings& s) {
  return s.format == WebFormat::Png24 && !s.interlaced && opaque_rgb8_layer(document);
}

EngineResult<Optimized> optimize_png24_layer(const doc::Document& document, const WebSettings& s,
                                             std::optional<std::span<const std::uint8_t>> icc,
                                             const WebSideData& side, float resolution,
                                             codecs::ByteSink* to) {
  const std::size_t w = document.size.width, h = document.size.height;
  const raster::Surface* layer = opaque_rgb8_layer(document);
  if (!layer) base::panic("optimize_png24_layer of a document that is not one opaque 8-bit RGB layer");
  // Opaque pixels over any matte are their own colours.
  const std::array<float, 3> m{1.0f, 1.0f, 1.0f};
  const auto feed = [&](codecs::BandEncoder& encoder) -> EngineResult<void> {
    const auto make = [&](std::size_t first, std::size_t n, std::span<std::uint8_t> rows) {
      layer_jpeg_rows(*layer, first, n, w, m, rows.data());
    };
    if (auto put = encoder.write_rows_made(h, w * 3, make); !put) return fail(write_failed(put.error()));
    return {};
  };
  return optimize_png24_rows(document.size.width, document.size.height, s, icc, side, resolution, feed, to);
}

EngineResult<Optimized> optimize_jpeg(const doc::Document& document, const WebSettings& s,
                                      std::optional<std::span<const std::uint8_t>> icc, const WebSideData& side,
                                      float resolution, codecs::ByteSink* to) {
  const std::size_t w = document.size.width;
  const std::size_t h = document.size.height;
  const std::array<float, 3> m = s.matte.value_or(std::array<float, 3>{1.0f, 1.0f, 1.0f});
  // A document that renders as its one 8-bit RGB layer, pixel for pixel, gives its JPEG rows from
  // the layer's tiles: the render's floats would be its bytes over 255.
  const raster::Surface* layer = rgb8_layer(document);
  const auto feed = [&](codecs::BandEncoder& encoder) -> EngineResult<void> {
    if (layer) {
      if (auto room = admit_jpeg_rows(w); !room) return fail(std::move(room.error()));
      const auto make = [&](std::size_t first, std::size_t n, std::span<std::uint8_t> rows) {
        layer_jpeg_rows(*layer, first, n, w, m, rows.data());
      };
      if (auto put = encoder.write_rows_made(h, w * 3, make); !put) return fail(write_failed(put.error()));
      return {};
    }
    // What the render holds and a band of rows, weighed before the first band is rendered.
    if (auto room = engine::allocation::admit_bytes(
            base::sat_add(WebPixels::band_bytes(document, w), std::uint64_t{w} * JPEG_BAND * 3), WORK);
        !room)
      return fail(std::move(room.error()));
    std::vector<std::uint8_t> band;
    return WebPixels::each_band(document, [&](compose::Buffer& rendered_band, std::size_t,
                                              std::size_t n) -> EngineResult<void> {
      const Rgba* rows = rendered_band.pixels.data();
      band.resize(w * n * 3);
      base::parallel_for_ranges(n, 8, [&](std::size_t a, std::size_t b) {
        for (std::size_t r = a; r < b; ++r) jpeg_row(rows + r * w, w, m, band.data() + r * w * 3);
      });
      if (auto put = encoder.write_rows(band); !put) return fail(other(put.error().message()));
      return {};
    });
  };
  return optimize_jpeg_rows(document.size.width, document.size.height, s, icc, side, resolution, feed, to);
}

std::optional<std::string> web_xmp(const doc::Document& document, WebMetadata level) {
  const std::optional<std::string>& packet = document.metadata.xmp;
  if (!packet || level == WebMetadata::None) return std::nullopt;
  if (level == WebMetadata::All || level == WebMetadata::AllExceptCameraInfo) return packet;
  // File Info is read and written by the File Info command, run on scratch documents, so that one
  // XMP scanner serves every reader and writer of the packet.
  engine::Session scratch;
  doc::Document carrier("xmp", 1, 1, color::ColorMode::Rgb, color::SampleType::U8);
  carrier.metadata.xmp = packet;
  scratch.add_document(std::move(carrier), std::nullopt);
  auto fields = scratch.execute("file.fileInfo", Value::object());
  if (!fields) return std::nullopt;
  Value kept = Value::object();
  const bool contact = level == WebMetadata::CopyrightAndContact;
  for (std::string_view key : {"copyright", "copyrightStatus", "copyrightUrl", "author", "authorTitle"}) {
    if (!contact && (key == "author" || key == "authorTitle")) continue;
    const Value* v = engine::params::member(*fields, key);
    if (v && (v->is_array() || (v->is_string() && !v->get_ref<const std::string&>().empty())))
      kept[std::string(key)] = *v;
  }
  if (kept.empty()) return std::nullopt;
  scratch.add_document(doc::Document("xmp", 1, 1, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  if (!scratch.execute("file.fileInfo", kept)) return std::nullopt;
  return scratch.active_doc()->document().metadata.xmp;
}

WebSideData web_side_data(const doc::Document& document, WebMetadata level) {
  WebSideData side{web_xmp(document, level), nullptr, nullptr};
  if (level == WebMetadata::All || level == WebMetadata::AllExceptCameraInfo) {
    side.iptc = doc::iptc_records(document.metadata);
    if (level == WebMetadata::All && document.metadata.exif && !document.metadata.exif->empty())
      side.exif = document.metadata.exif;
  }
  return side;
}

}  // namespace ostrel::cmds::web_cmds
