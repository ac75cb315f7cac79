// What each format's writer holds at its peak beside the pixels it is handed: the one table every
// road that writes a file asks, so that a format weighs the same whichever road reaches it.
//
// The figures are the writers' own buffers as their code sizes them, and where a library sizes
// them (libwebp, the AV1 encoder) what bench/save_weights.py measured: the peak resident memory of
// a save less the session's before it, for noise (the content no writer compresses) of 2000² to
// 12000² pixels. Lossless WebP and AVIF hold less of a picture less busy than noise, and are
// weighed by what the header's content says of it, where it was counted (else as noise; AVIF as the
// screen content its encoder holds most for). A file kept in memory is taken at its largest: the
// samples as they are, or what the writer reserves for them.

#include <algorithm>

#include "exr/exr.hpp"
#include "heif/heif.hpp"
#include "jpeg/jpeg.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "png/png.hpp"
#include "via/via_image.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs {
namespace {

using base::sat_add;
using base::sat_mul;

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// libwebp's lossless encoder beside the pixels it is given, a pixel, at the method and quality the
// writer gives it (4 and 75, libwebp's defaults): its ARGB copy of the picture and what follows the
// pixels it codes, the backward references and hash chain of its LZ77 search and the histograms of
// its entropy images. A picture of up to 2, 4 or 16 colours is coded 8, 4 or 2 pixels to one, and
// pixels like their neighbours are copied in runs: the coded part follows the share of busy pixels
// (unlike both neighbours), from a third of it for none to the whole of it for all, with the
// square of that share (through a palette, the share itself): a photo has four in five and more,
// and at 6000² a document of noise whose quarter is one colour, three in four busy, took 26 bytes
// a pixel, noise 30.5 and a document of two layers of noise 36.6 (blended, each pixel is dearer
// to code). Noise of RGB takes 30.5 to 33 bytes beside the document, of RGBA 35 to 37; at 8000² a
// sky's gradient 15.4, two colours 9.5 and one 9.4.
constexpr std::uint64_t WEBP_LOSSLESS_PICTURE = 8;
constexpr std::uint64_t WEBP_LOSSLESS_CODED_RGB = 28, WEBP_LOSSLESS_CODED_RGBA = 36;
// Runs of 2 to 4 like pixels along its rows are copied a few pixels at a time, each copy a backward
// reference of its own that the coder's cost model and histograms go over: random colours three or
// four to a run, or in 2 x 2 blocks, took 33 to 41 bytes a pixel of RGB at 3000², noise 31. A pixel
// in such a run, beside what its share of busy ones gives it:
constexpr std::uint64_t WEBP_LOSSLESS_SHORT_RUNS_RGB = 17, WEBP_LOSSLESS_SHORT_RUNS_RGBA = 21;
// A picture of 17 to 256 colours is coded through its palette, a pixel to a coded one, which its
// cost model and histograms go over for far less: 3000² of grey noise took 27.5 bytes a pixel
// beside the document, and grey in runs of four 28.8, of which the picture and libwebp's fixed part
// are 13. A pixel, as with more colours, with room for what the process holds beside the save
// under a preference just above it:
constexpr std::uint64_t WEBP_LOSSLESS_CODED_PALETTE = 17, WEBP_LOSSLESS_SHORT_RUNS_PALETTE = 9;
// libwebp's own fixed part: its tables and the workers of its analysis.
constexpr std::uint64_t WEBP_LOSSLESS_BASE = 24 * MIB;

// Our VP8 coder of a lossy file beside its planes, a pixel: the reconstruction (1.5 bytes), the
// macroblocks' records (220 bytes of each 256 pixels), the coded levels of each row and the frame,
// and with alpha the alpha chunk. Noise takes 6 to 8 bytes a pixel of RGB beside the planes from
// 6000 to 12000 pixels a side, and 10 of RGBA.
constexpr std::uint64_t VP8_CODER_RGB = 7, VP8_CODER_RGBA = 9;
constexpr std::uint64_t VP8_BASE = 8 * MIB;

// The JPEG writer's own, beside the strips' symbols past its share: the share held and the stages
// written to the temporary file, and each worker's rows and coefficients of the strip it counts.
constexpr std::uint64_t JPEG_OWN = 8 * MIB, JPEG_WORKER = 2 * MIB;

std::uint64_t pixels_of(std::uint32_t width, std::uint32_t height) {
  return sat_mul(std::uint64_t{width}, std::uint64_t{height});
}

// A writer's fixed part, which a small picture takes only a share of: no more than `per_pixel` bytes
// of each of its pixels.
std::uint64_t fixed(std::uint64_t bytes, std::uint64_t pixels, std::uint64_t per_pixel) {
  return std::min(bytes, sat_mul(pixels, per_pixel));
}

std::uint64_t jpeg_own(std::uint64_t pixels) {
  return fixed(sat_add(JPEG_OWN, sat_mul(std::uint64_t{base::weighed_worker_count()}, JPEG_WORKER)), pixels, 16);
}

// What Image::in holds to give the picture in the plan's samples: nothing where they are the
// image's; the new samples where integers are widened or narrowed within a family; else the
// image's samples as floats, those in the plan's channels, and the samples quantised from them.
std::uint64_t conversion_bytes(std::uint64_t pixels, const ImageHeader& image, const fidelity::Plan& plan) {
  if (plan.layout == image.layout && plan.sample == image.sample) return 0;
  const std::uint64_t out = sat_mul(pixels, std::uint64_t{bytes_per_pixel(plan.layout, plan.sample)});
  const auto integer = [](SampleType s) { return s == SampleType::U8 || s == SampleType::U16; };
  const bool gray_to_rgb =
      without_alpha(image.layout) == ChannelLayout::Gray && without_alpha(plan.layout) == ChannelLayout::Rgb;
  if ((plan.sample == image.sample && plan.layout == with_alpha(image.layout) && !has_alpha(image.layout)) ||
      (integer(image.sample) && integer(plan.sample) &&
       (same_family(image.layout, plan.layout) || gray_to_rgb)))
    return out;
  const std::uint64_t floats = sat_mul(pixels, std::uint64_t{channels(image.layout)} * 4);
  const std::uint64_t mapped =
      plan.layout == image.layout ? 0 : sat_mul(pixels, std::uint64_t{channels(plan.layout)} * 4);
  return sat_add(sat_add(floats, mapped), out);
}

// Bytes of a picture of this many pixels in `plan`.
std::uint64_t plan_bytes(std::uint64_t pixels, const fidelity::Plan& plan) {
  return sat_mul(pixels, std::uint64_t{bytes_per_pixel(plan.layout, plan.sample)});
}

// A file grown in a VectorSink: at its largest moment the old room and the new, twice as large.
std::uint64_t grown(std::uint64_t file) {
  return sat_mul(file, std::uint64_t{3});
}

// The lossy WebP coder with the planes it codes from: luma, the two halved chroma planes, alpha.
std::uint64_t vp8_bytes(std::uint64_t pixels, bool alpha) {
  const std::uint64_t planes = sat_mul(pixels, alpha ? std::uint64_t{5} : std::uint64_t{3}) / 2;
  return sat_add(sat_add(planes, sat_mul(pixels, alpha ? VP8_CODER_RGBA : VP8_CODER_RGB)),
                 fixed(VP8_BASE, pixels, 4));
}

// libwebp's lossless coder with its picture (ARGB, however the pixels came) for a picture of this
// content, where it was counted.
std::uint64_t webp_lossless_bytes(std::uint64_t pixels, bool alpha, const std::optional<ContentFacts>& content) {
  const std::uint32_t colours = content ? content->colours : 257;
  const std::uint64_t bundled = colours <= 2 ? 8 : colours <= 4 ? 4 : colours <= 16 ? 2 : 1;
  const bool palette = colours > 16 && colours <= 256;
  // In twentieths of the whole; through a palette, with the share itself.
  const float share = content ? (palette ? content->busy : content->busy * content->busy) : 1.0f;
  const std::uint64_t busy = std::clamp<std::uint64_t>(7 + static_cast<std::uint64_t>(share * 13), 7, 20);
  // Pixels in short runs cost a few bytes more, whatever their share of busy ones.
  const std::uint64_t short_runs =
      content ? std::clamp<std::uint64_t>(static_cast<std::uint64_t>(content->short_runs * 20), 0, 20) : 20;
  const std::uint64_t coded_px = palette ? WEBP_LOSSLESS_CODED_PALETTE
                                 : alpha ? WEBP_LOSSLESS_CODED_RGBA
                                         : WEBP_LOSSLESS_CODED_RGB;
  const std::uint64_t short_px = palette ? WEBP_LOSSLESS_SHORT_RUNS_PALETTE
                                 : alpha ? WEBP_LOSSLESS_SHORT_RUNS_RGBA
                                         : WEBP_LOSSLESS_SHORT_RUNS_RGB;
  const std::uint64_t coded = sat_mul(pixels, coded_px * busy + short_px * short_runs) / (20 * bundled);
  return sat_add(sat_add(sat_mul(pixels, WEBP_LOSSLESS_PICTURE), coded), fixed(WEBP_LOSSLESS_BASE, pixels, 8));
}

}  // namespace

