#include "ostrel/text/layouter.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "layout_hb.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/text/layout_style.hpp"

namespace ostrel::text {

using doc::text::CharStyle;
using doc::text::ParagraphStyle;
using doc::text::TextAlign;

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

float next_tab_stop(float pen, float interval) {
  if (!(interval > 0) || !std::isfinite(pen)) return pen;
  return interval + interval * std::floor((pen + 0.001f) / interval);
}

namespace {

float positive_or_one(float v) {
  return v > 0 && std::isfinite(v) ? v : 1.0f;
}

// Index of the last run whose start is not beyond `at`.
template <class Starts>
std::size_t run_at(const Starts& starts, std::uint64_t at) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] <= at) k = i;
  }
  return k;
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

struct TabRecord {
  float advance = 0;  // laid out advance G
  float hscale = 1;   // g
  float need = 0;
};

struct Ctx {
  const doc::TextLayer& layer;
  float scale;
  const std::vector<CharStyle>& styles;
  const std::vector<std::uint64_t>& run_starts;
  const std::vector<std::uint8_t>& caps_mode;
  const std::vector<std::string>& fallbacks;
  bool box;
};

float run_hscale(const Ctx& c, const LayoutRun& r) {
  return positive_or_one(
      c.styles[std::min<std::size_t>(r.brush.index, c.styles.size() - 1)].horizontal_scale);
}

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
    const std::uint64_t s = std::max<std::uint64_t>(rs, ps);
    const std::uint64_t e = std::min<std::uint64_t>(re, content_end);
    if (s >= e) continue;
    b.push(s - ps + prep.prefix, e - ps + prep.prefix,
           style_props(c.styles[r], c.fallbacks, std::uint32_t(r), c.caps_mode[r], c.scale), kPropAll);
  }
  StyleProps one;
  for (const auto& sc : prep.small_caps) {
    one.font_size = sc.size;
    b.push(sc.start, sc.end, one, kPropFontSize);
  }
  for (std::size_t t = 0; t < prep.tabs.size() && t < tab_extra.size(); ++t) {
    one.letter_spacing = tab_extra[t];
    b.push(prep.tabs[t], prep.tabs[t] + 1, one, kPropLetterSpacing);
  }
  return b.build(cx, fonts);
}

