// Linking two profiles into a transform, black-point estimation, the white fix and the shared
// transform cache.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "ostrel/base/number_format.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

// Luminance Y of the black that ICC v4 fixes for the perceptual reference medium. black_point
// returns it without evaluating the profile.
constexpr double V4_PERCEPTUAL_BLACK = 0.0034731;

// Ordinary device classes pass at once. Device links, abstract and named-colour profiles pass only
// when their colour space is Lab and each LUT present has three channels on its PCS side: outputs
// for a2b, inputs for b2a.
bool passes_class(const Profile& p) {
  const auto kind = p.profile_class.kind();
  if (kind != ProfileClass::DeviceLink && kind != ProfileClass::Abstract && kind != ProfileClass::NamedColor)
    return true;
  if (p.color_space.kind() != ColorSpace::Lab) return false;
  for (const auto& lut : p.a2b) {
    if (lut && lut->outputs != 3) return false;
  }
  for (const auto& lut : p.b2a) {
    if (lut && lut->inputs != 3) return false;
  }
  return true;
}

// Display profiles older than version 4 count as adapted to D50, whatever white they record, so
// the absolute intent scales by their media white only from version 4 on.
Xyz effective_white(const Profile& p) {
  if (p.version[0] < 4 && p.profile_class.kind() == ProfileClass::Display) return D50;
  return p.media_white;
}

std::string debug_xyz(const Xyz& v) {
  return fmt::format("[{}, {}, {}]", base::format_debug(v[0]), base::format_debug(v[1]), base::format_debug(v[2]));
}

bool has_a2b(const Profile& p) {
  return std::ranges::any_of(p.a2b, [](const auto& l) { return l.has_value(); });
}

// Row-major 3×3 matrix that scales X, Y and Z independently and then adds the offset.
Stage diagonal(const Xyz& scale, const Xyz& offset) {
  return Stage(Stage::Matrix{{scale[0], 0, 0, 0, scale[1], 0, 0, 0, scale[2]},
                             {offset[0], offset[1], offset[2]},
                             3,
                             3});
}

// Profiles are identified by content hash, so two separately loaded copies of one profile share an
// entry.
struct Key {
  std::uint64_t source;
  std::uint64_t destination;
  TransformOptions options;
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    // Multiplying the source makes the order count: without it A to B and B to A would collide,
    // and a profile linked to itself would cancel to zero. The intent is shifted by two to leave
    // the low bits to the two flags.
    return k.source * 31 ^ k.destination ^ (static_cast<std::size_t>(k.options.intent) << 2 | k.options.bpc << 1 |
                                            k.options.full_precision);
  }
};

// The mutex guards the map alone; no transform is built while it is held.
struct Cache {
  std::mutex mutex;
  std::unordered_map<Key, TransformPtr, KeyHash> map;
};

