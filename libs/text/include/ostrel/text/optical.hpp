#pragma once
// Optical kerning: glyph shapes measured as side profiles in 48 horizontal bands, and the space
// between two neighbouring glyphs compared with the font's own spacing of a reference letter.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ostrel/text/font_data.hpp"

struct hb_font_t;

namespace ostrel::text::optical {

inline constexpr int kBands = 48;

// Height of band k above the baseline, in ems: the bands cover -0.25 em to 1.0 em evenly.
float band_height(int k);

// One glyph's side profile, in ems. A band without ink has no value on either side.
struct Profile {
  std::array<std::optional<float>, kBands> left;   // origin to the leftmost ink
  std::array<std::optional<float>, kBands> right;  // rightmost ink to the advance
  float advance = 0;
};

// The outline pen that collects straight segments in font units, y up.
struct Flatten {
  struct Segment {
    float x0, y0, x1, y1;
  };
  std::vector<Segment> segments;
  float start_x = 0, start_y = 0, x = 0, y = 0;

  void move_to(float px, float py);
  void line_to(float px, float py);
  void quad_to(float cx, float cy, float px, float py);
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float px, float py);
  void close();
};

// The profile of a glyph of an opened font (at its variation location); none when the face has
// no units per em or the glyph has no drawable outline data.
std::optional<Profile> profile(hb_font_t* font, std::uint32_t glyph);

// Hash of a face's identity, collection index and variation location.
std::uint64_t face_key(std::uint64_t font_id, std::uint32_t index, const std::vector<std::int16_t>& coords);

class Cache {
 public:
  Cache();
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Profile of a glyph, measured once per face key.
  std::optional<Profile> get(std::uint64_t key, hb_font_t* font, std::uint32_t glyph);

  // Kerning between two glyphs in thousandths of an em (negative tightens); none when the face
  // cannot be read, a glyph has no profile, the pair has no facing ink or the face no reference.
  std::optional<float> pair(std::uint64_t font_id, const FontData& data, std::uint32_t index,
                            const std::vector<std::int16_t>& coords, std::uint32_t left, std::uint32_t right);

  std::size_t profile_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::text::optical
