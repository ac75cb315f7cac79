// The TIFF encoder front: conversion to the plan, compression and predictor, the metadata that
// travels, and classic TIFF or BigTIFF (with one BigTIFF retry when a classic offset overflows).

#include <algorithm>
#include <cctype>

#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "tiff/tiff.hpp"
#include "tiff/tiff_writer.hpp"

namespace ostrel::codecs::tiff {
namespace {

// Keywords are matched without regard to case; a text whose keyword is not in this table is not
// written to the file.
constexpr std::pair<std::string_view, std::uint16_t> TEXT_TAGS[] = {{"Description", 270}, {"Make", 271},
                                                                    {"Model", 272},       {"Software", 305},
                                                                    {"DateTime", 306},    {"Artist", 315},
                                                                    {"Copyright", 33432}};

// The size test comes first because this form of std::equal reads as many characters of b as a
// has. The casts matter: std::tolower is undefined for a negative char.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The view borrows the string's storage, so the string must outlive it and stay unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both forms are little-endian and leave the first directory's offset zero: four bytes at position
// 4 in classic TIFF, eight at position 8 in BigTIFF. BandWriter::finish fills in that field once
// the directory's place is known.
std::vector<std::uint8_t> header(bool big) {
  if (big) return {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return {'I', 'I', 42, 0, 0, 0, 0, 0};
}

// What the tags of a file point at, held while it is written.
struct TagValues {
  std::string xmp;
  std::vector<std::uint8_t> iptc;
};

// The extra tags of an image with this metadata; the values they point at are kept in `values`.
TagSet tags_for(ChannelLayout layout, const Metadata& m, const std::optional<std::vector<std::uint8_t>>& icc,
                const EncodeOptions& options, TagValues& values) {
  // TagSet holds only views of the packet and the padded IPTC block, so `values` must live as long
  // as the tags are used.
  std::string& xmp = values.xmp;
  TagSet tags;
  // This switch governs texts, XMP, EXIF, resolution and IPTC. The ICC profile has its own switch,
  // and Photoshop resources and layer data are passed on whenever the metadata has them.
  if (options.keep_metadata) {
    for (const auto& [keyword, text] : m.text) {
      const auto row = std::find_if(std::begin(TEXT_TAGS), std::end(TEXT_TAGS),
                                    [&](const auto& r) { return equals_ascii_nocase(r.first, keyword); });
      if (row == std::end(TEXT_TAGS)) continue;
      // A TIFF ASCII field is 7-bit and ends at a NUL, so a text that breaks either rule is left
      // out whole, not cut or converted: one "é" in UTF-8 (C3 A9) is enough.
      if (std::any_of(text.begin(), text.end(), [](char c) { return c == 0 || static_cast<unsigned char>(c) >= 0x80; })) {
        continue;
      }
      // A text of nothing but spaces is no text: no empty tag is written for it.
      if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; })) continue;
      tags.text_tags.emplace_back(row->second, text);
    }
    if (m.xmp) {
      // The packet is stored before the view is taken, since assigning to the string can move its
      // bytes.
      xmp = xmp_packet::for_file(*m.xmp, m.resolution, "image/tiff");
      tags.xmp = bytes_of(xmp);
    }
    if (m.exif) {
      std::span<const std::uint8_t> exif = *m.exif;
      // tiff_exif::read expects the TIFF header at byte 0, and the offsets inside the block count
      // from there, so the six-byte prefix has to go.
      if (exif.size() >= 6 && std::equal(exif.begin(), exif.begin() + 6, "Exif\0\0")) exif = exif.subspan(6);
      tags.exif = tiff_exif::read(exif);
    }
    if (m.resolution && m.resolution->first > 0 && m.resolution->second > 0) tags.resolution = m.resolution;
    if (m.iptc && !m.iptc->empty()) {
      values.iptc = *m.iptc;
      // Pads with zeros to a multiple of four: 10 bytes become (10 + 3) / 4 * 4 = 12, and 12 stay
      // 12. The view is taken after this, since resizing can move the bytes.
      values.iptc.resize((values.iptc.size() + 3) / 4 * 4, 0);
      tags.iptc = std::span<const std::uint8_t>(values.iptc);
    }
  }
  if (options.embed_icc && icc) tags.icc = std::span<const std::uint8_t>(*icc);
  if (m.image_resources) tags.photoshop_resources = std::span<const std::uint8_t>(*m.image_resources);
  if (m.image_source_data) tags.layer_data = std::span<const std::uint8_t>(*m.image_source_data);
  tags.has_alpha = has_alpha(layout);
  return tags;
}

