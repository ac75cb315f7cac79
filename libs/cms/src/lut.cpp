/*
 * Decodes ICC LUT tags into a Lut whose stages stand in evaluation order. parse_lut picks one of
 * two parsers by the type signature: the 'mft1' and 'mft2' types store their tables back to back,
 * while 'mAB ' and 'mBA ' locate each element by an offset. Sample tables are checked against the
 * bytes left before they are read, and a CLUT must also pass a size limit and the decode budget.
 * The curve, matrix and CLUT readers at the end take an offset from the tag start and serve the
 * second kind of tag.
 */
#include "ostrel/cms/lut.hpp"

#include <fmt/format.h>

#include <cmath>

#include "bytes.hpp"
#include "decode_budget.hpp"
#include "ostrel/cms/types.hpp"

namespace ostrel::cms {
namespace {

using detail::be16;
using detail::be32;
using detail::Bytes;

constexpr std::uint32_t MFT1 = 0x6D667431;  // 'mft1'
constexpr std::uint32_t MFT2 = 0x6D667432;  // 'mft2'
constexpr std::uint32_t MAB = 0x6D414220;   // 'mAB '
constexpr std::uint32_t MBA = 0x6D424120;   // 'mBA '
// 16,777,216 values, which is 64 MiB as floats.
constexpr std::size_t MAX_CLUT_VALUES = std::size_t{1} << 24;

CmsError invalid(const char* detail) { return CmsError::invalid(detail); }

// grid^inputs × outputs (or the product of the grids × outputs), or none past the table limit.
std::optional<std::size_t> clut_values(std::span<const std::size_t> grid, std::size_t outputs) {
  std::size_t n = outputs;
  for (std::size_t g : grid) {
    // Tested at each multiplication, so n cannot wrap. A 33-point grid with 3 inputs and 3 outputs
    // gives 107,811; a 17-point grid with 6 inputs passes the limit and gives none.
    if (__builtin_mul_overflow(n, g, &n) || n > MAX_CLUT_VALUES) return std::nullopt;
  }
  return n;
}

// `count` samples of `width` bytes from `at`, normalised; the bytes must be there.
std::vector<float> samples(Bytes b, std::size_t at, std::size_t count, std::size_t width) {
  std::vector<float> out(count);
  // Dividing by the largest code maps the top code to exactly 1. Any width other than 1 is read as
  // big-endian 16-bit.
  if (width == 1) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(b[at + i]) / 255.0f;
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(be16(b, at + 2 * i)) / 65535.0f;
  }
  return out;
}

bool fits(Bytes b, std::size_t at, std::size_t count, std::size_t width) {
  // Dividing the space left, instead of multiplying count by width, keeps a huge count from
  // wrapping. The first test must come first, or the subtraction could underflow.
  return at <= b.size() && count <= (b.size() - at) / width;
}

// i (or o) tables of n samples each, from `at`; advances `at`.
std::expected<Stage, CmsError> table_curves(Bytes b, std::size_t& at, std::size_t tables, std::size_t n,
                                            std::size_t width) {
  std::vector<Curve> curves;
  curves.reserve(tables);
  for (std::size_t i = 0; i < tables; ++i) {
    // samples does no bounds check, so this must come before it, for each table.
    if (!fits(b, at, n, width)) return std::unexpected(CmsError::truncated());
    curves.push_back(Curve::table(samples(b, at, n, width)));
    at += n * width;
  }
  return Stage(Stage::Curves{std::move(curves)});
}

// After the header come the input tables, the CLUT and the output tables with no gaps, so `at`
// runs on from one block to the next. 8-bit tables have 256 entries; the 16-bit type stores its
// two entry counts at bytes 48 and 50, which moves the data to 52.
std::expected<Lut, CmsError> parse_lut8_16(Bytes b, LutDirection direction, bool wide) {
  // Enough to read the three dimensions. The full header is checked after them, so bad dimensions
  // are reported ahead of a short tag.
  if (b.size() < 11) return std::unexpected(CmsError::truncated());
  const std::size_t i = b[8], o = b[9], g = b[10];
  if (i < 1 || i > 15 || o < 1 || o > 15 || g < 1) return std::unexpected(invalid("bad lut dimensions"));
  if (b.size() < 48) return std::unexpected(CmsError::truncated());
  std::array<double, 9> matrix{};
  for (std::size_t k = 0; k < 9; ++k) matrix[k] = detail::s15f16(b, 12 + 4 * k);
  std::size_t n = 256, m = 256, at = 48;
  const std::size_t width = wide ? 2 : 1;
  if (wide) {
    if (b.size() < 52) return std::unexpected(CmsError::truncated());
    n = be16(b, 48);
    m = be16(b, 50);
    if (n < 2 || n > 4096 || m < 2 || m > 4096) return std::unexpected(invalid("bad lut16 table size"));
    at = 52;
  }
  auto input = table_curves(b, at, i, n, width);
  if (!input) return std::unexpected(input.error());
  // These types store one grid size that holds for each input axis.
  const std::vector<std::size_t> grid(i, g);
  const auto count = clut_values(grid, o);
  if (!count) return std::unexpected(invalid("CLUT too large"));
  if (!fits(b, at, *count, width)) return std::unexpected(CmsError::truncated());
  // Taken after the length check, so a truncated tag uses up no budget, and before samples
  // allocates.
  if (!detail::DecodeBudget::take(*count)) return std::unexpected(invalid("CLUT too large"));
  Stage clut(Stage::Clut{Clut(grid, o, samples(b, at, *count, width))});
  at += *count * width;
  auto output = table_curves(b, at, o, m, width);
  if (!output) return std::unexpected(output.error());

  Lut lut{{}, i, o, wide ? LutKind::Lut16 : LutKind::Lut8};
  // The matrix takes effect only in the PCS-to-device direction with three inputs. An identity,
  // within 1e-6, adds no stage.
  if (i == 3 && direction == LutDirection::PcsToDevice) {
    bool identity = true;
    for (std::size_t k = 0; k < 9; ++k) {
      // In a row-major 3×3 matrix the diagonal is at indices 0, 4 and 8.
      const double id = k % 4 == 0 ? 1.0 : 0.0;
      if (!(std::abs(matrix[k] - id) < 1e-6)) identity = false;
    }
    if (!identity) lut.stages.push_back(Stage::matrix3(matrix));
  }
  lut.stages.push_back(std::move(*input));
  lut.stages.push_back(std::move(clut));
  lut.stages.push_back(std::move(*output));
  return lut;
}

// Offsets count from the start of the tag, and zero marks an absent element. A to B runs A curves,
// CLUT, M curves, matrix, B curves; B to A runs the same elements in reverse. Curves ahead of the
// CLUT number i, those after it o.
std::expected<Lut, CmsError> parse_lut_ab(Bytes b, bool a_to_b) {
  if (b.size() <= 9) return std::unexpected(CmsError::truncated());
  const std::size_t i = b[8], o = b[9];
  if (i < 1 || i > 15 || o < 1 || o > 15) return std::unexpected(invalid("bad lutAB dimensions"));
  if (b.size() < 32) return std::unexpected(CmsError::truncated());
  const std::size_t off_b = be32(b, 12), off_matrix = be32(b, 16), off_m = be32(b, 20), off_clut = be32(b, 24),
                    off_a = be32(b, 28);
  Lut lut{{}, i, o, LutKind::LutAb};
  // Both helpers append to lut.stages, so the order of the calls below is the order of evaluation.
  auto curves = [&](std::size_t offset, std::size_t count) -> std::expected<void, CmsError> {
    auto c = parse_curves_at(b, offset, count);
    if (!c) return std::unexpected(c.error());
    lut.stages.push_back(Stage(Stage::Curves{std::move(*c)}));
    return {};
  };
  auto push = [&](std::expected<Stage, CmsError> s) -> std::expected<void, CmsError> {
    if (!s) return std::unexpected(s.error());
    lut.stages.push_back(std::move(*s));
    return {};
  };
  std::expected<void, CmsError> r;
  if (a_to_b) {
    // Only a CLUT can change the channel count, so without one i must equal o. The A curves are
    // read only along with a CLUT, and the M curves only along with a matrix.
    if (off_clut != 0) {
      if (off_a == 0) return std::unexpected(invalid("lutAtoB with CLUT but no A curves"));
      if (!(r = curves(off_a, i))) return std::unexpected(r.error());
      if (!(r = push(lut_ab_clut(b, off_clut, i, o)))) return std::unexpected(r.error());
    } else if (i != o) {
      return std::unexpected(invalid("lutAtoB without CLUT changes channel count"));
    }
    if (off_matrix != 0) {
      if (!(r = curves(off_m, o))) return std::unexpected(r.error());
      if (!(r = push(lut_ab_matrix(b, off_matrix)))) return std::unexpected(r.error());
    }
    if (off_b == 0) return std::unexpected(invalid("lutAtoB without B curves"));
    if (!(r = curves(off_b, o))) return std::unexpected(r.error());
  } else {
    // B curves are required in both directions; here they come first and act on the inputs.
    if (off_b == 0) return std::unexpected(invalid("lutBtoA without B curves"));
    if (!(r = curves(off_b, i))) return std::unexpected(r.error());
    if (off_matrix != 0) {
      if (!(r = push(lut_ab_matrix(b, off_matrix)))) return std::unexpected(r.error());
      if (!(r = curves(off_m, i))) return std::unexpected(r.error());
    }
    if (off_clut != 0) {
      if (off_a == 0) return std::unexpected(invalid("lutBtoA with CLUT but no A curves"));
      if (!(r = push(lut_ab_clut(b, off_clut, i, o)))) return std::unexpected(r.error());
      if (!(r = curves(off_a, o))) return std::unexpected(r.error());
    } else if (i != o) {
      return std::unexpected(invalid("lutBtoA without CLUT changes channel count"));
    }
  }
  return lut;
}

}  // namespace

