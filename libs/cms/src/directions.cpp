// The two directions a profile converts in: device values to its connection space and back.
#include <fmt/format.h>

#include "ostrel/cms/math.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms {
namespace {

using Stages = std::pair<std::vector<Stage>, Pcs>;

// AToB and BToA slots by intent: absolute colorimetric uses the relative tables.
std::size_t slot(Intent intent) {
  // The cast relies on the other intents being numbered 0 to 2, because the result indexes arrays
  // of three.
  return intent == Intent::AbsoluteColorimetric ? 1 : static_cast<std::size_t>(intent);
}

// An intent without its own table falls back to slot 0; null means that slot is empty too, even if
// another intent has a table. The pointer refers into the profile and lasts no longer than it.
const Lut* lut_for(const std::array<std::optional<Lut>, 3>& luts, Intent intent) {
  if (const auto& l = luts[slot(intent)]) return &*l;
  if (const auto& l = luts[0]) return &*l;
  return nullptr;
}

Stage rgb_curves(const std::array<Curve, 3>& trc, bool inverse) {
  std::vector<Curve> curves(trc.begin(), trc.end());
  if (inverse) return Stage(Stage::InverseCurves{std::move(curves)});
  return Stage(Stage::Curves{std::move(curves)});
}

}  // namespace

// A table takes precedence over curves and matrix. The returned Pcs tells the caller which space
// the stages end in, and it can differ from the profile's own: the RGB matrix route ends in XYZ
// regardless.
std::expected<std::pair<std::vector<Stage>, Pcs>, CmsError> Profile::device_to_pcs(Intent intent) const {
  if (const Lut* lut = lut_for(a2b, intent)) {
    std::vector<Stage> stages = lut->stages;
    if (pcs == Pcs::Lab) {
      // The Lab encoding follows the type of the table, not the version of the profile: 16-bit
      // tables keep the older encoding.
      stages.push_back(lut->kind == LutKind::Lut16 ? Stage(Stage::DecodeLabV2{}) : Stage(Stage::DecodeLabV4{}));
    } else {
      stages.push_back(Stage(Stage::DecodeXyz{}));
    }
    return Stages{std::move(stages), pcs};
  }
  switch (color_space.kind()) {
    case ColorSpace::Xyz:
      return Stages{{Stage(Stage::DecodeXyz{})}, Pcs::Xyz};
    case ColorSpace::Lab:
      return Stages{{Stage(Stage::DecodeLabV4{})}, Pcs::Lab};
    case ColorSpace::Rgb:
      // Order matters: the curves make the channels linear before the matrix mixes them.
      if (colorants && trc) return Stages{{rgb_curves(*trc, false), Stage::matrix3(*colorants)}, Pcs::Xyz};
      return std::unexpected(CmsError::unsupported("RGB profile without matrix/TRC or AToB tags"));
    case ColorSpace::Gray: {
      if (!gray_trc) return std::unexpected(CmsError::unsupported("gray profile without kTRC"));
      // One column scales the white point by the linearised gray, which keeps the result neutral:
      // 0.5 becomes L* 50 with a and b at 0, or half of D50 in XYZ.
      std::vector<double> column = pcs == Pcs::Lab ? std::vector<double>{100.0, 0.0, 0.0}
                                                   : std::vector<double>{D50[0], D50[1], D50[2]};
      std::vector<Stage> stages;
      stages.push_back(Stage(Stage::Curves{{*gray_trc}}));
      stages.push_back(Stage(Stage::Matrix{std::move(column), {0.0, 0.0, 0.0}, 3, 1}));
      return Stages{std::move(stages), pcs};
    }
    default:
      return std::unexpected(
          CmsError::unsupported(fmt::format("{} profile without AToB tags", color_space.debug_string())));
  }
}

