/*
 * Turns a parsed node tree into document layers on one canvas. The recursion builds a node's
 * children first and hands them, finished, to the branch for the node's kind, which makes a group,
 * artboard, shape, text, pixel or smart-object layer; the node's own clip and mask go on last. All
 * geometry passes through the placement transform into canvas pixels, and drawn content is
 * rendered in one RGB 8-bit format with alpha. What the document model cannot hold is
 * approximated, mostly with a warning, and the warnings collect in the builder without repeats.
 */
#include "affinity/builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/compose/gradient_layout.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::io::affinity {
namespace {

using color::blend::BlendMode;
using model::Blend;

// 64 × 1024 × 1024 pixels. resample() holds this against the target rectangle after clipping to
// the canvas, so a huge source that covers little of the canvas still passes.
constexpr std::uint64_t MAX_CANVAS_PIXELS = 67'108'864;

// Folds ASCII letters by hand, so the result does not depend on the locale; bytes outside A–Z
// compare as they are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

float unit(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// Rounds before clamping, halves away from zero: 127.5 gives 128, and 255.4 ends at 255.
std::uint8_t round_byte(double v) {
  v = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The alpha sits behind the model's last component, so its slot differs: the fifth value for CMYK,
// the second for grey, the fourth for RGB and Lab. It is returned as stored, not clamped.
double alpha_of(const paint::Color& c) {
  switch (c.color_model) {
    case paint::ColorModel::Rgb: return c.c3;
    case paint::ColorModel::Cmyk: return c.c4;
    case paint::ColorModel::Grey: return c.c1;
    case paint::ColorModel::Lab: return c.c3;
  }
  return 1;
}

// Nothing for a mode without a counterpart; base() then falls back to Normal and warns.
std::optional<BlendMode> blend_mode(Blend b) {
  switch (b) {
    case Blend::Normal: return BlendMode::Normal;
    case Blend::PassThrough: return BlendMode::PassThrough;
    case Blend::Darken: return BlendMode::Darken;
    case Blend::DarkerColor: return BlendMode::DarkerColor;
    case Blend::Multiply: return BlendMode::Multiply;
    case Blend::ColorBurn: return BlendMode::ColorBurn;
    case Blend::Lighten: return BlendMode::Lighten;
    case Blend::LighterColor: return BlendMode::LighterColor;
    case Blend::Screen: return BlendMode::Screen;
    case Blend::ColorDodge: return BlendMode::ColorDodge;
    case Blend::LinearDodge: return BlendMode::LinearDodge;
    case Blend::Overlay: return BlendMode::Overlay;
    case Blend::SoftLight: return BlendMode::SoftLight;
    case Blend::HardLight: return BlendMode::HardLight;
    case Blend::VividLight: return BlendMode::VividLight;
    case Blend::PinLight: return BlendMode::PinLight;
    case Blend::LinearLight: return BlendMode::LinearLight;
    case Blend::HardMix: return BlendMode::HardMix;
    case Blend::Difference: return BlendMode::Difference;
    case Blend::Exclusion: return BlendMode::Exclusion;
    case Blend::Subtract: return BlendMode::Subtract;
    case Blend::Hue: return BlendMode::Hue;
    case Blend::Saturation: return BlendMode::Saturation;
    case Blend::Luminosity: return BlendMode::Luminosity;
    case Blend::Color: return BlendMode::Color;
    default: return std::nullopt;  // Average, Negation, Reflect, Glow, Erase
  }
}

// Indexed by the variant's position, so the names must stay in the order of the alternatives of
// model::Kind. A new alternative needs its entry at the same place, or the lookup names the wrong
// kind or reads past the end.
std::string_view default_name(const model::Kind& k) {
  static constexpr std::string_view names[] = {"Layer", "Group", "Artboard", "Shape", "Text", "Image", "Group"};
  return names[k.index()];
}

// Four corner knots are enough: the closed flag supplies the last side, so the first corner is not
// repeated.
doc::vector::Path rectangle_path(const geom::Rect& r) {
  doc::vector::Subpath s;
  s.closed = true;
  for (const auto& [x, y] : {std::pair{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}})
    s.knots.push_back(doc::vector::Knot::corner({static_cast<double>(x), static_cast<double>(y)}));
  doc::vector::Path p;
  p.subpaths.push_back(std::move(s));
  return p;
}

doc::vector::VectorMask mask_of(doc::vector::Path path) {
  doc::vector::VectorMask m;
  m.path = std::move(path);
  m.enabled = true;
  m.linked = true;
  m.density = 1;
  return m;
}

geom::Affine to_geom(const model::Affine& m) { return geom::Affine{{m.a, m.b, m.c, m.d, m.e, m.f}}; }

// A member of a group a shape or text clips: the node's name, plain otherwise.
doc::Layer member(const model::Node& node, std::string_view fallback, doc::LayerContent content) {
  // Opacity, blend mode, visibility and lock go on the enclosing group through base(). Set here as
  // well they would count twice: an opacity of 0.5 would come out as 0.25.
  return doc::Layer(node.name.empty() ? std::string(fallback) : node.name, std::move(content));
}

}  // namespace

// Looks at the part after the last slash of either kind, so a dot in a folder name does not count:
// "a.af/picture" has no extension, "x.tar.AF" matches.
bool has_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view e : {"af", "afphoto", "afdesign", "afpub"})
    if (iequals(ext, e)) return true;
  return false;
}

