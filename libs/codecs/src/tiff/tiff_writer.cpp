// The TIFF file writer: directories and their out-of-line values, strips compressed one by one (in
// parallel, appended in order), and the image directory written last.

#include "tiff/tiff_writer.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "tiff/tiff_decode.hpp"

namespace ostrel::codecs::tiff {
namespace {

// Bytes of v above size are dropped without notice, so a caller narrowing a 64-bit value has to
// check its range first.
void put_le(std::uint8_t* p, std::uint64_t v, unsigned size) {
  for (unsigned k = 0; k < size; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

// value holds the bytes as they go into the file, already little-endian, and count is in units of
// type; the two are not compared here. Adding a tag again replaces its entry, but out-of-line
// bytes written for the earlier one stay in the output.
std::expected<void, std::string> TiffEncoder::add(DirectoryBuilder& dir, std::uint16_t tag, std::uint16_t type,
                                                  std::uint64_t count, std::span<const std::uint8_t> value) {
  if (!big_ && count >= (1ull << 32)) return std::unexpected(std::string(SIZE_LIMITS));
  DirectoryBuilder::Raw raw;
  raw.type = type;
  raw.count = count;
  const std::size_t field = big_ ? 8 : 4;
  // Small values sit at the start of the field. In a classic file two SHORTs are stored inline,
  // while three take 6 bytes and go out of line.
  if (value.size() <= field) {
    std::memcpy(raw.value, value.data(), value.size());
  } else {
    // Values start on a word boundary, as readers expect of offsets.
    pad_to(2);
    // Taken after the padding and before the write, so that it is the offset of the value's first
    // byte.
    const std::uint64_t at = position();
    if (!big_ && at >= (1ull << 32)) return std::unexpected(std::string(SIZE_LIMITS));
    write_raw(value);
    put_le(raw.value, at, static_cast<unsigned>(field));
  }
  dir.entries[tag] = raw;
  return {};
}

// Lets write send a value straight to the sink instead of building it in memory. The count is the
// number of bytes written, so type must be one byte wide. The encoder needs a sink for this.
std::expected<void, std::string> TiffEncoder::stream(
    DirectoryBuilder& dir, std::uint16_t tag, std::uint16_t type,
    const std::function<std::expected<void, std::string>(ByteSink&)>& write) {
  pad_to(2);
  const std::uint64_t at = position();
  if (!big_ && at >= (1ull << 32)) return std::unexpected(std::string(SIZE_LIMITS));
  // What is buffered must reach the sink first, or the streamed bytes would land ahead of it and
  // at would be wrong.
  sink_->write(out_);
  out_.clear();
  if (auto written = write(*sink_); !written) return written;
  const std::uint64_t count = sink_->size() - at;
  // The streamed bytes did not pass through out_, so base_ is brought up to the sink's new length
  // here.
  base_ = sink_->size();
  // The length is known only after the write, so a classic file can fail here with the bytes
  // already in the sink.
  if (!big_ && (count >= (1ull << 32) || base_ >= (1ull << 32)))
    return std::unexpected(std::string(SIZE_LIMITS));
  DirectoryBuilder::Raw raw;
  raw.type = type;
  raw.count = count;
  put_le(raw.value, at, big_ ? 8 : 4);
  dir.entries[tag] = raw;
  return {};
}

std::expected<void, std::string> TiffEncoder::add_shorts(DirectoryBuilder& dir, std::uint16_t tag,
                                                         std::span<const std::uint16_t> values) {
  std::vector<std::uint8_t> b(values.size() * 2);
  for (std::size_t k = 0; k < values.size(); ++k) put_le(&b[2 * k], values[k], 2);
  return add(dir, tag, 3, values.size(), b);
}

std::expected<void, std::string> TiffEncoder::add_long(DirectoryBuilder& dir, std::uint16_t tag, std::uint32_t value) {
  std::uint8_t b[4];
  put_le(b, value, 4);
  return add(dir, tag, 4, 1, b);
}

std::expected<void, std::string> TiffEncoder::add_rational(DirectoryBuilder& dir, std::uint16_t tag, std::uint32_t num,
                                                           std::uint32_t den) {
  std::uint8_t b[8];
  put_le(b, num, 4);
  put_le(b + 4, den, 4);
  return add(dir, tag, 5, 1, b);
}

// Refuses text that would not survive as TIFF ASCII instead of altering it. The closing NUL is
// part of the count: "abc" is stored with count 4.
std::expected<void, std::string> TiffEncoder::add_ascii(DirectoryBuilder& dir, std::uint16_t tag, std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == 0 || static_cast<unsigned char>(c) >= 0x80; })) {
    return std::unexpected(std::string("ASCII text holds a NUL or a non-ASCII character"));
  }
  std::vector<std::uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return add(dir, tag, 2, b.size(), b);
}

std::expected<void, std::string> TiffEncoder::add_offset(DirectoryBuilder& dir, std::uint16_t tag,
                                                         std::uint64_t offset) {
  const std::uint64_t v[1] = {offset};
  return add_offsets(dir, tag, v);
}

// Writes LONG8 in BigTIFF and LONG in a classic file. One value of 2^32 or more fails the call
// before any byte is written.
std::expected<void, std::string> TiffEncoder::add_offsets(DirectoryBuilder& dir, std::uint16_t tag,
                                                          std::span<const std::uint64_t> values) {
  const unsigned size = big_ ? 8 : 4;
  std::vector<std::uint8_t> b(values.size() * size);
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!big_ && values[k] >= (1ull << 32)) return std::unexpected(std::string(SIZE_LIMITS));
    put_le(&b[k * size], values[k], size);
  }
  return add(dir, tag, big_ ? 16 : 4, values.size(), b);
}

