/*
 * Turns styled UTF-8 text into shaped glyph runs and then into aligned lines. build splits the
 * text by style, bidi level, script and face, shapes each piece with HarfBuzz and ends with a
 * first call of break_lines. break_lines fills lines from the clusters, and align, which needs
 * those lines, sets their offsets and widens spaces. Offsets in the results are bytes of the text,
 * so positions from ICU, which works in UTF-16, are mapped back first. LayoutContext keeps the
 * opened faces and fonts for later builds.
 */
#include "ostrel/text/layout_paragraph.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "harfbuzz_api.hpp"
#include "layout_hb.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::text {

// Faces and fonts stay until the context is destroyed, so the raw pointers handed out are borrowed
// and last as long as it does. The one buffer is reused for each shaped run and nothing here is
// locked, so two builds must not use a context at the same time.
struct LayoutContext::Impl {
  std::map<std::pair<std::uint64_t, std::uint32_t>, hb::Face> faces;
  std::unordered_map<std::string, hb::Font> fonts;
  hb_buffer_t* buffer = harfbuzz().hb_buffer_create();
  ~Impl() { harfbuzz().hb_buffer_destroy(buffer); }

  hb_face_t* face(const LayoutFont& f) {
    auto key = std::make_pair(f.id, f.index);
    auto it = faces.find(key);
    if (it == faces.end()) it = faces.emplace(key, hb::open_face(f.data, f.index)).first;
    return it->second.get();
  }

  // One font per face and variation setting; positions come back in font units.
  hb_font_t* font(const LayoutFont& f, const std::vector<FontSetting>& variations) {
    // Face 0 of font 3 at weight 700 gives the key "3:0;wght=700.000000". The order of the
    // settings is part of the key, so the same settings in another order make a second font.
    std::string key = std::to_string(f.id) + ":" + std::to_string(f.index);
    for (const FontSetting& v : variations) key += ";" + v.tag + "=" + std::to_string(v.value);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second.get();
    hb::Font font(harfbuzz().hb_font_create(face(f)));
    std::vector<hb_variation_t> vars;
    for (const FontSetting& v : variations) {
      // An OpenType tag has four bytes; a setting with any other length is ignored.
      if (v.tag.size() != 4) continue;
      vars.push_back({harfbuzz().hb_tag_from_string(v.tag.data(), 4), v.value});
    }
    if (!vars.empty()) harfbuzz().hb_font_set_variations(font.get(), vars.data(), unsigned(vars.size()));
    return fonts.emplace(std::move(key), std::move(font)).first->second.get();
  }
};

LayoutContext::LayoutContext() : impl_(std::make_unique<Impl>()) {}
LayoutContext::~LayoutContext() = default;

