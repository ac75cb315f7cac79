#pragma once
// The decoded, undeveloped raw image every maker decoder produces and the development consumes:
// the sample grid as the sensor delivered it, with its mosaic layout, levels, linearisation, gain
// maps, active area, crop, colour description, orientation, camera identity and the decoder's
// remarks. A plain value that owns everything and refers to no file bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/raw/color.hpp"
#include "ostrel/raw/identify.hpp"

namespace ostrel::raw {

// One DNG GainMap opcode: a grid of multiplicative gains over a rectangle of the active area.
struct GainMap {
  std::vector<float> gains;  // plane fastest, then horizontal point, then vertical point
  std::uint64_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint64_t plane = 0, planes = 0;
  std::uint64_t row_pitch = 0, col_pitch = 0;
  std::uint64_t points_v = 0, points_h = 0;
  double spacing_v = 0, spacing_h = 0;
  double origin_v = 0, origin_h = 0;
  std::uint64_t map_planes = 0;

  // None when the parameters are short or break the invariants.
  static std::optional<GainMap> parse(std::span<const std::uint8_t> params);
  // The gains of one image row, interpolated vertically; v in units of the active height.
  std::vector<float> row(std::uint64_t plane_index, double v) const;
};

// One DNG opcode that maps the values of the linear image (black subtracted, divided by the white
// range, within 0..1) over a rectangle of the active area: through a table or a polynomial, or by
// an offset or a factor per row or per column.
struct ValueMap {
  enum class Kind : std::uint8_t {
    Table,
    Polynomial,
    DeltaPerRow,
    DeltaPerColumn,
    ScalePerRow,
    ScalePerColumn
  };
  Kind kind = Kind::Table;
  std::uint64_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint64_t plane = 0, planes = 0;
  std::uint64_t row_pitch = 1, col_pitch = 1;
  // Table: the entries divided by 65535; per row or column: one delta or factor per row or column
  // step of the rectangle.
  std::vector<float> values;
  std::vector<double> coefficients;  // polynomial, constant term first
  // How many of the sensor's gain maps come before this map in the file: they are applied first.
  std::size_t after_gain_maps = 0;

  // None when the parameters of the opcode (MapTable 7, MapPolynomial 8, DeltaPerRow 10,
  // DeltaPerColumn 11, ScalePerRow 12, ScalePerColumn 13) are short or break the invariants, and for
  // every other opcode.
  static std::optional<ValueMap> parse(std::uint32_t id, std::span<const std::uint8_t> params);
};

struct Cfa {
  std::vector<std::uint8_t> pattern;  // row-major, width × height; 0 red, 1 green, 2 blue
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t origin_x = 0;
  std::uint64_t origin_y = 0;

  // Four letters of R, G and B, row by row.
  static std::optional<Cfa> bayer(std::string_view text);
  // Green where the pattern cannot be looked up.
  std::uint8_t color_at(std::uint64_t x, std::uint64_t y) const noexcept;
  // The colours of out.size() photosites of row y from column x on, as color_at gives them.
  void row_colors(std::uint64_t x, std::uint64_t y, std::span<std::uint8_t> out) const noexcept;
  // The colours at (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
  std::array<std::uint8_t, 4> phase(std::uint64_t x, std::uint64_t y) const noexcept;
  bool is_bayer() const noexcept;
};

struct BlackLevels {
  std::vector<float> values;  // per position of the repeat pattern, channel fastest
  std::vector<float> delta_h;  // per active-area column
  std::vector<float> delta_v;  // per active-area row
  std::uint64_t repeat_rows = 1;
  std::uint64_t repeat_cols = 1;

  static BlackLevels uniform(float v) { return BlackLevels{{v}, {}, {}, 1, 1}; }
};

struct Rect {
  std::uint64_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Sensor {
  std::vector<std::uint16_t> samples;  // row-major, channels interleaved, raw counts
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 1;
  std::optional<Cfa> cfa;
  BlackLevels black = BlackLevels::uniform(0);
  std::array<float, 3> white{65535, 65535, 65535};
  std::optional<std::vector<std::uint16_t>> linearization;
  Rect active_area;
  Rect crop;
  double baseline_exposure = 0;
  float tone_black = 0;
  std::vector<std::pair<float, float>> tone_curve;  // linear (input, output), inputs ascending
  std::vector<GainMap> gain_maps;
  std::vector<ValueMap> value_maps;  // in file order, interleaved with the gain maps as they record
  color::ColorInfo color;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::uint16_t orientation = 1;
  RawKind kind = RawKind::Dng;
  std::vector<std::string> warnings;

  // Whether the crop is non-empty and inside the sample grid, and the grid inside the samples.
  bool crop_fits() const noexcept;
  // The black of channel c at grid position (x, y): the repeat pattern from the active area's
  // corner plus the column and row deltas.
  float black_at(std::uint64_t x, std::uint64_t y, std::uint64_t c) const noexcept;
  std::uint16_t linearized(std::uint16_t v) const noexcept {
    if (!linearization || linearization->empty()) return v;
    return (*linearization)[std::min<std::size_t>(v, linearization->size() - 1)];
  }
};

}  // namespace ostrel::raw
