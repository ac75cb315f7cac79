// Documents saved as OpenRaster: one PNG per layer cut to its visible pixels, the structure in
// stack.xml, a merged image and a thumbnail. What the format cannot hold becomes a warning, and
// the same walk run without pixels tells a caller in advance what a save would lose.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ora/ora.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/error.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/render_error.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "ostrel/io/ora.hpp"
#include "readers.hpp"

namespace ostrel::io {
namespace {

using namespace ora;
using compose::Buffer;

constexpr std::string_view NOT_RGB =
    "OpenRaster holds RGB layers; convert the document to RGB or Grayscale first";

bool is_rgb_or_gray(const doc::Document& d) {
  return d.mode == color::ColorMode::Rgb || d.mode == color::ColorMode::Grayscale;
}

// Makes a layer name fit for a double-quoted XML attribute. Tab and line feed are written as
// character references, because an XML parser reads the raw characters inside an attribute as
// spaces.
std::string escaped(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      case '\t':
        out += "&#9;";
        continue;
      case '\n':
        out += "&#10;";
        continue;
      default:
        break;
    }
    // The other control characters, carriage return among them, are dropped: XML 1.0 forbids most
    // of them even as references.
    if (c < 32 || c == 127) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      // This step moves onto the second byte and the loop's own step moves past it, so neither
      // half is left alone as broken UTF-8. C2 A0, the no-break space, lies past the range and is
      // kept.
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// A layer's pixels as floats, held to the compositor's own limit: content far outside the canvas
// can make a rectangle no machine holds.
std::expected<Buffer, IoError> fallible_buffer(const geom::Rect& rect) {
  if (std::uint64_t{rect.width()} * rect.height() > compose::MAX_RENDER_PIXELS)
    return std::unexpected(IoError::unsupported("image too large"));
  auto bytes = flat::detail::image_bytes(rect.width(), rect.height(), sizeof(compose::Rgba));
  if (!bytes) return std::unexpected(bytes.error());
  try {
    return Buffer::transparent(rect);
  } catch (const std::bad_alloc&) {
    return std::unexpected(flat::detail::out_of_memory(*bytes));
  } catch (const std::length_error&) {
    return std::unexpected(flat::detail::out_of_memory(*bytes));
  }
}

// Walks the layer tree once, gathering warnings, the XML of the stack and the layer PNGs together.
// A dry run takes the same path but stops short of the pixels, so its warnings match those of a
// real save. The caller opens and closes the surrounding XML and adds the other archive entries.
class Writer {
 public:
  Writer(const doc::Document& document, bool dry_run)
      : document_(document),
        dry_run_(dry_run),
        sixteen_(document.depth != color::SampleType::U8),
        light_(holds_light(document)) {}

  // A document of 32-bit linear light: its PNGs hold that light through the sRGB curve.
  static bool holds_light(const doc::Document& document) {
    return document.depth == color::SampleType::F32 && document.icc_profile &&
           color::light::holds_linear_light(color::layer_mode(document.mode), *document.icc_profile);
  }

  void document_warnings();
  std::expected<void, IoError> layers(const std::vector<doc::Layer>& list, std::uint32_t depth);

  Warnings warnings;
  std::string xml;
  format::zip::ZipWriter zip;

 private:
  std::string common(const doc::Layer& layer);
  std::expected<Buffer, IoError> pixels(const doc::Layer& layer);
  std::expected<void, IoError> count_element();

