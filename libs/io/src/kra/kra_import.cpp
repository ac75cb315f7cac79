// Krita documents open with their 8- and 16-bit RGB and grayscale paint layers, groups and first
// transparency masks; everything else Krita keeps is left out with a warning, and a document in
// another colour space opens as its merged image.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kra/tiles.hpp"
#include "ora/archive.hpp"
#include "ora/ora.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/flat.hpp"
#include "readers.hpp"
#include "ostrel/io/xml.hpp"

namespace ostrel::io::branches {
namespace {

using format::zip::ZipReader;
using kra::tiles::Space;
using ora::BlendMode;

// Size limits handed to the zip reader, so an oversized entry is refused instead of being read
// whole into memory.
constexpr std::uint64_t MAX_MAINDOC = 32 * 1024 * 1024;
constexpr std::uint64_t MAX_ICC = 16 * 1024 * 1024;
constexpr std::uint64_t MAX_PIXEL_FILE = std::uint64_t{1} << 30;

IoError fail(std::string text) {
  return IoError::krita(std::move(text));
}

// A missing attribute and a blank one both give an empty view. A caller that must tell them apart
// asks xml::attribute itself, as props() does for compositeop.
std::string_view attr(const pugi::xml_node& node, std::string_view name) {
  const char* v = xml::attribute(node, name);
  return v ? xml::trim(v) : std::string_view();
}

bool is_true(std::string_view v) {
  return v == "true" || v == "1";
}

// The fallback covers a missing or blank attribute only; text that doesn't parse as a number is an
// error and ends the import.
std::expected<double, IoError> number(const pugi::xml_node& node, std::string_view name, double fallback) {
  const std::string_view v = attr(node, name);
  if (v.empty()) return fallback;
  const auto n = ora::parse_number(v);
  if (!n) return std::unexpected(fail(fmt::format("invalid {} attribute `{}`", name, v)));
  return *n;
}

// A missing offset counts as 0. The range test is made on the rounded value, the same one that is
// then cast.
std::expected<std::int32_t, IoError> offset(const pugi::xml_node& node, std::string_view name) {
  auto v = number(node, name, 0);
  if (!v) return std::unexpected(v.error());
  const double r = ora::round_half_away(*v);
  if (std::abs(r) > ora::MAX_OFFSET)
    return std::unexpected(fail(fmt::format("{} offset {} is out of range", name, base::format_number(r))));
  return static_cast<std::int32_t>(r);
}

// Every `item` element of every `list` element under the node, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view list,
                                     std::string_view item) {
  // Only direct children are looked at, so the layers inside a group are not mixed with their
  // parent's; Reader::layers() reaches them by recursion.
  std::vector<pugi::xml_node> out;
  for (const pugi::xml_node l : node.children()) {
    if (l.type() != pugi::node_element || xml::local_name(l) != list) continue;
    for (const pugi::xml_node i : l.children())
      if (i.type() == pugi::node_element && xml::local_name(i) == item) out.push_back(i);
  }
  return out;
}

// Gives a plural phrase that fits into "Krita ... are not supported yet and were left out".
std::string_view layer_kind(std::string_view type) {
  if (type == "filelayer") return "file layers";
  if (type == "shapelayer") return "vector layers";
  if (type == "generatorlayer") return "fill layers";
  if (type == "adjustmentlayer") return "filter layers";
  if (type == "clonelayer") return "clone layers";
  return "unknown layer kinds";
}

std::string_view mask_kind(std::string_view type) {
  if (type == "transformmask") return "transform masks";
  if (type == "colorizemask") return "colorize masks";
  if (type == "filtermask") return "filter masks";
  return "unknown masks";
}

// Carries the state of one import through the recursion over groups: the layer count, the
// remaining decode budget and the collected warnings are shared by all nesting levels. The archive
// and the callbacks are held by reference, so both must outlive the reader.
class Reader {
 public:
  Reader(const ZipReader& zip, std::string prefix, color::PixelFormat format,
         const ExportCallbacks& callbacks)
      : zip_(zip), prefix_(std::move(prefix)), format_(format), callbacks_(callbacks) {}

