// The band road's front door: the checks and the write plan of encode, then the format's own band
// writer where it has one, else an encoder that gathers the rows and encodes the whole image at the
// end. Decoders likewise: a format's band reader where the file allows one, else none.

#include "ostrel/codecs/band.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "exr/exr.hpp"
#include "heif/heif.hpp"
#include "hub/decoder_notes.hpp"
#include "jpeg/jpeg.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "png/png.hpp"
#include "pnm/pnm.hpp"
#include "tiff/tiff.hpp"
#include "via/via_image.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs {
namespace {

// Holds every row and hands the image to encode at the end: for formats whose writer needs the
// whole picture before its first byte.
class Gather final : public BandEncoder {
 public:
  Gather(const ImageHeader& header, Format format, const EncodeOptions& options, ByteSink& sink)
      : header_(header), format_(format), options_(options), sink_(sink) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const std::uint64_t total = header_.row_bytes() * header_.height;
    if (rows.size() % header_.row_bytes() != 0 || rows.size() > total - pixels_.size())
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    try {
      if (pixels_.empty()) pixels_.reserve(total);
      pixels_.insert(pixels_.end(), rows.begin(), rows.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(
          CodecError::limit(fmt::format("cannot allocate {} elements for the image", base::format_number(total))));
    }
    return {};
  }

  std::expected<void, CodecError> finish() override {
    if (pixels_.size() != header_.row_bytes() * header_.height)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    auto bytes = encode(header_.with_pixels(std::move(pixels_)), format_, options_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    sink_.write(*bytes);
    return {};
  }

  bool streams() const override { return false; }

 private:
  ImageHeader header_;
  Format format_;
  EncodeOptions options_;
  ByteSink& sink_;
  std::vector<std::uint8_t> pixels_;
};

// Rows turned into the planned layout and sample type, band by band, the way the format's whole-
// image writer turns the whole image.
class Converting final : public BandEncoder {
 public:
  Converting(std::unique_ptr<BandEncoder> inner, const ImageHeader& from, fidelity::Plan to)
      : inner_(std::move(inner)), from_(from), to_(to) {
    from_.metadata = {};
    from_.icc_profile.reset();
  }

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (rows.size() % from_.row_bytes() != 0) return std::unexpected(CodecError::invalid("rows do not match the image"));
    ImageHeader band = from_;
    band.height = static_cast<std::uint32_t>(rows.size() / from_.row_bytes());
    const Image converted = band.with_pixels({rows.begin(), rows.end()}).convert(to_.layout, to_.sample);
    return inner_->write_rows(converted.pixels);
  }
  std::expected<void, CodecError> finish() override { return inner_->finish(); }
  // A writer that gathers the whole picture still does behind the conversion.
  bool streams() const override { return inner_->streams(); }

 private:
  std::unique_ptr<BandEncoder> inner_;
  ImageHeader from_;
  fidelity::Plan to_;
};

// Float rows made finite on their way to a writer of their own, as encode makes a whole image's.
class FiniteRows final : public BandEncoder {
 public:
  FiniteRows(std::unique_ptr<BandEncoder> inner, SampleType sample) : inner_(std::move(inner)), sample_(sample) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (!any_non_finite(rows, sample_)) [[likely]]
      return inner_->write_rows(rows);
    try {
      mended_.assign(rows.begin(), rows.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::limit(
          fmt::format("cannot allocate {} elements for the rows", base::format_number(rows.size()))));
    }
    NonFinite seen;
    make_finite(mended_, sample_, seen);
    return inner_->write_rows(mended_);
  }
  // Rows made where the writer keeps them are mended there, by the task that made them.
  std::expected<void, CodecError> write_rows_made(std::size_t count, std::size_t row_bytes, RowMaker make) override {
    const auto mended = [&](std::size_t first, std::size_t n, std::span<std::uint8_t> out) {
      make(first, n, out);
      NonFinite seen;
      make_finite(out, sample_, seen);
    };
    return inner_->write_rows_made(count, row_bytes, mended);
  }
  std::expected<void, CodecError> finish() override { return inner_->finish(); }
  bool streams() const override { return inner_->streams(); }

 private:
  std::unique_ptr<BandEncoder> inner_;
  SampleType sample_;
  std::vector<std::uint8_t> mended_;
};

}  // namespace

std::expected<void, CodecError> BandEncoder::write_rows_made(std::size_t count, std::size_t row_bytes,
                                                             RowMaker make) {
  const std::size_t step = std::max<std::size_t>(1, (std::size_t{1} << 20) / std::max<std::size_t>(row_bytes, 1));
  base::RawBytes band;  // made whole before it is read
  for (std::size_t y = 0; y < count; y += step) {
    // A save asked to stop stops between its bands, as every road that feeds an encoder does.
    if (base::stop_requested()) return std::unexpected(CodecError::invalid("cancelled"));
    const std::size_t n = std::min(step, count - y);
    base::size_for_writing(band, n * row_bytes);
    base::parallel_for_ranges(n, 8, [&](std::size_t a, std::size_t b) {
      make(y + a, b - a, std::span(band).subspan(a * row_bytes, (b - a) * row_bytes));
    });
    if (auto put = write_rows(band); !put) return put;
  }
  return {};
}

void VectorSink::write(std::span<const std::uint8_t> bytes) {
  if (!ok_) return;
  if (bytes.size() > limit_ - std::min<std::uint64_t>(limit_, bytes_.size())) {
    ok_ = false;
    return;
  }
  try {
    // Grown as a vector grows, but never past the limit.
    if (bytes_.capacity() - bytes_.size() < bytes.size())
      bytes_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(bytes_.capacity() * 2, bytes_.size() + bytes.size()), limit_)));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    ok_ = false;
  }
}

