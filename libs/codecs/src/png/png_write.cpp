// The PNG writer. The container (signature, chunk framing, CRCs, header and ancillary chunks) is
// written here in a fixed order: IHDR, pHYs, iCCP, eXIf, PLTE, tRNS, tEXt, iTXt, IDAT, IEND. Large
// images, and palette images of any size, are deflated in bands on worker threads (grey and colour
// rows filtered, palette rows not), each band a raw deflate piece ending on a sync flush
// (libdeflate's, made joinable; zlib's where that fails), joined into one zlib stream with a
// combined Adler-32. The image data is cut into IDAT chunks below 2^31 bytes, the most one chunk
// can hold. A picture is written in its own layout (grey, grey and alpha, RGB, RGBA) whatever its
// colours, as libvips, Pillow and GIMP write theirs: a reader gets back the channels it wrote, not
// palette indices or packed bits.

#include <algorithm>
#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "png/libpng_reader.hpp"
#include "png/png.hpp"
#include "png/deflate_piece.hpp"
#include "png/png_filter.hpp"

namespace ostrel::codecs::png {

namespace {

constexpr std::uint64_t PARALLEL_THRESHOLD = BAND_WRITE_BYTES;
constexpr std::uint64_t BAND_TARGET = 524288;
constexpr unsigned MAX_THREADS = 32;
std::atomic<std::uint64_t> max_idat_chunk{0x7FFFFFFFu};
// The chunks of a file written into a sink that cannot go back: a chunk's data is held until it is
// whole, so this much at a time. A file with less image data is the one a seekable sink gets.
constexpr std::uint64_t HELD_IDAT_BYTES = 1u << 20;
std::atomic<unsigned> band_threads{0};

void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& o, const char type[4], std::span<const std::uint8_t> data) {
  put32(o, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data.begin(), data.end());
  put32(o, crc32_of(0, std::span<const std::uint8_t>(o).subspan(start)));
}

// The image data as IDAT chunks of at most the chunk cap, from pieces that join into one stream.
void idat_chunks(std::vector<std::uint8_t>& o, std::span<const std::span<const std::uint8_t>> pieces) {
  const std::uint64_t cap = max_idat_chunk.load();
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  o.reserve(o.size() + total + 12 * (total / cap + 1) + 12);
  std::size_t piece = 0, offset = 0;
  do {
    const std::uint64_t n = std::min<std::uint64_t>(total, cap);
    put32(o, static_cast<std::uint32_t>(n));
    const std::size_t start = o.size();
    o.insert(o.end(), {'I', 'D', 'A', 'T'});
    for (std::uint64_t left = n; left > 0;) {
      const std::span<const std::uint8_t> p = pieces[piece];
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, p.size() - offset));
      o.insert(o.end(), p.begin() + offset, p.begin() + offset + take);
      left -= take;
      offset += take;
      if (offset == p.size()) ++piece, offset = 0;
    }
    put32(o, crc32_of(0, std::span<const std::uint8_t>(o).subspan(start)));
    total -= n;
  } while (total > 0);
}

void idat_chunks(std::vector<std::uint8_t>& o, std::span<const std::uint8_t> stream) {
  const std::span<const std::uint8_t> one[] = {stream};
  idat_chunks(o, one);
}

std::vector<std::uint8_t> ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
                               bool interlace) {
  std::vector<std::uint8_t> d;
  put32(d, w), put32(d, h);
  d.insert(d.end(), {depth, colour, 0, 0, static_cast<std::uint8_t>(interlace ? 1 : 0)});
  return d;
}

// PNG holds at most 2³¹ − 1 pixels per metre.
std::uint32_t ppm(float ppi) { return resolution::per_metre_of_ppi(ppi, 0x7FFFFFFFu).value_or(0); }

std::vector<std::uint8_t> phys(float x, float y) {
  std::vector<std::uint8_t> d;
  put32(d, ppm(x)), put32(d, ppm(y));
  d.push_back(1);
  return d;
}

int zlib_level(std::uint8_t compression) {
  switch (compression) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 9;
    default: return 6;
  }
}

