// Until colour management is built an opened document keeps its profile as it is, the policy has
// nothing to report, and every profile lookup answers that colour management is not available.
#include "ostrel/engine/color_state.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::base {
template <>
struct EnumNames<engine::Policy> {
  static constexpr std::array<std::string_view, 3> names = {"preserve", "convert", "off"};
};
}  // namespace ostrel::base

namespace ostrel::base::json {
template <>
struct Record<engine::ColorSettings> {
  using S = engine::ColorSettings;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "ColorSettings";
  static constexpr auto fields = field_list(
      field("workingRgb", &S::working_rgb, D), field("workingCmyk", &S::working_cmyk, D),
      field("workingGray", &S::working_gray, D), field("policyRgb", &S::policy_rgb, D),
      field("policyCmyk", &S::policy_cmyk, D), field("policyGray", &S::policy_gray, D),
      field("askOnMismatch", &S::ask_on_mismatch, D), field("askOnPaste", &S::ask_on_paste, D),
      field("askOnMissing", &S::ask_on_missing, D), field("intent", &S::intent, D), field("bpc", &S::bpc, D),
      field("dither", &S::dither, D), field("blendTextGamma", &S::blend_text_gamma, D),
      field("monitorProfile", &S::monitor_profile, D));
};
}  // namespace ostrel::base::json

namespace ostrel::engine {
namespace {

// The intent a user's text names: ASCII case and everything but letters and digits ignored.
std::optional<cms::Intent> parse_intent(std::string_view text) {
  std::string key;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) key += static_cast<char>(std::tolower(u));
  }
  if (key == "0" || key == "perceptual") return cms::Intent::Perceptual;
  if (key == "1" || key == "relative" || key == "colorimetric" || key == "relativecolorimetric") {
    return cms::Intent::RelativeColorimetric;
  }
  if (key == "2" || key == "saturation") return cms::Intent::Saturation;
  if (key == "3" || key == "absolute" || key == "absolutecolorimetric")
    return cms::Intent::AbsoluteColorimetric;
  return std::nullopt;
}

EngineError not_available(const cms::CmsError& error) {
  return EngineError::failed(error.message());
}

}  // namespace

base::json::Value to_json(const ColorSettings& settings) {
  return base::json::value_of(settings);
}

std::expected<ColorSettings, std::string> color_settings_from_json(const base::json::Value& value) {
  auto r = base::json::read<ColorSettings>(value);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

base::json::Value ColorState::open_policy(doc::Document&, bool) {
  return base::json::Value();
}

EngineResult<std::shared_ptr<const cms::Profile>> ColorState::resolve(std::string_view id) const {
  // The working spaces name built-in ids or profile files; both need the profile reader.
  std::string_view named = id;
  if (id == "working-cmyk" || id == "workingCmyk") named = settings.working_cmyk;
  if (id == "working-rgb" || id == "workingRgb" || id == "working" || id == "default")
    named = settings.working_rgb;
  if (id == "working-gray" || id == "workingGray") named = settings.working_gray;
  auto builtin = cms::builtin_profile(named);
  if (builtin) return std::move(*builtin);
  return fail(not_available(builtin.error()));
}

ProofView ColorState::proof(std::uint64_t document) const {
  const auto it = proofs.find(document);
  if (it != proofs.end()) return it->second;
  return ProofView{default_proof_setup()};
}

ProofView& ColorState::proof_mut(std::uint64_t document) {
  auto it = proofs.find(document);
  if (it == proofs.end()) it = proofs.emplace(document, ProofView{default_proof_setup()}).first;
  return it->second;
}

ProofSetup default_proof_setup() {
  ProofSetup setup;
  // Never the user's CMYK working space: the default is the built-in profile itself.
  if (auto builtin = cms::builtin_profile(cms::COATED_CMYK)) setup.profile = std::move(*builtin);
  return setup;
}

std::optional<std::string> profile_description(const cms::Profile&) {
  return std::nullopt;
}

namespace color_state {

std::expected<void, std::string> validate_settings(const ColorSettings& settings) {
  // The working and display profiles are checked by the colour commands once profiles can be read.
  if (!parse_intent(settings.intent)) {
    return std::unexpected(
        fmt::format("unknown intent `{}` (perceptual|relative|saturation|absolute)", settings.intent));
  }
  return {};
}

}  // namespace color_state
}  // namespace ostrel::engine
