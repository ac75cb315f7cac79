/*
 * Opens one face from raw font bytes and answers questions about it, partly through HarfBuzz and
 * partly by reading big-endian tables directly. `Face::open` checks the data, then builds a
 * reference-counted state holding the bytes and the HarfBuzz objects that point into them. A
 * `SizedFont` is made from a face, a size and normalized axis coordinates, which `Face::normalize`
 * supplies. It keeps the face and its own HarfBuzz font, and multiplies the integer results by one
 * scale factor. Outlines travel from HarfBuzz through a small adapter to the caller's pen.
 */
#include "ostrel/text/font_file.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "harfbuzz_api.hpp"
#include "ostrel/base/utf8.hpp"
#include "sfnt.hpp"

namespace ostrel::text {

struct Face::State {
  // The blob points into these bytes without copying them, so they have to outlive it. The
  // destructor body runs before the members are destroyed, which releases the HarfBuzz objects
  // first.
  FontData data;
  unsigned index = 0;
  std::size_t directory = 0;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;  // unscaled, default instance: for the character map and style values
  unsigned upem = 1000;
  unsigned glyphs = 0;

  ~State() {
    harfbuzz().hb_font_destroy(font);
    harfbuzz().hb_face_destroy(face);
    harfbuzz().hb_blob_destroy(blob);
  }
};

namespace {

using base::append_utf8;

// Mac OS Roman, 0x80..0xFF: the encoding of the Macintosh name records of older fonts.
constexpr char16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// UTF-16BE with unpaired surrogates replaced; an odd trailing byte is dropped.
std::string decode_utf16be(sfnt::Bytes b) {
  std::string out;
  std::size_t n = b.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = char32_t((b[2 * i] << 8) | b[2 * i + 1]);
    // A high surrogate followed by a low one makes one character: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. The extra `++i` steps over the low half.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      char32_t v = char32_t((b[2 * i + 2] << 8) | b[2 * i + 3]);
      if (v >= 0xDC00 && v < 0xE000) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only the unpaired unit is replaced; the unit after it is decoded by itself on the next turn.
    append_utf8(out, (u >= 0xD800 && u < 0xE000) ? char32_t(0xFFFD) : u);
  }
  return out;
}

std::string decode_mac_roman(sfnt::Bytes b) {
  std::string out;
  // The lower half equals ASCII and the upper half is looked up, so byte 0x8A reads entry 10,
  // U+00E4.
  for (std::uint8_t c : b) append_utf8(out, c < 0x80 ? char32_t(c) : char32_t(kMacRoman[c - 0x80]));
  return out;
}

// Unicode and Windows records are UTF-16; Macintosh Roman records are Mac OS Roman. Other encodings
// (the Macintosh CJK ones) are not decoded.
std::optional<std::string> decode_name(std::uint16_t platform, std::uint16_t encoding, sfnt::Bytes b) {
  if (platform == 0 || platform == 3) return decode_utf16be(b);
  if (platform == 1 && encoding == 0) return decode_mac_roman(b);
  // No value here makes `Face::name` move on to the next record.
  return std::nullopt;
}

bool is_english(std::uint16_t platform, std::uint16_t language) {
  // The low ten bits of a Windows language id hold the primary language, so 0x0409 and 0x0809 both
  // count as English. Records of platform 0 never do, and serve only as a fallback in
  // `Face::name`.
  return (platform == 3 && (language & 0x3FF) == 0x09) || (platform == 1 && language == 0);
}

}  // namespace

unsigned face_count(std::span<const std::uint8_t> bytes) {
  // HarfBuzz takes blob lengths as `unsigned`, so larger data is refused here just as in
  // `Face::open`.
  if (bytes.size() > UINT_MAX) return 0;
  auto tag = sfnt::u32(bytes, 0);
  if (!tag) return 0;
  if (*tag != 0x74746366) return sfnt::face_offset(bytes, 0) ? 1 : 0;
  // The count stands at byte 8 and its four-byte offsets start at byte 12, so a count of 3 needs
  // 24 bytes.
  auto count = sfnt::u32(bytes, 8);
  // The count is only trusted as far as its offset array lies inside the data.
  if (!count || !sfnt::fits(bytes, 12, std::size_t(*count) * 4)) return 0;
  return *count;
}

