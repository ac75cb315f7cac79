#pragma once
// The AToB and BToA lookup-table tags of a profile (lut8 'mft1', lut16 'mft2', lutAtoB 'mAB ',
// lutBtoA 'mBA '), read straight into pipeline stages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/pipeline.hpp"

namespace ostrel::cms {

// The element type a table was read from: the directions decode the Lab connection space of a
// lut16 differently, and the writer chooses the element by it.
enum class LutKind : std::uint8_t { Lut8, Lut16, LutAb };

struct Lut {
  std::vector<Stage> stages;  // the processing elements in processing order
  std::size_t inputs = 0;     // 1..15
  std::size_t outputs = 0;    // 1..15
  LutKind kind = LutKind::LutAb;
  friend bool operator==(const Lut&, const Lut&) = default;
};

// Which way a tag converts; only the matrix of a lut8 or lut16 depends on it.
enum class LutDirection : std::uint8_t { DeviceToPcs, PcsToDevice };

// One tag from its offset, as long as its size.
std::expected<Lut, CmsError> parse_lut(std::span<const std::uint8_t> tag, LutDirection direction);

// `count` curves one after another from `offset`, each starting at a multiple of 4.
std::expected<std::vector<Curve>, CmsError> parse_curves_at(std::span<const std::uint8_t> tag, std::size_t offset,
                                                            std::size_t count);
// The matrix element: nine coefficients row by row, then three offsets.
std::expected<Stage, CmsError> lut_ab_matrix(std::span<const std::uint8_t> tag, std::size_t offset);
// The CLUT element with its grid, precision and values.
std::expected<Stage, CmsError> lut_ab_clut(std::span<const std::uint8_t> tag, std::size_t offset, std::size_t inputs,
                                           std::size_t outputs);

}  // namespace ostrel::cms
