/*
 * Turns the strips or tiles of a TIFF directory into one plane of 16-bit samples. read_plane
 * checks the tags into a Layout, has segments list the pieces, maps the plane, then decodes the
 * pieces in parallel batches sized to the memory limit. Uncompressed, deflate, lossless JPEG and
 * JPEG XL pieces decode into buffers of their own, whose part inside the image is copied into
 * place; lossy JPEG writes to the plane directly. Workers share the plane but write to separate
 * areas of it, and report errors through one slot per piece.
 */
#include "plane.hpp"
#include "tags.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <zlib.h>

#include "errors.hpp"
#include "ljpeg.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw {
namespace {

using namespace tags;

using Bytes = std::span<const std::uint8_t>;



// Empty both for an absent tag and for a value that cannot be read; callers that must tell these
// apart also ask ifd.entry.
std::optional<std::uint32_t> first(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint16_t tag) {
  const tiff::Entry* e = ifd.entry(tag);
  return e ? t.uint(*e, 0) : std::nullopt;
}

std::vector<std::uint32_t> list(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint16_t tag) {
  const tiff::Entry* e = ifd.entry(tag);
  return e ? t.uints(*e) : std::vector<std::uint32_t>{};
}

// Overflow gives the largest value, so a size compared with a budget comes out as too big, not
// wrapped to something small.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// What the plane reader knows of the directory once its checks have passed.
struct Layout {
  // read_plane admits 1 to 4 samples per pixel and 1 to 16 bits, limits that the buffer sizes and
  // shifts below depend on.
  std::uint64_t width, height, spp;
  std::uint32_t bits, compression;
  bool tiled;
  std::optional<std::uint32_t> predictor;
};

// The decoded samples of one segment, row pitch segment width × samples per pixel.
using Decoded = std::vector<std::uint16_t>;

// Inflates a whole segment, then unpacks it and undoes the predictor, in that order because the
// differences are between samples, not bytes.
std::expected<Decoded, RawError> inflate_segment(Bytes in, const Layout& l, std::uint64_t w, std::uint64_t r,
                                                 bool little_endian) {
  std::uint64_t expected;
  if (__builtin_mul_overflow(r, w, &expected) || __builtin_mul_overflow(expected, l.spp, &expected) ||
      __builtin_mul_overflow(expected, std::uint64_t{(l.bits + 7) / 8}, &expected) || expected > SIZE_MAX)
    return malformed("deflate tile is too large");
  std::vector<std::uint8_t> out(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return malformed("deflate tile does not decompress");
  // zlib counts in 32 bits: input and output are handed over in pieces of at most 1 GiB.
  std::uint64_t in_at = 0, out_at = 0;
  while (true) {
    // A new piece is handed over only when the last is used up, so next_in and next_out run on
    // without gaps.
    if (z.avail_in == 0 && in_at < in.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(in.size() - in_at, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + in_at);
      z.avail_in = static_cast<uInt>(n);
      in_at += n;
    }
    if (z.avail_out == 0 && out_at < expected) {
      const std::uint64_t n = std::min<std::uint64_t>(expected - out_at, 1u << 30);
      z.next_out = out.data() + out_at;
      z.avail_out = static_cast<uInt>(n);
      out_at += n;
    }
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    inflateEnd(&z);
    // No progress is possible: the input is used up or the tile is full before the stream ends.
    if (rc == Z_BUF_ERROR) return malformed("deflate tile is truncated or larger than its tile");
    return malformed("deflate tile does not decompress");
  }
  // out_at counts bytes offered, avail_out those left unfilled: 1000 offered with 400 left means
  // 600 written. Passing on only these keeps the zeroed rest of the buffer from counting as image
  // data.
  const std::uint64_t produced = out_at - z.avail_out;
  inflateEnd(&z);
  auto samples = unpack(Bytes(out).first(static_cast<std::size_t>(std::min(expected, produced))), w, r, l.spp, l.bits,
                        little_endian);
  if (!samples) return samples;
  // An absent predictor tag counts as 1, no prediction.
  if (!l.predictor || *l.predictor == 1) return samples;
  if (*l.predictor == 2) {
    undelta(*samples, l.spp, w * l.spp, r, l.bits);
    return samples;
  }
  if (*l.predictor == 3) return unsupported("floating-point predictor (compression 8, predictor 3)");
  return malformed(fmt::format("unknown predictor {}", *l.predictor));
}

// The decoder's budget is the smaller of a share of the memory limit and four times the segment's
// sample count. A frame that packs 2x2 pixels into four components is spread out again before
// returning.
std::expected<Decoded, RawError> lossless_segment(Bytes in, const Layout& l, const Limits& limits, std::uint64_t w,
                                                  std::uint64_t h, std::uint64_t r, bool tiff_ep) {
  std::uint64_t budget;
  if (tiff_ep && l.spp == 1) {
    std::uint64_t wh;
    if (__builtin_mul_overflow(w, h, &wh)) {
      budget = 0;
    } else {
      // Sets aside the two bytes per sample of the rearranged tile, which lives beside the decoded
      // frame.
      const std::uint64_t reserved = sat_mul(2, wh);
      budget = (limits.max_alloc > reserved ? limits.max_alloc - reserved : 0) / 2;
    }
  } else {
    budget = limits.max_alloc / 2;
  }
  budget = std::min(budget, sat_mul(sat_mul(sat_mul(l.spp, w), h), 4));
  auto frame = ljpeg::decode(in, budget);
  if (!frame) return std::unexpected(frame.error());
  if (frame->samples.size() < w * r * l.spp) return malformed("lossless JPEG tile is smaller than its tile");
  if (tiff_ep && l.spp == 1 && frame->components == 4 && 2 * frame->columns == w && 2 * frame->rows == h) {
    Decoded tile(w * h);
    const std::uint16_t* s = frame->samples.data();
    for (std::uint64_t i = 0; i < frame->rows; ++i) {
      std::uint16_t* top = tile.data() + 2 * i * w;
      std::uint16_t* bottom = top + w;
      // Frame row 1, column 3 fills columns 6 and 7 of tile rows 2 and 3.
      for (std::uint64_t k = 0; k < frame->columns; ++k, s += 4) {
        top[2 * k] = s[0];
        top[2 * k + 1] = s[1];
        bottom[2 * k] = s[2];
        bottom[2 * k + 1] = s[3];
      }
    }
    return tile;
  }
  return std::move(frame->samples);
}

// Decoded straight into its place in the plane.
std::expected<void, RawError> lossy_segment(Bytes in, const Layout& l, const Limits& limits, std::uint64_t w,
                                            std::uint64_t h, std::uint64_t r, const JpegTarget& target) {
  if (l.bits != 8) return unsupported(fmt::format("lossy DNG with {}-bit samples (lossy JPEG tiles are 8-bit)", l.bits));
  if (l.spp != 1 && l.spp != 3)
    return unsupported(fmt::format("lossy DNG with {} samples per pixel (1 or 3 are supported)", l.spp));
  auto header = jpeg_header(in);
  if (!header) {
    if (header.error().step == JpegStep::NoHeader) return malformed("lossy JPEG tile has no header");
    return malformed(fmt::format("lossy JPEG tile header: {}", header.error().text));
  }
  // A bottom tile may be coded at its nominal height or cut to the plane: with height 1000 and
  // tiles of 256, both 256 and 232 are accepted for the last row.
  const std::uint64_t expected_h = l.tiled ? h : r;
  if (header->width != w || (header->height != expected_h && header->height != r))
    return malformed(fmt::format("lossy JPEG tile is {}x{}, expected {}x{}", header->width, header->height, w,
                                 expected_h));
  // With the width test above, this keeps the per-row copy in jpeg_decode_into inside its row
  // buffer, which is sized from the JPEG's width and the component count.
  if (header->components != l.spp)
    return malformed(fmt::format("lossy JPEG tile has {} components, expected {}", header->components, l.spp));
  if (auto ok = limits.check(header->width, header->height, 2 * std::uint64_t{header->components}); !ok)
    return std::unexpected(ok.error());
  auto image = jpeg_decode_into(in, header->components, target);
  if (!image) return malformed(fmt::format("lossy JPEG tile: {}", image.error().text));
  // The decoder can stop early without an error, so the rows it delivered are compared with the
  // header's height.
  if (image->rows != image->height) {
    const std::uint64_t row = std::uint64_t{image->width} * image->components;
    return malformed(fmt::format("lossy JPEG tile holds {} samples, expected {}", row * image->rows, row * image->height));
  }
  return {};
}

// Decodes a tile at its nominal height and a strip at the rows it has, and refuses data whose
// size, channels or orientation differ.
std::expected<Decoded, RawError> jxl_segment(Bytes in, const Layout& l, const Limits& limits, std::uint64_t w,
                                             std::uint64_t h, std::uint64_t r) {
  const std::uint64_t expected_h = l.tiled ? h : r;
  if (auto ok = limits.check(w, expected_h, 2 * l.spp); !ok) return std::unexpected(ok.error());
  if (auto lib = jxl::load(); !lib) return unsupported(lib.error());
  // At most sixteen bytes per sample, which stays within the 18 that working_bytes counts.
  const std::uint64_t budget = std::min(limits.max_alloc, sat_mul(sat_mul(sat_mul(w, expected_h), l.spp), 16));
  auto image = jxl::decode(in, budget, w, expected_h);
  if (!image) return malformed(fmt::format("JPEG XL raw data: {}", image.error()));
  if (image->width != w || image->height != expected_h)
    return malformed(fmt::format("JPEG XL raw tile is {}x{}, expected {}x{}", image->width, image->height, w, expected_h));
  if (image->channels != l.spp)
    return unsupported(fmt::format("JPEG XL raw tile with {} channels for {} samples per pixel", image->channels, l.spp));
  if (image->stored_width != image->width || image->stored_height != image->height)
    return unsupported("rotated JPEG XL raw tile");
  std::uint64_t want;
  if (__builtin_mul_overflow(std::uint64_t{image->width} * image->height, std::uint64_t{image->channels}, &want))
    return malformed("JPEG XL raw tile is too large");
  if (image->samples.size() < want) return malformed("JPEG XL raw data is truncated");
  std::uint64_t n;
  if (__builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, l.spp, &n)) return malformed("JPEG XL raw tile is too large");
  // Brings the buffer to the nominal size: a short last strip gains zero rows, which read_plane
  // does not copy.
  image->samples.resize(n);
  return std::move(image->samples);
}

// The segment's bytes in the file, once its size passes the budget.
std::expected<Bytes, RawError> segment_bytes(const tiff::Tiff& t, const Layout& l, const Limits& limits,
                                             const Segment& s) {
  const std::uint64_t size = t.data().size();
  if (s.offset > size || s.byte_count > size - s.offset) return malformed("raw data lies outside the file");
  if (auto ok = limits.check(s.width, s.height, 2 * l.spp); !ok) return std::unexpected(ok.error());
  return t.data().subspan(static_cast<std::size_t>(s.offset), static_cast<std::size_t>(s.byte_count));
}

// Chooses the decoder by compression. r is the count of the segment's rows inside the plane, and
// cannot wrap as no segment starts below it. read_plane handles 34892 itself and refuses unknown
// schemes, so the default branch gets 52546 alone.
std::expected<Decoded, RawError> decode_segment(const tiff::Tiff& t, Bytes in, const Layout& l, const Limits& limits,
                                                const Segment& s, bool tiff_ep) {
  const std::uint64_t w = s.width, h = s.height, r = std::min(l.height - s.y, h);
  switch (l.compression) {
    case 1:
      return unpack(in, w, r, l.spp, l.bits, t.little_endian());
    case 8:
      // A tile holds its whole nominal height even at the bottom edge of the plane (only a strip
      // is cut short), so its stream is inflated in full and the copy keeps the rows inside.
      return inflate_segment(in, l, w, l.tiled ? h : r, t.little_endian());
    case 7:
      return lossless_segment(in, l, limits, w, h, r, tiff_ep);
    default:
      return jxl_segment(in, l, limits, w, h, r);
  }
}

// Bytes a segment may hold while it is decoded: its decoded samples and what its decoder keeps
// beside them.
std::uint64_t working_bytes(const Layout& l, const Segment& s) {
  const std::uint64_t samples = sat_mul(sat_mul(s.width, s.height), l.spp);
  // The two bytes are the 16-bit result, and all that uncompressed data is charged. A 256x256 tile
  // of deflated single samples counts 262,144 bytes.
  std::uint64_t per_sample = 2;
  switch (l.compression) {
    case 7: per_sample = 10; break;      // a frame of up to four times the tile, and the quad copy
    case 8: per_sample = 4; break;       // the inflated bytes
    case 34892: per_sample = 3; break;   // what libjpeg keeps (a progressive tile's coefficients)
    case 52546: per_sample = 18; break;  // the decoder's own budget
    default: break;
  }
  return sat_mul(samples, per_sample);
}

}  // namespace