std::vector<TabRecord> tab_widths(const Ctx& c, const ParagraphLayout& pl,
                                  const std::vector<std::size_t>& tabs, float start_indent,
                                  float first_indent, float interval) {
  std::vector<TabRecord> out(tabs.size(), TabRecord{interval, 1, interval});
  for (std::size_t li = 0; li < pl.lines().size(); ++li) {
    float pen = start_indent + (li == 0 ? first_indent : 0.0f);
    for (const LineRun& lr : pl.lines()[li].runs) {
      const LayoutRun& run = pl.runs()[lr.run];
      const float g = run_hscale(c, run);
      for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k) {
        const std::uint32_t ci = run.rtl() ? lr.cluster_end - 1 - k : lr.cluster_begin + k;
        const LayoutCluster& cl = run.clusters[ci];
        auto it = std::find(tabs.begin(), tabs.end(), cl.start);
        if (it != tabs.end()) {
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
  if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  hb::Font font = hb::open_font(face.get(), run.coords.data(), run.coords.size());
  const float k = run.size / float(std::max(1u, hb_face_get_upem(face.get())));
  hb_codepoint_t g = 0;
  hb_glyph_extents_t ext{};
  if (hb_font_get_nominal_glyph(font.get(), 'd', &g) && hb_font_get_glyph_extents(font.get(), g, &ext) &&
      ext.height != 0)
    return float(ext.y_bearing) * k;
  hb_position_t cap = 0;
  if (hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap > 0)
    return float(cap) * k;
  return 0.75f * run.metrics.ascent;
}

bool font_has_smcp(LayoutFontSource& fonts, const CharStyle& s) {
  std::string family = s.font_family;
  auto f = fonts.match(family, std::clamp<std::uint16_t>(s.weight, 1, 1000), s.italic);
  if (!f) f = fonts.match("Inter", std::clamp<std::uint16_t>(s.weight, 1, 1000), s.italic);
  if (!f) return false;
  hb::Face face = hb::open_face(f->data, f->index);
  hb_tag_t tags[64];
  unsigned offset = 0;
  for (;;) {
    unsigned count = 64;
    const unsigned total =
        hb_ot_layout_table_get_feature_tags(face.get(), HB_OT_TAG_GSUB, offset, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
      if (tags[i] == HB_TAG('s', 'm', 'c', 'p')) return true;
    }
    offset += count;
    if (count == 0 || offset >= total) return false;
  }
}

bool is_blank_char(char32_t c) {
  return c == U' ' || c == 0xA0;
}

}  // namespace

TextLayout Layouter::layout(LayoutFontSource& fonts, const std::vector<std::string>& fallbacks,
                            const doc::TextLayer& layer, float resolution) {
  TextLayout out;
  const float scale = resolution > 0 && std::isfinite(resolution) ? resolution / 72.0f : 1.0f;
  out.scale = scale;
  out.vertical = layer.orientation == doc::text::Orientation::Vertical;
  const std::string& text = layer.text;
  const auto char_runs = layer.char_runs();
  const auto para_runs = layer.paragraph_runs();
  std::vector<std::uint64_t> run_starts, para_starts;
  std::uint64_t at = 0;
  for (const auto& r : char_runs) {
    run_starts.push_back(at);
    out.styles.push_back(r.style);
    at += r.len;
  }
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
    caps_mode.push_back(s.caps != doc::text::Caps::SmallCaps ? 0 : font_has_smcp(fonts, s) ? 1 : 2);
  }
  const auto* box = layer.shape.as_box();
  const Ctx c{layer, scale, out.styles, run_starts, caps_mode, fallbacks, box != nullptr};

  float prev_baseline = 0;
  bool placed = false;
  float pending = 0;
  const auto paragraphs = split_paragraphs(text);
  for (std::size_t pi = 0; pi < paragraphs.size(); ++pi) {
    const auto [ps, pe] = paragraphs[pi];
    const ParagraphStyle pstyle =
        para_runs.empty() ? ParagraphStyle{} : para_runs[run_at(para_starts, ps)].style;
    std::size_t content_end = pe;
    while (content_end > ps && (text[content_end - 1] == '\n' || text[content_end - 1] == '\r'))
      --content_end;

    Prepared prep;
    if (pstyle.direction == doc::text::TextDirection::Ltr) base::append_utf8(prep.text, 0x200E);
    if (pstyle.direction == doc::text::TextDirection::Rtl) base::append_utf8(prep.text, 0x200F);
    prep.prefix = prep.text.size();
    for (std::size_t b = ps; b < content_end;) {
      const auto ch = base::decode_utf8(text, b, base::Utf8Invalid::Byte);
      const CharStyle& s = out.styles[run_at(run_starts, b)];
      const std::uint8_t mode = caps_mode[run_at(run_starts, b)];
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

    // Breaking: box text within its width less the indents, narrowed by the paragraph's largest
    // horizontal scale since the library lays glyphs out unscaled.
    std::optional<float> max_advance;
    float hs = 1;
    if (box) {
      max_advance =
          std::max(box->width - pstyle.start_indent_pt * scale - pstyle.end_indent_pt * scale, 1.0f);
      hs = 0;
      for (std::size_t r = 0; r < out.styles.size(); ++r) {
        const std::uint64_t rs = run_starts[r];
        const std::uint64_t re = r + 1 < run_starts.size() ? run_starts[r + 1] : text.size();
        const bool counts =
            (rs <= ps && ps < re) || (rs < content_end && re > ps) || r == run_at(run_starts, ps);
        if (counts) hs = std::max(hs, positive_or_one(out.styles[r].horizontal_scale));
      }
      if (!(hs > 0)) hs = 1;
    }
    const float interval = 36.0f * scale;
    std::vector<float> extra(prep.tabs.size(), box ? interval : 0.0f);
    const float first_indent = pstyle.first_line_indent_pt * scale;
    auto build_and_break = [&](const std::vector<float>& tab_extra) {
      ParagraphLayout pl = build_paragraph(c, context_, fonts, prep, ps, content_end, tab_extra);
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
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<float> widths;
        for (std::size_t t = 0; t < first_records.size(); ++t) {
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
        leading = std::max(leading, s.leading_pt ? *s.leading_pt * scale : run.size * pstyle.auto_leading);
        line_max_size = std::max(line_max_size, run.size);
      }
      if (line.runs.empty()) {
        leading = first_style.leading_pt ? *first_style.leading_pt * scale : first_size * pstyle.auto_leading;
      }
      float ascent = line.ascent, descent = line.descent;
      if (ascent <= 0 && descent <= 0) {
        ascent = 0.8f * first_size;
        descent = 0.2f * first_size;
      }
      float baseline = 0;
      if (!placed) {
        if (box) {
          std::optional<float> h;
          for (const LineRun& lr : line.runs) {
            if (auto d = d_height(pl.runs()[lr.run])) h = std::max(h.value_or(*d), *d);
          }
          baseline = box->y + h.value_or(ascent);
        }
      } else {
        baseline = prev_baseline + leading + pending;
      }
      if (box && baseline > box->y + box->height + 0.5f) break;  // this and later lines overflow
      pending = 0;
      prev_baseline = baseline;
      placed = true;

      // Slots: clusters in visual order.
      struct Slot {
        const LayoutRun* run;
        const LayoutCluster* cl;
        float scaled, growth;
        bool blank, tab;
        std::uint32_t run_face;
      };
      std::vector<Slot> slots;
      for (const LineRun& lr : line.runs) {
        const LayoutRun& run = pl.runs()[lr.run];
        const float g = run_hscale(c, run);
        for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k) {
          const std::uint32_t ci = run.rtl() ? lr.cluster_end - 1 - k : lr.cluster_begin + k;
          const LayoutCluster& cl = run.clusters[ci];
          bool blank = cl.glyph_end == cl.glyph_begin || cl.end <= prep.prefix;
          if (!blank) {
            const auto ch = base::decode_utf8(prep.text, cl.start, base::Utf8Invalid::Byte);
            blank = is_blank_char(ch.value);
          }
          const bool tab = std::find(prep.tabs.begin(), prep.tabs.end(), cl.start) != prep.tabs.end();
          slots.push_back({&run, &cl, cl.advance * g, cl.advance * (g - 1), blank, tab, lr.run});
        }
      }
      std::vector<float> adj(slots.size(), 0.0f);
      for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        const std::size_t r1 = run_at(run_starts, map_offset(slots[i].cl->start));
        const std::size_t r2 = run_at(run_starts, map_offset(slots[i + 1].cl->start));
        const CharStyle& s1 = out.styles[r1];
        const CharStyle& s2 = out.styles[r2];
        float kern = std::isfinite(s1.kern) ? s1.kern : 0.0f;
        const Slot& a = slots[i];
        const Slot& b = slots[i + 1];
        if (s1.kerning == doc::text::Kerning::Optical && s2.kerning == doc::text::Kerning::Optical &&
            s1.kern == 0 && !a.run->rtl() && !b.run->rtl() && !a.blank && !b.blank &&
            !a.run->font.data.empty() && a.run->font.id == b.run->font.id &&
            a.run->font.index == b.run->font.index && a.run->coords == b.run->coords &&
            std::fabs(a.run->size - b.run->size) < 0.001f) {
          const auto v =
              optical_.pair(a.run->font.id, a.run->font.data, a.run->font.index, a.run->coords,
                            a.run->glyphs[a.cl->glyph_end - 1].id, b.run->glyphs[b.cl->glyph_begin].id);
          if (v) {
            const float size_pt = s1.size_pt;
            const float t = size_pt > 0 && std::isfinite(size_pt)
                                ? 11.0f * std::log(95.0f / std::min(std::max(size_pt, 15.0f), 95.0f))
                                : 0.0f;
            kern = kern + *v + t;
          }
        }
        adj[i] = kern / 1000.0f * a.run->size;
      }
      {
        float pen = pstyle.start_indent_pt * scale + (li == 0 ? first_indent : 0.0f);
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (slots[i].tab) adj[i] = next_tab_stop(pen, interval) - pen - slots[i].scaled;
          pen += slots[i].scaled + adj[i];
        }
      }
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
        const float B = box->x + pstyle.start_indent_pt * scale;
        float S = B -
                  (align == TextAlign::Right    ? D
                   : align == TextAlign::Center ? D / 2
                                                : 0.0f) +
                  (hs - 1) * O;
        if (last_line) {
          const float F = *max_advance - hs * A - D;
          if (align == TextAlign::JustifyRight) S = B + F - O;
          if (align == TextAlign::JustifyCenter) S = B + F / 2 - O;
        }
        x0 = O + S;
      }

      // Emission.
      const std::size_t line_index = out.lines.size();
      const std::size_t first_glyph = out.glyphs.size();
      std::vector<std::size_t> slot_cluster(slots.size(), SIZE_MAX);
      float pen = x0;
      float glyph_pen = x0;
      std::size_t si = 0;
      for (const LineRun& lr : line.runs) {
        const LayoutRun& run = pl.runs()[lr.run];
        const CharStyle& style = out.styles[std::min<std::size_t>(run.brush.index, out.styles.size() - 1)];
        const std::uint32_t face = std::uint32_t(out.faces.size());
        out.faces.push_back({run.coords, run.font.data, run.font.index, run.size, run.skew,
                             run.embolden && style.weight >= 600 && run.font.weight <= 500});
        const float g = run_hscale(c, run);
        const float run_from = pen;
        for (std::uint32_t k = 0; k < lr.cluster_end - lr.cluster_begin; ++k, ++si) {
          const LayoutCluster& cl = *slots[si].cl;
          if (cl.end > prep.prefix) {
            slot_cluster[si] = out.clusters.size();
            out.clusters.push_back({map_offset(cl.start), map_offset(cl.end), line_index, pen,
                                    slots[si].scaled + adj[si], run.rtl()});
          }
          for (std::uint32_t gi = cl.glyph_begin; gi < cl.glyph_end; ++gi) {
            const LayoutGlyph& lg = run.glyphs[gi];
            out.glyphs.push_back(
                {face, lg.id, glyph_pen + lg.x_offset, baseline - lg.y_offset, run.brush.index, 0});
            glyph_pen += lg.advance * g;
          }
          pen += slots[si].scaled + adj[si];
          glyph_pen = pen;
        }
        const auto decorate = [&](float offset, float size) {
          const float t = std::max(size, 1.0f);
          const float y0 = baseline - offset - style.baseline_shift_pt * scale;
          out.decorations.push_back({run_from, y0, pen, y0 + t, run.brush.index});
        };
        if (run.underline) decorate(run.metrics.underline_offset, run.metrics.underline_size);
        if (run.strikethrough) decorate(run.metrics.strikethrough_offset, run.metrics.strikethrough_size);
      }
      float spread = 0;
      if (box && align == TextAlign::JustifyAll && last_line && slots.size() >= 2) {
        const float free = box->x + pstyle.start_indent_pt * scale + *max_advance - pen;
        if (free > 0) {
          spread = free;
          const float step = free / float(slots.size() - 1);
          // A glyph moves with the last cluster that starts at or before it.
          for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slot_cluster[i] != SIZE_MAX) {
              out.clusters[slot_cluster[i]].x += float(i) * step;
            }
          }
          std::vector<float> slot_x(slots.size());
          float px = x0;
          for (std::size_t i = 0; i < slots.size(); ++i) {
            slot_x[i] = px;
            px += slots[i].scaled + adj[i];
          }
          for (std::size_t gidx = first_glyph; gidx < out.glyphs.size(); ++gidx) {
            std::size_t owner = 0;
            for (std::size_t i = 0; i < slots.size(); ++i) {
              if (slot_x[i] <= out.glyphs[gidx].x + 0.001f) owner = i;
            }
            out.glyphs[gidx].x += float(owner) * step;
          }
        }
      }
      const float E = sum_adj + sum_growth + spread;
      out.lines.push_back({map_offset(line.start), map_offset(line.end), pi, baseline, x0, x0 + A + E - T - G,
                           ascent, descent});
    }
    if (placed) pending += pstyle.space_after_pt * scale;
  }
  return out;
}

}  // namespace ostrel::text