std::optional<Face> Face::open(FontData data, unsigned index) {
  if (data.size() > UINT_MAX) return std::nullopt;
  auto directory = sfnt::face_offset(data.bytes(), index);
  if (!directory) return std::nullopt;
  auto s = std::make_shared<State>();
  // The data moves into the state before the blob is made, so that the blob's pointer refers to
  // the bytes the state keeps.
  s->data = std::move(data);
  s->index = index;
  s->directory = *directory;
  // There is no destroy callback: HarfBuzz borrows the memory and the state frees it. The face
  // takes its own reference to the blob, and the font to the face.
  s->blob = harfbuzz().hb_blob_create(reinterpret_cast<const char*>(s->data.bytes().data()),
                                      unsigned(s->data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  s->face = harfbuzz().hb_face_create(s->blob, index);
  harfbuzz().hb_face_make_immutable(s->face);
  // A floor of 1 keeps the division by units per em in `SizedFont` from dividing by zero.
  s->upem = std::max(1u, harfbuzz().hb_face_get_upem(s->face));
  s->glyphs = harfbuzz().hb_face_get_glyph_count(s->face);
  s->font = harfbuzz().hb_font_create(s->face);
  harfbuzz().hb_font_make_immutable(s->font);
  return Face(std::move(s));
}

const FontData& Face::data() const {
  return state_->data;
}
unsigned Face::index() const {
  return state_->index;
}
unsigned Face::units_per_em() const {
  return state_->upem;
}
unsigned Face::glyph_count() const {
  return state_->glyphs;
}
hb_face_t* Face::hb_face() const {
  return state_->face;
}

std::span<const std::uint8_t> Face::table(Tag tag) const {
  return sfnt::find_table(state_->data.bytes(), state_->directory, tag);
}

// Returns the first English record that decodes, or else the first record in another language that
// does. Without a readable table header there is no name.
std::optional<std::string> Face::name(NameId id) const {
  auto t = table(make_tag('n', 'a', 'm', 'e'));
  auto count = sfnt::u16(t, 2);
  auto storage = sfnt::u16(t, 4);
  if (!count || !storage) return std::nullopt;
  std::optional<std::string> first;
  for (std::size_t i = 0; i < *count; ++i) {
    // Records of 12 bytes follow a 6-byte header, so the third one starts at byte 30.
    std::size_t rec = 6 + i * 12;
    auto platform = sfnt::u16(t, rec), encoding = sfnt::u16(t, rec + 2), language = sfnt::u16(t, rec + 4),
         name_id = sfnt::u16(t, rec + 6), length = sfnt::u16(t, rec + 8), offset = sfnt::u16(t, rec + 10);
    // The offset is the last field of a record, so if it can be read, the five fields before it
    // can be too. A table that ends early stops the loop here.
    if (!offset) break;
    if (*name_id != std::uint16_t(id)) continue;
    auto bytes = sfnt::sub(t, std::size_t(*storage) + *offset, *length);
    // Text that does not lie wholly inside the table is skipped rather than returned in part.
    if (bytes.size() != *length) continue;
    auto text = decode_name(*platform, *encoding, bytes);
    if (!text) continue;
    if (is_english(*platform, *language)) return text;
    if (!first) first = std::move(text);
  }
  return first;
}

std::optional<GlyphId> Face::glyph(char32_t ch) const {
  hb_codepoint_t g = 0;
  // Glyph 0 is the "missing glyph" shape, so a character mapped to it counts as not covered.
  if (!harfbuzz().hb_font_get_nominal_glyph(state_->font, ch, &g) || g == 0) return std::nullopt;
  return g;
}

std::vector<Tag> Face::gsub_features() const {
  std::vector<Tag> out;
  unsigned start = 0;
  for (;;) {
    hb_tag_t tags[64];
    // `n` goes in as the room in `tags` and comes back as the number written. With 150 features
    // the loop makes three calls, for 64, 64 and 22 tags. Repeated tags are kept.
    unsigned n = 64;
    unsigned total =
        harfbuzz().hb_ot_layout_table_get_feature_tags(state_->face, HB_OT_TAG_GSUB, start, &n, tags);
    out.insert(out.end(), tags, tags + n);
    start += n;
    // The test for zero ends the loop even if the reported total is never reached.
    if (n == 0 || start >= total) break;
  }
  return out;
}

std::vector<Axis> Face::axes() const {
  unsigned total = harfbuzz().hb_ot_var_get_axis_count(state_->face);
  std::vector<hb_ot_var_axis_info_t> infos(total);
  unsigned n = total;
  if (total) harfbuzz().hb_ot_var_get_axis_infos(state_->face, 0, &n, infos.data());
  std::vector<Axis> out;
  out.reserve(n);
  // HarfBuzz may lower `n` to the number of entries it filled, so `n` and not `total` bounds the
  // loop.
  for (unsigned i = 0; i < n; ++i)
    out.push_back({infos[i].tag, infos[i].min_value, infos[i].default_value, infos[i].max_value});
  return out;
}

float Face::weight() const {
  return harfbuzz().hb_style_get_value(state_->font, HB_STYLE_TAG_WEIGHT);
}

FaceStyle Face::style() const {
  // fsSelection bit 9 marks an oblique face (OS/2 version 4 and later).
  auto os2 = table(make_tag('O', 'S', '/', '2'));
  auto version = sfnt::u16(os2, 0);
  auto selection = sfnt::u16(os2, 62);
  // Oblique is tested first, so a face that carries this bit is reported as oblique even if
  // HarfBuzz also calls it italic.
  if (version && *version >= 4 && selection && (*selection & 0x200)) return FaceStyle::oblique;
  if (harfbuzz().hb_style_get_value(state_->font, HB_STYLE_TAG_ITALIC) != 0) return FaceStyle::italic;
  return FaceStyle::normal;
}

float Face::stretch() const {
  // HarfBuzz gives the width as a percentage, so 75 becomes 0.75 and normal width becomes 1.
  return harfbuzz().hb_style_get_value(state_->font, HB_STYLE_TAG_WIDTH) / 100.0f;
}

std::vector<int> Face::normalize(std::span<const Variation> location) const {
  unsigned axes = harfbuzz().hb_ot_var_get_axis_count(state_->face);
  if (axes == 0) return {};
  std::vector<hb_variation_t> vars;
  vars.reserve(location.size());
  for (const auto& v : location) vars.push_back({v.tag, v.value});
  // One entry per axis, in the font's axis order, with 16384 standing for 1.0. An axis that
  // `location` does not name stays at 0, its default. On an axis running 100, 400, 900, the value
  // 650 gives 8192 unless the font remaps the axis.
  std::vector<int> coords(axes, 0);
  harfbuzz().hb_ot_var_normalize_variations(state_->face, vars.data(), unsigned(vars.size()), coords.data(),
                                            axes);
  return coords;
}

std::optional<int> Face::vertical_origin(GlyphId glyph) const {
  auto t = table(make_tag('V', 'O', 'R', 'G'));
  // These 8 bytes are the header, so the reads of the default origin and the record count below
  // cannot fail.
  if (t.size() < 8) return std::nullopt;
  auto fallback = sfnt::i16(t, 4);
  // A 28-byte table has room for (28 - 8) / 4 = 5 records, even if it claims 10.
  auto count = sfnt::u16(t, 6);
  // Records are sorted by glyph id; a count that reaches past the table is cut to what is there.
  std::size_t n = std::min<std::size_t>(*count, (t.size() - 8) / 4);
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    GlyphId g = *sfnt::u16(t, 8 + mid * 4);
    if (g == glyph) return *sfnt::i16(t, 8 + mid * 4 + 2);
    if (g < glyph)
      lo = mid + 1;
    else
      hi = mid;
  }
  // A glyph without a record of its own takes the table's default origin.
  return *fallback;
}

std::optional<int> Face::top_side_bearing(GlyphId glyph) const {
  auto vhea = table(make_tag('v', 'h', 'e', 'a'));
  if (vhea.size() < 36 || glyph >= state_->glyphs) return std::nullopt;
  std::size_t longs = *sfnt::u16(vhea, 34);
  auto vmtx = table(make_tag('v', 'm', 't', 'x'));
  if (longs == 0) return std::nullopt;
  // The first `longs` glyphs have four bytes each, an advance and then a bearing; later glyphs
  // have only a two-byte bearing. With 3 long records, glyph 1 is read at byte 6 and glyph 5 at 12
  // + 2 * 2 = 16.
  std::size_t at = glyph < longs ? std::size_t(glyph) * 4 + 2 : longs * 4 + (glyph - longs) * 2;
  auto v = sfnt::i16(vmtx, at);
  if (!v) return std::nullopt;
  return *v;
}

// ---- SizedFont ------------------------------------------------------------------------------------

namespace {

// HarfBuzz positions are integers; scaling the font to 64 units per font unit keeps the fractions a
// variation location gives.
constexpr int kSubUnits = 64;

// HarfBuzz closes every contour with a line back to its start before the close; the outline the
// font holds has no such segment, and a recorded path should not carry a zero-length edge either, so
// the line that only returns to the start is held back and dropped at the close.
struct DrawTarget {
  Pen* pen;
  float scale;
  float start_x = 0, start_y = 0;
  bool held = false;
  float held_x = 0, held_y = 0;

  // Passes on the line still held. Every other operation calls this first, so the pen receives
  // segments in their original order.
  void flush() {
    if (held) pen->line_to(held_x * scale, held_y * scale);
    held = false;
  }
  void move_to(float x, float y) {
    flush();
    start_x = x;
    start_y = y;
    pen->move_to(x * scale, y * scale);
  }
  void line_to(float x, float y) {
    flush();
    held = true;
    held_x = x;
    held_y = y;
  }
  void quad_to(float cx, float cy, float x, float y) {
    flush();
    pen->quad_to(cx * scale, cy * scale, x * scale, y * scale);
  }
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    flush();
    pen->curve_to(c1x * scale, c1y * scale, c2x * scale, c2y * scale, x * scale, y * scale);
  }
  void close() {
    // The comparison uses unscaled coordinates as HarfBuzz delivered them. For a triangle A, B, C
    // the lines to B, C and A arrive, and the pen gets those to B and C and then the close.
    if (held && held_x == start_x && held_y == start_y) held = false;
    flush();
    pen->close();
  }
};

hb_draw_funcs_t* draw_funcs() {
  // Built once on first use and shared by all draws. The callbacks keep no state of their own: the
  // `DrawTarget` of the current call reaches them through `data`.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = harfbuzz().hb_draw_funcs_create();
    harfbuzz().hb_draw_funcs_set_move_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          static_cast<DrawTarget*>(data)->move_to(x, y);
        },
        nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
          static_cast<DrawTarget*>(data)->line_to(x, y);
        },
        nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
          static_cast<DrawTarget*>(data)->quad_to(cx, cy, x, y);
        },
        nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y,
           float x, float y, void*) { static_cast<DrawTarget*>(data)->curve_to(c1x, c1y, c2x, c2y, x, y); },
        nullptr, nullptr);
    harfbuzz().hb_draw_funcs_set_close_path_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
          static_cast<DrawTarget*>(data)->close();
        },
        nullptr, nullptr);
    harfbuzz().hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

}  // namespace