// Lists the pieces in row order, tiles when both tile tags exist and strips otherwise. Sizes are
// nominal even where a piece crosses the plane's edge; trimming is left to read_plane and the
// decoders.
std::expected<std::vector<Segment>, RawError> segments(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint64_t width,
                                                       std::uint64_t height) {
  std::vector<Segment> out;
  const auto tw = first(t, ifd, TILE_WIDTH), th = first(t, ifd, TILE_LENGTH);
  if (ifd.entry(TILE_WIDTH) && ifd.entry(TILE_LENGTH)) {
    if (!tw || !th || *tw < 1 || *tw > 65536 || *th < 1 || *th > 65536) return malformed("bad tile size");
    // Rounded up: width 1000 over tiles of 256 gives 4 across, so the tile with index 5 starts at
    // (256, 256).
    const std::uint64_t across = (width + *tw - 1) / *tw, down = (height + *th - 1) / *th;
    std::uint64_t n;
    if (__builtin_mul_overflow(across, down, &n)) return malformed("too many tiles");
    const auto offsets = list(t, ifd, TILE_OFFSETS), counts = list(t, ifd, TILE_BYTE_COUNTS);
    if (offsets.size() < n || counts.size() < n) return malformed("missing tile offsets");
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i)
      out.push_back({*tw * (i % across), *th * (i / across), *tw, *th, offsets[i], counts[i]});
    return out;
  }
  const auto rps_tag = first(t, ifd, ROWS_PER_STRIP);
  // A missing, zero or oversized value means one strip of the full height.
  const std::uint64_t rps = rps_tag && *rps_tag != 0 && *rps_tag <= height ? *rps_tag : height;
  const std::uint64_t strips = rps == 0 ? 0 : (height + rps - 1) / rps;
  const auto offsets = list(t, ifd, STRIP_OFFSETS);
  auto counts = list(t, ifd, STRIP_BYTE_COUNTS);
  if (offsets.size() < strips) return malformed("missing strip offsets");
  if (counts.size() < strips) {
    // A lone strip without a byte count runs to the end of the file, capped at what 32 bits hold.
    if (strips != 1) return malformed("missing strip byte counts");
    const std::uint64_t size = t.data().size();
    counts = {static_cast<std::uint32_t>(std::min<std::uint64_t>(offsets[0] < size ? size - offsets[0] : 0, UINT32_MAX))};
  }
  out.reserve(strips);
  for (std::uint64_t k = 0; k < strips; ++k) out.push_back({0, k * rps, width, rps, offsets[k], counts[k]});
  return out;
}

