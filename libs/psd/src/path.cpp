/*
 * Translates between editable subpaths and the flat 26-byte records in which PSD stores vector
 * paths. A header record gives a subpath's knot count and kind, and its knots follow as single
 * records, so reading depends on record order. Coordinates pass through 32-bit fixed point with 24
 * fraction bits.
 */
#include "ostrel/psd/path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::psd::path {
namespace {

constexpr double kFixedOne = 16777216.0;  // 24 fraction bits

void put_be16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_be16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// Clamping comes before the cast because converting an out-of-range double to an integer is
// undefined. The result covers -128 to just under 128; NaN becomes 0, and 0.5 becomes 8388608.
std::int32_t to_fixed(double v) {
  const double scaled = std::round(v * kFixedOne);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

void put_coord(std::uint8_t* at, double v) {
  const auto u = static_cast<std::uint32_t>(to_fixed(v));
  at[0] = static_cast<std::uint8_t>(u >> 24);
  at[1] = static_cast<std::uint8_t>(u >> 16);
  at[2] = static_cast<std::uint8_t>(u >> 8);
  at[3] = static_cast<std::uint8_t>(u);
}

double get_coord(const std::uint8_t* at) {
  const std::uint32_t u = (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
                          (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
  // Going through the signed type restores negative values: 0xFF800000 is -8388608, which gives
  // -0.5.
  return static_cast<double>(static_cast<std::int32_t>(u)) / kFixedOne;
}

// Points are stored vertical coordinate first.
void put_point(std::uint8_t* at, const Point& p) {
  put_coord(at, p.y);
  put_coord(at + 4, p.x);
}

Point get_point(const std::uint8_t* at) { return Point{get_coord(at + 4), get_coord(at)}; }

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

PathData PathData::from_subpaths(const std::vector<PsdSubpath>& subpaths, bool initial_fill) {
  PathData data;
  data.records.push_back(PathRecord{6, {}});
  PathRecord fill{8, {}};
  put_be16(fill.payload.data(), initial_fill ? 1 : 0);
  data.records.push_back(fill);
  for (const PsdSubpath& sub : subpaths) {
    // The count field has 16 bits. Knots past 65535 are dropped, and the header states the reduced
    // number so that it matches the records that follow.
    const std::size_t count = std::min<std::size_t>(sub.knots.size(), 0xFFFF);
    PathRecord head{static_cast<std::uint16_t>(sub.closed ? 0 : 3), {}};
    put_be16(head.payload.data(), static_cast<std::uint16_t>(count));
    put_be16(head.payload.data() + 2, sub.operation);
    put_be16(head.payload.data() + 4, 1);
    data.records.push_back(head);
    for (std::size_t i = 0; i < count; ++i) {
      const PsdKnot& k = sub.knots[i];
      // Closed subpaths use 1 for linked knots and 2 for unlinked ones; open subpaths use 4 and 5.
      std::uint16_t selector = sub.closed ? (k.linked ? 1 : 2) : (k.linked ? 4 : 5);
      PathRecord rec{selector, {}};
      put_point(rec.payload.data(), k.in_ctrl);
      put_point(rec.payload.data() + 8, k.anchor);
      put_point(rec.payload.data() + 16, k.out_ctrl);
      data.records.push_back(rec);
    }
  }
  return data;
}

std::vector<PsdSubpath> PathData::subpaths() const {
  std::vector<PsdSubpath> out;
  // Knots still owed to the latest header. While it is above 0, knots join that subpath whatever
  // their kind.
  std::uint32_t pending = 0;
  for (const PathRecord& rec : records) {
    const std::uint16_t s = rec.selector;
    if (s > 5) continue;
    if (s == 0 || s == 3) {
      PsdSubpath sub;
      sub.closed = s == 0;
      sub.operation = get_be16(rec.payload.data() + 2);
      out.push_back(std::move(sub));
      pending = get_be16(rec.payload.data());
      continue;
    }
    const bool closed_kind = s == 1 || s == 2;
    // A knot beyond the announced count still joins the last subpath if both are open or both
    // closed. Otherwise it starts a new subpath, whose operation is set to 0xFFFF because no
    // header supplied one.
    if (pending == 0 && (out.empty() || out.back().closed != closed_kind)) {
      PsdSubpath sub;
      sub.closed = closed_kind;
      sub.operation = 0xFFFF;
      out.push_back(std::move(sub));
    }
    if (pending > 0) --pending;
    PsdKnot knot;
    knot.in_ctrl = get_point(rec.payload.data());
    knot.anchor = get_point(rec.payload.data() + 8);
    knot.out_ctrl = get_point(rec.payload.data() + 16);
    knot.linked = s == 1 || s == 4;
    out.back().knots.push_back(knot);
  }
  return out;
}

std::vector<std::uint8_t> PathData::to_bytes() const {
  std::vector<std::uint8_t> out;
  // Each record is a 2-byte selector and a 24-byte payload, room for three points of 8 bytes.
  out.reserve(records.size() * 26);
  for (const PathRecord& rec : records) {
    out.push_back(static_cast<std::uint8_t>(rec.selector >> 8));
    out.push_back(static_cast<std::uint8_t>(rec.selector));
    out.insert(out.end(), rec.payload.begin(), rec.payload.end());
  }
  return out;
}

std::vector<std::uint8_t> VectorMaskBlock::to_bytes() const {
  std::vector<std::uint8_t> out;
  // The 8 bytes are the version and flags that precede the path records.
  out.reserve(8 + path.records.size() * 26);
  append_u32(out, version);
  append_u32(out, flags);
  const auto body = path.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace ostrel::psd::path