// Everything ends up as RGB with its alpha kept apart. Components are clamped to 0..1 on the way
// in, and again after a CMYK or Lab conversion, whose result may leave that range.
color::Color color(const paint::Color& c) {
  color::Color out{color::ColorMode::Rgb, {0, 0, 0, 0}, 1};
  switch (c.color_model) {
    case paint::ColorModel::Rgb:
      out.c = {unit(c.c0), unit(c.c1), unit(c.c2), 0};
      out.alpha = unit(c.c3);
      return out;
    case paint::ColorModel::Grey:
      out.c = {unit(c.c0), unit(c.c0), unit(c.c0), 0};
      out.alpha = unit(c.c1);
      return out;
    case paint::ColorModel::Cmyk: {
      const color::Color cmyk{color::ColorMode::Cmyk, {unit(c.c0), unit(c.c1), unit(c.c2), unit(c.c3)}, 1};
      const auto rgb = cmyk.to_rgb();
      out.c = {unit(rgb[0]), unit(rgb[1]), unit(rgb[2]), 0};
      out.alpha = unit(c.c4);
      return out;
    }
    case paint::ColorModel::Lab: {
      // Brings L from 0..100 and a and b from -128..127 to 0..1; a neutral a of 0 becomes 128 /
      // 255, about 0.502.
      const color::Color lab{color::ColorMode::Lab,
                             {unit(c.c0 / 100), unit((c.c1 + 128) / 255), unit((c.c2 + 128) / 255), 0},
                             1};
      const auto rgb = lab.to_rgb();
      out.c = {unit(rgb[0]), unit(rgb[1]), unit(rgb[2]), 0};
      out.alpha = unit(c.c3);
      return out;
    }
  }
  return out;
}

Builder::Builder(std::uint32_t width, std::uint32_t height, float dpi)
    : canvas_{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
      dpi_(dpi),
      format_{color::ColorMode::Rgb, color::SampleType::U8, true} {}

// Keeps the first of equal texts, so a loss met in a thousand nodes is reported once, in the order
// the losses first appeared.
void Builder::warn(std::string_view text) {
  if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) warnings_.emplace_back(text);
}

// The canvas pixels a transformed rectangle touches. All four corners are mapped because a
// rotation can make any of them the extreme one; the result is rounded outwards and cut to the
// canvas. On a canvas 100 wide, x from 10.2 to 120.5 gives 10 to 100, and a rectangle wholly to
// the right gives 100 to 100, which is empty.
geom::Rect Builder::bbox(const model::Affine& m, const std::array<double, 4>& r) const {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const model::Point p : {model::Point{r[0], r[1]}, model::Point{r[2], r[1]}, model::Point{r[2], r[3]},
                               model::Point{r[0], r[3]}}) {
    const model::Point q = m.apply(p);
    if (!std::isnan(q.x)) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    if (!std::isnan(q.y)) y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  // Clamps while the value is still a double: converting one outside the 32-bit range to an
  // integer is undefined.
  const auto clampx = [&](double v) {
    return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(canvas_.x0), static_cast<double>(canvas_.x1)));
  };
  const auto clampy = [&](double v) {
    return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(canvas_.y0), static_cast<double>(canvas_.y1)));
  };
  // If every x or every y was NaN, the bounds are still the starting infinities, in the wrong
  // order, and the rectangle counts as empty.
  if (!(x0 <= x1) || !(y0 <= y1)) return {0, 0, 0, 0};
  return {clampx(std::floor(x0)), clampy(std::floor(y0)), clampx(std::ceil(x1)), clampy(std::ceil(y1))};
}