std::uint64_t jpeg_strips_in_memory(const ImageHeader& image, const EncodeOptions& options) {
  return jpeg::strips_past_folder(jpeg_symbol_bytes(image.width, image.height, image.layout, options));
}

std::uint64_t jpeg_symbol_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                const EncodeOptions& options) {
  // The words of a block at most (its DC, 63 AC symbols, the runs of sixteen zeros before them and
  // its end, each value with the word of its rest), for 64 samples of each component.
  constexpr std::uint64_t BLOCK_BYTES = 2 * (2 + 2 * 63 + 3 + 1);
  const std::uint64_t blocks = ((std::uint64_t{width} + 7) / 8) * ((std::uint64_t{height} + 7) / 8);
  const std::uint64_t components = channels(without_alpha(layout));
  // Halved colour keeps the luma's blocks and a quarter of each chroma's.
  const bool halved = jpeg_halves_colour(options) && without_alpha(layout) == ChannelLayout::Rgb;
  const std::uint64_t quarters = halved ? 4 + 2 : 4 * components;
  return sat_mul(sat_mul(blocks, BLOCK_BYTES), quarters) / 4;
}

std::uint64_t encode_held_bytes(const ImageHeader& image, Format format, const EncodeOptions& options) {
  const std::uint64_t pixels = pixels_of(image.width, image.height);
  const fidelity::Plan plan = fidelity::plan(image.sample, image.layout, format, options.dpx_bits);
  const std::uint64_t raw = plan_bytes(pixels, plan);
  // The picture in the plan's samples, where they are not the image's own.
  // (Lossless WebP takes grey of 8 bits as it is.)
  const bool grey_as_is = format == Format::WebP && options.webp_lossless && image.sample == SampleType::U8 &&
                          without_alpha(image.layout) == ChannelLayout::Gray;
  const std::uint64_t converted = grey_as_is ? 0 : conversion_bytes(pixels, image, plan);
  const bool alpha = has_alpha(plan.layout);
  const std::uint64_t workers = base::weighed_worker_count();
  std::uint64_t own = 0;
  switch (format) {
    case Format::Png:
      // The rows filtered and deflated a piece per worker into a file grown as it comes.
      own = sat_add(grown(raw), fixed(sat_mul(workers, 2 * MIB), pixels, 8));
      break;
    case Format::Jpeg:
      own = sat_add(sat_add(grown(raw), jpeg_own(pixels)), jpeg_strips_in_memory(image, options));
      break;
    case Format::Tiff:
      own = grown(raw);
      break;
    case Format::WebP:
      if (options.webp_lossless) {
        own = webp_lossless_bytes(pixels, alpha, image.content);
      } else {
        // RGB(A) of 8 bits, its planes, and the coder.
        const std::uint64_t rgb = sat_mul(pixels, (alpha ? std::uint64_t{4} : std::uint64_t{3}));
        own = sat_add(rgb, vp8_bytes(pixels, alpha));
      }
      break;
    case Format::OpenExr:
      // Its rows are converted a chunk at a time, by the writer.
      return exr::encode_held_bytes(image.width, image.height, image.layout, image.sample, plan.layout,
                                    plan.sample, options.exr_compression);
    case Format::Avif:
      own =
          heif::avif_peak_bytes(image.width, image.height, plan.sample, plan.layout, options, image.content);
      break;
    case Format::Qoi:
      // Reserved at half the largest codes and grown once to the largest, both held as it grows.
      own = sat_mul(sat_mul(pixels, (alpha ? std::uint64_t{5} : std::uint64_t{4})), std::uint64_t{3}) / 2;
      break;
    case Format::Hdr:
      own = sat_mul(pixels, std::uint64_t{4});
      break;
    case Format::Gif:
      // The colours counted, a palette index a pixel, and the file grown as it comes (LZW codes
      // of noise take up to twelve bits a pixel); with an alpha channel, measured peaks ran up to
      // a byte a pixel past that, as the pool's rows finish: a second index a pixel holds it.
      own = sat_add(sat_add(via_image::gif_palette_bytes(pixels), sat_mul(pixels, std::uint64_t{2})),
                    grown(sat_mul(pixels, std::uint64_t{3}) / 2));
      break;
    default:
      // The file, reserved whole (BMP, Targa, ICON, DPX, FITS).
      own = raw;
      break;
  }
  return sat_add(converted, own);
}

