#pragma once
// The faces text is laid out with: the text library's font database with its built-in faces and
// the system's fonts, built once per process on first need and shared. A text chunk is shaped as
// one paragraph of the text library (kerning, ligatures, joined scripts and bidi order), its
// characters' faces found family by family as the drawing lists them, then in the generic
// families and the database's fallbacks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ostrel/text/font_file.hpp"
#include "ostrel/text/layout_paragraph.hpp"
#include "render_tree.hpp"

namespace ostrel::text {
class FontDb;
}

namespace ostrel::io::svg::layout {

// Capitals as font-variant asks for them: from the face's features where it has them, else
// synthesised from its capitals at a smaller size.
enum class Caps : std::uint8_t { normal, small, all_small, petite, all_petite, unicase, titling };

// How a character stands in vertical text: upright, or turned a quarter clockwise (sideways);
// mixed takes the character's own orientation.
enum class Orientation : std::uint8_t { mixed, upright, sideways };

// The shared database; built on the first call (a second caller waits for the first).
text::FontDb& database();
// Faces in the shared database.
std::size_t face_count();

struct Font {
  std::vector<std::string> families;  // as the drawing lists them, generic names included
  float weight = 400;
  bool italic = false;
  bool kerning = true;  // font-kerning: none turns the font's pair kerning off
  double size = 12;
  double letter_spacing = 0;  // after every cluster
  double word_spacing = 0;    // after every space
  Caps caps = Caps::normal;
  std::vector<text::FontSetting> features;  // the other font-variant settings
  bool vertical = false;                    // characters set top to bottom
  Orientation orientation = Orientation::mixed;
  friend bool operator==(const Font&, const Font&) = default;
};

// One glyph of a shaped chunk; offsets in pixels, y down, from its cluster's pen position.
struct Glyph {
  std::uint32_t face = 0;  // into the shaper's faces
  text::GlyphId id = 0;
  double x = 0, y = 0;
  double shear = 0;    // the slant the layout synthesises for a face without one, as tan(angle)
  double stretch = 1;  // horizontal scale of the outline about the glyph's origin
  double embolden = 0;    // how much wider and taller the outline grows, for a face drawn bolder than it is
  bool sideways = false;  // turned a quarter clockwise about its origin (vertical text)
};

// Characters shaped together, as the chunk shows them.
// In vertical text the pen moves down the line, `advance` is along it, and glyph offsets are from
// the point where the pen meets the line's central baseline.
struct Cluster {
  std::size_t first = 0, last = 0;  // the characters it holds, indices into the chunk, last excluded
  double advance = 0;               // spacings included
  double spacing = 0;               // the letter and word spacing in `advance`
  bool upright = false;             // vertical text: stands upright rather than sideways
  // The line metrics of its face, in pixels above (ascent, x-height) and below (descent) the
  // alphabetic baseline; 0 without a face.
  double ascent = 0, descent = 0, x_height = 0;
  double subscript = 0, superscript = 0;  // how far below and above it sub- and superscripts sit
  std::vector<Glyph> glyphs;
};

// One text element's shaping, holding the database's lock for as long as it lives.
class Shaper {
 public:
  explicit Shaper(text::FontDb& db);
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // Shapes characters as one line, each with the font of `fonts[font_of[i]]` (neighbours with
  // equal fonts are shaped together, so they kern and join); the clusters come in visual order,
  // left to right.
  std::vector<Cluster> shape(std::u32string_view chars, const std::vector<std::size_t>& font_of,
                             const std::vector<Font>& fonts);
  // Appends a glyph's outline with its origin at (x, y), y down; the notdef glyph draws nothing.
  void draw(const Glyph& g, double x, double y, tree::PathData& out) const;

 private:
  struct Impl;
  text::FontDb& db_;
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::io::svg::layout