// Reads whole-word, byte or packed samples, told apart by bit depth and by how many bytes there
// are.
std::expected<std::vector<std::uint16_t>, RawError> unpack(Bytes b, std::uint64_t w, std::uint64_t rows,
                                                           std::uint64_t spp, std::uint32_t bits, bool le) {
  const std::uint64_t n = w * spp * rows;
  std::vector<std::uint16_t> out;
  // For 1000 samples of 12 bits, 2000 bytes are taken as 16-bit words, while 1500 fall through to
  // the packed rows.
  if (bits == 16 || (bits >= 9 && bits <= 15 && b.size() / 2 >= n)) {
    if (b.size() / 2 < n) return malformed("uncompressed raw data is truncated");
    out.resize(n);
    // The copy suits a little-endian machine, so only big-endian data is swapped.
    std::memcpy(out.data(), b.data(), n * 2);
    if (!le)
      for (std::uint16_t& v : out) v = static_cast<std::uint16_t>(v >> 8 | v << 8);
    return out;
  }
  if (bits == 8 && b.size() >= n) {
    out.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }
  const std::uint64_t per_row = w * spp, row_bytes = (per_row * bits + 7) / 8;
  // Divides, since row_bytes times rows could overflow; a zero-width row needs no bytes.
  if (row_bytes != 0 && b.size() / row_bytes < rows) return malformed("uncompressed raw data is truncated");
  out.resize(n);
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* p = b.data() + y * row_bytes;
    std::uint16_t* o = out.data() + y * per_row;
    std::uint64_t acc = 0;
    unsigned have = 0;
    for (std::uint64_t i = 0; i < per_row; ++i) {
      while (have < bits) {
        // High bits come first: AB CD EF gives ABC and DEF at 12 bits. Used bits stay above and
        // the mask removes them.
        acc = acc << 8 | *p++;
        have += 8;
      }
      have -= bits;
      o[i] = static_cast<std::uint16_t>((acc >> have) & mask);
    }
  }
  return out;
}

