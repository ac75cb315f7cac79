// Assign Profile, Convert to Profile, the profile-mismatch answer, Profile Info and Color Settings.
#include "profile_cmds.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::color_cmds {

using base::json::Value;
using ProfilePtr = std::shared_ptr<const cms::Profile>;

namespace {

// Implements the colour-management commands that act on the session's active document and on the
// session-wide colour settings. Parameters are read leniently from JSON, profile ids are resolved
// against the session or the document, and everything that can be refused early is refused before
// `session.edit` is entered. Document changes happen inside the edit callback, whose result
// becomes the command's result. Settings changes are built on a copy, validated, and only then
// stored in `session.color`, where the other commands pick up their default intent, black point
// flag and working profiles.
constexpr std::string_view ASSIGN_ID = "edit.assignProfile";
constexpr std::string_view CONVERT_ID = "edit.convertToProfile";
constexpr std::string_view MISMATCH_ID = "color.profileMismatch";
constexpr std::string_view SETTINGS_ID = "edit.colorSettings";

// A member of another type counts as absent, so `{"profile": 5}` makes assign_profile report a
// missing `profile` rather than a type error.
std::optional<std::string> string_member(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string mode_name(color::ColorMode mode) {
  return std::string(base::enum_name(mode));
}

}  // namespace

Value merge(Value first, Value second) {
  if (!first.is_object() || !second.is_object()) return first;
  // On a shared key the entry of `second` wins. Both arguments are taken by value, so moving out
  // of `second` leaves the caller's object alone.
  for (auto& [key, value] : second.items()) first[key] = std::move(value);
  return first;
}

// There are three outcomes: no string gives the fallback, a known word gives its intent, and an
// unknown word fails the whole command instead of falling back silently.
EngineResult<cms::Intent> intent_param(const Value& params, cms::Intent fallback) {
  const auto text = string_member(params, "intent");
  if (!text) return fallback;
  const auto intent = cms::parse_intent(*text);
  if (!intent) return fail(EngineError::failed(unknown_intent(*text)));
  return *intent;
}

std::string unknown_intent(std::string_view text) {
  return fmt::format("unknown intent `{}` (perceptual|relative|saturation|absolute)", base::echoed(text));
}

cms::Intent settings_intent(const Session& session) {
  return cms::parse_intent(session.color.settings.intent).value_or(cms::Intent::RelativeColorimetric);
}

bool bool_param(const Value& params, std::string_view key, bool fallback) {
  const Value* v = params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Attaches a profile to the document, or removes it for the id `none`, through
// assign_document_profile rather than convert_document. The profile is resolved and checked first,
// so a refusal never enters `session.edit`.
EngineResult<Value> assign_profile(Session& session, const Value& params) {
  const auto id = string_member(params, "profile");
  if (!id) return fail(params::bad(ASSIGN_ID, "missing `profile`"));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // Stays null for `none`, and null bytes are what profile_mismatch also passes to discard a
  // profile.
  doc::SharedBytes bytes;
  std::string name = "none";
  if (*id != "none") {
    auto profile = session.color.resolve(*id, &document);
    if (!profile) return fail(std::move(profile.error()));
    const cms::Profile& p = **profile;
    // The profile must describe the same kind of colour space as the document mode. A CMYK profile
    // on an RGB document, for example, is refused here with both names in the message.
    if (p.color_space.kind() != space_of(document.mode)) {
      return fail(EngineError::failed(fmt::format("profile `{}` is {}; the document is {}", p.description,
                                                  p.color_space.debug_string(), mode_name(document.mode))));
    }
    bytes = icc_bytes_of(p);
    // The reported name is read back from the bytes about to be attached, so it matches what is
    // embedded. If those bytes do not parse, the command still goes on and the name is empty.
    auto parsed = profile_from_bytes(bytes);
    name = parsed ? (*parsed)->description : std::string();
  }
  auto done = session.edit("Assign Profile", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    return assign_document_profile(d, bytes);
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"profile", name}};
}

// Unlike assign_profile, this accepts a profile of another colour space, because convert_document
// can leave the document in a different mode. Intent and black point compensation come from the
// parameters, else from the colour settings.
EngineResult<Value> convert_to_profile(Session& session, const Value& params) {
  const auto id = string_member(params, "profile");
  if (!id) return fail(params::bad(CONVERT_ID, "missing `profile`"));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto profile = session.color.resolve(*id, &state->document());
  if (!profile) return fail(std::move(profile.error()));
  auto intent = intent_param(params, settings_intent(session));
  if (!intent) return fail(std::move(intent.error()));
  const bool bpc = bool_param(params, "bpc", session.color.settings.bpc);
  // Only a placeholder: the callback overwrites it with the document's mode after the conversion,
  // and the reply that uses it is built only when the edit succeeded.
  color::ColorMode mode = color::ColorMode::Rgb;
  auto done = session.edit("Convert to Profile", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    auto r = convert_document(d, *profile, *intent, bpc);
    mode = d.mode;
    return r;
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"profile", (*profile)->description},
               {"mode", mode_name(mode)},
               {"intent", std::string(intent_word(*intent))},
               {"bpc", bpc}};
}