Cache& cache() {
  // Never destroyed: worker threads may still be converting at exit.
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

namespace transform {

// White in normalised device values: full signal for RGB and gray, no ink for CMYK and CMY. A
// space without an entry gives nullopt, and with_options then skips the white fix.
std::optional<std::vector<float>> device_white(ColorSpace space) {
  switch (space.kind()) {
    case ColorSpace::Lab:
      return std::vector<float>{1.0f, 0.5f, 0.5f};
    case ColorSpace::Rgb:
      return std::vector<float>{1.0f, 1.0f, 1.0f};
    case ColorSpace::Gray:
      return std::vector<float>{1.0f};
    case ColorSpace::Cmyk:
      return std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f};
    case ColorSpace::Cmy:
      return std::vector<float>{0.0f, 0.0f, 0.0f};
    default:
      return std::nullopt;
  }
}

// Gives the Y of the profile's black, from 0 to 0.5. PCS-like spaces have black at zero, and v4
// LUT profiles use the fixed value for perceptual and saturation. Otherwise a black device colour
// is chosen and run through the device-to-PCS stages.
std::expected<double, CmsError> black_point(const Profile& p, Intent intent) {
  const auto space = p.color_space.kind();
  if (space == ColorSpace::Xyz || space == ColorSpace::Lab) return 0.0;
  if (has_a2b(p) && p.version[0] >= 4 && (intent == Intent::Perceptual || intent == Intent::Saturation))
    return V4_PERCEPTUAL_BLACK;
  auto to_pcs = p.device_to_pcs(intent);
  if (!to_pcs) return std::unexpected(to_pcs.error());
  const std::size_t channels = p.color_space.channels();
  // Zero in each channel is black for RGB and gray. The branch below replaces it for LUT profiles
  // of other spaces, where zero can mean bare paper.
  float black[16] = {};
  if (space != ColorSpace::Rgb && space != ColorSpace::Gray && has_a2b(p)) {
    auto back = p.pcs_to_device(intent == Intent::Saturation ? Intent::Saturation : Intent::RelativeColorimetric);
    if (!back) {
      // With no way back from the PCS, full colorant in each channel stands in for black.
      std::fill_n(black, channels, 1.0f);
    } else {
      Pipeline to_device;
      // Black is fed in as Lab, so a pipeline that starts from XYZ needs the conversion first.
      if (back->second == Pcs::Xyz) to_device.stages.push_back(Stage(Stage::LabToXyz{}));
      to_device.stages.insert(to_device.stages.end(), back->first.begin(), back->first.end());
      to_device.in_channels = 3;
      to_device.out_channels = channels_after(to_device.stages, 3);
      const float lab_black[3] = {0.0f, 0.0f, 0.0f};
      to_device.eval(lab_black, black);
    }
  }
  Pipeline forward{std::move(to_pcs->first), channels, 0};
  forward.out_channels = channels_after(forward.stages, channels);
  float pcs[16] = {};
  forward.eval(black, pcs);
  double y;
  if (to_pcs->second == Pcs::Lab) {
    // Inverse of the L* formula. L* 10 gives f = 26/116 and a cube of 0.01126, above the 0.008856
    // limit, so that is Y. L* 5 gives a cube of 0.00593, below it, so the linear part applies: 5 /
    // 903.3 = 0.00554.
    const double f = (static_cast<double>(pcs[0]) + 16.0) / 116.0;
    const double cube = f * f * f;
    y = cube > 216.0 / 24389.0 ? cube : (116.0 * f - 16.0) / (24389.0 / 27.0);
  } else {
    y = pcs[1];
  }
  // The upper bound keeps the divisor w - w * bs in link_stages at no less than half of w.
  return std::clamp(y, 0.0, 0.5);
}

// Builds source device to PCS, an optional adjustment in XYZ, then PCS to destination device.
// Black-point compensation is ignored for the absolute intent.
std::expected<std::vector<Stage>, CmsError> link_stages(const Profile& source, const Profile& destination,
                                                        Intent intent, bool bpc) {
  for (const Profile* p : {&source, &destination}) {
    if (!passes_class(*p)) {
      return std::unexpected(CmsError::unsupported(fmt::format("{} profiles cannot be used as a source or destination",
                                                               p->profile_class.debug_string())));
    }
  }
  auto from = source.device_to_pcs(intent);
  if (!from) return std::unexpected(from.error());
  auto to = destination.pcs_to_device(intent);
  if (!to) return std::unexpected(to.error());

  std::optional<Stage> adjustment;
  if (intent == Intent::AbsoluteColorimetric) {
    const Xyz ws = effective_white(source), wd = effective_white(destination);
    // The whites are divided below, so a zero, negative or non-finite component would spoil the
    // scale.
    const bool usable = std::ranges::all_of(ws, [](double v) { return std::isfinite(v) && v > 0.0; }) &&
                        std::ranges::all_of(wd, [](double v) { return std::isfinite(v) && v > 0.0; });
    if (!usable) {
      return std::unexpected(CmsError::invalid(fmt::format(
          "absolute colorimetric needs a positive media white point (source {}, destination {})", debug_xyz(ws),
          debug_xyz(wd))));
    }
    // A source white Y of 0.8 over a destination white of 1.0 gives 0.8: relative white lands at
    // 0.8 and the source's paper shade survives.
    const Xyz r = {ws[0] / wd[0], ws[1] / wd[1], ws[2] / wd[2]};
    if (!std::ranges::all_of(r, [](double v) { return std::abs(v - 1.0) <= 1e-6; })) adjustment = diagonal(r, {});
  } else if (bpc) {
    auto bs = black_point(source, intent);
    if (!bs) return std::unexpected(bs.error());
    auto bd = black_point(destination, intent);
    if (!bd) return std::unexpected(bd.error());
    if (std::abs(*bs - *bd) >= 1e-6) {
      Xyz scale{}, offset{};
      for (int c = 0; c < 3; ++c) {
        const double w = D50[c];
        // A straight line that keeps white fixed and moves source black to destination black. For
        // Y with w = 1, bs = 0.02 and bd = 0.01: scale 0.99 / 0.98 = 1.0102, offset -0.0102, so
        // 0.02 goes to 0.01 and 1 stays 1.
        scale[c] = (w - w * *bd) / (w - w * *bs);
        offset[c] = (1.0 - scale[c]) * w;
      }
      adjustment = diagonal(scale, offset);
    }
  }

  std::vector<Stage> stages = std::move(from->first);
  const Pcs in = from->second, out = to->second;
  // The adjustment works on XYZ, so Lab is converted on either side of it, even between two Lab
  // profiles. Without one, a conversion is needed only where the two PCS differ.
  if (adjustment) {
    if (in == Pcs::Lab) stages.push_back(Stage(Stage::LabToXyz{}));
    stages.push_back(std::move(*adjustment));
    if (out == Pcs::Lab) stages.push_back(Stage(Stage::XyzToLab{}));
  } else if (in == Pcs::Xyz && out == Pcs::Lab) {
    stages.push_back(Stage(Stage::XyzToLab{}));
  } else if (in == Pcs::Lab && out == Pcs::Xyz) {
    stages.push_back(Stage(Stage::LabToXyz{}));
  }
  stages.insert(stages.end(), std::make_move_iterator(to->first.begin()), std::make_move_iterator(to->first.end()));
  return stages;
}

// Looks up under the lock, builds without it, then locks again to store. Two threads that miss the
// same key both build, and the later one replaces the entry. Failures are not stored, so the next
// call tries again.
std::expected<TransformPtr, CmsError> cached(const Profile& source, const Profile& destination,
                                             TransformOptions options) {
  const Key key{source.content_hash(), destination.content_hash(), options};
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.map.find(key); it != c.map.end()) return it->second;
  }
  auto built = Transform::with_options(source, destination, options);
  if (!built) return std::unexpected(built.error());
  auto shared = std::make_shared<const Transform>(std::move(*built));
  std::lock_guard lock(c.mutex);
  // The map is emptied as a whole once it holds 65 entries. Callers keep their transforms through
  // shared ownership.
  if (c.map.size() > 64) c.map.clear();
  c.map.insert_or_assign(key, shared);
  return shared;
}

}  // namespace transform