// Writes the directory table and returns its offset, for the header or for a pointer tag.
// Out-of-line values must have been added already, as the table holds their offsets.
std::expected<std::uint64_t, std::string> TiffEncoder::finish(const DirectoryBuilder& dir) {
  pad_to(2);
  const std::uint64_t at = position();
  if (!big_ && at >= (1ull << 32)) return std::unexpected(std::string(SIZE_LIMITS));
  const unsigned count_size = big_ ? 8 : 2, entry = big_ ? 20 : 12, field = big_ ? 8 : 4;
  // The zero fill also supplies the last field, the next pointer, where 0 ends the chain. Fifteen
  // entries in a classic file take 2 + 180 + 4 = 186 bytes.
  std::vector<std::uint8_t> b(count_size + dir.entries.size() * entry + field, 0);
  put_le(b.data(), dir.entries.size(), count_size);
  std::size_t pos = count_size;
  // TIFF wants the tags in ascending order, and the table takes whatever order dir.entries yields.
  for (const auto& [tag, raw] : dir.entries) {
    put_le(&b[pos], tag, 2);
    put_le(&b[pos + 2], raw.type, 2);
    put_le(&b[pos + 4], raw.count, big_ ? 8 : 4);
    std::memcpy(&b[pos + (big_ ? 12 : 8)], raw.value, field);
    pos += entry;
  }
  write_raw(b);
  return at;
}

// Patches the header inside out_, so the header must still be at its front. stream() empties out_,
// after which this no longer reaches the header.
void TiffEncoder::set_first_directory(std::uint64_t offset) { put_le(out_.data() + (big_ ? 8 : 4), offset, big_ ? 8 : 4); }

// ---- compressors --------------------------------------------------------------------------------

