/*
 * Works out a kerning value for two glyphs from the shape of their outlines. Each glyph is
 * flattened to line segments and cut into horizontal bands, which record the white space left and
 * right of the ink as fractions of an em. Facing sides are summed band by band, and the result is
 * compared with a letter of the same face set beside itself. Cache::pair drives all of this and
 * keeps opened fonts, profiles and reference gaps under one face key, so later pairs only pay for
 * what is new.
 */
#include "ostrel/text/optical.hpp"

#include <algorithm>
#include <cmath>

#include "harfbuzz_api.hpp"
#include "layout_hb.hpp"
#include "ostrel/base/siphash.hpp"

namespace ostrel::text::optical {

// Both values are in em. avg is the mean excess over min, not the mean gap, so it tells how
// unevenly two edges face each other.
struct Gaps {
  float min = 0;
  float avg = 0;
};

namespace {

// Checked before an insert, so the map can reach 50,001 entries before the next lookup empties it.
constexpr std::size_t kMaxProfiles = 50'000;

// The white space between two glyphs set without kerning, over the bands from -0.1 em up.
std::optional<Gaps> gaps(const Profile& a, const Profile& b) {
  std::vector<float> g;
  for (int k = 0; k < kBands; ++k) {
    const float y = band_height(k);
    if (y < -0.1f || y > 1.0f) continue;
    // A band counts only if both glyphs have ink there; a blank glyph such as a space therefore
    // gives no gaps at all.
    if (a.right[k] && b.left[k]) g.push_back(*a.right[k] + *b.left[k]);
  }
  if (g.empty()) return std::nullopt;
  const float gmin = *std::min_element(g.begin(), g.end());
  float sum = 0;
  // The cap stops one deep notch from dominating. Gaps of 0.10, 0.12 and 0.30 give excesses of 0,
  // 0.02 and 0.04, so avg is 0.02.
  for (float v : g) sum += std::min(v - gmin, 0.04f);
  return Gaps{gmin, sum / float(g.size())};
}

void draw_move(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
  static_cast<Flatten*>(pen)->move_to(x, y);
}
void draw_line(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
  static_cast<Flatten*>(pen)->line_to(x, y);
}
void draw_quad(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  static_cast<Flatten*>(pen)->quad_to(cx, cy, x, y);
}
void draw_cubic(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y,
                float x, float y, void*) {
  static_cast<Flatten*>(pen)->cubic_to(c1x, c1y, c2x, c2y, x, y);
}
void draw_close(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, void*) {
  static_cast<Flatten*>(pen)->close();
}

// Built once on first use and shared by all later calls; the pen arrives as draw data, so the
// table itself holds no state.
hb_draw_funcs_t* flatten_funcs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = harfbuzz().hb_draw_funcs_create();
    harfbuzz().hb_draw_funcs_set_move_to_func(f, draw_move, nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_line_to_func(f, draw_line, nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_quadratic_to_func(f, draw_quad, nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_cubic_to_func(f, draw_cubic, nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_close_path_func(f, draw_close, nullptr, nullptr);
    harfbuzz().hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

}  // namespace

// Centre of band k, in em from the baseline; the bands split the range from -0.25 to 1.0 evenly.
float band_height(int k) {
  return (float(k) + 0.5f) * 1.25f / float(kBands) - 0.25f;
}

void Flatten::move_to(float px, float py) {
  start_x = x = px;
  start_y = y = py;
}

void Flatten::line_to(float px, float py) {
  segments.push_back({x, y, px, py});
  x = px;
  y = py;
}

void Flatten::quad_to(float cx, float cy, float px, float py) {
  // Saved first, because each line_to below moves the current point.
  const float x0 = x, y0 = y;
  for (int i = 1; i <= 8; ++i) {
    // The last step has t = 1 and s = 0, so the curve ends exactly on its end point and close()
    // can compare coordinates without a tolerance.
    const float t = float(i) / 8.0f, s = 1 - t;
    line_to(s * s * x0 + 2 * s * t * cx + t * t * px, s * s * y0 + 2 * s * t * cy + t * t * py);
  }
}

void Flatten::cubic_to(float c1x, float c1y, float c2x, float c2y, float px, float py) {
  const float x0 = x, y0 = y;
  for (int i = 1; i <= 12; ++i) {
    const float t = float(i) / 12.0f, s = 1 - t;
    const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    line_to(a * x0 + b * c1x + c * c2x + d * px, a * y0 + b * c1y + c * c2y + d * py);
  }
}

void Flatten::close() {
  // Without this edge an open contour would leave bands with no crossing on that side.
  if (x != start_x || y != start_y) line_to(start_x, start_y);
}

std::optional<Profile> profile(hb_font_t* font, std::uint32_t glyph) {
  hb_face_t* face = harfbuzz().hb_font_get_face(font);
  const unsigned upem_u = harfbuzz().hb_face_get_upem(face);
  if (upem_u == 0 || glyph >= harfbuzz().hb_face_get_glyph_count(face)) return std::nullopt;
  const float upem = float(upem_u);
  // Unscaled: a font at its default scale draws in font units.
  int sx = 0, sy = 0;
  harfbuzz().hb_font_get_scale(font, &sx, &sy);
  // Converts the font's scaled units to font units: with 1000 units per em and a scale of 2000 it
  // is 0.5.
  const float unit = sx != 0 ? upem / float(sx) : 1.0f;
  const float advance = float(harfbuzz().hb_font_get_glyph_h_advance(font, glyph)) * unit;
  Flatten pen;
  harfbuzz().hb_font_get_glyph_shape(font, glyph, flatten_funcs(), &pen);
  Profile p;
  for (int k = 0; k < kBands; ++k) {
    // Outline points are in scaled units, so the band height is brought to them: 0.5 em in that
    // example becomes 1000.
    const float y = band_height(k) * upem / unit;
    std::optional<float> lo, hi;
    for (const auto& s : pen.segments) {
      // Half-open, so a vertex shared by two rising segments counts once, and a horizontal segment
      // never matches, which keeps the division below from being by zero.
      if (!((s.y0 <= y && y < s.y1) || (s.y1 <= y && y < s.y0))) continue;
      const float x = s.x0 + (y - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0);
      if (!lo || x < *lo) lo = x;
      if (!hi || x > *hi) hi = x;
    }
    // Only the outermost crossings matter, so counters inside a glyph are ignored. Either side
    // turns negative where ink overhangs the origin or the advance.
    if (lo && hi) {
      p.left[k] = *lo * unit / upem;
      p.right[k] = advance / upem - *hi * unit / upem;
    }
  }
  p.advance = advance / upem;
  return p;
}

std::uint64_t face_key(std::uint64_t font_id, std::uint32_t index, const std::vector<std::int16_t>& coords) {
  base::SipHasher13 h;
  h.write_u64(font_id);
  h.write_u32(index);
  for (std::int16_t c : coords) {
    const auto u = static_cast<std::uint16_t>(c);
    // Low byte first whatever the host order, so -2 is hashed as fe, ff. The coordinates come last
    // after fixed-width fields, so their count needs no separate write.
    const std::uint8_t b[2] = {std::uint8_t(u & 0xff), std::uint8_t(u >> 8)};
    h.write(b, 2);
  }
  return h.finish();
}

struct Cache::Impl {
  struct ProfileKey {
    std::uint64_t face;
    std::uint32_t glyph;
    bool operator==(const ProfileKey&) const = default;
  };
  struct ProfileHash {
    std::size_t operator()(const ProfileKey& k) const { return k.face * 31 + k.glyph; }
  };
  std::unordered_map<ProfileKey, std::optional<Profile>, ProfileHash> profiles;
  std::unordered_map<std::uint64_t, std::optional<Gaps>> references;
  // Opened faces by face key, so a pair does not reopen its font.
  std::unordered_map<std::uint64_t, std::pair<hb::Face, hb::Font>> fonts;
};

Cache::Cache() : impl_(std::make_unique<Impl>()) {}
Cache::~Cache() = default;

std::size_t Cache::profile_count() const {
  return impl_->profiles.size();
}

std::optional<Profile> Cache::get(std::uint64_t key, hb_font_t* font, std::uint32_t glyph) {
  // Emptied, not bounded per entry: clear keeps the buckets, so a long session does not churn.
  if (impl_->profiles.size() > kMaxProfiles) impl_->profiles.clear();
  auto [it, fresh] = impl_->profiles.try_emplace({key, glyph});
  // A failed profile is stored as an empty value too, so the glyph is not tried again until the
  // map is cleared.
  if (fresh) it->second = profile(font, glyph);
  return it->second;
}

std::optional<float> Cache::pair(std::uint64_t font_id, const FontData& data, std::uint32_t index,
                                 const std::vector<std::int16_t>& coords, std::uint32_t left,
                                 std::uint32_t right) {
  const std::uint64_t key = face_key(font_id, index, coords);
  auto fit = impl_->fonts.find(key);
  if (fit == impl_->fonts.end()) {
    hb::Face face = hb::open_face(data, index);
    if (harfbuzz().hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
    hb::Font font = hb::open_font(face.get(), coords.data(), coords.size());
    fit = impl_->fonts.emplace(key, std::make_pair(std::move(face), std::move(font))).first;
  }
  hb_font_t* font = fit->second.second.get();
  // Held by value, since the second get may clear the map.
  const auto pa = get(key, font, left);
  const auto pb = get(key, font, right);
  if (!pa || !pb) return std::nullopt;
  const auto g = gaps(*pa, *pb);
  if (!g) return std::nullopt;
  auto rit = impl_->references.find(key);
  if (rit == impl_->references.end()) {
    std::optional<Gaps> ref;
    // The first letter that the font maps and that yields gaps wins. If none does, the empty
    // result is still stored and the search is not repeated.
    for (char32_t c : {U'o', U'O', U'n', U'H'}) {
      hb_codepoint_t glyph = 0;
      if (!harfbuzz().hb_font_get_nominal_glyph(font, c, &glyph)) continue;
      const auto pr = get(key, font, glyph);
      if (!pr) continue;
      ref = gaps(*pr, *pr);
      if (ref) break;
    }
    rit = impl_->references.emplace(key, ref).first;
  }
  if (!rit->second) return std::nullopt;
  const float rmin = rit->second->min, ravg = rit->second->avg;
  // In thousandths of an em; a pair looser than the reference comes out negative. With rmin 0.10,
  // ravg 0.02 and pair values 0.20 and 0.03, v is about -62.7. The last term weakens the effect of
  // min below 0.1 em.
  float v = 1000.0f * (0.5384f * (rmin - g->min) - 0.0033f + 0.5526f * (ravg - g->avg) -
                       0.1612f * (std::min(rmin, 0.1f) - std::min(g->min, 0.1f)));
  // Must precede the clamp, which would let NaN through.
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -400.0f, 400.0f);
}

}  // namespace ostrel::text::optical