  const doc::Document& document_;
  bool dry_run_;
  bool sixteen_;
  bool light_;
  std::uint32_t files_ = 0;
  std::uint32_t elements_ = 0;
};

// Our reader refuses a stack of more layer and group elements than this, so the writer stops there
// rather than write a file that does not open again.
std::expected<void, IoError> Writer::count_element() {
  // The count is raised before the test: the 8192nd element passes and the 8193rd is refused. The
  // root stack is not counted, and neither are adjustment layers, which write no element.
  if (++elements_ > MAX_LAYERS)
    return std::unexpected(IoError::open_raster(fmt::format(
        "more than {} layers and groups, the most an OpenRaster file is read with; merge or delete layers "
        "first",
        MAX_LAYERS)));
  return {};
}

void Writer::document_warnings() {
  const doc::Document& d = document_;
  if (d.depth == color::SampleType::F32) warnings.note("32-bit float layers are saved as 16-bit PNGs");
  if (!d.channels.empty()) warnings.note("alpha channels are not saved to OpenRaster");
  if (d.metadata.xmp || d.metadata.exif || !d.metadata.text.empty())
    warnings.note("metadata (XMP, EXIF, text) is not saved to OpenRaster");
  if (doc::iptc_records(d.metadata)) warnings.note("IPTC metadata is not saved to OpenRaster");
  if (d.icc_profile) {
    const auto parsed = cms::Profile::parse(*d.icc_profile);
    if (!parsed || !cms::Profile::same_colors(*parsed, *cms::Builtin(cms::Builtin::Srgb).profile()))
      warnings.note("the colour profile is not saved to OpenRaster; readers assume sRGB");
  }
  if (d.mode == color::ColorMode::Grayscale) warnings.note("grayscale layers are saved as RGB");
}

// Returns the attributes that groups and layers share and notes what they lose on the way. The
// text begins with a space, so it can follow the element name directly.
std::string Writer::common(const doc::Layer& layer) {
  const std::string& name = layer.name.str();
  const auto op = composite_op_name(layer.blend);
  if (!op)
    warnings.layer(name, fmt::format("the {} blend mode has no OpenRaster equivalent; it was saved as Normal",
                                     color::blend::label(layer.blend)));
  if (layer.locks.pixels && !layer.locks.all)
    warnings.layer(name, "Lock Image Pixels was saved as OpenRaster's edit lock; it reopens as Lock All");
  if (layer.locks.position && !layer.locks.all) {
    // The bottom layer of the document, if it is an unclipped raster layer with locked
    // transparency, is taken for a background and gets no warning. The comparison is by address,
    // so `layer` must be the document's own object and not a copy.
    const bool background = !document_.layers.empty() && &document_.layers.front() == &layer &&
                            layer.content.raster() && layer.locks.transparency && !layer.clipped;
    if (!background) warnings.layer(name, "Lock Position is not saved to OpenRaster");
  }
  if (layer.clipped)
    warnings.layer(name, "OpenRaster has no clipping masks; these layers were saved unclipped");
  if (!layer.effects.items.empty()) warnings.layer(name, "layer styles are not saved to OpenRaster");
  if (layer.vector_mask && layer.vector_mask->enabled)
    warnings.layer(name, "vector masks are not saved to OpenRaster");
  const bool group = layer.content.group() != nullptr;
  if (layer.fill_opacity < 1)
    warnings.layer(name, group ? "fill opacity was combined into the layer opacity"
                               : "fill opacity was applied to the saved layer pixels");

  // A group has no pixels of its own to carry the fill opacity, so it is multiplied in here: 0.8
  // times 0.5 gives 0.4. For other layers pixels() applies it to the alpha, and doing both would
  // count it twice.
  const float opacity = std::clamp(group ? layer.opacity * layer.fill_opacity : layer.opacity, 0.0f, 1.0f);
  std::string out = fmt::format(R"( name="{}" visibility="{}" opacity="{}" composite-op="{}")", escaped(name),
                                layer.visible ? "visible" : "hidden", base::format_number(opacity),
                                op.value_or("svg:src-over"));
  if (layer.locks.all || layer.locks.pixels) out += R"( edit-locked="true")";
  if (layer.locks.transparency) out += R"( alpha-preserve="true")";
  return out;
}

// Gives the layer's pixels with mask and fill opacity already in the alpha, cut to the smallest
// rectangle that shows anything. Layer opacity, blend mode and visibility are left out, because
// common() writes them as attributes. A layer with nothing visible yields an empty rectangle.
std::expected<Buffer, IoError> Writer::pixels(const doc::Layer& layer) {
  const geom::Rect canvas = geom::Rect::from_size(document_.size.width, document_.size.height);
  Buffer buffer;
  if (const auto* surface = layer.content.raster()) {
    // Raster content is taken from its own bounds, so what lies outside the canvas is kept. The
    // other kinds are rendered, and for them the canvas is the limit.
    auto made = fallible_buffer(surface->content_bounds());
    if (!made) return std::unexpected(made.error());
    buffer = std::move(*made);
    if (!buffer.rect.is_empty()) surface->read_rgba_into(buffer.rect, buffer.pixels);
  } else {
    // The copy is set to neutral values so that rendering gives the bare content. Opacity and
    // blend mode would otherwise be applied here and once more by the program that opens the file,
    // and the mask and fill opacity a second time below.
    doc::Layer alone = layer;
    alone.visible = true;
    alone.opacity = alone.fill_opacity = 1;
    alone.blend = BlendMode::Normal;
    alone.clipped = false;
    alone.mask.reset();
    alone.effects = doc::Effects{};
    const auto bounds = compose::composite_bounds(alone, canvas);
    const geom::Rect rect = bounds ? bounds->intersect(canvas) : canvas;
    auto rendered = compose::render_layer(alone, rect, doc::color_intake(document_));
    if (!rendered) return std::unexpected(IoError::unsupported(rendered.error().message()));
    buffer = std::move(*rendered);
  }
  // The mask scales the alpha and leaves the colours alone, since the pixels are straight RGBA and
  // a PNG wants them that way. A disabled mask changes nothing.
  if (layer.mask && layer.mask->enabled && !buffer.rect.is_empty()) {
    std::vector<float> values;
    layer.mask->values_into(buffer.rect, values);
    for (std::size_t i = 0; i < buffer.pixels.size(); ++i) buffer.pixels[i][3] *= values[i];
  }
  if (layer.fill_opacity < 1) {
    const float fill = std::clamp(layer.fill_opacity, 0.0f, 1.0f);
    for (auto& p : buffer.pixels) p[3] *= fill;
  }
  // Cut to the pixels that show.
  const geom::Rect r = buffer.rect;
  // The box starts inside out, with the left edge at the right side and so on. The first visible
  // pixel sets it right; if none comes, it stays inside out and counts as empty below.
  std::int32_t x0 = r.x1, y0 = r.y1, x1 = r.x0, y1 = r.y0;
  const std::size_t w = r.width();
  for (std::size_t i = 0; i < buffer.pixels.size(); ++i) {
    auto& p = buffer.pixels[i];
    // Written as a negated comparison, this counts a NaN alpha as invisible as well. Clearing the
    // pixel keeps colours hidden under zero alpha out of the saved PNG.
    if (!(p[3] > 0)) {
      p = {0, 0, 0, 0};
      continue;
    }
    const auto x = static_cast<std::int32_t>(r.x0 + static_cast<std::int64_t>(i % w));
    const auto y = static_cast<std::int32_t>(r.y0 + static_cast<std::int64_t>(i / w));
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  }
  const geom::Rect tight{x0, y0, x1, y1};
  if (tight.is_empty()) return Buffer{};
  if (tight == r) return buffer;
  auto cut = fallible_buffer(tight);
  if (!cut) return std::unexpected(cut.error());
  for (std::int32_t y = tight.y0; y < tight.y1; ++y) {
    // Rows are copied from the wide buffer to the narrow one, each side with its own row length.
    // With `w` 10, a cut that starts 2 rows down and 3 columns in begins at index 23.
    const std::size_t from =
        static_cast<std::size_t>(y - r.y0) * w + static_cast<std::size_t>(tight.x0 - r.x0);
    std::copy_n(buffer.pixels.begin() + static_cast<std::ptrdiff_t>(from), tight.width(),
                cut->pixels.begin() +
                    static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - tight.y0) * tight.width()));
  }
  return cut;
}

}  // namespace