void lzw_compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  // Codes 0 to 255 are single bytes, and new strings are numbered from 258. Stopping at 4094 keeps
  // every code within 12 bits.
  constexpr int CLEAR = 256, EOI = 257, FIRST = 258, MAX_FREE = 4094;
  // Open-addressed table of (prefix code, byte) → code, at most half full. A clear starts a new
  // generation instead of wiping the table.
  constexpr std::uint32_t BITS = 13, SIZE = 1u << BITS;
  // key packs the prefix code above the next byte. A slot whose generation differs from the
  // current one counts as empty, which is why counting starts at 1 while fresh slots hold 0.
  struct Slot {
    std::uint32_t key = 0;
    std::uint16_t code = 0;
    std::uint16_t generation = 0;
  };
  std::vector<Slot> table(SIZE);
  std::uint16_t generation = 1;
  std::uint64_t acc = 0;
  int acc_bits = 0, nbits = 9, free_ent = FIRST;
  // Packs codes with the high bit first. Fewer than 8 bits remain pending after each call, so a
  // code of up to 12 bits fits easily, and older bits that shift out of the top of acc were
  // already written.
  auto emit = [&](int code) {
    acc = (acc << nbits) | static_cast<std::uint64_t>(code);
    acc_bits += nbits;
    while (acc_bits >= 8) {
      acc_bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> acc_bits));
    }
  };
  auto reset = [&] {
    // When the 16-bit counter wraps, slots from long ago could look current again, so this is the
    // one time the table is really wiped.
    if (++generation == 0) {
      std::fill(table.begin(), table.end(), Slot{});
      generation = 1;
    }
    nbits = 9;
    free_ent = FIRST;
  };
  // After each new entry the code width follows the table; a full table starts over.
  auto grow = [&] {
    // The width grows from 9 to 10 bits when free_ent reaches 512, one step ahead of need, to
    // match the decoder, whose table lags by one entry. The clear code itself still goes out at
    // the old width.
    ++free_ent;
    if (free_ent == MAX_FREE) {
      emit(CLEAR);
      reset();
    } else if (free_ent > (1 << nbits) - 1) {
      ++nbits;
    }
  };
  emit(CLEAR);
  if (!in.empty()) {
    std::uint32_t ent = in[0];
    // ent is the code of the longest known string ending at the previous byte. A hit extends it; a
    // miss emits it, records the extended string and restarts from the current byte. Four bytes of
    // 97 become the codes 256, 97, 258, 97, 257.
    for (std::size_t k = 1; k < in.size(); ++k) {
      const std::uint32_t key = (ent << 8) | in[k];
      // Keeps the top 13 bits of the product, an index from 0 to 8191.
      std::uint32_t h = (key * 2654435761u) >> (32 - BITS);
      while (table[h].generation == generation && table[h].key != key) h = (h + 1) & (SIZE - 1);
      if (table[h].generation == generation) {
        ent = table[h].code;
        continue;
      }
      emit(static_cast<int>(ent));
      table[h] = {key, static_cast<std::uint16_t>(free_ent), generation};
      // The restart value is a plain byte, so it stays valid when grow() clears the table just
      // after.
      ent = in[k];
      grow();
    }
    emit(static_cast<int>(ent));
    // No string is recorded for the last code, but the decoder still counts one, so the width has
    // to advance here or the end code could be written too narrow.
    grow();
  }
  emit(EOI);
  // Pads the last byte with zero bits on the right. The five 9-bit codes of the example above make
  // 45 bits, so 5 remain and 3 zeros are added.
  if (acc_bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - acc_bits)));
}

// Appends to out, so a caller can pack several rows in a row. The bytes 5 5 5 5 7 8 become 253 5
// and then 1 7 8.
void packbits_compress(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  std::size_t k = 0;
  const std::size_t n = row.size();
  while (k < n) {
    std::size_t run = 1;
    while (k + run < n && run < 128 && row[k + run] == row[k]) ++run;
    // A run of two saves nothing and would split a literal, so it is left to the literal branch.
    if (run >= 3) {
      // A run of 3 to 128 gives a header from 254 down to 129. The value 128, which PackBits
      // treats as a no-op, cannot occur.
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(row[k]);
      k += run;
      continue;
    }
    // A literal stretch, up to the next run of three.
    std::size_t end = k;
    while (end < n && end - k < 128) {
      // Cannot be true on the first pass, because a run of three at k was handled above. Each
      // literal therefore holds at least one byte and the outer loop always advances.
      if (end + 2 < n && row[end] == row[end + 1] && row[end] == row[end + 2]) break;
      ++end;
    }
    // 1 to 128 literal bytes give a header of 0 to 127.
    out.push_back(static_cast<std::uint8_t>(end - k - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(k), row.begin() + static_cast<std::ptrdiff_t>(end));
    k = end;
  }
}

// Replaces the contents of out, unlike the two compressors above, which append. The output is a
// zlib stream at level 6.
bool deflate_compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  // The bound is the worst case zlib promises for this length, so the buffer cannot be too small;
  // the second resize cuts it to what was written.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) return false;
  out.resize(size);
  return true;
}

// ---- the image writer ---------------------------------------------------------------------------