// Builds the transform, then overwrites the CLUT node at source white with exact destination
// white, so that interpolation and rounding cannot tint it. The absolute intent returns early,
// because there white may rightly land off destination white.
std::expected<Transform, CmsError> Transform::with_options(const Profile& source, const Profile& destination,
                                                           TransformOptions options) {
  auto stages = transform::link_stages(source, destination, options.intent, options.bpc);
  if (!stages) return std::unexpected(stages.error());
  const std::size_t in = source.color_space.channels();
  const std::size_t out = channels_after(*stages, in);
  Transform t = from_pipeline(Pipeline{std::move(*stages), in, out}, options);
  if (options.intent == Intent::AbsoluteColorimetric) return t;

  const auto source_white = transform::device_white(source.color_space);
  auto destination_white = transform::device_white(destination.color_space);
  if (!source_white || !destination_white) return t;
  if (t.out_tables) {
    const auto space = destination.color_space.kind();
    if (space != ColorSpace::Rgb && space != ColorSpace::Gray) return t;
    std::ranges::fill(*destination_white, 1.0f);
  }
  auto* core = std::get_if<Core::Clut>(&t.core.v);
  // Matching channel counts keep the indexing and the copy below inside the table.
  if (!core || core->table.inputs() != source_white->size() || core->table.outputs() != destination_white->size())
    return t;
  Clut& table = core->table;
  std::size_t offset = 0;
  for (std::size_t i = table.inputs(); i-- > 0;) {
    // White must fall on a grid node. RGB white on a 33-point axis is index 32, the last one; 0.5
    // gives index 16 there, but 15.5 on a 32-point axis, and then the table stays as it is.
    const float w = (*source_white)[i] * static_cast<float>(table.grid()[i] - 1);
    const float k = std::round(w);
    if (std::abs(w - k) > 1e-6f) return t;
    offset += static_cast<std::size_t>(k) * table.strides()[i];
  }
  std::ranges::copy(*destination_white, table.data_mut().begin() + static_cast<std::ptrdiff_t>(offset));
  return t;
}

// Equal hashes settle it at once. Otherwise both profiles are converted to Lab over a grid of
// device colours, and one sample more than 0.5 apart makes them differ. A profile that cannot be
// linked also gives false.
bool Profile::same_colors(const Profile& a, const Profile& b) {
  if (a.content_hash() == b.content_hash()) return true;
  if (!(a.color_space == b.color_space)) return false;
  const std::size_t c = a.color_space.channels();
  if (c == 0 || c > 4) return false;
  const Profile& lab = *Builtin(Builtin::LabD50).profile();
  const TransformOptions options{Intent::RelativeColorimetric, false, true};
  const auto ta = Transform::with_options(a, lab, options);
  const auto tb = Transform::with_options(b, lab, options);
  if (!ta || !tb) return false;
  // The grid grows as a power of the channels: 17³ = 4913 samples for three, 9⁴ = 6561 for four.
  const std::size_t g = c < 4 ? 17 : 9;
  std::size_t samples = 1;
  for (std::size_t k = 0; k < c; ++k) samples *= g;
  for (std::size_t i = 0; i < samples; ++i) {
    float in[16] = {};
    std::size_t rest = i;
    for (std::size_t k = 0; k < c; ++k) {
      // The digits of i in base g are the grid coordinates. With g = 17, i = 20 gives 3/16 in the
      // first channel, 1/16 in the second and 0 in the third.
      in[k] = static_cast<float>(rest % g) / static_cast<float>(g - 1);
      rest /= g;
    }
    float pa[16], pb[16];
    ta->pipeline.eval(in, pa);
    tb->pipeline.eval(in, pb);
    const double dl = 100.0 * pa[0] - 100.0 * pb[0];
    const double da = (255.0 * pa[1] - 128.0) - (255.0 * pb[1] - 128.0);
    const double db = (255.0 * pa[2] - 128.0) - (255.0 * pb[2] - 128.0);
    const double de = std::sqrt(dl * dl + da * da + db * db);
    // Negated so that a NaN distance counts as a difference.
    if (!(de <= 0.5)) return false;
  }
  return true;
}

}  // namespace ostrel::cms
