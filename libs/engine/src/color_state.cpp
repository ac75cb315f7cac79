/*
 * Decides which ICC profile applies to a document, a working space or a monitor. Profile names go
 * through resolve_profile; ColorState::resolve answers the working names from the user's settings
 * first and passes the rest on. Bytes embedded in a document go through profile_from_bytes, whose
 * process-wide cache also serves the monitor lookup. On open, open_policy picks the colour space
 * and apply_open_policy keeps, converts, drops or assigns a profile and reports what it did.
 * Lookups for a document, working space or monitor fall back to a built-in profile instead of
 * failing.
 */
#include "ostrel/engine/color_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/profile_conversion.hpp"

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
using IccBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Larger files are no profile anyone uses; the installed-profile scan skips them too.
constexpr off_t MAX_PROFILE_BYTES = 33'554'432;

// Owns one file descriptor and closes it on every return path. A negative value from a failed open
// is held but not closed, and copying is disabled because two owners would close the same number
// twice.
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
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, and O_NOFOLLOW makes a
  // link as the last path component fail with ELOOP.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("a symbolic link is not followed"));
    return std::unexpected(std::string(std::strerror(errno)));
  }
  struct stat st {};
  // Type and size are taken from the open descriptor, not from the path, so they describe the file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (st.st_size > MAX_PROFILE_BYTES) return std::unexpected(fmt::format("file too large ({} bytes)", st.st_size));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so the loop goes on until the buffer is full. If
  // the file shrank after fstat, read returns 0 and the buffer is cut to what arrived.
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

// Tells a file name from a misspelt profile id by its form alone, without touching the disk.
// `Scanner.ICC` and `profiles/scanner` are paths, while a bare `scanner` is not.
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

std::string builtin_ids() {
  std::string out;
  for (auto id : cms::Builtin::ALL) {
    if (!out.empty()) out += ", ";
    out += cms::Builtin(id).id_text();
  }
  return out;
}

}  // namespace

cms::ColorSpace::Kind space_of(color::ColorMode mode) { return color::profile_space(mode); }

// The built-in working profile for the mode's space, with sRGB when that space has no default.
// User settings play no part here, which lets ColorState::working use it as its fallback.
std::shared_ptr<const cms::Profile> working_profile(color::ColorMode mode) {
  if (auto p = cms::builtin::default_for(space_of(mode))) return *p;
  return cms::Builtin(cms::Builtin::Srgb).profile();
}

IccBytes icc_bytes_of(const cms::Profile& profile) {
  return profile.to_bytes();
}

// Tries the reserved words first, then the built-in ids, then a path, so a file can't take over a
// reserved word. The working names mean the built-in defaults here; code that should respect the
// user's settings has to call ColorState::resolve.
EngineResult<ProfilePtr> resolve_profile(std::string_view id, const doc::Document* document,
                                         std::optional<color::ColorMode> mode) {
  if (id == "working" || id == "default") {
    return working_profile(mode ? *mode : document ? document->mode : color::ColorMode::Rgb);
  }
  if (id == "document") {
    if (!document) return fail(EngineError::no_document());
    return document_profile(*document);
  }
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
      fmt::format("unknown profile `{}` (built-ins: {}, or a path to an .icc file)", base::echoed(id), builtin_ids())));
}

namespace {

// The weak reference lets the cache recognise a buffer without keeping it in memory. The parsed
// profile is held strongly until profile_from_bytes next sweeps out expired entries.
struct BytesCacheEntry {
  std::weak_ptr<const std::vector<std::uint8_t>> bytes;
  ProfilePtr profile;
};

std::mutex& bytes_cache_mutex() {
  static std::mutex m;
  return m;
}

std::vector<BytesCacheEntry>& bytes_cache() {
  static std::vector<BytesCacheEntry> entries;
  return entries;
}

bool fits(const cms::Profile& profile, color::ColorMode mode) {
  return profile.color_space.kind() == space_of(mode);
}

}  // namespace

