#pragma once
// What the session holds of colour management: the colour settings, each document's soft-proof
// setup, the policy applied to a document that was just opened, and what is known of the display
// profile.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/types.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {

// What is known about the display profile, as the colour commands report it ("monitorStatus" of
// "edit.colorSettings", "status" of each display).

// The state of the platform's display-profile detection; Failed and Retained carry why.
struct MonitorDetection {
  enum class State : std::uint8_t { Unsupported, Pending, Failed, Found, Retained };
  State state = State::Unsupported;
  std::string reason;  // Failed and Retained only

  static MonitorDetection failed(std::string why) { return {State::Failed, std::move(why)}; }
  static MonitorDetection retained(std::string why) { return {State::Retained, std::move(why)}; }
  friend bool operator==(const MonitorDetection&, const MonitorDetection&) = default;
};

struct MonitorStatus {
  std::string requested;
  std::string source;
  std::optional<std::string> display;
  std::string profile;
  std::optional<std::string> profile_name;
  std::string fingerprint;
  MonitorDetection detection;
  std::optional<std::string> reason;
  friend bool operator==(const MonitorStatus&, const MonitorStatus&) = default;
};

// {"state": "failed", "reason": …}; "reason" only for failed and retained.
base::json::Value to_json(const MonitorDetection& detection);
// Every key; absent optional values as null.
base::json::Value to_json(const MonitorStatus& status);

// What happens to an embedded profile when a document is opened.
enum class Policy : std::uint8_t { Preserve, Convert, Off };

// Working spaces, open policies and conversion options: the record behind Edit > Color Settings
// and the preference path "colorSettings".
struct ColorSettings {
  std::string working_rgb = "srgb";
  std::string working_cmyk = "coated-cmyk";
  std::string working_gray = "dot-gain-20-compat";
  Policy policy_rgb = Policy::Preserve;
  Policy policy_cmyk = Policy::Preserve;
  Policy policy_gray = Policy::Preserve;
  bool ask_on_mismatch = true;
  bool ask_on_paste = true;
  bool ask_on_missing = false;
  std::string intent = "relative";
  bool bpc = true;
  bool dither = true;
  float blend_text_gamma = 1.45f;
  std::string monitor_profile = "auto";

  friend bool operator==(const ColorSettings&, const ColorSettings&) = default;
};

// The JSON form: every key, in key order; the gamma widened to double, null when not finite.
base::json::Value to_json(const ColorSettings& settings);
// Any subset of the keys (the others take their defaults), or the record as an array of its
// values; the reader's message otherwise.
std::expected<ColorSettings, std::string> color_settings_from_json(const base::json::Value& value);

// What a proof simulates: a tag (0 a profile, 1 one working CMYK plate, 2 the working CMY plates,
// 3 legacy Macintosh RGB, 4 protanopia, 5 deuteranopia) and, for tag 1, the plate (0 cyan,
// 1 magenta, 2 yellow, 3 and above black).
struct ProofKind {
  std::uint8_t tag = 0;
  std::uint8_t plate = 0;
  friend bool operator==(const ProofKind&, const ProofKind&) = default;
};

struct ProofSetup {
  std::string profile_id = "working-cmyk";      // as the user gave it
  std::shared_ptr<const cms::Profile> profile;  // resolved from it
  ProofKind kind;
  bool bpc = true;
  bool simulate_paper = false;
  cms::Intent intent = cms::Intent::RelativeColorimetric;
};

// One document's soft proof.
struct ProofView {
  ProofSetup setup;
  float threshold = 4.0f;  // colour difference above which a pixel is out of gamut
  bool proof_colors = false;
  bool gamut_warning = false;
};

// A display known to the engine, as a host that can query its displays reports it.
struct Display {
  std::string name;
  std::optional<std::string> profile_name;
  std::array<double, 4> frame{};
  std::shared_ptr<const std::vector<std::uint8_t>> icc;
  std::uint32_t id = 0;
};

struct ColorState {
  MonitorDetection detection;
  ColorSettings settings;
  std::vector<Display> displays;
  std::optional<std::uint32_t> main_display;
  std::unordered_map<std::uint64_t, ProofView> proofs;  // by document id

