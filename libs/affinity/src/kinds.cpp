/*
 * Turns one object of the stream into the model's content for a layer, chosen by its class tag.
 * Pixel and embedded objects end as pictures, vector classes as artboards or filled and stroked
 * paths, and text is handed on. Content that is missing or unreadable mostly becomes an empty
 * layer with a warning, so the rest of the document still loads. Errors from reading entries or
 * decoding pixels are passed to the caller instead. Paths and artboard bounds are moved into world
 * coordinates here.
 */
#include "kinds.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "geometry.hpp"
#include "paint.hpp"
#include "raster.hpp"
#include "text.hpp"

namespace ostrel::affinity {
namespace {

using model::Affine;
using model::Kind;
using stream::Value;

// TxtC is not listed although geometry can outline it, because read_kind() sends it to the text
// reader.
bool is_vector_class(Tag c) {
  return c == tag("PCrv") || c == tag("ShpN") || c == tag("ShRN") || c == tag("SNEN") || c == tag("SNRR") ||
         c == tag("Comp");
}

// The entry's bytes parsed as a stream whose root holds the file as 'Data'.
std::expected<std::optional<std::vector<std::uint8_t>>, Error> embedded_file(Reader& r, const std::string& entry) {
  // An error is returned only when a limit was hit. Any other failure gives an empty optional, and
  // pixel() can then fall back on the stored pixels.
  auto bytes = r.archive->read(entry);
  if (!bytes) {
    if (bytes.error().kind() == Error::Kind::Limit) return std::unexpected(bytes.error());
    return std::nullopt;
  }
  auto parsed = stream::parse(*bytes);
  if (!parsed) {
    if (parsed.error().kind() == Error::Kind::Limit) return std::unexpected(parsed.error());
    return std::nullopt;
  }
  // The first Data field decides, and an empty one counts as no file. The bytes are moved out,
  // since `parsed` ends with this call.
  for (auto& [t, v] : parsed->objects[parsed->root].fields) {
    if (t != tag("Data")) continue;
    auto* blob = std::get_if<stream::Blob>(&v.v);
    if (!blob || blob->bytes.empty()) return std::nullopt;
    return std::move(blob->bytes);
  }
  return std::nullopt;
}

// Prefers the embedded image file, which keeps its original encoding, and decodes the stored
// pixels only when there is no usable file.
std::expected<Kind, Error> pixel(Reader& r, std::uint32_t index, Tag cls, const Affine& world) {
  const stream::Stream& s = r.stream;
  const auto bitmap = s.obj(index, tag("Bitm"));
  const stream::Object* b = bitmap ? s.at(*bitmap) : nullptr;
  if (!b) {
    r.warn("pixel layers without pixels");
    return model::Empty{};
  }
  if (b->cls != tag("DyBm")) {
    r.warn("pixel layers stored in an unknown way");
    return model::Empty{};
  }
  const std::uint32_t w = raster::dimension(r, *bitmap, tag("BmpW")), h = raster::dimension(r, *bitmap, tag("BmpH"));
  if (w == 0 || h == 0) return model::Empty{};
  const bool edited = b->field(tag("Sta1")) != nullptr;
  const Value* background = b->field(tag("Bckg"));
  const bool placed = cls == tag("ImgN");
  // An ImgN object uses its file even when Sta1 is present. For Rstr, Sta1 marks the pixels as
  // edited, so the file would no longer match them and is skipped.
  if (const auto* entry = background ? background->as<stream::EntryName>() : nullptr;
      entry && !entry->name.empty() && (placed || !edited)) {
    auto file = embedded_file(r, entry->name);
    if (!file) return std::unexpected(file.error());
    if (*file) return model::Picture{model::EncodedPicture{std::move(**file), world, w, h}};
    r.warn("an embedded image file that could not be read (its cached pixels were used)");
  }
  raster::Rect rect{0, 0, w, h};
  // Without four usable values the rectangle stays the whole bitmap.
  if (const Value* v = b->field(tag("BitR")))
    if (const auto* ints = v->as<stream::Ints>(); ints && ints->values.size() == 4 && ints->values[0] > -2147483647) {
      // Keeps the rectangle inside the bitmap: for a width of 800, -5 becomes 0 and 900 becomes
      // 800.
      const auto clip = [](std::int64_t value, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, limit));
      };
      rect = {clip(ints->values[0], w), clip(ints->values[1], h), clip(ints->values[2], w), clip(ints->values[3], h)};
    }
  if (background && edited && !placed) r.warn("edited placed images use their stored pixels");
  auto decoded = raster::decode(r, *bitmap, rect, world);
  if (!decoded) return std::unexpected(decoded.error());
  // Decoding has three outcomes: an error stops here, an empty result makes an empty layer, and
  // pixels make a picture.
  if (!*decoded) return model::Empty{};
  return model::Picture{std::move(**decoded)};
}

