/*
 * Measures how far a source colour moves when it is converted to the destination and back.
 * new_check links two pipelines that both end in encoded Lab, one direct and one through the
 * destination, and samples their distance into a table where the source has few enough channels.
 * delta_e then interpolates in that table or, without one, runs both pipelines.
 */
#include "ostrel/cms/gamut.hpp"

#include <cmath>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

// The factors undo the 0..1 Lab encoding, and the offset of a and b cancels in the subtraction.
// Differences of 0.1 in L and 0.02 in a give 10 and 5.1, a distance of about 11.2.
float difference(const float* p, const float* q) {
  const float dl = 100.0f * (p[0] - q[0]), da = 255.0f * (p[1] - q[1]), db = 255.0f * (p[2] - q[2]);
  return std::sqrt(dl * dl + da * da + db * db);
}

std::optional<std::vector<std::size_t>> table_grid(ColorSpace space) {
  const std::size_t n = space.channels();
  if (space.kind() == ColorSpace::Gray) return std::vector<std::size_t>{256};
  if (space.kind() == ColorSpace::Unknown) return std::nullopt;
  // Fewer points per axis keep the size in check: 17^4 is 83521 nodes, against 35937 for 33^3.
  if (n == 4) return std::vector<std::size_t>(4, 17);
  if (n == 3) return std::vector<std::size_t>(3, 33);
  return std::nullopt;
}

}  // namespace

std::expected<GamutCheck, CmsError> GamutCheck::new_check(const Profile& source, const Profile& destination,
                                                          float threshold) {
  const Profile& lab = *Builtin(Builtin::LabD50).profile();
  const Intent relative = Intent::RelativeColorimetric;
  auto to_lab = transform::link_stages(source, lab, relative, false);
  if (!to_lab) return std::unexpected(to_lab.error());
  auto there = transform::link_stages(source, destination, relative, false);
  if (!there) return std::unexpected(there.error());
  auto back = transform::link_stages(destination, lab, relative, false);
  if (!back) return std::unexpected(back.error());
  std::vector<Stage> round = std::move(*there);
  // Cuts the colour to what the destination can hold. Without it, out-of-range values could travel
  // back unchanged and the colour would seem to fit.
  round.push_back(Stage(Stage::Clamp{}));
  round.insert(round.end(), std::make_move_iterator(back->begin()), std::make_move_iterator(back->end()));

  const std::size_t n = source.color_space.channels();
  GamutCheck check;
  check.to_lab = Pipeline{std::move(*to_lab), n, 0};
  check.to_lab.out_channels = channels_after(check.to_lab.stages, n);
  check.round_trip = Pipeline{std::move(round), n, 0};
  check.round_trip.out_channels = channels_after(check.round_trip.stages, n);
  if (auto grid = table_grid(source.color_space)) {
    check.table = Clut::sample(std::move(*grid), [&](std::span<const float> device) {
      float in[16] = {}, p[16], q[16];
      std::copy(device.begin(), device.end(), in);
      check.to_lab.eval(in, p);
      check.round_trip.eval(in, q);
      return difference(p, q);
    });
  }
  check.threshold_ = threshold;
  return check;
}

float GamutCheck::delta_e(std::span<const float> color) const {
  // The table covers 0..1 only, hence the clamp; the direct route below passes the values on as
  // they are.
  if (table) {
    float in[16] = {};
    for (std::size_t k = 0; k < table->inputs(); ++k) {
      float v = color[k];
      if (v < 0.0f) v = 0.0f;
      if (v > 1.0f) v = 1.0f;
      in[k] = v;
    }
    float out[16];
    table->eval(in, out);
    return out[0];
  }
  float in[16] = {}, p[16], q[16];
  std::copy_n(color.begin(), to_lab.in_channels, in);
  to_lab.eval(in, p);
  round_trip.eval(in, q);
  return std::hypot(std::hypot(100.0f * (p[0] - q[0]), 255.0f * (p[1] - q[1])), 255.0f * (p[2] - q[2]));
}

}  // namespace ostrel::cms