namespace {

struct Descriptor {
  std::uint16_t photometric;
  std::uint16_t samples;
  std::uint16_t bits;
  std::uint16_t sample_format;
};

// Gives the tag values for a pixel layout. The photometric code ignores alpha, while the sample
// count includes it: RGB with alpha is photometric 2 with 4 samples. Layouts not listed count as
// grey, 1.
Descriptor describe(ChannelLayout layout, SampleType sample) {
  const std::uint16_t bits = sample == SampleType::U8 ? 8 : sample == SampleType::F32 ? 32 : 16;
  const std::uint16_t format = sample == SampleType::F32 ? 3 : 1;
  std::uint16_t photometric = 1;
  switch (without_alpha(layout)) {
    case ChannelLayout::Rgb: photometric = 2; break;
    case ChannelLayout::Cmyk: photometric = 5; break;
    case ChannelLayout::Lab: photometric = 8; break;
    default: break;
  }
  return {photometric, static_cast<std::uint16_t>(channels(layout)), bits, format};
}

// TIFF horizontal differencing, in place, row by row, from the right.
template <class T>
void difference_rows(std::uint8_t* data, std::size_t rows, std::size_t row_samples, std::size_t spp) {
  for (std::size_t r = 0; r < rows; ++r) {
    T* row = reinterpret_cast<T*>(data) + r * row_samples;
    // Going from the right, row[k - spp] still has its original value when it is subtracted. The
    // first pixel stays as it is, and differences wrap: 10 12 11 in 8 bits with one sample becomes
    // 10 2 255.
    for (std::size_t k = row_samples; k-- > spp;) row[k] = static_cast<T>(row[k] - row[k - spp]);
  }
}

}  // namespace