std::expected<Kind, Error> embedded_document(Reader& r, std::uint32_t index, const Affine& world) {
  const stream::Stream& s = r.stream;
  // Every way of having no picture goes through this one helper, so they all give the same
  // warning.
  const auto none = [&]() -> Kind {
    r.warn("embedded documents and symbols without a cached picture");
    return model::Empty{};
  };
  const auto x = s.obj(index, tag("Bitm"));
  if (!x) return none();
  const auto cache = s.obj(*x, tag("Cach"));
  const auto bounds = s.floats(*x, tag("ChBB"), 4);
  if (!cache || !bounds || !s.at(*cache)) return none();
  const std::uint32_t w = raster::dimension(r, *cache, tag("BmpW")), h = raster::dimension(r, *cache, tag("BmpH"));
  if (w == 0 || h == 0) return none();
  const auto& bb = *bounds;
  // Stretches the cached bitmap over its box and centres it on the origin before the world
  // transform. A box from 50 to 250 with 400 pixels gives a scale of 0.5 and a shift of 50 - 150 =
  // -100, so the picture spans -100 to 100. Both divisions rely on the zero test above.
  const double sx = (bb[2] - bb[0]) / w, sy = (bb[3] - bb[1]) / h;
  const double cx = (bb[0] + bb[2]) / 2, cy = (bb[1] + bb[3]) / 2;
  const Affine placement = Affine{sx, 0, 0, sy, bb[0] - cx, bb[1] - cy}.then(world);
  auto decoded = raster::decode(r, *cache, {0, 0, w, h}, placement);
  if (!decoded) return std::unexpected(decoded.error());
  if (!*decoded) return none();
  r.warn("embedded documents and symbols (imported as pictures of them)");
  return model::Picture{std::move(**decoded)};
}

// Builds a rectangle of BmpW by BmpH and places it with the layer's own transform, while the fills
// are resolved against the parent's.
Kind fill_layer(Reader& r, std::uint32_t index, const Affine& world, const Affine& parent_world) {
  const stream::Stream& s = r.stream;
  const auto bitmap = s.obj(index, tag("Bitm"));
  const auto w = s.integer(index, tag("BmpW")), h = s.integer(index, tag("BmpH"));
  if (!bitmap || !w || !h || *w <= 0 || *h <= 0) {
    r.warn("fill layers without an area");
    return model::Empty{};
  }
  const double W = static_cast<double>(*w), H = static_cast<double>(*h);
  model::SubPath rect;
  rect.start = world.apply({0, 0});
  rect.closed = true;
  // Three segments are enough, as the closed flag supplies the fourth side. Both controls sit on
  // the end point, which keeps each side straight.
  for (const model::Point p : {model::Point{W, 0}, model::Point{W, H}, model::Point{0, H}}) {
    const model::Point q = world.apply(p);
    rect.segments.push_back({q, q, q});
  }
  model::Vector v;
  v.path = {std::move(rect)};
  v.fills = paint::fills(r, index, parent_world);
  return v;
}