namespace {

// Copies just the fields whose bits are set, so a range that sets the weight leaves the size from
// the defaults or from an earlier range.
void apply(StyleProps& to, const StyleProps& from, unsigned fields) {
  if (fields & kPropFamilies) to.families = from.families;
  if (fields & kPropFontSize) to.font_size = from.font_size;
  if (fields & kPropWeight) to.weight = from.weight;
  if (fields & kPropStyle) to.italic = from.italic;
  if (fields & kPropFeatures) to.features = from.features;
  if (fields & kPropVariations) to.variations = from.variations;
  if (fields & kPropLetterSpacing) to.letter_spacing = from.letter_spacing;
  if (fields & kPropUnderline) to.underline = from.underline;
  if (fields & kPropStrikethrough) to.strikethrough = from.strikethrough;
  if (fields & kPropBrush) to.brush = from.brush;
  if (fields & kPropLocale) to.locale = from.locale;
}

bool is_newline(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

// The Unicode White_Space property includes the no-break space, so that one also hangs at a line
// end and is widened by Justify.
bool is_space(char32_t c) {
  return is_newline(c) || u_isUWhiteSpace(static_cast<UChar32>(c)) || c == U'\t';
}

// Characters that join the font choice of the one before them instead of choosing their own.
bool follows_previous(char32_t c) {
  // Marks, the zero-width joiner and variation selectors have to reach the shaper in the same run
  // as their base, or the sequence would not combine.
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

RunMetrics metrics_of(hb_font_t* font, float size) {
  RunMetrics m;
  // The lower bound of 1 keeps the division below defined.
  const int upem =
      std::max(1, static_cast<int>(harfbuzz().hb_face_get_upem(harfbuzz().hb_font_get_face(font))));
  const float k = size / static_cast<float>(upem);
  hb_font_extents_t ext{};
  harfbuzz().hb_font_get_h_extents(font, &ext);
  m.ascent = static_cast<float>(ext.ascender) * k;
  // HarfBuzz gives the descender as negative below the baseline, and descent is kept positive:
  // -200 at 1000 units per em and size 20 becomes 4.
  m.descent = -static_cast<float>(ext.descender) * k;
  hb_position_t v = 0;
  // A metric the font lacks leaves the default value of RunMetrics in place.
  if (harfbuzz().hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v))
    m.underline_offset = static_cast<float>(v) * k;
  if (harfbuzz().hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v))
    m.underline_size = static_cast<float>(v) * k;
  if (harfbuzz().hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &v))
    m.strikethrough_offset = static_cast<float>(v) * k;
  if (harfbuzz().hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &v))
    m.strikethrough_size = static_cast<float>(v) * k;
  return m;
}

// The text in UTF-16 with maps both ways. For "é" and an emoji, 2 and 4 bytes long, byte_of is 0,
// 2, 2 and unit_of is 0, 0, 1, 1, 1, 1, 3. Only unit_of has an entry for the end of the text.
struct Utf16 {
  std::vector<UChar> units;
  std::vector<std::size_t> byte_of;   // per unit
  std::vector<std::int32_t> unit_of;  // per byte, the unit of the character holding it
};

Utf16 to_utf16(std::string_view text) {
  Utf16 u;
  u.unit_of.assign(text.size() + 1, 0);
  for (std::size_t at = 0; at < text.size();) {
    const auto c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    // A malformed sequence becomes one replacement character but keeps its byte length, so the
    // maps still cover all of the text.
    const char32_t v = c.valid ? c.value : 0xFFFD;
    for (std::size_t b = at; b < at + c.length; ++b) u.unit_of[b] = std::int32_t(u.units.size());
    if (v >= 0x10000) {
      // Above U+FFFF a character takes two units, and both map to its first byte: U+1F600 becomes
      // D83D DE00.
      u.units.push_back(static_cast<UChar>(0xD800 + ((v - 0x10000) >> 10)));
      u.byte_of.push_back(at);
      u.units.push_back(static_cast<UChar>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      u.units.push_back(static_cast<UChar>(v));
    }
    u.byte_of.push_back(at);
    at += c.length;
  }
  u.unit_of[text.size()] = std::int32_t(u.units.size());
  return u;
}

// Bidi level of every byte; the paragraph direction comes from the text (a leading mark fixes it).
std::vector<std::uint8_t> bidi_levels(const Utf16& u, std::size_t bytes) {
  // Level 0, left to right, is also the answer when ICU fails.
  std::vector<std::uint8_t> levels(bytes, 0);
  if (u.units.empty()) return levels;
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(std::int32_t(u.units.size()), 0, &err);
  if (U_SUCCESS(err))
    ubidi_setPara(bidi, u.units.data(), std::int32_t(u.units.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
  const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi, &err) : nullptr;
  if (lv && U_SUCCESS(err)) {
    // Each byte takes the level of its character's first unit, so a character is not split between
    // levels.
    for (std::size_t b = 0; b < bytes; ++b) levels[b] = lv[u.unit_of[b]];
  }
  if (bidi) ubidi_close(bidi);
  return levels;
}

// 1 where a line may break before the byte, 2 where it must.
std::vector<std::uint8_t> line_breaks(const Utf16& u, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes + 1, 0);
  if (u.units.empty()) return out;
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", u.units.data(), std::int32_t(u.units.size()), &err);
  if (U_FAILURE(err)) return out;
  for (std::int32_t p = ubrk_first(it); p != UBRK_DONE; p = ubrk_next(it)) {
    // The iterator also reports both ends of the text. They are no places to wrap, and byte_of has
    // no entry for the last one.
    if (p <= 0 || p >= std::int32_t(u.units.size())) continue;
    const bool hard = ubrk_getRuleStatus(it) >= UBRK_LINE_HARD;
    out[u.byte_of[p]] = hard ? 2 : 1;
  }
  ubrk_close(it);
  return out;
}

UScriptCode script_of(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &err);
  // A failed lookup counts as Common, so the character takes the script of its neighbours.
  return U_SUCCESS(err) ? s : USCRIPT_COMMON;
}

}  // namespace