// The one place where a node's common properties reach its layer. A node that becomes a group with
// members calls this for the group, not for the member.
doc::Layer Builder::base(const model::Node& node, doc::LayerContent content) {
  doc::Layer l(node.name.empty() ? std::string(default_name(node.kind)) : node.name, std::move(content));
  l.visible = node.visible;
  l.opacity = static_cast<float>(node.opacity);
  l.fill_opacity = 1;
  if (node.locked) l.locks.all = true;
  if (const auto mode = blend_mode(node.blend)) {
    l.blend = *mode;
  } else {
    l.blend = BlendMode::Normal;
    warn("the Average, Negation, Reflect, Glow and Erase blend modes import as Normal");
  }
  return l;
}

// A solid or gradient paint as a document fill; nothing for other paints. `m` takes the paint's
// space to the canvas, and `box` is the rectangle that the gradient's angle, scale and offset are
// worked out against, so it has to be the box of the shape being painted.
std::optional<doc::Fill> Builder::fill(const paint::Paint& p, const geom::Rect& box, const model::Affine& m) {
  if (const auto* c = std::get_if<paint::Color>(&p)) return doc::Fill(color(*c));
  const auto* g = std::get_if<paint::Gradient>(&p);
  if (!g) return std::nullopt;
  // The gradient's own transform applies first, then the placement. The images of (0,0), (1,0) and
  // (0,1) are then its start, the end of its main axis and the end of its cross axis on the
  // canvas.
  const model::Affine G = g->transform.then(m);
  const model::Point p0 = G.apply({0, 0}), p1 = G.apply({1, 0}), p2 = G.apply({0, 1});
  const double l1 = std::hypot(p1.x - p0.x, p1.y - p0.y), l2 = std::hypot(p2.x - p0.x, p2.y - p0.y);
  // Axes that differ by more than 1% count as an ellipse: lengths of 100 and 102 warn, 100 and
  // 100.5 do not. The l1 test comes first to keep a collapsed axis out of the division.
  if (g->shape == paint::GradientShape::Radial && l1 > 0 && std::abs(l2 / l1 - 1) > 0.01)
    warn("elliptical gradients import as circular ones");
  doc::GradientFill out;
  out.style = g->shape == paint::GradientShape::Linear   ? doc::GradientStyle::Linear
              : g->shape == paint::GradientShape::Radial ? doc::GradientStyle::Radial
                                                         : doc::GradientStyle::Angle;
  const compose::GradientLayout layout = compose::gradient_fill::from_handles(
      out.style, {static_cast<float>(p0.x), static_cast<float>(p0.y)}, {static_cast<float>(p1.x), static_cast<float>(p1.y)},
      box, 0);
  out.angle = layout.angle;
  out.scale = layout.scale;
  out.offset = {layout.offset_x, layout.offset_y};
  // Each stop is split in two at the same position: an opaque colour stop and an opacity stop with
  // the alpha. Leaving the alpha in the colour too would hold it twice.
  for (const paint::Stop& s : g->stops) {
    color::Color c = color(s.color);
    c.alpha = 1;
    out.stops.emplace_back(static_cast<float>(s.position), c);
    out.opacity_stops.emplace_back(static_cast<float>(s.position), static_cast<float>(alpha_of(s.color)));
  }
  // One midpoint for each gap between stops, so one fewer than stops; writing the test as i + 1 <
  // size keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < g->stops.size(); ++i) {
    const double mid = g->stops[i].midpoint;
    // Bends the midpoint towards the centre, symmetrically: 0.5 stays 0.5, 0.75 gives 2^(-1/3),
    // about 0.794, and 0.25 gives 1 - 0.794 = 0.206. At the extreme, 1 gives 2^(-1/5), about
    // 0.871, so the ends are not reached.
    const double k = std::pow(2.0, -1.0 / (8 * std::abs(mid - 0.5) + 1));
    out.midpoints.push_back(static_cast<float>(mid >= 0.5 ? k : 1 - k));
  }
  out.reverse = false;
  out.dither = false;
  out.align = true;
  return doc::Fill(std::move(out));
}

