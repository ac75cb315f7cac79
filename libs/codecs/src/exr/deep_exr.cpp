// The deep OpenEXR chunk reader: offset table, per-chunk sample counts, then the samples, every
// size from the file checked against the file and the budget before it is used.

#include "exr/deep_exr.hpp"

#include <openexr.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>
#include <mutex>

#include "bytes/bytes.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::deep_exr {
namespace {

// Decodes the first deep part of an OpenEXR file into one float list per channel, with an offset
// table that gives each pixel its stretch of samples. decode_deep works in two passes over the
// chunks. The first runs in file-table order, reads the leaders and count tables, and keeps what
// it learns in DeepChunk records. The counts are then summed into sample offsets, and just after
// that can the second pass unpack sample data in parallel, since a pixel's place depends on the
// counts of all pixels before it. Cursor guards the reads, and decompress serves both passes.
CodecError err(std::string message) { return CodecError::malformed(Format::OpenExr, std::move(message)); }
CodecError unsup(std::string message) { return CodecError::unsupported(Format::OpenExr, std::move(message)); }

// A cursor over the whole file that never reads past its end.
struct Cursor {
  // A view of the caller's bytes; the spans handed out by read_exact point into it and live no
  // longer than it does.
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;

  std::expected<std::span<const std::uint8_t>, CodecError> read_exact(std::uint64_t n, const char* label) {
    // pos can also be set directly from outside, so it is tested first. Comparing n with the
    // remainder avoids the overflow that pos + n could have with sizes taken from the file.
    if (pos > data.size() || n > data.size() - pos) {
      return std::unexpected(err(std::string("truncated file while reading ") + label));
    }
    const auto out = data.subspan(pos, n);
    pos += n;
    return out;
  }
  std::expected<void, CodecError> seek_to(std::uint64_t at) {
    // An offset equal to the file size is accepted here; the next read then reports the
    // truncation.
    if (at > data.size()) return std::unexpected(err("chunk offset " + std::to_string(at) + " points past the end of the file"));
    pos = at;
    return {};
  }
  std::expected<std::int32_t, CodecError> i32() {
    auto b = read_exact(4, "an i32");
    if (!b) return std::unexpected(b.error());
    return static_cast<std::int32_t>(bytes::le32(b->data()));
  }
  std::expected<std::uint64_t, CodecError> u64() {
    auto b = read_exact(8, "a u64");
    if (!b) return std::unexpected(b.error());
    return bytes::le64(b->data());
  }
};

// One chunk's block: a rectangle of the data window and its cumulative sample counts.
struct DeepChunk {
  // Positions count from the data window's corner, not in the file's own coordinates, so they
  // index the image arrays directly.
  std::uint32_t x0 = 0, y0 = 0, row_width = 0, rows = 0;
  std::vector<std::uint32_t> cumulative;  // one more than the block's positions
  // Points at the start of the chunk's leader, so the second pass has to step over the leader and
  // the count table again.
  std::uint64_t file_offset = 0;
  std::uint64_t packed_size = 0, unpacked_size = 0;
};

std::expected<void, CodecError> undo_predictor(std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch) {
  // Each byte is stored as the difference from the one before it, plus 128, modulo 256. After 10,
  // a stored 130 gives 10 + 130 - 128 = 12. The loop must run upwards, as it needs the restored
  // neighbour, and before interleaving, as the differences run over the split order.
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = std::uint8_t(out[i - 1] + out[i] - 128);
  interleave_byte_blocks(out, scratch);
  return {};
}

}  // namespace

// The first half holds the bytes of even positions and the second half those of odd ones. Five
// bytes a b c d e become a d b e c: h is 3, so d and e fall between the first three, and the odd
// byte out comes last.
void interleave_byte_blocks(std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& scratch) {
  const std::size_t n = data.size(), half = n / 2, h = n - half;
  scratch.resize(n);
  for (std::size_t i = 0; i < half; ++i) {
    scratch[2 * i] = data[i];
    scratch[2 * i + 1] = data[h + i];
  }
  if (n % 2) scratch[n - 1] = data[h - 1];
  // The buffers trade places, so data has the result and scratch keeps the old contents for reuse.
  data.swap(scratch);
}