namespace ora {

// Straight-alpha float RGBA as an 8- or 16-bit PNG without profile or metadata. Linear light
// (`light`) is encoded through the sRGB curve first, which is what readers take the samples in.
std::expected<std::vector<std::uint8_t>, IoError> png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const compose::Rgba> samples, bool sixteen,
                                                      bool light) {
  // Four channels of one or two bytes each. The samples are stored through the data pointer below,
  // so the vector must already have its full length here.
  auto reserved = flat::detail::reserve(std::uint64_t{samples.size()} * 4 * (sixteen ? 2 : 1));
  if (!reserved) return std::unexpected(reserved.error());
  std::vector<std::uint8_t> bytes = std::move(*reserved);
  const float scale = sixteen ? 65535.0f : 255.0f;
  const auto store = [&]<bool LIGHT>() {
    std::size_t at = 0;
    for (const auto& p : samples)
      for (std::size_t k = 0; k < 4; ++k) {
        float v = p[k];
        if constexpr (LIGHT) {
          // Alpha is coverage and not light, so the fourth channel skips the curve.
          if (k < 3) v = color::light::encode(color::light::Curve::Srgb, v);
        }
        const float c = v > 0 ? (v < 1 ? v : 1) : 0;  // NaN reads as 0
        // Adding a half before the cut to an integer rounds to the nearest step: 0.5 becomes 128
        // in 8 bits and 32768 in 16. The clamp above keeps the top at 65535.5, which still cuts to
        // 65535 and fits.
        const auto q = static_cast<std::uint16_t>(c * scale + 0.5f);
        if (sixteen) {
          std::memcpy(bytes.data() + at, &q, 2);
          at += 2;
        } else {
          bytes[at++] = static_cast<std::uint8_t>(q);
        }
      }
  };
  if (light)
    store.template operator()<true>();
  else
    store.template operator()<false>();
  auto image =
      codecs::Image::from_raw(width, height, codecs::ChannelLayout::Rgba,
                              sixteen ? codecs::SampleType::U16 : codecs::SampleType::U8, std::move(bytes));
  if (!image) return std::unexpected(IoError::codec(image.error()));
  auto encoded = codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{});
  if (!encoded) return std::unexpected(IoError::codec(encoded.error()));
  return std::move(*encoded);
}

}  // namespace ora

