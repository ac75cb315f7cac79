/*
 * Lays out a text layer into placed glyphs, clusters, lines and decorations. The database overload
 * of layout first pins styles to exact faces; layout_runs then takes one paragraph at a time,
 * prepares its text, has build_paragraph shape it, breaks it and places its lines. Shaping knows
 * nothing of horizontal scale, manual or optical kerning and exact tab stops, so these are added
 * afterwards as adjustments per cluster. Prepared text keeps the byte lengths of the layer's text
 * apart from a direction mark in front, which lets offsets be mapped back by subtraction. Vertical
 * text is laid out as if horizontal and turned when its line is finished.
 */
#include "ostrel/text/layouter.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "harfbuzz_api.hpp"
#include "layout_hb.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/text/font_file.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/layout_font_source.hpp"
#include "ostrel/text/layout_style.hpp"
#include "ostrel/text/served.hpp"

namespace ostrel::text {

using doc::text::CharStyle;
using doc::text::ParagraphStyle;
using doc::text::TextAlign;

// Ranges are half open and include their line break, with CR LF taken as one. The rest after the
// last break is pushed even when empty, so the result has at least one range: "a\r\nb" gives [0,3)
// and [3,4), and "a\n" gives [0,2) and [2,2).
std::vector<std::pair<std::size_t, std::size_t>> split_paragraphs(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] != '\n') {
      continue;
    }
    out.emplace_back(start, i + 1);
    start = i + 1;
  }
  out.emplace_back(start, text.size());
  return out;
}

std::vector<std::string> fallback_families(bool protection,
                                           const std::vector<std::string>& collection_fallbacks) {
  std::vector<std::string> out{"Inter"};
  if (protection) out.insert(out.end(), collection_fallbacks.begin(), collection_fallbacks.end());
  return out;
}

// The stop lies beyond the pen, so a pen standing on a stop moves to the next: 36 with interval 36
// gives 72. The added 0.001 treats a pen that rounding left at 35.9995 as standing on 36, which
// avoids a tab of almost no width. An unusable interval or pen returns the pen itself, a tab of
// zero width.
float next_tab_stop(float pen, float interval) {
  if (!(interval > 0) || !std::isfinite(pen)) return pen;
  return interval + interval * std::floor((pen + 0.001f) / interval);
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// NaN fails the first comparison and infinity the second test, so the result can be used as a
// divisor.
float positive_or_one(float v) {
  return v > 0 && std::isfinite(v) ? v : 1.0f;
}

// Index of the last run whose start is not beyond `at`.
template <class Starts>
std::size_t run_at(const Starts& starts, std::uint64_t at) {
  // Starts ascend (equal for empty runs), so the search stays logarithmic on texts of many runs.
  const auto it = std::upper_bound(starts.begin(), starts.end(), at);
  // With starts 0, 5, 5, 9, offset 5 gives index 2: the empty run at index 1 is passed over in
  // favour of the one that holds the byte. Offsets before the first start, and an empty list, give
  // 0.
  return it == starts.begin() ? 0 : std::size_t(it - starts.begin()) - 1;
}

// Same-length uppercase only: the layer's byte offsets must stay valid in the layout text.
std::optional<char32_t> same_length_upper(char32_t c) {
  const auto up = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  std::string a, b;
  base::append_utf8(a, c);
  base::append_utf8(b, up);
  if (up == c || a.size() != b.size()) return std::nullopt;
  return up;
}

// A paragraph as handed to the builder. prefix is the byte length of the direction mark in front,
// which the layer's text does not have. tabs is filled in text order and must stay ascending,
// because it is searched by bisection.
struct Prepared {
  std::string text;
  std::size_t prefix = 0;
  std::vector<std::size_t> tabs;  // byte offsets in `text`
  struct SmallCap {
    std::size_t start, end;
    float size;
  };
  std::vector<SmallCap> small_caps;
};

// What one tab measured in a finished layout. need is the distance from the pen to the tab's stop
// in scaled units, while advance is unscaled, so hscale is required to compare them.
struct TabRecord {
  float advance = 0;  // laid out advance G
  float hscale = 1;   // g
  float need = 0;
};

// Borrowed views of layout_runs' locals, valid during that call. styles, run_starts and caps_mode
// are parallel, one entry for each style run, and styles must hold at least one entry because
// lookups clamp to size() - 1.
struct Ctx {
  const doc::TextLayer& layer;
  float scale;
  const std::vector<CharStyle>& styles;
  const std::vector<std::uint64_t>& run_starts;
  const std::vector<std::uint8_t>& caps_mode;
  const std::vector<std::string>& fallbacks;
  bool box;
  bool vertical;
};

// The brush index carries the style run's number through shaping, which is how a shaped run finds
// its style again.
float run_hscale(const Ctx& c, const LayoutRun& r) {
  return positive_or_one(
      c.styles[std::min<std::size_t>(r.brush.index, c.styles.size() - 1)].horizontal_scale);
}

// Pushes properties from general to special: whole run styles first, then vertical features,
// small-cap sizes and tab widths, the later pushes masked to the properties they change. This
// order matters, since the special ranges lie inside ranges already pushed by the run styles.
ParagraphLayout build_paragraph(const Ctx& c, LayoutContext& cx, LayoutFontSource& fonts,
                                const Prepared& prep, std::size_t ps, std::size_t content_end,
                                const std::vector<float>& tab_extra) {
  const std::size_t first = run_at(c.run_starts, ps);
  StyleProps defaults =
      style_props(c.styles[first], c.fallbacks, std::uint32_t(first), c.caps_mode[first], c.scale);
  ParagraphBuilder b(prep.text, defaults, c.box);
  for (std::size_t r = 0; r < c.styles.size(); ++r) {
    const std::uint64_t rs = c.run_starts[r];
    const std::uint64_t re = r + 1 < c.run_starts.size() ? c.run_starts[r + 1] : c.layer.text.size();
    // The run is clipped to the paragraph's content and moved to prepared offsets. A run [10,20)
    // in a longer paragraph starting at 12, with a three-byte mark in front, becomes [3,11).
    const std::uint64_t s = std::max<std::uint64_t>(rs, ps);
    const std::uint64_t e = std::min<std::uint64_t>(re, content_end);
    if (s >= e) continue;
    b.push(s - ps + prep.prefix, e - ps + prep.prefix,
           style_props(c.styles[r], c.fallbacks, std::uint32_t(r), c.caps_mode[r], c.scale), kPropAll);
  }
  StyleProps one;
  if (c.vertical) {
    // Upright and vertical-form ranges get the vert feature and their class in the brush.
    std::size_t from = prep.prefix;
    std::uint8_t cls = 0;
    std::size_t run = 0;
    auto flush = [&](std::size_t to) {
      if (cls == 0 || from >= to) return;
      StyleProps v;
      // The run's own features are listed again beside vert because the push sets the features
      // property as a whole; vert alone would lose choices such as kern off.
      v.features = feature_list(c.styles[run], c.caps_mode[run]);
      v.features.push_back({"vert", 1});
      v.brush = {std::uint32_t(run), cls};
      b.push(from, to, v, kPropFeatures | kPropBrush);
    };
    for (std::size_t at = prep.prefix; at < prep.text.size();) {
      const auto ch = base::decode_utf8(prep.text, at, base::Utf8Invalid::Byte);
      const std::uint8_t k = vertical_class(ch.value);
      // Going back to a layer offset by subtraction works because replacements made in the
      // prepared text keep their byte length. A change of run also ends the range, since features
      // and brush index depend on it.
      const std::size_t r = run_at(c.run_starts, ps + (at - prep.prefix));
      if (k != cls || r != run) {
        flush(at);
        from = at;
        cls = k;
        run = r;
      }
      at += ch.length;
    }
    flush(prep.text.size());
  }
  for (const auto& sc : prep.small_caps) {
    one.font_size = sc.size;
    b.push(sc.start, sc.end, one, kPropFontSize);
  }
  // A tab is one space in the prepared text. Letter spacing on that single byte gives it the width
  // that line breaking has to count.
  for (std::size_t t = 0; t < prep.tabs.size() && t < tab_extra.size(); ++t) {
    one.letter_spacing = tab_extra[t];
    b.push(prep.tabs[t], prep.tabs[t] + 1, one, kPropLetterSpacing);
  }
  return b.build(cx, fonts);
}

// Walks the broken lines in visual order with a pen in scaled units and notes for each tab met how
// far its stop is. The pen restarts on each line, so a tab that wraps is measured from its new
// line's start.
std::vector<TabRecord> tab_widths(const Ctx& c, const ParagraphLayout& pl,
                                  const std::vector<std::size_t>& tabs, float start_indent,
                                  float first_indent, float interval) {
  // A tab that turns up in no line keeps these values, which the caller's formula turns back into
  // a spacing of exactly one interval.
  std::vector<TabRecord> out(tabs.size(), TabRecord{interval, 1, interval});
  for (std::size_t li = 0; li < pl.lines().size(); ++li) {
    float pen = start_indent + (li == 0 ? first_indent : 0.0f);
    for (const LineRun& lr : pl.lines()[li].runs) {
      const LayoutRun& run = pl.runs()[lr.run];
      const float g = run_hscale(c, run);
      for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k) {
        // Clusters are indexed in logical order, so a right-to-left run is read from its end: the
        // range [4,7) gives 6, 5, 4.
        const std::uint32_t ci = run.rtl() ? lr.cluster_end - 1 - k : lr.cluster_begin + k;
        const LayoutCluster& cl = run.clusters[ci];
        const auto it = std::lower_bound(tabs.begin(), tabs.end(), cl.start);
        if (it != tabs.end() && *it == cl.start) {
          const float stop = next_tab_stop(pen, interval);
          out[std::size_t(it - tabs.begin())] = {cl.advance, g, stop - pen};
          pen = stop;
        } else {
          pen += g * cl.advance;
        }
      }
    }
  }
  return out;
}

