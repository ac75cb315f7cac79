#pragma once
// Photoshop path records: the 26-byte records of saved paths, the work path and the vector-mask
// and shape-outline layer blocks, grouped into subpaths of Bezier knots. Coordinates stay in record
// units (1.0 is the full canvas height or width); callers scale them to pixels.

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::psd::path {

struct PathRecord {
  std::uint16_t selector = 0;
  std::array<std::uint8_t, 24> payload{};  // big-endian, exactly as stored
  friend bool operator==(const PathRecord&, const PathRecord&) = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PsdKnot {
  Point in_ctrl;
  Point anchor;
  Point out_ctrl;
  bool linked = false;
  friend bool operator==(const PsdKnot&, const PsdKnot&) = default;
};

struct PsdSubpath {
  std::vector<PsdKnot> knots;
  // The shape-combining code of the subpath's length record; 0xFFFF when it had none.
  std::uint16_t operation = 0xFFFF;
  bool closed = false;
  friend bool operator==(const PsdSubpath&, const PsdSubpath&) = default;
};

struct PathData {
  std::vector<PathRecord> records;

  static PathData from_subpaths(const std::vector<PsdSubpath>& subpaths, bool initial_fill);
  std::vector<PsdSubpath> subpaths() const;
  std::vector<std::uint8_t> to_bytes() const;
  friend bool operator==(const PathData&, const PathData&) = default;
};

// Body of the "vmsk" and "vsms" layer blocks.
struct VectorMaskBlock {
  PathData path;
  std::uint32_t version = 3;
  std::uint32_t flags = 0;  // bit 0 inverted, bit 1 not linked, bit 2 disabled

  std::vector<std::uint8_t> to_bytes() const;
};

}  // namespace ostrel::psd::path
