#include "ostrel/text/render.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <unordered_map>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/encode.hpp"
#include "render_bands.hpp"

namespace ostrel::text::render {
namespace {

constexpr std::array<std::array<float, 2>, 8> kBoldDirections{
    {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {0.7f, 0.7f}, {-0.7f, -0.7f}, {0.7f, -0.7f}, {-0.7f, 0.7f}}};

bool is_bold(const TextLayout& layout, const PlacedGlyph& g) {
  return layout.styles[g.style].faux_bold || layout.faces[g.face].embolden;
}

// A glyph outline as the font reader drew it: its pen calls in order, with their points. Replayed
// into a pen it makes the same calls with the same values, so what it draws is what the reader
// would have drawn.
struct Outline {
  enum Op : std::uint8_t { Move, Line, Quad, Cubic, Close };
  std::vector<Op> ops;
  std::vector<float> points;
  bool drawn = false;  // the reader's answer: false for a glyph id the face does not have

  void replay(text::Pen& pen) const {
    const float* p = points.data();
    for (Op op : ops) {
      switch (op) {
        case Move:
          pen.move_to(p[0], p[1]);
          p += 2;
          break;
        case Line:
          pen.line_to(p[0], p[1]);
          p += 2;
          break;
        case Quad:
          pen.quad_to(p[0], p[1], p[2], p[3]);
          p += 4;
          break;
        case Cubic:
          pen.curve_to(p[0], p[1], p[2], p[3], p[4], p[5]);
          p += 6;
          break;
        case Close:
          pen.close();
          break;
      }
    }
  }
};

class OutlineRecorder final : public text::Pen {
 public:
  explicit OutlineRecorder(Outline& out) : out_(out) {}
  void move_to(float x, float y) override { add(Outline::Move, {x, y}); }
  void line_to(float x, float y) override { add(Outline::Line, {x, y}); }
  void quad_to(float cx, float cy, float x, float y) override { add(Outline::Quad, {cx, cy, x, y}); }
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    add(Outline::Cubic, {c1x, c1y, c2x, c2y, x, y});
  }
  void close() override { add(Outline::Close, {}); }

 private:
  void add(Outline::Op op, std::initializer_list<float> values) {
    out_.ops.push_back(op);
    out_.points.insert(out_.points.end(), values);
  }
  Outline& out_;
};

// Every face of the layout opened once per drawing, up front: glyphs of one face share its parsed
// tables, and the bands of a render read them on several workers without a lock. Runs of the same
// font, size and variation share one opened face, and a banded render keeps each of its glyphs'
// outlines as read once, so the glyph a page repeats a thousand times, in every band it crosses,
// is parsed from the font once. What is kept lives as long as the drawing.
class Fonts {
 public:
  explicit Fonts(const TextLayout& layout) : sized_of_(layout.faces.size(), kNone) {
    for (std::size_t i = 0; i < layout.faces.size(); ++i) {
      const auto& f = layout.faces[i];
      for (std::size_t j = 0; j < i; ++j) {
        const auto& g = layout.faces[j];
        if (sized_of_[j] != kNone && f.font.same(g.font) && f.index == g.index && f.size == g.size &&
            f.coords == g.coords) {
          sized_of_[i] = sized_of_[j];
          break;
        }
      }
      if (sized_of_[i] != kNone) continue;
      if (auto face = Face::open(f.font, f.index)) {
        std::vector<int> coords(f.coords.begin(), f.coords.end());
        sized_of_[i] = fonts_.size();
        fonts_.push_back(std::make_unique<SizedFont>(*face, f.size, coords));
      }
    }
    outlines_.resize(fonts_.size());
  }

  const SizedFont* get(std::uint32_t index) const {
    return index < sized_of_.size() && sized_of_[index] != kNone ? fonts_[sized_of_[index]].get() : nullptr;
  }

  // Reads the outline of every glyph of the layout once; the drawings after it replay them. Not to
  // be called while another thread draws.
  void keep_outlines(const TextLayout& layout) {
    for (const auto& g : layout.glyphs) {
      if (g.face >= sized_of_.size() || sized_of_[g.face] == kNone) continue;
      const std::size_t s = sized_of_[g.face];
      auto [at, added] = outlines_[s].try_emplace(g.glyph);
      if (!added) continue;
      OutlineRecorder recorder(at->second);
      at->second.drawn = fonts_[s]->draw(g.glyph, recorder);
    }
  }