std::expected<std::pair<std::vector<Stage>, Pcs>, CmsError> Profile::pcs_to_device(Intent intent) const {
  if (const Lut* lut = lut_for(b2a, intent)) {
    std::vector<Stage> stages;
    stages.reserve(lut->stages.size() + 1);
    if (pcs == Pcs::Lab) {
      // The mirror of device_to_pcs: the encoding has to come before the table's own stages, which
      // expect encoded input.
      stages.push_back(lut->kind == LutKind::Lut16 ? Stage(Stage::EncodeLabV2{}) : Stage(Stage::EncodeLabV4{}));
    } else {
      stages.push_back(Stage(Stage::EncodeXyz{}));
    }
    stages.insert(stages.end(), lut->stages.begin(), lut->stages.end());
    return Stages{std::move(stages), pcs};
  }
  switch (color_space.kind()) {
    case ColorSpace::Xyz:
      return Stages{{Stage(Stage::EncodeXyz{})}, Pcs::Xyz};
    case ColorSpace::Lab:
      return Stages{{Stage(Stage::EncodeLabV4{})}, Pcs::Lab};
    case ColorSpace::Rgb: {
      if (!colorants || !trc)
        return std::unexpected(CmsError::unsupported("RGB profile without matrix/TRC or BToA tags"));
      const auto inverse = math::invert(*colorants);
      if (!inverse) return std::unexpected(CmsError::invalid("singular colorant matrix"));
      // Inverts the forward route in reverse order, matrix first and then curves.
      return Stages{{Stage::matrix3(*inverse), rgb_curves(*trc, true)}, Pcs::Xyz};
    }
    case ColorSpace::Gray: {
      if (!gray_trc) return std::unexpected(CmsError::unsupported("gray profile without kTRC"));
      // Only lightness counts: L* 50 gives 0.5 and a and b are dropped. In XYZ, Y alone is used,
      // since it is 1 for the D50 white.
      std::vector<double> row =
          pcs == Pcs::Lab ? std::vector<double>{0.01, 0.0, 0.0} : std::vector<double>{0.0, 1.0, 0.0};
      std::vector<Stage> stages;
      stages.push_back(Stage(Stage::Matrix{std::move(row), {0.0}, 1, 3}));
      stages.push_back(Stage(Stage::InverseCurves{{*gray_trc}}));
      return Stages{std::move(stages), pcs};
    }
    default:
      return std::unexpected(
          CmsError::unsupported(fmt::format("{} profile without BToA tags", color_space.debug_string())));
  }
}

std::optional<Profile> Profile::gray_as_rgb() const {
  // The matrix route built below reaches XYZ only, so a Lab profile cannot be expressed this way.
  if (pcs == Pcs::Lab || !gray_trc) return std::nullopt;
  Profile rgb = *this;
  rgb.forget_encoding();
  rgb.color_space = ColorSpace::Rgb;
  // Three equal columns of a third of D50 add up to white for r = g = b = 1, so equal channels
  // reproduce the gray curve. Such a matrix has no inverse, so the result works as a source but
  // not through pcs_to_device.
  const double x = D50[0] / 3.0, y = D50[1] / 3.0, z = D50[2] / 3.0;
  rgb.colorants = Matrix3{x, x, x, y, y, y, z, z, z};
  rgb.trc = std::array<Curve, 3>{*gray_trc, *gray_trc, *gray_trc};
  rgb.gray_trc.reset();
  // Tables left in place would win over the new matrix, and they take gray input, not three
  // channels.
  rgb.a2b = {};
  rgb.b2a = {};
  rgb.description = fmt::format("{} (as RGB)", description);
  return rgb;
}

bool Profile::can_be_destination() const {
  // Absolute colorimetric needs no test of its own, because slot() sends it to the relative table.
  for (Intent intent : {Intent::Perceptual, Intent::RelativeColorimetric, Intent::Saturation}) {
    if (!pcs_to_device(intent)) return false;
  }
  return true;
}

}  // namespace ostrel::cms