// First half of writing an image: puts the EXIF and GPS directories and the tag values into the
// file and returns the plan for the strips. The caller writes the strips next and then calls
// write_after_strips, which completes plan.dir and writes it out.
std::expected<StripLayout, std::string> write_before_strips(TiffEncoder& enc, Compression compression,
                                                            std::uint16_t predictor, std::uint32_t width,
                                                            std::uint32_t height, ChannelLayout layout,
                                                            SampleType sample, const TagSet& tags) {
  const Descriptor d = describe(layout, sample);
  StripLayout plan;
  plan.compression = compression;
  plan.predictor = predictor;
  plan.samples = d.samples;
  plan.bits = d.bits;
  plan.sample_format = d.sample_format;
  plan.height = height;

  // The EXIF and GPS directories come first.
  std::optional<std::uint64_t> exif_dir, gps_dir;
  // These directories are written whole before the main one, whose pointer tags need their
  // offsets.
  if (tags.exif) {
    if (!tags.exif->exif.empty()) {
      auto at = tiff_exif::write_directory(enc, tags.exif->exif, tags.exif->little_endian);
      if (!at) return std::unexpected(at.error());
      exif_dir = *at;
    }
    if (!tags.exif->gps.empty()) {
      auto at = tiff_exif::write_directory(enc, tags.exif->gps, tags.exif->little_endian);
      if (!at) return std::unexpected(at.error());
      gps_dir = *at;
    }
  }

  // The base tags.
  enc.pad_to(4);
  DirectoryBuilder& dir = plan.dir;
  const std::size_t bpp = std::size_t{d.samples} * d.bits / 8;
  const std::size_t row_bytes = std::size_t{width} * bpp;
  std::uint32_t rows_per_strip = 1;
  if (compression != Compression::PackBits) {
    // Aims for strips of about 1000000 bytes, rounded up to whole rows. A width of 1000 in 8-bit
    // RGB has 3000-byte rows, so 334 rows per strip. PackBits keeps one row per strip.
    rows_per_strip = row_bytes > 1000000 ? 1 : static_cast<std::uint32_t>((1000000 + row_bytes - 1) / row_bytes);
  }
  plan.row_bytes = row_bytes;
  plan.rows_per_strip = rows_per_strip;
  // Rounds up, so the last strip may be shorter: 1000 rows at 334 per strip make 3 strips, the
  // last with 332 rows.
  plan.strips = height == 0 ? 0 : (height + rows_per_strip - 1) / rows_per_strip;
  const std::uint16_t samples_shorts[1] = {d.samples};
  std::expected<void, std::string> ok;
  // Keeps the first error and lets the later calls run on. The calls are evaluated before step
  // sees them, so output may still grow after a failure; the steps that must not run then test ok
  // themselves.
  auto step = [&](std::expected<void, std::string> r) {
    if (ok && !r) ok = std::move(r);
  };
  step(enc.add_long(dir, 256, width));
  step(enc.add_long(dir, 257, height));
  const std::uint16_t comp[1] = {static_cast<std::uint16_t>(compression)};
  step(enc.add_shorts(dir, 259, comp));
  // Only the differencing schemes know the Predictor tag; readers warn about it under any other.
  if (compression == Compression::Lzw || compression == Compression::Deflate) {
    const std::uint16_t pred[1] = {predictor};
    step(enc.add_shorts(dir, 317, pred));
  }
  const std::uint16_t photo[1] = {d.photometric};
  step(enc.add_shorts(dir, 262, photo));
  step(enc.add_long(dir, 278, rows_per_strip));
  step(enc.add_shorts(dir, 277, samples_shorts));
  // Resolution, or none.
  if (tags.resolution) {
    // Stored as a fraction over 1000: 72.0 becomes 72000/1000. Rounding and clamping keep the
    // numerator in 32 bits.
    auto thousandths = [](float v) {
      const float p = v * 1000.0f;
      const double r = std::round(static_cast<double>(p));
      return static_cast<std::uint32_t>(std::clamp(r, 0.0, 4294967295.0));
    };
    step(enc.add_rational(dir, 282, thousandths(tags.resolution->first), 1000));
    step(enc.add_rational(dir, 283, thousandths(tags.resolution->second), 1000));
    const std::uint16_t inch[1] = {2};
    step(enc.add_shorts(dir, 296, inch));
  } else {
    // Unit 1 means no absolute unit, so 1/1 states only that pixels are square.
    step(enc.add_rational(dir, 282, 1, 1));
    step(enc.add_rational(dir, 283, 1, 1));
    const std::uint16_t none[1] = {1};
    step(enc.add_shorts(dir, 296, none));
  }
  // Alpha, profile, XMP, text, EXIF fields and pointers, Photoshop blocks.
  if (tags.has_alpha) {
    // 2 is unassociated alpha: the colours are not multiplied by it.
    const std::uint16_t unassociated[1] = {2};
    step(enc.add_shorts(dir, 338, unassociated));
  }
  if (tags.icc) step(enc.add(dir, 34675, 7, tags.icc->size(), *tags.icc));
  if (tags.xmp) step(enc.add(dir, 700, 1, tags.xmp->size(), *tags.xmp));
  for (const auto& [tag, text] : tags.text_tags) step(enc.add_ascii(dir, tag, text));
  if (tags.exif) {
    std::vector<tiff_exif::Field> first;
    for (const auto& f : tags.exif->ifd0) {
      // A text tag and an EXIF field can share a tag number, and adding both would let the field
      // replace the text. The text from text_tags wins.
      const bool shadowed = std::any_of(tags.text_tags.begin(), tags.text_tags.end(),
                                        [&](const auto& t) { return t.first == f.tag; });
      if (!shadowed) first.push_back(f);
    }
    if (ok) step(tiff_exif::write_fields(enc, dir, first, tags.exif->little_endian));
  }
  if (exif_dir) step(enc.add_offset(dir, 34665, *exif_dir));
  if (gps_dir) step(enc.add_offset(dir, 34853, *gps_dir));
  if (tags.photoshop_resources) step(enc.add(dir, 34377, 1, tags.photoshop_resources->size(), *tags.photoshop_resources));
  if (tags.layer_data) step(enc.add(dir, 37724, 7, tags.layer_data->size(), *tags.layer_data));
  // Runs only while nothing has failed, since it sends everything buffered so far to the sink. It
  // uses the same tag as layer_data, so its entry would replace that one.
  if (tags.layer_stream && ok) step(enc.stream(dir, 37724, 7, *tags.layer_stream));
  // LONG, as Photoshop and libtiff write it, so that its readers take the records.
  if (tags.iptc) step(enc.add(dir, iptc::IPTC_TIFF_TAG, 4, tags.iptc->size() / 4, *tags.iptc));
  if (!ok) return std::unexpected(std::move(ok.error()));
  return plan;
}

