#pragma once
// The laid-out form of one text layer: what rendering, caret and hit queries, kerning queries and
// the type commands read. A value: it holds its own styles and shared references to font data, so
// it stays valid after the engine lock is released.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/text/font_data.hpp"

namespace ostrel::text {

// One face as a glyph run used it; never shared between runs, so a renderer may cache per entry.
struct GlyphFace {
  std::vector<std::int16_t> coords;  // normalised variation coordinates, 2.14 fixed point
  FontData font;                     // the font file's bytes
  std::uint32_t index = 0;           // face index inside `font`
  float size = 0;                    // pixels per em
  float skew = 0;                    // synthetic oblique angle in degrees
  bool embolden = false;
};

// The glyph origin on its baseline. Horizontal and vertical scale, baseline shift, faux styles and
// colour come from `styles[style]` at render time; the position holds none of them.
struct PlacedGlyph {
  std::uint32_t face = 0;
  std::uint32_t glyph = 0;
  float x = 0;
  float y = 0;
  std::uint32_t style = 0;
  // 0 horizontal text, 1 upright glyph of vertical text, 2 vertical text turned a quarter turn
  std::uint8_t orient = 0;
};

// An underline or strike-through of one glyph run; not normalised (x0 > x1 happens in vertical text).
struct DecorationRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  std::uint32_t style = 0;
};

struct ClusterInfo {
  std::uint64_t start = 0;  // byte offsets in the layer text
  std::uint64_t end = 0;
  std::uint64_t line = 0;
  float x = 0;        // left edge along the line, unrotated frame
  float advance = 0;  // width along the line, adjustments included
  bool rtl = false;
};

// Unrotated line frame: the line box is x0..x1 by baseline - ascent .. baseline + descent.
struct LineInfo {
  std::uint64_t start = 0;  // byte offsets; the line break is not included
  std::uint64_t end = 0;
  std::uint64_t paragraph = 0;
  float baseline = 0;
  float x0 = 0;
  float x1 = 0;
  float ascent = 0;
  float descent = 0;
};

struct TextLayout {
  std::vector<GlyphFace> faces;
  std::vector<PlacedGlyph> glyphs;  // line by line, run by run, cluster by cluster in visual order
  std::vector<DecorationRect> decorations;
  std::vector<LineInfo> lines;  // top line first
  std::vector<ClusterInfo> clusters;
  std::vector<doc::text::CharStyle> styles;  // one per character run, in run order
  float scale = 1;                           // points to pixels
  bool vertical = false;

  struct Rect {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };
  struct Caret {
    float x = 0;
    float top = 0;
    float bottom = 0;
    friend bool operator==(const Caret&, const Caret&) = default;
  };
  struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  // Union of the line boxes in layout space (turned for vertical text); none without lines.
  std::optional<Rect> bounds() const;
  // The same union in the unrotated line frame.
  std::optional<Rect> line_bounds() const;
  // Caret at a byte offset, in the unrotated line frame.
  Caret caret(std::uint64_t byte) const;
  // The caret's two end points, top first, in layout space.
  std::pair<Point, Point> caret_segment(std::uint64_t byte) const;
  // Byte offset nearest to a point (along, across) of the unrotated line frame.
  std::uint64_t hit_test_line(float along, float across) const;
};

}  // namespace ostrel::text