// For the 'mft' types the caller's direction decides whether the matrix is used. The other two
// carry their direction in the signature, and the argument is ignored.
std::expected<Lut, CmsError> parse_lut(std::span<const std::uint8_t> tag, LutDirection direction) {
  if (tag.size() < 4) return std::unexpected(CmsError::truncated());
  switch (const std::uint32_t type = be32(tag, 0)) {
    case MFT1:
      return parse_lut8_16(tag, direction, false);
    case MFT2:
      return parse_lut8_16(tag, direction, true);
    case MAB:
      return parse_lut_ab(tag, true);
    case MBA:
      return parse_lut_ab(tag, false);
    default:
      return std::unexpected(CmsError::unsupported(fmt::format("LUT type {}", detail::debug_quoted(sig_text(type)))));
  }
}

// Reads `count` curves stored one after another, each starting at a multiple of four bytes from
// the first.
std::expected<std::vector<Curve>, CmsError> parse_curves_at(std::span<const std::uint8_t> tag, std::size_t offset,
                                                            std::size_t count) {
  std::vector<Curve> curves;
  curves.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Tested only when another curve is due, so the padding after the last one may be missing.
    if (offset > tag.size()) return std::unexpected(CmsError::truncated());
    auto c = parse_curve(tag.subspan(offset));
    if (!c) return std::unexpected(c.error());
    curves.push_back(std::move(c->first));
    // c->second is the curve's length in bytes, rounded up to four: 14 becomes 16, 12 stays 12.
    offset += (c->second + 3) / 4 * 4;
  }
  return curves;
}