// On success out holds exactly the expected number of bytes; callers index it on the strength of
// that.
std::expected<void, CodecError> decompress(int compression, std::span<const std::uint8_t> packed,
                                           std::uint64_t expected, const char* label, std::vector<std::uint8_t>& out) {
  const std::string l = label;
  try {
    // A block whose packed size equals its unpacked size is stored as it is, whatever the
    // compression, and has no predictor to undo. This also serves uncompressed files and empty
    // blocks.
    if (packed.size() == expected) {
      out.assign(packed.begin(), packed.end());
      return {};
    }
    if (compression == EXR_COMPRESSION_NONE) {
      return std::unexpected(err(l + ": expected " + std::to_string(expected) + " uncompressed bytes, found " +
                                 std::to_string(packed.size())));
    }
    out.clear();
    // The expected size comes from the file, so at most 1 MiB is reserved ahead of the data;
    // beyond that the buffer grows as bytes are really produced.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1 << 20)));
    std::vector<std::uint8_t> scratch;
    if (compression == EXR_COMPRESSION_RLE) {
      std::size_t i = 0;
      while (i < packed.size()) {
        // The sign picks the kind of run. A byte 0xFE is -2 and copies the next 2 bytes; 0x03
        // repeats the next byte 4 times.
        const auto c = static_cast<std::int8_t>(packed[i++]);
        if (c < 0) {
          const std::size_t n = static_cast<std::size_t>(-c);
          // Tested before the insert, so a run cannot push the output beyond the expected size.
          if (out.size() + n > expected) return std::unexpected(err(l + ": RLE data expands past " + std::to_string(expected) + " bytes"));
          if (packed.size() - i < n) return std::unexpected(err(l + ": RLE run points past the compressed data"));
          out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i), packed.begin() + static_cast<std::ptrdiff_t>(i + n));
          i += n;
        } else {
          const std::size_t n = static_cast<std::size_t>(c) + 1;
          if (out.size() + n > expected) return std::unexpected(err(l + ": RLE data expands past " + std::to_string(expected) + " bytes"));
          if (i >= packed.size()) return std::unexpected(err(l + ": RLE run points past the compressed data"));
          out.insert(out.end(), n, packed[i++]);
        }
      }
      if (out.size() != expected) {
        return std::unexpected(err(l + ": RLE data expands to " + std::to_string(out.size()) + " bytes, expected " +
                                   std::to_string(expected)));
      }
      return undo_predictor(out, scratch);
    }
    // ZIPS: one zlib stream, inflated in growing steps up to exactly the expected size.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::unexpected(err(l + ": zlib data is malformed"));
    z.next_in = const_cast<Bytef*>(packed.data());
    // zlib counts its input in 32 bits, so the length is clamped before the cast.
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(packed.size(), 0xFFFFFFFFu));
    int rv = Z_OK;
    while (out.size() < expected && rv != Z_STREAM_END) {
      // The output grows by 8192, 8192, 16384 and so on, doubling, and the last step is cut to
      // what is still expected. Memory thus follows the data produced, not the declared size.
      const std::size_t step = std::min<std::uint64_t>(std::max<std::size_t>(out.size(), 8192), expected - out.size());
      const std::size_t before = out.size();
      out.resize(before + step);
      z.next_out = out.data() + before;
      z.avail_out = static_cast<uInt>(step);
      rv = inflate(&z, Z_NO_FLUSH);
      // Cut back to the bytes inflate wrote, so that out.size() measures real progress for the
      // loop and for the length test below it.
      out.resize(before + step - z.avail_out);
      // Z_BUF_ERROR, which zlib returns when it can make no progress, ends here too, so a stream
      // that is cut off may be reported as malformed.
      if (rv != Z_OK && rv != Z_STREAM_END) {
        inflateEnd(&z);
        return std::unexpected(err(l + ": zlib data is malformed"));
      }
      if (rv == Z_OK && z.avail_out == step && z.avail_in == 0) break;  // no progress and nothing left
    }
    if (out.size() < expected) {
      inflateEnd(&z);
      return std::unexpected(err(l + ": zlib data expands to " + std::to_string(out.size()) + " bytes, expected " +
                                 std::to_string(expected)));
    }
    // The output is full but the stream has not said it is finished: either its trailer is still
    // to come or it holds more data. One spare byte of room tells them apart, and the block is
    // refused if that byte gets filled.
    if (rv != Z_STREAM_END) {
      std::uint8_t extra;
      z.next_out = &extra;
      z.avail_out = 1;
      const int more = inflate(&z, Z_NO_FLUSH);
      if ((more == Z_OK || more == Z_STREAM_END) && z.avail_out == 0) {
        inflateEnd(&z);
        return std::unexpected(err(l + ": zlib data expands past " + std::to_string(expected) + " bytes"));
      }
    }
    inflateEnd(&z);
    return undo_predictor(out, scratch);
  } catch (const std::bad_alloc&) {
    // The sizes come from the file, so running out of memory is reported as a limit error and does
    // not leave the function as an exception.
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(expected) + " bytes for " + l));
  }
}