  std::expected<std::vector<doc::Layer>, IoError> layers(const pugi::xml_node& node, std::uint32_t depth);

  // Public because import_krita adds its own notes after the layers are read and then calls
  // finish() on it.
  ora::Warnings warnings;

 private:
  std::expected<void, IoError> props(const pugi::xml_node& node, doc::Layer& layer);
  std::expected<std::optional<std::vector<std::uint8_t>>, IoError> file(const std::string& name) const;
  std::expected<std::optional<raster::Surface>, IoError> surface(const std::string& name, Space space,
                                                                 const color::PixelFormat& format,
                                                                 std::int32_t x, std::int32_t y);
  std::expected<void, IoError> masks(const pugi::xml_node& node, doc::Layer& layer, std::int32_t x,
                                     std::int32_t y);

  const ZipReader& zip_;
  // Put before every entry name that file() looks up, in the form "<image name>/layers/".
  std::string prefix_;
  // The document's pixel format. Paint layers are stored in it even if their own colour space
  // differs; decode_into converts them.
  color::PixelFormat format_;
  const ExportCallbacks& callbacks_;
  // Counts layer elements at every depth, including those later left out, and supplies the number
  // in names such as "Layer 3".
  std::uint32_t count_ = 0;
  // Bytes that may still be decoded. surface() subtracts from it for layers and masks alike, and
  // nothing is given back.
  std::uint64_t budget_ = ora::DECODE_BUDGET;
};

// Fills in what paint layers and groups have in common. It runs before the pixels or children are
// read, because later warnings quote the layer name set here. It relies on count_ having been
// raised for this layer.
std::expected<void, IoError> Reader::props(const pugi::xml_node& node, doc::Layer& layer) {
  const std::string_view name = attr(node, "name");
  layer.name = name.empty() ? fmt::format("Layer {}", count_) : std::string(name);
  // Only an explicit "0" hides the layer; a missing attribute leaves it visible.
  layer.visible = attr(node, "visible") != "0";
  auto opacity = number(node, "opacity", 255);
  if (!opacity) return std::unexpected(opacity.error());
  // Opacity runs from 0 to 255 in the file: 51 becomes 0.2, and an out-of-range 300 is clamped to
  // 1.
  layer.opacity = static_cast<float>(std::clamp(*opacity / 255.0, 0.0, 1.0));
  layer.locks.all = is_true(attr(node, "locked"));
  const std::string_view op_value = attr(node, "compositeop");
  // Only an absent attribute means "normal". One that is present but empty is passed to
  // krita_blend as an empty name.
  const std::string_view op = op_value.empty() && !xml::attribute(node, "compositeop") ? "normal" : op_value;
  const ora::KritaBlend k = ora::krita_blend(op);
  layer.blend = k.fit == ora::KritaFit::Unsupported ? BlendMode::Normal : k.mode;
  if (k.fit == ora::KritaFit::Approximated)
    warnings.note(
        fmt::format("Krita's {} blend mode is approximated by {}", op, color::blend::label(k.mode)));
  if (k.fit == ora::KritaFit::Unsupported)
    warnings.layer(layer.name.str(),
                   fmt::format("Krita's {} blend mode is not supported; it opens as Normal", op));
  // A single '0' anywhere in the flags is enough for the warning; a missing or empty attribute
  // gives none.
  if (attr(node, "channelflags").find('0') != std::string_view::npos)
    warnings.layer(layer.name.str(), "channel locks (Krita's per-channel blending) are ignored");
  if (is_true(attr(node, "inheritalpha")))
    warnings.layer(layer.name.str(), "Inherit Alpha is not supported; these layers blend normally");
  if (!attr(node, "keyframes").empty())
    warnings.layer(layer.name.str(), "animated layers open with the frame Krita saved in the layer");
  return {};
}

// Has three outcomes: the bytes, an empty optional when the archive has no such entry, or an error
// when the entry exists but can't be read. Callers turn a missing entry into a warning or a
// default and let an error end the import.
std::expected<std::optional<std::vector<std::uint8_t>>, IoError> Reader::file(const std::string& name) const {
  const std::string entry_name = prefix_ + name;
  const auto* entry = zip_.find(entry_name);
  if (!entry) return std::nullopt;
  auto bytes = zip_.read(*entry, MAX_PIXEL_FILE);
  if (!bytes)
    return std::unexpected(fail(fmt::format("{}: {}", entry_name, ora::archive_text(bytes.error()))));
  return std::move(*bytes);
}

// Reads one tile file into a surface placed at x, y. The sizes and the budget are checked before
// any tile is decoded, and the default pixel is set up before the tiles are drawn over it. An
// empty optional means the file is missing.
std::expected<std::optional<raster::Surface>, IoError> Reader::surface(const std::string& name, Space space,
                                                                       const color::PixelFormat& format,
                                                                       std::int32_t x, std::int32_t y) {
  auto bytes = file(name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto parsed = kra::tiles::parse(**bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // decode_into steps through the data by the file's pixel size but picks samples by the colour
  // space, so the two must agree.
  if (parsed->pixel_size != kra::tiles::pixel_size(space))
    return std::unexpected(
        fail(fmt::format("{}: pixel size {} does not match its colour space", name, parsed->pixel_size)));
  // The cost is counted in the destination format, not in compressed bytes: 100 tiles of 64 x 64
  // at 4 bytes per pixel cost 1,638,400 bytes. Charging it before decoding stops a small file that
  // would expand enormously.
  std::uint64_t cost = 0;
  if (__builtin_mul_overflow(
          std::uint64_t{parsed->tiles.size()},
          std::uint64_t{parsed->tile_width} * parsed->tile_height * format.bytes_per_pixel(), &cost))
    return std::unexpected(fail("tile size overflow"));
  if (cost > budget_) return std::unexpected(fail("decoded layers exceed the 1 GiB limit"));
  budget_ -= cost;

  raster::Surface out(format);
  // An optional companion entry holds one pixel in the layer's own colour space, the value of the
  // area no tile covers. Without it the surface keeps its initial state.
  auto fill = file(name + ".defaultpixel");
  if (!fill) return std::unexpected(fill.error());
  if (*fill) {
    if ((*fill)->size() != kra::tiles::pixel_size(space))
      return std::unexpected(fail(fmt::format("{}.defaultpixel has {} bytes, expected {}", name,
                                              (*fill)->size(), kra::tiles::pixel_size(space))));
    const raster::Rgba colour = kra::tiles::rgba(space, **fill);
    // An all-zero colour needs no special default. For Space::Alpha, rgba() always returns alpha
    // 1, so a mask's default pixel takes this branch even when it is black.
    if (colour[0] != 0 || colour[1] != 0 || colour[2] != 0 || colour[3] != 0)
      out = raster::Surface::with_default(format, raster::from_rgba(format, colour));
  }
  if (auto drawn = kra::tiles::decode_into(*parsed, out, space, x, y, callbacks_); !drawn)
    return std::unexpected(drawn.error());
  out.prune();
  return out;
}

// Gives the layer its first usable transparency mask. Unsupported masks and further ones are left
// out with a warning, while a malformed offset or broken pixel data ends the import. x and y are
// the owning layer's offset.
std::expected<void, IoError> Reader::masks(const pugi::xml_node& node, doc::Layer& layer, std::int32_t x,
                                           std::int32_t y) {
  for (const pugi::xml_node mask : children(node, "masks", "mask")) {
    if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
    const std::string_view type = attr(mask, "nodetype");
    // Selection masks are dropped without a warning.
    if (type == "selectionmask") continue;
    if (type != "transparencymask") {
      warnings.layer(layer.name.str(),
                     fmt::format("{} are not supported and were left out", mask_kind(type)));
      continue;
    }
    // layer.mask is set only at the end of a successful pass, so a mask without a file name or
    // without pixels doesn't count as the first, and a later one can still take its place.
    if (layer.mask) {
      warnings.layer(layer.name.str(), "only the first transparency mask of a layer is kept");
      continue;
    }
    const std::string_view filename = attr(mask, "filename");
    if (filename.empty()) continue;
    auto mx = offset(mask, "x");
    if (!mx) return std::unexpected(mx.error());
    auto my = offset(mask, "y");
    if (!my) return std::unexpected(my.error());
    // The mask's offset is added to its layer's: a layer at x 100 with a mask at x -20 places the
    // mask's tiles from 80. The pixels are read as single-channel grayscale, whatever the
    // document's format.
    auto pixels = surface(std::string(filename) + ".pixelselection", Space::Alpha,
                          kra::tiles::format_of(Space::Alpha), base::sat_add(x, *mx), base::sat_add(y, *my));
    if (!pixels) return std::unexpected(pixels.error());
    if (!*pixels) {
      warnings.layer(layer.name.str(), "a transparency mask's pixels are missing from the file");
      continue;
    }
    doc::LayerMask m = doc::LayerMask::reveal_all();
    m.surface = std::move(**pixels);
    // A hidden mask is kept but switched off.
    m.enabled = attr(mask, "visible") != "0";
    layer.mask = std::move(m);
  }
  return {};
}

// Reads one level of the layer tree and calls itself for groups. Content it can't represent is
// skipped with a warning; malformed or oversized content returns an error, which passes up through
// all levels and discards the whole import.
std::expected<std::vector<doc::Layer>, IoError> Reader::layers(const pugi::xml_node& node,
                                                               std::uint32_t depth) {
  // Tested on entry, so a deeply nested document can't exhaust the stack. The image itself is
  // depth 1.
  if (depth > ora::MAX_NESTING)
    return std::unexpected(
        IoError::unsupported(fmt::format("layer groups nested deeper than {}", ora::MAX_NESTING)));
  std::vector<doc::Layer> out;  // topmost first, as Krita lists them
  for (const pugi::xml_node element : children(node, "layers", "layer")) {
    if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
    // Raised before the layer's type is known, so unsupported layers use up the limit too.
    if (++count_ > ora::MAX_LAYERS)
      return std::unexpected(fail(fmt::format("more than {} layers", ora::MAX_LAYERS)));
    // Offsets are parsed for every kind, so a malformed one fails the import even on a layer that
    // would have been left out.
    auto x = offset(element, "x");
    if (!x) return std::unexpected(x.error());
    auto y = offset(element, "y");
    if (!y) return std::unexpected(y.error());
    const std::string_view type = attr(element, "nodetype");
    std::optional<doc::Layer> layer;
    if (type == "paintlayer") {
      layer = doc::Layer::raster("", format_);
      if (auto p = props(element, *layer); !p) return std::unexpected(p.error());
      const std::string_view space_name = attr(element, "colorspacename");
      const auto space = kra::tiles::from_name(space_name);
      const std::string_view filename = attr(element, "filename");
      // A layer in an unknown space is dropped along with its masks. This differs from an unknown
      // space on the image, which makes import_krita fall back to the merged image.
      if (!space) {
        warnings.layer(layer->name.str(),
                       fmt::format("layers in Krita's {} colour space are not supported and were left out",
                                   xml::attribute(element, "colorspacename") ? space_name : "?"));
        continue;
      }
      // Without pixels the layer is still kept, empty, so its name, blend mode, masks and place in
      // the stack survive.
      if (filename.empty()) {
        warnings.layer(layer->name.str(), "the layer names no pixel file; it opens empty");
      } else {
        auto pixels = surface(std::string(filename), *space, format_, *x, *y);
        if (!pixels) return std::unexpected(pixels.error());
        if (*pixels)
          layer->content = std::move(**pixels);
        else
          warnings.layer(layer->name.str(), "the layer's pixels are missing from the file; it opens empty");
      }
    } else if (type == "grouplayer") {
      layer = doc::Layer("", doc::GroupContent{});
      if (auto p = props(element, *layer); !p) return std::unexpected(p.error());
      if (is_true(attr(element, "passthrough"))) {
        // The warning has to come before the next assignment, which overwrites the blend mode it
        // checks.
        if (layer->blend != BlendMode::Normal)
          warnings.layer(layer->name.str(), "a pass-through group's blend mode is ignored, as in Krita");
        layer->blend = BlendMode::PassThrough;
      }
      // The group's own x and y are not handed down: children are placed by their own offsets, and
      // only the group's masks use the group's.
      auto inner = layers(element, depth + 1);
      if (!inner) return std::unexpected(inner.error());
      // The layer was built with GroupContent above, so group() has something to return here.
      auto& group = *layer->content.group();
      group.children = std::move(*inner);
      group.expanded = !is_true(attr(element, "collapsed"));
    } else {
      const std::string_view name = attr(element, "name");
      // A layer without a name is listed under its nodetype.
      warnings.layer(name.empty() ? type : name,
                     fmt::format("Krita {} are not supported yet and were left out", layer_kind(type)));
      continue;
    }
    // Shared by paint layers and groups; the branches that leave a layer out have already
    // continued.
    if (auto m = masks(element, *layer, *x, *y); !m) return std::unexpected(m.error());
    out.push_back(std::move(*layer));
  }
  // The document wants the bottom layer first: a file listing Sky, Hills, Ground from the top
  // gives Ground, Hills, Sky. Each recursive call reverses its own level, so a group's children
  // arrive in the right order.
  std::reverse(out.begin(), out.end());
  return out;
}

// Opens the merged image in place of the layers. The message says why, and it begins both the
// error text and the warning.
std::expected<ImportResult, IoError> preview(std::string_view path, const ZipReader& zip,
                                             const std::string& message) {
  auto bytes = zip.read_by_name("mergedimage.png", std::uint64_t{1} << 30);
  if (!bytes)
    return std::unexpected(fail(fmt::format("{}, and the merged image can't be read: {}", message,
                                            ora::archive_text(bytes.error()))));
  auto result = flat::import_flat(path, *bytes);
  if (!result) return result;
  // Put first, so the reason is read before any warnings import_flat gave.
  result->warnings.insert(
      result->warnings.begin(),
      fmt::format("{}; the file opens as Krita's merged image, without its layers", message));
  result->import_only = result->preview_only = true;
  return result;
}

// A missing attribute reads as 0 and is refused by the range test. Unlike offsets, fractions are
// not rounded: 100.5 is an error.
std::expected<std::uint32_t, IoError> canvas_side(const pugi::xml_node& image, std::string_view name) {
  auto n = number(image, name, 0);
  if (!n) return std::unexpected(n.error());
  if (*n != std::floor(*n) || *n < 1 || *n > ora::MAX_CANVAS_SIDE)
    return std::unexpected(fail(fmt::format("image {} {} must be a whole number of pixels from 1 to {}", name,
                                            base::format_number(*n), ora::MAX_CANVAS_SIDE)));
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

// Checks the archive, its mimetype and the canvas before touching any layer, so the later steps
// can rely on a valid size. Then it either reads the layers or falls back to preview(), and
// finally adds the colour profile, the resolution and the closing notes.
std::expected<ImportResult, IoError> import_krita(std::string_view path, std::span<const std::uint8_t> bytes,
                                                  const ExportCallbacks& callbacks) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return std::unexpected(fail(ora::archive_text(zip.error())));
  if (auto m = ora::check_mimetype(*zip, "application/x-krita",
                                   "the archive's mimetype is not application/x-krita");
      !m)
    return std::unexpected(fail(m.error()));
  auto xml_bytes = zip->read_by_name("maindoc.xml", MAX_MAINDOC);
  if (!xml_bytes) return std::unexpected(fail(ora::archive_text(xml_bytes.error())));
  const std::string_view text(reinterpret_cast<const char*>(xml_bytes->data()), xml_bytes->size());
  if (!base::is_utf8(text)) return std::unexpected(fail("maindoc.xml is not UTF-8"));
  pugi::xml_document tree;
  if (auto parsed = xml::parse(tree, text, xml::Doctype::Allowed); !parsed)
    return std::unexpected(fail(fmt::format("maindoc.xml: {}", parsed.error())));
  const pugi::xml_node image = xml::child(tree.document_element(), "IMAGE");
  if (!image) return std::unexpected(fail("maindoc.xml has no IMAGE"));
  auto w = canvas_side(image, "width");
  if (!w) return std::unexpected(w.error());
  auto h = canvas_side(image, "height");
  if (!h) return std::unexpected(h.error());
  // Multiplied in 64 bits, since 65,536 x 65,536 would wrap to 0 in 32.
  if (std::uint64_t{*w} * *h > ora::MAX_CANVAS_PIXELS)
    return std::unexpected(fail("the canvas exceeds the 1 GiB pixel limit"));
  const std::string_view space_name = attr(image, "colorspacename");
  const auto space = kra::tiles::from_name(space_name);
  // The canvas has been validated by now, so a bad width or height fails the import even when only
  // the merged image would be used.
  if (!space)
    return preview(path, *zip, fmt::format("Krita's {} colour space is not supported yet", space_name));

  // Entries in the archive lie under the image's name: for an image named "art", the file "layer2"
  // is looked up as "art/layers/layer2".
  const std::string name(attr(image, "name"));
  const color::PixelFormat format = kra::tiles::format_of(*space);
  Reader reader(*zip, name + "/layers/", format, callbacks);
  auto layers = reader.layers(image, 1);
  if (!layers) return std::unexpected(layers.error());
  callbacks.report(0.9f);

  doc::Document document(std::string(path), *w, *h, format.mode, format.sample);
  document.layers = std::move(*layers);
  const std::string icc_name = name + "/annotations/icc";
  // The profile is optional. One that can't be read ends the import, while one that doesn't fit
  // the document's mode is dropped, with a warning unless it is empty.
  if (const auto* icc = zip->find(icc_name)) {
    auto profile = zip->read(*icc, MAX_ICC);
    if (!profile)
      return std::unexpected(fail(fmt::format("{}: {}", icc_name, ora::archive_text(profile.error()))));
    if (color::embedded_profile_fits(*profile, document.mode)) {
      document.icc_profile = doc::share_bytes(std::move(*profile));
    } else if (!profile->empty()) {
      reader.warnings.note(std::string(cms::DAMAGED_PROFILE_WARNING));
    }
  }
  // Both values must parse, but the document takes only x-res; y-res serves just for the warning
  // about unequal resolutions.
  auto xres = number(image, "x-res", 72);
  if (!xres) return std::unexpected(xres.error());
  auto yres = number(image, "y-res", 72);
  if (!yres) return std::unexpected(yres.error());
  // A value outside this range is ignored without a warning, and the document keeps the resolution
  // it was created with.
  if (*xres > 0 && *xres < 1'000'000) {
    document.resolution_dpi = static_cast<float>(*xres);
    // Records whether the file has the attribute at all, so the fallback of 72 isn't taken for a
    // value the file gave.
    document.resolution_given = static_cast<bool>(image.attribute("x-res"));
    if (auto note = unequal_resolution_warning(*xres, *yres)) reader.warnings.note(std::move(*note));
  }
  // This callback may be unset, so it is tested before the call.
  if (callbacks.input_read) callbacks.input_read();
  if (document.layers.empty()) reader.warnings.note("no layers of the Krita document could be imported");
  if (xml::child(image, "assistants") || xml::child(image, "ReferenceImages"))
    reader.warnings.note("drawing assistants and reference images were left out");
  return ImportResult{std::move(document), reader.warnings.finish(), true, false};
}

}  // namespace ostrel::io::branches
