#pragma once
// Puppet Warp: the opaque content of a layer bent like an elastic sheet by pins dragged to new
// places. A triangle mesh is laid over the content (its outline traced on a coarse signed distance
// field), an as-rigid-as-possible solver moves the vertices so the pins reach their targets, and the
// pixels and the layer mask are rendered through the deformed mesh.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/puppet/sparse.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::puppet {

using XY = std::array<double, 2>;

struct PuppetPin {
  XY src{};                      // rest position on the undeformed content
  XY dst{};                      // where it is dragged to
  std::optional<double> rotate;  // degrees, from +x towards +y
  std::int32_t depth = 0;        // where parts overlap, larger depths are drawn on top
};

enum class PuppetMode : std::uint8_t { Rigid, Normal, Distort };
enum class PuppetDensity : std::uint8_t { Fewer, Normal, More };
// ASCII letters folded to lower case, then the exact keyword.
std::optional<PuppetMode> parse_mode(std::string_view text);
std::optional<PuppetDensity> parse_density(std::string_view text);

struct PuppetParams {
  std::vector<PuppetPin> pins;
  double expansion = 2;  // px the mesh outline lies outside (or, negative, inside) the content
  PuppetMode mode = PuppetMode::Normal;
  PuppetDensity density = PuppetDensity::Normal;
};

// The occupancy grid of the content: cell (i, j) covers the pixels from origin + (i, j)·step to
// origin + (i + 1, j + 1)·step, and holds 1 where it holds content.
struct Field {
  std::int32_t origin_x = 0, origin_y = 0;
  std::int32_t step = 1;
  std::size_t cols = 1, rows = 1;
  std::vector<std::uint8_t> cells;

  // The grid over `content` grown by `grow` pixels (≥ 0), cells set where a pixel's alpha exceeds
  // 0.05 (every cell over the rectangle for a surface without alpha).
  static Field make(const raster::Surface& surface, const geom::Rect& content, double grow);
  // Negative inside the content, positive outside, zero half a cell outside the outermost content
  // cells' centres.
  std::vector<float> signed_distance() const;
};

// Squared distance, in cells, to the nearest cell whose byte is `label` (1e20 without one).
std::vector<double> edt(std::span<const std::uint8_t> cells, std::uint8_t label, std::size_t cols,
                        std::size_t rows);
// d[q] = min over p of (q − p)² + f[p], into `out`; v and z are working buffers of n and n + 1 entries.
void edt_1d(std::span<const double> f, std::span<double> out, std::span<std::size_t> v, std::span<double> z);

struct PuppetMesh {
  std::vector<geom::Point> vertices;  // rest positions, in band order
  std::vector<std::array<std::size_t, 3>> triangles;
  double spacing = 0;
};

// The mesh over the content of `rect`: an outline at roughly even spacing `expansion` px from the
// content's edge, a near-equilateral interior lattice, numbered for a small matrix bandwidth.
PuppetMesh build_mesh(const raster::Surface& surface, const geom::Rect& rect, PuppetDensity density,
                      double expansion);

class PuppetSolver {
 public:
  PuppetSolver(PuppetMesh mesh, std::span<const geom::Point> pins, const std::vector<bool>& rotates);

  std::vector<geom::Point> solve(std::span<const geom::Point> targets,
                                 std::span<const std::optional<double>> rotations, PuppetMode mode,
                                 std::size_t iterations) const;
  // The order the triangles are drawn in, later ones on top.
  std::vector<std::size_t> draw_order(std::span<const std::int32_t> depths,
                                      std::span<const geom::Point> pins) const;

  using Rotation = std::array<double, 4>;  // row-major 2 × 2
  std::vector<Rotation> local(std::span<const geom::Point> positions, PuppetMode mode,
                              std::span<const std::optional<double>> rotations) const;
  void global(std::span<const Rotation> rotations, std::span<const geom::Point> targets,
              std::vector<geom::Point>& positions) const;
  // The right-hand sides, x and y, of the linear system global solves.
  std::pair<std::vector<double>, std::vector<double>> right_hand_side(
      std::span<const Rotation> rotations, std::span<const geom::Point> targets) const;
  const Csr& system() const noexcept { return system_; }

  const PuppetMesh& mesh() const noexcept { return mesh_; }
  double pin_weight() const noexcept { return lambda_; }
  bool factored() const noexcept { return factor_.has_value(); }

 private:
  struct Binding {
    std::array<std::size_t, 3> v;
    std::array<double, 3> w;
  };
  PuppetMesh mesh_;
  std::vector<std::array<double, 3>> cot_;
  std::vector<Binding> bindings_;
  std::vector<std::vector<std::size_t>> pin_triangles_;
  std::vector<bool> anchored_;
  Csr system_;
  std::optional<BandChol> factor_;
  double lambda_ = 10000;
};

struct Deformed {
  PuppetMesh mesh;
  std::vector<geom::Point> positions;
  std::vector<std::size_t> order;
};
Deformed deform(const raster::Surface& surface, const geom::Rect& rect, const PuppetParams& params,
                std::size_t iterations);

raster::Surface render(const raster::Surface& surface, const geom::Rect& rect, const Deformed& deformed,
                       transform::Interp interp);
// A single-channel mask moved by the same mesh, its background value left where the content was.
raster::Surface render_mask(const raster::Surface& mask, const Deformed& deformed, transform::Interp interp);

// The largest deformed bounds the renderer takes: 2^30 pixels.
inline constexpr double DEFORMED_LIMIT = 1073741824.0;

struct Warped {
  raster::Surface pixels;
  std::optional<raster::Surface> mask;
};
// The surface and mask drawn through a deformation; none when the deformed mesh's bounds would pass
// DEFORMED_LIMIT; without a mesh, copies.
std::optional<Warped> warp_deformed(const raster::Surface& surface, const geom::Rect& rect,
                                    const Deformed& deformed, transform::Interp interp,
                                    const raster::Surface* mask);
// deform with 40 iterations, then warp_deformed.
std::optional<Warped> puppet_warp_with_mask(const raster::Surface& surface, const geom::Rect& rect,
                                            const PuppetParams& params, transform::Interp interp,
                                            const raster::Surface* mask);

}  // namespace ostrel::algo::puppet

namespace ostrel::base::json {
template <>
struct Record<algo::puppet::PuppetPin> {
  using P = algo::puppet::PuppetPin;
  static constexpr std::string_view name = "PuppetPin";
  static constexpr auto fields =
      field_list(field("src", &P::src), field("dst", &P::dst), field("rotate", &P::rotate, Presence::Default),
                 field("depth", &P::depth, Presence::Default));
};
extern template struct RecordCodec<algo::puppet::PuppetPin>;
}  // namespace ostrel::base::json