// Gives the position just after the headers, where the chunk offset tables begin.
std::expected<std::uint64_t, CodecError> header_end(std::span<const std::uint8_t> bytes) {
  const exr::WalkedHeaders walked = exr::walk_headers(bytes);
  if (walked.cut_short) return std::unexpected(err("invalid: reference to missing bytes"));
  if (walked.negative_size) return std::unexpected(err("invalid: an attribute declares a negative size"));
  return walked.end;
}

std::expected<DeepImage, CodecError> decode_deep(const exr::Meta& meta, std::span<const std::uint8_t> bytes,
                                                 const Limits& limits) {
  // The number of parts serves as the value for none found.
  std::size_t part = meta.parts.size();
  for (std::size_t p = 0; p < meta.parts.size(); ++p) {
    if (meta.parts[p].deep()) {
      part = p;
      break;
    }
  }
  if (part == meta.parts.size()) return std::unexpected(unsup("the file has no deep part"));
  const exr::PartHeader& h = meta.parts[part];
  // decompress treats anything other than none and RLE as a zlib stream, so other methods have to
  // be stopped here.
  if (h.compression != EXR_COMPRESSION_NONE && h.compression != EXR_COMPRESSION_RLE &&
      h.compression != EXR_COMPRESSION_ZIPS) {
    return std::unexpected(exr::deep_compression_refused(h.compression));
  }
  if (h.width() == 0 || h.height() == 0) return std::unexpected(err("the data window is empty"));
  // The sizes are 64-bit until this test shows that they fit the 32-bit casts below.
  if (h.width() >> 32 || h.height() >> 32) return std::unexpected(err("the data window is too large"));
  const auto width = static_cast<std::uint32_t>(h.width()), height = static_cast<std::uint32_t>(h.height());
  const std::size_t nch = h.channels.size();
  // Samples are kept as 4-byte floats whatever the file stores. This budget covers one sample per
  // pixel and channel; the real total is tested once the counts are known. An image without
  // channels is charged as one.
  if (auto ok = limits.check_bytes(width, height, 4 * std::max<std::uint64_t>(nch, 1)); !ok) {
    return std::unexpected(ok.error());
  }
  DeepImage out;
  out.width = width;
  out.height = height;
  {
    const exr::Box& d = h.display_window;
    // Window bounds are inclusive, so 0 to 1919 is 1920 wide. The 64-bit difference cannot
    // overflow, and an inverted window is taken as 1.
    const std::int64_t dw = std::max<std::int64_t>(std::int64_t(d.x1) - d.x0 + 1, 1);
    const std::int64_t dh = std::max<std::int64_t>(std::int64_t(d.y1) - d.y0 + 1, 1);
    out.display_width = static_cast<std::uint32_t>(std::min<std::int64_t>(dw, 0xFFFFFFFF));
    out.display_height = static_cast<std::uint32_t>(std::min<std::int64_t>(dh, 0xFFFFFFFF));
    // Where the data window's corner lies within the display window; negative when the render
    // reaches beyond the frame on the left or top.
    const std::int64_t ox = std::int64_t(h.data_window.x0) - d.x0, oy = std::int64_t(h.data_window.y0) - d.y0;
    // The data window goes on the display window's stage when the two overlap: an overscan render
    // is cropped to the frame and a data window off to one side keeps its place in it.
    const bool overlap = ox < dw && oy < dh && ox + std::int64_t(width) > 0 && oy + std::int64_t(height) > 0;
    // The sides and the budget are tested as well as the overlap, because a small data window may
    // come with a huge display window. When this is false the offsets keep their defaults.
    out.fits_display_window = dw <= 32768 && dh <= 32768 && overlap &&
                              limits.check_bytes(out.display_width, out.display_height, 4).has_value();
    if (out.fits_display_window) {
      out.offset_x = static_cast<std::int32_t>(ox);
      out.offset_y = static_cast<std::int32_t>(oy);
    }
  }
  // Bytes one sample takes in the file over all channels: two half channels and one float channel
  // make 8. It is compared with the declared data sizes, not with memory use.
  std::uint64_t sample_bytes = 0;
  for (const exr::ChannelInfo& c : h.channels) sample_bytes += c.type == EXR_PIXEL_HALF ? 2 : 4;

  auto table_start = header_end(bytes);
  if (!table_start) return std::unexpected(table_start.error());
  Cursor cur{bytes, 0};
  // The offset tables of all parts follow the headers in part order, 8 bytes an entry, so those of
  // earlier parts are stepped over.
  std::uint64_t skip = *table_start;
  for (std::size_t p = 0; p < part; ++p) {
    const std::uint64_t n = std::uint64_t(std::clamp<std::int32_t>(meta.parts[p].chunk_count, 0, 16777216));
    // An overflow turns into the largest value, which seek_to then refuses.
    skip = bytes::add(skip, n * 8).value_or(~std::uint64_t(0));
  }
  if (auto ok = cur.seek_to(skip); !ok) return std::unexpected(ok.error());
  const std::uint64_t chunk_count = std::uint64_t(std::max<std::int32_t>(h.chunk_count, 0));
  std::vector<std::uint64_t> offsets;
  // The reservation is capped because the count comes from the file; a false count runs into the
  // end of the file while the entries are read.
  offsets.reserve(std::min<std::uint64_t>(chunk_count, 1 << 20));
  for (std::uint64_t i = 0; i < chunk_count; ++i) {
    auto v = cur.u64();
    if (!v) return std::unexpected(v.error());
    offsets.push_back(*v);
  }
  // Chunk data cannot begin before the end of this part's table, so this is the lower bound for
  // the offsets.
  const std::uint64_t chunk_area = cur.pos;

  // Block geometry.
  const bool tiled = h.storage == exr::Storage::DeepTiled;
  // Without tiles, a block is one scan line as wide as the data window.
  std::uint64_t blocks = height, tiles_x = 1;
  std::uint32_t tw = width, th = 1;
  if (tiled) {
    if (h.level_mode != 0) return std::unexpected(unsup("deep mip-map or rip-map tiles (single-level tiles are supported)"));
    // A tile size of zero becomes 1 so that the divisions below are defined.
    tw = std::max<std::uint32_t>(h.tile_width, 1);
    th = std::max<std::uint32_t>(h.tile_height, 1);
    // Rounds up, so a partial tile at the edge counts: a width of 100 with tiles of 64 needs 2.
    tiles_x = (std::uint64_t(width) + tw - 1) / tw;
    const std::uint64_t tiles_y = (std::uint64_t(height) + th - 1) / th;
    auto count = bytes::mul(tiles_x, tiles_y);
    if (!count) return std::unexpected(err("tile count overflows"));
    blocks = *count;
  }

  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> seen;
  std::vector<DeepChunk> chunks;
  try {
    // Zeroed entries per pixel and per block; the width × height product fits because both are
    // 32-bit values multiplied as 64-bit.
    counts.assign(std::size_t(width) * height, 0);
    seen.assign(blocks, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(std::uint64_t(width) * height) +
                                             " elements for the image"));
  }
  std::vector<std::uint8_t> table, scratch;
  for (const std::uint64_t offset : offsets) {
    if (offset < chunk_area || offset >= bytes.size()) {
      return std::unexpected(err("chunk offset " + std::to_string(offset) + " is outside the chunk area of the file"));
    }
    cur.pos = offset;
    // In a multipart file the part number comes before the rest of the leader, and the second pass
    // has to skip the same 4 bytes.
    if (meta.multipart()) {
      auto declared = cur.i32();
      if (!declared) return std::unexpected(declared.error());
      // The sign is tested before the cast, which would turn a negative number into a huge index.
      if (*declared < 0 || std::size_t(*declared) != part) {
        return std::unexpected(err("chunk declares part " + std::to_string(*declared) + ", expected " + std::to_string(part)));
      }
    }
    DeepChunk chunk;
    chunk.file_offset = offset;
    std::uint64_t block;
    if (!tiled) {
      auto y = cur.i32();
      if (!y) return std::unexpected(y.error());
      // The stored y is in the file's coordinates; the subtraction is done in 64 bits because both
      // ends may lie anywhere in the 32-bit range.
      const std::int64_t b = std::int64_t(*y) - h.data_window.y0;
      if (b < 0 || std::uint64_t(b) >= height) {
        return std::unexpected(err("scan line block y=" + std::to_string(*y) + " is outside the data window"));
      }
      block = std::uint64_t(b);
      chunk.x0 = 0;
      chunk.y0 = static_cast<std::uint32_t>(b);
      chunk.row_width = width;
      chunk.rows = 1;
    } else {
      // Tile column, tile row, then the two level numbers.
      std::int32_t v[4];
      for (std::int32_t& x : v) {
        auto r = cur.i32();
        if (!r) return std::unexpected(r.error());
        x = *r;
      }
      if (v[2] != 0 || v[3] != 0) {
        return std::unexpected(err("deep tile at level (" + std::to_string(v[2]) + "," + std::to_string(v[3]) +
                                   "); only level 0 exists in a single-level file"));
      }
      if (v[0] < 0 || v[1] < 0 || std::uint64_t(v[0]) >= tiles_x || std::uint64_t(v[1]) * th >= height) {
        return std::unexpected(err("tile (" + std::to_string(v[0]) + "," + std::to_string(v[1]) +
                                   ") is outside the data window"));
      }
      block = std::uint64_t(v[1]) * tiles_x + std::uint64_t(v[0]);
      chunk.x0 = static_cast<std::uint32_t>(std::uint64_t(v[0]) * tw);
      chunk.y0 = static_cast<std::uint32_t>(std::uint64_t(v[1]) * th);
      // Tiles at the right edge are cut to the window: with a width of 100 and tiles of 64, column
      // 1 starts at 64 and is 36 wide. Rows are cut the same way below.
      chunk.row_width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, std::uint64_t(chunk.x0) + tw) - chunk.x0);
      chunk.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t(chunk.y0) + th) - chunk.y0);
    }
    // A second chunk for the same block would overwrite its counts and make two threads write the
    // same samples in the second pass, which takes no locks.
    if (seen[block]) return std::unexpected(err("two chunks cover block " + std::to_string(block)));
    seen[block] = 1;
    // Three sizes follow in this order: the packed count table, the packed samples, the unpacked
    // samples.
    auto table_size = cur.u64();
    if (!table_size) return std::unexpected(table_size.error());
    auto packed_size = cur.u64();
    if (!packed_size) return std::unexpected(packed_size.error());
    auto unpacked_size = cur.u64();
    if (!unpacked_size) return std::unexpected(unpacked_size.error());
    const std::uint64_t left = bytes.size() - cur.pos;
    // Subtracting one size at a time keeps false 64-bit sizes from wrapping in a sum.
    if (*table_size > left || *packed_size > left - *table_size) {
      return std::unexpected(err("deep chunk sizes point past the end of the file"));
    }
    auto packed_table = cur.read_exact(*table_size, "the sample-count table");
    if (!packed_table) return std::unexpected(packed_table.error());
    chunk.packed_size = *packed_size;
    chunk.unpacked_size = *unpacked_size;
    const std::uint64_t n = std::uint64_t(chunk.row_width) * chunk.rows;
    // A table stored as it is needs one copy of 4 bytes a pixel; a compressed one needs a second
    // copy for the interleaving.
    const std::uint64_t need = *table_size == n * 4 ? n * 4 : n * 8;
    if (need > limits.max_alloc) {
      return std::unexpected(CodecError::limit("the sample-count table needs " + std::to_string(need) +
                                               " bytes including decompression scratch, exceeding max_alloc " +
                                               std::to_string(limits.max_alloc)));
    }
    // For a tile cut by the window edge, the table is accepted either at the full tile size or at
    // the clipped one.
    const bool clipped = tiled && n != std::uint64_t(tw) * th;
    if (!clipped) {
      if (auto ok = decompress(h.compression, *packed_table, n * 4, "the sample-count table", table); !ok) {
        return std::unexpected(ok.error());
      }
    } else {
      const auto full = bytes::mul(std::uint64_t(tw) * th, 8);
      // A placeholder that both branches below replace.
      std::expected<void, CodecError> ok = std::unexpected(err(""));
      if (full && *full <= limits.max_alloc) {
        // The full size is tried first and the clipped size if that fails; an error from the
        // second attempt is the one reported.
        ok = decompress(h.compression, *packed_table, std::uint64_t(tw) * th * 4, "the sample-count table", table);
        if (!ok) ok = decompress(h.compression, *packed_table, n * 4, "the sample-count table", table);
      } else {
        ok = decompress(h.compression, *packed_table, n * 4, "the sample-count table", table);
        if (!ok) {
          // The full size was too large to try, so the failure is reported as a matter of budget
          // and not as malformed data.
          return std::unexpected(CodecError::limit(
              "the sample-count table of a " + std::to_string(tw) + "x" + std::to_string(th) +
              " deep tile does not decode at the clipped size, and at the full tile size it needs " +
              std::to_string(full.value_or(~std::uint64_t(0))) + " bytes with its scratch copy, exceeding max_alloc " +
              std::to_string(limits.max_alloc)));
        }
      }
      if (!ok) return std::unexpected(ok.error());
    }
    // A table unpacked at the full tile size is longer than needed; its first n entries are used,
    // taken at the clipped row width.
    if (table.size() / 4 < n) return std::unexpected(err("the count table is short"));
    chunk.cumulative.reserve(n + 1);
    chunk.cumulative.push_back(0);
    // The stored counts add up along a row and start again at the next, while cumulative runs
    // through the whole block. Rows 1, 3 and 2, 2 become 0, 1, 3, 5, 5, with pixel counts 1, 2, 2
    // and 0. base holds the total of the finished rows.
    std::uint32_t base = 0, previous = 0;
    for (std::uint32_t r = 0; r < chunk.rows; ++r) {
      if (r > 0) {
        if (__builtin_add_overflow(base, previous, &base)) return std::unexpected(err("the block's sample count overflows"));
        previous = 0;
      }
      for (std::uint32_t x = 0; x < chunk.row_width; ++x) {
        const std::size_t k = std::size_t(r) * chunk.row_width + x;
        const std::uint32_t entry = bytes::le32(table.data() + 4 * k);
        // A falling entry would make the unsigned subtraction below wrap to a huge count.
        if (entry < previous) return std::unexpected(err("the sample-count table decreases (malformed cumulative counts)"));
        const std::uint64_t pixel = std::uint64_t(chunk.y0 + r) * width + chunk.x0 + x;
        if (pixel < counts.size()) counts[pixel] = entry - previous;
        std::uint32_t total;
        if (__builtin_add_overflow(base, entry, &total)) return std::unexpected(err("the block's sample count overflows"));
        chunk.cumulative.push_back(total);
        previous = entry;
      }
    }
    const auto implied = bytes::mul(chunk.cumulative.back(), sample_bytes);
    if (!implied) return std::unexpected(err("the sample data size overflows"));
    // The second pass walks the unpacked data by these counts, so the declared size has to agree
    // exactly with them.
    if (*implied != chunk.unpacked_size) {
      return std::unexpected(err("the chunk declares " + std::to_string(chunk.unpacked_size) +
                                 " bytes of sample data, the count table implies " + std::to_string(*implied)));
    }
    chunks.push_back(std::move(chunk));
  }
  std::uint64_t missing = 0;
  for (std::uint8_t s : seen) missing += s == 0;
  // Together with the refusal of duplicates, this shows that each block came exactly once. A chunk
  // count that is too small or negative in the header is also caught here.
  if (missing) {
    return std::unexpected(err(std::to_string(missing) + " of " + std::to_string(blocks) +
                               " chunks are missing from the offset table"));
  }

  // Running totals with one extra entry, so pixel p owns the samples from entry p up to entry p +
  // 1, and an empty pixel has two equal entries. Counts 1, 2, 2, 0 give 0, 1, 3, 5, 5.
  out.sample_offsets.resize(counts.size() + 1);
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < counts.size(); ++p) {
    out.sample_offsets[p] = total;
    if (__builtin_add_overflow(total, std::uint64_t(counts[p]), &total)) {
      return std::unexpected(err("the total sample count overflows"));
    }
  }
  out.sample_offsets.back() = total;
  // The memory for the floats, which for half channels is twice what the file holds. It is tested
  // before the lists are made.
  const auto sample_buffer = bytes::mul(total, 4 * nch);
  if (!sample_buffer) return std::unexpected(err("the sample buffer size overflows"));
  if (*sample_buffer > limits.max_alloc) {
    return std::unexpected(CodecError::limit("deep samples need " + std::to_string(*sample_buffer) +
                                             " bytes, exceeding max_alloc " + std::to_string(limits.max_alloc)));
  }
  std::vector<std::uint32_t> sizes;
  try {
    for (const exr::ChannelInfo& c : h.channels) {
      out.channels.push_back({c.name, std::vector<float>(total, 0.0f),
                              c.type == EXR_PIXEL_HALF ? SampleType::F16 : SampleType::F32});
      // Bytes per stored sample, in the same order as the channels.
      sizes.push_back(c.type == EXR_PIXEL_HALF ? 2 : 4);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(total) + " elements for the image"));
  }

  // Second pass: the samples. Chunks cover disjoint pixels, so they fill the lists in parallel.
  exr::EarliestFault<CodecError> fault;
  // Depths only order the samples, and order a NaN as its own: they are kept as they are.
  std::vector<char> picture(nch);
  bool all_half = true;
  for (std::size_t ch = 0; ch < nch; ++ch) {
    picture[ch] = h.channels[ch].name != "Z" && h.channels[ch].name != "ZBack";
    // One float or integer channel outside the depths is enough to raise the limit to the largest
    // float; the type of a depth channel has no say.
    if (picture[ch]) all_half = all_half && h.channels[ch].type == EXR_PIXEL_HALF;
  }
  // An infinity is read as the largest value the flat picture's samples are said to hold.
  const float largest = all_half ? HALF_LARGEST : FLT_MAX;
  NonFiniteTally tally;
  base::parallel_for_ranges(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint8_t> data;
    // This tally belongs to the range and hides the block flags of the same name from the first
    // pass.
    NonFinite seen;
    for (std::size_t ci = begin; ci < end && fault.reaches(ci); ++ci) {
      // Keeps the error together with its chunk's index. Returning it leaves the whole range,
      // including its tally, which does not matter because decode_deep then returns the error and
      // no image.
      const auto fail = [&](CodecError e) { fault.record(ci, std::move(e)); };
      const DeepChunk& chunk = chunks[ci];
      Cursor c{bytes, chunk.file_offset};
      // The chunk's leader was checked in the first pass; only its sizes decide where the data is.
      c.pos += (meta.multipart() ? 4 : 0) + (tiled ? 16 : 4);
      // The table size is not kept in DeepChunk, so it is read again to find where the samples
      // begin.
      auto table_size = c.u64();
      if (!table_size) return fail(table_size.error());
      // Steps over the packed and unpacked sizes, which the first pass has stored.
      c.pos += 16;
      if (!c.read_exact(*table_size, "the sample-count table")) return fail(err("truncated file while reading the sample-count table"));
      auto packed = c.read_exact(chunk.packed_size, "the deep sample data");
      if (!packed) return fail(packed.error());
      if (auto ok = decompress(h.compression, *packed, chunk.unpacked_size, "the deep sample data", data); !ok) {
        return fail(ok.error());
      }
      // Sample data is ordered by row, then by channel, then by pixel: all of a row's samples for
      // one channel lie together. at marks the start of the current stretch.
      std::uint64_t at = 0;
      for (std::uint32_t r = 0; r < chunk.rows; ++r) {
        const std::size_t row_start = std::size_t(r) * chunk.row_width;
        const std::uint64_t row_base = chunk.cumulative[row_start];
        const std::uint64_t row_count = chunk.cumulative[row_start + chunk.row_width] - row_base;
        for (std::size_t ch = 0; ch < nch; ++ch) {
          const std::uint64_t stretch = row_count * sizes[ch];
          if (stretch > data.size() - at) return fail(err("the sample data is short"));
          const std::uint8_t* src = data.data() + at;
          float* dst = out.channels[ch].samples.data();
          for (std::uint32_t x = 0; x < chunk.row_width; ++x) {
            const std::size_t k = row_start + x;
            // Positions within the row's stretch, hence the subtraction of the row's base. They
            // are equal for a pixel without samples, and the loop below is then skipped.
            const std::uint64_t first = chunk.cumulative[k] - row_base, last = chunk.cumulative[k + 1] - row_base;
            const std::uint64_t pixel = std::uint64_t(chunk.y0 + r) * width + chunk.x0 + x;
            // The destination follows the pixel order of the whole image, not of the chunk; with
            // several tiles side by side, the rows of one tile are not adjacent in the lists.
            std::uint64_t o = out.sample_offsets[pixel];
            for (std::uint64_t s = first; s < last; ++s, ++o) {
              const std::uint8_t* v = src + s * sizes[ch];
              const int type = h.channels[ch].type;
              if (type == EXR_PIXEL_HALF) {
                dst[o] = f16_to_f32(bytes::le16(v));
                // Depth channels skip this step and keep their infinities and NaNs.
                if (picture[ch]) dst[o] = finite_sample(dst[o], seen, largest);
              } else if (type == EXR_PIXEL_FLOAT) {
                const std::uint32_t b = bytes::le32(v);
                std::memcpy(&dst[o], &b, 4);
                if (picture[ch]) dst[o] = finite_sample(dst[o], seen, largest);
              } else {
                // Integer samples are turned into floats, which are exact up to 2^24; 16777217
                // becomes 16777216.
                dst[o] = static_cast<float>(bytes::le32(v));
              }
            }
          }
          // Advances even when the row is empty or the channel is a depth, since the next stretch
          // begins right behind this one.
          at += stretch;
        }
      }
    }
    // The range's counts are added once at its end, so threads do not meet at the shared tally for
    // each sample.
    tally.add(seen);
  });
  // Tested before out is completed, since a failed chunk leaves zeros in the lists.
  if (fault.fault()) return std::unexpected(*fault.fault());
  out.non_finite = tally.total();
  out.non_finite_sample = all_half ? SampleType::F16 : SampleType::F32;
  return out;
}

}  // namespace ostrel::codecs::deep_exr