// One zlib stream of the whole buffer.
std::expected<std::vector<std::uint8_t>, CodecError> zlib_stream(std::span<const std::uint8_t> data, int level) {
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return std::unexpected(CodecError::encode(Format::Png, "deflate setup failed"));
  std::vector<std::uint8_t> out;
  try {
    out.resize(deflateBound(&z, data.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : data.size()) + 1024);
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    return std::unexpected(CodecError::encode(Format::Png, "out of memory"));
  }
  z.next_in = const_cast<Bytef*>(data.data());
  std::size_t in_left = data.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const uInt in_step = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    z.avail_in = in_step;
    if (out.size() - z.total_out < 65536) out.resize(out.size() + out.size() / 2 + 65536);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
    rc = deflate(&z, in_left == in_step ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_step - z.avail_in;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return std::unexpected(CodecError::encode(Format::Png, z.msg ? z.msg : "deflate failed"));
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct BandResult {
  std::uint64_t index;
  std::vector<std::uint8_t> compressed;
  std::uint32_t adler;
  std::uint64_t length;
};

// The buffers one worker reuses for every band it compresses; each is written whole before it is
// read, so growing one leaves its new room unfilled.
struct BandScratch {
  base::RawBytes filtered, out;
  Deflater deflater;
};

// A band deflated into a buffer: the piece's size there, the Adler-32 and length of its input.
struct Deflated {
  std::uint64_t size;
  std::uint32_t adler;
  std::uint64_t length;
};

// The band's filtered rows as a raw deflate piece through zlib, where libdeflate could not make one.
std::optional<std::uint64_t> zlib_piece(const std::uint8_t* filtered, std::uint64_t n, bool last, int level,
                                        std::uint8_t* out, std::uint64_t capacity) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(filtered);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const std::uint64_t written = z.total_out;
  const bool consumed = z.avail_in == 0;
  deflateEnd(&z);
  const bool ok = last ? rc == Z_STREAM_END : ((rc == Z_OK || rc == Z_BUF_ERROR) && consumed && written < capacity);
  if (!ok) return std::nullopt;
  return written;
}

// Rows filtered into `to`, row_bytes + 1 bytes each: `prev` is the row above the first (null at the
// top of the image). Without a filter every row is written unfiltered (type None).
void filter_rows(const std::uint8_t* rows, const std::uint8_t* prev, std::uint64_t count, std::uint64_t row_bytes,
                 std::uint32_t bpp, RowFilter* filter, std::uint8_t* to) {
  for (std::uint64_t y = 0; y < count; ++y) {
    const std::uint8_t* row = rows + y * row_bytes;
    std::uint8_t* out = to + y * (row_bytes + 1);
    if (filter) {
      filter->filter_row(row, y == 0 ? prev : row - row_bytes, row_bytes, bpp, out);
    } else {
      out[0] = 0;
      std::memcpy(out + 1, row, row_bytes);
    }
  }
}

// A band's n filtered bytes deflated into `out` as an independent raw deflate piece; `last` ends the
// stream. The worker's deflater is made on its first band.
std::optional<Deflated> deflate_filtered(const std::uint8_t* filtered, std::uint64_t n, bool last, int level,
                                         Deflater& deflater, base::RawBytes& out) {
  const std::uint64_t capacity = n + n / 8 + 1024;
  try {
    // In small pages: the room is for the most a band can take, and a flat band writes a few
    // kilobytes of it, which would make a whole huge page for each piece held.
    const base::block_heap::SmallPages small;
    if (out.size() < capacity) base::size_for_writing(out, capacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const std::uint32_t adler = adler32_of(1, {filtered, static_cast<std::size_t>(n)});
  if (!deflater) deflater = make_deflater(level);
  std::optional<std::uint64_t> written;
  if (deflater)
    written = deflate_piece(*deflater, {filtered, static_cast<std::size_t>(n)},
                            {out.data(), static_cast<std::size_t>(capacity)}, last);
  if (!written) written = zlib_piece(filtered, n, last, level, out.data(), capacity);
  if (!written) return std::nullopt;
  return Deflated{*written, adler, n};
}

// One band of rows filtered into `filtered` and deflated into `out` (filter_rows, deflate_filtered).
std::optional<Deflated> deflate_rows(const std::uint8_t* rows, const std::uint8_t* prev, std::uint64_t count,
                                     std::uint64_t row_bytes, std::uint32_t bpp, bool last, int level,
                                     RowFilter* filter, Deflater& deflater, base::RawBytes& filtered,
                                     base::RawBytes& out) {
  const std::uint64_t n = count * (row_bytes + 1);
  try {
    if (filtered.size() < n) base::size_for_writing(filtered, n);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  filter_rows(rows, prev, count, row_bytes, bpp, filter, filtered.data());
  return deflate_filtered(filtered.data(), n, last, level, deflater, out);
}

// The same band as a result of its own, for the whole-image writer that gathers them all.
std::optional<BandResult> compress_rows(const std::uint8_t* rows, const std::uint8_t* prev,
                                        std::uint64_t count, std::uint64_t row_bytes, std::uint32_t bpp,
                                        bool last, int level, std::uint64_t index, RowFilter* filter,
                                        BandScratch& scratch) {
  const auto done =
      deflate_rows(rows, prev, count, row_bytes, bpp, last, level, filter, scratch.deflater, scratch.filtered,
                   scratch.out);
  if (!done) return std::nullopt;
  try {
    return BandResult{index, std::vector<std::uint8_t>(scratch.out.begin(), scratch.out.begin() + done->size),
                      done->adler, done->length};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<BandResult> compress_band(std::span<const std::uint8_t> samples, std::uint64_t row_bytes,
                                        std::uint32_t bpp, std::uint32_t height, std::uint64_t rows_per_band,
                                        std::uint64_t band, int level, RowFilter* filter, BandScratch& scratch) {
  const std::uint64_t first = band * rows_per_band;
  const std::uint64_t end = std::min<std::uint64_t>(first + rows_per_band, height);
  const std::uint8_t* rows = samples.data() + first * row_bytes;
  return compress_rows(rows, first == 0 ? nullptr : rows - row_bytes, end - first, row_bytes, bpp, end == height,
                       level, band, filter, scratch);
}

// The Adler-32 of two joined pieces from their sums; `len2` is the second piece's length.
std::uint32_t adler_combine(std::uint32_t a1, std::uint32_t a2, std::uint64_t len2) {
  return static_cast<std::uint32_t>(adler32_combine64(a1, a2, static_cast<z_off64_t>(len2)));
}

// The band results in band order, with the zlib header and the combined Adler-32 around them.
struct BandedStream {
  std::array<std::uint8_t, 2> header;
  std::vector<BandResult> bands;
  std::array<std::uint8_t, 4> adler;
};

std::optional<BandedStream> banded_idat(std::span<const std::uint8_t> samples, std::uint32_t height,
                                        std::uint64_t row_bytes, std::uint32_t bpp, int level, std::uint8_t header2) {
  unsigned threads = band_threads.load();
  if (threads == 0) threads = static_cast<unsigned>(base::worker_count());
  threads = std::clamp(threads, 1u, MAX_THREADS);
  const std::uint64_t rows_per_band = std::max<std::uint64_t>(1, BAND_TARGET / (row_bytes + 1));
  const std::uint64_t bands = (height + rows_per_band - 1) / rows_per_band;
  const unsigned workers = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(bands, threads)));
  std::atomic<std::uint64_t> next{0};
  std::vector<std::vector<BandResult>> lists(workers);
  auto work = [&](unsigned w) {
    try {
      RowFilter filter(row_bytes);
      BandScratch scratch;
      for (;;) {
        const std::uint64_t band = next.fetch_add(1);
        if (band >= bands) return;
        auto result = compress_band(samples, row_bytes, bpp, height, rows_per_band, band, level, &filter, scratch);
        if (!result) {
          lists[w].clear();
          next.store(bands);  // the others stop taking bands; the call falls back anyway
          return;
        }
        lists[w].push_back(std::move(*result));
      }
    } catch (...) {
      lists[w].clear();
    }
  };
  {
    std::vector<std::jthread> pool;
    try {
      for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
    } catch (...) {
      // Fewer threads than asked: the ones running and this one share the bands.
    }
    work(0);
  }
  std::vector<BandResult> all;
  for (auto& list : lists)
    for (auto& r : list) all.push_back(std::move(r));
  if (all.size() != bands) return std::nullopt;
  std::sort(all.begin(), all.end(), [](const BandResult& a, const BandResult& b) { return a.index < b.index; });
  std::uint32_t adler = 1;
  for (const auto& r : all) adler = adler_combine(adler, r.adler, r.length);
  BandedStream out{{0x78, header2}, std::move(all), {}};
  for (int i = 0; i < 4; ++i) out.adler[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  return out;
}

// The library path: the whole image filtered (or not, for compression 0) and deflated on this
// thread.
std::expected<std::vector<std::uint8_t>, CodecError> single_idat(std::span<const std::uint8_t> samples,
                                                                 std::uint32_t height, std::uint64_t row_bytes,
                                                                 std::uint32_t bpp, std::uint8_t compression) {
  std::vector<std::uint8_t> rows((row_bytes + 1) * height);
  RowFilter filter(row_bytes);
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = samples.data() + y * row_bytes;
    std::uint8_t* out = rows.data() + y * (row_bytes + 1);
    if (compression == 0) {
      out[0] = 0;
      std::memcpy(out + 1, row, row_bytes);
    } else {
      filter.filter_row(row, y == 0 ? nullptr : row - row_bytes, row_bytes, bpp, out);
    }
  }
  return zlib_stream(rows, zlib_level(compression));
}

std::expected<std::vector<std::uint8_t>, CodecError> adam7_idat(std::span<const std::uint8_t> samples,
                                                                std::uint32_t w, std::uint32_t h, std::uint32_t bpp,
                                                                std::uint8_t compression) {
  static constexpr std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::vector<std::uint8_t> raw;
  raw.reserve(samples.size() + 8 * std::size_t{h});
  const std::uint64_t row_bytes = std::uint64_t{w} * bpp;
  for (const auto& p : passes) {
    if (p[0] >= w || p[1] >= h) continue;
    for (std::uint32_t y = p[1]; y < h; y += p[3]) {
      raw.push_back(0);
      const std::uint8_t* row = samples.data() + y * row_bytes;
      for (std::uint32_t x = p[0]; x < w; x += p[2]) raw.insert(raw.end(), row + std::size_t{x} * bpp, row + std::size_t{x + 1} * bpp);
    }
  }
  return zlib_stream(raw, zlib_level(compression));
}

bool keyword_ok(std::string_view k) {
  if (k.empty() || k.size() > 79) return false;
  // UTF-8 characters U+0020..U+007E and U+00A1..U+00FF only.
  for (std::size_t i = 0; i < k.size(); ++i) {
    const auto c = static_cast<unsigned char>(k[i]);
    if (c >= 0x20 && c <= 0x7E) continue;
    if ((c == 0xC2 || c == 0xC3) && i + 1 < k.size()) {
      const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(k[i + 1]) & 0x3F);
      if (cp >= 0xA1 && cp <= 0xFF) {
        ++i;
        continue;
      }
    }
    return false;
  }
  return true;
}

// Latin-1 bytes of UTF-8 text whose characters are all at most U+00FF; none otherwise.
std::optional<std::vector<std::uint8_t>> to_latin1(std::string_view s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
      out.push_back(static_cast<std::uint8_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::uint8_t> itxt(std::span<const std::uint8_t> keyword, std::string_view text) {
  std::vector<std::uint8_t> d(keyword.begin(), keyword.end());
  d.insert(d.end(), {0, 0, 0, 0, 0});  // separator, no compression, method, empty language, empty translation
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

std::uint8_t depth_of(SampleType sample) { return sample == SampleType::U16 ? 16 : 8; }

// A palette file's colour table (PLTE, three bytes an entry) and the alpha of its first entries
// (tRNS, none when every entry is opaque).
struct PaletteChunks {
  std::vector<std::uint8_t> plte, trns;
};

// The signature and every chunk before the image data, with the palette of a palette file.
std::expected<void, CodecError> header_chunks(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                                              std::uint8_t depth, std::uint8_t colour, const Metadata& meta,
                                              const std::optional<std::vector<std::uint8_t>>& icc,
                                              const EncodeOptions& options, const PaletteChunks* palette = nullptr) {
  static constexpr std::uint8_t SIG[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  out.insert(out.end(), SIG, SIG + 8);
  chunk(out, "IHDR", ihdr(width, height, depth, colour, options.png_interlaced));
  const auto res = meta.resolution;
  const bool res_ok = res && res->first > 0 && res->second > 0;
  if (options.keep_metadata && res_ok) chunk(out, "pHYs", phys(res->first, res->second));
  if (options.embed_icc && icc) {
    auto z = zlib_stream(*icc, 9);
    if (!z) return std::unexpected(std::move(z.error()));
    std::vector<std::uint8_t> d{'_', 0, 0};
    d.insert(d.end(), z->begin(), z->end());
    chunk(out, "iCCP", d);
  }
  if (options.keep_metadata) {
    if (meta.exif) {
      auto exported = resolution::export_exif(*meta.exif, res);
      std::span<const std::uint8_t> e = exported ? *exported : *meta.exif;
      // eXIf holds the TIFF structure itself: readers refuse one that starts with JPEG's "Exif" prefix.
      if (e.size() >= 6 && std::memcmp(e.data(), "Exif\0\0", 6) == 0) e = e.subspan(6);
      chunk(out, "eXIf", e);
    }
  }
  if (palette && !palette->plte.empty()) {
    chunk(out, "PLTE", palette->plte);
    if (!palette->trns.empty()) chunk(out, "tRNS", palette->trns);
  }
  if (options.keep_metadata) {
    std::vector<std::vector<std::uint8_t>> itxts;
    for (const auto& [key, text] : meta.text) {
      if (!keyword_ok(key)) continue;
      const auto latin_key = to_latin1(key);
      if (auto latin_text = to_latin1(text)) {
        std::vector<std::uint8_t> d = *latin_key;
        d.push_back(0);
        d.insert(d.end(), latin_text->begin(), latin_text->end());
        chunk(out, "tEXt", d);
      } else {
        itxts.push_back(itxt(*latin_key, text));
      }
    }
    for (const auto& d : itxts) chunk(out, "iTXt", d);
    if (meta.xmp) {
      const std::string packet = xmp_packet::for_file(*meta.xmp, res, "image/png");
      static constexpr std::uint8_t KEY[] = {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a',
                                             'd', 'o', 'b', 'e', '.', 'x', 'm', 'p'};
      chunk(out, "iTXt", itxt(KEY, packet));
    }
  }

  return {};
}

std::uint8_t zlib_header2(int level) { return level == 1 ? 0x01 : level == 9 ? 0xDA : 0x9C; }

// The image data of non-interlaced rows as IDAT chunks: deflated in bands on worker threads for a
// picture that is large in its own layout (`banded`), as the band writer deflates it, else (or
// where a band cannot be made) in one stream.
std::expected<void, CodecError> image_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rows,
                                           std::uint32_t height, std::uint64_t row_bytes, std::uint32_t bpp,
                                           std::uint8_t compression, bool banded) {
  if (banded && compression != 0) {
    const int level = zlib_level(compression);
    if (auto b = banded_idat(rows, height, row_bytes, bpp, level, zlib_header2(level))) {
      // The pieces go straight into the file: no joined copy of the stream.
      std::vector<std::span<const std::uint8_t>> pieces{b->header};
      for (const auto& band : b->bands) pieces.emplace_back(band.compressed);
      pieces.emplace_back(b->adler);
      idat_chunks(out, pieces);
      return {};
    }
  }
  auto stream = single_idat(rows, height, row_bytes, bpp, compression);
  if (!stream) return std::unexpected(std::move(stream.error()));
  idat_chunks(out, *stream);
  return {};
}

}  // namespace

void set_max_idat_chunk_for_tests(std::uint64_t bytes) { max_idat_chunk.store(bytes ? bytes : 0x7FFFFFFFu); }
void set_band_threads(unsigned threads) { band_threads.store(threads); }

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& source, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  std::optional<Image> converted;
  const Image& im = source.in(layout, sample, converted);
  std::uint8_t colour;
  switch (layout) {
    case ChannelLayout::Gray: colour = 0; break;
    case ChannelLayout::GrayA: colour = 4; break;
    case ChannelLayout::Rgb: colour = 2; break;
    case ChannelLayout::Rgba: colour = 6; break;
    default:
      return std::unexpected(CodecError::encode(Format::Png, fmt::format("unsupported layout {}", debug_name(layout))));
  }
  if (sample != SampleType::U8 && sample != SampleType::U16)
    return std::unexpected(CodecError::encode(Format::Png, fmt::format("unsupported sample {}", debug_name(sample))));
  if (im.width > 0x7FFFFFFFu || im.height > 0x7FFFFFFFu)
    return std::unexpected(CodecError::encode(Format::Png, "image dimensions exceed the PNG maximum of 2147483647"));

  std::vector<std::uint8_t> swapped;
  std::span<const std::uint8_t> samples = im.pixels;
  if (sample == SampleType::U16) {
    swapped.resize(im.pixels.size());
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) {
      std::uint16_t v;
      std::memcpy(&v, im.pixels.data() + i, 2);
      swapped[i] = static_cast<std::uint8_t>(v >> 8), swapped[i + 1] = static_cast<std::uint8_t>(v);
    }
    samples = swapped;
  }
  const std::uint32_t bpp = bytes_per_pixel(layout, sample);
  const std::uint64_t row_bytes = std::uint64_t{im.width} * bpp;

  // A large picture's rows are deflated in bands, as the band writer does (begin_encode).
  const bool banded = samples.size() >= PARALLEL_THRESHOLD;

  std::vector<std::uint8_t> out;
  if (auto head = header_chunks(out, im.width, im.height, depth_of(sample), colour, im.metadata, im.icc_profile,
                                options);
      !head)
    return std::unexpected(std::move(head.error()));
  if (options.png_interlaced) {
    auto stream = adam7_idat(samples, im.width, im.height, bpp, options.png_compression);
    if (!stream) return std::unexpected(std::move(stream.error()));
    idat_chunks(out, *stream);
  } else if (auto data = image_data(out, samples, im.height, row_bytes, bpp, options.png_compression, banded);
             !data) {
    return std::unexpected(std::move(data.error()));
  }
  chunk(out, "IEND", {});
  return out;
}

namespace {

bool palette_info(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

}  // namespace

std::expected<std::optional<Palette>, CodecError> palette(std::span<const std::uint8_t> bytes) {
  Reader reader{bytes.data(), bytes.size(), 0, {}};
  ReadHandle h;
  if (!open_reader(h, reader, 67108864)) return std::unexpected(CodecError::limit("PNG decoder memory limit"));
  png_structp p = h.png;
  png_infop info = h.info;
  if (!palette_info(p, info)) return std::unexpected(map_png_err(reader.message));
  if (png_get_color_type(p, info) != PNG_COLOR_TYPE_PALETTE) return std::nullopt;
  png_colorp plte = nullptr;
  int count = 0;
  if (!png_get_PLTE(p, info, &plte, &count) || !plte) return std::nullopt;
  Palette result;
  for (int i = 0; i < count; ++i) result.colours.push_back({plte[i].red, plte[i].green, plte[i].blue});
  png_bytep trans = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  if (png_get_tRNS(p, info, &trans, &trans_count, &trans_colour) && trans && trans_count > 0) {
    std::optional<std::uint8_t> index;
    for (int i = 0; i < trans_count; ++i) {
      if (trans[i] == 255) continue;
      if (trans[i] != 0 || index || i >= count) return std::nullopt;
      index = static_cast<std::uint8_t>(i);
    }
    result.transparent = index;
  }
  return result;
}


namespace {

void be32_into(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// The banded image data of a large image written while its rows arrive. The bands are those of
// banded_idat, each compressed independently on the pool as soon as all its rows are here, so the
// stream, and the file, are the ones encode writes; the IDAT chunk's length goes in when it is
// known. Unfiltered, every row is written as it is (filter type None), as palette files are. The
// rows of a band that a call leaves unfinished are filtered at once into the buffer of a worker
// kept for that band, which deflates it once its last rows come: no copy of them is held beside.
class BandWriter final : public BandEncoder {
 public:
  BandWriter(ByteSink& sink, std::uint32_t width, std::uint32_t height, SampleType sample, std::uint32_t bpp, int level,
             bool filtered = true)
      : sink_(sink),
        height_(height),
        sample_(sample),
        bpp_(bpp),
        level_(level),
        filtered_(filtered),
        row_bytes_(std::uint64_t{width} * bpp),
        rows_per_band_(std::max<std::uint64_t>(1, BAND_TARGET / (row_bytes_ + 1))),
        held_(!sink.seekable()),
        cap_(held_ ? std::min<std::uint64_t>(max_idat_chunk.load(), HELD_IDAT_BYTES) : max_idat_chunk.load()) {}

  void begin(std::span<const std::uint8_t> header) {
    sink_.write(header);
    open_chunk();
    const std::uint8_t zlib[2] = {0x78, zlib_header2(level_)};
    emit(zlib);
  }

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (rows.size() % row_bytes_ != 0 || rows.size() / row_bytes_ > height_ - rows_in_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    rows_in_ += rows.size() / row_bytes_;
    if (sample_ == SampleType::U16) {
      // PNG stores 16-bit samples big-endian.
      base::size_for_writing(swapped_, rows.size());
      for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
        swapped_[i] = rows[i + 1];
        swapped_[i + 1] = rows[i];
      }
      rows = swapped_;
    }
    return take(rows);
  }

  std::uint64_t rows_per_band() const noexcept { return rows_per_band_; }

  std::expected<void, CodecError> finish() override {
    if (rows_in_ != height_) return std::unexpected(CodecError::invalid("rows do not match the image"));
    std::uint8_t adler[4];
    be32_into(adler, adler_);
    emit(adler);
    close_chunk();
    std::vector<std::uint8_t> end;
    chunk(end, "IEND", {});
    sink_.write(end);
    return {};
  }

 private:
  struct Worker {
    std::optional<RowFilter> filter;
    BandScratch scratch;
  };
  // A band to deflate: its rows, or (`filtered`) the worker whose buffer holds them filtered.
  struct Job {
    const std::uint8_t* rows;
    const std::uint8_t* prev;
    std::uint64_t count;
    std::uint64_t index;
    std::unique_ptr<Worker> filtered;
  };
  struct Piece {
    base::RawBytes bytes;
    std::optional<Deflated> done;
  };

  std::uint64_t band_rows(std::uint64_t index) const {
    return std::min<std::uint64_t>(rows_per_band_, height_ - index * rows_per_band_);
  }

  std::expected<void, CodecError> take(std::span<const std::uint8_t> rows) {
    std::vector<Job> jobs;
    const std::uint8_t* at = rows.data();
    std::uint64_t left = rows.size() / row_bytes_;
    if (left == 0) return {};
    const std::uint8_t* prev = have_prev_ ? prev_row_.data() : nullptr;
    if (open_) {
      const std::uint64_t take = std::min(left, band_rows(next_band_) - open_rows_);
      filter_into_open(at, prev, take);
      prev = at + (take - 1) * row_bytes_;
      at += take * row_bytes_;
      left -= take;
      if (open_rows_ < band_rows(next_band_)) {
        prev_row_.assign(prev, prev + row_bytes_);
        return {};
      }
      jobs.push_back({nullptr, nullptr, open_rows_, next_band_++, std::move(open_)});
    }
    while (next_band_ * rows_per_band_ < height_ && left >= band_rows(next_band_)) {
      const std::uint64_t n = band_rows(next_band_);
      jobs.push_back({at, prev, n, next_band_++, nullptr});
      prev = at + (n - 1) * row_bytes_;
      at += n * row_bytes_;
      left -= n;
    }
    if (auto done = compress(jobs); !done) return done;
    // What is left over starts the next band.
    if (left > 0) {
      try {
        open_ = borrow();
        base::size_for_writing(open_->scratch.filtered, band_rows(next_band_) * (row_bytes_ + 1));
      } catch (const std::bad_alloc&) {
        return std::unexpected(CodecError::encode(Format::Png, "out of memory"));
      }
      open_rows_ = 0;
      filter_into_open(at, prev, left);
      prev = at + (left - 1) * row_bytes_;
    }
    prev_row_.assign(prev, prev + row_bytes_);
    have_prev_ = true;
    return {};
  }

  // The next rows of the open band, filtered after those it holds; `prev` is the row above them.
  void filter_into_open(const std::uint8_t* rows, const std::uint8_t* prev, std::uint64_t count) {
    RowFilter* filter = open_->filter ? &*open_->filter : nullptr;
    filter_rows(rows, prev, count, row_bytes_, bpp_, filter,
                open_->scratch.filtered.data() + open_rows_ * (row_bytes_ + 1));
    open_rows_ += count;
  }

  std::expected<void, CodecError> compress(std::vector<Job>& jobs) {
    if (jobs.empty()) return {};
    // Each job deflates into a piece of its own, kept with its room from call to call.
    if (pieces_.size() < jobs.size()) pieces_.resize(jobs.size());
    base::parallel_for(jobs.size(), [&](std::size_t i) {
      Job& j = jobs[i];
      const bool last = j.index * rows_per_band_ + j.count == height_;
      std::unique_ptr<Worker> worker = j.filtered ? std::move(j.filtered) : borrow();
      BandScratch& scratch = worker->scratch;
      if (j.rows) {
        RowFilter* filter = worker->filter ? &*worker->filter : nullptr;
        pieces_[i].done = deflate_rows(j.rows, j.prev, j.count, row_bytes_, bpp_, last, level_, filter,
                                       scratch.deflater, scratch.filtered, pieces_[i].bytes);
      } else {
        pieces_[i].done = deflate_filtered(scratch.filtered.data(), j.count * (row_bytes_ + 1), last, level_,
                                           scratch.deflater, pieces_[i].bytes);
      }
      give_back(std::move(worker));
    });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const std::optional<Deflated>& r = pieces_[i].done;
      if (!r) return std::unexpected(CodecError::encode(Format::Png, "a band could not be compressed"));
      emit(std::span<const std::uint8_t>(pieces_[i].bytes.data(), r->size));
      adler_ = adler_combine(adler_, r->adler, r->length);
    }
    return {};
  }

  std::unique_ptr<Worker> borrow() {
    {
      const std::lock_guard hold(workers_lock_);
      if (!workers_.empty()) {
        auto w = std::move(workers_.back());
        workers_.pop_back();
        return w;
      }
    }
    auto worker = std::make_unique<Worker>();
    if (filtered_) worker->filter.emplace(row_bytes_);
    return worker;
  }
  void give_back(std::unique_ptr<Worker> worker) {
    const std::lock_guard hold(workers_lock_);
    workers_.push_back(std::move(worker));
  }

  void open_chunk() {
    static constexpr std::uint8_t HEAD[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    crc_ = crc32_of(0, std::span<const std::uint8_t>(HEAD + 4, 4));
    chunk_len_ = 0;
    if (held_) return;
    chunk_at_ = sink_.size();
    sink_.write(HEAD);
  }
  void close_chunk() {
    std::uint8_t field[4];
    be32_into(field, static_cast<std::uint32_t>(chunk_len_));
    if (held_) {
      // The length goes first, so the chunk's data was held until it was known.
      sink_.write(field);
      static constexpr std::uint8_t NAME[4] = {'I', 'D', 'A', 'T'};
      sink_.write(NAME);
      sink_.write(held_data_);
      held_data_.clear();
    } else {
      sink_.write_at(chunk_at_, field);
    }
    be32_into(field, static_cast<std::uint32_t>(crc_));
    sink_.write(field);
  }
  // Image data into the open IDAT chunk; a full chunk is closed only when more data follows.
  void emit(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      if (chunk_len_ == cap_) {
        close_chunk();
        open_chunk();
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), cap_ - chunk_len_));
      if (held_) {
        held_data_.insert(held_data_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      } else {
        sink_.write(data.first(n));
      }
      crc_ = crc32_of(crc_, data.first(n));
      chunk_len_ += n;
      data = data.subspan(n);
    }
  }

  ByteSink& sink_;
  const std::uint32_t height_;
  const SampleType sample_;
  const std::uint32_t bpp_;
  const int level_;
  const bool filtered_;
  const std::uint64_t row_bytes_;
  const std::uint64_t rows_per_band_;
  const bool held_;  // each chunk's data kept until its length is known: the sink cannot go back
  const std::uint64_t cap_;
  std::vector<std::uint8_t> held_data_;
  std::uint64_t rows_in_ = 0;
  std::uint64_t next_band_ = 0;
  std::vector<std::uint8_t> prev_row_;
  std::unique_ptr<Worker> open_;  // the band begun, its first open_rows_ rows filtered
  std::uint64_t open_rows_ = 0;
  base::RawBytes swapped_;
  std::vector<Piece> pieces_;
  bool have_prev_ = false;
  std::uint32_t adler_ = 1;
  std::uint64_t chunk_at_ = 0, chunk_len_ = 0;
  std::uint32_t crc_ = 0;
  std::mutex workers_lock_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace

namespace {

// Index rows checked against the palette on their way to the writer.
class IndexedRows final : public BandEncoder {
 public:
  IndexedRows(std::unique_ptr<BandWriter> writer, std::uint32_t width, std::size_t entries)
      : writer_(std::move(writer)), width_(width), entries_(entries) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (std::any_of(rows.begin(), rows.end(), [&](std::uint8_t i) { return i >= entries_; }))
      return std::unexpected(CodecError::invalid("palette must have 1..=256 entries covering every index"));
    // Handed over several bands at a time, so that they are deflated on the pool together.
    const std::uint64_t step =
        writer_->rows_per_band() * width_ * std::max<std::size_t>(1, base::worker_count());
    for (std::uint64_t at = 0; at < rows.size(); at += step) {
      const std::uint64_t n = std::min<std::uint64_t>(step, rows.size() - at);
      if (auto done = writer_->write_rows(rows.subspan(at, n)); !done) return done;
    }
    return {};
  }
  std::expected<void, CodecError> finish() override { return writer_->finish(); }

 private:
  std::unique_ptr<BandWriter> writer_;
  std::uint64_t width_;
  std::size_t entries_;
};

}  // namespace

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::array<std::uint8_t, 3>> colours,
    std::span<const std::uint8_t> alphas, const IndexedExtras& extras, ByteSink& sink) {
  if (width == 0 || height == 0)
    return std::unexpected(CodecError::invalid("index data does not match the size"));
  if (auto unreadable = reopen_refusal(width, height, alphas.empty() ? ChannelLayout::Rgb : ChannelLayout::Rgba,
                                       SampleType::U8, Format::Png))
    return std::unexpected(std::move(*unreadable));
  const std::size_t n = colours.size();
  if (n < 1 || n > 256 || alphas.size() > n)
    return std::unexpected(CodecError::invalid("palette must have 1..=256 entries covering every index"));
  Metadata meta;
  const auto& res = extras.resolution;
  if (res && std::isfinite(res->first) && std::isfinite(res->second)) meta.resolution = res;
  meta.exif = extras.exif;
  meta.xmp = extras.xmp;
  EncodeOptions options;
  options.embed_icc = extras.icc.has_value();
  PaletteChunks palette;
  for (const auto& c : colours) palette.plte.insert(palette.plte.end(), c.begin(), c.end());
  palette.trns.assign(alphas.begin(), alphas.end());
  std::vector<std::uint8_t> head;
  if (auto written = header_chunks(head, width, height, 8, 3, meta, extras.icc, options, &palette); !written)
    return std::unexpected(std::move(written.error()));
  // Palette rows go unfiltered: the difference of two palette indices says nothing about how alike
  // their colours are, so the adaptive filters only scatter the runs and repeats deflate finds (on
  // a dithered photo they make the file about a third larger).
  auto writer = std::make_unique<BandWriter>(sink, width, height, SampleType::U8, 1, 6, false);
  writer->begin(head);
  return std::make_unique<IndexedRows>(std::move(writer), width, n);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
    std::span<const std::array<std::uint8_t, 3>> colours, std::optional<std::uint8_t> transparent,
    const IndexedExtras& extras) {
  if (width == 0 || height == 0 || indices.size() != std::uint64_t{width} * height)
    return std::unexpected(CodecError::invalid("index data does not match the size"));
  std::vector<std::uint8_t> alphas;
  if (transparent && *transparent < colours.size()) {
    alphas.assign(*transparent + 1u, 255);
    alphas.back() = 0;
  }
  VectorSink sink;
  auto encoder = begin_encode_indexed(width, height, colours, alphas, extras, sink);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  if (auto done = (*encoder)->write_rows(indices); !done) return std::unexpected(std::move(done.error()));
  if (auto done = (*encoder)->finish(); !done) return std::unexpected(std::move(done.error()));
  return sink.take_file(Format::Png);
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options, ByteSink& sink) {
  std::uint8_t colour;
  switch (header.layout) {
    case ChannelLayout::Gray: colour = 0; break;
    case ChannelLayout::GrayA: colour = 4; break;
    case ChannelLayout::Rgb: colour = 2; break;
    case ChannelLayout::Rgba: colour = 6; break;
    default: return nullptr;
  }
  if (header.sample != SampleType::U8 && header.sample != SampleType::U16) return nullptr;
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu)
    return nullptr;
  if (options.png_interlaced || options.png_compression == 0 || header.row_bytes() * header.height < PARALLEL_THRESHOLD)
    return nullptr;
  std::vector<std::uint8_t> head;
  if (auto written = header_chunks(head, header.width, header.height, depth_of(header.sample), colour, header.metadata,
                                   header.icc_profile, options);
      !written)
    return std::unexpected(std::move(written.error()));
  auto writer = std::make_unique<BandWriter>(sink, header.width, header.height, header.sample,
                                             bytes_per_pixel(header.layout, header.sample),
                                             zlib_level(options.png_compression));
  writer->begin(head);
  return writer;
}

}  // namespace ostrel::codecs::png
