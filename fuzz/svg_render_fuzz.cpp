// The SVG renderer on render trees built from arbitrary bytes: any numbers (NaN, infinities, huge
// and negative values), any nesting of groups with clip paths, masks, filters and patterns, and path
// data whose points run short. Nothing may crash, hang or write outside the small target.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "svg/render.hpp"

using namespace ostrel::io::svg;
using namespace ostrel::io::svg::tree;

namespace {

// A cursor over the input that never fails. Past the end byte() yields 0, so flag() is false,
// count() is 0 and num() is -16, and the generators below need no end checks of their own.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint8_t byte() { return at_ < b_.size() ? b_[at_++] : 0; }
  bool flag() { return byte() & 1; }
  // Mostly small plain numbers, sometimes any bit pattern at all.
  float num() {
    const std::uint8_t k = byte();
    // A second byte of 0 to 255 becomes -16 to 47.75 in steps of a quarter: 70 gives (70 - 64) / 4
    // = 1.5.
    if (k < 200) return static_cast<float>(static_cast<int>(byte()) - 64) / 4.0f;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    // The four bytes go in highest first, so 7F 80 00 00 becomes positive infinity.
    return std::bit_cast<float>(bits);
  }
  // Both ends are included: count(4) gives 0 to 4. The + 1 also keeps the divisor above zero when
  // most is 0.
  std::size_t count(std::size_t most) { return byte() % (most + 1); }
  bool done() const { return at_ >= b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

Box box(Reader& r) {
  // Braced lists are evaluated left to right, so the same input builds the same box; in plain call
  // arguments the order would be up to the compiler. fabs removes the sign of a size but lets NaN
  // and infinity through.
  return {r.num(), r.num(), std::fabs(r.num()), std::fabs(r.num())};
}

Affine affine(Reader& r) {
  if (!r.flag()) return {};
  return {{r.num(), r.num(), r.num(), r.num(), r.num(), r.num()}};
}

// The two counts are drawn apart from each other, so points may run short or be left over: twelve
// cubics would need 72 numbers, and at most 40 are given.
PathData path_data(Reader& r) {
  PathData d;
  const std::size_t n = r.count(12);
  for (std::size_t i = 0; i < n; ++i) d.segments.push_back(static_cast<Segment>(r.byte() % 5));
  const std::size_t pts = r.count(40);
  for (std::size_t i = 0; i < pts; ++i) d.points.push_back(r.num());
  return d;
}

std::vector<Stop> stops(Reader& r) {
  std::vector<Stop> s(r.count(4));
  float at = 0;
  for (Stop& stop : s) {
    // Offsets are a running sum held within 0 to 1, so ordinary numbers give stops in rising
    // order: draws of -8 and 4 put them at 0.5 and 0.75. Opacity gets no such limit.
    at = std::clamp(at + std::fabs(r.num()) / 16, 0.0f, 1.0f);
    stop.offset = at;
    stop.color = {r.byte(), r.byte(), r.byte()};
    stop.opacity = r.num();
  }
  return s;
}

// Declared ahead because paints, filter primitives and nodes lead back into groups. Each such step
// passes depth + 1, and that count is what ends the recursion.
std::shared_ptr<const Group> group_ptr(Reader& r, int depth);

Paint paint(Reader& r, int depth) {
  // Draws what both gradient kinds share, after the caller has drawn the geometry.
  const auto finish = [&](auto g) -> Paint {
    g->transform = affine(r);
    g->spread = static_cast<Spread>(r.byte() % 3);
    g->stops = stops(r);
    return g;
  };
  switch (r.byte() % 4) {
    case 1: {
      auto g = std::make_shared<LinearGradient>();
      g->x1 = r.num(), g->y1 = r.num(), g->x2 = r.num(), g->y2 = r.num();
      return finish(g);
    }
    case 2: {
      auto g = std::make_shared<RadialGradient>();
      g->cx = r.num(), g->cy = r.num(), g->r = r.num(), g->fx = r.num(), g->fy = r.num(), g->fr = r.num();
      return finish(g);
    }
    case 3: {
      auto p = std::make_shared<Pattern>();
      p->rect = box(r);
      p->transform = affine(r);
      p->root = group_ptr(r, depth + 1);
      return p;
    }
    default:
      return Color{r.byte(), r.byte(), r.byte()};
  }
}

filter::Input input(Reader& r) {
  switch (r.byte() % 3) {
    case 0:
      return filter::SourceGraphic{};
    case 1:
      return filter::SourceAlpha{};
    default:
      // The same three letters name results in primitive(), so a reference often finds one, yet it
      // may also name a result that no primitive before it made.
      return filter::Reference{std::string(1, static_cast<char>('a' + r.byte() % 3))};
  }
}

filter::Light light(Reader& r) {
  switch (r.byte() % 3) {
    case 0:
      return filter::DistantLight{r.num(), r.num()};
    case 1:
      return filter::PointLight{r.num(), r.num(), r.num()};
    default: {
      filter::SpotLight s{r.num(), r.num(), r.num(), r.num(), r.num(), r.num(), r.num()};
      if (r.flag()) s.cone = r.num();
      return s;
    }
  }
}

filter::Primitive primitive(Reader& r, int depth) {
  filter::Primitive p;
  p.rect = box(r);
  p.color_space = r.flag() ? filter::ColorSpace::LinearRGB : filter::ColorSpace::SRGB;
  if (r.flag()) p.result = std::string(1, static_cast<char>('a' + r.byte() % 3));
  // Drawn for every kind, used or not, so the kind byte comes after it at the same distance.
  const Color c{r.byte(), r.byte(), r.byte()};
  switch (r.byte() % 17) {
    case 0:
      p.kind = filter::GaussianBlur{input(r), r.num(), r.num()};
      break;
    case 1:
      p.kind = filter::Offset{input(r), r.num(), r.num()};
      break;
    case 2:
      p.kind = filter::Flood{c, r.num()};
      break;
    case 3:
      p.kind = filter::Merge{{input(r), input(r)}};
      break;
    case 4: {
      filter::ColorMatrix m{input(r), static_cast<filter::ColorMatrix::Kind>(r.byte() % 4)};
      // Matrix and value are both filled whatever the kind, so a kind that reads either one meets
      // arbitrary numbers.
      for (float& v : m.matrix) v = r.num();
      m.value = r.num();
      p.kind = m;
      break;
    }
    case 5:
      p.kind = filter::Composite{input(r), input(r), static_cast<filter::Composite::Op>(r.byte() % 6),
                                 r.num(),  r.num(),  r.num(),
                                 r.num()};
      break;
    case 6:
      p.kind = filter::Blend{input(r), input(r), static_cast<BlendMode>(r.byte() % 16)};
      break;
    case 7: {
      filter::ComponentTransfer t{input(r)};
      for (auto* f : {&t.r, &t.g, &t.b, &t.a}) {
        f->kind = static_cast<filter::TransferFunction::Kind>(r.byte() % 5);
        // The table is filled for every kind and may stay empty, so a kind that looks values up in
        // it must cope with no entries.
        for (std::size_t i = r.count(4); i > 0; --i) f->table.push_back(r.num());
        f->slope = r.num(), f->intercept = r.num(), f->amplitude = r.num(), f->exponent = r.num(),
        f->offset = r.num();
      }
      p.kind = t;
      break;
    }
    case 8:
      p.kind = filter::Morphology{r.flag(), input(r), r.num(), r.num()};
      break;
    case 9:
      p.kind = filter::Tile{input(r)};
      break;
    case 10:
      p.kind = filter::ImageContent{group_ptr(r, depth + 1)};
      break;
    case 11:
      p.kind = filter::DisplacementMap{input(r), input(r), r.num(),
                                       static_cast<filter::DisplacementMap::Channel>(r.byte() % 4),
                                       static_cast<filter::DisplacementMap::Channel>(r.byte() % 4)};
      break;
    case 12: {
      filter::Turbulence t;
      t.base_x = r.num(), t.base_y = r.num();
      t.octaves = r.byte() % 12;
      t.seed = r.num();
      t.stitch = r.flag();
      t.fractal_noise = r.flag();
      p.kind = t;
      break;
    }
    case 13: {
      filter::ConvolveMatrix m{input(r)};
      // Size, kernel length and target are independent: a 4 × 4 matrix may come with three kernel
      // entries, and a target of 4 may lie outside two columns.
      m.columns = r.byte() % 5, m.rows = r.byte() % 5;
      for (std::size_t i = r.count(16); i > 0; --i) m.kernel.push_back(r.num());
      m.divisor = r.num(), m.bias = r.num();
      m.target_x = r.byte() % 5, m.target_y = r.byte() % 5;
      m.edge = static_cast<filter::ConvolveMatrix::Edge>(r.byte() % 3);
      m.preserve_alpha = r.flag();
      p.kind = m;
      break;
    }
    case 14:
      p.kind = filter::DiffuseLighting{input(r), r.num(), r.num(), c, light(r)};
      break;
    case 15:
      p.kind = filter::SpecularLighting{input(r), r.num(), r.num(), r.num(), c, light(r)};
      break;
    default:
      p.kind = filter::DropShadow{input(r), r.num(), r.num(), r.num(), r.num(), c, r.num()};
      break;
  }
  return p;
}

Node node(Reader& r, int depth);

Group group(Reader& r, int depth) {
  Group g;
  g.transform = affine(r);
  g.opacity = r.flag() ? r.num() : 1;
  g.blend = static_cast<BlendMode>(r.byte() % 16);
  g.isolate = r.flag();
  // On spent input byte() is 0, so this test and the two like it below succeed. Only the depth
  // limit then stops clips and masks from nesting: a root group drawn from no input still makes 1
  // + 2 + 4 + 8 + 16 = 31 groups.
  if (depth < 4 && r.byte() % 5 == 0) {
    auto c = std::make_shared<ClipPath>();
    c->transform = affine(r);
    c->root = group_ptr(r, depth + 1);
    // The copy is made before the assignment, so the inner clip has no clip of its own and no
    // cycle of shared pointers forms. Both share one root.
    if (r.flag()) c->clip = c->root ? std::make_shared<ClipPath>(*c) : nullptr;
    g.clip = c;
  }
  if (depth < 4 && r.byte() % 5 == 0) {
    auto m = std::make_shared<Mask>();
    m->rect = box(r);
    m->kind = r.flag() ? MaskKind::Alpha : MaskKind::Luminance;
    m->root = group_ptr(r, depth + 1);
    g.mask = m;
  }
  if (depth < 4 && r.byte() % 4 == 0) {
    auto f = std::make_shared<Filter>();
    f->rect = box(r);
    for (std::size_t i = r.count(4); i > 0; --i) f->primitives.push_back(primitive(r, depth));
    g.filters.push_back(f);
  }
  if (r.flag()) g.layer_bbox = box(r);
  if (depth < 5) {
    // Children stop as soon as the input is spent, even if the count asked for more.
    for (std::size_t i = r.count(4); i > 0 && !r.done(); --i) g.children.push_back(node(r, depth + 1));
  }
  return g;
}

std::shared_ptr<const Group> group_ptr(Reader& r, int depth) {
  // Reached from text or patterns at depth 5. The empty group takes no input, and callers get a
  // non-null root in either case.
  if (depth > 5) return std::make_shared<Group>();
  return std::make_shared<Group>(group(r, depth));
}

Node node(Reader& r, int depth) {
  switch (r.byte() % 4) {
    case 0:
      // The depth is passed on unchanged, since group() added one when it called node().
      return Node{group(r, depth)};
    case 1: {
      Image img;
      img.view = box(r);
      if (r.flag()) img.clip = box(r);
      img.smooth = r.flag();
      img.width = r.byte() % 4;
      img.height = r.byte() % 4;
      // The pixel buffer fits the size, which may be zero on either side. One byte fills all four
      // channels, so colour equals alpha.
      img.rgba.resize(std::size_t{img.width} * img.height * 4, r.byte());
      return Node{img};
    }
    case 2: {
      Text t;
      t.transform = affine(r);
      t.outlines = group_ptr(r, depth + 1);
      return Node{t};
    }
    default: {
      Path p;
      p.visible = r.byte() % 8 != 0;
      if (r.flag()) p.fill = Fill{paint(r, depth), r.num(), r.flag() ? FillRule::EvenOdd : FillRule::NonZero};
      if (r.flag()) {
        Stroke s;
        s.paint = paint(r, depth);
        // May be zero, negative or NaN, which the parsed trees checked in svg_import_fuzz.cpp must
        // not have.
        s.width = r.num();
        for (std::size_t i = r.count(4); i > 0; --i) s.dasharray.push_back(r.num());
        s.dashoffset = r.num();
        s.miterlimit = r.num();
        s.opacity = r.num();
        s.cap = static_cast<LineCap>(r.byte() % 3);
        s.join = static_cast<LineJoin>(r.byte() % 4);
        p.stroke = s;
      }
      p.stroke_first = r.flag();
      p.anti_alias = r.flag();
      p.data = path_data(r);
      // Drawn apart from the path data, so the box need not enclose the path.
      p.bbox = box(r);
      return Node{p};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r({data, size});
  Tree t;
  // The tree takes its bytes first. If it uses them all, the matrix is the default one and the
  // target is 1 × 1.
  t.root = group(r, 0);
  const Affine to_pixels = affine(r);
  const std::uint32_t w = 1 + r.byte() % 24, h = 1 + r.byte() % 24;
  // A guard band on both sides of the target catches writes outside it.
  std::vector<std::uint8_t> buffer(std::size_t{w} * h * 4 + 64, 0xA5);
  // For a 1 × 1 target the buffer has 68 bytes: pixels at 32 to 35, guards at 0 to 31 and 36 to
  // 67.
  const std::span<std::uint8_t> pixels(buffer.data() + 32, std::size_t{w} * h * 4);
  std::fill(pixels.begin(), pixels.end(), 0);
  render::drawing(t, to_pixels, {pixels, w, h});
  // Draws over the first result without clearing it, so the checks below cover both renders.
  if (!t.root.children.empty()) render::node(t.root.children.front(), to_pixels, {pixels, w, h});
  for (std::size_t i = 0; i < 32; ++i) {
    if (buffer[i] != 0xA5 || buffer[buffer.size() - 1 - i] != 0xA5)
      throw ostrel::base::Panic("wrote outside the target");
  }
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      // In premultiplied pixels no colour channel can exceed alpha, the fourth byte.
      if (pixels[i + c] > pixels[i + 3]) throw ostrel::base::Panic("colour above alpha");
    }
  }
  return 0;
}