// Subpaths of cubic segments as knots in canvas pixels. A segment's first control point belongs to
// the knot before it and the second to the knot it ends on, so each segment completes the previous
// knot and adds one.
doc::vector::Path Builder::path(const model::Path& subpaths, const model::Affine& m, bool even_odd) const {
  doc::vector::Path out;
  for (const model::SubPath& s : subpaths) {
    doc::vector::Subpath sub;
    const model::Point start = m.apply(s.start);
    sub.knots.push_back(doc::vector::Knot::corner({start.x, start.y}));
    for (const model::Segment& seg : s.segments) {
      const model::Point c1 = m.apply(seg[0]), c2 = m.apply(seg[1]), e = m.apply(seg[2]);
      sub.knots.back().out_ctrl = {c1.x, c1.y};
      doc::vector::Knot k = doc::vector::Knot::corner({e.x, e.y});
      k.in_ctrl = {c2.x, c2.y};
      sub.knots.push_back(k);
    }
    // A closed subpath that returns to its start has that point twice. The last knot's incoming
    // handle moves to the first knot before the last is dropped, or the closing curve would lose
    // its shape: a triangle of three segments goes from four knots to three. The size test keeps a
    // lone knot from being matched with itself and removed.
    if (s.closed && sub.knots.size() >= 2) {
      const auto& first = sub.knots.front().anchor;
      const auto& last = sub.knots.back().anchor;
      if (std::abs(first.x - last.x) <= 1e-9 && std::abs(first.y - last.y) <= 1e-9) {
        sub.knots.front().in_ctrl = sub.knots.back().in_ctrl;
        sub.knots.pop_back();
      }
    }
    sub.closed = s.closed;
    sub.op = doc::vector::PathOp::Combine;
    // Tested before the subpath is added, so the first one stays Combine and later ones become
    // Join under the even-odd rule.
    if (even_odd && !out.subpaths.empty()) sub.op = doc::vector::PathOp::Join;
    out.subpaths.push_back(std::move(sub));
  }
  out.fill_rule = even_odd ? doc::vector::FillRule::EvenOdd : doc::vector::FillRule::NonZero;
  out.inverted = false;
  return out;
}

// The picture as 8-bit RGBA. A raster is handed on as it stands, with `owned` empty; an encoded
// file is recognised by its bytes and decoded. Nothing, after a warning, when the format is
// unknown or decoding fails.
std::optional<Pixels> Builder::pixels(const model::Picture& picture) {
  if (const auto* r = std::get_if<model::Raster>(&picture)) return Pixels{r->width, r->height, r->pixels, {}};
  const auto& e = std::get<model::EncodedPicture>(picture);
  const auto lost = [&]() -> std::optional<Pixels> {
    warn("an embedded image that could not be decoded was left out");
    return std::nullopt;
  };
  const auto format = codecs::format::detect(e.file);
  if (!format) return lost();
  codecs::DecodeOptions options;
  // At four bytes a pixel this many pixels take 268,435,456 bytes, half the allocation limit
  // below. The pixel count binds before the sides do: an image 65,535 wide may have 1,024 rows.
  options.limits.max_pixels = 67'108'864;
  options.limits.max_alloc = 536'870'912;
  options.limits.max_width = 65535;
  options.limits.max_height = 65535;
  auto image = codecs::decode_as_with(*format, e.file, options);
  if (!image) return lost();
  codecs::Image rgba = image->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  Pixels out{rgba.width, rgba.height, {}, std::move(rgba.pixels)};
  // Has to follow the move into `owned`, since the pixels are taken from there.
  out.rgba = out.owned;
  return out;
}