// A value outside 1 to 3 means no compression; it is not an error.
Compression compression_of(const EncodeOptions& options) {
  switch (options.tiff_compression) {
    case 1: return Compression::Lzw;
    case 2: return Compression::Deflate;
    case 3: return Compression::PackBits;
    default: return Compression::None;
  }
}

// 2 is horizontal differencing, 1 is no prediction. Differencing is used only for 8- and 16-bit
// integers under LZW or Deflate; float samples, PackBits and uncompressed strips get 1.
std::uint16_t predictor_of(Compression compression, SampleType sample) {
  const bool integer = sample == SampleType::U8 || sample == SampleType::U16;
  return (compression == Compression::Lzw || compression == Compression::Deflate) && integer ? 2 : 1;
}

// The strips written as their rows arrive; the strip tables and the directory follow them, and the
// header's first-directory field is written last. The file is the one encode writes.
class BandWriter final : public BandEncoder {
 public:
  // Only a reference to the sink is kept, so the sink must outlive the writer. Nothing is written
  // until begin, which must succeed before write_rows or finish is called, as both work from
  // plan_.
  BandWriter(ByteSink& sink, bool big, Compression compression, std::uint16_t predictor)
      : sink_(sink), big_(big), compression_(compression), predictor_(predictor) {}

  // The sink must be empty at this point: strip offsets are later taken from sink_.size(), and
  // finish patches the header at a fixed position from the start.
  std::expected<void, std::string> begin(const ImageHeader& header, const TagSet& tags) {
    std::vector<std::uint8_t> out = file_header(big_);
    TiffEncoder enc(out, big_, 0, &sink_);
    auto plan = write_before_strips(enc, compression_, predictor_, header.width, header.height, header.layout,
                                    header.sample, tags);
    if (!plan) return std::unexpected(std::move(plan.error()));
    plan_ = std::move(*plan);
    offsets_.reserve(plan_.strips);
    counts_.reserve(plan_.strips);
    // Has to reach the sink before any strip, or the first offset taken from sink_.size() would
    // point into the header.
    sink_.write(out);
    return {};
  }

