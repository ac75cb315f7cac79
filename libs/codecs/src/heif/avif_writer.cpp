// The hub's AVIF writer: the planned picture handed to the HEIF library's AV1 encoder band by band,
// with its profile and metadata, coded on the pool's threads when the last row is in, at the effort
// and with the tools its content is counted for as the rows pass: whatever road the picture took,
// the same file.

#include <optional>

#include "heif/heif.hpp"
#include "hub/extras.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/content.hpp"
#include "ostrel/codecs/encode_watch.hpp"

namespace ostrel::codecs::heif {
namespace {

std::optional<ostrel::heif::AvifWriter::Content> held(const std::optional<ContentFacts>& content,
                                                      bool lossless) {
  if (!content) return std::nullopt;
  return ostrel::heif::AvifWriter::Content{lossless ? content->copies_lossless : content->copies_lossy,
                                           content->busy, content->repeats, content->short_runs,
                                           content->runs_to_eight};
}

class AvifBands final : public BandEncoder {
 public:
  // A lossy picture's coding follows only how its blocks repeat; a lossless one's how busy it is
  // and whether it is screen content too.
  AvifBands(ostrel::heif::AvifWriter writer, const ImageHeader& planned, bool lossless, ByteSink& sink)
      : writer_(std::move(writer)),
        count_(planned.width, planned.height, planned.layout, planned.sample,
               lossless ? ContentCount::Facts::All : ContentCount::Facts::Repeats),
        lossless_(lossless),
        sink_(sink) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (auto ok = writer_.write_rows(rows); !ok) return std::unexpected(err(Format::Avif, ok.error()));
    count_.add(rows);
    return {};
  }

  std::expected<void, CodecError> finish() override {
    const EncodeWatch* watch = encode_watch();
    auto bytes = writer_.finish(held(count_.facts(), lossless_), watch ? *watch : EncodeWatch{});
    if (!bytes) return std::unexpected(err(Format::Avif, bytes.error()));
    sink_.write(*bytes);
    return {};
  }

  // The file is coded from the whole picture, at the end.
  bool streams() const override { return false; }

 private:
  ostrel::heif::AvifWriter writer_;
  ContentCount count_;
  bool lossless_;
  ByteSink& sink_;
};

}  // namespace

std::uint64_t avif_peak_bytes(std::uint32_t width, std::uint32_t height, SampleType sample,
                              ChannelLayout layout, const EncodeOptions& options,
                              const std::optional<ContentFacts>& content) {
  ostrel::heif::AvifHeader header;
  header.width = width;
  header.height = height;
  header.alpha = layout == ChannelLayout::Rgba;
  header.wide = sample == SampleType::U16;
  ostrel::heif::AvifEncodeOptions coding;
  coding.lossless = options.avif_lossless;
  coding.threads = static_cast<unsigned>(base::weighed_worker_count());
  return ostrel::heif::AvifWriter::peak_bytes(header, coding, held(content, options.avif_lossless));
}

double avif_coding_seconds(std::uint32_t width, std::uint32_t height, const EncodeOptions& options,
                           const std::optional<ContentFacts>& content) {
  ostrel::heif::AvifHeader header;
  header.width = width;
  header.height = height;
  ostrel::heif::AvifEncodeOptions coding;
  coding.lossless = options.avif_lossless;
  // As begin_encode_avif sets it.
  coding.threads = static_cast<unsigned>(base::worker_count());
  return ostrel::heif::AvifWriter::expected_seconds(header, coding, held(content, options.avif_lossless));
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode_avif(const ImageHeader& planned,
                                                                          const EncodeOptions& options,
                                                                          ByteSink& sink) {
  const Extras x = prepare_extras(planned.metadata, planned.icc_profile, options, "image/avif");
  ostrel::heif::AvifHeader header;
  header.width = planned.width;
  header.height = planned.height;
  header.alpha = planned.layout == ChannelLayout::Rgba;
  header.wide = planned.sample == SampleType::U16;
  if (x.icc) header.icc_profile = std::vector<std::uint8_t>(x.icc->begin(), x.icc->end());
  header.exif = x.exif;
  header.xmp = x.xmp;
  ostrel::heif::AvifEncodeOptions coding;
  coding.quality = options.avif_quality;
  coding.lossless = options.avif_lossless;
  coding.threads = static_cast<unsigned>(base::worker_count());
  auto writer = ostrel::heif::AvifWriter::begin(header, coding);
  if (!writer) return std::unexpected(err(Format::Avif, writer.error()));
  return std::make_unique<AvifBands>(std::move(*writer), planned, options.avif_lossless, sink);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_avif(const Image& image, SampleType sample,
                                                                 ChannelLayout layout,
                                                                 const EncodeOptions& options) {
  std::optional<Image> converted;
  const Image& planned = image.in(layout, sample, converted);
  VectorSink sink;
  auto encoder = begin_encode_avif(ImageHeader::of(planned), options, sink);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  if (auto ok = (*encoder)->write_rows(planned.pixels); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = (*encoder)->finish(); !ok) return std::unexpected(std::move(ok.error()));
  return sink.take_file(Format::Avif);
}

}  // namespace ostrel::codecs::heif