  // The glyph's outline into the pen, as SizedFont::draw would draw it, with its answer.
  bool draw(std::uint32_t face, GlyphId glyph, text::Pen& pen) const {
    const std::size_t s = sized_of_[face];
    const auto& kept = outlines_[s];
    if (const auto it = kept.find(glyph); it != kept.end()) {
      it->second.replay(pen);
      return it->second.drawn;
    }
    return fonts_[s]->draw(glyph, pen);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::unique_ptr<SizedFont>> fonts_;
  std::vector<std::size_t> sized_of_;
  std::vector<std::unordered_map<GlyphId, Outline>> outlines_;
};

// The glyph matrix, moved rigidly onto the path when there is one; none for a glyph whose middle
// lies off the path.
std::optional<raster::Affine> placed_matrix(const TextLayout& layout, const PlacedGlyph& g,
                                            const SizedFont& font, const warp::Warp::Path* path) {
  raster::Affine m = glyph_matrix(layout, g);
  if (!path) return m;
  const auto& style = layout.styles[g.style];
  const float hs = style.horizontal_scale > 0 ? style.horizontal_scale : 1;
  const double advance = g.orient == 0 ? double(font.advance(g.glyph)) : 0.0;
  const double mid = g.x + 0.5 * hs * advance;
  const double s = mid + path->start;
  if (!(s >= 0) || s > path->frame.length()) return std::nullopt;
  const auto f = path->frame.at(s);
  return compose({f.tx, f.ty, -f.ty, f.tx, f.x - mid * f.tx, f.y - mid * f.ty}, m);
}

// The glyphs and decorations one drawing visits, by index in layout order; all of them when null.
struct Subset {
  const std::vector<std::uint32_t>* glyphs = nullptr;
  const std::vector<std::uint32_t>* decorations = nullptr;
};

template <class S>
void draw_glyph(const TextLayout& layout, const Fonts& fonts, const raster::Affine& t, S& sink,
                const warp::Warp* deform, const Pass& pass, const PlacedGlyph& g) {
  const auto* path = deform ? deform->path() : nullptr;
  const auto& style = layout.styles[g.style];
  if (pass.color && !(style.color == *pass.color)) return;
  const bool bold = is_bold(layout, g);
  if (!pass.all_bold_copies && (pass.bold_direction < 0) == bold) return;
  if (pass.bold_direction > 7) return;
  const SizedFont* font = fonts.get(g.face);
  if (!font) return;
  const auto placed = placed_matrix(layout, g, *font, path);
  if (!placed) return;
  const raster::Affine m = *placed;
  auto draw_at = [&](float dx, float dy) {
    const raster::Affine shifted = compose(m, {1, 0, 0, 1, dx, dy});
    if (deform && !path) {
      WarpSink<S> warp_sink(sink, *deform, t);
      raster::Pen pen(warp_sink, shifted);
      fonts.draw(g.face, g.glyph, pen);
      pen.close();
    } else {
      raster::Pen pen(sink, compose(t, shifted));
      fonts.draw(g.face, g.glyph, pen);
      pen.close();
    }
  };
  if (!bold) {
    draw_at(0, 0);
    return;
  }
  const float amount = 0.036f * layout.faces[g.face].size;
  for (int d = 0; d < 8; ++d) {
    if (pass.all_bold_copies || d == pass.bold_direction)
      draw_at(amount * kBoldDirections[d][0], amount * kBoldDirections[d][1]);
  }
}

template <class S>
void draw_decoration(const TextLayout& layout, const raster::Affine& t, S& sink, const warp::Warp* deform,
                     const Pass& pass, const DecorationRect& r) {
  if (pass.bold_direction >= 0 && !pass.all_bold_copies) return;
  if (pass.color && !(layout.styles[r.style].color == *pass.color)) return;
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

template <class S>
void draw_glyphs(const TextLayout& layout, const Fonts& fonts, const raster::Affine& t, S& sink,
                 const warp::Warp* deform, const Pass& pass, const Subset& only = {}) {
  if (only.glyphs) {
    for (std::uint32_t i : *only.glyphs) draw_glyph(layout, fonts, t, sink, deform, pass, layout.glyphs[i]);
  } else {
    for (const auto& g : layout.glyphs) draw_glyph(layout, fonts, t, sink, deform, pass, g);
  }
  if (only.decorations) {
    for (std::uint32_t i : *only.decorations)
      draw_decoration(layout, t, sink, deform, pass, layout.decorations[i]);
  } else {
    for (const auto& r : layout.decorations) draw_decoration(layout, t, sink, deform, pass, r);
  }
}

// The ink of each glyph (with all its bold copies) and of each decoration, in the transform's target
// space; an item that draws nothing is left unset.
struct ItemBounds {
  std::vector<raster::Bounds> glyphs, decorations;
  raster::Bounds all;
};

ItemBounds item_bounds(const TextLayout& layout, const Fonts& fonts, const raster::Affine& t,
                       const warp::Warp* deform) {
  ItemBounds out;
  out.glyphs.resize(layout.glyphs.size());
  out.decorations.resize(layout.decorations.size());
  const Pass every{nullptr, -1, true};
  auto join = [&](const raster::Bounds& b) {
    if (!b.set) return;
    out.all.add(b.min_x, b.min_y);
    out.all.add(b.max_x, b.max_y);
  };
  for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
    draw_glyph(layout, fonts, t, out.glyphs[i], deform, every, layout.glyphs[i]);
    join(out.glyphs[i]);
  }
  for (std::size_t i = 0; i < layout.decorations.size(); ++i) {
    draw_decoration(layout, t, out.decorations[i], deform, every, layout.decorations[i]);
    join(out.decorations[i]);
  }
  return out;
}

std::array<std::int32_t, 4> ink_rect_of(const raster::Bounds& b) {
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
  const Fonts fonts(layout);
  draw_glyphs(layout, fonts, transform, coverage, deform, pass);
}

std::array<std::int32_t, 4> ink_rect_warped(const TextLayout& layout, const raster::Affine& transform,
                                            const warp::Warp* deform) {
  const Fonts fonts(layout);
  return ink_rect_of(item_bounds(layout, fonts, transform, deform).all);
}

std::optional<warp::Warp> layout_deform(const TextLayout& layout, const doc::TextLayer& layer) {
  if (auto on_path = warp::Warp::on_path(layer.shape)) return on_path;
  if (!layer.warp || layout.lines.empty()) return std::nullopt;
  float left = std::numeric_limits<float>::infinity(), right = -left, top = left, bottom = -left;
  for (const auto& line : layout.lines) {
    left = std::min(left, line.x0);
    right = std::max(right, line.x1);
    top = std::min(top, line.baseline - line.ascent);
    bottom = std::max(bottom, line.baseline + line.descent);
  }
  const std::array<float, 4> box = layout.vertical ? std::array<float, 4>{-bottom, left, -top, right}
                                                   : std::array<float, 4>{left, top, right, bottom};
  return warp::Warp::make(*layer.warp, box);
}

Recorder::Recorder(const raster::Affine& glyph, const raster::Affine& transform, const warp::Warp* deform)
    : glyph_(glyph), transform_(transform), deform_(deform) {}

std::array<double, 2> Recorder::map(float x, float y) const {
  auto p = glyph_(x, y);
  if (deform_) p = deform_->apply(p[0], p[1]);
  return transform_(p[0], p[1]);
}

void Recorder::move_to(float x, float y) {
  elements.emplace_back(MoveTo{map(x, y)});
}
void Recorder::line_to(float x, float y) {
  elements.emplace_back(LineTo{map(x, y)});
}
void Recorder::quad_to(float cx, float cy, float x, float y) {
  elements.emplace_back(QuadTo{map(cx, cy), map(x, y)});
}
void Recorder::curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  elements.emplace_back(CurveTo{map(c1x, c1y), map(c2x, c2y), map(x, y)});
}
void Recorder::close() {
  elements.emplace_back(Close{});
}

std::vector<std::vector<PathEl>> outlines(const TextLayout& layout, const raster::Affine& transform,
                                          const warp::Warp* deform) {
  std::vector<std::vector<PathEl>> out;
  const Fonts fonts(layout);
  const auto* path = deform ? deform->path() : nullptr;
  // A path moves glyphs rigidly through their matrix; only a style warp bends their points.
  const warp::Warp* bend = path ? nullptr : deform;
  for (const auto& g : layout.glyphs) {
    const SizedFont* font = fonts.get(g.face);
    if (!font) continue;
    const auto placed = placed_matrix(layout, g, *font, path);
    if (!placed) continue;
    Recorder recorder(*placed, transform, bend);
    if (!fonts.draw(g.face, g.glyph, recorder) || recorder.elements.empty()) continue;
    out.push_back(std::move(recorder.elements));
  }
  return out;
}

namespace {

// Pixels of one band: enough rows to make the glyph walk of a band worth its cost, few enough that
// the buffers of the bands running at once (about 24 bytes a pixel each) stay small next to the
// surface and are taken again from the heap's free memory rather than from fresh pages. Glyphs
// drawn into two or three bands cost little, their outlines being read once.
constexpr std::uint64_t kBandPixels = std::uint64_t(1) << 16;
// Bands drawn at once, whatever the pool's size: their buffers are counted against the caller's
// limit, and what a limit admits must not depend on the machine's cores.
constexpr std::size_t kBandsAtOnce = 8;
constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;
// No side of a document may be longer, so no text layer's ink may be either.
constexpr std::uint64_t kMaxSide = 300'000;
// The running sum of the coverage cells leaves rounding residue of about 1e-7 along a row after
// every glyph. Un-premultiplied, such a pixel would carry the full colour at an alpha no sample
// type stores, and keep its tile from being pruned. Half a 16-bit step is below anything stored.
constexpr float kResidue = 0.5f / 65535.0f;

std::int64_t tile_of(std::int64_t v) {
  return v >= 0 ? v / geom::TILE_SIZE : -((-v + geom::TILE_SIZE - 1) / geom::TILE_SIZE);
}

// Bytes the render holds at most: every tile over the ink, and the buffers of the bands that run at
// once (composite, coverage, a second coverage for bold passes, and the copy of one tile's part;
// each coverage row has two cells more).
std::optional<std::uint64_t> held_bytes(const geom::Rect& rect, std::uint64_t rows, std::size_t bands,
                                        const color::PixelFormat& format) {
  const auto tiles_x = std::uint64_t(tile_of(std::int64_t(rect.x1) - 1) - tile_of(rect.x0) + 1);
  const auto tiles_y = std::uint64_t(tile_of(std::int64_t(rect.y1) - 1) - tile_of(rect.y0) + 1);
  const std::uint64_t stride = format.channels();
  const std::uint64_t at_once = std::min<std::uint64_t>(kBandsAtOnce, bands);
  std::uint64_t tiles, surface, band, all_bands, total;
  if (__builtin_mul_overflow(tiles_x, tiles_y, &tiles) ||
      __builtin_mul_overflow(tiles, ostrel::raster::TILE_PIXELS * format.bytes_per_pixel(), &surface) ||
      __builtin_mul_overflow(rows * rect.width(), (2 * stride + 2) * sizeof(float), &band) ||
      __builtin_mul_overflow(band + rows * 4 * sizeof(float), at_once, &all_bands) ||
      __builtin_add_overflow(surface, all_bands, &total))
    return std::nullopt;
  return total;
}

}  // namespace

std::expected<Rendered, ostrel::raster::AllocationError> rasterize_warped(
    const TextLayout& layout, const raster::Affine& transform, const color::PixelFormat& format,
    doc::text::AntiAlias antialias, const warp::Warp* deform, std::uint64_t byte_limit,
    const std::optional<geom::Rect>& window) {
  return detail::rasterize_in_bands(layout, transform, format, antialias, deform, byte_limit, 0, window);
}

namespace detail {

std::expected<Rendered, ostrel::raster::AllocationError> rasterize_in_bands(
    const TextLayout& layout, const raster::Affine& transform, const color::PixelFormat& format,
    doc::text::AntiAlias antialias, const warp::Warp* deform, std::uint64_t byte_limit,
    std::uint32_t band_rows, const std::optional<geom::Rect>& window) {
  const color::PixelFormat out_format{format.mode, format.sample, true};
  Rendered result{{0, 0, 0, 0}, ostrel::raster::Surface(out_format)};
  Fonts fonts(layout);
  fonts.keep_outlines(layout);
  const ItemBounds boxes = item_bounds(layout, fonts, transform, deform);
  const auto r = ink_rect_of(boxes.all);
  const geom::Rect rect{r[0], r[1], r[2], r[3]};
  if (rect.width() == 0 || rect.height() == 0 || rect.area() > kMaxPixels) return result;
  // Only the ink inside the window is drawn; a side no document may have is refused only when all
  // of it would be.
  const geom::Rect area = window ? rect.intersect(*window) : rect;
  const bool wide = rect.width() > kMaxSide || rect.height() > kMaxSide;
  if (wide && !window) return std::unexpected(ostrel::raster::AllocationError::TooLarge{});
  if (area.is_empty()) {
    result.rect = rect;
    return result;
  }
  const std::uint64_t w = area.width(), h = area.height();
  // Rows are those of the whole ink and columns start at the left of what is drawn: a window that
  // cuts the ink at the top, the bottom or the right leaves its pixels as a drawing of all of it
  // makes them, and one that cuts it on the left measures positions from its own edge, where
  // floats keep their precision however far the ink reaches.
  const auto first_row = std::uint32_t(area.y0 - rect.y0);

  const std::uint32_t rows =
      std::uint32_t(std::clamp<std::uint64_t>(band_rows ? band_rows : kBandPixels / w, 1, h));
  const std::size_t bands = std::size_t((h + rows - 1) / rows);
  const auto held = held_bytes(area, rows, bands, out_format);
  if (!held) return std::unexpected(ostrel::raster::AllocationError::TooLarge{});
  if (*held > byte_limit) return std::unexpected(ostrel::raster::AllocationError::OutOfMemory{*held});

  const std::size_t nc = color::channels(format.mode), stride = nc + 1;
  // Later styles paint over earlier ones, so the pass order is the style order.
  struct Paint {
    const color::Color* color;
    std::array<float, 4> samples;
    float alpha;
  };
  std::vector<Paint> paints;
  for (const auto& style : layout.styles) {
    const color::Color& c = style.color;
    if (std::any_of(paints.begin(), paints.end(), [&](const Paint& p) { return *p.color == c; })) continue;
    const color::Color in_mode = c.mode == format.mode ? c : c.in_mode(format.mode);
    const float a = std::isnan(c.alpha) ? 0.0f : std::clamp(c.alpha, 0.0f, 1.0f);
    paints.push_back({&c, in_mode.c, a});
  }
  const bool bold = std::any_of(layout.glyphs.begin(), layout.glyphs.end(),
                                [&](const PlacedGlyph& g) { return is_bold(layout, g); });
  const bool threshold = antialias == doc::text::AntiAlias::None;
  const bool clamp_all = format.sample != color::SampleType::F32;

  // Every band draws in the rectangle's own rows, so a row's pixels do not depend on the band
  // that holds it.
  const raster::Affine to_rect = compose({1, 0, 0, 1, -double(area.x0), -double(rect.y0)}, transform);
  // The tiles over the rectangle, each made by the first band that has ink in it. A band writes only
  // its own rows, so bands write into the tiles they share at once: only making a tile takes the
  // lock, and the tile is filled before it is shared.
  const std::int64_t tx0 = tile_of(area.x0), ty0 = tile_of(area.y0);
  const auto tiles_x = std::size_t(tile_of(std::int64_t(area.x1) - 1) - tx0 + 1);
  const auto tiles_y = std::size_t(tile_of(std::int64_t(area.y1) - 1) - ty0 + 1);
  std::vector<std::shared_ptr<ostrel::raster::Tile>> made(tiles_x * tiles_y);
  std::mutex made_lock;
  std::optional<ostrel::raster::AllocationError> failed;
  auto tile_at = [&](std::int64_t tx, std::int64_t ty) -> ostrel::raster::Tile* {
    std::shared_ptr<ostrel::raster::Tile>& slot =
        made[std::size_t(ty - ty0) * tiles_x + std::size_t(tx - tx0)];
    {
      std::lock_guard lock(made_lock);
      if (failed) return nullptr;
      if (slot) return slot.get();
    }
    auto filled = ostrel::raster::Tile::try_filled(out_format, result.surface.default_bytes());
    std::lock_guard lock(made_lock);
    if (!filled) {
      if (!failed) failed = filled.error();
      return nullptr;
    }
    if (!slot) slot = std::make_shared<ostrel::raster::Tile>(std::move(*filled));
    return slot.get();
  };
  const std::size_t sample_bytes = color::bytes(out_format.sample), bpp = out_format.bytes_per_pixel();
  auto band_work = [&](std::size_t band) {
    {
      std::lock_guard lock(made_lock);
      if (failed) return;
    }
    const auto y0 = std::uint32_t(band * rows);
    const std::uint32_t n = std::min<std::uint32_t>(rows, std::uint32_t(h) - y0);
    const std::size_t pixels = std::size_t(w) * n;
    // Only what reaches the band's rows is drawn into it; a pixel of margin absorbs the rounding
    // between the boxes' space and the rectangle's, and what it lets in adds nothing.
    // A closed outline wholly left or right of the window adds nothing to any pixel in it.
    const double top = double(area.y0) + y0 - 1, bottom = double(area.y0) + y0 + n + 1;
    const double left = double(area.x0) - 1, right = double(area.x1) + 1;
    auto touching = [&](const std::vector<raster::Bounds>& all) {
      std::vector<std::uint32_t> in;
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].set && all[i].max_y >= top && all[i].min_y <= bottom && all[i].max_x >= left &&
            all[i].min_x <= right)
          in.push_back(std::uint32_t(i));
      return in;
    };
    const std::vector<std::uint32_t> glyphs = touching(boxes.glyphs),
                                     decorations = touching(boxes.decorations);
    const Subset only{&glyphs, &decorations};
    // With one paint, each tile's part of the band is made straight from the coverage; with more,
    // the band is composited whole first.
    const bool one_paint = paints.size() == 1;
    // The paint laid over the premultiplied pixel in proportion to its coverage; whether it reached it.
    auto lay = [&](const Paint& paint, float cov, float* px) {
      if (!(cov >= kResidue)) return false;
      const float v = paint.alpha * cov;
      if (!(v > 0.0f)) return false;
      const float keep = 1.0f - v;
      for (std::size_t k = 0; k < nc; ++k) px[k] = v * paint.samples[k] + keep * px[k];
      px[nc] = v + keep * px[nc];
      return true;
    };
    std::vector<float> composite(one_paint ? 0 : pixels * stride, 0.0f);
    std::vector<float> last_cov;
    for (const Paint& paint : paints) {
      raster::Coverage base_pass(std::uint32_t(w), n, first_row + y0);
      draw_glyphs(layout, fonts, to_rect, base_pass, deform, Pass{paint.color, -1}, only);
      std::vector<float> cov = std::move(base_pass).finish();
      for (int d = 0; bold && d < 8; ++d) {
        raster::Coverage copy(std::uint32_t(w), n, first_row + y0);
        draw_glyphs(layout, fonts, to_rect, copy, deform, Pass{paint.color, d}, only);
        const std::vector<float> more = std::move(copy).finish();
        for (std::size_t i = 0; i < pixels; ++i) cov[i] = std::max(cov[i], more[i]);
      }
      if (threshold)
        for (float& c : cov) c = c < 0.5f ? 0.0f : 1.0f;
      if (one_paint) {
        last_cov = std::move(cov);
        break;
      }
      float* px = composite.data();
      for (std::size_t i = 0; i < pixels; ++i, px += stride) lay(paint, cov[i], px);
    }
    auto unpremultiply = [&](float* px) {
      const float a = px[nc];
      if (!(a > 0.0f)) return;
      for (std::size_t k = 0; k < nc; ++k) {
        const float q = px[k] / a;
        if (clamp_all || !std::isfinite(q))
          px[k] = std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, 1.0f);
        else
          px[k] = q;
      }
    };
    if (!one_paint) {
      float* px = composite.data();
      for (std::size_t i = 0; i < pixels; ++i, px += stride) unpremultiply(px);
    }
    // The pixels of columns [c0, c0 + cw) of the band into `part`, as the composite holds them: the
    // one paint laid over nothing in the same operations, then un-premultiplied. Whether one of them
    // has ink.
    auto one_paint_part = [&](std::size_t c0, std::size_t cw, float* part) {
      const Paint& paint = paints.front();
      bool ink = false;
      std::fill(part, part + std::size_t(n) * cw * stride, 0.0f);
      for (std::uint32_t j = 0; j < n; ++j) {
        const float* cov = last_cov.data() + std::size_t(j) * w + c0;
        float* px = part + std::size_t(j) * cw * stride;
        for (std::size_t i = 0; i < cw; ++i, px += stride) {
          if (!lay(paint, cov[i], px)) continue;
          unpremultiply(px);
          ink = ink || px[nc] > 0.0f;
        }
      }
      return ink;
    };
    // Only the parts of tiles that hold ink are written, so empty stretches of a wide band never
    // become tiles.
    std::vector<float> part;
    const std::int64_t doc_y0 = std::int64_t(area.y0) + y0;
    for (std::int64_t x = area.x0; x < area.x1;) {
      const std::int64_t end = std::min<std::int64_t>((tile_of(x) + 1) * geom::TILE_SIZE, area.x1);
      const std::size_t c0 = std::size_t(x - area.x0), cw = std::size_t(end - x);
      bool ink = false;
      if (one_paint) {
        part.resize(cw * n * stride);
        ink = one_paint_part(c0, cw, part.data());
      } else {
        for (std::uint32_t j = 0; j < n && !ink; ++j) {
          const float* row = composite.data() + (std::size_t(j) * w + c0) * stride;
          for (std::size_t i = 0; i < cw && !ink; ++i) ink = row[i * stride + nc] > 0.0f;
        }
      }
      if (ink) {
        auto row_of = [&](std::uint32_t j) {
          return one_paint ? part.data() + std::size_t(j) * cw * stride
                           : composite.data() + (std::size_t(j) * w + c0) * stride;
        };
        ostrel::raster::Tile* tile = nullptr;
        for (std::uint32_t j = 0; j < n; ++j) {
          const std::int64_t y = doc_y0 + j;
          if (!tile || (y & 255) == 0) tile = tile_at(tile_of(x), tile_of(y));
          if (!tile) return;
          const std::size_t at = ((std::size_t(y & 255) << 8) | std::size_t(x & 255)) * bpp;
          ostrel::raster::encode_samples(out_format.sample, {row_of(j), cw * stride},
                                         {tile->data.data() + at, cw * stride * sample_bytes});
        }
      }
      x = end;
    }
  };
  // Each lane draws one band at a time, so no more bands' buffers are alive than were counted.
  const std::size_t lanes = std::min(kBandsAtOnce, bands);
  std::atomic<std::size_t> next_band{0};
  try {
    base::parallel_for(lanes, [&](std::size_t) {
      for (std::size_t band = next_band++; band < bands; band = next_band++) {
        try {
          band_work(band);
        } catch (...) {
          next_band = bands;  // the other lanes stop after their current band
          throw;
        }
      }
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(ostrel::raster::AllocationError::OutOfMemory{*held});
  }
  if (failed) return std::unexpected(*failed);
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!made[i]) continue;
    const geom::TileCoord at{std::int32_t(tx0 + std::int64_t(i % tiles_x)),
                             std::int32_t(ty0 + std::int64_t(i / tiles_x))};
    result.surface.put_tiles(ostrel::raster::TileEntry{at, std::move(made[i])});
  }
  result.surface.prune();
  result.rect = rect;
  return result;
}

}  // namespace detail

}  // namespace ostrel::text::render
