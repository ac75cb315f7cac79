// OpenRaster files open as RGB documents: stack.xml gives the layer tree, each layer element names
// an image in the archive that is decoded and placed at its offset. Every size the file states is
// checked before it costs memory: the canvas, the element count, the nesting, each entry and the
// decoded images together.

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ora/archive.hpp"
#include "ora/ora.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/xml.hpp"
#include "readers.hpp"

namespace ostrel::io::branches {
namespace {

using namespace ora;
using codecs::SampleType;
using format::zip::ZipReader;

constexpr std::uint64_t MAX_STACK_XML = 16 * 1024 * 1024;
constexpr std::uint64_t MAX_LAYER_ENTRY = 512 * 1024 * 1024;

IoError fail(std::string text) {
  return IoError::open_raster(std::move(text));
}

IoError invalid_attribute(std::string_view name, std::string_view value) {
  return fail(fmt::format("invalid {} attribute `{}`", name, value));
}

// A present attribute as a finite number, or the invalid-attribute error; none when absent.
std::expected<std::optional<double>, IoError> number_attribute(const pugi::xml_node& node,
                                                               std::string_view name) {
  // An absent attribute and an unreadable one are kept apart: the first gives an empty optional,
  // so callers can choose a default, the second stops the import.
  const char* value = xml::attribute(node, name);
  if (!value) return std::nullopt;
  const auto v = parse_number(xml::trim(value));
  if (!v) return std::unexpected(invalid_attribute(name, value));
  return v;
}

std::expected<double, IoError> num(const pugi::xml_node& node, std::string_view name, double fallback) {
  auto v = number_attribute(node, name);
  if (!v) return std::unexpected(v.error());
  return v->value_or(fallback);
}

std::expected<std::int32_t, IoError> int_attribute(const pugi::xml_node& node, std::string_view name) {
  auto v = number_attribute(node, name);
  if (!v) return std::unexpected(v.error());
  if (!*v) return 0;
  const double r = round_half_away(**v);
  if (std::abs(r) > MAX_OFFSET)
    return std::unexpected(fail(fmt::format("{} offset {} is out of range", name, base::format_number(r))));
  return static_cast<std::int32_t>(r);
}

std::expected<std::uint32_t, IoError> canvas_side(const pugi::xml_node& image, std::string_view name) {
  auto v = number_attribute(image, name);
  if (!v) return std::unexpected(v.error());
  // A missing side counts as 0 and so fails the same test as a bad one; 640.5 fails because it is
  // not whole.
  const double n = v->value_or(0);
  if (n != std::floor(n) || n < 1 || n > MAX_CANVAS_SIDE)
    return std::unexpected(fail(fmt::format("image {} {} must be a whole number of pixels from 1 to {}", name,
                                            base::format_number(n), MAX_CANVAS_SIDE)));
  return static_cast<std::uint32_t>(n);
}

bool is_true(const char* value) {
  if (!value) return false;
  const std::string_view v = xml::trim(value);
  return v == "true" || v == "1";
}

// Versions 0.0.6 and later say explicitly which groups are isolated.
bool uses_explicit_group_isolation(const char* version) {
  if (!version) return false;
  std::string_view v = xml::trim(version);
  // A suffix after `-` or `+` is cut off, so `0.0.6-1` counts as 0.0.6.
  v = v.substr(0, v.find_first_of("-+"));
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? v.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return false;
    const std::string_view piece = v.substr(0, dot);
    if (piece.empty()) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return false;
    v = i < 2 ? v.substr(dot + 1) : std::string_view();
  }
  return parts[0] > 0 || parts[1] > 0 || parts[2] >= 6;
}

// The layer tree between reading and building. The document's depth is known only once all images
// are read, so the final surfaces cannot be made on the way.
struct Node {
  doc::Layer layer;
  std::vector<Node> children;  // groups only, topmost first
  bool group = false;
  std::int32_t x = 0, y = 0;
  // An index into Reader::images and Reader::found; empty for groups and for layers whose image is
  // absent.
  std::optional<std::size_t> image;
};

// Turns the XML tree into nodes and the layer images into a flat list. stack() walks the elements,
// props() reads what groups and layers share, and image() decodes. The count and the budget are
// shared by the whole walk, so nested groups cannot reset them.
class Reader {
 public:
  Reader(const ZipReader& zip, const ExportCallbacks& callbacks, bool explicit_isolation)
      : zip_(zip), callbacks_(callbacks), explicit_isolation_(explicit_isolation) {}