bool writes_in_bands(const ImageHeader& header, Format format, const EncodeOptions& options) {
  const fidelity::Plan plan = fidelity::plan(header.sample, header.layout, format, options.dpx_bits);
  const bool integer = plan.sample == SampleType::U8 || plan.sample == SampleType::U16;
  switch (format) {
    case Format::Png:
      return integer && !options.png_interlaced && options.png_compression != 0 &&
             plan_bytes(pixels_of(header.width, header.height), plan) >= png::BAND_WRITE_BYTES;
    case Format::Jpeg:
      return true;
    case Format::Pnm:
      return integer || (plan.sample == SampleType::F32 &&
                         (plan.layout == ChannelLayout::Gray || plan.layout == ChannelLayout::Rgb));
    case Format::WebP:
      return !options.webp_lossless && plan.sample == SampleType::U8 && header.width < 16384 &&
             header.height < 16384;
    case Format::OpenExr:
      return true;
    case Format::Tiff: {
      if (without_alpha(plan.layout) == ChannelLayout::Lab || plan.sample == SampleType::F16) return false;
      // A compressed classic file that could pass 4 GiB is written whole, where a BigTIFF retry is
      // possible.
      const std::uint64_t bytes = plan_bytes(pixels_of(header.width, header.height), plan);
      return options.tiff_bigtiff || options.tiff_compression == 0 || bytes <= (std::uint64_t{1} << 30) ||
             bytes / MIB > 4094;
    }
    default:
      return false;
  }
}

