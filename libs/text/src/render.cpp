#include "ostrel/text/render.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace ostrel::text::render {
namespace {

constexpr std::array<std::array<float, 2>, 8> kBoldDirections{
    {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {0.7f, 0.7f}, {-0.7f, -0.7f}, {0.7f, -0.7f}, {-0.7f, 0.7f}}};

bool is_bold(const TextLayout& layout, const PlacedGlyph& g) {
  return layout.styles[g.style].faux_bold || layout.faces[g.face].embolden;
}

// Faces opened once per drawing: glyphs of one face share its parsed tables.
class Fonts {
 public:
  explicit Fonts(const TextLayout& layout)
      : layout_(layout), fonts_(layout.faces.size()), tried_(layout.faces.size()) {}

  const SizedFont* get(std::uint32_t index) {
    if (!tried_[index]) {
      tried_[index] = true;
      const auto& f = layout_.faces[index];
      if (auto face = Face::open(f.font, f.index)) {
        std::vector<int> coords(f.coords.begin(), f.coords.end());
        fonts_[index] = std::make_unique<SizedFont>(*face, f.size, coords);
      }
    }
    return fonts_[index].get();
  }

 private:
  const TextLayout& layout_;
  std::vector<std::unique_ptr<SizedFont>> fonts_;
  std::vector<bool> tried_;
};

template <class S>
void draw_glyphs(const TextLayout& layout, const raster::Affine& t, S& sink, const warp::Warp* deform,
                 const Pass& pass) {
  Fonts fonts(layout);
  const auto* path = deform ? deform->path() : nullptr;
  for (const auto& g : layout.glyphs) {
    const auto& style = layout.styles[g.style];
    if (pass.color && !(style.color == *pass.color)) continue;
    const bool bold = is_bold(layout, g);
    if (!pass.all_bold_copies && (pass.bold_direction < 0) == bold) continue;
    if (pass.bold_direction > 7) continue;
    const SizedFont* font = fonts.get(g.face);
    if (!font) continue;
    raster::Affine m = glyph_matrix(layout, g);
    if (path) {
      const float hs = style.horizontal_scale > 0 ? style.horizontal_scale : 1;
      const double advance = g.orient == 0 ? double(font->advance(g.glyph)) : 0.0;
      const double mid = g.x + 0.5 * hs * advance;
      const double s = mid + path->start;
      if (!(s >= 0) || s > path->frame.length()) continue;
      const auto f = path->frame.at(s);
      m = compose({f.tx, f.ty, -f.ty, f.tx, f.x - mid * f.tx, f.y - mid * f.ty}, m);
    }
    auto draw_at = [&](float dx, float dy) {
      const raster::Affine shifted = compose(m, {1, 0, 0, 1, dx, dy});
      if (deform && !path) {
        WarpSink<S> warp_sink(sink, *deform, t);
        raster::Pen pen(warp_sink, shifted);
        font->draw(g.glyph, pen);
        pen.close();
      } else {
        raster::Pen pen(sink, compose(t, shifted));
        font->draw(g.glyph, pen);
        pen.close();
      }
    };
    if (!bold) {
      draw_at(0, 0);
      continue;
    }
    const float amount = 0.036f * layout.faces[g.face].size;
    for (int d = 0; d < 8; ++d) {
      if (pass.all_bold_copies || d == pass.bold_direction)
        draw_at(amount * kBoldDirections[d][0], amount * kBoldDirections[d][1]);
    }
  }
  if (pass.bold_direction >= 0 && !pass.all_bold_copies) return;
  for (const auto& r : layout.decorations) {
    if (pass.color && !(layout.styles[r.style].color == *pass.color)) continue;
    const double xs[] = {r.x0, r.x1, r.x1, r.x0, r.x0}, ys[] = {r.y0, r.y0, r.y1, r.y1, r.y0};
    if (deform) {
      WarpSink<S> warp_sink(sink, *deform, t);
      for (int i = 0; i < 4; ++i) warp_sink.line(xs[i], ys[i], xs[i + 1], ys[i + 1]);
    } else {
      for (int i = 0; i < 4; ++i) {
        auto a = t(xs[i], ys[i]), b = t(xs[i + 1], ys[i + 1]);
        sink.line(a[0], a[1], b[0], b[1]);
      }
    }
  }
}

}  // namespace

raster::Affine compose(const raster::Affine& a, const raster::Affine& b) {
  return {a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b,       a.a * b.c + a.c * b.d,
          a.b * b.c + a.d * b.d, a.a * b.e + a.c * b.f + a.e, a.b * b.e + a.d * b.f + a.f};
}

raster::Affine glyph_matrix(const TextLayout& layout, const PlacedGlyph& g) {
  const auto& style = layout.styles[g.style];
  const double hs = style.horizontal_scale > 0 ? style.horizontal_scale : 1;
  const double vs = style.vertical_scale > 0 ? style.vertical_scale : 1;
  const double angle = double(layout.faces[g.face].skew) + (style.faux_italic ? 12.0 : 0.0);
  const double k = std::tan(angle * std::numbers::pi / 180) * vs;
  const double shift = double(layout.scale * style.baseline_shift_pt);
  switch (g.orient) {
    case 1:
      return {hs, 0, k, -vs, g.x + shift, g.y};
    case 2:
      return {0, hs, vs, k, g.x + shift, g.y};
    default:
      return {hs, 0, k, -vs, g.x, g.y - shift};
  }
}

void draw_pass(const TextLayout& layout, const raster::Affine& transform, raster::Coverage& coverage,
               const warp::Warp* deform, const Pass& pass) {
  draw_glyphs(layout, transform, coverage, deform, pass);
}

std::array<std::int32_t, 4> ink_rect_warped(const TextLayout& layout, const raster::Affine& transform,
                                            const warp::Warp* deform) {
  raster::Bounds b;
  draw_glyphs(layout, transform, b, deform, Pass{nullptr, -1, true});
  if (!b.set || !std::isfinite(b.min_x) || !std::isfinite(b.max_x) || !std::isfinite(b.min_y) ||
      !std::isfinite(b.max_y))
    return {0, 0, 0, 0};
  auto clamp32 = [](double v) {
    return std::int64_t(std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
                                   double(std::numeric_limits<std::int32_t>::max())));
  };
  const std::int64_t x0 = clamp32(std::floor(b.min_x) - 1), y0 = clamp32(std::floor(b.min_y) - 1);
  const std::int64_t x1 = clamp32(std::ceil(b.max_x) + 1), y1 = clamp32(std::ceil(b.max_y) + 1);
  constexpr std::int64_t kMaxSide = std::int64_t(1) << 28;
  if (x1 <= x0 || y1 <= y0 || x1 - x0 > kMaxSide || y1 - y0 > kMaxSide) return {0, 0, 0, 0};
  return {std::int32_t(x0), std::int32_t(y0), std::int32_t(x1), std::int32_t(y1)};
}

}  // namespace ostrel::text::render