// Draws w × h source pixels onto the canvas through `m`, which maps source to canvas pixels, with
// bilinear sampling. `src` must hold w × h × `channels` bytes; four channels give the layer
// format, otherwise a grey surface without alpha for masks. A picture off the canvas gives an
// empty surface, while nothing comes back for a target that is too large or a transform that
// cannot be inverted.
std::optional<raster::Surface> Builder::resample(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> src,
                                                 const model::Affine& m, unsigned channels) {
  const color::PixelFormat target_format =
      channels == 4 ? format_ : color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false};
  raster::Surface target(target_format);
  const geom::Rect R = bbox(m, {0, 0, static_cast<double>(w), static_cast<double>(h)});
  if (R.is_empty()) return target;
  if (R.area() > MAX_CANVAS_PIXELS) {
    warn("images larger than 64 megapixels on the canvas were left out");
    return std::nullopt;
  }
  const double det = m.a * m.d - m.b * m.c;
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::abs(det) >= 1e-12)) return std::nullopt;
  // With no scaling or rotation and a shift by whole pixels the rows can be copied, which keeps
  // every byte exact.
  const bool whole = m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == std::floor(m.e) && m.f == std::floor(m.f);
  // Outside the source everything reads as 0, so edges fade into transparency instead of repeating
  // the border pixels.
  const auto source_at = [&](std::int64_t x, std::int64_t y, unsigned c) -> double {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return src[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * channels + c];
  };
  const std::uint32_t width = R.width();
  // Only one band of rows is held beside the target: 4,000 pixels across take 4,000 × 64 × 4 =
  // 1,024,000 bytes.
  constexpr std::uint32_t BAND = 64;
  std::vector<std::uint8_t> band;
  for (std::int32_t by = R.y0; by < R.y1; by += BAND) {
    const std::int32_t ey = std::min<std::int32_t>(R.y1, by + static_cast<std::int32_t>(BAND));
    // The zeros matter for each band: rows outside the source and pixels without a finite position
    // are skipped below and would otherwise show the previous band.
    band.assign(std::size_t{width} * static_cast<std::size_t>(ey - by) * channels, 0);
    base::parallel_for(static_cast<std::size_t>(ey - by), [&](std::size_t row) {
      const double Y = by + static_cast<std::int32_t>(row) + 0.5;
      std::uint8_t* out = band.data() + row * width * channels;
      if (whole) {
        // Pixel for pixel: the source row's part that falls inside the rectangle.
        const std::int64_t sy = by + static_cast<std::int64_t>(row) - static_cast<std::int64_t>(m.f);
        if (sy < 0 || sy >= h) return;
        // Source columns that land inside the rectangle. With a shift of -10, a source 50 wide and
        // a canvas 100 wide, the rectangle is 0 to 40, columns 10 to 50 are copied and dx is 0.
        const std::int64_t sx0 = std::max<std::int64_t>(R.x0 - static_cast<std::int64_t>(m.e), 0);
        const std::int64_t sx1 = std::min<std::int64_t>(R.x1 - static_cast<std::int64_t>(m.e), w);
        if (sx0 >= sx1) return;
        const std::int64_t dx = sx0 + static_cast<std::int64_t>(m.e) - R.x0;
        std::memcpy(out + dx * channels, src.data() + (static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx0)) * channels,
                    static_cast<std::size_t>(sx1 - sx0) * channels);
        return;
      }
      for (std::uint32_t i = 0; i < width; ++i, out += channels) {
        const double X = R.x0 + static_cast<double>(i) + 0.5;
        const double dx = X - m.e, dy = Y - m.f;
        // The inverse of x = a·u + c·v + e, y = b·u + d·v + f: from the centre of a canvas pixel
        // back to a source position.
        const double u = (m.d * dx - m.c * dy) / det, v = (-m.b * dx + m.a * dy) / det;
        // Source pixel i has its centre at i + 0.5. After the shift u = 3.5 falls wholly on pixel
        // 3, while u = 3.75 takes 0.75 of pixel 3 and 0.25 of pixel 4.
        const double su = u - 0.5, sv = v - 0.5;
        const double fx0 = std::floor(su), fy0 = std::floor(sv);
        // Must come before the integer conversion, which is undefined for infinities and NaN.
        if (!std::isfinite(fx0) || !std::isfinite(fy0)) continue;
        const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
        const double fx = su - fx0, fy = sv - fy0;
        const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        const std::int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
        if (channels == 1) {
          double sum = 0;
          for (int k = 0; k < 4; ++k) sum += wt[k] * source_at(xs[k], ys[k], 0);
          out[0] = round_byte(sum);
          continue;
        }
        // Colours are weighted by their alpha and divided by the summed alpha afterwards, so
        // transparent neighbours do not darken an edge. Half opaque red and half nothing gives A =
        // 127.5 and a red sum of 127.5: red stays 255 and alpha becomes 128. A sum of 0 skips the
        // division.
        double A = 0;
        double cs[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const double a = source_at(xs[k], ys[k], 3);
          A += wt[k] * a;
          for (unsigned c = 0; c < 3; ++c) cs[c] += wt[k] * (source_at(xs[k], ys[k], c) / 255) * a;
        }
        for (unsigned c = 0; c < 3; ++c) out[c] = A <= 0 ? 0 : round_byte(255 * cs[c] / A);
        out[3] = round_byte(A);
      }
    });
    // Done outside the parallel loop: the workers write to separate rows of the band and do not
    // touch the surface.
    target.write_interleaved({R.x0, by, R.x1, ey}, band);
  }
  target.prune();
  return target;
}

// Keeps the children of a node that has no drawable content of its own; without children there is
// no layer, so no empty group is left.
std::optional<doc::Layer> Builder::group_of(const model::Node& node, std::vector<doc::Layer> children) {
  if (children.empty()) return std::nullopt;
  return base(node, doc::GroupContent{std::move(children), false, std::nullopt});
}