// Either sign is enough: the ABEn flag set to true, or a phrp object of class aprp. An absent flag
// counts as not set.
bool is_artboard(const Reader& r, std::uint32_t index) {
  if (r.stream.boolean(index, tag("ABEn")) == std::optional<bool>(true)) return true;
  const auto props = r.stream.obj(index, tag("phrp"));
  const stream::Object* o = props ? r.stream.at(*props) : nullptr;
  return o && o->cls == tag("aprp");
}

Kind artboard(Reader& r, std::uint32_t index, Tag cls, const Affine& world) {
  if (cls != tag("ShpN")) r.warn("a converted artboard outline (imported at its bounding box)");
  std::array<double, 4> box{};
  // Without a stored box all four values stay 0, and the bounds shrink to the point where the
  // world transform puts the origin.
  if (const auto b = r.stream.floats(index, tag("ShpB"), 4)) box = {(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
  // b and c are zero only without rotation or skew; a or d at or below zero means a flip or a half
  // turn. The tolerance absorbs rounding noise.
  if (std::abs(world.b) > 1e-9 || std::abs(world.c) > 1e-9 || world.a <= 0 || world.d <= 0)
    r.warn("a rotated or flipped artboard (imported at its bounding box)");
  // Starts inside out so that the first corner sets all four sides. All corners are needed because
  // a rotation can make any of them the extreme: 100 by 50 turned by 90 degrees gives bounds of 50
  // by 100.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const model::Point p : {model::Point{box[0], box[1]}, model::Point{box[2], box[1]}, model::Point{box[2], box[3]},
                               model::Point{box[0], box[3]}}) {
    const model::Point q = world.apply(p);
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  model::Artboard a;
  a.bounds = {x0, y0, x1, y1};
  a.fills = paint::fills(r, index, world);
  return a;
}

// The outline arrives in the object's own coordinates and is moved to world coordinates once, at
// the end. Fills and strokes get the same world transform, so they match the moved path.
Kind vector_object(Reader& r, std::uint32_t index, Tag cls, const Affine& world) {
  const stream::Stream& s = r.stream;
  auto outline = geometry::outline(r, index, cls, world);
  if (!outline) {
    r.warn(fmt::format("a {} that could not be read", describe(cls)));
    return model::Empty{};
  }
  model::Vector v;
  v.fills = paint::fills(r, index, world);
  // This and the tests below only report what the model will lack; none of them stops the import.
  if (s.objs(index, tag("BFFl")).size() >= 2 || s.objs(index, tag("LIFl")).size() >= 2)
    r.warn("several fills or strokes on one object (only the active one is imported)");
  if (const auto opacity = s.f64(index, tag("FOpc")); opacity && *opacity < 0.999)
    r.warn("fill opacity (imported at full fill opacity)");
  if (s.obj(index, tag("Trns"))) r.warn("transparency gradients (imported without them)");
  v.strokes = paint::stroke(r, index, world);
  v.path = model::transformed(outline->path, world);
  v.even_odd = outline->even_odd;
  return v;
}

}  // namespace

// Classes are compared one after another, and one that matches nothing becomes an empty layer with
// a warning. Only the fill layer needs the parent's transform.
std::expected<Kind, Error> read_kind(Reader& r, std::uint32_t index, Tag cls, const Affine& world,
                                     const Affine& parent_world) {
  if (cls == tag("Scop")) return model::Scope{};
  if (cls == tag("Grup")) return model::Group{};
  if (cls == tag("Rstr") || cls == tag("ImgN")) return pixel(r, index, cls, world);
  if (cls == tag("EmbN")) return embedded_document(r, index, world);
  if (cls == tag("FRst")) return fill_layer(r, index, world, parent_world);
  // The artboard test has to come first, because an artboard has an ordinary vector class and
  // would otherwise be read as a plain shape.
  if (is_vector_class(cls)) return is_artboard(r, index) ? artboard(r, index, cls, world) : vector_object(r, index, cls, world);
  if (cls == tag("TxtA") || cls == tag("TxtC") || cls == tag("TxtF")) return text::read(r, index, cls, world);
  r.warn(fmt::format("{} layers", describe(cls)));
  return model::Empty{};
}

}  // namespace ostrel::affinity