// Twelve s15Fixed16 numbers, 48 bytes: nine matrix entries by row, then three offsets from byte
// 36.
std::expected<Stage, CmsError> lut_ab_matrix(std::span<const std::uint8_t> tag, std::size_t offset) {
  if (offset > tag.size() || tag.size() - offset < 48) return std::unexpected(CmsError::truncated());
  Stage::Matrix m{std::vector<double>(9), std::vector<double>(3), 3, 3};
  for (std::size_t k = 0; k < 9; ++k) m.m[k] = detail::s15f16(tag, offset + 4 * k);
  for (std::size_t k = 0; k < 3; ++k) m.offset[k] = detail::s15f16(tag, offset + 36 + 4 * k);
  return Stage(std::move(m));
}

// The 20-byte header holds 16 grid bytes, one per possible axis, then the precision byte and
// padding. `inputs` must not exceed 16, or the grid loop would read into the precision;
// parse_lut_ab allows at most 15.
std::expected<Stage, CmsError> lut_ab_clut(std::span<const std::uint8_t> tag, std::size_t offset, std::size_t inputs,
                                           std::size_t outputs) {
  if (offset > tag.size() || tag.size() - offset < 20) return std::unexpected(CmsError::truncated());
  std::vector<std::size_t> grid(inputs);
  for (std::size_t k = 0; k < inputs; ++k) {
    grid[k] = tag[offset + k];
    if (grid[k] == 0) return std::unexpected(invalid("zero grid points"));
  }
  const auto count = clut_values(grid, outputs);
  if (!count) return std::unexpected(invalid("CLUT too large"));
  // Bytes per sample, so it serves directly as the width for fits and samples.
  const std::size_t precision = tag[offset + 16];
  if (precision != 1 && precision != 2)
    return std::unexpected(CmsError::invalid(fmt::format("CLUT precision {}", precision)));
  if (!fits(tag, offset + 20, *count, precision)) return std::unexpected(CmsError::truncated());
  if (!detail::DecodeBudget::take(*count)) return std::unexpected(invalid("CLUT too large"));
  return Stage(Stage::Clut{Clut(std::move(grid), outputs, samples(tag, offset + 20, *count, precision))});
}

}  // namespace ostrel::cms
