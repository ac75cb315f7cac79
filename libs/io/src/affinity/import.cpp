// Affinity documents open read-only: the spreads laid out side by side on one canvas, an artboard
// per spread for facing pages, a white background under a single opaque page, and every note of the
// reader and the builder as a warning. A file whose document cannot be read opens as its embedded
// preview picture, with a warning that says so.

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "affinity/builder.hpp"
#include "ostrel/affinity/model.hpp"
#include "ostrel/affinity/preview.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/error.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/text/engine.hpp"
#include "readers.hpp"

namespace ostrel::io {
namespace {

namespace model = ::ostrel::affinity::model;

// Empty space, in canvas pixels, between neighbouring spreads. None follows the last one.
constexpr double GAP = 64;
// Applies to the summed width, gaps included, and to the height of the tallest spread.
constexpr double MAX_SIDE = 300'000;

// Type layers get their first rendering from the shared text engine.
void render_text(std::vector<doc::Layer>& layers, const color::PixelFormat& format, float dpi,
                 text::SharedEngine& shared) {
  // Groups are walked recursively. A text layer that already has a cache is left alone, and one
  // the engine fails to render keeps its empty cache instead of failing the import. Nothing here
  // locks, so the caller must hold the shared engine's mutex.
  for (doc::Layer& l : layers) {
    if (doc::GroupContent* g = l.content.group()) {
      render_text(g->children, format, dpi, shared);
    } else if (doc::TextLayer* t = l.content.text(); t && !t->cache) {
      if (auto rendered = shared.engine.render(*t, format, dpi)) t->cache = std::move(rendered->surface);
    }
  }
}

// Looks inside nested groups too, so the shared engine is fetched and locked only for documents
// that hold text.
bool has_text(const std::vector<doc::Layer>& layers) {
  for (const doc::Layer& l : layers) {
    if (l.content.text()) return true;
    if (const doc::GroupContent* g = l.content.group(); g && has_text(g->children)) return true;
  }
  return false;
}

bool is_artboard(const doc::Layer& l) {
  const doc::GroupContent* g = l.content.group();
  return g && g->artboard.has_value();
}

// Fallback for a document the model reader rejects. The preview goes through the flat image
// importer like an ordinary picture. If the preview can't be read either, the error carries both
// messages, so the first cause isn't lost.
std::expected<ImportResult, IoError> from_preview(std::string_view path, std::span<const std::uint8_t> bytes,
                                                  const ::ostrel::affinity::Error& model_error) {
  const auto picture = ::ostrel::affinity::preview::preview(bytes);
  if (!picture)
    return std::unexpected(IoError::unsupported(fmt::format("{}; its embedded preview can't be read either ({})",
                                                            model_error.display(), picture.error().display())));
  const auto format = codecs::format::detect(picture->png);
  if (!format) return std::unexpected(IoError::codec(codecs::CodecError::unrecognized()));
  codecs::DecodeOptions options;
  // Equals 4096 × 4096, so a picture at both side limits below still meets the pixel limit.
  options.limits.max_pixels = 16'777'216;
  options.limits.max_alloc = 34'359'738'368ull;
  options.limits.max_width = 4096;
  options.limits.max_height = 4096;
  auto image = codecs::decode_as_with(*format, picture->png, options);
  if (!image) return std::unexpected(IoError::codec(image.error()));
  auto result = flat::image_to_document(path, *image);
  if (!result) return result;
  // The picture becomes an ordinary unlocked layer, named so that it isn't taken for the
  // document's own artwork.
  if (!result->document.layers.empty()) {
    doc::Layer& first = result->document.layers.front();
    first.name = base::SharedText("Affinity preview");
    first.locks = {};
  }
  // Placed ahead of the flat importer's warnings, so the loss of the native content is read first.
  result->warnings.insert(
      result->warnings.begin(),
      fmt::format("The native Affinity document could not be read ({}). Opened only its embedded {}\u00D7{} PNG "
                  "preview, which may be smaller than the document: no layers, vectors, text or pages. Save a new "
                  "copy; the Affinity source cannot be saved back. Export PSD or PNG from Affinity for "
                  "full-resolution artwork.",
                  model_error.display(), picture->width, picture->height));
  result->import_only = true;
  result->preview_only = true;
  return result;
}

}  // namespace

namespace branches {

// A read failure falls back to the preview, but an oversized document is an error with no
// fallback. Otherwise the spreads are measured first, because the canvas and the builder need the
// final size before a layer can be built.
std::expected<ImportResult, IoError> import_affinity(std::string_view path, std::span<const std::uint8_t> bytes) {
  const ::ostrel::affinity::ReadLimits limits{268'435'456, 1'073'741'824, 1'073'741'824};
  auto read = model::read(bytes, limits);
  if (!read) return from_preview(path, bytes, read.error());
  model::Document& m = *read;

  double width = 0, height = 0;
  std::vector<double> widths;
  for (const model::Spread& s : m.spreads) {
    // Bounds are left, top, right, bottom. An empty or inverted spread still counts as one unit on
    // each side.
    const double w = std::max(s.bounds[2] - s.bounds[0], 1.0), h = std::max(s.bounds[3] - s.bounds[1], 1.0);
    widths.push_back(w);
    width += w;
    height = std::max(height, h);
  }
  // The guard matters because the size is unsigned: zero spreads minus one would wrap to a huge
  // gap. Spreads 1000 and 500 wide give 1000 + 500 + 64 = 1564.
  if (!m.spreads.empty()) width += GAP * static_cast<double>(m.spreads.size() - 1);
  // Must come before the casts below, since converting an out-of-range double to a 32-bit integer
  // is undefined.
  if (!std::isfinite(width) || !std::isfinite(height) || width > MAX_SIDE || height > MAX_SIDE)
    return std::unexpected(IoError::unsupported("the Affinity document is larger than 300 000 pixels on a side"));
  // Rounds up so a fractional edge stays on the canvas: 100.2 becomes 101. A document without
  // spreads gets a 1 × 1 canvas.
  const auto side = [](double v) { return static_cast<std::uint32_t>(std::max(std::ceil(v), 1.0)); };
  doc::Document document(std::string(path), side(width), side(height), color::ColorMode::Rgb, color::SampleType::U8);
  document.resolution_dpi = static_cast<float>(m.dpi);
  document.resolution_given = true;

  io::affinity::Builder builder(document.size.width, document.size.height, static_cast<float>(m.dpi));
  // A single spread holding several pages also takes the artboard route.
  const bool facing = m.spreads.size() >= 2 || (m.spreads.size() == 1 && m.spreads.front().pages.size() > 1);
  double cursor = 0;
  for (std::size_t i = 0; i < m.spreads.size(); ++i) {
    const model::Spread& s = m.spreads[i];
    // Moves the spread's own top left corner to (cursor, 0). With the cursor at 1064 and a left
    // bound of -200, the shift is 1264, so x = -200 lands on 1064.
    const model::Affine placement{1, 0, 0, 1, cursor - s.bounds[0], -s.bounds[1]};
    std::vector<doc::Layer> layers;
    // Each node's pixels go as soon as its layer holds them.
    for (model::Node& n : m.spreads[i].children) {
      // A node that maps to nothing is skipped without an error.
      if (auto l = builder.layer(n, placement, true)) layers.push_back(std::move(*l));
      n = {};
    }
    if (facing) {
      if (s.pages.size() > 1) builder.warn("facing pages import as one artboard per spread");
      doc::Artboard board;
      board.rect = builder.bbox(placement, s.pages.empty() ? s.bounds : s.pages.front());
      board.background = s.transparent ? doc::ArtboardBackground(doc::ArtboardBackground::Transparent{})
                                       : doc::ArtboardBackground(doc::ArtboardBackground::White{});
      document.layers.emplace_back(fmt::format("Page {}", i + 1), doc::GroupContent{std::move(layers), false, board});
    } else {
      for (doc::Layer& l : layers) document.layers.push_back(std::move(l));
    }
    // Uses the widths that were summed for the canvas, so the last spread ends where the canvas
    // does.
    cursor += widths[i] + GAP;
  }
  // Artboards carry their own background, and a single spread's nodes may themselves have become
  // artboards, so the finished layers are checked as well as the page count.
  if (!m.spreads.empty() && !m.spreads.front().transparent &&
      std::none_of(document.layers.begin(), document.layers.end(), is_artboard)) {
    const color::PixelFormat format{color::ColorMode::Rgb, color::SampleType::U8, true};
    const float white[] = {1, 1, 1, 1};
    doc::Layer background("Background", raster::Surface::with_default(format, white));
    background.content.raster()->prune();
    background.locks.transparency = true;
    background.locks.position = true;
    // The front of the list is the bottom of the stack, so the page's artwork stays above the
    // white.
    document.layers.insert(document.layers.begin(), std::move(background));
  }

  ImportResult result{std::move(document), {}, true, false};
  for (const std::string& w : m.warnings) result.warnings.push_back(fmt::format("Affinity: not imported or approximated: {}.", w));
  for (const std::string& w : builder.warnings()) result.warnings.push_back(fmt::format("Affinity: {}.", w));
  // Runs last, on the layers in their final place in the result. The lock is held for the whole
  // pass because the engine is shared with other callers. A resolution below 1 is raised to 1 for
  // rendering.
  if (has_text(result.document.layers)) {
    text::SharedEngine& shared = text::shared_engine();
    const std::lock_guard lock(shared.mutex);
    render_text(result.document.layers, {color::ColorMode::Rgb, color::SampleType::U8, true},
                std::max(result.document.resolution_dpi, 1.0f), shared);
  }
  return result;
}

}  // namespace branches
}  // namespace ostrel::io