// Compresses one band of strips in parallel. packed.size() is the number of strips in the band,
// first is the image-wide index of its first strip, and rows points at that strip's first row. The
// band must lie within the image's strips. Each task writes only its own packed[k], so the results
// need no lock.
bool pack_strips(const StripLayout& layout, std::size_t first, const std::uint8_t* rows,
                 std::vector<std::vector<std::uint8_t>>& packed) {
  std::atomic<bool> failed = false;
  const std::size_t row_bytes = layout.row_bytes;
  const std::size_t row_samples = row_bytes / (layout.bits / 8);
  base::parallel_for_ranges(packed.size(), 1, [&](std::size_t begin, std::size_t end) {
    // The differenced rows of a strip, in memory the thread keeps from band to band.
    thread_local std::vector<std::uint8_t> scratch;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t s = first + k;
      const std::size_t r0 = s * layout.rows_per_strip;
      // The last strip of the image takes the rows that are left.
      const std::size_t count = std::min<std::size_t>(layout.rows_per_strip, layout.height - r0);
      // r0 counts from the top of the image and rows from the top of the band, so the band's start
      // is subtracted: with first = 2 and 334 rows per strip, strip 3 begins 334 rows into the
      // buffer.
      std::span<const std::uint8_t> raw(rows + (r0 - first * layout.rows_per_strip) * row_bytes, count * row_bytes);
      if (layout.predictor == 2) {
        // Differencing works in place, so it gets a copy; the caller's pixels stay unchanged.
        scratch.assign(raw.begin(), raw.end());
        if (layout.bits == 8) {
          difference_rows<std::uint8_t>(scratch.data(), count, row_samples, layout.samples);
        } else {
          difference_rows<std::uint16_t>(scratch.data(), count, row_samples, layout.samples);
        }
        raw = scratch;
      }
      std::vector<std::uint8_t>& dst = packed[k];
      // Clearing keeps the capacity, so a vector reused for the next band need not allocate again.
      dst.clear();
      switch (layout.compression) {
        case Compression::Lzw:
          dst.reserve(raw.size() / 2 + 64);
          lzw_compress(raw, dst);
          break;
        case Compression::Deflate:
          if (!deflate_compress(raw, dst)) failed = true;
          break;
        // Anything but LZW and Deflate is packed as PackBits here, so uncompressed images must not
        // come this way; write_one handles them itself. Rows are packed one at a time because a
        // PackBits run may not cross a row boundary.
        default:
          for (std::size_t r = 0; r < count; ++r)
            packbits_compress(raw.subspan(r * row_bytes, row_bytes), dst);
          break;
      }
    }
  });
  return !failed;
}

// Second half: adds what is known only once the strips are in place and writes the directory.
// offsets and counts need one element per strip, in strip order. Returns the directory's offset.
std::expected<std::uint64_t, std::string> write_after_strips(TiffEncoder& enc, StripLayout& layout,
                                                             std::span<const std::uint64_t> offsets,
                                                             std::span<const std::uint64_t> counts) {
  DirectoryBuilder& dir = layout.dir;
  std::expected<void, std::string> ok;
  auto step = [&](std::expected<void, std::string> r) {
    if (ok && !r) ok = std::move(r);
  };
  const std::uint16_t samples_shorts[1] = {layout.samples};
  step(enc.add_offsets(dir, 273, offsets));
  step(enc.add_offsets(dir, 279, counts));
  // These tags take one value per sample. For RGB that is three SHORTs, which go out of line in a
  // classic file and fit inline in BigTIFF.
  std::vector<std::uint16_t> bits(layout.samples, layout.bits), formats(layout.samples, layout.sample_format);
  step(enc.add_shorts(dir, 258, bits));
  step(enc.add_shorts(dir, 277, samples_shorts));
  step(enc.add_shorts(dir, 339, formats));
  if (!ok) return std::unexpected(std::move(ok.error()));
  return enc.finish(dir);
}

// Estimates the file size from uncompressed pixels and metadata, with saturating sums so that a
// huge input reads as too big instead of wrapping to a small number.
bool wants_big(std::uint64_t pixel_bytes, const TagSet& tags) {
  using base::sat_add;
  const std::uint64_t p = pixel_bytes;
  std::uint64_t estimate = p;
  for (const auto& blob : {tags.icc, tags.xmp, tags.photoshop_resources, tags.layer_data, tags.iptc})
    if (blob) estimate = sat_add(estimate, std::uint64_t{blob->size()});
  estimate = sat_add(estimate, tags.layer_bound);
  for (const auto& [tag, text] : tags.text_tags) estimate = sat_add(estimate, std::uint64_t{text.size()});
  if (tags.exif) {
    for (const auto* list : {&tags.exif->ifd0, &tags.exif->exif, &tags.exif->gps})
      for (const auto& f : *list) estimate = sat_add(estimate, std::uint64_t{f.value.size()} + 12);
  }
  // Allows 16 bytes for each MiB of pixels, for the strip offsets and counts.
  estimate = sat_add(estimate, 16 * (p / 1048576) + 16);
  // Whole MiB are compared, so BigTIFF begins at 4095 MiB, one short of the 4 GiB that 32-bit
  // offsets can reach. 4094 MiB of pixels with no metadata add 65520 bytes and stay classic.
  return estimate / 1048576 > 4094;
}

