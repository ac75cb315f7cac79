#include "tag_bounds.hpp"

#include <array>

#include "bytes.hpp"
#include "ostrel/cms/curve.hpp"
#include "ostrel/cms/lut.hpp"

namespace ostrel::cms::detail {
namespace {

// `count` items of `width` bytes from `at` lie within `size` bytes, asked without a product that
// a count and a width read from the file could overflow.
bool within(std::uint64_t size, std::uint64_t at, std::uint64_t count, std::uint64_t width) {
  return at <= size && (width == 0 || count <= (size - at) / width);
}

// A (offset, size) pair of 32-bit values at `at` names bytes inside `b`.
bool position_inside(Bytes b, std::size_t at) {
  return std::uint64_t{be32(b, at)} + be32(b, at + 4) <= b.size();
}

// A table of `count` positions from `table`, each naming bytes inside `b` that `check` (when
// given) passes.
bool positions_in_bounds(Bytes b, std::uint64_t table, std::uint64_t count, bool (*check)(Bytes) = nullptr) {
  if (!within(b.size(), table, count, 8)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(table + 8 * i);
    if (!position_inside(b, at)) return false;
    if (check && !check(b.subspan(be32(b, at), be32(b, at + 4)))) return false;
  }
  return true;
}

// textDescriptionType: the ASCII count, then (where the tag goes on) the Unicode count in 16-bit
// units. The ScriptCode part is a fixed field; readers take at most its 67 bytes.
bool desc_in_bounds(Bytes b) {
  if (b.size() < 12) return false;
  const std::uint64_t ascii = be32(b, 8);
  if (!within(b.size(), 12, ascii, 1)) return false;
  const std::uint64_t unicode_at = 12 + ascii;
  if (b.size() < unicode_at + 8) return true;
  return within(b.size(), unicode_at + 8, be32(b, unicode_at + 4), 2);
}

// multiLocalizedUnicodeType: every record inside the tag, and every string inside it.
bool mluc_in_bounds(Bytes b) {
  if (b.size() < 16) return false;
  const std::uint64_t count = be32(b, 8), record = be32(b, 12);
  if (count == 0) return true;
  if (record < 12 || !within(b.size(), 16, count, record)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(16 + i * record);
    if (std::uint64_t{be32(b, at + 8)} + be32(b, at + 4) > b.size()) return false;
  }
  return true;
}

// A segmented curve of a curve-set element: its break points, then each segment's samples or
// parameters.
bool segmented_curve_in_bounds(Bytes b) {
  if (b.size() < 12 || be32(b, 0) != sig("curf")) return false;
  const std::uint64_t segments = be16(b, 8);
  if (segments == 0 || !within(b.size(), 12, segments - 1, 4)) return false;
  std::uint64_t at = 12 + 4 * (segments - 1);
  for (std::uint64_t s = 0; s < segments; ++s) {
    if (!within(b.size(), at, 1, 12)) return false;
    const std::uint32_t kind = be32(b, static_cast<std::size_t>(at));
    std::uint64_t values = 0;
    if (kind == sig("parf")) {
      const std::uint16_t function = be16(b, static_cast<std::size_t>(at + 8));
      if (function > 2) return false;
      values = function == 0 ? 4 : 5;
    } else if (kind == sig("samf")) {
      values = be32(b, static_cast<std::size_t>(at + 8));
    } else {
      return false;
    }
    if (!within(b.size(), at + 12, values, 4)) return false;
    at += 12 + 4 * values;
  }
  return true;
}

bool processing_element_in_bounds(Bytes e) {
  if (e.size() < 12) return false;
  const std::uint32_t kind = be32(e, 0);
  const std::uint64_t in = be16(e, 8), out = be16(e, 10);
  if (kind == sig("cvst")) return positions_in_bounds(e, 12, in, segmented_curve_in_bounds);
  if (kind == sig("matf")) return within(e.size(), 12, in * out + out, 4);
  if (kind == sig("clut")) {
    if (in > 16 || e.size() < 28) return false;
    std::uint64_t nodes = out;
    for (std::uint64_t c = 0; c < in; ++c) {
      nodes *= e[static_cast<std::size_t>(12 + c)];
      if (nodes > e.size()) return false;
    }
    return within(e.size(), 28, nodes, 4);
  }
  return true;
}

// multiProcessElementsType: the position table, and each element inside the tag.
bool mpet_in_bounds(Bytes b) {
  return b.size() >= 16 && positions_in_bounds(b, 16, be32(b, 12), processing_element_in_bounds);
}

// dictType: the records, and the strings each names.
bool dict_in_bounds(Bytes b) {
  if (b.size() < 16) return false;
  const std::uint64_t count = be32(b, 8), record = be32(b, 12);
  if (record != 16 && record != 24 && record != 32) return false;
  if (!within(b.size(), 16, count, record)) return false;
  for (std::uint64_t i = 0; i < count; ++i)
    for (std::uint64_t p = 0; p < record; p += 8)
      if (!position_inside(b, static_cast<std::size_t>(16 + i * record + p))) return false;
  return true;
}

// The video card gamma tag of display profiles: a table of channels × entries × entry size, or a
// formula of nine numbers.
bool vcgt_in_bounds(Bytes b) {
  if (b.size() < 12) return false;
  const std::uint32_t kind = be32(b, 8);
  if (kind == 1) return b.size() >= 48;
  if (kind != 0 || b.size() < 18) return false;
  return within(b.size(), 18, std::uint64_t{be16(b, 12)} * be16(b, 14), be16(b, 16));
}

}  // namespace

bool tag_counts_in_bounds(std::span<const std::uint8_t> tag) {
  if (tag.size() < 4) return true;
  const std::uint32_t kind = be32(tag, 0);
  const std::uint64_t n = tag.size();
  switch (kind) {
    case sig("desc"): return desc_in_bounds(tag);
    case sig("mluc"): return mluc_in_bounds(tag);
    case sig("curv"):
    case sig("para"): return parse_curve(tag).has_value();
    case sig("mft1"):
    case sig("mft2"):
    case sig("mAB "):
    case sig("mBA "): return parse_lut(tag, LutDirection::DeviceToPcs).has_value();
    case sig("mpet"): return mpet_in_bounds(tag);
    case sig("dict"): return dict_in_bounds(tag);
    case sig("vcgt"): return vcgt_in_bounds(tag);
    // Colorant and named-colour tables: 8 bytes a channel; a count, then names of 32 bytes;
    // 32-byte names with 6 bytes of PCS and 2 of each device channel.
    case sig("chrm"): return n >= 12 && within(n, 12, be16(tag, 8), 8);
    case sig("clro"): return n >= 12 && within(n, 12, be32(tag, 8), 1);
    case sig("clrt"): return n >= 12 && within(n, 12, be32(tag, 8), 38);
    case sig("ncl2"):
      return n >= 84 && within(n, 84, be32(tag, 12), 38 + 2 * std::uint64_t{be32(tag, 16)});
    // A profile sequence: each description at least its 20-byte header; each identifier a position.
    case sig("pseq"): return n >= 12 && within(n, 12, be32(tag, 8), 20);
    case sig("psid"): return n >= 12 && positions_in_bounds(tag, 12, be32(tag, 8));
    default: return true;
  }
}

}  // namespace ostrel::cms::detail