  std::expected<std::vector<Node>, IoError> stack(const pugi::xml_node& node, std::uint32_t depth);

  Warnings warnings;
  std::vector<codecs::Image> images;
  // Read without the layers' pixels: for each image the bands found it a picture, where its pixels
  // hold more than transparent black, in its own frame (its Image then holds no pixels).
  std::vector<std::optional<geom::Rect>> found;

 private:
  std::expected<void, IoError> props(const pugi::xml_node& node, doc::Layer& layer);
  std::expected<std::optional<std::size_t>, IoError> image(const pugi::xml_node& node,
                                                           const doc::Layer& layer);

  const ZipReader& zip_;
  const ExportCallbacks& callbacks_;
  bool explicit_isolation_;
  std::uint32_t count_ = 0;
  std::uint64_t budget_ = DECODE_BUDGET;
};

std::expected<void, IoError> Reader::props(const pugi::xml_node& node, doc::Layer& layer) {
  const char* name = xml::attribute(node, "name");
  // The caller has already counted this element, so a nameless third element is called `Layer 3`.
  // A name of blanks counts as none, while a real one keeps its surrounding spaces.
  layer.name = name && !xml::trim(name).empty() ? std::string(name) : fmt::format("Layer {}", count_);
  const char* visibility = xml::attribute(node, "visibility");
  layer.visible = !(visibility && xml::trim(visibility) == "hidden");
  auto opacity = num(node, "opacity", 1);
  if (!opacity) return std::unexpected(opacity.error());
  layer.opacity = static_cast<float>(std::clamp(*opacity, 0.0, 1.0));

  const char* op_value = xml::attribute(node, "composite-op");
  const std::string_view op = op_value ? xml::trim(op_value) : std::string_view("svg:src-over");
  // The OpenRaster names are tried first, then ids behind `krita:`. A name that fits neither opens
  // as Normal with a warning on the layer and does not stop the import.
  if (const auto mode = composite_op_mode(op)) {
    layer.blend = *mode;
    if (op == "svg:soft-light")
      warnings.note("svg:soft-light (the W3C curve) opens as Photoshop's Soft Light, which differs slightly");
  } else if (const auto k = op.starts_with("krita:") ? krita_blend(op.substr(6)) : KritaBlend{};
             k.fit != KritaFit::Unsupported) {
    layer.blend = k.mode;
    if (k.fit == KritaFit::Approximated)
      warnings.note(
          fmt::format("Krita's {} blend mode is approximated by {}", op, color::blend::label(k.mode)));
  } else {
    layer.blend = BlendMode::Normal;
    warnings.layer(layer.name.str(),
                   fmt::format("composite operation {} is not supported; it opens as Normal", op));
  }
  layer.locks.all = is_true(xml::attribute(node, "edit-locked"));
  layer.locks.transparency = is_true(xml::attribute(node, "alpha-preserve"));
  return {};
}

// Reads and decodes the image of one layer and returns its index. A missing `src` or entry gives
// none and a warning, so the layer opens empty; an entry that cannot be read or decoded fails the
// whole import.
std::expected<std::optional<std::size_t>, IoError> Reader::image(const pugi::xml_node& node,
                                                                 const doc::Layer& layer) {
  const char* src_value = xml::attribute(node, "src");
  if (!src_value) {
    warnings.layer(layer.name.str(), "the layer has no image; it opens empty");
    return std::nullopt;
  }
  const std::string_view src = xml::trim(src_value);
  const auto* entry = zip_.find(src);
  if (!entry) {
    warnings.layer(layer.name.str(), "the layer's image is missing from the archive; the layer opens empty");
    return std::nullopt;
  }
  auto bytes = zip_.read(*entry, MAX_LAYER_ENTRY);
  if (!bytes) return std::unexpected(fail(fmt::format("{}: {}", src, archive_text(bytes.error()))));
  codecs::DecodeOptions options;
  options.limits.max_pixels = std::uint64_t{1} << 30;
  // The decoder's allocation limit is the budget left by the images before it.
  options.limits.max_alloc = budget_;
  options.limits.max_width = options.limits.max_height = MAX_CANVAS_SIDE;
  // A description reads the image a band of rows at a time for where it holds something, and a
  // picture the bands cannot take, or find fault with, whole: its refusal is the whole decode's.
  std::optional<geom::Rect> bounds;
  std::expected<codecs::Image, codecs::CodecError> decoded = codecs::Image{};
  if (!callbacks_.layer_pixels)
    if (const auto format = codecs::format::detect(*bytes))
      if (auto bands = codecs::open_bands(*format, *bytes, options)) {
        auto read = flat::band_bounds(*bands);
        // The bounds count only once the header is complete; otherwise `bounds` stays empty and
        // the whole decode below takes over.
        if (read && bands->header_complete()) {
          bounds = *read;
          const codecs::ImageHeader& h = bands->header();
          decoded->width = h.width;
          decoded->height = h.height;
          decoded->layout = h.layout;
          decoded->sample = bands->decoded_sample();
        }
      }
  if (!bounds) decoded = codecs::decode_with(*bytes, options);
  if (!decoded) return std::unexpected(fail(fmt::format("{}: {}", src, decoded.error().message())));
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  // Keeps the multiplication by 8 below from overflowing 64 bits: 2^61 - 1 times 8 still fits.
  if (pixels > (std::uint64_t{1} << 61) - 1) return std::unexpected(fail("layer image size overflow"));
  // Each pixel is charged 8 bytes, whatever its real format, so a 4000 by 3000 image costs
  // 96,000,000 of the 1,073,741,824. The charge also applies when bands alone were read, so this
  // limit is the same for a description and a full open.
  if (pixels * 8 > budget_) return std::unexpected(fail("decoded layers exceed the 1 GiB limit"));
  budget_ -= pixels * 8;
  if (codecs::format::detect(*bytes) != codecs::Format::Png)
    warnings.note("some layer images are not PNG, as OpenRaster expects; they were read anyway");
  // Both lists grow together, so one index serves both; `bounds` is empty for an image decoded
  // whole, and build() tells the two cases apart by it.
  images.push_back(std::move(*decoded));
  found.push_back(bounds);
  return images.size() - 1;
}

// Reads one level of the tree, topmost element first, and calls itself for nested stacks. The
// depth test bounds the recursion.
std::expected<std::vector<Node>, IoError> Reader::stack(const pugi::xml_node& node, std::uint32_t depth) {
  if (depth > MAX_NESTING)
    return std::unexpected(
        IoError::unsupported(fmt::format("layer groups nested deeper than {}", MAX_NESTING)));
  std::vector<Node> nodes;
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
    // Unknown elements count as well, so the limit holds for all elements visited, at every level
    // together.
    if (++count_ > MAX_LAYERS) return std::unexpected(fail(fmt::format("more than {} layers", MAX_LAYERS)));
    const std::string_view kind = xml::local_name(child);
    if (kind == "layer") {
      // The 8-bit content is a placeholder; build() puts in a surface of the document's final
      // depth.
      Node leaf{
          doc::Layer::raster("", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true})};
      if (auto p = props(child, leaf.layer); !p) return std::unexpected(p.error());
      auto x = int_attribute(child, "x");
      if (!x) return std::unexpected(x.error());
      auto y = int_attribute(child, "y");
      if (!y) return std::unexpected(y.error());
      leaf.x = *x;
      leaf.y = *y;
      auto index = image(child, leaf.layer);
      if (!index) return std::unexpected(index.error());
      leaf.image = *index;
      nodes.push_back(std::move(leaf));
    } else if (kind == "stack") {
      Node group{doc::Layer("", doc::GroupContent{})};
      group.group = true;
      if (auto p = props(child, group.layer); !p) return std::unexpected(p.error());
      const char* isolation_value = xml::attribute(child, "isolation");
      const std::string_view isolation = isolation_value ? xml::trim(isolation_value) : std::string_view();
      // Files with explicit isolation are taken at their word, and `auto` makes the group Pass
      // Through even over a composite-op. In older files a group passes through unless it says
      // `isolate` or has a blend mode of its own, because a mode other than Normal needs the group
      // composed first.
      if (explicit_isolation_) {
        if (isolation == "auto") group.layer.blend = BlendMode::PassThrough;
      } else if (isolation != "isolate" && group.layer.blend == BlendMode::Normal) {
        group.layer.blend = BlendMode::PassThrough;
      }
      auto children = stack(child, depth + 1);
      if (!children) return std::unexpected(children.error());
      group.children = std::move(*children);
      nodes.push_back(std::move(group));
    } else {
      const char* name = xml::attribute(child, "name");
      warnings.layer(name ? std::string_view(name) : kind,
                     fmt::format("OpenRaster <{}> elements are not supported and were skipped", kind));
    }
  }
  return nodes;
}