  // Takes any number of whole rows; calls need not match strips. With 16 rows per strip, 40 rows
  // in all and compression on, calls of 10, 10 and 20 rows go like this: 10 are carried; 6
  // complete strip 0 and 4 are carried; 12 complete strip 1 and the last 8 become the short strip
  // 2.
  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const std::size_t row_bytes = plan_.row_bytes;
    // rows_in_ never passes the height, so the subtraction cannot wrap. Refused rows leave the
    // writer's state as it was.
    if (rows.size() % row_bytes != 0 || rows.size() / row_bytes > plan_.height - rows_in_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    // Counted before any packing, so that rows_in_ == plan_.height below tells that this call
    // brings the image's last rows.
    rows_in_ += rows.size() / row_bytes;
    if (compression_ == Compression::None) {
      // Strips are the rows as they are, one after the other.
      std::size_t left = rows.size() / row_bytes;
      while (left > 0) {
        // No strip is open, so one begins at the sink's present end; its count then grows with
        // each piece written.
        if (strip_rows_ == 0) {
          offsets_.push_back(sink_.size());
          counts_.push_back(0);
        }
        // With 16 rows per strip, 10 already in the open one and 20 left, the first pass writes 6
        // and the second 14.
        const std::size_t n = std::min<std::size_t>(left, plan_.rows_per_strip - strip_rows_);
        sink_.write(rows.first(n * row_bytes));
        counts_.back() += n * row_bytes;
        rows = rows.subspan(n * row_bytes);
        left -= n;
        // Falls back to 0 when the strip is full, which makes the next row open a new one.
        strip_rows_ = (strip_rows_ + n) % plan_.rows_per_strip;
      }
      return {};
    }
    const std::size_t strip_bytes = std::size_t{plan_.rows_per_strip} * row_bytes;
    if (!carry_.empty()) {
      // carry_ holds less than one strip here, so it is topped up from the new rows first to keep
      // the file's row order.
      const std::size_t n = std::min(rows.size(), strip_bytes - carry_.size());
      carry_.insert(carry_.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
      rows = rows.subspan(n);
      // If the carry is still short of a strip, every new row went into it; it is then packed only
      // when the image is complete, as its short last strip.
      if (carry_.size() == strip_bytes || rows_in_ == plan_.height) {
        if (auto done = pack(carry_.data(), 1); !done) return done;
        carry_.clear();
      }
    }
    const std::size_t whole = rows.size() / strip_bytes;
    // Whole strips are packed straight from the caller's rows without passing through carry_.
    if (whole > 0) {
      if (auto done = pack(rows.data(), whole); !done) return done;
      rows = rows.subspan(whole * strip_bytes);
    }
    // Less than a strip is left, and carry_ is empty: had it not been filled above, it would have
    // taken all the rows.
    if (!rows.empty()) {
      if (rows_in_ == plan_.height) return pack(rows.data(), 1);
      carry_.assign(rows.begin(), rows.end());
    }
    return {};
  }

  // Refuses an image that is short of rows. Until the final write_at the header's directory offset
  // is still zero, so a file abandoned before that points to no directory.
  std::expected<void, CodecError> finish() override {
    if (rows_in_ != plan_.height) return std::unexpected(CodecError::invalid("rows do not match the image"));
    std::vector<std::uint8_t> out;
    // `out` starts empty but will land at the sink's end, so the encoder is given that position to
    // count offsets from.
    TiffEncoder enc(out, big_, sink_.size());
    auto at = write_after_strips(enc, plan_, offsets_, counts_);
    if (!at) return std::unexpected(CodecError::encode(Format::Tiff, at.error()));
    sink_.write(out);
    std::uint8_t field[8];
    // Lowest byte first, to match the "II" header: 0x12345 becomes 45 23 01 00. A classic file
    // takes only the first four bytes.
    for (unsigned k = 0; k < 8; ++k) field[k] = static_cast<std::uint8_t>(*at >> (8 * k));
    sink_.write_at(big_ ? 8 : 4, std::span<const std::uint8_t>(field, big_ ? 8 : 4));
    return {};
  }

 private:
  // Inside begin the parameter `header` hides the free function of that name; this gives it
  // another way to call it.
  static std::vector<std::uint8_t> file_header(bool big) { return header(big); }

  // `count` strips from `rows`, the next ones of the file.
  std::expected<void, CodecError> pack(const std::uint8_t* rows, std::size_t count) {
    // offsets_ has one entry per strip already written, so its size is the index of the next one.
    // The whole batch is packed before any of it is written, so a failure adds no offsets or
    // counts.
    packed_.resize(count);
    if (!pack_strips(plan_, offsets_.size(), rows, packed_))
      return std::unexpected(CodecError::encode(Format::Tiff, "the Deflate compressor failed"));
    for (const auto& p : packed_) {
      offsets_.push_back(sink_.size());
      counts_.push_back(p.size());
      sink_.write(p);
    }
    return {};
  }

  ByteSink& sink_;
  const bool big_;
  const Compression compression_;
  const std::uint16_t predictor_;
  StripLayout plan_;
  // One entry per strip in file order, the two always of equal length; finish turns them into the
  // strip tables.
  std::vector<std::uint64_t> offsets_, counts_;
  std::size_t rows_in_ = 0;
  // Rows in the open strip, used only without compression; carry_ does the like for compressed
  // strips.
  std::uint32_t strip_rows_ = 0;
  std::vector<std::uint8_t> carry_;
  std::vector<std::vector<std::uint8_t>> packed_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& source, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  std::optional<Image> converted;
  // `image` may refer to the picture held in `converted`, so both stay alive until the file is
  // written.
  const Image& image = source.in(layout, sample, converted);
  const Compression compression = compression_of(options);
  const std::uint16_t predictor = predictor_of(compression, image.sample);
  TagValues values;
  const TagSet tags = tags_for(image.layout, image.metadata, image.icc_profile, options, values);
  // Classic or BigTIFF, by an estimate of the file's size.
  bool big = options.tiff_bigtiff || wants_big(image.pixels.size(), tags);
  // The attempt, and one BigTIFF retry when classic offsets overflow.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt starts from a fresh header, as a failed one can leave part of a file behind and
    // the two headers differ in length.
    std::vector<std::uint8_t> out = header(big);
    auto written = write_image(out, big, compression, predictor, image, tags);
    if (written) return out;
    // Only the size limit of a classic file is worth a retry; any other error, or any error in
    // BigTIFF, is final.
    if (big || written.error() != SIZE_LIMITS) return std::unexpected(CodecError::encode(Format::Tiff, written.error()));
    big = true;
  }
  return std::unexpected(CodecError::encode(Format::Tiff, std::string(SIZE_LIMITS)));
}