ParagraphBuilder::ParagraphBuilder(std::string text, StyleProps defaults, bool break_words)
    : text_(std::move(text)), defaults_(std::move(defaults)), break_words_(break_words) {}

// Ranges are byte offsets, with the end cut to the text and empty ones dropped. Push order
// matters: where two ranges set the same field, the later push wins.
void ParagraphBuilder::push(std::size_t start, std::size_t end, const StyleProps& props, unsigned fields) {
  end = std::min(end, text_.size());
  if (start >= end) return;
  ranged_.push_back({start, end, props, fields});
}

ParagraphLayout ParagraphBuilder::build(LayoutContext& cx, LayoutFontSource& source) const {
  auto& ctx = cx.impl();
  ParagraphLayout out;
  out.text_ = text_;
  out.break_words_ = break_words_;
  // This views the layout's own copy of the text, which must stay unchanged while build runs.
  const std::string_view text = out.text_;
  const std::size_t n = text.size();

  // Style spans between every range boundary.
  std::vector<std::size_t> cuts{0, n};
  for (const Ranged& r : ranged_) {
    cuts.push_back(r.start);
    cuts.push_back(r.end);
  }
  std::sort(cuts.begin(), cuts.end());
  // With 10 bytes and a range from 2 to 5 the cuts are 0, 2, 5 and 10, which makes three spans. An
  // empty text leaves the single cut 0 and so no span.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<StyleProps> span_props;
  std::vector<std::uint32_t> span_of(n, 0);
  // A sweep keeps only the ranges over the current span, applied in push order (later wins).
  std::vector<std::size_t> by_start(ranged_.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return ranged_[a].start < ranged_[b].start; });
  // Holds push indexes, and a set iterates them in ascending order, which is what gives the push
  // order whatever the order of the starts.
  std::set<std::size_t> active;
  std::size_t next_range = 0;
  for (std::size_t s = 0; s + 1 < cuts.size(); ++s) {
    while (next_range < by_start.size() && ranged_[by_start[next_range]].start <= cuts[s])
      active.insert(by_start[next_range++]);
    StyleProps p = defaults_;
    for (auto it = active.begin(); it != active.end();) {
      // Each range end is also a cut, so a range covers a span completely or not at all.
      if (ranged_[*it].end <= cuts[s]) {
        it = active.erase(it);
        continue;
      }
      apply(p, ranged_[*it].props, ranged_[*it].fields);
      ++it;
    }
    for (std::size_t b = cuts[s]; b < cuts[s + 1]; ++b) span_of[b] = std::uint32_t(span_props.size());
    span_props.push_back(std::move(p));
  }

  const Utf16 u16 = to_utf16(text);
  const auto levels = bidi_levels(u16, n);
  out.break_before_ = line_breaks(u16, n);

  // Font per character: the first family whose face maps it, else the first face found.
  std::map<std::tuple<std::string, std::uint16_t, bool>, std::optional<LayoutFont>> matched;
  auto match = [&](const std::string& family, std::uint16_t weight, bool italic) {
    auto key = std::make_tuple(family, weight, italic);
    auto it = matched.find(key);
    if (it == matched.end()) it = matched.emplace(key, source.match(family, weight, italic)).first;
    return it->second;
  };
  // The faces of a style's families, resolved once per style rather than per character.
  using Candidates = std::vector<std::pair<LayoutFont, hb_font_t*>>;
  auto candidates = [&](const StyleProps& p) {
    Candidates out;
    for (const std::string& family : p.families) {
      // Families without a face are left out, and the others keep their order of preference.
      if (auto f = match(family, p.weight, p.italic)) out.emplace_back(*f, ctx.font(*f, p.variations));
    }
    return out;
  };
  auto choose_from = [](const Candidates& faces, char32_t c) -> std::optional<LayoutFont> {
    for (const auto& [f, font] : faces) {
      hb_codepoint_t g = 0;
      if (harfbuzz().hb_font_get_nominal_glyph(font, static_cast<hb_codepoint_t>(c), &g)) return f;
    }
    if (faces.empty()) return std::nullopt;
    // No face maps the character, so the first one shows its missing glyph. Only a style with no
    // face at all gives nothing.
    return faces.front().first;
  };
  auto choose = [&](const StyleProps& p, char32_t c) { return choose_from(candidates(p), c); };
  // The optional tells a span not looked up yet from one whose families gave no face.
  std::vector<std::optional<Candidates>> span_faces(span_props.size());

  struct CharInfo {
    std::size_t at;
    std::size_t len;
    char32_t c;
  };
  std::vector<CharInfo> chars;
  for (std::size_t at = 0; at < n;) {
    const auto c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    chars.push_back({at, c.length, c.valid ? c.value : 0xFFFD});
    at += c.length;
  }
  std::vector<std::optional<LayoutFont>> font_of(chars.size());
  std::vector<UScriptCode> script_of_char(chars.size(), USCRIPT_COMMON);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const StyleProps& p = span_props[span_of[chars[i].at]];
    // Text in another span may have other families, so nothing is inherited across a span
    // boundary.
    const bool same_span = i > 0 && span_of[chars[i - 1].at] == span_of[chars[i].at];
    // A space takes the font of the text before it, which keeps words in one run even if an
    // earlier family also has a space glyph.
    if (same_span && (follows_previous(chars[i].c) || is_space(chars[i].c)))
      font_of[i] = font_of[i - 1];
    else {
      auto& faces = span_faces[span_of[chars[i].at]];
      if (!faces) faces = candidates(p);
      font_of[i] = choose_from(*faces, chars[i].c);
    }
    UScriptCode s = script_of(chars[i].c);
    // Digits, spaces, punctuation and marks continue the script before them, so "abc, def" stays
    // one Latin item.
    if ((s == USCRIPT_COMMON || s == USCRIPT_INHERITED) && i > 0) s = script_of_char[i - 1];
    script_of_char[i] = s;
  }
  // Leading neutral characters take the script of the first real one.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (script_of_char[i] != USCRIPT_COMMON && script_of_char[i] != USCRIPT_INHERITED) {
      for (std::size_t k = 0; k < i; ++k) script_of_char[k] = script_of_char[i];
      break;
    }
  }

  auto same_font = [](const std::optional<LayoutFont>& a, const std::optional<LayoutFont>& b) {
    // Two characters without a font count as equal and share one item.
    if (!a || !b) return !a && !b;
    return a->id == b->id && a->index == b->index;
  };

  // Items: maximal ranges of one span, level, script and face, each shaped on its own with the
  // whole paragraph as context.
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i + 1;
    // The newline test looks at the previous character, so a newline closes the item that holds
    // it: "ab", a newline and "cd" in one style give two items, the newline in the first.
    while (j < chars.size() && span_of[chars[j].at] == span_of[chars[i].at] &&
           levels[chars[j].at] == levels[chars[i].at] && script_of_char[j] == script_of_char[i] &&
           same_font(font_of[j], font_of[i]) && !is_newline(chars[j - 1].c))
      ++j;
    const std::size_t start = chars[i].at;
    const std::size_t end = j < chars.size() ? chars[j].at : n;
    const StyleProps& p = span_props[span_of[start]];
    LayoutRun run;
    run.start = start;
    run.end = end;
    run.level = levels[start];
    run.size = p.font_size;
    run.brush = p.brush;
    run.underline = p.underline;
    run.strikethrough = p.strikethrough;
    hb_font_t* font = nullptr;
    // Without a font the run has no glyphs and zero metrics of its own to scale, but it still gets
    // clusters, so its text can be reached by offset.
    if (font_of[i]) {
      run.font = *font_of[i];
      font = ctx.font(run.font, p.variations);
      unsigned len = 0;
      const int* c = harfbuzz().hb_font_get_var_coords_normalized(font, &len);
      // The coordinates belong to the HarfBuzz font and are copied. They are normalised 2.14
      // values, from -16384 to 16384, and fit 16 bits.
      for (unsigned k = 0; k < len; ++k) run.coords.push_back(static_cast<std::int16_t>(c[k]));
      run.metrics = metrics_of(font, p.font_size);
      // Bold is imitated only where the face is clearly lighter than asked: 700 on a face of 400
      // is emboldened, 700 on a face of 600 is not. The slant below likewise applies only to an
      // upright face.
      run.embolden = p.weight >= 600 && run.font.weight <= 500;
      run.skew = p.italic && !run.font.italic ? 14.0f : 0.0f;
    }
    // Shaping gives font units, and this factor scales them to the font size: at 1000 units per em
    // and size 20, an advance of 500 becomes 10.
    const float k =
        font ? p.font_size /
                   float(std::max(1u, harfbuzz().hb_face_get_upem(harfbuzz().hb_font_get_face(font))))
             : 0;

    // Glyphs grouped by cluster value (a byte offset).
    std::vector<std::pair<std::uint32_t, LayoutGlyph>> shaped;
    if (font) {
      hb_buffer_t* buf = ctx.buffer;
      // Clearing also drops the direction, script and language of the run before, so a run without
      // a locale does not inherit one.
      harfbuzz().hb_buffer_clear_contents(buf);
      // Passing the whole text with an offset lets letters at the item's edges join with their
      // neighbours, and makes cluster values byte offsets into the paragraph without adding start.
      harfbuzz().hb_buffer_add_utf8(buf, text.data(), int(n), unsigned(start), int(end - start));
      harfbuzz().hb_buffer_set_direction(buf, run.rtl() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      harfbuzz().hb_buffer_set_script(
          buf, harfbuzz().hb_script_from_string(uscript_getShortName(script_of_char[i]), -1));
      if (p.locale)
        harfbuzz().hb_buffer_set_language(buf, harfbuzz().hb_language_from_string(p.locale->c_str(), -1));
      std::vector<hb_feature_t> features;
      for (const FontSetting& f : p.features) {
        // Like variations, features need a four-byte tag; each one applies to the whole item.
        if (f.tag.size() != 4) continue;
        features.push_back({harfbuzz().hb_tag_from_string(f.tag.data(), 4),
                            static_cast<std::uint32_t>(f.value), HB_FEATURE_GLOBAL_START,
                            HB_FEATURE_GLOBAL_END});
      }
      harfbuzz().hb_shape(font, buf, features.data(), unsigned(features.size()));
      unsigned count = 0;
      const hb_glyph_info_t* info = harfbuzz().hb_buffer_get_glyph_infos(buf, &count);
      const hb_glyph_position_t* pos = harfbuzz().hb_buffer_get_glyph_positions(buf, &count);
      for (unsigned g = 0; g < count; ++g) {
        shaped.push_back({info[g].cluster,
                          {info[g].codepoint, float(pos[g].x_offset) * k, float(pos[g].y_offset) * k,
                           float(pos[g].x_advance) * k}});
      }
    }
    // Cluster starts: every shaped cluster value, and every character when nothing was shaped.
    // Grouped by cluster; stable, so a cluster's glyphs keep their visual order.
    std::stable_sort(shaped.begin(), shaped.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t next_shaped = 0;
    std::vector<std::size_t> starts;
    for (const auto& s : shaped) starts.push_back(s.first);
    if (shaped.empty()) {
      for (std::size_t c = i; c < j; ++c) starts.push_back(chars[c].at);
    }
    std::sort(starts.begin(), starts.end());
    // A cluster with several glyphs, such as a base and its mark, appears once for each glyph and
    // must start only one cluster.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // The clusters have to cover the item from its first byte, or some text would belong to none.
    if (starts.empty() || starts.front() != start) starts.insert(starts.begin(), start);
    for (std::size_t c = 0; c < starts.size(); ++c) {
      LayoutCluster cl;
      cl.start = starts[c];
      // A cluster reaches to the next start, so a ligature covers all its characters: "office"
      // with one glyph for "ffi" has starts 0, 1, 4 and 5, and the second cluster is bytes 1 to 4.
      cl.end = c + 1 < starts.size() ? starts[c + 1] : end;
      bool all_space = true;
      bool newline = false;
      // True only if the cluster holds nothing but newlines and the marks U+200E and U+200F. Its
      // glyphs are then left out, and the next visible cluster skips past them.
      bool invisible = true;
      for (std::size_t at = cl.start; at < cl.end;) {
        const auto ch = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
        all_space = all_space && is_space(ch.value);
        newline = newline || is_newline(ch.value);
        invisible = invisible && (is_newline(ch.value) || ch.value == 0x200E || ch.value == 0x200F);
        at += ch.length;
      }
      cl.whitespace = all_space;
      cl.newline = newline;
      cl.glyph_begin = std::uint32_t(run.glyphs.size());
      // Line breaks and direction marks take no room and show nothing.
      if (!invisible) {
        while (next_shaped < shaped.size() && shaped[next_shaped].first < cl.start) ++next_shaped;
        for (; next_shaped < shaped.size() && shaped[next_shaped].first == cl.start; ++next_shaped) {
          run.glyphs.push_back(shaped[next_shaped].second);
          cl.advance += shaped[next_shaped].second.advance;
        }
        if (!run.glyphs.empty() && cl.glyph_begin < run.glyphs.size()) {
          // Spacing is added once per cluster, not per character, so a ligature of three letters
          // gets it once. The last glyph takes the same amount, so that glyph advances still add
          // up to the cluster's advance.
          cl.advance += p.letter_spacing;
          run.glyphs.back().advance += p.letter_spacing;
        }
      }
      cl.glyph_end = std::uint32_t(run.glyphs.size());
      // The natural advance, letter spacing included, to which align returns before it widens
      // anything.
      cl.base_advance = cl.advance;
      run.clusters.push_back(cl);
    }
    out.runs_.push_back(std::move(run));
    i = j;
  }

  // An empty line still needs metrics: those of the default face.
  if (!defaults_.families.empty()) {
    if (auto f = choose(defaults_, U' ')) {
      out.empty_metrics_ = metrics_of(ctx.font(*f, defaults_.variations), defaults_.font_size);
    }
  }
  // Without a width the text breaks only at newlines, so a new layout has lines before a caller
  // asks for wrapping.
  out.break_lines(std::nullopt);
  return out;
}