// Bottom first, as the document keeps them; each image is let go once it is in its surface.
// Layers whose image was read for its bounds alone are left without tiles, and `bounds` gets
// theirs on the canvas.
std::expected<std::vector<doc::Layer>, IoError> build(
    std::vector<Node>& nodes, std::vector<codecs::Image>& images,
    const std::vector<std::optional<geom::Rect>>& found, color::SampleType depth,
    const ExportCallbacks& callbacks, std::vector<std::pair<doc::LayerId, geom::Rect>>& bounds) {
  const color::PixelFormat format{color::ColorMode::Rgb, depth, true};
  const SampleType sample = flat::detail::sample_of(depth);
  std::vector<doc::Layer> layers;
  layers.reserve(nodes.size());
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    Node& node = *it;
    if (node.group) {
      auto children = build(node.children, images, found, depth, callbacks, bounds);
      if (!children) return std::unexpected(children.error());
      node.layer.content.group()->children = std::move(*children);
      layers.push_back(std::move(node.layer));
      continue;
    }
    raster::Surface surface(format);
    if (node.image && found[*node.image]) {
      const codecs::Image& image = images[*node.image];
      // The sum is held at the 32-bit limit and does not wrap. A held edge leaves the rectangle
      // smaller than the image, and the test after it refuses that.
      const geom::Rect rect{node.x, node.y, base::sat_add(node.x, static_cast<std::int32_t>(image.width)),
                            base::sat_add(node.y, static_cast<std::int32_t>(image.height))};
      if (rect.width() < image.width || rect.height() < image.height)
        return std::unexpected(fail("layer image does not fit its position"));
      // Moves the found rectangle from the image's frame to the canvas: a left edge of 5 in a
      // layer at x 100 becomes 105. An image with nothing in it is still entered, with an empty
      // rectangle.
      geom::Rect on_canvas{};
      if (const geom::Rect& own = *found[*node.image]; !rect.is_empty() && !own.is_empty())
        on_canvas = {node.x + own.x0, node.y + own.y0, node.x + own.x1, node.y + own.y1};
      bounds.emplace_back(node.layer.id, on_canvas);
    } else if (node.image) {
      codecs::Image& image = images[*node.image];
      // The image is brought to RGBA at the document's one depth, since its surface has that
      // format. The source is dropped right after, so that both copies exist for a short time
      // only.
      const codecs::Image rgba = image.convert(codecs::ChannelLayout::Rgba, sample);
      image = codecs::Image{};
      const geom::Rect rect{node.x, node.y, base::sat_add(node.x, static_cast<std::int32_t>(rgba.width)),
                            base::sat_add(node.y, static_cast<std::int32_t>(rgba.height))};
      if (rect.width() < rgba.width || rect.height() < rgba.height ||
          rgba.pixels.size() != std::uint64_t{rgba.width} * rgba.height * format.bytes_per_pixel())
        return std::unexpected(fail("layer image does not fit its position"));
      if (!rect.is_empty()) surface.write_interleaved(rect, rgba.pixels);
      surface.prune();
    }
    node.layer.content = std::move(surface);
    layers.push_back(std::move(node.layer));
  }
  return layers;
}

}  // namespace

