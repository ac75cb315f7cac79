// A colour description (nclx: primaries, transfer, matrix and range, by their H.273 codes) as the
// ICC profile of the decoded RGB. The matrix and range are the decoder's business, spent turning
// YCbCr into RGB; what is left, primaries and transfer, is what a matrix/TRC profile says. sRGB
// needs no profile: a document without one is sRGB.

#include <cmath>

#include <fmt/format.h>

#include "heif/heif.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/math.hpp"

namespace ostrel::codecs::heif {
namespace {

enum class Trc : std::uint8_t { Srgb, Bt709, Gamma22, Gamma28, Linear };

// The transfers a profile curve holds. The BT.709 family (709, 601, the two of BT.2020) share one
// curve, which is also the one of the built-in Rec. 2020 profile; PQ, HLG, the logarithmic and the
// other transfers have none.
std::optional<Trc> trc_of(std::uint16_t transfer) {
  switch (transfer) {
    case 2:  // unspecified: taken as sRGB, as a file without any description is
    case 13: return Trc::Srgb;
    case 1:
    case 6:
    case 14:
    case 15: return Trc::Bt709;
    case 4: return Trc::Gamma22;
    case 5: return Trc::Gamma28;
    case 8: return Trc::Linear;
    default: return std::nullopt;
  }
}

cms::Curve curve_of(Trc trc) {
  switch (trc) {
    case Trc::Srgb:
      return cms::Curve(cms::Curve::Parametric{3, {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.0, 0.0}});
    case Trc::Bt709:
      return cms::Curve(
          cms::Curve::Parametric{3, {1.0 / 0.45, 1.0 / 1.099, 0.0900818926296633, 1.0 / 4.5, 0.081, 0.0, 0.0}});
    case Trc::Gamma22: return cms::Curve::gamma(2.2);
    case Trc::Gamma28: return cms::Curve::gamma(2.8);
    case Trc::Linear: return cms::Curve::gamma(1.0);
  }
  return cms::Curve::gamma(1.0);
}

std::string_view trc_name(Trc trc) {
  constexpr std::string_view names[] = {"sRGB", "BT.709", "gamma 2.2", "gamma 2.8", "linear"};
  return names[static_cast<std::size_t>(trc)];
}

std::vector<std::uint8_t> bytes_of(const cms::Profile& profile) {
  const cms::IccBytes held = profile.to_bytes();
  return std::vector<std::uint8_t>(held->begin(), held->end());
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, DecodeWarning> nclx_profile(Format format,
                                                                                  const ostrel::heif::Nclx& nclx) {
  const std::uint16_t primaries = nclx.primaries, transfer = nclx.transfer;
  const DecodeWarning unmanaged = DecodeWarning::UnmanagedColour{format, primaries, transfer};
  const std::optional<Trc> trc = trc_of(transfer);
  if (!trc) return std::unexpected(unmanaged);
  // Unspecified primaries are taken as BT.709's, as a file without any description is.
  const bool bt709 = primaries == 1 || primaries == 2;
  if (bt709 && *trc == Trc::Srgb) return std::nullopt;
  if (primaries == 12 && *trc == Trc::Srgb) return bytes_of(*cms::Builtin(cms::Builtin::DisplayP3).profile());
  if (primaries == 9 && *trc == Trc::Bt709) return bytes_of(*cms::Builtin(cms::Builtin::Rec2020).profile());
  if (bt709 && *trc == Trc::Linear) return bytes_of(*cms::Builtin(cms::Builtin::LinearSrgb).profile());
  std::array<std::array<double, 2>, 4> c = nclx.xy;
  if (bt709) c = {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.3290}}};
  const auto& white = c[3];
  if (!(white[1] > 0.0) || !std::isfinite(white[0])) return std::unexpected(unmanaged);
  const cms::Xyz w{white[0] / white[1], 1.0, (1.0 - white[0] - white[1]) / white[1]};
  // A code the platform does not know comes with no chromaticities: nothing to build on.
  if (!cms::math::rgb_to_xyz_matrix(c[0], c[1], c[2], w)) return std::unexpected(unmanaged);
  const std::string description =
      fmt::format("{} transfer, H.273 colour primaries {} (from the file's colour description)", trc_name(*trc),
                  primaries);
  return bytes_of(cms::builtin::rgb(description, c[0], c[1], c[2], w, curve_of(*trc)));
}

}  // namespace ostrel::codecs::heif