std::uint64_t band_encode_held_bytes(const ImageHeader& header, Format format, const EncodeOptions& options) {
  const std::uint64_t pixels = pixels_of(header.width, header.height);
  const fidelity::Plan plan = fidelity::plan(header.sample, header.layout, format, options.dpx_bits);
  // The AV1 encoder is handed the rows as they come, and codes the picture it made of them whole;
  // libwebp's lossless coder likewise, where its picture is filled as they come.
  if (format == Format::Avif)
    return heif::avif_peak_bytes(header.width, header.height, plan.sample, plan.layout, options,
                                 header.content);
  if (format == Format::WebP && options.webp_lossless) {
    ImageHeader planned = header;
    planned.layout = plan.layout;
    planned.sample = plan.sample;
    if (webp::gathers_lossless(planned)) return webp_lossless_bytes(pixels, has_alpha(plan.layout), header.content);
  }
  if (writes_in_bands(header, format, options)) {
    switch (format) {
      case Format::Jpeg:
        return sat_add(jpeg_own(pixels), jpeg_strips_in_memory(header, options));
      case Format::WebP:
        return vp8_bytes(pixels, has_alpha(plan.layout));
      // Its rows are converted a chunk at a time, by the writer.
      case Format::OpenExr:
        return exr::band_held_bytes(header.width, header.height, header.layout, header.sample, plan.layout,
                                    plan.sample, options.exr_compression);
      // Each worker's rows filtered and deflated (PNG), or strips packed (TIFF, Netpbm): within what
      // the road gives every worker.
      default:
        return 0;
    }
  }
  // Gathered whole, then written as encode writes the picture.
  return sat_add(sat_mul(pixels, std::uint64_t{bytes_per_pixel(header.layout, header.sample)}),
                 encode_held_bytes(header, format, options));
}

std::uint64_t unseekable_held_bytes(const ImageHeader& header, Format format, const EncodeOptions& options) {
  if (!writes_in_bands(header, format, options)) return 0;
  const fidelity::Plan plan = fidelity::plan(header.sample, header.layout, format, options.dpx_bits);
  if (format == Format::OpenExr)
    return exr::file_held_bytes(header.width, header.height, plan.layout, plan.sample, options.exr_compression);
  // A float Netpbm file runs from its last row up: the rows are gathered and the picture written
  // whole.
  if (format == Format::Pnm && plan.sample == SampleType::F32)
    return sat_add(sat_mul(pixels_of(header.width, header.height),
                           std::uint64_t{bytes_per_pixel(header.layout, header.sample)}),
                   encode_held_bytes(header, format, options));
  return 0;
}

}  // namespace ostrel::codecs