namespace {

// Writes a complete file in memory. On failure out may already hold the first part of it, as the
// tags are written before the pixel buffer's size is checked.
std::expected<void, std::string> write_one(std::vector<std::uint8_t>& out, bool big, Compression compression,
                                           std::uint16_t predictor, const Image& image, const TagSet& tags) {
  TiffEncoder enc(out, big);
  auto plan = write_before_strips(enc, compression, predictor, image.width, image.height, image.layout, image.sample,
                                  tags);
  if (!plan) return std::unexpected(std::move(plan.error()));

  // Strips: each compressed on its own (on the pool), appended in order.
  const std::size_t row_bytes = plan->row_bytes;
  const std::size_t need = row_bytes * image.height;
  if (image.pixels.size() < need) return std::unexpected(std::string("Input data slice is undersized for provided dimensions"));
  const std::size_t strips = plan->strips;
  std::vector<std::uint64_t> offsets(strips), counts(strips);
  const std::uint8_t* pixels = image.pixels.data();
  if (compression == Compression::None) {
    // The extra 64 KiB leaves room for the strip lists and the directory that follow, so that
    // appending them need not move a large buffer.
    base::reserve_mapped(out, out.size() + need + 64 * 1024);
    for (std::size_t s = 0; s < strips; ++s) {
      const std::size_t r0 = s * plan->rows_per_strip, rows = std::min<std::size_t>(plan->rows_per_strip, image.height - r0);
      offsets[s] = enc.position();
      counts[s] = rows * row_bytes;
      enc.write_raw(std::span(pixels + r0 * row_bytes, rows * row_bytes));
    }
  } else {
    // All strips are compressed before the first is appended, because a strip's offset depends on
    // the packed sizes of those before it.
    std::vector<std::vector<std::uint8_t>> packed(strips);
    if (!pack_strips(*plan, 0, pixels, packed)) return std::unexpected(std::string("the Deflate compressor failed"));
    std::size_t total = 0;
    for (const auto& p : packed) total += p.size();
    base::reserve_mapped(out, out.size() + total + 64 * 1024);
    for (std::size_t s = 0; s < strips; ++s) {
      offsets[s] = enc.position();
      counts[s] = packed[s].size();
      enc.write_raw(packed[s]);
      // Swapping with an empty vector releases the strip's memory at once; clear() would keep it,
      // and the image would be held twice until the end.
      std::vector<std::uint8_t>().swap(packed[s]);
    }
  }
  auto at = write_after_strips(enc, *plan, offsets, counts);
  if (!at) return std::unexpected(at.error());
  // Comes last because the directory follows the strips, so its offset is not known when the
  // header is made.
  enc.set_first_directory(*at);
  return {};
}

}  // namespace

// Settles the sample types before write_one. F16 does not get past here: it is refused, or
// converted to 16-bit integers for Lab, since describe has no entry for half floats.
std::expected<void, std::string> write_image(std::vector<std::uint8_t>& out, bool big, Compression compression,
                                             std::uint16_t predictor, const Image& image, const TagSet& tags) {
  if (image.sample == SampleType::F16 && without_alpha(image.layout) != ChannelLayout::Lab) {
    return std::unexpected(fmt::format("unsupported {} {}", debug_name(image.layout), debug_name(image.sample)));
  }
  if (without_alpha(image.layout) == ChannelLayout::Lab) {
    // Lab is written as integers: U8 stays U8, and any other type becomes U16. The work is done on
    // a converted copy, so the caller's image is unchanged.
    Image lab = image.convert(image.layout, image.sample == SampleType::U8 ? SampleType::U8 : SampleType::U16);
    convert_ab(lab.pixels, channels(lab.layout), lab.sample, true, true);
    return write_one(out, big, compression, predictor, lab, tags);
  }
  return write_one(out, big, compression, predictor, image, tags);
}

}  // namespace ostrel::codecs::tiff