// A shape layer, or, when the node has children, a group of the shape followed by them with the
// shape's outline as its vector mask.
std::optional<doc::Layer> Builder::vector_layer(const model::Node& node, const model::Vector& v,
                                                const model::Affine& placement, std::vector<doc::Layer> children) {
  doc::vector::ShapeLayer shape;
  shape.path = path(v.path, placement, v.even_odd);
  // The box for gradients. Control points enclose their curve, so it may be larger than the drawn
  // shape; a path without bounds keeps the canvas.
  geom::Rect box = canvas_;
  // The limits of ±2.0e9 keep the conversion inside the 32-bit range, which ends at 2,147,483,647.
  if (const auto b = shape.path.control_bounds())
    box = {static_cast<std::int32_t>(std::clamp(std::floor((*b)[0]), -2.0e9, 2.0e9)),
           static_cast<std::int32_t>(std::clamp(std::floor((*b)[1]), -2.0e9, 2.0e9)),
           static_cast<std::int32_t>(std::clamp(std::ceil((*b)[2]), -2.0e9, 2.0e9)),
           static_cast<std::int32_t>(std::clamp(std::ceil((*b)[3]), -2.0e9, 2.0e9))};
  if (v.fills.size() > 1 || v.strokes.size() > 1) warn("only one fill and one stroke per shape import");
  if (!v.fills.empty()) shape.fill = fill(v.fills.front(), box, placement);
  if (!v.strokes.empty()) {
    const paint::Stroke& s = v.strokes.front();
    // A stroke whose paint has no counterpart is left out altogether.
    if (auto p = fill(s.paint, box, placement)) {
      if (s.behind) warn("strokes drawn behind their fill import in front of it");
      doc::vector::ShapeStroke st;
      st.paint = std::move(*p);
      st.width = static_cast<float>(s.width);
      st.opacity = 1;
      st.align = s.align == 1   ? doc::vector::StrokeAlign::Inside
                 : s.align == 2 ? doc::vector::StrokeAlign::Outside
                                : doc::vector::StrokeAlign::Center;
      st.cap = s.cap == 1 ? doc::vector::LineCap::Round : s.cap == 2 ? doc::vector::LineCap::Square : doc::vector::LineCap::Butt;
      st.join = s.join == 1   ? doc::vector::LineJoin::Round
                : s.join == 2 ? doc::vector::LineJoin::Bevel
                              : doc::vector::LineJoin::Miter;
      st.miter_limit = static_cast<float>(s.miter_limit);
      // Dashes and their phase are stored as multiples of the stroke width: at width 4 a dash of
      // 12 becomes 3 and a phase of 2 becomes 0.5. The floor keeps a zero width out of the
      // division.
      const double unit_width = std::max(s.width, 1e-9);
      if (s.dashes)
        for (double d : *s.dashes) st.dashes.push_back(static_cast<float>(d / unit_width));
      st.dash_offset = static_cast<float>(s.dash_phase / unit_width);
      shape.stroke = std::move(st);
    }
  }
  // Rendered once fill and stroke are both in place, since the cache is the picture of the
  // finished shape.
  shape.cache = vector::render_shape(shape, format_, canvas_);
  if (children.empty()) return base(node, std::move(shape));
  // The group's mask cuts the shape as well: of a centred stroke 4 wide, the 2 outside the outline
  // disappear.
  if (shape.stroke) warn("strokes of shapes that clip other layers are clipped to the shape");
  // Copied here because the shape is moved into the group before the mask is made.
  doc::vector::Path outline = shape.path;
  std::vector<doc::Layer> members;
  members.push_back(member(node, "Shape", std::move(shape)));
  for (doc::Layer& c : children) members.push_back(std::move(c));
  doc::Layer group = base(node, doc::GroupContent{std::move(members), false, std::nullopt});
  group.vector_mask = mask_of(std::move(outline));
  return group;
}