void VectorSink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!ok_) return;
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
    ok_ = false;
    return;
  }
  if (!bytes.empty()) std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
}

std::expected<std::vector<std::uint8_t>, CodecError> VectorSink::take_file(Format format) {
  if (!ok_) return std::unexpected(CodecError::encode(format, "out of memory"));
  return std::move(bytes_);
}

void VectorSink::reset() {
  bytes_.clear();
  ok_ = true;
}

ImageHeader ImageHeader::of(const Image& image) {
  return ImageHeader{image.width, image.height, image.layout, image.sample, image.metadata, image.icc_profile};
}

Image ImageHeader::with_pixels(std::vector<std::uint8_t> pixels) const {
  Image image;
  image.pixels = std::move(pixels);
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.sample = sample;
  image.metadata = metadata;
  image.icc_profile = icc_profile;
  return image;
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header, Format format,
                                                                     const EncodeOptions& options, ByteSink& sink) {
  // Refused before the first row is made, not at the end of a picture gathered whole.
  if (auto refused = encode_refusal(header.width, header.height, header.layout, header.sample, format, options))
    return std::unexpected(std::move(*refused));
  const fidelity::Plan p = fidelity::plan(header.sample, header.layout, format, options.dpx_bits);
  // What the format's writer receives: the image converted to the plan, which keeps the profile only
  // within one colour family.
  ImageHeader planned = header;
  planned.layout = p.layout;
  planned.sample = p.sample;
  if (!same_family(header.layout, p.layout)) planned.icc_profile.reset();
  std::expected<std::unique_ptr<BandEncoder>, CodecError> own = nullptr;
  switch (format) {
    case Format::Png: own = png::begin_encode(planned, options, sink); break;
    case Format::Jpeg: own = jpeg::begin_encode(planned, options, sink); break;
    case Format::Tiff: own = tiff::begin_encode(planned, options, sink); break;
    case Format::Pnm: own = pnm::begin_encode(planned, sink); break;
    case Format::WebP: own = webp::begin_encode(planned, options, sink); break;
    case Format::Avif: own = heif::begin_encode_avif(planned, options, sink); break;
    // Its rows are converted a chunk at a time, by the tasks that code them.
    case Format::OpenExr: own = exr::begin_encode(header, p.sample, p.layout, options.exr_compression, sink); break;
    default: break;
  }
  // A writer that refuses the header gives its error where encode does: at the end, on the whole.
  if (!own || !*own) {
    sink.reset();
    return std::make_unique<Gather>(header, format, options, sink);
  }
  std::unique_ptr<BandEncoder> writer = std::move(*own);
  if ((header.layout != p.layout || header.sample != p.sample) && format != Format::OpenExr)
    writer = std::make_unique<Converting>(std::move(writer), header, p);
  if (header.sample == SampleType::F32 || header.sample == SampleType::F16)
    writer = std::make_unique<FiniteRows>(std::move(writer), header.sample);
  return writer;
}

std::unique_ptr<BandDecoder> open_bands(Format format, std::span<const std::uint8_t> bytes,
                                        const DecodeOptions& options) {
  std::unique_ptr<BandDecoder> decoder;
  switch (format) {
    case Format::Png: decoder = png::open_bands(bytes, options.limits); break;
    case Format::Jpeg: decoder = jpeg::open_bands(bytes, options.limits); break;
    case Format::Pnm: decoder = pnm::open_bands(bytes, options.limits); break;
    case Format::Gif: decoder = via_image::open_gif_bands(bytes, options.limits); break;
    case Format::Tiff: decoder = tiff::open_bands(bytes, options); break;
    case Format::OpenExr: decoder = exr::open_bands(bytes, options.limits); break;
    default: return nullptr;
  }
  if (!decoder) return nullptr;
  // The last steps of decode_as_with, on the header: a picture to be turned goes whole.
  const ImageHeader& header = decoder->header_;
  Metadata& meta = decoder->header_.metadata;
  if (!meta.resolution && format != Format::Tiff) {
    if (meta.xmp) meta.resolution = resolution::xmp_resolution(*meta.xmp);
    if (!meta.resolution && meta.exif) meta.resolution = resolution::exif_resolution(*meta.exif);
  }
  const std::uint16_t orientation = format == Format::Tiff ? tiff::orientation(bytes, std::nullopt)
                                    : meta.exif                ? orientation::exif_orientation(*meta.exif)
                                                               : 1;
  if (!options.keep_orientation && orientation >= 2 && orientation <= 8) return nullptr;
  if (!options.limits.check_bytes(header.width, header.height, bytes_per_pixel(header.layout, header.sample)))
    return nullptr;
  drop_damaged_profile(decoder->header_.icc_profile, header.layout, decoder->warnings_);
  drop_damaged_iptc(meta.iptc, decoder->warnings_);
  return decoder;
}

namespace {

thread_local ScanWatch* scan_watch = nullptr;

}  // namespace

ScanWatch::ScanWatch(base::FunctionRef<void(std::uint64_t)> passed) noexcept
    : passed_(passed), outer_(scan_watch) {
  scan_watch = this;
}

ScanWatch::~ScanWatch() { scan_watch = outer_; }

void ScanWatch::report(std::uint64_t at) {
  if (scan_watch) scan_watch->passed_(at);
}

}  // namespace ostrel::codecs
