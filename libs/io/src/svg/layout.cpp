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

// Glyph outlines in pixels, y up, into path data at an origin, y down.
class Collect final : public text::Pen {
 public:
  Collect(tree::PathData& out, double x, double y, double shear, double stretch)
      : out_(out), x_(x), y_(y), shear_(shear), stretch_(stretch) {}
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
      out_.points.push_back(static_cast<float>(x_ + stretch_ * (it[0] + shear_ * it[1])));
      out_.points.push_back(static_cast<float>(y_ - it[1]));
    }
  }
  tree::PathData& out_;
  double x_, y_, shear_, stretch_;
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

}  // namespace

Shaper::Shaper(text::FontDb& db) : db_(db), lock_(db_mutex()), impl_(std::make_unique<Impl>(db)) {}
Shaper::~Shaper() = default;

std::vector<Cluster> Shaper::shape(std::u32string_view chars, const std::vector<std::size_t>& font_of,
                                   const std::vector<Font>& fonts) {
  if (chars.empty()) return {};
  // The chunk as UTF-8, with the character each byte belongs to.
  std::string utf8;
  std::vector<std::size_t> char_at, byte_of;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    byte_of.push_back(utf8.size());
    base::append_utf8(utf8, chars[i]);
    char_at.resize(utf8.size(), i);
  }
  byte_of.push_back(utf8.size());
  char_at.push_back(chars.size());
  const auto props_of = [&](const Font& f) {
    text::StyleProps p;
    if (f.size > 0 && std::isfinite(static_cast<float>(f.size))) {
      p.families = family_list(f, db_.fallbacks());
      p.font_size = static_cast<float>(f.size);
    } else {
      p.font_size = 0;  // no face: no glyphs and no advance
    }
    p.weight = static_cast<std::uint16_t>(std::clamp(f.weight, 1.0f, 1000.0f));
    p.italic = f.italic;
    p.letter_spacing = letter_spacing(f);
    if (!f.kerning) p.features.push_back({"kern", 0});
    return p;
  };
  text::ParagraphBuilder builder(utf8, props_of(fonts[font_of[0]]));
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i + 1;
    while (j < chars.size() && (font_of[j] == font_of[i] || fonts[font_of[j]] == fonts[font_of[i]])) ++j;
    builder.push(byte_of[i], byte_of[j], props_of(fonts[font_of[i]]), text::kPropAll);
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
        double pen = 0;
        for (std::uint32_t g = cl.glyph_begin; g < cl.glyph_end; ++g) {
          const text::LayoutGlyph& lg = run.glyphs[g];
          if (face) c.glyphs.push_back({*face, lg.id, pen + lg.x_offset, -double(lg.y_offset), shear});
          pen += lg.advance;
        }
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
  Collect pen(out, x + g.x, y + g.y, g.shear, g.stretch);
  impl_->faces[g.face].draw(g.id, pen);
}

}  // namespace ostrel::io::svg::layout
