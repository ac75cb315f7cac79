// A document as a one-page PDF: the composite matted over the page, 8 bits a sample, at the size
// its resolution gives.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/io/pdf.hpp"

namespace ostrel::io::pdf {
namespace {

// Clamped to 0..1, NaN to 0.
float unit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

}  // namespace

// Composites the document with alpha, mattes it band by band into one 8-bit buffer, and hands that
// to print_pdf with the page size and profile. The first failing step returns its error, and what
// was lost on the way is reported as warnings in the result.
std::expected<ExportResult, IoError> export_document(const doc::Document& document) {
  if (document.size.width == 0 || document.size.height == 0)
    return std::unexpected(
        IoError::unsupported("PDF needs a document with non-zero width and height; nothing was written"));
  std::uint32_t channels = 0;
  // Counts colour samples only; the composite carries alpha as one more after them.
  switch (document.mode) {
    case color::ColorMode::Grayscale:
      channels = 1;
      break;
    case color::ColorMode::Rgb:
      channels = 3;
      break;
    case color::ColorMode::Cmyk:
      channels = 4;
      break;
    default:
      return std::unexpected(IoError::unsupported(
          fmt::format("PDF saves RGB, Grayscale and CMYK documents; {} needs converting to RGB first (Image > Mode)",
                      base::enum_name(document.mode))));
  }
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  // The page's samples are encoded ones: a document of linear light is composited as it leaves 32
  // bits for 16, in the profile that depth change tags it with.
  const color::SampleSpace space = doc::sample_space(document);
  const color::SampleType depth = space.linear() ? color::SampleType::U16 : document.depth;
  // The profile is taken at the same depth the composite is rendered at. Changing one without the
  // other would label the samples with a profile that does not describe them.
  const color::IccRef icc = space.at_depth(depth).icc();
  auto surface =
      compose::composite_to_surface(document, canvas, color::PixelFormat{document.mode, depth, true}, std::nullopt);
  if (!surface) return std::unexpected(IoError::unsupported(surface.error().message()));

  // The size is worked out and the buffer reserved before any band is read, so either failure
  // returns early.
  const auto bytes = flat::detail::image_bytes(canvas.width(), canvas.height(), channels);
  if (!bytes) return std::unexpected(bytes.error());
  auto pixels = flat::detail::reserve(*bytes);
  if (!pixels) return std::unexpected(pixels.error());
  // The page is white paper; for inks, paper is no ink.
  const float paper = channels == 4 ? 0.0f : 1.0f;
  std::vector<float> band;
  std::size_t at = 0;
  // y is 64-bit so that adding TILE_SIZE near the bottom of a very tall canvas cannot overflow
  // before the minimum is taken. The last band may be shorter than the others.
  for (std::int64_t y = canvas.y0; y < canvas.y1; y += geom::TILE_SIZE) {
    const geom::Rect r{canvas.x0, static_cast<std::int32_t>(y), canvas.x1,
                       static_cast<std::int32_t>(std::min<std::int64_t>(canvas.y1, y + geom::TILE_SIZE))};
    surface->read_region_into(r, band);
    std::uint8_t* out = pixels->data() + at;
    // Bands run one after another because they reuse the same buffer; the pixels within a band are
    // split into ranges. Each range writes only its own output bytes, so no locking is needed.
    base::parallel_for_ranges(r.area(), 65536, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) {
        // Input steps by channels + 1 floats a pixel and output by channels bytes. For RGB, pixel
        // 2 is read from index 8 and written from index 6.
        const float* s = band.data() + p * (channels + 1);
        const float a = unit(s[channels]);
        for (std::uint32_t c = 0; c < channels; ++c) {
          // Weights the colour by alpha here, so the surface must deliver it unpremultiplied. With
          // alpha 0.5, an RGB sample of 0.2 becomes 0.5 + 0.1 = 0.6, stored as 153, while a CMYK
          // ink of 0.8 becomes 0.4, stored as 102.
          const float v = unit((1.0f - a) * paper + a * s[c]);
          out[p * channels + c] = static_cast<std::uint8_t>(std::min(std::round(v * 255.0f), 255.0f));
        }
      }
    });
    at += r.area() * channels;
  }

  PrintPage page;
  page.pixels = std::move(*pixels);
  if (icc) page.icc = *icc;
  page.channels = channels;
  page.width = canvas.width();
  page.height = canvas.height();
  // A resolution below 1, or NaN, counts as 1, which keeps the divisions below from meeting zero.
  const double ppi = document.resolution_dpi >= 1.0f ? static_cast<double>(document.resolution_dpi) : 1.0;
  // PDF measures in points, 72 to the inch: 3000 pixels at 300 ppi make a page 720 points wide.
  page.page_width = canvas.width() * 72.0 / ppi;
  page.page_height = canvas.height() * 72.0 / ppi;
  // The image is given the full page size, so there is no margin and no scaling beyond the
  // resolution.
  page.w = page.page_width;
  page.h = page.page_height;

  auto bytes_out = print_pdf(page);
  if (!bytes_out) return std::unexpected(bytes_out.error());
  ExportResult result{std::move(*bytes_out), {}};
  result.warnings.emplace_back(
      "PDF was saved flattened: layers, masks-as-editable and transparency are not preserved (#3401)");
  if (!document.metadata.text.empty())
    result.warnings.emplace_back("free-form text metadata is not supported by PDF; it will be dropped");
  if (doc::iptc_records(document.metadata))
    result.warnings.emplace_back("IPTC metadata is not supported by PDF; it will be dropped");
  return result;
}

}  // namespace ostrel::io::pdf
