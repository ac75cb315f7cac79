#pragma once
// The geometry of Vanishing Point: perspective planes drawn as quads over a photo, rebuilt as planes
// in space seen by a pinhole camera, new planes folded off an edge of an existing one, and two ways
// of editing through them: a clone stamp whose source and brush follow the planes' perspective, and
// an image laid flat onto a plane.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::vanishing {

using Vec3 = std::array<double, 3>;

// A plane's corners in space, at unit distance from the camera, with the camera they were lifted for.
struct Lifted {
  std::array<Vec3, 4> corners;
  double cx = 0, cy = 0, focal = 0;
};

// How usable a drawn quad is as a plane.
enum class Status : std::uint8_t { Sound = 0, Doubtful = 1, Invalid = 2 };

// The quad of a plane in document pixels: top-left, top-right, bottom-right, bottom-left. Plane
// coordinates (u, v) run over [0, 1]², u from the first corner towards the second, v towards the
// fourth.
struct VpPlane {
  std::array<geom::Point, 4> corners;

  Lifted lift(geom::Point principal, double focal) const noexcept;
  // The focal length two perpendicular edge directions imply; none when an edge pair is parallel in
  // the image or the vanishing points do not allow one.
  std::optional<double> focal(geom::Point principal) const noexcept;
  Status check(geom::Point principal) const noexcept;
};

// The map from plane coordinates to the image and the plane's metric size: lengths in (u × width,
// v × height) are lengths on the plane, without perspective.
struct Frame {
  transform::Homography h;
  double width = 0, height = 0;
};

struct Scene {
  std::vector<VpPlane> planes;  // a later plane lies over an earlier one
  double focal = 1;
  geom::Point principal;

  // None when the plane's quad has no homography; the index must be in range.
  std::optional<Frame> frame(std::size_t plane) const;
  // The topmost plane holding the point (edges included).
  std::optional<std::size_t> plane_at(geom::Point p) const;
  // Folds a new plane off an edge (0 top, 1 right, 2 bottom, 3 left) at `angle` degrees to the
  // source plane, `depth` times as deep as the source is across the edge; none, with the scene
  // unchanged, when the new plane would reach behind the camera.
  std::optional<std::size_t> tear_off(std::size_t plane, int edge, double angle, double depth);
};

// Clones along the dab points from the source point's plane onto the first dab's plane, the brush a
// circle on the destination plane and the source following the offset in plane measure. Returns how
// many dabs changed the target.
std::size_t clone_stroke(const Scene& scene, raster::Surface& target, geom::Point source,
                         std::span<const geom::Point> dabs, double size, double hardness, double opacity);

// The source rectangle laid onto the plane: its width spans `width` in u from `at`, its pixels kept
// square on the plane, and whatever falls outside the plane transparent. None for a plane without a
// frame or an empty rectangle.
std::expected<std::optional<raster::Surface>, raster::AllocationError> paste(const Scene& scene,
                                                                             std::size_t plane,
                                                                             const raster::Surface& source,
                                                                             const geom::Rect& source_rect,
                                                                             geom::Point at, double width);

}  // namespace ostrel::algo::vanishing
