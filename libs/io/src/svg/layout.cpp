#include "layout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "ostrel/base/utf8.hpp"
#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/layout_font_source.hpp"
#include "ostrel/text/layout_paragraph.hpp"

#include <unicode/uchar.h>

namespace ostrel::io::svg::layout {
namespace {

std::mutex& db_mutex() {
  static std::mutex m;
  return m;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::optional<text::GenericFamily> generic(std::string_view name) {
  const std::string n = lower(name);
  if (n == "serif") return text::GenericFamily::serif;
  if (n == "sans-serif") return text::GenericFamily::sans_serif;
  if (n == "monospace") return text::GenericFamily::monospace;
  if (n == "cursive") return text::GenericFamily::cursive;
  if (n == "fantasy") return text::GenericFamily::fantasy;
  if (n == "system-ui") return text::GenericFamily::system_ui;
  return std::nullopt;
}

// Glyph outlines in pixels, y up, into path data at an origin, y down; a sideways glyph is turned a
// quarter clockwise, its ascent to the right.
class Collect final : public text::Pen {
 public:
  Collect(tree::PathData& out, const Glyph& g, double x, double y) : out_(out), g_(g), x_(x), y_(y) {}
  void move_to(float x, float y) override { add(tree::Segment::Move, {x, y}); }
  void line_to(float x, float y) override { add(tree::Segment::Line, {x, y}); }
  void quad_to(float cx, float cy, float x, float y) override { add(tree::Segment::Quad, {cx, cy, x, y}); }
  void curve_to(float a, float b, float c, float d, float x, float y) override {
    add(tree::Segment::Cubic, {a, b, c, d, x, y});
  }
  void close() override { out_.segments.push_back(tree::Segment::Close); }

 private:
  void add(tree::Segment s, std::initializer_list<float> p) {
    out_.segments.push_back(s);
    for (auto it = p.begin(); it + 1 < p.end(); it += 2) {
      const double along = g_.stretch * (it[0] + g_.shear * it[1]), up = it[1];
      out_.points.push_back(static_cast<float>(g_.sideways ? x_ + up : x_ + along));
      out_.points.push_back(static_cast<float>(g_.sideways ? y_ + along : y_ - up));
    }
  }
  tree::PathData& out_;
  const Glyph& g_;
  double x_, y_;
};

// An outline kept as drawn, so that it can be emboldened before it is placed.
class Record final : public text::Pen {
 public:
  void move_to(float x, float y) override { add(tree::Segment::Move, {x, y}); }
  void line_to(float x, float y) override { add(tree::Segment::Line, {x, y}); }
  void quad_to(float cx, float cy, float x, float y) override { add(tree::Segment::Quad, {cx, cy, x, y}); }
  void curve_to(float a, float b, float c, float d, float x, float y) override {
    add(tree::Segment::Cubic, {a, b, c, d, x, y});
  }
  void close() override { ops.push_back(tree::Segment::Close); }

  void replay(text::Pen& pen) const {
    const double* p = points.data();
    const auto f = [](double v) { return static_cast<float>(v); };
    for (tree::Segment op : ops) {
      switch (op) {
        case tree::Segment::Move:
          pen.move_to(f(p[0]), f(p[1]));
          p += 2;
          break;
        case tree::Segment::Line:
          pen.line_to(f(p[0]), f(p[1]));
          p += 2;
          break;
        case tree::Segment::Quad:
          pen.quad_to(f(p[0]), f(p[1]), f(p[2]), f(p[3]));
          p += 4;
          break;
        case tree::Segment::Cubic:
          pen.curve_to(f(p[0]), f(p[1]), f(p[2]), f(p[3]), f(p[4]), f(p[5]));
          p += 6;
          break;
        case tree::Segment::Close:
          pen.close();
          break;
      }
    }
  }

  // Grows the outline by `strength` in width and height, its left and bottom edges staying: every
  // edge moves outwards by half of it along its normal, then the whole outline by half of it right
  // and up. Control points move with the polygon they make, so curves keep their shape.
  void embolden(double strength) {
    const double half = strength / 2;
    if (!(half > 0) || points.empty()) return;
    // Contours as ranges of points; a closing point on the first one is the same vertex.
    std::vector<std::pair<std::size_t, std::size_t>> contours;
    std::size_t at = 0;
    for (tree::Segment op : ops) {
      const std::size_t n = op == tree::Segment::Move || op == tree::Segment::Line ? 2
                            : op == tree::Segment::Quad                            ? 4
                            : op == tree::Segment::Cubic                           ? 6
                                                                                   : 0;
      if (op == tree::Segment::Move) contours.push_back({at / 2, at / 2});
      at += n;
      if (!contours.empty()) contours.back().second = at / 2;
    }
    // The outline's winding: outer contours run clockwise (y up) in TrueType outlines and the other
    // way in PostScript ones, which sets the side "outwards" is on.
    double area = 0;
    for (auto [a, b] : contours)
      for (std::size_t i = a; i < b; ++i) {
        const std::size_t j = i + 1 < b ? i + 1 : a;
        area += points[2 * i] * points[2 * j + 1] - points[2 * j] * points[2 * i + 1];
      }
    if (area == 0 || !std::isfinite(area)) return;
    const double side = area < 0 ? 1 : -1;
    std::vector<double> moved(points.size());
    for (auto [a, b] : contours) {
      // The contour's distinct vertices, each with the points that sit on it.
      std::vector<std::size_t> vertex;  // first point of each vertex
      std::vector<std::size_t> of(b - a);
      for (std::size_t i = a; i < b; ++i) {
        const bool same = !vertex.empty() && points[2 * i] == points[2 * vertex.back()] &&
                          points[2 * i + 1] == points[2 * vertex.back() + 1];
        if (!same) vertex.push_back(i);
        of[i - a] = vertex.size() - 1;
      }
      if (vertex.size() > 1 && points[2 * vertex.back()] == points[2 * vertex.front()] &&
          points[2 * vertex.back() + 1] == points[2 * vertex.front() + 1]) {
        for (std::size_t& k : of)
          if (k == vertex.size() - 1) k = 0;
        vertex.pop_back();
      }
      const std::size_t n = vertex.size();
      std::vector<double> sx(n, 0), sy(n, 0);
      if (n >= 3) {
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t p = vertex[(k + n - 1) % n], c = vertex[k], q = vertex[(k + 1) % n];
          double ix = points[2 * c] - points[2 * p], iy = points[2 * c + 1] - points[2 * p + 1];
          double ox = points[2 * q] - points[2 * c], oy = points[2 * q + 1] - points[2 * c + 1];
          const double li = std::hypot(ix, iy), lo = std::hypot(ox, oy);
          if (li == 0 || lo == 0) continue;
          ix /= li, iy /= li, ox /= lo, oy /= lo;
          const double d = 1 + ix * ox + iy * oy;
          if (d <= 0.0625) continue;  // a turn of more than about 160 degrees: leave the spike
          // Along the bisector of the two outward normals, far enough that both edges move by
          // `half`; an inner corner moves no further than its shorter edge allows.
          const double nx = side * -(iy + oy), ny = side * (ix + ox);
          const double inner = -side * (ox * iy - oy * ix), l = std::min(li, lo);
          const double by = half * inner <= l * d ? half / d : l / inner;
          sx[k] = nx * by;
          sy[k] = ny * by;
        }
      }
      for (std::size_t i = a; i < b; ++i) {
        moved[2 * i] = points[2 * i] + half + sx[of[i - a]];
        moved[2 * i + 1] = points[2 * i + 1] + half + sy[of[i - a]];
      }
    }
    points = std::move(moved);
  }

  std::vector<tree::Segment> ops;
  std::vector<double> points;

 private:
  void add(tree::Segment s, std::initializer_list<float> p) {
    ops.push_back(s);
    points.insert(points.end(), p.begin(), p.end());
  }
};

}  // namespace

text::FontDb& database() {
  static text::FontDb* db = [] {
    auto* made = new text::FontDb();
    made->load_system_fonts();
    made->refresh_generics();
    return made;
  }();
  return *db;
}

std::size_t face_count() {
  text::FontDb& db = database();
  std::lock_guard lock(db_mutex());
  std::size_t n = 0;
  for (const std::string& name : db.context().family_names())
    if (auto id = db.context().family_id(name)) n += db.context().faces(*id).size();
  return n;
}

struct Shaper::Impl {
  explicit Impl(text::FontDb& db) : source(db.context()) {}
  text::CollectionFontSource source;
  std::map<std::tuple<std::uint64_t, std::uint32_t, float, std::vector<std::int16_t>>, std::uint32_t> index;
  std::vector<text::SizedFont> faces;
  std::vector<text::FontMetrics> metrics;  // of `faces`, index by index
};

namespace {

// Shaping state kept across text elements; used under the database's lock.
text::LayoutContext& context() {
  static text::LayoutContext* cx = new text::LayoutContext();
  return *cx;
}

// The faces glyphs are drawn from, opened once per process (there are only as many as the
// database holds); used under the database's lock.
const text::Face* opened_face(const text::LayoutFont& font) {
  static auto* faces = new std::map<std::pair<std::uint64_t, std::uint32_t>, std::optional<text::Face>>();
  auto it = faces->find({font.id, font.index});
  if (it == faces->end())
    it = faces->emplace(std::pair{font.id, font.index}, text::Face::open(font.data, font.index)).first;
  return it->second ? &*it->second : nullptr;
}

std::vector<std::string> family_list(const Font& font, const std::vector<std::string>& fallbacks) {
  std::vector<std::string> out;
  for (const std::string& f : font.families) {
    if (auto g = generic(f))
      out.emplace_back(text::generic_family_name(*g));
    else
      out.push_back(f);
  }
  out.emplace_back(text::generic_family_name(text::GenericFamily::serif));
  out.insert(out.end(), fallbacks.begin(), fallbacks.end());
  return out;
}

float letter_spacing(const Font& f) {
  return std::isfinite(f.letter_spacing) ? static_cast<float>(f.letter_spacing) : 0;
}

// Capitals a face shows for font-variant: the features it has for them, or none (synthesise).
struct CapsPlan {
  std::vector<text::FontSetting> features;
  bool synthesise = false;
  bool shrink_capitals = false;  // all-small-caps: the capitals become small capitals too
};

// How a character stands in vertical text by its Unicode vertical orientation: 0 sideways, 1
// upright (in its vertical form where the face has one), 2 upright only in a vertical form the
// face has, else sideways.
std::uint8_t orientation_class(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_VERTICAL_ORIENTATION)) {
    case U_VO_UPRIGHT:
    case U_VO_TRANSFORMED_UPRIGHT:
      return 1;
    case U_VO_TRANSFORMED_ROTATED:
      return 2;
    default:
      return 0;
  }
}