// Fills each line with as many clusters as fit. Without a width, only newline clusters end a line.
void ParagraphLayout::break_lines(std::optional<float> max_advance) {
  lines_.clear();
  struct Ref {
    std::uint32_t run;
    std::uint32_t cluster;
  };
  // One flat list in text order lets a line begin and end inside runs.
  std::vector<Ref> order;
  for (std::uint32_t r = 0; r < runs_.size(); ++r) {
    for (std::uint32_t c = 0; c < runs_[r].clusters.size(); ++c) order.push_back({r, c});
  }
  auto cluster = [&](std::size_t k) -> LayoutCluster& {
    return runs_[order[k].run].clusters[order[k].cluster];
  };
  for (auto& run : runs_) {
    for (auto& c : run.clusters) c.advance = c.base_advance;
  }

  // Closes a line over the entries from up to but not including to. Equal bounds give an empty
  // line, placed at the end of the text when from is past the last cluster.
  auto finish = [&](std::size_t from, std::size_t to, bool wrapped) {
    LayoutLine line;
    line.wrapped = wrapped;
    line.start = from < order.size() ? cluster(from).start : text_.size();
    line.end = to > from ? cluster(to - 1).end : line.start;
    // The line's end offset stops before its newline, though the newline cluster stays among the
    // line's runs.
    if (to > from && cluster(to - 1).newline) line.end = cluster(to - 1).start;
    // Pieces of runs, then visual order by level (rule L2 over the pieces).
    std::vector<UBiDiLevel> piece_levels;
    for (std::size_t k = from; k < to; ++k) {
      // A run cut by a wrap appears in both lines, each with its own range of clusters.
      if (line.runs.empty() || line.runs.back().run != order[k].run) {
        line.runs.push_back({order[k].run, order[k].cluster, order[k].cluster + 1});
        piece_levels.push_back(runs_[order[k].run].level);
      } else {
        line.runs.back().cluster_end = order[k].cluster + 1;
      }
      line.advance += cluster(k).advance;
    }
    // Counted from the end in text order, before the pieces are reordered, since the spaces that
    // hang are those at the wrap.
    for (std::size_t k = to; k-- > from;) {
      if (!cluster(k).whitespace) break;
      line.trailing_whitespace += cluster(k).advance;
    }
    if (!line.runs.empty()) {
      std::vector<std::int32_t> visual(line.runs.size());
      // The result lists piece numbers from left to right: levels 0, 1, 1 give 0, 2, 1, so the two
      // right-to-left pieces change places.
      ubidi_reorderVisual(piece_levels.data(), std::int32_t(piece_levels.size()), visual.data());
      std::vector<LineRun> sorted;
      for (std::int32_t v : visual) sorted.push_back(line.runs[std::size_t(v)]);
      line.runs = std::move(sorted);
      for (const LineRun& lr : line.runs) {
        line.ascent = std::max(line.ascent, runs_[lr.run].metrics.ascent);
        line.descent = std::max(line.descent, runs_[lr.run].metrics.descent);
      }
    } else {
      // A line without clusters has no run to measure.
      line.ascent = empty_metrics_.ascent;
      line.descent = empty_metrics_.descent;
    }
    lines_.push_back(std::move(line));
  };

  std::size_t line_start = 0;
  float width = 0;
  std::size_t k = 0;
  while (k < order.size()) {
    const LayoutCluster& c = cluster(k);
    // The indent narrows just the first line, which is the one being filled while no line has been
    // stored.
    const float room = max_advance ? *max_advance - (lines_.empty() ? indent_ : 0.0f) : 0.0f;
    // Whitespace never starts a new line and may pass the edge. Asking for k past line_start puts
    // at least one cluster on each line, so the loop advances even when a single cluster is wider
    // than the room.
    if (max_advance && k > line_start && !c.whitespace && width + c.advance > room) {
      // Back to the last opportunity on this line, else (when allowed) between clusters.
      std::size_t at = k;
      while (at > line_start && break_before_[cluster(at).start] == 0) --at;
      // With nowhere to break, the line is cut right before the cluster that does not fit. If that
      // is not allowed, it runs past the edge until the next opportunity.
      if (at == line_start && break_words_) at = k;
      if (at > line_start) {
        finish(line_start, at, true);
        line_start = at;
        width = 0;
        // Clusters after the break are measured again on the new line. At width 10 with 3 per
        // cluster, "ab cd" overflows at "c", which gives "ab " and then "cd".
        k = at;
        continue;
      }
    }
    width += c.advance;
    ++k;
    if (c.newline) {
      finish(line_start, k, false);
      line_start = k;
      width = 0;
    }
  }
  // The rest of the text makes the last line. An empty text still gets one line, and a text ending
  // in a newline gets an empty line after it. The test for no lines must come before the last one,
  // which reads a cluster that an empty text does not have.
  if (line_start < order.size() || lines_.empty() || cluster(order.size() - 1).newline)
    finish(line_start, order.size(), false);
}

