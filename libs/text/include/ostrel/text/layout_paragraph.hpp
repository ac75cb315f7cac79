#pragma once
// The paragraph layout library the layouter stands on: a styled paragraph built from default
// properties and properties over byte ranges, shaped with HarfBuzz (fonts chosen per character
// from a family list, so missing glyphs fall back), bidi-ordered and line-broken with ICU, broken
// at an optional maximum advance and aligned. Lines, glyph runs, clusters and glyphs are then read
// back with their metrics. Positions are byte offsets into the paragraph's own text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/text/font_data.hpp"

namespace ostrel::text {

// A face the layout can set glyphs with.
struct LayoutFont {
  FontData data;
  std::uint32_t index = 0;  // face index in a collection
  std::uint64_t id = 0;     // identity of `data`: equal ids mean equal bytes
  float weight = 400;       // the face's own weight and slant, for synthesis
  bool italic = false;
};

// What the layout asks of the font collection.
class LayoutFontSource {
 public:
  virtual ~LayoutFontSource() = default;
  // The face of `family` nearest to the weight and slant; none when the family is unknown. The
  // generic names ("sans-serif", "serif" ...) name the collection's generic families.
  virtual std::optional<LayoutFont> match(std::string_view family, std::uint16_t weight, bool italic) = 0;
};

// An OpenType feature or variation setting; the tag is four ASCII bytes.
struct FontSetting {
  std::string tag;
  float value = 0;
  friend bool operator==(const FontSetting&, const FontSetting&) = default;
};

// The tag the layouter attaches to a styled range and reads back from every glyph run.
struct RunBrush {
  std::uint32_t index = 0;  // character run index
  std::uint8_t cls = 0;     // vertical class
  friend bool operator==(const RunBrush&, const RunBrush&) = default;
};

// The properties of a styled range.
struct StyleProps {
  std::vector<std::string> families;  // tried in order for every character
  float font_size = 16;               // pixels
  std::uint16_t weight = 400;
  bool italic = false;
  std::vector<FontSetting> features;
  std::vector<FontSetting> variations;
  float letter_spacing = 0;  // pixels after every cluster
  bool underline = false;
  bool strikethrough = false;
  RunBrush brush;
  std::optional<std::string> locale;  // BCP 47
  friend bool operator==(const StyleProps&, const StyleProps&) = default;
};

// Which fields of a StyleProps a ranged property sets.
enum PropField : unsigned {
  kPropFamilies = 1u << 0,
  kPropFontSize = 1u << 1,
  kPropWeight = 1u << 2,
  kPropStyle = 1u << 3,
  kPropFeatures = 1u << 4,
  kPropVariations = 1u << 5,
  kPropLetterSpacing = 1u << 6,
  kPropUnderline = 1u << 7,
  kPropStrikethrough = 1u << 8,
  kPropBrush = 1u << 9,
  kPropLocale = 1u << 10,
  kPropAll = (1u << 11) - 1,
};

enum class LineAlign : std::uint8_t { Left, Center, Right, Justify };

struct LayoutGlyph {
  std::uint32_t id = 0;
  float x_offset = 0;  // pixels, y up as fonts have it
  float y_offset = 0;
  float advance = 0;
};

struct LayoutCluster {
  std::size_t start = 0;  // byte range in the paragraph text
  std::size_t end = 0;
  float advance = 0;  // letter spacing and justification included
  bool whitespace = false;
  bool newline = false;           // a forced line break
  std::uint32_t glyph_begin = 0;  // into LayoutRun::glyphs; the cluster's glyphs in visual order
  std::uint32_t glyph_end = 0;
  float base_advance = 0;  // before justification
};

struct RunMetrics {
  float ascent = 0;  // pixels, positive
  float descent = 0;
  float underline_offset = 0;  // above the baseline, negative below
  float underline_size = 0;
  float strikethrough_offset = 0;
  float strikethrough_size = 0;
};

// One shaped item: a range of one style, one bidi level, one script and one face.
struct LayoutRun {
  LayoutFont font;
  std::vector<std::int16_t> coords;  // normalised variation coordinates, 2.14
  float size = 0;
  float skew = 0;  // synthetic oblique, degrees
  bool embolden = false;
  std::uint8_t level = 0;  // bidi level; odd is right-to-left
  RunMetrics metrics;
  RunBrush brush;
  bool underline = false;
  bool strikethrough = false;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<LayoutCluster> clusters;  // logical order
  std::vector<LayoutGlyph> glyphs;
  bool rtl() const { return (level & 1) != 0; }
};

// The part of one run that lies on a line.
struct LineRun {
  std::uint32_t run = 0;
  std::uint32_t cluster_begin = 0;  // logical order; visit backwards for a right-to-left run
  std::uint32_t cluster_end = 0;
};

struct LayoutLine {
  std::size_t start = 0;  // text range; a forced break at the end is left out
  std::size_t end = 0;
  float ascent = 0;
  float descent = 0;
  float advance = 0;              // sum of the cluster advances
  float trailing_whitespace = 0;  // advance of the whitespace that ends the line
  float offset = 0;               // alignment offset, first-line indent included
  bool wrapped = false;           // ended by breaking, not by a forced break or the text's end
  std::vector<LineRun> runs;      // visual order
};

class LayoutContext;

class ParagraphLayout {
 public:
  void set_first_line_indent(float indent) { indent_ = indent; }
  // Breaks at `max_advance` when given; a word wider than a line stays whole unless the
  // paragraph was built to break words.
  void break_lines(std::optional<float> max_advance);
  // Aligns within `width`, or within the widest line when none.
  void align(LineAlign align, std::optional<float> width);
  const std::vector<LayoutLine>& lines() const { return lines_; }
  const std::vector<LayoutRun>& runs() const { return runs_; }
  std::string_view text() const { return text_; }

 private:
  friend class ParagraphBuilder;
  std::string text_;
  std::vector<LayoutRun> runs_;
  std::vector<LayoutLine> lines_;
  std::vector<std::uint8_t> break_before_;  // per byte: 0 none, 1 allowed, 2 forced
  RunMetrics empty_metrics_;
  float indent_ = 0;
  bool break_words_ = false;
};

// Reusable shaping state: opened faces and scratch buffers, kept across paragraphs and layouts.
class LayoutContext {
 public:
  LayoutContext();
  ~LayoutContext();
  LayoutContext(const LayoutContext&) = delete;
  LayoutContext& operator=(const LayoutContext&) = delete;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class ParagraphBuilder {
 public:
  ParagraphBuilder(std::string text, StyleProps defaults, bool break_words = false);
  // Later pushes win over earlier ones where they overlap.
  void push(std::size_t start, std::size_t end, const StyleProps& props, unsigned fields);
  ParagraphLayout build(LayoutContext& cx, LayoutFontSource& fonts) const;

 private:
  struct Ranged {
    std::size_t start;
    std::size_t end;
    StyleProps props;
    unsigned fields;
  };
  std::string text_;
  StyleProps defaults_;
  bool break_words_;
  std::vector<Ranged> ranged_;
};

}  // namespace ostrel::text