// Maps the answer to a mismatch onto one of four outcomes: keep, discard, assign the working
// profile, or convert to it. Several words are accepted for the same outcome, and a missing or
// non-string `action` counts as `preserve`.
EngineResult<Value> profile_mismatch(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::string action = string_member(params, "action").value_or("preserve");
  // Keeping the profile returns before any `session.edit`, so this answer leaves the document
  // untouched.
  if (action == "preserve" || action == "useEmbedded") return Value{{"action", "kept"}};
  // The working profile is picked by the document's current mode, so a grayscale document is
  // matched with the gray working space and not the RGB one.
  const ProfilePtr working = session.color.working(state->document().mode);
  if (action == "discard" || action == "off") {
    auto done = session.edit("Discard Profile", [](doc::Document& d, std::optional<doc::LayerId>&) {
      return assign_document_profile(d, nullptr);
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"action", "discarded"}};
  }
  if (action == "assignWorking") {
    auto done = session.edit("Assign Profile", [&](doc::Document& d, std::optional<doc::LayerId>&) {
      return assign_document_profile(d, icc_bytes_of(*working));
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"action", "assigned"}, {"profile", working->description}};
  }
  if (action == "convert" || action == "convertToWorking") {
    // This path takes intent and black point compensation from the settings alone; `intent` or
    // `bpc` in the parameters have no effect here, in contrast to convert_to_profile.
    const cms::Intent intent = settings_intent(session);
    const bool bpc = session.color.settings.bpc;
    auto done = session.edit("Convert to Working RGB", [&](doc::Document& d, std::optional<doc::LayerId>&) {
      return convert_document(d, working, intent, bpc);
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"action", "converted"}, {"profile", working->description}};
  }
  return fail(params::bad(MISMATCH_ID,
                            fmt::format("unknown action `{}` (preserve|convert|discard|assignWorking)", base::echoed(action))));
}

Value profile_json(const cms::Profile& profile) {
  const bool lut = profile.a2b[0] || profile.a2b[1] || profile.a2b[2];
  // Without any B2A table there is no per-intent data to choose from, so each intent is listed as
  // supported.
  const bool matrix_only = !profile.b2a[0] && !profile.b2a[1] && !profile.b2a[2];
  Value intents = Value::array();
  // Slots 0, 1 and 2 are the perceptual, colorimetric and saturation tables of an ICC profile.
  // Absolute has no table of its own and shares slot 1 with relative, so a profile holding only
  // `b2a[1]` lists `relative` and `absolute`.
  const auto supported = [&](std::size_t slot) { return matrix_only || profile.b2a[slot].has_value(); };
  if (supported(0)) intents.push_back("perceptual");
  if (supported(1)) intents.push_back("relative");
  if (supported(2)) intents.push_back("saturation");
  if (supported(1)) intents.push_back("absolute");
  // An ICC header keeps the minor version in the high four bits of the second version byte, hence
  // the shift: bytes 0x04 and 0x30 print as `4.3`. The `bytes` entry serializes the profile just
  // to measure its length.
  return Value{{"description", profile.description},
               {"colorSpace", profile.color_space.debug_string()},
               {"class", profile.profile_class.debug_string()},
               {"version", fmt::format("{}.{}", profile.version[0], profile.version[1] >> 4)},
               {"bytes", profile.to_bytes()->size()},
               {"lut", lut},
               {"intents", std::move(intents)}};
}

// Works without a document. The `profile` entry describes the requested id if there is one, else
// the active document's profile, and stays null when there is neither; the built-in list is
// returned in each of these cases.
EngineResult<Value> profile_info(Session& session, const Value& params) {
  Value builtins = Value::array();
  for (auto id : cms::Builtin::ALL) {
    const cms::Builtin b(id);
    builtins.push_back(Value{{"id", std::string(b.id_text())},
                             {"description", std::string(b.description())},
                             {"colorSpace", b.profile()->color_space.debug_string()}});
  }
  const DocState* state = session.active_doc();
  const doc::Document* document = state ? &state->document() : nullptr;
  Value profile;
  if (const auto id = string_member(params, "profile")) {
    auto resolved = resolve_profile(*id, document);
    if (!resolved) return fail(std::move(resolved.error()));
    profile = profile_json(**resolved);
  } else if (document) {
    profile = profile_json(*file_profile(*document));
    // Tells a profile stored in the document from one that file_profile supplied when the document
    // has none. The key is set only on this branch, so a reply for an explicit id lacks it.
    profile["embedded"] = document->icc_profile != nullptr;
  }
  return Value{{"profile", std::move(profile)}, {"builtins", std::move(builtins)}};
}