// Returns the stored profile for a shared ICC buffer, or parses the buffer and stores the result.
// The pointer must not be null. A failed parse is not stored, so the same bad bytes are parsed
// again next time.
std::expected<ProfilePtr, cms::CmsError> profile_from_bytes(const IccBytes& bytes) {
  {
    std::lock_guard lock(bytes_cache_mutex());
    auto& entries = bytes_cache();
    std::erase_if(entries, [](const BytesCacheEntry& e) { return e.bytes.expired(); });
    for (const BytesCacheEntry& e : entries) {
      // Identity of the shared buffer, not equality of its contents.
      if (!e.bytes.owner_before(bytes) && !bytes.owner_before(e.bytes)) return e.profile;
    }
  }
  // Parsing runs without the lock, so a slow profile doesn't hold up other threads. Two threads
  // that miss on the same buffer both parse it; later lookups return the entry that was added
  // first.
  auto parsed = cms::Profile::parse(*bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto profile = std::make_shared<const cms::Profile>(std::move(*parsed));
  std::lock_guard lock(bytes_cache_mutex());
  bytes_cache().push_back({bytes, profile});
  return profile;
}

// An embedded profile counts only if it parses and its space suits the mode, so an RGB profile in
// a CMYK document is passed over and the default for CMYK is returned.
ProfilePtr document_profile(const doc::Document& document) {
  if (document.icc_profile) {
    auto parsed = profile_from_bytes(document.icc_profile);
    if (parsed && fits(**parsed, document.mode)) return std::move(*parsed);
  }
  // Untagged grey samples are sGray, as every reader (ours too) takes an untagged grey file; the
  // working grey is the profile a conversion into grey makes, and tags its result with.
  if (space_of(document.mode) == cms::ColorSpace::Gray) return cms::Builtin(cms::Builtin::SGray).profile();
  return working_profile(document.mode);
}

// For 32-bit float documents, file_light may name another profile, found from the current tag and
// the one in profile_before_linear. If it names none, or that one doesn't parse, the answer is the
// same as from document_profile.
ProfilePtr file_profile(const doc::Document& document) {
  const auto bytes = [](const IccBytes& b) {
    return b ? std::span<const std::uint8_t>(*b) : std::span<const std::uint8_t>();
  };
  if (document.depth == color::SampleType::F32) {
    if (const auto held = color::light::file_light(document.mode, bytes(document.icc_profile),
                                                   bytes(document.profile_before_linear))) {
      if (auto parsed = profile_from_bytes(held->profile)) return std::move(*parsed);
    }
  }
  return document_profile(document);
}

// Picks an RGB profile for modes whose own space isn't RGB. Grey tries the document's profile
// recast as RGB, then sGray recast the same way, then sRGB; CMYK and Lab go straight to sRGB.
ProfilePtr composite_profile(const doc::Document& document) {
  switch (space_of(document.mode)) {
    case cms::ColorSpace::Gray: {
      if (auto rgb = document_profile(document)->gray_as_rgb()) return std::make_shared<const cms::Profile>(*rgb);
      if (auto rgb = cms::Builtin(cms::Builtin::SGray).profile()->gray_as_rgb())
        return std::make_shared<const cms::Profile>(*rgb);
      return cms::Builtin(cms::Builtin::Srgb).profile();
    }
    case cms::ColorSpace::Cmyk:
    case cms::ColorSpace::Lab:
      return cms::Builtin(cms::Builtin::Srgb).profile();
    default:
      return document_profile(document);
  }
}

base::json::Value to_json(const ColorSettings& settings) {
  return base::json::value_of(settings);
}

std::expected<ColorSettings, std::string> color_settings_from_json(const base::json::Value& value) {
  auto r = base::json::read<ColorSettings>(value);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// ---- The colour state ----

struct ColorState::MonitorCache {
  struct Entry {
    std::string setting;
    std::optional<std::uint32_t> chosen;
    MonitorDetection detection;
    IccBytes display_bytes;
    ProfilePtr profile;
    MonitorStatus status;
  };
  std::mutex mutex;
  std::unordered_map<std::optional<std::uint32_t>, Entry> entries;
};

ColorState::ColorState() : monitor_cache_(std::make_unique<MonitorCache>()) {}
// Defined here because the unique_ptr needs the complete MonitorCache to destroy it, and that type
// is completed only in this source file.
ColorState::~ColorState() = default;

// The user's working profile for a mode. A bad setting is not an error here: an unknown id, an
// unreadable file or a profile of the wrong space gives the built-in default. Lab has no setting
// and uses the default directly.
std::shared_ptr<const cms::Profile> ColorState::working(color::ColorMode mode) const {
  const cms::ColorSpace::Kind space = space_of(mode);
  if (space == cms::ColorSpace::Lab) return working_profile(mode);
  const std::string& setting = space == cms::ColorSpace::Gray   ? settings.working_gray
                               : space == cms::ColorSpace::Cmyk ? settings.working_cmyk
                                                                : settings.working_rgb;
  auto resolved = resolve_profile(setting, nullptr, mode);
  if (!resolved || (*resolved)->color_space.kind() != space) return working_profile(mode);
  if (space == cms::ColorSpace::Rgb) {
    const cms::Intent intent = cms::parse_intent(settings.intent).value_or(cms::Intent::RelativeColorimetric);
    // An RGB working space has to support both directions for the chosen intent; one that can only
    // be a source is replaced by the default.
    if (!(*resolved)->pcs_to_device(intent) || !(*resolved)->device_to_pcs(intent)) return working_profile(mode);
  }
  return std::move(*resolved);
}

EngineResult<std::shared_ptr<const cms::Profile>> ColorState::resolve(std::string_view id,
                                                                      const doc::Document* document,
                                                                      std::optional<color::ColorMode> mode) const {
  if (id == "working" || id == "default")
    return working(mode ? *mode : document ? document->mode : color::ColorMode::Rgb);
  if (id == "workingRgb" || id == "working-rgb") return working(color::ColorMode::Rgb);
  if (id == "workingCmyk" || id == "working-cmyk") return working(color::ColorMode::Cmyk);
  if (id == "workingGray" || id == "working-gray") return working(color::ColorMode::Grayscale);
  return resolve_profile(id, document, mode);
}

// Returns a copy and stores nothing for a document without an entry, so reading doesn't grow the
// map. proof_mut does add the default entry, since it hands out a reference for changes.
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

// Finds the profile for a display and a status that explains the choice. The source branches yield
// either a candidate or a reason, and the checks after them may turn a candidate into a reason.
// When no candidate is left, sRGB steps in, so the caller gets a usable profile in either case.
std::pair<ProfilePtr, MonitorStatus> ColorState::resolved_monitor(std::optional<std::uint32_t> display_id) const {
  const std::string& setting = settings.monitor_profile;
  const bool automatic = setting.empty() || setting == "auto";
  const Display* chosen = nullptr;
  if (display_id) {
    for (const Display& d : displays) {
      if (d.id == *display_id) {
        chosen = &d;
        break;
      }
    }
  }
  // An id that matches no display, like a missing id, falls back to the first display in the list.
  // Without displays, chosen stays null.
  if (!chosen && !displays.empty()) chosen = &displays.front();
  const IccBytes display_bytes = automatic && chosen ? chosen->icc : nullptr;
  const std::optional<std::uint32_t> chosen_id = chosen ? std::optional(chosen->id) : std::nullopt;

  // Held to the end, so only one thread works out a result at a time. profile_from_bytes takes its
  // own mutex under this one and must therefore not call back into this method.
  std::lock_guard lock(monitor_cache_->mutex);
  auto& entries = monitor_cache_->entries;
  if (auto it = entries.find(display_id); it != entries.end()) {
    const MonitorCache::Entry& e = it->second;
    // The display bytes are compared by pointer, not by content, so a display list refreshed with
    // a new buffer is worked out again even if the profile is the same.
    if (e.setting == setting && e.chosen == chosen_id && e.detection == detection &&
        e.display_bytes == display_bytes) {
      return {e.profile, e.status};
    }
  }

  ProfilePtr candidate;
  std::optional<std::string> reason;
  if (automatic && display_bytes) {
    auto parsed = profile_from_bytes(display_bytes);
    if (parsed) candidate = std::move(*parsed);
    else reason = fmt::format("the display profile can't be read: {}", parsed.error().message());
  } else if (automatic && chosen) {
    reason = fmt::format("{} has no ICC profile", chosen->name);
  } else if (automatic) {
    switch (detection.state) {
      case MonitorDetection::State::Pending:
        reason = "the display profile hasn't been read yet";
        break;
      case MonitorDetection::State::Failed:
        reason = detection.reason;
        break;
      default:
        reason = "this platform doesn't report display profiles";
        break;
    }
  } else {
    auto resolved = resolve_profile(setting, nullptr, color::ColorMode::Rgb);
    if (resolved) candidate = std::move(*resolved);
    else reason = resolved.error().message();
  }
  if (candidate) {
    if (candidate->color_space.kind() != cms::ColorSpace::Rgb) {
      reason = fmt::format("`{}` is a {} profile, not RGB", candidate->description,
                           candidate->color_space.debug_string());
      candidate.reset();
    } else {
      // A trial link from sRGB shows whether the profile works as a destination, which the space
      // check alone can't tell. If the link fails, the candidate is dropped and the reason is kept
      // for the status.
      auto linked = cms::Transform::with_options(*cms::Builtin(cms::Builtin::Srgb).profile(), *candidate,
                                                 cms::TransformOptions{cms::Intent::RelativeColorimetric, true, true});
      if (!linked) {
        reason = fmt::format("`{}` can't be used as a display profile: {}", candidate->description,
                             linked.error().message());
        candidate.reset();
      }
    }
  }

  MonitorStatus status;
  status.requested = setting.empty() ? std::string("auto") : setting;
  if (candidate) {
    status.source = automatic ? "auto" : "manual";
  } else {
    candidate = cms::Builtin(cms::Builtin::Srgb).profile();
    status.source = "fallback";
    status.reason = reason;
  }
  if (chosen) status.display = chosen->name;
  status.profile = candidate->description;
  if (automatic && chosen) status.profile_name = chosen->profile_name;
  status.fingerprint = fmt::format("{:016x}", candidate->content_hash());
  status.detection = detection;

  // Bounds the map: when it holds 17 entries, all are dropped before the new one goes in. That
  // costs only repeated work, since an entry can be rebuilt from its inputs.
  if (entries.size() >= 17) entries.clear();
  entries[display_id] = MonitorCache::Entry{setting, chosen_id, detection, display_bytes, candidate, status};
  return {candidate, status};
}

base::json::Value ColorState::display_statuses() const {
  base::json::Value out = base::json::Value::array();
  for (const Display& d : displays) {
    base::json::Value frame = base::json::Value::array();
    for (double v : d.frame) frame.push_back(v);
    out.push_back(base::json::Value{
        {"id", d.id},
        {"name", d.name},
        {"frame", std::move(frame)},
        {"profileName", d.profile_name ? base::json::Value(*d.profile_name) : base::json::Value()},
        {"main", main_display.has_value() && *main_display == d.id},
        {"status", to_json(resolved_monitor(d.id).second)},
    });
  }
  return out;
}

// ---- Profiles on open ----

namespace {

// Lab has no policy setting and is preserved; the other modes share the setting of their profile
// space.
Policy policy_for(const ColorSettings& settings, color::ColorMode mode) {
  switch (space_of(mode)) {
    case cms::ColorSpace::Gray:
      return settings.policy_gray;
    case cms::ColorSpace::Cmyk:
      return settings.policy_cmyk;
    case cms::ColorSpace::Lab:
      return Policy::Preserve;
    default:
      return settings.policy_rgb;
  }
}

cms::Intent settings_intent(const ColorSettings& settings) {
  return cms::parse_intent(settings.intent).value_or(cms::Intent::RelativeColorimetric);
}

}  // namespace

base::json::Value ColorState::apply_open_policy(doc::Document& document, cms::ColorSpace space) {
  using base::json::Value;
  const ProfilePtr working_p = working(document.mode);
  const Policy policy = policy_for(settings, document.mode);
  const std::string policy_name(base::enum_name(policy));
  ProfilePtr embedded;
  if (document.icc_profile) {
    auto parsed = profile_from_bytes(document.icc_profile);
    // An embedded profile that doesn't parse or is in another space is handled as missing from
    // here on.
    if (parsed && (*parsed)->color_space == space) embedded = std::move(*parsed);
  }

  Value report = Value::object();
  if (embedded) {
    const bool mismatch = !cms::Profile::same_colors(*embedded, *working_p);
    report["embedded"] = embedded->description;
    report["working"] = working_p->description;
    report["mismatch"] = mismatch;
    report["policy"] = policy_name;
    bool matches = !mismatch;
    // A 32-bit float document in linear sRGB or linear grey is kept as it is, although the report
    // still says that mismatch is true.
    if (!matches && document.depth == color::SampleType::F32) {
      matches = cms::Profile::same_colors(*embedded, *cms::Builtin(cms::Builtin::LinearSrgb).profile()) ||
                cms::Profile::same_colors(*embedded, *cms::builtin::linear_gray());
    }
    if (matches) {
      report["action"] = "kept";
      return report;
    }
    const bool input_only = !embedded->can_be_destination();
    // Off is tested first, so it drops even an input-only profile. Under Preserve, an input-only
    // profile still leads to a conversion, because it can't serve as a destination.
    if (policy == Policy::Off) {
      document.icc_profile.reset();
      report["action"] = "discarded";
    } else if (policy == Policy::Convert || input_only) {
      // The conversion runs on a copy so that a failure leaves the document as it came.
      doc::Document copy = document;
      auto converted = convert_document(copy, working_p, settings_intent(settings), settings.bpc);
      if (converted) {
        document = std::move(copy);
        report["action"] = "converted";
      } else {
        report["action"] = "kept";
        report["error"] = converted.error().message();
      }
    } else {
      report["action"] = "kept";
    }
    report["ask"] = settings.ask_on_mismatch;
    if (input_only) report["inputOnly"] = true;
    return report;
  }

  // Nothing is written when the working profile is the built-in default. For RGB and CMYK,
  // document_profile already gives that default for an untagged document; another working profile
  // has to be stored in the document to take effect there.
  if (policy == Policy::Off ||
      working_p->content_hash() == working_profile(document.mode)->content_hash()) {
    report["action"] = "untagged";
  } else {
    document.icc_profile = icc_bytes_of(*working_p);
    report["action"] = "assigned";
  }
  report["working"] = working_p->description;
  report["policy"] = policy_name;
  report["ask"] = settings.ask_on_missing;
  report["missing"] = true;
  return report;
}

base::json::Value ColorState::open_policy(doc::Document& document, bool ignore_exif_profile_tag) {
  using base::json::Value;
  switch (space_of(document.mode)) {
    case cms::ColorSpace::Lab:
      return Value{{"action", "kept"}};
    case cms::ColorSpace::Gray:
      return apply_open_policy(document, cms::ColorSpace::Gray);
    case cms::ColorSpace::Cmyk:
      return apply_open_policy(document, cms::ColorSpace::Cmyk);
    default:
      break;
  }
  const doc::SharedBytes& exif = document.metadata.exif;
  // An Exif colour space of 1 means sRGB. Tagging the document first makes the policy treat it
  // like a file with an embedded sRGB profile, so with a different working space Convert converts
  // it and Off removes the tag again.
  if (!ignore_exif_profile_tag && !document.icc_profile && exif && codecs::exif_color::exif_color_space(*exif) == 1) {
    document.icc_profile = icc_bytes_of(*cms::Builtin(cms::Builtin::Srgb).profile());
    Value report = apply_open_policy(document, cms::ColorSpace::Rgb);
    report["exif"] = true;
    return report;
  }
  return apply_open_policy(document, cms::ColorSpace::Rgb);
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

// Stops at the first problem and returns its text. Where ColorState::working quietly falls back to
// a default, this reports the cause, so a caller can refuse the settings before they are used.
std::expected<void, std::string> validate_settings(const ColorSettings& settings) {
  struct Working {
    const std::string& text;
    cms::ColorSpace::Kind space;
    color::ColorMode mode;
  };
  const Working spaces[] = {{settings.working_rgb, cms::ColorSpace::Rgb, color::ColorMode::Rgb},
                            {settings.working_cmyk, cms::ColorSpace::Cmyk, color::ColorMode::Cmyk},
                            {settings.working_gray, cms::ColorSpace::Gray, color::ColorMode::Grayscale}};
  // An unknown intent stands in as relative colorimetric for the checks below and is reported only
  // at the end, so a bad working space is named first.
  const cms::Intent intent = settings_intent(settings);
  const std::string_view intent_name = intent_word(intent);
  for (const Working& w : spaces) {
    auto resolved = resolve_profile(w.text, nullptr, w.mode);
    if (!resolved) return std::unexpected(resolved.error().message());
    const cms::Profile& p = **resolved;
    if (p.color_space.kind() != w.space) {
      return std::unexpected(fmt::format("working space `{}` is {}, not {}", w.text, p.color_space.debug_string(),
                                         cms::ColorSpace(w.space).debug_string()));
    }
    if (w.space == cms::ColorSpace::Rgb) {
      if (auto d = p.pcs_to_device(intent); !d) {
        return std::unexpected(fmt::format("working RGB space `{}` cannot be a destination for {}: {}", w.text,
                                           intent_name, d.error().message()));
      }
      if (auto s = p.device_to_pcs(intent); !s) {
        return std::unexpected(fmt::format("working RGB space `{}` cannot be a source for {}: {}", w.text,
                                           intent_name, s.error().message()));
      }
    }
  }
  if (!settings.monitor_profile.empty() && settings.monitor_profile != "auto") {
    auto resolved = resolve_profile(settings.monitor_profile, nullptr, color::ColorMode::Rgb);
    if (!resolved) return std::unexpected(resolved.error().message());
    if ((*resolved)->color_space.kind() != cms::ColorSpace::Rgb) {
      return std::unexpected(fmt::format("monitor profile `{}` is {}, not RGB", settings.monitor_profile,
                                         (*resolved)->color_space.debug_string()));
    }
  }
  if (!cms::parse_intent(settings.intent)) {
    return std::unexpected(
        fmt::format("unknown intent `{}` (perceptual|relative|saturation|absolute)", base::echoed(settings.intent)));
  }
  return {};
}

}  // namespace color_state

std::string_view intent_word(cms::Intent intent) {
  switch (intent) {
    case cms::Intent::Perceptual:
      return "perceptual";
    case cms::Intent::RelativeColorimetric:
      return "relative";
    case cms::Intent::Saturation:
      return "saturation";
    case cms::Intent::AbsoluteColorimetric:
      // Leaves the switch for the return at the end, which also covers a value outside the four
      // cases.
      break;
  }
  return "absolute";
}

}  // namespace ostrel::engine