// Opens the archive, checks the mimetype, reads the stack into nodes with their decoded images,
// settles the depth and then builds the layers. The canvas is checked before an image is decoded,
// so a file of impossible size fails early.
std::expected<ImportResult, IoError> import_open_raster(std::string_view path,
                                                        std::span<const std::uint8_t> bytes,
                                                        const ExportCallbacks& callbacks) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return std::unexpected(fail(archive_text(zip.error())));
  if (auto m = check_mimetype(*zip, "image/openraster", "the archive's mimetype is not image/openraster"); !m)
    return std::unexpected(fail(m.error()));
  auto xml_bytes = zip->read_by_name("stack.xml", MAX_STACK_XML);
  if (!xml_bytes) return std::unexpected(fail(archive_text(xml_bytes.error())));
  const std::string_view text(reinterpret_cast<const char*>(xml_bytes->data()), xml_bytes->size());
  if (!base::is_utf8(text)) return std::unexpected(fail("stack.xml is not UTF-8"));
  pugi::xml_document tree;
  if (auto parsed = xml::parse(tree, text, xml::Doctype::Refused); !parsed)
    return std::unexpected(fail(fmt::format("stack.xml: {}", parsed.error())));
  const pugi::xml_node image = tree.document_element();
  if (!image || xml::local_name(image) != "image")
    return std::unexpected(fail("stack.xml has no <image> root"));
  auto w = canvas_side(image, "w");
  if (!w) return std::unexpected(w.error());
  auto h = canvas_side(image, "h");
  if (!h) return std::unexpected(h.error());
  // 2^27 pixels at 8 bytes each make the 1 GiB of the message. 16000 by 8000 passes with
  // 128,000,000; 300000 by 1000 does not, though each side is allowed.
  if (std::uint64_t{*w} * *h > MAX_CANVAS_PIXELS)
    return std::unexpected(fail("the canvas exceeds the 1 GiB pixel limit"));
  const pugi::xml_node root = xml::child(image, "stack");
  if (!root) return std::unexpected(fail("stack.xml has no root <stack>"));

  Reader reader(*zip, callbacks, uses_explicit_group_isolation(xml::attribute(image, "version")));
  auto nodes = reader.stack(root, 1);
  if (!nodes) return std::unexpected(nodes.error());
  // Reported once the walk is done, since the steps after this work from decoded images and do not
  // go back to the archive.
  if (callbacks.input_read) callbacks.input_read();
  callbacks.report(0.8f);

  // The deepest image sets the depth of the document. An 8-bit and a 16-bit image together give
  // 16; one float image gives 32-bit float, and a 16-bit image after it does not lower that.
  color::SampleType depth = color::SampleType::U8;
  for (const auto& i : reader.images) {
    if (i.sample == SampleType::F16 || i.sample == SampleType::F32)
      depth = color::SampleType::F32;
    else if (i.sample == SampleType::U16 && depth == color::SampleType::U8)
      depth = color::SampleType::U16;
  }
  if (depth == color::SampleType::F32)
    reader.warnings.note("float layer images open as a 32-bit float document");

  doc::Document document(std::string(path), *w, *h, color::ColorMode::Rgb, depth);
  std::vector<std::pair<doc::LayerId, geom::Rect>> bounds;
  auto layers = build(*nodes, reader.images, reader.found, depth, callbacks, bounds);
  if (!layers) return std::unexpected(layers.error());
  document.layers = std::move(*layers);

  auto xres = num(image, "xres", 72);
  if (!xres) return std::unexpected(xres.error());
  // A missing `yres` takes the value of `xres`, so it cannot make the two unequal.
  auto yres = num(image, "yres", *xres);
  if (!yres) return std::unexpected(yres.error());
  // A number out of this range is passed over and the document keeps the resolution it was made
  // with, while text that is no number has already failed above.
  if (*xres > 0 && *xres < 1'000'000) {
    document.resolution_dpi = static_cast<float>(*xres);
    // Tells a stated resolution from the 72 filled in for a missing one.
    document.resolution_given = static_cast<bool>(image.attribute("xres"));
    if (auto note = unequal_resolution_warning(*xres, *yres)) reader.warnings.note(std::move(*note));
  }
  if (document.layers.empty()) reader.warnings.note("the OpenRaster file has no layers");
  ImportResult result{std::move(document), reader.warnings.finish(), false, false};
  if (callbacks.layer_content_bounds) result.content_bounds = std::move(bounds);
  return result;
}

}  // namespace ostrel::io::branches