// Top of the letter d of the run's font, else its cap height, else three quarters of its ascent.
std::optional<float> d_height(const LayoutRun& run) {
  if (run.font.data.empty()) return std::nullopt;
  hb::Face face = hb::open_face(run.font.data, run.font.index);
  if (harfbuzz().hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  hb::Font font = hb::open_font(face.get(), run.coords.data(), run.coords.size());
  // Converts font units to layout units: a top at 700 with 1000 units per em and size 20 gives 14.
  // The max keeps a face that reports zero units from dividing by zero.
  const float k = run.size / float(std::max(1u, harfbuzz().hb_face_get_upem(face.get())));
  hb_codepoint_t g = 0;
  hb_glyph_extents_t ext{};
  if (harfbuzz().hb_font_get_nominal_glyph(font.get(), 'd', &g) &&
      harfbuzz().hb_font_get_glyph_extents(font.get(), g, &ext) && ext.height != 0)
    return float(ext.y_bearing) * k;
  hb_position_t cap = 0;
  if (harfbuzz().hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap > 0)
    return float(cap) * k;
  return 0.75f * run.metrics.ascent;
}

bool font_has_smcp(LayoutFontSource& fonts, const CharStyle& s) {
  std::string family = s.font_family;
  auto f = fonts.match(family, std::clamp<std::uint16_t>(s.weight, 1, 1000), s.italic);
  // Inter stands in for a missing family here as it leads the fallbacks of the database overload.
  // With no font at all the answer is false, and small caps are then imitated.
  if (!f) f = fonts.match("Inter", std::clamp<std::uint16_t>(s.weight, 1, 1000), s.italic);
  if (!f) return false;
  hb::Face face = hb::open_face(f->data, f->index);
  hb_tag_t tags[64];
  unsigned offset = 0;
  for (;;) {
    // count goes in as the room in tags and comes back as the number written, while the return
    // value is the full total. With 150 features the calls start at 0, 64 and 128; the count of
    // zero test ends the loop if nothing more is delivered.
    unsigned count = 64;
    const unsigned total =
        harfbuzz().hb_ot_layout_table_get_feature_tags(face.get(), HB_OT_TAG_GSUB, offset, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
      if (tags[i] == HB_TAG('s', 'm', 'c', 'p')) return true;
    }
    offset += count;
    if (count == 0 || offset >= total) return false;
  }
}

// Vertical metrics of one run's face: where an upright glyph hangs from the top of its cell, and
// whether shaping substituted a vertical form.
class VerticalFace {
 public:
  // If the face cannot be opened, the defaults stay: one unit per em and an ascent share of 0.88,
  // which origin then falls back on.
  explicit VerticalFace(const LayoutRun& run) : size_(run.size) {
    face_ = Face::open(run.font.data, run.font.index);
    if (!face_) return;
    upem_ = float(std::max(1u, face_->units_per_em()));
    coords_.assign(run.coords.begin(), run.coords.end());
    const FontMetrics m = SizedFont(*face_, size_, coords_).metrics();
    // Descent is negative in these metrics, so the difference is the full height: 16 and -4 give
    // 20 and a ratio of 0.8.
    const float total = m.ascent - m.descent;
    if (total > 0 && std::isfinite(total)) ratio_ = std::clamp(m.ascent / total, 0.0f, 1.0f);
  }

  // Returns the distance from the top of the cell down to the glyph's baseline. The font's own
  // vertical origin comes first, then top side bearing plus the top of the outline, measured at
  // size upem_ so that both are in font units. With neither, NAN leads to the ascent share of the
  // size. An origin of 880 at 1000 units per em and size 20 gives 17.6.
  float origin(std::uint32_t glyph) const {
    std::optional<float> units;
    if (face_) {
      if (auto v = face_->vertical_origin(glyph)) {
        units = float(*v);
      } else if (auto tsb = face_->top_side_bearing(glyph)) {
        if (auto box = SizedFont(*face_, upem_, coords_).bounds(glyph)) units = box->y_max + float(*tsb);
      }
    }
    const float b = units ? *units * size_ / upem_ : NAN;
    return std::isfinite(b) ? b : ratio_ * size_;
  }

  // Compares the cluster's first shaped glyph with the plain glyph of its characters. A match
  // means shaping left the character as it was, so the font offered no vertical form.
  bool substituted(const std::string& text, const LayoutCluster& cl, const LayoutRun& run) const {
    if (!face_ || cl.glyph_end == cl.glyph_begin) return false;
    const std::uint32_t shaped = run.glyphs[cl.glyph_begin].id;
    for (std::size_t at = cl.start; at < cl.end;) {
      const auto ch = base::decode_utf8(text, at, base::Utf8Invalid::Byte);
      if (face_->glyph(ch.value) == std::optional<GlyphId>(shaped)) return false;
      at += ch.length;
    }
    return true;
  }

 private:
  std::optional<Face> face_;
  std::vector<int> coords_;
  float size_ = 0;
  float upem_ = 1;
  float ratio_ = 0.88f;
};

char32_t first_char(const std::string& text, const LayoutCluster& cl) {
  if (cl.start >= cl.end) return 0;
  return base::decode_utf8(text, cl.start, base::Utf8Invalid::Byte).value;
}

char32_t last_char(const std::string& text, const LayoutCluster& cl) {
  if (cl.start >= cl.end) return 0;
  // Steps back over UTF-8 continuation bytes to the lead byte, no further than the cluster's
  // start. For a three-byte full stop that is two steps.
  std::size_t at = cl.end - 1;
  while (at > cl.start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return base::decode_utf8(text, at, base::Utf8Invalid::Byte).value;
}

// Closing marks are treated as having their blank half behind them and opening marks in front,
// which decides whose width is halved when two marks meet in vertical text.
bool is_closing_mark(char32_t c) {
  switch (c) {
    case 0x3001:
    case 0x3002:
    case 0x3009:
    case 0x300B:
    case 0x300D:
    case 0x300F:
    case 0x3011:
    case 0x3015:
    case 0x3017:
    case 0x3019:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF0E:
    case 0xFF3D:
    case 0xFF5D:
      return true;
    default:
      return false;
  }
}

bool is_opening_mark(char32_t c) {
  switch (c) {
    case 0x3008:
    case 0x300A:
    case 0x300C:
    case 0x300E:
    case 0x3010:
    case 0x3014:
    case 0x3016:
    case 0x3018:
    case 0xFF08:
    case 0xFF3B:
    case 0xFF5B:
      return true;
    default:
      return false;
  }
}

// A style's face made exact: a chosen face is registered once as a private family of its own, so
// the layout, which matches faces by family, weight and slant only, finds exactly that face.
void resolve_style(FontDb& db, CharStyle& s) {
  if (s.postscript_name) {
    // The PostScript name may belong to another family than the one the style names. The style
    // moves to the face found by that name if the match is exact, or if its own family is absent
    // and the substitute's is present.
    const auto faces = db.faces(s.font_family);
    const bool carried = std::any_of(faces.begin(), faces.end(), [&](const FaceInfo& f) {
      return f.postscript_name == s.postscript_name;
    });
    if (!carried) {
      const ResolvedFont r = db.resolve_postscript(*s.postscript_name);
      if (r.exact || (!db.has_family(s.font_family) && db.has_family(r.family))) {
        s.font_family = r.family;
        s.weight = r.weight;
        s.italic = r.italic;
      }
    }
  }
  // There is no face to pin in an absent family. The style keeps its name after the request, and
  // the fallback families cover the text meanwhile.
  if (!db.has_family(s.font_family)) {
    served::request(s.font_family);
    return;
  }
  const auto faces = db.faces(s.font_family);
  // Clamping comes before the cast because converting a float outside the target's range is
  // undefined.
  const auto rounded = [](float w) { return std::uint16_t(std::clamp(std::round(w), 0.0f, 65535.0f)); };
  // The PostScript name decides first. The style name is tried next and must agree in weight and
  // slant too, as one name may occur at several weights. The first match in list order wins;
  // without one, ordinary matching by family, weight and slant applies.
  std::optional<std::size_t> chosen;
  if (s.postscript_name) {
    for (std::size_t i = 0; i < faces.size() && !chosen; ++i) {
      if (faces[i].postscript_name == s.postscript_name) chosen = i;
    }
  }
  if (!chosen && !s.font_style.empty()) {
    for (std::size_t i = 0; i < faces.size() && !chosen; ++i) {
      if (ascii_iequal(faces[i].style, s.font_style) && rounded(faces[i].weight) == s.weight &&
          faces[i].italic == s.italic)
        chosen = i;
    }
  }
  if (!chosen) return;
  // The database keeps the map, so later layouts reuse the registered name. The index from
  // db.faces is also used on the context's records, so both lists must have the same order.
  const auto key = std::make_pair(s.font_family, *chosen);
  auto& map = db.face_families();
  auto it = map.find(key);
  if (it == map.end()) {
    const auto id = db.context().family_id(s.font_family);
    const auto records = db.context().faces(*id);
    if (*chosen >= records.size()) return;
    FaceRecord record = records[*chosen];
    const auto bytes = record.data.bytes();
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
             (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
    };
    // be32 reads four bytes without a bounds check, so a size test has to precede each use.
    if (bytes.size() < 4) return;
    const std::uint32_t magic = be32(0);
    const bool single = magic == 0x00010000u || magic == make_tag('t', 'r', 'u', 'e') ||
                        magic == make_tag('O', 'T', 'T', 'O');
    if (single && record.index == 0) {
      // registered as it is
    } else if (magic == make_tag('t', 't', 'c', 'f')) {
      // A copy of the collection that holds the one face: count 1, its table directory first.
      const std::size_t slot = 12 + 4 * std::size_t(record.index);
      // A collection header has its face count at byte 8 and a 32-bit offset per face from byte
      // 12, so face 2 has its offset at 20. The minimum of 16 covers the bytes overwritten below.
      if (bytes.size() < 16 || bytes.size() < slot + 4) return;
      // Table offsets count from the start of the file, so the whole file is copied and patched in
      // place; cutting out one face would mean rewriting them.
      std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      const std::uint32_t offset = be32(slot);
      for (int k = 0; k < 4; ++k) {
        // Both numbers are written big-endian: the count becomes 0, 0, 0, 1, and an offset of
        // 0x00012345 becomes 0x00, 0x01, 0x23, 0x45.
        copy[8 + k] = k == 3 ? 1 : 0;
        copy[12 + k] = std::uint8_t(offset >> (24 - 8 * k));
      }
      record.data = FontData::take(std::move(copy));
      record.index = 0;
    } else {
      return;
    }
    std::string name = ".Zelvora Ostrel-face-" + std::to_string(*id) + "-" + std::to_string(*chosen);
    db.context().register_family(name, std::span<const FaceRecord>(&record, 1));
    it = map.emplace(key, std::move(name)).first;
  }
  // Weight and slant come from the face itself, so the request fits the family's single face
  // exactly and gives no cause for imitated bold.
  s.font_family = it->second;
  s.weight = rounded(faces[*chosen].weight);
  s.italic = faces[*chosen].italic;
}

bool is_blank_char(char32_t c) {
  return c == U' ' || c == 0xA0;
}

}  // namespace

TextLayout Layouter::layout(LayoutFontSource& fonts, const std::vector<std::string>& fallbacks,
                            const doc::TextLayer& layer, float resolution) {
  return layout_runs(fonts, fallbacks, layer, layer.char_runs(), resolution);
}

TextLayout Layouter::layout(FontDb& db, const doc::TextLayer& layer, float resolution) {
  // The runs are copied, so pinning a style to a private family changes this layout's styles and
  // leaves the layer's own names alone.
  auto runs = layer.char_runs();
  for (auto& run : runs) resolve_style(db, run.style);
  CollectionFontSource source(db.context());
  return layout_runs(source, fallback_families(db.missing_glyph_protection, db.fallbacks()), layer,
                     std::move(runs), resolution);
}

TextLayout Layouter::layout_runs(LayoutFontSource& fonts, const std::vector<std::string>& fallbacks,
                                 const doc::TextLayer& layer, std::vector<doc::text::TextRun> char_runs,
                                 float resolution) {
  TextLayout out;
  // Sizes are in points, 72 to the inch: a resolution of 144 gives 2. An unusable resolution
  // leaves points unscaled.
  const float scale = resolution > 0 && std::isfinite(resolution) ? resolution / 72.0f : 1.0f;
  out.scale = scale;
  out.vertical = layer.orientation == doc::text::Orientation::Vertical;
  const std::string& text = layer.text;
  const auto para_runs = layer.paragraph_runs();
  std::vector<std::uint64_t> run_starts, para_starts;
  std::uint64_t at = 0;
  for (const auto& r : char_runs) {
    run_starts.push_back(at);
    out.styles.push_back(r.style);
    at += r.len;
  }
  // A layer without runs still needs a style for the size of its empty line, and the index lookups
  // below rely on at least one entry.
  if (out.styles.empty()) {
    out.styles.push_back(layer.base_char_style());
    run_starts.push_back(0);
  }
  at = 0;
  for (const auto& r : para_runs) {
    para_starts.push_back(at);
    at += r.len;
  }
  std::vector<std::uint8_t> caps_mode;
  for (const CharStyle& s : out.styles) {
    // 0 stands for no small caps, 1 for the font's own smcp glyphs and 2 for capitals set smaller.
    // The font is searched just for runs that ask for small caps.
    caps_mode.push_back(s.caps != doc::text::Caps::SmallCaps ? 0 : font_has_smcp(fonts, s) ? 1 : 2);
  }
  const auto* box = layer.shape.as_box();
  const Ctx c{layer, scale, out.styles, run_starts, caps_mode, fallbacks, box != nullptr, out.vertical};

  // These three outlive the paragraph loop. placed turns true with the first line set down, and
  // pending gathers paragraph spacing until a line uses it: 6 after one paragraph and 4 before the
  // next push the line down by 10.
  float prev_baseline = 0;
  bool placed = false;
  float pending = 0;
  const auto paragraphs = split_paragraphs(text);
  for (std::size_t pi = 0; pi < paragraphs.size(); ++pi) {
    const auto [ps, pe] = paragraphs[pi];
    const ParagraphStyle pstyle =
        para_runs.empty() ? ParagraphStyle{} : para_runs[run_at(para_starts, ps)].style;
    // Break bytes are left out of shaping. A paragraph made of nothing but its break ends with
    // content_end equal to ps.
    std::size_t content_end = pe;
    while (content_end > ps && (text[content_end - 1] == '\n' || text[content_end - 1] == '\r'))
      --content_end;

    Prepared prep;
    // An invisible left-to-right or right-to-left mark in front fixes the paragraph's direction
    // whatever its first letter is. Other settings add nothing and leave prefix at 0.
    if (pstyle.direction == doc::text::TextDirection::Ltr) base::append_utf8(prep.text, 0x200E);
    if (pstyle.direction == doc::text::TextDirection::Rtl) base::append_utf8(prep.text, 0x200F);
    prep.prefix = prep.text.size();
    for (std::size_t b = ps; b < content_end;) {
      const auto ch = base::decode_utf8(text, b, base::Utf8Invalid::Byte);
      const CharStyle& s = out.styles[run_at(run_starts, b)];
      const std::uint8_t mode = caps_mode[run_at(run_starts, b)];
      // Code 3 is a line break inside the paragraph. It and the tab are swapped for single bytes,
      // so offsets behind them do not move.
      if (ch.value == 0x03) {
        prep.text.push_back('\n');
      } else if (ch.value == U'\t') {
        prep.tabs.push_back(prep.text.size());
        prep.text.push_back(' ');
      } else if (ch.valid && (s.caps == doc::text::Caps::AllCaps ||
                              (s.caps == doc::text::Caps::SmallCaps && mode == 2))) {
        const auto up = same_length_upper(ch.value);
        if (up) {
          const std::size_t from = prep.text.size();
          base::append_utf8(prep.text, *up);
          // A character may have a capital without being lower case itself, as titlecase digraphs
          // do; those keep their full size. A lower case letter at 10 pt and scale 2 becomes a
          // capital of size 14.
          if (s.caps == doc::text::Caps::SmallCaps && u_islower(UChar32(ch.value)))
            prep.small_caps.push_back({from, prep.text.size(), 0.7f * s.size_pt * scale});
        } else {
          prep.text.append(text, b, ch.length);
        }
      } else {
        prep.text.append(text, b, ch.length);
      }
      b += ch.length;
    }

    served::request_for_text(std::string_view(text).substr(ps, content_end - ps));

    // Breaking: box text within its width less the indents, narrowed by the paragraph's largest
    // horizontal scale since the library lays glyphs out unscaled.
    std::optional<float> max_advance;
    float hs = 1;
    if (box) {
      const float extent = out.vertical ? box->height : box->width;
      // The floor of 1 keeps the width positive when the indents use up the box. A width of 200
      // with indents of 20 and 20 leaves 160, which at a horizontal scale of 2 means breaking at
      // 80 unscaled.
      max_advance = std::max(extent - pstyle.start_indent_pt * scale - pstyle.end_indent_pt * scale, 1.0f);
      // Starting from 0 lets a scale below 1 count; starting from 1 would break a paragraph set at
      // 0.5 far too early.
      hs = 0;
      for (std::size_t r = 0; r < out.styles.size(); ++r) {
        const std::uint64_t rs = run_starts[r];
        const std::uint64_t re = r + 1 < run_starts.size() ? run_starts[r + 1] : text.size();
        // The last condition covers an empty paragraph at the end of the text, which no run
        // overlaps.
        const bool counts =
            (rs <= ps && ps < re) || (rs < content_end && re > ps) || r == run_at(run_starts, ps);
        if (counts) hs = std::max(hs, positive_or_one(out.styles[r].horizontal_scale));
      }
      if (!(hs > 0)) hs = 1;
    }
    const float interval = 36.0f * scale;
    // In a box tabs need a provisional width for breaking. Point text is not broken by width, so
    // its tabs start at zero and get their true width when the line is placed.
    std::vector<float> extra(prep.tabs.size(), box ? interval : 0.0f);
    const float first_indent = pstyle.first_line_indent_pt * scale;
    auto build_and_break = [&](const std::vector<float>& tab_extra) {
      ParagraphLayout pl = build_paragraph(c, context_, fonts, prep, ps, content_end, tab_extra);
      // The indent has to be set before breaking because it narrows the first line. Like the
      // width, it is divided by hs to be in unscaled units.
      if (first_indent != 0) pl.set_first_line_indent(first_indent / hs);
      pl.break_lines(max_advance ? std::optional<float>(*max_advance / hs) : std::nullopt);
      return pl;
    };
    ParagraphLayout pl = build_and_break(extra);
    if (box && !prep.tabs.empty()) {
      const float si = pstyle.start_indent_pt * scale;
      const auto first_records = tab_widths(c, pl, prep.tabs, si, first_indent, interval);
      std::vector<float> need;
      for (const auto& r : first_records) need.push_back(r.need);
      // Tab widths depend on the line breaks and the breaks on the tab widths, so this repeats
      // until the measured needs agree with those put in, within 0.01. After four trials without
      // agreement the first layout, with its provisional widths, stays.
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<float> widths;
        for (std::size_t t = 0; t < first_records.size(); ++t) {
          // The first pass gave a tab the space's own advance plus one interval, so subtracting
          // the interval leaves the bare space. With need 30, scale 1, advance 41 and interval 36,
          // the space is 5 wide and the spacing becomes 25.
          widths.push_back(need[t] / first_records[t].hscale - (first_records[t].advance - interval));
        }
        ParagraphLayout candidate = build_and_break(widths);
        const auto records = tab_widths(c, candidate, prep.tabs, si, first_indent, interval);
        bool settled = true;
        for (std::size_t t = 0; t < records.size(); ++t)
          settled = settled && std::fabs(records[t].need - need[t]) < 0.01f;
        if (settled) {
          pl = std::move(candidate);
          break;
        }
        for (std::size_t t = 0; t < records.size(); ++t) need[t] = records[t].need;
      }
    }
    if (box) {
      // The justified variants share one mode here; they differ in their last line, which is dealt
      // with when x0 and the spread are worked out.
      LineAlign a = LineAlign::Justify;
      if (pstyle.align == TextAlign::Left) a = LineAlign::Left;
      if (pstyle.align == TextAlign::Center) a = LineAlign::Center;
      if (pstyle.align == TextAlign::Right) a = LineAlign::Right;
      pl.align(a, *max_advance / hs);
    } else {
      pl.align(LineAlign::Left, std::nullopt);
    }

    // Line placement.
    if (placed) pending += pstyle.space_before_pt * scale;
    const CharStyle& first_style = out.styles[run_at(run_starts, ps)];
    const float first_size = first_style.size_pt * scale;
    // Offsets inside the direction mark map to the paragraph's start, and the upper clamp keeps
    // results off the line break. With ps 100 and a prefix of 3, offset 7 becomes 104.
    const auto map_offset = [&](std::size_t b) -> std::uint64_t {
      const std::size_t rel = b > prep.prefix ? b - prep.prefix : 0;
      return std::min<std::uint64_t>(ps + rel, content_end);
    };
    const auto& lines = pl.lines();
    for (std::size_t li = 0; li < lines.size(); ++li) {
      const LayoutLine& line = lines[li];
      const bool last_line = li + 1 == lines.size();
      float leading = 0;
      float line_max_size = 0;
      for (const LineRun& lr : line.runs) {
        const LayoutRun& run = pl.runs()[lr.run];
        const CharStyle& s = out.styles[std::min<std::size_t>(run.brush.index, out.styles.size() - 1)];
        // The largest leading on the line wins. Explicit leading is in points and needs scaling,
        // while run.size is scaled already, so automatic leading is a plain multiple: 12 at 1.2
        // gives 14.4.
        leading = std::max(leading, s.leading_pt ? *s.leading_pt * scale : run.size * pstyle.auto_leading);
        line_max_size = std::max(line_max_size, run.size);
      }
      if (line.runs.empty()) {
        leading = first_style.leading_pt ? *first_style.leading_pt * scale : first_size * pstyle.auto_leading;
      }
      float ascent = line.ascent, descent = line.descent;
      // A column is measured from its centre line, so both sides get half of the largest size.
      if (out.vertical) {
        ascent = descent = (line.runs.empty() ? first_size : line_max_size) / 2;
      } else if (ascent <= 0 && descent <= 0) {
        ascent = 0.8f * first_size;
        descent = 0.2f * first_size;
      }
      // In vertical text the baseline is the negated x of the column's centre line, so adding
      // leading moves to the left. A box from 0 to 100 with size 20 starts at -90, which is x =
      // 90; a leading of 30 then gives -60, which is x = 60. In point text the first baseline
      // stays at 0.
      float baseline = 0;
      if (!placed) {
        if (box && out.vertical) {
          // The first column's centre line half a font size inside the right edge.
          baseline = ascent - (box->x + box->width);
        } else if (box) {
          // The tallest letter d on the first line touches the top of the box. If no run yields a
          // height, the line's ascent is used.
          std::optional<float> h;
          for (const LineRun& lr : line.runs) {
            if (auto d = d_height(pl.runs()[lr.run])) h = std::max(h.value_or(*d), *d);
          }
          baseline = box->y + h.value_or(ascent);
        }
      } else {
        baseline = prev_baseline + leading + pending;
      }
      // This and the later lines of the paragraph overflow the box.
      if (box && !out.vertical && baseline > box->y + box->height + 0.5f) break;
      // The column's left edge is -(baseline + descent) and may pass the box by half a unit.
      // Leaving here, before the three lines below, keeps the state at the last line actually
      // placed.
      if (box && out.vertical && baseline + descent > 0.5f - box->x) break;
      pending = 0;
      prev_baseline = baseline;
      placed = true;

      // Slots: clusters in visual order.
      struct Slot {
        // The pointers lead into pl, which must not be rebuilt while slots are in use. growth is
        // the part of the width that horizontal scale adds: an advance of 10 at scale 1.5 has
        // scaled 15 and growth 5.
        const LayoutRun* run;
        const LayoutCluster* cl;
        float scaled, growth;
        bool blank, tab, upright;
      };
      std::vector<Slot> slots;
      for (const LineRun& lr : line.runs) {
        const LayoutRun& run = pl.runs()[lr.run];
        const float g = run_hscale(c, run);
        for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k) {
          const std::uint32_t ci = run.rtl() ? lr.cluster_end - 1 - k : lr.cluster_begin + k;
          const LayoutCluster& cl = run.clusters[ci];
          // Clusters of the direction mark count as blank too, so they take no optical kerning and
          // cannot end the visible part of a line.
          bool blank = cl.glyph_end == cl.glyph_begin || cl.end <= prep.prefix;
          if (!blank) {
            const auto ch = base::decode_utf8(prep.text, cl.start, base::Utf8Invalid::Byte);
            blank = is_blank_char(ch.value);
          }
          const bool tab = std::binary_search(prep.tabs.begin(), prep.tabs.end(), cl.start);
          slots.push_back({&run, &cl, cl.advance * g, cl.advance * (g - 1), blank, tab,
                           out.vertical && run.brush.cls != 0});
        }
      }
      // adj[i] is extra space behind slot i. The kerning loop leaves the last slot at 0, as it has
      // no neighbour.
      std::vector<float> adj(slots.size(), 0.0f);
      for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        const std::size_t r1 = run_at(run_starts, map_offset(slots[i].cl->start));
        const std::size_t r2 = run_at(run_starts, map_offset(slots[i + 1].cl->start));
        const CharStyle& s1 = out.styles[r1];
        const CharStyle& s2 = out.styles[r2];
        float kern = std::isfinite(s1.kern) ? s1.kern : 0.0f;
        const Slot& a = slots[i];
        const Slot& b = slots[i + 1];
        // Optical kerning compares two outlines, so both clusters must come from the same face at
        // the same axis settings and size. A manual kern, right-to-left runs, blanks and upright
        // glyphs rule it out, and the pair then gets just the manual value.
        if (s1.kerning == doc::text::Kerning::Optical && s2.kerning == doc::text::Kerning::Optical &&
            s1.kern == 0 && !a.run->rtl() && !b.run->rtl() && !a.blank && !b.blank && !a.upright &&
            !b.upright && !a.run->font.data.empty() && a.run->font.id == b.run->font.id &&
            a.run->font.index == b.run->font.index && a.run->coords == b.run->coords &&
            std::fabs(a.run->size - b.run->size) < 0.001f) {
          const auto v =
              optical_.pair(a.run->font.id, a.run->font.data, a.run->font.index, a.run->coords,
                            a.run->glyphs[a.cl->glyph_end - 1].id, b.run->glyphs[b.cl->glyph_begin].id);
          if (v) {
            const float size_pt = s1.size_pt;
            // Small text is set looser, in thousandths of the size: about 20.3 at 15 pt and below,
            // falling to 0 at 95 pt and above. The clamp also keeps the logarithm from going
            // negative.
            const float t = size_pt > 0 && std::isfinite(size_pt)
                                ? 11.0f * std::log(95.0f / std::min(std::max(size_pt, 15.0f), 95.0f))
                                : 0.0f;
            kern = kern + *v + t;
          }
        }
        // Thousandths of the first cluster's font size: 50 at size 20 gives 1.
        adj[i] = kern / 1000.0f * a.run->size;
      }
      {
        // Now that kerning is known, tabs are fitted to their stops again. With the pen at 30,
        // interval 36 and a space of 5, the tab gets 1 more. Its earlier value is overwritten, so
        // this loop must follow the kerning loop.
        float pen = pstyle.start_indent_pt * scale + (li == 0 ? first_indent : 0.0f);
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (slots[i].tab) adj[i] = next_tab_stop(pen, interval) - pen - slots[i].scaled;
          pen += slots[i].scaled + adj[i];
        }
      }
      // One past the last visible slot. A line of blanks alone gives 0, which makes the whole line
      // trailing.
      std::size_t trailing_from = 0;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].blank) trailing_from = i + 1;
      }
      float G = 0, T = 0, sum_adj = 0, sum_growth = 0;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        sum_adj += adj[i];
        sum_growth += slots[i].growth;
        if (i >= trailing_from) {
          G += slots[i].growth;
          if (slots[i].tab) T += adj[i];
        }
      }
      // Line advance is taken without trailing whitespace, so the widths of trailing tabs are left
      // out of the adjustments as well.
      const float D = sum_adj - T;
      const float A = line.advance - line.trailing_whitespace;
      const float O = line.offset;
      float x0 = 0;
      const TextAlign align = pstyle.align;
      if (!box) {
        // The scaled width of the inner glyphs counts when centring, or scaled lines drift.
        const float w = A + D + (sum_growth - G);
        if (align == TextAlign::Center || align == TextAlign::JustifyCenter)
          x0 = -w / 2;
        else if (align == TextAlign::Right || align == TextAlign::JustifyRight)
          x0 = -w;
        else
          x0 = pstyle.start_indent_pt * scale;
      } else {
        const float B = (out.vertical ? box->y : box->x) + pstyle.start_indent_pt * scale;
        // The library aligned the line without knowing of the adjustments, so right alignment
        // moves back by their full sum and centring by half. Its offset is in unscaled units;
        // adding (hs - 1) times O here makes it hs times O once O is added below.
        float S = B -
                  (align == TextAlign::Right    ? D
                   : align == TextAlign::Center ? D / 2
                                                : 0.0f) +
                  (hs - 1) * O;
        if (last_line) {
          // The space left on a justified last line. With 200 available, an advance of 60, hs 1
          // and no adjustments, 140 is free: the line starts 140 in for right and 70 in for
          // centre. Subtracting O cancels the library's own offset.
          const float F = *max_advance - hs * A - D;
          if (align == TextAlign::JustifyRight) S = B + F - O;
          if (align == TextAlign::JustifyCenter) S = B + F / 2 - O;
        }
        x0 = O + S;
      }

      // Emission, in the unrotated line frame; vertical glyphs are turned at the end of the line.
      const std::size_t line_index = out.lines.size();
      // glyph_slot and, in vertical text, vglyphs run parallel to out.glyphs from this index on,
      // so a glyph added for this line needs its entry in them.
      const std::size_t first_glyph = out.glyphs.size();
      // SIZE_MAX marks slots of the direction mark, which have no cluster in the output.
      std::vector<std::size_t> slot_cluster(slots.size(), SIZE_MAX);
      std::vector<float> slot_x(slots.size());
      std::vector<std::uint32_t> glyph_slot;
      // Kept for the turn at the end of the line: a is the scaled advance, b the distance from the
      // cell's top to the baseline, and c the height of the run's middle above the baseline.
      struct VGlyph {
        float a, b, c;
        bool upright;
      };
      std::vector<VGlyph> vglyphs;
      // Decorations wait here in line coordinates, because squeezing and spreading can still move
      // both of their ends.
      struct Deco {
        float from, to, offset, size, run_size;
        std::size_t first_slot, last_slot;
        std::uint32_t style;
        bool strike;
      };
      std::vector<Deco> decos;
      float pen = x0;
      std::size_t si = 0;
      for (const LineRun& lr : line.runs) {
        const LayoutRun& run = pl.runs()[lr.run];
        const CharStyle& style = out.styles[std::min<std::size_t>(run.brush.index, out.styles.size() - 1)];
        const std::uint32_t face = std::uint32_t(out.faces.size());
        // Bold is imitated when the font source asks for it, the style wants 600 or more and the
        // font found has 500 or less, so a font that is heavy already is not thickened.
        out.faces.push_back({run.coords, run.font.data, run.font.index, run.size, run.skew,
                             run.embolden && style.weight >= 600 && run.font.weight <= 500});
        std::optional<VerticalFace> vface;
        if (out.vertical) vface.emplace(run);
        const float g = run_hscale(c, run);
        const float run_from = pen;
        const std::size_t run_first_slot = si;
        for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k, ++si) {
          const LayoutCluster& cl = *slots[si].cl;
          slot_x[si] = pen;
          if (cl.end > prep.prefix) {
            slot_cluster[si] = out.clusters.size();
            out.clusters.push_back({map_offset(cl.start), map_offset(cl.end), line_index, pen,
                                    slots[si].scaled + adj[si], run.rtl()});
          }
          float glyph_pen = pen;
          const bool vertical_form = vface && run.brush.cls == 2 && vface->substituted(prep.text, cl, run);
          for (std::uint32_t gi = cl.glyph_begin; gi < cl.glyph_end; ++gi) {
            const LayoutGlyph& lg = run.glyphs[gi];
            // y grows downwards while glyph offsets point up, hence the subtraction.
            out.glyphs.push_back(
                {face, lg.id, glyph_pen + lg.x_offset, baseline - lg.y_offset, run.brush.index, 0});
            glyph_slot.push_back(std::uint32_t(si));
            if (vface) {
              const bool upright = run.brush.cls == 1 || vertical_form;
              vglyphs.push_back({lg.advance * g, upright ? vface->origin(lg.id) : 0.0f,
                                 (run.metrics.ascent - run.metrics.descent) / 2, upright});
            }
            // Inside a cluster the glyphs follow one another by their own advances. Kerning and
            // tab space go to pen below, so they land behind the whole cluster.
            glyph_pen += lg.advance * g;
          }
          pen += slots[si].scaled + adj[si];
        }
        // A run without clusters has nothing to draw under, and si - 1 needs at least one slot
        // behind it.
        if (si > run_first_slot) {
          if (run.underline)
            decos.push_back({run_from, pen, run.metrics.underline_offset, run.metrics.underline_size,
                             run.size, run_first_slot, si - 1, run.brush.index, false});
          if (run.strikethrough)
            decos.push_back({run_from, pen, run.metrics.strikethrough_offset, run.metrics.strikethrough_size,
                             run.size, run_first_slot, si - 1, run.brush.index, true});
        }
      }

      // Moves along the line, per slot: punctuation squeezing of vertical text, then the spread
      // of a JustifyAll last line. Glyphs and decorations move with their clusters.
      std::vector<float> shift(slots.size(), 0.0f);
      // The squeeze alone, per slot: a run's decoration ends where the cluster after it now starts,
      // so the decorations of two runs meet without overlapping whichever mark gave up its half.
      std::vector<float> squeeze(slots.size(), 0.0f);
      // The running total moves later slots back along the column. A closing bracket of width 20
      // followed by an opening one gives up 10, and everything from the opening bracket on moves
      // up by 10.
      float squeezed = 0;
      if (out.vertical) {
        for (std::size_t i = 1; i < slots.size(); ++i) {
          // Right-to-left neighbours give up nothing themselves but still follow the shift
          // gathered before them.
          if (slots[i - 1].run->rtl() || slots[i].run->rtl()) {
            shift[i] = -squeezed;
            continue;
          }
          const char32_t p = last_char(prep.text, *slots[i - 1].cl);
          const char32_t q = first_char(prep.text, *slots[i].cl);
          if (is_closing_mark(p) && (is_opening_mark(q) || is_closing_mark(q)))
            squeezed += (slots[i - 1].scaled + adj[i - 1]) / 2;
          else if (is_opening_mark(p) && is_opening_mark(q))
            squeezed += (slots[i].scaled + adj[i]) / 2;
          shift[i] = -squeezed;
        }
        // Copied before the spread is added, since decoration ends treat the two moves
        // differently.
        squeeze = shift;
      }
      float spread = 0;
      if (box && align == TextAlign::JustifyAll && last_line && slots.size() >= 2) {
        const float origin = out.vertical ? box->y : box->x;
        // pen - squeezed is where the line ends after squeezing, so width given up by punctuation
        // is available to the spread.
        const float free = origin + pstyle.start_indent_pt * scale + *max_advance - (pen - squeezed);
        if (free > 0) {
          spread = free;
          // The space goes into the gaps between slots, hence the minimum of two. With 30 free and
          // four slots the shifts are 0, 10, 20 and 30, so the last cluster reaches the far edge.
          const float step = free / float(slots.size() - 1);
          for (std::size_t i = 0; i < slots.size(); ++i) shift[i] += float(i) * step;
        }
      }
      if (squeezed != 0 || spread != 0) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (slot_cluster[i] != SIZE_MAX) out.clusters[slot_cluster[i]].x += shift[i];
        }
        // slot_x and the glyph positions are both still unshifted here, so they can be compared;
        // shifting slot_x along with the clusters would pick wrong owners.
        for (std::size_t k = 0; k < glyph_slot.size(); ++k) {
          PlacedGlyph& pg = out.glyphs[first_glyph + k];
          // The last cluster starting at or before the glyph owns it (marks may reach back).
          std::size_t owner = glyph_slot[k];
          while (owner + 1 < slots.size() && slot_x[owner + 1] <= pg.x + 0.001f) ++owner;
          while (owner > 0 && slot_x[owner] > pg.x + 0.001f) --owner;
          pg.x += shift[owner];
        }
        for (Deco& d : decos) {
          d.from += shift[d.first_slot];
          // At the end of the line there is no following cluster, so the last slot's own squeeze
          // is used. Where the last slot has 0 and the next -10, the end moves back by 10 and
          // meets the next run's start.
          const std::size_t next = d.last_slot + 1 < slots.size() ? d.last_slot + 1 : d.last_slot;
          d.to += shift[d.last_slot] - squeeze[d.last_slot] + squeeze[next];
        }
      }
      for (const Deco& d : decos) {
        // A thickness below one unit is raised to 1, so thin lines stay visible at small sizes.
        const float t = std::max(d.size, 1.0f);
        const CharStyle& style = out.styles[std::min<std::size_t>(d.style, out.styles.size() - 1)];
        if (!out.vertical) {
          // Offsets and baseline shift count upwards, so both are subtracted to move the line up.
          const float y0 = baseline - d.offset - style.baseline_shift_pt * scale;
          out.decorations.push_back({d.from, y0, d.to, y0 + t, d.style});
        } else if (!d.strike) {
          // Along the right edge of the em box.
          out.decorations.push_back(
              {-(baseline - d.run_size / 2), d.from, -(baseline - d.run_size / 2 - t), d.to, d.style});
        } else {
          out.decorations.push_back({-(baseline - t / 2), d.from, -(baseline + t / 2), d.to, d.style});
        }
      }
      if (out.vertical) {
        for (std::size_t k = 0; k < vglyphs.size(); ++k) {
          PlacedGlyph& pg = out.glyphs[first_glyph + k];
          const VGlyph& v = vglyphs[k];
          // Both values are saved first because x is overwritten before y is computed from it.
          const float old_x = pg.x, old_y = pg.y;
          if (v.upright) {
            // Centres the glyph on the column: a baseline of -90 and an advance of 20 put it from
            // x = 80 to 100. Its top stays at the old line position, with the baseline b further
            // down.
            pg.x = -baseline - v.a / 2;
            pg.y = old_x + v.b;
            pg.orient = 1;
          } else {
            // A quarter turn makes distance along the line into y. With a baseline of -90 and c =
            // 6, the glyph's baseline lies at x = 84, which brings the middle of its ascent and
            // descent to the centre line at 90.
            pg.x = -(old_y + v.c);
            pg.y = old_x;
            pg.orient = 2;
          }
        }
      }
      // The sum includes trailing slots, so the line's end below takes their tabs and growth out
      // again. It then matches the visible width used for alignment, plus spread and less
      // squeezing.
      const float E = sum_adj + sum_growth + spread - squeezed;
      out.lines.push_back({map_offset(line.start), map_offset(line.end), pi, baseline, x0, x0 + A + E - T - G,
                           ascent, descent});
    }
    // Space after the paragraph waits in pending until another line is placed, so it has no effect
    // behind the last one.
    if (placed) pending += pstyle.space_after_pt * scale;
  }
  return out;
}

}  // namespace ostrel::text