// A text layer, grouped with the children if there are any. The overall scale is taken out of the
// transform and put into font sizes, leading and box size, so that the sizes shown are the real
// ones; what stays in the transform is rotation, skew and uneven scaling.
std::optional<doc::Layer> Builder::text_layer(const model::Node& node, const model::TextFrame& t,
                                              const model::Affine& placement, std::vector<doc::Layer> children) {
  const model::Affine T = t.transform.then(placement);
  // The square root of the determinant is the uniform part of the scale: doubling both axes gives
  // 4 and s = 2. The floor protects the divisions by s below.
  const double s = std::max(std::sqrt(std::abs(T.a * T.d - T.b * T.c)), 1e-9);
  const double dpi = std::max(static_cast<double>(dpi_), 1.0);
  doc::TextLayer text;
  for (const model::TextRun& run : t.runs) {
    const std::size_t before = text.text.size();
    for (std::size_t i = 0; i < run.text.size();) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      if (run.text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < run.text.size() &&
          (run.text[i + 2] == '\xA8' || run.text[i + 2] == '\xA9')) {
        // Three bytes become one. Run lengths are therefore measured on the text as stored, from
        // `before`: "ab" with a separator counts 3, not 5.
        text.text.push_back('\r');
        i += 3;
      } else {
        text.text.push_back(run.text[i++]);
      }
    }
    doc::text::CharStyle style;
    style.font_family = run.family;
    if (!run.postscript.empty()) style.postscript_name = run.postscript;
    style.font_style.clear();
    style.weight = static_cast<std::uint16_t>(std::clamp<std::int64_t>(run.weight, 100, 900));
    style.italic = run.italic;
    // Canvas pixels to points: a size of 10 at scale 2 and 144 dpi is 10 × 2 × 72 / 144 = 10 pt.
    style.size_pt = static_cast<float>(run.size * s * 72 / dpi);
    style.tracking = static_cast<float>(1000 * run.tracking);
    if (run.leading) style.leading_pt = static_cast<float>(*run.leading * s * 72 / dpi);
    const auto* solid = std::get_if<paint::Color>(&run.paint);
    style.color = solid ? color(*solid) : color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1};
    style.horizontal_scale = 1;
    style.vertical_scale = 1;
    text.runs.push_back({text.text.size() - before, std::move(style)});
  }
  doc::text::ParagraphStyle paragraph;
  static constexpr doc::text::TextAlign aligns[] = {doc::text::TextAlign::Left, doc::text::TextAlign::Center,
                                                    doc::text::TextAlign::Right, doc::text::TextAlign::JustifyLeft};
  // Values from 3 up all become left-justified, which also keeps the index inside the table.
  paragraph.align = aligns[std::min<std::uint8_t>(t.align, 3)];
  paragraph.auto_leading = 1.2f;
  text.paragraphs.push_back({text.text.size(), paragraph});
  // The layer's own font, size and colour repeat those of the first run; a text without runs gets
  // 12 pt black.
  if (!text.runs.empty()) {
    text.font_family = text.runs.front().style.font_family;
    text.size_pt = text.runs.front().style.size_pt;
    text.color = text.runs.front().style.color;
  } else {
    text.font_family.clear();
    text.size_pt = 12;
    text.color = color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1};
  }
  text.orientation = doc::text::Orientation::Horizontal;
  text.antialias = doc::text::AntiAlias::Smooth;
  model::Point origin;
  // The box starts at 0,0 and its place comes from `origin`, the frame's corner or the baseline
  // anchor mapped through the full transform. As the transform below is divided by s, the box is
  // multiplied by it: 100 wide at s = 2 gives 200.
  if (t.framed) {
    text.shape = doc::text::TextShape::Box{0, 0, static_cast<float>((t.rect[2] - t.rect[0]) * s),
                                           static_cast<float>((t.rect[3] - t.rect[1]) * s)};
    origin = T.apply({t.rect[0], t.rect[1]});
  } else {
    text.shape = doc::text::TextShape::Point{};
    origin = T.apply({t.anchor_x, t.baseline});
  }
  text.transform = geom::Affine{{T.a / s, T.b / s, T.c / s, T.d / s, origin.x, origin.y}};
  if (children.empty()) return base(node, std::move(text));
  std::vector<doc::Layer> members;
  members.push_back(member(node, "Text", std::move(text)));
  for (doc::Layer& c : children) members.push_back(std::move(c));
  return base(node, doc::GroupContent{std::move(members), false, std::nullopt});
}

