/*
 * Makes the built-in profiles on first use and finds them by name. A request goes from
 * Builtin::profile() to a cell, which runs build() once and then hands out the same shared,
 * immutable profile to every caller. The RGB, gray and Lab builders fill in a Profile and finish
 * by passing it to Profile::with_encoded_bytes, while the CMYK one is parsed from held bytes. The
 * name table, the enum and the cells share one index, so their orders must agree.
 */
#include "ostrel/cms/builtin.hpp"

#include <cmath>
#include <mutex>

#include "bytes.hpp"
#include "ostrel/cms/math.hpp"
#include "ostrel/cms/synth.hpp"
#include "text.hpp"

namespace ostrel::cms {
namespace {

using Xy = std::array<double, 2>;

// D50 at s15Fixed16 precision: the white every built-in maps to exactly.
constexpr Xyz D50Q = {63190.0 / 65536.0, 1.0, 54061.0 / 65536.0};
constexpr Xyz D65 = {0.3127 / 0.329, 1.0, (1.0 - 0.3127 - 0.329) / 0.329};
constexpr Xyz ACES_WHITE = {0.32168 / 0.33767, 1.0, (1.0 - 0.32168 - 0.33767) / 0.33767};

Curve srgb_curve() {
  return Curve(Curve::Parametric{3, {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.0, 0.0}});
}

// The third number is 0.099 / 1.099. The two pieces meet at an encoded 0.081, where the straight
// one gives 0.081 / 4.5 = 0.018.
Curve bt2020_curve() {
  return Curve(Curve::Parametric{3, {1.0 / 0.45, 1.0 / 1.099, 0.0900818926296633, 1.0 / 4.5, 0.081, 0.0, 0.0}});
}

// from_id() compares the keys for equality with what identifier_key() makes of the text, so a key
// must be written in that reduced form or it can never match.
struct Row {
  std::string_view id;
  std::string_view description;
  std::array<std::string_view, 5> keys;  // unused places empty
};

constexpr std::string_view LINEAR_GRAY = "Linear Gray (Zelvora Ostrel)";

// Indexed by the value of Builtin::Id, so a new row must stand at its enumerator's place. Too few
// rows would still compile and leave empty ones at the end.
const std::array<Row, Builtin::COUNT>& rows() {
  static const std::array<Row, Builtin::COUNT> table = {{
      {"srgb", "sRGB IEC61966-2.1", {"srgb", "srgbiec61966", "srgbiec6196621"}},
      {"display-p3", "Display P3", {"p3", "displayp3"}},
      {"adobe-rgb-compat", "Adobe RGB (1998)-compatible (Zelvora Ostrel)",
       {"clayrgb", "adobergb", "adobergb1998", "adobergbcompat"}},
      {"prophoto-compat", "ProPhoto RGB-compatible (ROMM primaries, Zelvora Ostrel)",
       {"romm", "rommrgb", "prophoto", "prophotorgb", "prophotocompat"}},
      {"linear-srgb", "Linear sRGB (Zelvora Ostrel)", {"linear", "linearsrgb", "srgblinear"}},
      {"aces-cg", "ACEScg (AP1, linear, Zelvora Ostrel)", {"acescg"}},
      {"rec2020", "Rec. ITU-R BT.2020 (Zelvora Ostrel)", {"rec2020", "bt2020"}},
      {"gray-gamma-2.2", "Gray Gamma 2.2 (Zelvora Ostrel)", {"gray", "gamma22", "graygamma22"}},
      {"sgray", "sGray (sRGB tone curve, Zelvora Ostrel)", {"sgray", "graysrgb"}},
      {"dot-gain-20-compat", "Dot Gain 20%-compatible (gamma 1.732, Zelvora Ostrel)",
       {"dotgain", "dotgain20", "dotgain20compat"}},
      {"lab-d50", "Lab D50 identity (Zelvora Ostrel)", {"lab", "labd50", "cielab"}},
      {"coated-cmyk", "Zelvora Ostrel Coated CMYK (synthetic, 300% TAC, medium GCR)",
       {"cmyk", "coatedcmyk", "defaultcmyk", "ostrelcoatedcmyk", "quorvanecoatedcmyk"}},
  }};
  return table;
}

Profile lab_profile(std::string_view description) {
  Profile p;
  p.profile_class = ProfileClass::ColorSpace;
  p.color_space = ColorSpace::Lab;
  p.pcs = Pcs::Lab;
  p.media_white = D50Q;
  p.description = std::string(description);
  p.copyright = std::string(builtin::COPYRIGHT);
  const Lut identity{{Stage(Stage::Curves{std::vector<Curve>(3)})}, 3, 3, LutKind::LutAb};
  p.a2b[0] = identity;
  p.b2a[0] = identity;
  return Profile::with_encoded_bytes(std::move(p));
}

// The synthesised profile is the fallback for held bytes that do not parse.
Profile coated_cmyk() {
  if (auto held = Profile::parse(builtin::coated_cmyk_bytes())) return std::move(*held);
  return synth::cmyk_profile(synth::CmykParams::coated());
}

Profile build(Builtin::Id id) {
  const std::string_view d = rows()[static_cast<std::size_t>(id)].description;
  switch (id) {
    case Builtin::Srgb:
      return builtin::rgb(d, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, D65, srgb_curve());
    case Builtin::DisplayP3:
      return builtin::rgb(d, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, D65, srgb_curve());
    case Builtin::AdobeRgbCompat:
      // 563 / 256 = 2.19921875, a gamma that u8Fixed8 holds exactly.
      return builtin::rgb(d, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, D65, Curve::gamma(563.0 / 256.0));
    case Builtin::ProPhotoCompat:
      return builtin::rgb(d, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, D50, Curve::gamma(1.8));
    case Builtin::LinearSrgb:
      return builtin::rgb(d, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, D65, Curve::gamma(1.0));
    case Builtin::AcesCg:
      return builtin::rgb(d, {0.713, 0.293}, {0.165, 0.83}, {0.128, 0.044}, ACES_WHITE, Curve::gamma(1.0));
    case Builtin::Rec2020:
      return builtin::rgb(d, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, D65, bt2020_curve());
    case Builtin::GrayGamma22:
      return builtin::gray(d, Curve::gamma(2.2));
    case Builtin::SGray:
      return builtin::gray(d, srgb_curve());
    case Builtin::DotGain20:
      return builtin::gray(d, Curve::gamma(1.732));
    case Builtin::LabD50:
      return lab_profile(d);
    case Builtin::CoatedCmyk:
      // Leaves the switch for the return at the end, so there is a return on every path without a
      // default label.
      break;
  }
  return coated_cmyk();
}

// The thirteen cells: one per built-in and the linear gray profile. Never destroyed, so threads
// still converting at exit find them intact.
struct Cells {
  std::array<std::once_flag, Builtin::COUNT + 1> once;
  std::array<ProfilePtr, Builtin::COUNT + 1> profiles;
};

Cells& cells() {
  static Cells* c = new Cells;
  return *c;
}

// The index runs from 0 to COUNT, the last being linear gray. Each cell has its own flag: threads
// that want the same profile wait for one build, while other cells build independently. If a build
// throws, the flag stays unset and the next call tries again. The reference stays valid because
// the cells are never destroyed and a pointer is set only once.
const ProfilePtr& cell(std::size_t index) {
  Cells& c = cells();
  std::call_once(c.once[index], [&] {
    Profile p = index < Builtin::COUNT ? build(static_cast<Builtin::Id>(index))
                                       : builtin::gray(LINEAR_GRAY, Curve::gamma(1.0));
    c.profiles[index] = std::make_shared<const Profile>(std::move(p));
  });
  return c.profiles[index];
}

}  // namespace

// Tries the keys of all rows before any description, so a key match wins. Descriptions must match
// whole, apart from ASCII case.
std::optional<Builtin> Builtin::from_id(std::string_view text) {
  const std::string key = detail::identifier_key(text);
  for (std::size_t i = 0; i < COUNT; ++i) {
    for (std::string_view k : rows()[i].keys) {
      // Without the empty check, a text that reduces to an empty key would match the first row
      // with an unused place.
      if (!k.empty() && k == key) return Builtin(ALL[i]);
    }
  }
  for (std::size_t i = 0; i < COUNT; ++i) {
    if (detail::ascii_iequal(text, rows()[i].description)) return Builtin(ALL[i]);
  }
  return std::nullopt;
}

std::string_view Builtin::id_text() const noexcept { return rows()[static_cast<std::size_t>(id_)].id; }

std::string_view Builtin::description() const noexcept {
  return rows()[static_cast<std::size_t>(id_)].description;
}

const ProfilePtr& Builtin::profile() const { return cell(static_cast<std::size_t>(id_)); }

namespace builtin {

// Decides by kind, not by channel count: a Color space of 4 channels gets none, though Cmyk has a
// default.
std::optional<ProfilePtr> default_for(ColorSpace space) {
  switch (space.kind()) {
    case ColorSpace::Lab:
      return Builtin(Builtin::LabD50).profile();
    case ColorSpace::Rgb:
      return Builtin(Builtin::Srgb).profile();
    case ColorSpace::Gray:
      return Builtin(Builtin::DotGain20).profile();
    case ColorSpace::Cmyk:
      return Builtin(Builtin::CoatedCmyk).profile();
    default:
      return std::nullopt;
  }
}

const ProfilePtr& linear_gray() { return cell(Builtin::COUNT); }

Profile rgb(std::string_view description, const std::array<double, 2>& red, const std::array<double, 2>& green,
            const std::array<double, 2>& blue, const Xyz& white, const Curve& curve) {
  // The built-in primaries are never degenerate.
  math::Mat3 m = *math::rgb_to_xyz_matrix(red, green, blue, white);
  Profile p;
  // For a white that is already D50, each row is scaled to sum to D50 and no chad is set. Any
  // other white is adapted by Bradford, and the adaptation is kept as chad.
  if (std::abs(white[0] - D50[0]) < 0.001 && std::abs(white[2] - D50[2]) < 0.001) {
    for (int row = 0; row < 3; ++row) {
      const double sum = (m[row * 3] + m[row * 3 + 1]) + m[row * 3 + 2];
      for (int k = 0; k < 3; ++k) m[row * 3 + k] *= D50[row] / sum;
    }
  } else {
    const math::Mat3 b = math::bradford(white, D50);
    m = math::multiply(b, m);
    // The colorants were multiplied by the unrounded matrix; only this copy for the profile is
    // rounded.
    math::Mat3 chad = b;
    for (double& v : chad) v = detail::round_s15f16(v);
    p.chad = chad;
  }
  for (double& v : m) v = detail::round_s15f16(v);
  // Rounding can move a row's sum, the colour of full red, green and blue, off the white by a few
  // steps of 1/65536. The difference goes into the row's largest entry, where it matters least: a
  // sum of 63191 steps against 63190 lowers that entry by one. This must follow the rounding, or
  // the rounding would undo it.
  for (int row = 0; row < 3; ++row) {
    int pick = 0;
    for (int k = 1; k < 3; ++k) {
      if (std::abs(m[row * 3 + k]) >= std::abs(m[row * 3 + pick])) pick = k;
    }
    const double sum = (m[row * 3] + m[row * 3 + 1]) + m[row * 3 + 2];
    double& v = m[row * 3 + pick];
    v = detail::round_s15f16(D50Q[row] - sum + v);
  }
  p.profile_class = ProfileClass::Display;
  p.color_space = ColorSpace::Rgb;
  p.pcs = Pcs::Xyz;
  p.media_white = D50Q;
  p.colorants = m;
  p.trc = std::array<Curve, 3>{curve, curve, curve};
  p.description = std::string(description);
  p.copyright = std::string(COPYRIGHT);
  return Profile::with_encoded_bytes(std::move(p));
}

Profile gray(std::string_view description, const Curve& curve) {
  Profile p;
  p.profile_class = ProfileClass::Display;
  p.color_space = ColorSpace::Gray;
  p.pcs = Pcs::Xyz;
  p.media_white = D50Q;
  p.gray_trc = curve;
  p.description = std::string(description);
  p.copyright = std::string(COPYRIGHT);
  return Profile::with_encoded_bytes(std::move(p));
}

}  // namespace builtin

}  // namespace ostrel::cms