namespace {

// The caller must have checked that `v` is a string. Both the short and the long spelling are
// accepted, and the error names the key at fault.
EngineResult<Policy> policy_word(std::string_view key, const Value& v) {
  const std::string text = v.get<std::string>();
  if (text == "preserve" || text == "preserveEmbedded") return Policy::Preserve;
  if (text == "convert" || text == "convertToWorking") return Policy::Convert;
  if (text == "off") return Policy::Off;
  return fail(params::bad(SETTINGS_ID, fmt::format("`{}` must be preserve|convert|off", key)));
}

// Overlays the parameters on a copy of the current settings, so an error halfway through discards
// the earlier changes with the copy. Text and flag members of the wrong type are skipped.
EngineResult<ColorSettings> merged_settings(const ColorSettings& current, const Value& params) {
  ColorSettings s = current;
  if (!params.is_object()) return s;
  const auto get = [&](std::string_view key) { return params::member(params, key); };
  // Must come before the other members, which then apply on top of the defaults: `{"reset": true,
  // "bpc": false}` gives default settings with `bpc` off.
  if (const Value* v = get("reset"); v && v->is_boolean() && v->get<bool>()) s = ColorSettings{};
  // Each table pairs a JSON key with a pointer into the local `s`, so a new setting of the same
  // type needs only a new row.
  const std::pair<std::string_view, std::string*> texts[] = {{"workingRgb", &s.working_rgb},
                                                             {"workingCmyk", &s.working_cmyk},
                                                             {"workingGray", &s.working_gray},
                                                             {"monitorProfile", &s.monitor_profile}};
  for (const auto& [key, field] : texts) {
    if (const Value* v = get(key); v && v->is_string()) *field = v->get<std::string>();
  }
  const std::pair<std::string_view, Policy*> policies[] = {
      {"policyRgb", &s.policy_rgb}, {"policyCmyk", &s.policy_cmyk}, {"policyGray", &s.policy_gray}};
  for (const auto& [key, field] : policies) {
    if (const Value* v = get(key); v && v->is_string()) {
      auto p = policy_word(key, *v);
      if (!p) return fail(std::move(p.error()));
      *field = *p;
    }
  }
  const std::pair<std::string_view, bool*> flags[] = {{"askOnMismatch", &s.ask_on_mismatch},
                                                      {"askOnPaste", &s.ask_on_paste},
                                                      {"askOnMissing", &s.ask_on_missing},
                                                      {"bpc", &s.bpc},
                                                      {"dither", &s.dither}};
  for (const auto& [key, field] : flags) {
    if (const Value* v = get(key); v && v->is_boolean()) *field = v->get<bool>();
  }
  if (const Value* v = get("intent"); v && v->is_string()) {
    const std::string text = v->get<std::string>();
    const auto intent = cms::parse_intent(text);
    // Known words are stored in the one spelling intent_word gives. An unknown word is kept as
    // given and left to validate_settings in the caller.
    s.intent = intent ? std::string(intent_word(*intent)) : text;
  }
  if (const Value* v = get("blendTextGamma")) {
    const auto refuse = [] { return params::bad(SETTINGS_ID, "`blendTextGamma` must be 1.0..2.2 or a bool"); };
    if (v->is_boolean()) {
      // As a bool this is a switch: true selects 1.45, and false selects 1.0, the lower end of the
      // numeric range.
      s.blend_text_gamma = v->get<bool>() ? 1.45f : 1.0f;
    } else if (v->is_number()) {
      const double g = v->get<double>();
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused as well. The limits themselves, 1.0 and 2.2, are accepted.
      if (!(g >= 1.0 && g <= 2.2)) return fail(refuse());
      s.blend_text_gamma = static_cast<float>(g);
    } else {
      return fail(refuse());
    }
  }
  return s;
}

}  // namespace

// Serves as both setter and getter: with nothing to change it skips the store and just reports the
// current state. Merging and validation work on a separate value, so a refused request leaves the
// session as it was.
EngineResult<Value> color_settings(Session& session, const Value& params) {
  auto next = merged_settings(session.color.settings, params);
  if (!next) return fail(std::move(next.error()));
  if (auto valid = engine::color_state::validate_settings(*next); !valid) return fail(params::bad(SETTINGS_ID, valid.error()));
  ColorState& state = session.color;
  // Storing and raising `prefs_revision` depend on a real difference, so repeating the same
  // settings does not signal a preference change.
  if (!(*next == state.settings)) {
    const float g = next->blend_text_gamma;
    // The compositor keeps its own text gamma outside the session, so it has to be updated along
    // with the settings. This reads `next` and therefore comes before the move below.
    compose::psblend::set_text_gamma_setting(std::isfinite(g) ? std::clamp(g, 1.0f, 2.2f) : 1.45f);
    state.settings = std::move(*next);
    ++session.prefs_revision;
  }
  const std::optional<std::uint32_t> main = state.main_display;
  const auto [monitor, unused] = state.resolved_monitor(main);
  const MonitorStatus status = state.resolved_monitor(main).second;
  return Value{{"settings", to_json(state.settings)},
               {"working",
                Value{{"rgb", state.working(color::ColorMode::Rgb)->description},
                      {"cmyk", state.working(color::ColorMode::Cmyk)->description},
                      {"gray", state.working(color::ColorMode::Grayscale)->description}}},
               {"monitor", monitor->description},
               {"monitorDetected", !state.displays.empty()},
               {"monitorStatus", to_json(status)},
               {"displays", state.display_statuses()}};
}

}  // namespace ostrel::cmds::color_cmds