SizedFont::SizedFont(const Face& face, float size, std::span<const int> coords) : face_(face), size_(size) {
  // At 1000 units per em and size 16, `units` is 64000 and `scale_` is 0.00025. A length of 500
  // font units then comes back as 32000 and scales to 8.
  int units = int(face.units_per_em()) * kSubUnits;
  scale_ = size / float(units);
  font_ = harfbuzz().hb_font_create(face.hb_face());
  harfbuzz().hb_font_set_scale(font_, units, units);
  // All-zero coordinates mean the default instance, which a new font already has.
  bool any = std::any_of(coords.begin(), coords.end(), [](int c) { return c != 0; });
  if (any) harfbuzz().hb_font_set_var_coords_normalized(font_, coords.data(), unsigned(coords.size()));
  harfbuzz().hb_font_make_immutable(font_);
}

SizedFont::~SizedFont() {
  harfbuzz().hb_font_destroy(font_);
}

SizedFont::SizedFont(SizedFont&& o) noexcept
    : face_(std::move(o.face_)), size_(o.size_), scale_(o.scale_), font_(std::exchange(o.font_, nullptr)) {}

SizedFont& SizedFont::operator=(SizedFont&& o) noexcept {
  // Without this test, assigning a font to itself would destroy the handle it goes on using.
  if (this != &o) {
    harfbuzz().hb_font_destroy(font_);
    face_ = std::move(o.face_);
    size_ = o.size_;
    scale_ = o.scale_;
    font_ = std::exchange(o.font_, nullptr);
  }
  return *this;
}