namespace {

// Writes one level of the tree and calls itself for groups. The document lists its layers bottom
// first and stack.xml wants the topmost first, hence the reverse iteration.
std::expected<void, IoError> Writer::layers(const std::vector<doc::Layer>& list, std::uint32_t depth) {
  // The root list is depth 1, so 100 levels pass and the 101st is refused; the reader counts the
  // same way.
  if (depth > MAX_NESTING)
    return std::unexpected(
        IoError::unsupported(fmt::format("layer groups nested deeper than {}", MAX_NESTING)));
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const doc::Layer& layer = *it;
    const std::string& name = layer.name.str();
    if (const auto* group = layer.content.group()) {
      if (auto counted = count_element(); !counted) return counted;
      const std::string attributes = common(layer);
      if (layer.mask && layer.mask->enabled) warnings.layer(name, "group masks are not saved to OpenRaster");
      // `auto` marks a Pass Through group. The stated version 0.0.6 makes the reader take this
      // attribute at its word and not guess from the blend mode.
      xml += fmt::format(R"(<stack{} isolation="{}">)", attributes,
                         layer.blend == BlendMode::PassThrough ? "auto" : "isolate");
      // The group's start tag is already in `xml` and the end tag follows the children. After an
      // error the text is left unclosed, so the callers must not use it.
      if (auto children = layers(group->children, depth + 1); !children) return children;
      xml += "</stack>";
      continue;
    }
    if (layer.content.adjustment()) {
      warnings.layer(
          name,
          "adjustment layers cannot be saved to OpenRaster and were left out (the merged image keeps "
          "their look)");
      continue;
    }
    if (auto counted = count_element(); !counted) return counted;
    const std::string attributes = common(layer);
    const char* kind = layer.content.fill()    ? "fill"
                       : layer.content.text()  ? "type"
                       : layer.content.shape() ? "shape"
                       : layer.content.smart() ? "smart object"
                                               : nullptr;
    if (kind) warnings.layer(name, fmt::format("{} layers are saved to OpenRaster as pixels", kind));
    if (layer.mask && layer.mask->enabled) {
      if (layer.mask->feather > 0) warnings.layer(name, "layer mask feathering is not applied in OpenRaster");
      warnings.layer(name, "layer masks were applied to the layer pixels");
    }
    // All warnings of this layer have been given by now, so a dry run may leave before the costly
    // part.
    if (dry_run_) continue;
    auto made = pixels(layer);
    if (!made) return std::unexpected(made.error());
    // A layer with nothing to show still gets an image, one transparent pixel at the canvas
    // corner, so that its element keeps its name and settings and has a file to point at.
    if (made->rect.is_empty()) *made = Buffer::transparent(geom::Rect{0, 0, 1, 1});
    const std::string file = fmt::format("data/layer{}.png", files_++);
    const geom::Rect rect = made->rect;
    auto encoded = png(rect.width(), rect.height(), made->pixels, sixteen_, light_);
    if (!encoded) return std::unexpected(encoded.error());
    *made = Buffer{};
    if (auto added = zip.add(file, *encoded); !added) return std::unexpected(IoError::native(added.error()));
    xml += fmt::format(R"(<layer{} src="{}" x="{}" y="{}"/>)", attributes, file, rect.x0, rect.y0);
  }
  return {};
}

}  // namespace