// A null writer is no error: it tells the caller to encode the whole image instead.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options, ByteSink& sink) {
  // Lab is rewritten whole before it is written, half floats are refused: both go whole.
  if (without_alpha(header.layout) == ChannelLayout::Lab || header.sample == SampleType::F16) return nullptr;
  const Compression compression = compression_of(options);
  TagValues values;
  // The tags and the values they view live only until this function returns, so begin has to use
  // them up.
  const TagSet tags = tags_for(header.layout, header.metadata, header.icc_profile, options, values);
  const std::uint64_t pixel_bytes = header.row_bytes() * header.height;
  const bool big = options.tiff_bigtiff || wants_big(pixel_bytes, tags);
  // A classic file is begun only when no compressed strip could take its offsets past 4 GiB; one
  // that could goes whole, where a BigTIFF retry is possible.
  if (!big && compression != Compression::None && pixel_bytes > (1ull << 30)) return nullptr;
  auto writer = std::make_unique<BandWriter>(sink, big, compression, predictor_of(compression, header.sample));
  // A failure here also sends the image the whole way, and its message is dropped.
  if (!writer->begin(header, tags)) return nullptr;
  return writer;
}

// Has no whole-image way to fall back on, so what begin_encode answers with null is an error here.
// The checks come before begin, while the sink is still untouched.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_layered(const ImageHeader& header,
                                                                      const EncodeOptions& options,
                                                                      ByteSink& sink,
                                                                      std::uint64_t layer_bound,
                                                                      const LayerDataWriter& layer_data) {
  if (without_alpha(header.layout) == ChannelLayout::Lab || header.sample == SampleType::F16)
    return std::unexpected(
        CodecError::encode(Format::Tiff, "layered TIFF holds no Lab or half-float picture"));
  if (header.width == 0 || header.height == 0)
    return std::unexpected(CodecError::invalid("cannot encode an empty image"));
  if (auto unreadable = reopen_refusal(header.width, header.height, header.layout, header.sample, Format::Tiff))
    return std::unexpected(std::move(*unreadable));
  const Compression compression = compression_of(options);
  TagValues values;
  TagSet tags = tags_for(header.layout, header.metadata, header.icc_profile, options, values);
  // The layers come from the caller's writer, so any layer data carried in the metadata is
  // dropped. The bound is set before wants_big is asked, so that the estimate can take it into
  // account.
  tags.layer_data.reset();
  tags.layer_stream = &layer_data;
  tags.layer_bound = layer_bound;
  // Nothing can be begun again once the layers are written: classic TIFF only when the strips at
  // their largest (LZW can grow a strip by half) leave every offset inside it.
  const std::uint64_t pixel_bytes = header.row_bytes() * header.height;
  // 3 GiB of pixels count as 4.5 GiB under LZW, 3 GiB uncompressed, and 3 GiB plus 48 MiB
  // otherwise. The sums saturate, since a wrapped one would look small and choose classic TIFF.
  const std::uint64_t worst = compression == Compression::Lzw ? base::sat_add(pixel_bytes, pixel_bytes / 2)
                              : compression == Compression::None
                                  ? pixel_bytes
                                  : base::sat_add(pixel_bytes, pixel_bytes / 64);
  const bool big = options.tiff_bigtiff || wants_big(worst, tags);
  auto writer =
      std::make_unique<BandWriter>(sink, big, compression, predictor_of(compression, header.sample));
  if (auto begun = writer->begin(header, tags); !begun)
    return std::unexpected(CodecError::encode(Format::Tiff, begun.error()));
  return writer;
}

}  // namespace ostrel::codecs::tiff