// Adds to each sample the one of the same channel to its left. Every row starts afresh, and sums
// wrap at 8 or 16 bits: 250 plus 10 is 4 in 8-bit data.
void undelta(std::span<std::uint16_t> s, std::uint64_t spp, std::uint64_t row_length, std::uint64_t rows,
             std::uint32_t bits) {
  const std::uint16_t mask = bits <= 8 ? 0xFF : 0xFFFF;
  std::uint64_t at = 0;
  for (std::uint64_t y = 0; y < rows && at < s.size(); ++y) {
    const std::uint64_t len = std::min<std::uint64_t>(std::max<std::uint64_t>(row_length, 1), s.size() - at);
    std::uint16_t* row = s.data() + at;
    // Runs left to right in place, so row[j] is already restored: 100, 5, 3 becomes 100, 105, 108
    // with one channel.
    for (std::uint64_t j = 0; j + spp < len; ++j) row[j + spp] = static_cast<std::uint16_t>((row[j + spp] + row[j]) & mask);
    at += len;
  }
}

// tiff_ep matters only to lossless JPEG segments, where it allows the four-component
// rearrangement. The tags are checked and the segments listed before the plane is mapped.
std::expected<SamplePlane, RawError> read_plane(const tiff::Tiff& t, const tiff::Ifd& ifd, const Limits& limits,
                                                bool tiff_ep) {
  const auto width = first(t, ifd, IMAGE_WIDTH);
  if (!width) return malformed("raw image has no width");
  const auto height = first(t, ifd, IMAGE_LENGTH);
  if (!height) return malformed("raw image has no height");
  // Absent and unreadable values alike take the TIFF defaults of 1 sample, 1 bit and no
  // compression.
  Layout l{*width, *height, first(t, ifd, SAMPLES_PER_PIXEL).value_or(1), first(t, ifd, BITS_PER_SAMPLE).value_or(1),
           first(t, ifd, COMPRESSION).value_or(1), ifd.entry(TILE_WIDTH) != nullptr, first(t, ifd, PREDICTOR)};
  if (l.spp < 1 || l.spp > 4) return unsupported(fmt::format("{} samples per pixel", l.spp));
  if (first(t, ifd, SAMPLE_FORMAT) == 3u) return unsupported("floating-point raw data");
  if (l.bits < 1 || l.bits > 16) return unsupported(fmt::format("{}-bit raw samples", l.bits));
  if (l.spp > 1 && first(t, ifd, PLANAR) == 2u) return unsupported("planar raw data");
  switch (l.compression) {
    case 34713: return unsupported("Nikon compressed NEF");
    case 65535: return unsupported("Pentax compressed PEF");
    case 32767: return unsupported("Sony compressed ARW");
    case 1: case 7: case 8: case 34892: case 52546: break;
    default: return unsupported(fmt::format("raw compression scheme {}", l.compression));
  }
  if (auto ok = limits.check(l.width, l.height, 2 * l.spp); !ok) return std::unexpected(ok.error());
  auto segs = segments(t, ifd, l.width, l.height);
  if (!segs) return std::unexpected(segs.error());

  SamplePlane plane;
  plane.width = l.width;
  plane.height = l.height;
  plane.samples_per_pixel = l.spp;
  plane.bits = l.bits;
  const std::uint64_t plane_bytes = l.width * l.height * l.spp * 2;
  try {
    plane.samples = base::pool_mapped_vector<std::uint16_t>(l.width * l.height * l.spp);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit(fmt::format("{} bytes of raw samples could not be allocated", plane_bytes)));
  }
  // Segments are decoded a batch at a time, each batch within what the budget leaves beside the
  // plane, so that no file can make the decoders hold more than that at once (many tile offsets
  // may point at one large tile).
  const std::uint64_t room = limits.max_alloc > plane_bytes ? limits.max_alloc - plane_bytes : 0;
  const std::size_t most = std::max<std::size_t>(base::worker_count(), 1) * 4;
  const std::uint64_t row_pitch = l.width * l.spp;
  std::vector<std::optional<RawError>> failures;
  for (std::size_t begin = 0; begin < segs->size();) {
    std::size_t end = begin;
    std::uint64_t used = 0;
    while (end < segs->size() && end - begin < most) {
      const std::uint64_t need = working_bytes(l, (*segs)[end]);
      // used never exceeds room, so the subtraction cannot wrap.
      if (need > room - used) break;
      used += need;
      ++end;
    }
    // Not even one segment fits; going on would repeat the same empty batch for ever.
    if (end == begin)
      return std::unexpected(RawError::limit(fmt::format("{} bytes exceed {}", plane_bytes + working_bytes(l, (*segs)[begin]),
                                                         limits.max_alloc)));
    // One slot per segment lets workers report without a lock.
    failures.assign(end - begin, std::nullopt);
    base::parallel_for(end - begin, [&](std::size_t k) {
      const Segment& s = (*segs)[begin + k];
      // Caught here so that an allocation failure becomes this segment's error and does not leave
      // the worker.
      try {
        const auto in = segment_bytes(t, l, limits, s);
        if (!in) {
          failures[k] = in.error();
          return;
        }
        // Trims at the edges: a 256-wide tile at x = 768 keeps 232 columns of a 1000-wide plane.
        const std::uint64_t rows = std::min(l.height - s.y, s.height), cols = std::min(l.width - s.x, s.width);
        // Segments lie on a grid without overlap, so the workers never write to the same samples.
        std::uint16_t* const at = plane.samples.data() + s.y * row_pitch + s.x * l.spp;
        if (l.compression == 34892) {
          const JpegTarget target{at, row_pitch, rows, cols * l.spp};
          if (auto ok = lossy_segment(*in, l, limits, s.width, s.height, rows, target); !ok) failures[k] = ok.error();
          return;
        }
        auto decoded = decode_segment(t, *in, l, limits, s, tiff_ep);
        if (!decoded) {
          failures[k] = decoded.error();
          return;
        }
        // The source rows are as wide as the nominal segment, the plane's rows as wide as the
        // image, hence two pitches.
        const std::uint64_t pitch = s.width * l.spp;
        for (std::uint64_t j = 0; j < rows; ++j)
          std::memcpy(at + j * row_pitch, decoded->data() + j * pitch, cols * l.spp * 2);
      } catch (const std::bad_alloc&) {
        failures[k] = RawError::limit("the raw data's tiles could not be given memory");
      }
    });
    // Slots are read in segment order, so the error returned does not depend on which worker
    // finished first.
    for (const auto& f : failures)
      if (f) return std::unexpected(*f);
    begin = end;
  }
  return plane;
}

}  // namespace ostrel::raw