namespace ora {

// Tells what a save would lose without making pixels or an archive. A structural refusal, such as
// nesting too deep, is added to the list as a note; failures that come from rendering or encoding
// do not show up here.
std::vector<std::string> losses(const doc::Document& document) {
  if (!is_rgb_or_gray(document)) return {std::string(NOT_RGB)};
  Writer writer(document, true);
  writer.document_warnings();
  if (auto walked = writer.layers(document.layers, 1); !walked)
    writer.warnings.note(walked.error().message());
  return writer.warnings.finish();
}

}  // namespace ora

std::expected<ExportResult, IoError> branches::export_open_raster(const doc::Document& document,
                                                                  const ExportOptions&,
                                                                  const ExportCallbacks& callbacks) {
  if (!is_rgb_or_gray(document)) return std::unexpected(IoError::unsupported(std::string(NOT_RGB)));
  Writer writer(document, false);
  const auto mimetype = std::string_view("image/openraster");
  // The mimetype goes in first, so that it stands at the start of the archive, where programs look
  // to recognise the format.
  if (auto added = writer.zip.add(
          "mimetype", std::span(reinterpret_cast<const std::uint8_t*>(mimetype.data()), mimetype.size()));
      !added)
    return std::unexpected(IoError::native(added.error()));
  writer.document_warnings();
  const float dpi = std::max(1.0f, std::round(document.resolution_dpi));
  writer.xml = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                           "\n"
                           R"(<image version="0.0.6" w="{}" h="{}" xres="{}" yres="{}"><stack>)",
                           document.size.width, document.size.height, base::format_number(dpi),
                           base::format_number(dpi));
  // The walk must end before stack.xml is added, since it fills both the XML text and the archive.
  // The layer PNGs therefore come before stack.xml in the file.
  if (auto walked = writer.layers(document.layers, 1); !walked) return std::unexpected(walked.error());
  writer.xml += "</stack></image>\n";
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.6f);
  const auto as_bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (auto added = writer.zip.add("stack.xml", as_bytes(writer.xml)); !added)
    return std::unexpected(IoError::native(added.error()));

  // Flattened from the document itself and not from the saved layers, so adjustment layers, which
  // have no element in the stack, still count in it.
  auto merged = compose::flatten(document);
  if (!merged) return std::unexpected(IoError::unsupported(merged.error().message()));
  auto merged_png = png(document.size.width, document.size.height, merged->pixels,
                        document.depth != color::SampleType::U8, Writer::holds_light(document));
  if (!merged_png) return std::unexpected(merged_png.error());
  *merged = Buffer{};
  if (auto added = writer.zip.add("mergedimage.png", *merged_png); !added)
    return std::unexpected(IoError::native(added.error()));
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.9f);

  auto thumb = compose::thumbnail(document, 256);
  if (!thumb) return std::unexpected(IoError::unsupported(thumb.error().message()));
  auto thumb_image = codecs::Image::from_raw(thumb->width, thumb->height, codecs::ChannelLayout::Rgba,
                                             codecs::SampleType::U8, std::move(thumb->bytes));
  if (!thumb_image) return std::unexpected(IoError::codec(thumb_image.error()));
  auto thumb_png = codecs::encode(*thumb_image, codecs::Format::Png, codecs::EncodeOptions{});
  if (!thumb_png) return std::unexpected(IoError::codec(thumb_png.error()));
  if (auto added = writer.zip.add("Thumbnails/thumbnail.png", *thumb_png); !added)
    return std::unexpected(IoError::native(added.error()));

  // Finishing consumes the archive writer alone; the warnings are another member and can still be
  // read in the next step.
  auto archive = std::move(writer.zip).finish();
  if (!archive) return std::unexpected(IoError::native(archive.error()));
  return ExportResult{std::move(*archive), writer.warnings.finish()};
}

}  // namespace ostrel::io
