#pragma once
// Where a smart object's contents sit on the canvas, as Photoshop keeps it twice: the descriptor of
// the "SoLd"/"SoLE" block and the binary placed-layer record "PlLd". Both carry the four corners of
// the placed contents and an envelope warp; the document keeps an affine placement, an optional
// projective one and the warp. Readers never fail: what cannot be read gives nothing or the
// identity.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "psd/smart_filters.hpp"

namespace ostrel::io::blocks {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
// Top-left, top-right, bottom-right, bottom-left corners, x before y.
using Quad = std::array<double, 8>;
// left, top, right, bottom
using Box = std::array<double, 4>;

// The fixed part of a placed-layer record.
struct PlacedRecord {
  std::string id;
  Quad quad{};
  std::size_t length = 0;  // id length + 89
};

// What a warp descriptor holds: no warp (none, or one that moves nothing), a warp, or nothing
// readable.
struct WarpRead {
  enum class Kind { NoWarp, Warp, Invalid };
  Kind kind = Kind::NoWarp;
  std::optional<geom::Warp> warp;
  static WarpRead invalid() { return {Kind::Invalid, std::nullopt}; }
};

WarpRead warp_of(const psd::descriptor::Descriptor& d);
std::optional<geom::Warp> parse_placed_warp(std::string_view key, ByteSpan data);
WarpRead parse_plld_warp(ByteSpan data);
// The "Idnt" id and the affine placement of a descriptor block; always a result.
std::pair<std::string, geom::Affine> parse_smart(std::string_view key, ByteSpan data);
std::optional<algo::transform::Homography> parse_smart_perspective(std::string_view key, ByteSpan data);
std::optional<PlacedRecord> plld_record(ByteSpan data);
// The affine map taking the box's top-left, top-right and bottom-left corners onto the quad's.
std::optional<geom::Affine> corners_affine(const Quad& quad, const Box& box);
std::optional<algo::transform::Homography> corners_perspective(const Quad& quad, double width, double height);
std::pair<geom::Affine, std::optional<algo::transform::Homography>> plld_transform(
    const Quad& quad, std::optional<std::pair<double, double>> size, const std::optional<geom::Warp>& warp);
// True when the quad's opposite corners sum alike within its tolerance.
bool is_parallelogram(const Quad& quad);

}  // namespace ostrel::io::blocks

namespace ostrel::io::smart_map {

// What an "SoLd" block reads as.
struct Placed {
  psd::descriptor::Descriptor descriptor;
  std::string id;      // the source's linked-file id
  std::string placed;  // this placed layer's id, which its filter caches are keyed by
  std::optional<FilterStack> filters;
  geom::Affine transform;
};

// What both placement writers take for one smart object.
struct PlacedInfo {
  std::optional<algo::transform::Homography> perspective;
  std::optional<psd::descriptor::Descriptor> filter_fx_desc;
  std::string id;
  std::string placed;
  geom::Affine transform;
  std::pair<double, double> size{0, 0};
  double resolution = 72;
  std::optional<geom::Warp> warp;
};

std::optional<Placed> parse_sold(blocks::ByteSpan data);
std::optional<std::pair<double, double>> stored_size(const psd::descriptor::Descriptor& d);
blocks::Quad quad_points(const PlacedInfo& info);
// The warp descriptor; a mesh of more than one patch is left out with a warning.
psd::descriptor::Value warp_desc(const std::optional<geom::Warp>& warp, std::vector<std::string>& warnings,
                                 double width, double height);
blocks::Bytes sold_bytes(const psd::descriptor::Descriptor* kept, const PlacedInfo& info,
                         std::vector<std::string>& warnings);
blocks::Bytes plld_bytes(const PlacedInfo& info, std::vector<std::string>& warnings);

}  // namespace ostrel::io::smart_map