void ParagraphLayout::align(LineAlign align, std::optional<float> width) {
  for (auto& run : runs_) {
    for (auto& c : run.clusters) {
      // An earlier Justify widened both the cluster and its last glyph. Taking the extra off both
      // makes repeated calls start from natural widths instead of adding up.
      const float extra = c.advance - c.base_advance;
      if (extra != 0 && c.glyph_end > c.glyph_begin) run.glyphs[c.glyph_end - 1].advance -= extra;
      c.advance = c.base_advance;
    }
  }
  float w = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    LayoutLine& l = lines_[i];
    // The sum is made anew because Justify adds to it.
    l.advance = 0;
    for (const LineRun& lr : l.runs) {
      for (std::uint32_t c = lr.cluster_begin; c < lr.cluster_end; ++c)
        l.advance += runs_[lr.run].clusters[c].advance;
    }
    // Without a given width the widest line sets it, with its indent but without its trailing
    // spaces.
    w = std::max(w, l.advance - l.trailing_whitespace + (i == 0 ? indent_ : 0.0f));
  }
  if (width) w = *width;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    LayoutLine& l = lines_[i];
    const float indent = i == 0 ? indent_ : 0.0f;
    // For width 100, no indent and a line of 63 with 3 of trailing space, 40 is free: Center
    // starts at 20 and Right at 40. A line wider than the width makes this negative, and those two
    // then start left of the indent.
    const float free = w - indent - (l.advance - l.trailing_whitespace);
    switch (align) {
      case LineAlign::Left:
        l.offset = indent;
        break;
      case LineAlign::Center:
        l.offset = indent + free / 2;
        break;
      case LineAlign::Right:
        l.offset = indent + free;
        break;
      case LineAlign::Justify: {
        l.offset = indent;
        // Lines ended by a newline or by the end of the text keep their natural spacing, and so
        // does a line that already fills the width.
        if (!l.wrapped || free <= 0) break;
        // Widen the inner spaces; the trailing ones hang past the edge.
        std::vector<LayoutCluster*> spaces;
        std::vector<LayoutRun*> owners;
        float trailing = l.trailing_whitespace;
        std::vector<std::pair<LayoutRun*, LayoutCluster*>> logical;
        for (const LineRun& lr : l.runs) {
          for (std::uint32_t c = lr.cluster_begin; c < lr.cluster_end; ++c)
            logical.push_back({&runs_[lr.run], &runs_[lr.run].clusters[c]});
        }
        // The runs are in visual order, while the trailing spaces are the last in text order, so
        // the clusters are sorted back by offset.
        std::sort(logical.begin(), logical.end(),
                  [](const auto& a, const auto& b) { return a.second->start < b.second->start; });
        std::size_t inner_end = logical.size();
        while (inner_end > 0 && logical[inner_end - 1].second->whitespace && trailing > 0) --inner_end;
        for (std::size_t c = 0; c < inner_end; ++c) {
          if (logical[c].second->whitespace && !logical[c].second->newline) {
            spaces.push_back(logical[c].second);
            owners.push_back(logical[c].first);
          }
        }
        if (spaces.empty()) break;
        // Each space gets an equal share: 12 free over three spaces adds 4 to each.
        const float each = free / float(spaces.size());
        for (std::size_t s = 0; s < spaces.size(); ++s) {
          // Cluster and glyph grow by the same amount, so positions from clusters and from glyphs
          // agree; a space without glyphs widens only its cluster.
          spaces[s]->advance += each;
          if (spaces[s]->glyph_end > spaces[s]->glyph_begin)
            owners[s]->glyphs[spaces[s]->glyph_end - 1].advance += each;
        }
        l.advance += free;
        break;
      }
    }
  }
}

}  // namespace ostrel::text