// Rasters become pixel layers. An encoded picture becomes a smart object that embeds its file,
// with the resampled pixels as its cache. If the pixels cannot be had, the children are kept as a
// group.
std::optional<doc::Layer> Builder::pixel_layer(const model::Node& node, const model::Picture& picture,
                                               const model::Affine& placement, std::vector<doc::Layer> children) {
  auto px = pixels(picture);
  if (!px) return group_of(node, std::move(children));
  const auto* encoded = std::get_if<model::EncodedPicture>(&picture);
  const double pw = encoded ? encoded->width : std::get<model::Raster>(picture).width;
  const double ph = encoded ? encoded->height : std::get<model::Raster>(picture).height;
  const model::Affine& transform = encoded ? encoded->transform : std::get<model::Raster>(picture).transform;
  // The decoded size may differ from the size the picture is given in the model, so the pixels are
  // first scaled to that: 2,000 decoded pixels for a width of 1,000 give a factor of 0.5. For a
  // raster the two agree and the factor is 1.
  const model::Affine M = model::Affine{pw / std::max<double>(px->width, 1), 0, 0, ph / std::max<double>(px->height, 1), 0, 0}
                              .then(transform)
                              .then(placement);
  auto surface = resample(px->width, px->height, px->rgba, M, 4);
  if (!surface) return group_of(node, std::move(children));
  if (!encoded) return base(node, std::move(*surface));
  doc::SmartObject smart;
  smart.contents_id = doc::draw_id();
  smart.source = doc::SmartSource::Embedded{"Affinity image", doc::share_bytes(encoded->file)};
  // The same matrix that drew the cache, so source and cache cover the same place.
  smart.transform = to_geom(M);
  smart.cache = std::move(*surface);
  return base(node, std::move(smart));
}

// `placement` goes down unchanged, so node coordinates are read as relative to one common space,
// not to the parent. `top` is false for all children: an artboard stays one just at the level
// where the caller says so.
std::optional<doc::Layer> Builder::layer(const model::Node& node, const model::Affine& placement, bool top) {
  std::vector<doc::Layer> children;
  for (const model::Node& c : node.children)
    if (auto l = layer(c, placement, false)) children.push_back(std::move(*l));
  std::optional<doc::Layer> out;
  // Groups are kept even when empty, unlike nodes that pass through group_of().
  if (std::holds_alternative<model::Scope>(node.kind) || std::holds_alternative<model::Group>(node.kind)) {
    out = base(node, doc::GroupContent{std::move(children), false, std::nullopt});
  } else if (const auto* a = std::get_if<model::Artboard>(&node.kind)) {
    const geom::Rect R = bbox(placement, a->bounds);
    std::optional<color::Color> background;
    if (!a->fills.empty()) {
      const auto* solid = std::get_if<paint::Color>(&a->fills.front());
      // A solid colour with alpha 0 is taken as no background, without a warning.
      if (solid && alpha_of(*solid) > 0) {
        background = color(*solid);
      } else if (!solid) {
        warn("artboard backgrounds other than a solid colour import as transparent");
      }
    }
    if (top) {
      doc::Artboard board;
      board.rect = R;
      board.background = background ? doc::ArtboardBackground(*background)
                                     : doc::ArtboardBackground(doc::ArtboardBackground::Transparent{});
      out = base(node, doc::GroupContent{std::move(children), false, board});
    } else {
      // An artboard below the top level becomes a plain group, cut to the artboard's rectangle by
      // a vector mask.
      out = base(node, doc::GroupContent{std::move(children), false, std::nullopt});
      out->vector_mask = mask_of(rectangle_path(R));
      warn("artboards inside groups import as masked groups");
    }
  } else if (const auto* v = std::get_if<model::Vector>(&node.kind)) {
    out = vector_layer(node, *v, placement, std::move(children));
  } else if (const auto* t = std::get_if<model::TextFrame>(&node.kind)) {
    out = text_layer(node, *t, placement, std::move(children));
  } else if (const auto* p = std::get_if<model::Picture>(&node.kind)) {
    out = pixel_layer(node, *p, placement, std::move(children));
  } else {
    out = group_of(node, std::move(children));
  }
  // A node without a layer has nothing to carry its clip or mask.
  if (!out) return out;
  if (node.clip) out->vector_mask = mask_of(path(*node.clip, placement, false));
  if (node.mask) {
    const model::Raster& m = *node.mask;
    std::vector<std::uint8_t> grey(std::size_t{m.width} * m.height);
    // The mask's raster has four bytes a pixel, and the first of them serves as the grey value.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = m.pixels[i * 4];
    // Canvas outside the mask's raster is 0 in the result. When resampling gives nothing, the
    // layer stays unmasked.
    if (auto s = resample(m.width, m.height, grey, m.transform.then(placement), 1)) {
      doc::LayerMask mask;
      mask.surface = std::move(*s);
      mask.enabled = true;
      mask.linked = true;
      mask.density = 1;
      mask.feather = 0;
      out->mask = std::move(mask);
    }
  }
  return out;
}

}  // namespace ostrel::io::affinity
