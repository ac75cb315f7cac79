#include "layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/text/font_collection.hpp"
#include "ostrel/text/fonts.hpp"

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
  Collect(tree::PathData& out, double x, double y) : out_(out), x_(x), y_(y) {}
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
    bool is_x = true;
    for (float v : p) {
      out_.points.push_back(static_cast<float>(is_x ? x_ + v : y_ - v));
      is_x = !is_x;
    }
  }
  tree::PathData& out_;
  double x_, y_;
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

struct Shaper::Sized {
  text::SizedFont font;
};

Shaper::Shaper(text::FontDb& db) : db_(db), lock_(db_mutex()) {}
Shaper::~Shaper() = default;

const Shaper::Sized* Shaper::sized(const Font& font, char32_t ch) {
  text::FontCollection& fc = db_.context();
  std::vector<text::FamilyId> ids;
  for (const std::string& f : font.families) {
    if (auto g = generic(f)) {
      for (text::FamilyId id : fc.generic_families(*g)) ids.push_back(id);
    } else if (auto id = fc.family_id(f)) {
      ids.push_back(*id);
    }
  }
  for (text::FamilyId id : fc.generic_families(text::GenericFamily::serif)) ids.push_back(id);
  for (const std::string& f : db_.fallbacks())
    if (auto id = fc.family_id(f)) ids.push_back(*id);
  const text::FaceStyle style = font.italic ? text::FaceStyle::italic : text::FaceStyle::normal;
  for (text::FamilyId id : ids) {
    auto index = fc.match(id, font.weight, style);
    if (!index) continue;
    const std::string key_name = fmt::format("{}@{}", id, font.size);
    const auto key = std::pair{key_name, *index};
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      const text::FaceRecord& record = fc.faces(id)[*index];
      auto face = fc.open(record);
      if (!face) continue;
      it = cache_
               .emplace(key,
                        std::make_unique<Sized>(Sized{text::SizedFont(*face, static_cast<float>(font.size))}))
               .first;
    }
    if (it->second->font.face().glyph(ch)) return it->second.get();
  }
  return nullptr;
}

std::optional<double> Shaper::glyph(const Font& font, char32_t ch, double x, double y, tree::PathData& out) {
  if (!(font.size > 0) || !std::isfinite(font.size)) return std::nullopt;
  const Sized* s = sized(font, ch);
  if (!s) return std::nullopt;
  const auto g = s->font.face().glyph(ch);
  if (!g) return std::nullopt;
  Collect pen(out, x, y);
  s->font.draw(*g, pen);
  return s->font.advance(*g);
}

}  // namespace ostrel::io::svg::layout