// Where an upright glyph of vertical text hangs from the top of its cell (pixels): the face's
// vertical origin, else its top side bearing over the glyph's top, else the face's ascent share.
double vertical_origin(const text::SizedFont& font, const text::FontMetrics& m, text::GlyphId glyph) {
  const text::Face& face = font.face();
  const double upem = std::max(1u, face.units_per_em());
  std::optional<double> units;
  if (auto v = face.vertical_origin(glyph)) {
    units = *v;
  } else if (auto tsb = face.top_side_bearing(glyph)) {
    if (auto box = font.bounds(glyph)) return box->y_max + *tsb * font.size() / upem;
  }
  if (units) return *units * font.size() / upem;
  const double total = m.ascent - m.descent;
  return total > 0 ? font.size() * std::clamp(m.ascent / total, 0.0, 1.0) : font.size() * 0.88;
}

}  // namespace

Shaper::Shaper(text::FontDb& db) : db_(db), lock_(db_mutex()), impl_(std::make_unique<Impl>(db)) {}
Shaper::~Shaper() = default;

std::vector<Cluster> Shaper::shape(std::u32string_view chars, const std::vector<std::size_t>& font_of,
                                   const std::vector<Font>& fonts) {
  if (chars.empty()) return {};
  // Small capitals: the face's own where the first face the font list finds has them, else the
  // capitals at 0.7 of the size.
  std::map<std::size_t, CapsPlan> plans;
  const auto plan_of = [&](std::size_t k) -> const CapsPlan& {
    auto it = plans.find(k);
    if (it != plans.end()) return it->second;
    const Font& f = fonts[k];
    CapsPlan plan;
    std::vector<text::Tag> tags;
    if (f.caps != Caps::normal && f.size > 0)
      for (const std::string& family : family_list(f, db_.fallbacks()))
        if (auto lf = impl_->source.match(
                family, static_cast<std::uint16_t>(std::clamp(f.weight, 1.0f, 1000.0f)), f.italic)) {
          if (const text::Face* face = opened_face(*lf)) tags = face->gsub_features();
          break;
        }
    const auto has = [&](const char* t) {
      return std::find(tags.begin(), tags.end(), text::make_tag(t[0], t[1], t[2], t[3])) != tags.end();
    };
    const auto use = [&](std::initializer_list<const char*> want) {
      for (const char* t : want)
        if (!has(t)) return false;
      for (const char* t : want) plan.features.push_back({t, 1});
      return true;
    };
    switch (f.caps) {
      case Caps::normal:
        break;
      case Caps::unicase:
        plan.features.push_back({"unic", 1});
        break;
      case Caps::titling:
        plan.features.push_back({"titl", 1});
        break;
      case Caps::petite:  // petite capitals fall back on small ones
        if (!use({"pcap"}) && !use({"smcp"})) plan.synthesise = true;
        break;
      case Caps::small:
        if (!use({"smcp"})) plan.synthesise = true;
        break;
      case Caps::all_petite:
        if (!use({"pcap", "c2pc"}) && !use({"smcp", "c2sc"})) plan.synthesise = plan.shrink_capitals = true;
        break;
      case Caps::all_small:
        if (!use({"smcp", "c2sc"})) plan.synthesise = plan.shrink_capitals = true;
        break;
    }
    return plans.emplace(k, std::move(plan)).first->second;
  };
  // What each character shows: a synthesised small capital is its capital, made smaller; in
  // vertical text it stands upright or lies sideways.
  std::u32string shown(chars);
  std::vector<std::uint8_t> small(chars.size(), 0), upright(chars.size(), 0), vclass(chars.size(), 0);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Font& f = fonts[font_of[i]];
    const CapsPlan& plan = plan_of(font_of[i]);
    const UChar32 c = static_cast<UChar32>(chars[i]);
    if (plan.synthesise) {
      const UChar32 up = u_toupper(c);
      if (up != c && u_islower(c)) {
        shown[i] = static_cast<char32_t>(up);
        small[i] = 1;
      } else if (plan.shrink_capitals && u_isupper(c)) {
        small[i] = 1;
      }
    }
    if (f.vertical) {
      vclass[i] = f.orientation == Orientation::upright    ? 1
                  : f.orientation == Orientation::sideways ? 0
                                                           : orientation_class(chars[i]);
      upright[i] = vclass[i] != 0;
    }
  }
  // The chunk as UTF-8, with the character each byte belongs to.
  std::string utf8;
  std::vector<std::size_t> char_at, byte_of;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    byte_of.push_back(utf8.size());
    base::append_utf8(utf8, shown[i]);
    char_at.resize(utf8.size(), i);
  }
  byte_of.push_back(utf8.size());
  char_at.push_back(chars.size());
  const auto props_of = [&](std::size_t i) {
    const Font& f = fonts[font_of[i]];
    text::StyleProps p;
    if (f.size > 0 && std::isfinite(static_cast<float>(f.size))) {
      p.families = family_list(f, db_.fallbacks());
      p.font_size = static_cast<float>(small[i] ? f.size * 0.7 : f.size);
    } else {
      p.font_size = 0;  // no face: no glyphs and no advance
    }
    p.weight = static_cast<std::uint16_t>(std::clamp(f.weight, 1.0f, 1000.0f));
    p.italic = f.italic;
    p.letter_spacing = letter_spacing(f);
    p.features = f.features;
    const CapsPlan& plan = plan_of(font_of[i]);
    p.features.insert(p.features.end(), plan.features.begin(), plan.features.end());
    // Upright glyphs take their vertical forms, and no pairs kerned for lying side by side.
    if (!f.kerning || upright[i]) p.features.push_back({"kern", 0});
    if (upright[i]) p.features.push_back({"vert", 1});
    return p;
  };
  const auto same = [&](std::size_t i, std::size_t j) {
    return small[i] == small[j] && upright[i] == upright[j] &&
           (font_of[j] == font_of[i] || fonts[font_of[j]] == fonts[font_of[i]]);
  };
  text::ParagraphBuilder builder(utf8, props_of(0));
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i + 1;
    while (j < chars.size() && same(i, j)) ++j;
    builder.push(byte_of[i], byte_of[j], props_of(i), text::kPropAll);
    i = j;
  }
  const text::ParagraphLayout para = builder.build(context(), impl_->source);

  std::vector<Cluster> out;
  for (const text::LayoutLine& line : para.lines()) {
    for (const text::LineRun& lr : line.runs) {
      const text::LayoutRun& run = para.runs()[lr.run];
      std::optional<std::uint32_t> face;
      if (!run.font.data.empty()) {
        const auto key = std::tuple{run.font.id, run.font.index, run.size, run.coords};
        auto it = impl_->index.find(key);
        if (it == impl_->index.end()) {
          if (const text::Face* opened = opened_face(run.font)) {
            const std::vector<int> coords(run.coords.begin(), run.coords.end());
            it = impl_->index.emplace(key, static_cast<std::uint32_t>(impl_->faces.size())).first;
            impl_->faces.emplace_back(*opened, run.size, coords);
            impl_->metrics.push_back(impl_->faces.back().metrics());
          }
        }
        if (it != impl_->index.end()) face = it->second;
      }
      const double shear = std::tan(double(run.skew) * std::numbers::pi / 180);
      // A face without a bold one is drawn bolder by a 24th of its size.
      const double embolden = run.embolden ? run.size / 24.0 : 0;
      const auto visit = [&](const text::LayoutCluster& cl) {
        Cluster c;
        c.first = char_at[cl.start];
        c.last = char_at[cl.end];
        c.advance = cl.advance;
        if (face) {
          const text::FontMetrics& m = impl_->metrics[*face];
          c.ascent = m.ascent;
          c.descent = -m.descent;
          c.x_height = m.x_height.value_or(m.ascent / 2);
          // Faces without the offsets get the usual fifth and third of the size.
          c.subscript = m.subscript_offset.value_or(run.size * 0.2f);
          c.superscript = m.superscript_offset.value_or(run.size / 3.0f);
        }
        const bool vertical = c.first < c.last && fonts[font_of[c.first]].vertical;
        if (vertical && c.first < c.last && upright[c.first]) {
          c.upright = true;
          // Characters upright only in their vertical forms lie sideways when the face has none.
          if (vclass[c.first] == 2 && face && cl.glyph_end > cl.glyph_begin) {
            const auto mapped = impl_->faces[*face].face().glyph(shown[c.first]);
            c.upright = !mapped || *mapped != run.glyphs[cl.glyph_begin].id;
          }
        }
        double pen = 0, glyph_advances = 0;
        for (std::uint32_t g = cl.glyph_begin; g < cl.glyph_end; ++g) {
          const text::LayoutGlyph& lg = run.glyphs[g];
          glyph_advances += lg.advance;
          if (!face) {
            pen += lg.advance;
            continue;
          }
          Glyph glyph{*face, lg.id, pen + lg.x_offset, -double(lg.y_offset), shear, 1, embolden, false};
          if (c.upright) {
            // Centred on the line, hanging from the top of its cell; cells stack down the line.
            const text::SizedFont& sf = impl_->faces[*face];
            glyph.x = -lg.advance / 2;
            glyph.y = pen + vertical_origin(sf, impl_->metrics[*face], lg.id);
            pen += sf.vertical_advance(lg.id);
          } else {
            if (vertical) {
              // Turned a quarter clockwise about the point where its central baseline meets the line.
              glyph.sideways = true;
              glyph.x = -(c.ascent - c.descent) / 2 + lg.y_offset;
              glyph.y = pen + lg.x_offset;
            }
            pen += lg.advance;
          }
          c.glyphs.push_back(glyph);
        }
        // Letter spacing and justification come on top of the glyphs' own advances.
        if (c.upright) c.advance = pen + (cl.advance - glyph_advances);
        // The layout put the letter spacing after a cluster with glyphs; word spacing goes after spaces.
        if (cl.glyph_end > cl.glyph_begin && c.first < c.last)
          c.spacing = letter_spacing(fonts[font_of[c.first]]);
        for (std::size_t k = c.first; k < c.last; ++k) {
          if (chars[k] != ' ') continue;
          c.spacing += fonts[font_of[k]].word_spacing;
          c.advance += fonts[font_of[k]].word_spacing;
        }
        out.push_back(std::move(c));
      };
      if (run.rtl()) {
        for (std::uint32_t k = lr.cluster_end; k > lr.cluster_begin; --k) visit(run.clusters[k - 1]);
      } else {
        for (std::uint32_t k = lr.cluster_begin; k < lr.cluster_end; ++k) visit(run.clusters[k]);
      }
    }
  }
  return out;
}

void Shaper::draw(const Glyph& g, double x, double y, tree::PathData& out) const {
  if (g.id == 0 || g.face >= impl_->faces.size()) return;
  Collect pen(out, g, x + g.x, y + g.y);
  if (g.embolden <= 0) {
    impl_->faces[g.face].draw(g.id, pen);
    return;
  }
  Record outline;
  impl_->faces[g.face].draw(g.id, outline);
  outline.embolden(g.embolden);
  outline.replay(pen);
}

}  // namespace ostrel::io::svg::layout