FontMetrics SizedFont::metrics() const {
  FontMetrics m;
  m.units_per_em = float(face_.units_per_em());
  // `get` lets HarfBuzz make up a value when the font has none, while `get_opt` reports the gap to
  // the caller.
  auto get = [&](hb_ot_metrics_tag_t tag) {
    hb_position_t v = 0;
    harfbuzz().hb_ot_metrics_get_position_with_fallback(font_, tag, &v);
    return float(v) * scale_;
  };
  auto get_opt = [&](hb_ot_metrics_tag_t tag) -> std::optional<float> {
    hb_position_t v = 0;
    if (!harfbuzz().hb_ot_metrics_get_position(font_, tag, &v)) return std::nullopt;
    return float(v) * scale_;
  };
  hb_font_extents_t e{};
  harfbuzz().hb_font_get_h_extents(font_, &e);
  m.ascent = float(e.ascender) * scale_;
  // The sign is HarfBuzz's own, so a descent below the baseline is normally negative.
  m.descent = float(e.descender) * scale_;
  m.leading = float(e.line_gap) * scale_;
  m.cap_height = get_opt(HB_OT_METRICS_TAG_CAP_HEIGHT);
  m.x_height = get_opt(HB_OT_METRICS_TAG_X_HEIGHT);
  m.subscript_offset = get_opt(HB_OT_METRICS_TAG_SUBSCRIPT_EM_Y_OFFSET);
  m.superscript_offset = get_opt(HB_OT_METRICS_TAG_SUPERSCRIPT_EM_Y_OFFSET);
  m.underline_offset = get(HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
  m.underline_thickness = get(HB_OT_METRICS_TAG_UNDERLINE_SIZE);
  m.strikeout_offset = get(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
  m.strikeout_thickness = get(HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
  return m;
}

float SizedFont::advance(GlyphId glyph) const {
  if (glyph >= face_.glyph_count()) return 0;
  return float(harfbuzz().hb_font_get_glyph_h_advance(font_, glyph)) * scale_;
}

float SizedFont::vertical_advance(GlyphId glyph) const {
  if (glyph >= face_.glyph_count()) return 0;
  // HarfBuzz answers vertical advances downwards as negative numbers.
  return -float(harfbuzz().hb_font_get_glyph_v_advance(font_, glyph)) * scale_;
}

std::optional<GlyphBounds> SizedFont::bounds(GlyphId glyph) const {
  if (glyph >= face_.glyph_count()) return std::nullopt;
  hb_glyph_extents_t e{};
  // A glyph with no extent in either direction, such as a space, has no bounds.
  if (!harfbuzz().hb_font_get_glyph_extents(font_, glyph, &e) || (e.width == 0 && e.height == 0))
    return std::nullopt;
  float x0 = float(e.x_bearing) * scale_, x1 = float(e.x_bearing + e.width) * scale_;
  // The y axis points up and the height is normally negative: a bearing of 700 with height -900
  // spans -200 to 700. The min and max below keep the box ordered if the signs are the other way
  // round.
  float y1 = float(e.y_bearing) * scale_, y0 = float(e.y_bearing + e.height) * scale_;
  return GlyphBounds{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool SizedFont::draw(GlyphId glyph, Pen& pen) const {
  if (glyph >= face_.glyph_count()) return false;
  DrawTarget target{&pen, scale_};
  harfbuzz().hb_font_get_glyph_shape(font_, glyph, draw_funcs(), &target);
  // Sends on a last line that no close has followed. The result `true` means the glyph index
  // exists, even if its outline is empty.
  target.flush();
  return true;
}

}  // namespace ostrel::text
