#pragma once
// The font file reader: one face of a font file or collection, its names, tables, character map and
// variation axes, and the face at a pixel size and variation location for metrics, advances, bounds
// and unhinted outlines. Every read of hostile bytes is checked; what cannot be read gives no value.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/text/font_data.hpp"

struct hb_face_t;
struct hb_font_t;

namespace ostrel::text {

using GlyphId = std::uint32_t;

// Name-table ids the engine reads.
enum class NameId : std::uint16_t {
  family = 1,
  subfamily = 2,
  full_name = 4,
  postscript = 6,
  typographic_family = 16,
  typographic_subfamily = 17,
};

enum class FaceStyle : std::uint8_t { normal, italic, oblique };

// One variation axis as the font declares it, in user coordinates.
struct Axis {
  Tag tag = 0;
  float min = 0, def = 0, max = 0;
};

// A requested axis value in user coordinates ('wght' 650).
struct Variation {
  Tag tag = 0;
  float value = 0;
};

// Line and decoration metrics at a pixel size, y up: ascent above the baseline is positive, descent
// below it negative, as fonts store them.
struct FontMetrics {
  float units_per_em = 0;
  float ascent = 0, descent = 0, leading = 0;
  std::optional<float> cap_height, x_height;
  // Where sub- and superscripts sit: below and above the baseline, both positive.
  std::optional<float> subscript_offset, superscript_offset;
  float underline_offset = 0, underline_thickness = 0;
  float strikeout_offset = 0, strikeout_thickness = 0;
};

// The control box of a glyph's outline at a pixel size, y up.
struct GlyphBounds {
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// The receiver of an outline: five operations, coordinates in pixels with y up.
class Pen {
 public:
  virtual ~Pen() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float cx, float cy, float x, float y) = 0;
  virtual void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual void close() = 0;
};

// Faces in the data: the count of a collection ('ttcf'), 1 for a single font, 0 for anything else
// (and for a collection header whose offsets point outside the data).
unsigned face_count(std::span<const std::uint8_t> bytes);

class Face {
 public:
  // The face at `index`, or nothing when the data holds no such face.
  static std::optional<Face> open(FontData data, unsigned index = 0);

  const FontData& data() const;
  unsigned index() const;
  unsigned units_per_em() const;
  unsigned glyph_count() const;

  // The English string of the name id (Windows or Mac English first), else the first string the table
  // holds that decodes; nothing when there is none.
  std::optional<std::string> name(NameId id) const;
  // The table's bytes, empty when the face has none. The span lives as long as the face's data.
  std::span<const std::uint8_t> table(Tag tag) const;
  // The glyph the character map gives the character; nothing for none (glyph 0).
  std::optional<GlyphId> glyph(char32_t ch) const;
  // Feature tags of the GSUB table's feature list, in table order (repeats kept).
  std::vector<Tag> gsub_features() const;
  std::vector<Axis> axes() const;

  // CSS weight (OS/2 class, or the default of a 'wght' axis), style and stretch (1 = normal width).
  float weight() const;
  FaceStyle style() const;
  float stretch() const;

  // Normalised coordinates (F2Dot14 as integers, one per axis) of a location in user coordinates;
  // axes not named stay at their default. Empty when the face has no axes.
  std::vector<int> normalize(std::span<const Variation> location) const;

  // Raw vertical-layout reads, checked against the tables' sizes: the VORG vertical origin of a glyph
  // (font units), and its top side bearing from vmtx through vhea's count of long metrics.
  std::optional<int> vertical_origin(GlyphId glyph) const;
  std::optional<int> top_side_bearing(GlyphId glyph) const;

  // For shaping: the HarfBuzz face, owned by this value.
  hb_face_t* hb_face() const;

  struct State;

 private:
  explicit Face(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
  friend class SizedFont;
};

// A face at a pixel size (pixels per em) and a variation location (normalised coordinates; empty or
// all zero is the default instance). Values are in pixels, y up, unhinted.
class SizedFont {
 public:
  SizedFont(const Face& face, float size, std::span<const int> coords = {});
  ~SizedFont();
  SizedFont(SizedFont&&) noexcept;
  SizedFont& operator=(SizedFont&&) noexcept;
  SizedFont(const SizedFont&) = delete;
  SizedFont& operator=(const SizedFont&) = delete;

  const Face& face() const { return face_; }
  float size() const { return size_; }

  FontMetrics metrics() const;
  float advance(GlyphId glyph) const;
  float vertical_advance(GlyphId glyph) const;
  // Nothing for a glyph without ink or out of range.
  std::optional<GlyphBounds> bounds(GlyphId glyph) const;
  // Draws the glyph's outline; false for a glyph id the face does not have. A glyph with no contours
  // (a space) draws nothing and answers true.
  bool draw(GlyphId glyph, Pen& pen) const;

  // For shaping: the HarfBuzz font at this location. Its positions are in a fine unit of its own
  // (fractions of a font unit); multiplied by scale() they are pixels.
  hb_font_t* hb_font() const { return font_; }
  float scale() const { return scale_; }

 private:
  Face face_;
  float size_ = 0, scale_ = 0;
  hb_font_t* font_ = nullptr;
};

}  // namespace ostrel::text
