// Until the colour commands arrive an opened document keeps its profile as it is and the policy
// has nothing to report.
#include "ostrel/engine/color_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/engine/file_access.hpp"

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

using ProfilePtr = std::shared_ptr<const cms::Profile>;

// Larger files are no profile anyone uses; the installed-profile scan skips them too.
constexpr off_t MAX_PROFILE_BYTES = 33'554'432;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes of a profile file named by a user or a setting: a FIFO, a device or a link must not
// hang or redirect later colour commands.
std::expected<std::vector<std::uint8_t>, std::string> read_profile_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("a symbolic link is not followed"));
    return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (st.st_size > MAX_PROFILE_BYTES) return std::unexpected(fmt::format("file too large ({} bytes)", st.st_size));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool is_path(std::string_view id) {
  const auto ends_with = [&](std::string_view ext) {
    if (id.size() < ext.size()) return false;
    const std::string_view tail = id.substr(id.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
      if (c != ext[i]) return false;
    }
    return true;
  };
  return ends_with(".icc") || ends_with(".icm") || id.find_first_of("/\\") != std::string_view::npos;
}

cms::ColorSpace::Kind space_of(color::ColorMode mode) {
  switch (mode) {
    case color::ColorMode::Bitmap:
    case color::ColorMode::Grayscale:
    case color::ColorMode::Duotone:
      return cms::ColorSpace::Gray;
    case color::ColorMode::Cmyk:
      return cms::ColorSpace::Cmyk;
    case color::ColorMode::Lab:
      return cms::ColorSpace::Lab;
    default:
      return cms::ColorSpace::Rgb;
  }
}

std::string builtin_ids() {
  std::string out;
  for (auto id : cms::Builtin::ALL) {
    if (!out.empty()) out += ", ";
    out += cms::Builtin(id).id_text();
  }
  return out;
}

}  // namespace

std::shared_ptr<const cms::Profile> working_profile(color::ColorMode mode) {
  if (auto p = cms::builtin::default_for(space_of(mode))) return *p;
  return cms::Builtin(cms::Builtin::Srgb).profile();
}

EngineResult<ProfilePtr> resolve_profile(std::string_view id, color::ColorMode mode) {
  if (id == "working" || id == "default") return working_profile(mode);
  if (id == "workingRgb" || id == "working-rgb") return working_profile(color::ColorMode::Rgb);
  if (id == "workingCmyk" || id == "working-cmyk") return working_profile(color::ColorMode::Cmyk);
  if (id == "workingGray" || id == "working-gray") return working_profile(color::ColorMode::Grayscale);
  if (auto builtin = cms::Builtin::from_id(id)) return builtin->profile();
  if (is_path(id)) {
    const std::string path(id);
    if (auto allowed = file_access::check(path, file_access::Access::Read); !allowed)
      return fail(std::move(allowed.error()));
    auto bytes = read_profile_file(path);
    if (!bytes) return fail(EngineError::failed(fmt::format("cannot read profile `{}`: {}", id, bytes.error())));
    auto parsed = cms::Profile::parse(*bytes);
    if (!parsed) return fail(EngineError::failed(fmt::format("colour management: {}", parsed.error().message())));
    return std::make_shared<const cms::Profile>(std::move(*parsed));
  }
  return fail(EngineError::failed(
      fmt::format("unknown profile `{}` (built-ins: {}, or a path to an .icc file)", id, builtin_ids())));
}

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

std::shared_ptr<const cms::Profile> ColorState::working(color::ColorMode mode) const {
  const cms::ColorSpace::Kind space = space_of(mode);
  if (space == cms::ColorSpace::Lab) return working_profile(mode);
  const std::string& setting = space == cms::ColorSpace::Gray   ? settings.working_gray
                               : space == cms::ColorSpace::Cmyk ? settings.working_cmyk
                                                                : settings.working_rgb;
  auto resolved = resolve_profile(setting, mode);
  if (!resolved || (*resolved)->color_space.kind() != space) return working_profile(mode);
  if (space == cms::ColorSpace::Rgb) {
    const cms::Intent intent = cms::parse_intent(settings.intent).value_or(cms::Intent::RelativeColorimetric);
    if (!(*resolved)->pcs_to_device(intent) || !(*resolved)->device_to_pcs(intent)) return working_profile(mode);
  }
  return std::move(*resolved);
}

EngineResult<std::shared_ptr<const cms::Profile>> ColorState::resolve(std::string_view id) const {
  if (id == "working" || id == "default" || id == "workingRgb" || id == "working-rgb")
    return working(color::ColorMode::Rgb);
  if (id == "workingCmyk" || id == "working-cmyk") return working(color::ColorMode::Cmyk);
  if (id == "workingGray" || id == "working-gray") return working(color::ColorMode::Grayscale);
  return resolve_profile(id);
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
  setup.profile = cms::Builtin(cms::Builtin::CoatedCmyk).profile();
  return setup;
}

std::optional<std::string> profile_description(const cms::Profile& profile) {
  return profile.description;
}

namespace color_state {

std::expected<void, std::string> validate_settings(const ColorSettings& settings) {
  // The working and display profiles are checked by the colour commands once profiles can be read.
  if (!cms::parse_intent(settings.intent)) {
    return std::unexpected(
        fmt::format("unknown intent `{}` (perceptual|relative|saturation|absolute)", settings.intent));
  }
  return {};
}

}  // namespace color_state
}  // namespace ostrel::engine