  ColorState();
  ~ColorState();
  ColorState(const ColorState&) = delete;
  ColorState& operator=(const ColorState&) = delete;

  // Keeps, converts or discards the profile of a document just read from a file (or assigns
  // sRGB from its EXIF colour-space tag unless told to ignore it) and reports what it did.
  base::json::Value open_policy(doc::Document& document, bool ignore_exif_profile_tag);
  // The same for a document whose mode needs profiles of `space`.
  base::json::Value apply_open_policy(doc::Document& document, cms::ColorSpace space);

  // The profile an identifier names: a working alias ("working", "working-cmyk", …) through the
  // settings ("working" that of `mode`, else of the document's mode, else RGB), then what
  // resolve_profile accepts.
  EngineResult<std::shared_ptr<const cms::Profile>> resolve(std::string_view id, const doc::Document* document = nullptr,
                                                            std::optional<color::ColorMode> mode = std::nullopt) const;
  // The working profile of a mode: the setting when it names a profile of the mode's colour space
  // (an RGB one must also convert both ways), else the built-in default. Never fails.
  std::shared_ptr<const cms::Profile> working(color::ColorMode mode) const;

  // The document's proof view, or the default one; creates nothing.
  ProofView proof(std::uint64_t document) const;
  // The document's proof view for changing, created with the defaults first when it has none.
  ProofView& proof_mut(std::uint64_t document);

  // The display profile in use for a display (the main one when none is named) and why.
  std::pair<std::shared_ptr<const cms::Profile>, MonitorStatus> resolved_monitor(
      std::optional<std::uint32_t> display) const;
  // One object per known display: id, name, frame, profileName, main and status.
  base::json::Value display_statuses() const;

 private:
  struct MonitorCache;
  std::unique_ptr<MonitorCache> monitor_cache_;
};

// The default proof setup: the built-in coated CMYK profile under the identifier "working-cmyk".
ProofSetup default_proof_setup();

// "perceptual", "relative", "saturation" or "absolute".
std::string_view intent_word(cms::Intent intent);

// The description a profile shows in lists and results.
std::optional<std::string> profile_description(const cms::Profile& profile);

// The settings-free resolution: the working aliases give the built-in defaults ("working" that of
// `mode`, else of the document's mode, else RGB), "document" the document's profile, then built-in
// ids, then ICC files. Files are opened as regular files only, without following a link and without
// blocking, and read when they are at most 33,554,432 bytes; each call reads the file again.
EngineResult<std::shared_ptr<const cms::Profile>> resolve_profile(std::string_view id,
                                                                  const doc::Document* document = nullptr,
                                                                  std::optional<color::ColorMode> mode = std::nullopt);
// The built-in default of a mode's colour space.
std::shared_ptr<const cms::Profile> working_profile(color::ColorMode mode);
// The ICC colour space of a mode's pixels: Gray, Rgb, Cmyk or Lab.
cms::ColorSpace::Kind space_of(color::ColorMode mode);
// The profile the document's pixels are in: its embedded profile when that parses and fits the
// mode, else what untagged samples of the mode are: sGray for grey, else the built-in default of
// the mode. Never fails.
std::shared_ptr<const cms::Profile> document_profile(const doc::Document& document);
// The profile that names the document's colours, as its files are tagged with it: a 32-bit
// document of linear light's is the linear form of the profile it entered 32 bits with
// (color::light::file_light), else document_profile. Never fails.
std::shared_ptr<const cms::Profile> file_profile(const doc::Document& document);
// The RGB profile of the document's rendered composite. Never fails.
std::shared_ptr<const cms::Profile> composite_profile(const doc::Document& document);
// The profile of an embedded ICC buffer, parsed once per buffer (by identity) while a document
// snapshot holds it.
std::expected<std::shared_ptr<const cms::Profile>, cms::CmsError> profile_from_bytes(
    const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);
// The profile's own ICC bytes: those it keeps, else its encoding.
std::shared_ptr<const std::vector<std::uint8_t>> icc_bytes_of(const cms::Profile& profile);

namespace color_state {
// Nothing, or what in the settings cannot be used.
std::expected<void, std::string> validate_settings(const ColorSettings& settings);
}  // namespace color_state

}  // namespace ostrel::engine
