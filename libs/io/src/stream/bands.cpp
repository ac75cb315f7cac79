#include "stream/bands.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::stream {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

constexpr std::uint64_t BAND_PIXELS = 1 << 20;
std::atomic<std::uint64_t> band_pixel_count{BAND_PIXELS};

float progress_share(codecs::Format format) {
  return format == codecs::Format::Jpeg ? 0.55f : format == codecs::Format::Tiff ? 0.3f : 0.7f;
}

}  // namespace

std::uint64_t band_pixels() { return band_pixel_count.load(std::memory_order_relaxed); }
void set_band_pixels_for_tests(std::uint64_t pixels) { band_pixel_count.store(pixels ? pixels : BAND_PIXELS); }

bool alpha_below_full(std::span<const std::uint8_t> rows, ChannelLayout layout, SampleType sample) {
  const std::size_t ch = codecs::channels(layout);
  if (sample == SampleType::U8) {
    for (std::size_t i = ch - 1; i < rows.size(); i += ch)
      if (rows[i] != 255) return true;
    return false;
  }
  const std::size_t step = ch * 2;
  for (std::size_t i = (ch - 1) * 2; i + 1 < rows.size(); i += step) {
    std::uint16_t v;
    std::memcpy(&v, rows.data() + i, 2);
    if (v != 65535) return true;
  }
  return false;
}

Outcome write_bands(BandSource& source, const Plan& plan, codecs::Format format, const ExportOptions& options,
                    const ExportCallbacks& callbacks, codecs::ByteSink& sink) {
  const codecs::FormatCaps& caps = codecs::format::caps(format);
  const codecs::ImageHeader& full = plan.header;
  const bool source_alpha = codecs::has_alpha(full.layout);
  // Integer samples only: the alpha test and the loss warnings below read them as such.
  if (full.sample != SampleType::U8 && full.sample != SampleType::U16) return TakeWholeRoad{};
  bool alpha = source_alpha && !plan.alpha_unknown && plan.transparent;
  const std::uint32_t band = std::max<std::uint32_t>(1, source.band_rows());
  std::vector<std::uint8_t> scratch;
  for (int pass = 0;; ++pass) {
    if (pass > 0) {
      if (auto back = source.rewind(); !back) return Failed{back.error()};
      sink.reset();
    }
    // The image the whole road would encode: alpha kept, or dropped because every pixel is opaque,
    // or matted away for a target without alpha.
    codecs::ImageHeader image = full;
    if (!alpha) image.layout = codecs::without_alpha(full.layout);
    if (options.strip_xmp_and_text) {
      image.metadata.xmp.reset();
      image.metadata.text.clear();
    }
    const bool matte = alpha && !caps.alpha;
    codecs::ImageHeader encoded = image;
    if (matte) encoded.layout = codecs::without_alpha(image.layout);
    for (const codecs::FidelityWarning& loss :
         codecs::fidelity::fidelity_warnings_for(encoded, {}, format, options.encode))
      if (loss.get_if<codecs::FidelityWarning::Unwritable>() || loss.get_if<codecs::FidelityWarning::Oversize>())
        return TakeWholeRoad{};
    auto encoder = codecs::begin_encode(encoded, format, options.encode, sink);
    if (!encoder) return TakeWholeRoad{};

    bool restart = false, below_full = false;
    for (std::uint32_t y = 0; y < full.height; y += band) {
      if (callbacks.stop()) return Failed{IoError::cancelled()};
      const std::uint32_t n = std::min(band, full.height - y);
      auto rows = source.next(n, alpha, scratch);
      if (!rows) return Failed{rows.error()};
      if (!alpha && rows->transparent) {
        alpha = true;
        restart = true;
        break;
      }
      std::span<const std::uint8_t> out = rows->bytes;
      std::vector<std::uint8_t> matted;
      if (alpha) below_full = below_full || alpha_below_full(out, image.layout, image.sample);
      if (matte) {
        codecs::ImageHeader rows_header = image;
        rows_header.height = n;
        auto done = flat::matte_over_white(rows_header.with_pixels({out.begin(), out.end()}));
        if (!done) return Failed{done.error()};
        matted = std::move(done->pixels);
        out = matted;
      }
      if (!(*encoder)->write_rows(out)) return TakeWholeRoad{};
      callbacks.report(progress_share(format) * static_cast<float>(y + n) / static_cast<float>(full.height));
    }
    if (restart) continue;
    if (!(*encoder)->finish()) return TakeWholeRoad{};

    std::vector<std::string> warnings = plan.warnings;
    if (matte) warnings.push_back(fmt::format("transparency composited over white for {}", base::enum_name(format)));
    codecs::fidelity::PixelFacts facts;
    facts.alpha_below_one = below_full;
    for (const codecs::FidelityWarning& loss :
         codecs::fidelity::fidelity_warnings_for(encoded, facts, format, options.encode))
      warnings.push_back(loss.message());
    return warnings;
  }
}

}  // namespace ostrel::io::stream
