// Named settings of the Export As dialog. They are only stored and handed back here; Export As and
// Quick Export read them. Saving one completes its settings with the defaults and checks every value.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "document_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "ostrel/engine/session.hpp"
#include "preset_names.hpp"

namespace ostrel::base::json {
// The JSON form of the export settings. Besides reading and writing presets, it gives save() its
// full set of default keys, so a field added here is also filled in for clients that do not send
// it.
template <>
struct Record<engine::ExportPresetSettings> {
  using E = engine::ExportPresetSettings;
  static constexpr std::string_view name = "ExportPresetSettings";
  static constexpr auto fields = field_list(
      field("format", &E::format), field("quality", &E::quality), field("lossless", &E::lossless),
      field("transparency", &E::transparency), field("scale", &E::scale), field("width", &E::width),
      field("height", &E::height), field("lockAspect", &E::lock_aspect), field("sizing", &E::sizing),
      field("metadata", &E::metadata), field("profile", &E::profile), field("embedProfile", &E::embed_profile),
      field("tgaBits", &E::tga_bits));
};
}  // namespace ostrel::base::json

namespace ostrel::cmds::document_cmds {

using base::json::Value;
using engine::ExportPreset;
using engine::ExportPresetSettings;
using engine::presets::bad;
using engine::presets::mark_changed;
using engine::presets::req_str;

namespace {

constexpr std::size_t MAX_PRESETS = 256;
constexpr std::uint32_t MAX_SIDE = doc::MAX_CANVAS_SIDE;
// check() uses this list for the test and for the wording of the refusal, so a new format is added
// in one place.
constexpr std::string_view FORMATS[] = {"png", "jpg", "webp", "tif", "tga", "ico"};

Value to_json(const ExportPreset& p) {
  return Value{{"name", p.name}, {"settings", base::json::value_of(p.settings)}};
}

// Returns the first problem as text, or nothing when the settings may be stored. It sees the typed
// record, after save() has added defaults and rounded the sizes and the quality.
std::optional<std::string> check(const ExportPresetSettings& s) {
  if (std::ranges::find(FORMATS, s.format) == std::end(FORMATS))
    return fmt::format("format must be one of {}", fmt::join(FORMATS, ", "));
  if (s.quality < 1 || s.quality > 100) return std::string("quality must be within 1..=100");
  // The isfinite test is needed for NaN, which is neither below 1 nor above 1000 and would
  // otherwise pass.
  if (!std::isfinite(s.scale) || s.scale < 1 || s.scale > 1000) return std::string("scale must be within 1..=1000 percent");
  // The sides must be at least 1 just when they decide the size. With "scale" they may stay 0, as
  // save() has already bounded them to 0..=300000.
  if (s.sizing == "pixels") {
    if (s.width < 1 || s.width > MAX_SIDE || s.height < 1 || s.height > MAX_SIDE)
      return fmt::format("width and height must be within 1..={} pixels", MAX_SIDE);
  } else if (s.sizing != "scale") {
    return std::string("sizing must be scale or pixels");
  }
  if (s.metadata != "none" && s.metadata != "exif" && s.metadata != "all")
    return std::string("metadata must be none, exif or all");
  if (s.profile != "document" && s.profile != "srgb") return std::string("profile must be document or srgb");
  if (s.tga_bits != "auto" && s.tga_bits != "24" && s.tga_bits != "32")
    return std::string("tgaBits must be auto, 24 or 32");
  return std::nullopt;
}

engine::EngineResult<Value> list(engine::Session& session, const Value&) {
  Value out = Value::array();
  for (const ExportPreset& p : session.presets().export_presets) out.push_back(to_json(p));
  return Value{{"presets", std::move(out)}};
}

// Unlike its document counterpart, the reply holds the preset alone, with no ready command
// parameters.
engine::EngineResult<Value> get(engine::Session& session, const Value& params) {
  constexpr std::string_view id = "file.export.presets.get";
  auto name = req_str(params, "name", id);
  if (!name) return engine::fail(std::move(name.error()));
  auto at = find_preset(session.presets().export_presets, *name);
  if (at == session.presets().export_presets.end()) return engine::fail(bad(id, "No such export preset"));
  return Value{{"preset", to_json(*at)}};
}

// Adds a preset or replaces the one whose name matches ignoring ASCII case, taking over the new
// spelling of the name as well. Nothing is changed until every check has passed.
engine::EngineResult<Value> save(engine::Session& session, const Value& params) {
  constexpr std::string_view id = "file.export.presets.save";
  auto name = req_str(params, "name", id);
  if (!name) return engine::fail(std::move(name.error()));
  if (auto bad_name = check_preset_name(*name)) return engine::fail(bad(id, *bad_name));
  auto& presets = session.presets().export_presets;
  // This iterator is used again at the end, so nothing in between may add to or remove from the
  // list, which could invalidate it.
  const auto existing = find_preset(presets, *name);
  // The limit applies to new names; with 256 presets saved, an existing one can still be replaced.
  if (existing == presets.end() && presets.size() >= MAX_PRESETS)
    return engine::fail(bad(id, fmt::format("At most {} export presets can be saved", MAX_PRESETS)));
  const Value* given = engine::params::member(params, "settings");
  if (!given || !given->is_object()) return engine::fail(bad(id, "`settings` must be an object"));
  Value object = *given;
  // Missing keys come from the default settings, not from the preset being replaced: saving
  // {"format":"jpg"} over an old preset resets its other values to the defaults.
  const Value defaults = base::json::value_of(ExportPresetSettings{});
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    if (!object.contains(it.key())) object[it.key()] = it.value();
  for (const char* key : {"width", "height"}) {
    // Zero is accepted at this point, because the "scale" sizing does not need the sides. A width
    // of 0.4 becomes 0, which check() then refuses if the sizing is "pixels".
    if (!rounded(object, key, [](double d) { return std::isfinite(d) && d >= 0 && d <= MAX_SIDE; }))
      return engine::fail(bad(id, fmt::format("`{}` must be within 0..={} pixels", key, MAX_SIDE)));
  }
  // The range is tested on the number as sent: 99.5 becomes 100, but 100.4 and 0.6 are refused
  // although they would round into range.
  if (!rounded(object, "quality", [](double d) { return std::isfinite(d) && d >= 1 && d <= 100; }))
    return engine::fail(bad(id, "`quality` must be within 1..=100"));
  // A value of the wrong kind, such as a string for `quality`, has passed through rounded()
  // untouched and is refused by this read.
  auto settings = base::json::read_record<ExportPresetSettings>(object, "struct ExportPresetSettings");
  if (!settings) return engine::fail(bad(id, fmt::format("invalid settings: {}", settings.error().message())));
  if (auto problem = check(*settings)) return engine::fail(bad(id, *problem));
  ExportPreset preset{*name, std::move(*settings)};
  // The reply is built before the preset is moved into the list, since its content is gone
  // afterwards.
  Value out{{"preset", to_json(preset)}};
  if (existing != presets.end()) *existing = std::move(preset);
  else presets.push_back(std::move(preset));
  mark_changed(session);
  return out;
}

engine::EngineResult<Value> remove(engine::Session& session, const Value& params) {
  return delete_preset(session, session.presets().export_presets, params, "file.export.presets.delete",
                       "No such export preset");
}

}  // namespace

void install_export_presets(engine::Installer& in) {
  using engine::commands::always;
  in.bind("file.export.presets.list", always, list);
  in.bind("file.export.presets.get", always, get).own_words("file.export.presets.get", {"name"});
  in.bind("file.export.presets.save", always, save)
      .own_words("file.export.presets.save", {"name", "settings"});
  in.bind("file.export.presets.delete", always, remove).own_words("file.export.presets.delete", {"name"});
}

}  // namespace ostrel::cmds::document_cmds
