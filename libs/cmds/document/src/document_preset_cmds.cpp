// The settings of the New Document dialog, kept as named document presets and as the list of recent
// new-document settings. Nothing here creates a document: a preset gives the parameters "file.new"
// takes, and the client runs "file.new" itself.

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
// Ties each DocumentSettings field to its JSON key in both directions: from_params() reads a
// request through it and to_json() writes replies through it. Changing a key here changes what
// clients must send and what they get back.
template <>
struct Record<engine::DocumentSettings> {
  using D = engine::DocumentSettings;
  static constexpr std::string_view name = "DocumentSettings";
  // `backgroundColor` alone has a presence rule, because settings with a background such as
  // "white" need no colour value; validate() asks for one when the background is
  // "backgroundColor".
  static constexpr auto fields =
      field_list(field("width", &D::width), field("height", &D::height), field("resolution", &D::resolution),
                 field("mode", &D::mode), field("depth", &D::depth), field("background", &D::background),
                 field("backgroundColor", &D::background_color, Presence::OmitEmpty), field("unit", &D::unit),
                 field("resolutionUnit", &D::resolution_unit));
};
}  // namespace ostrel::base::json

namespace ostrel::cmds::document_cmds {

using base::json::Value;
using engine::DocumentPreset;
using engine::DocumentSettings;
using engine::presets::bad;
using engine::presets::mark_changed;
using engine::presets::req_str;

namespace {

constexpr std::uint32_t MAX_SIDE = doc::MAX_CANVAS_SIDE;
// save() refuses a new preset once this many are held, whereas recent_add() makes room by dropping
// the oldest entries.
constexpr std::size_t MAX_PRESETS = 256;
constexpr std::size_t MAX_RECENT = 20;

// A required size: finite, 1..=300000, made whole with halves away from zero.
bool round_side(Value& object, std::string_view key) {
  // A missing or non-numeric side is refused here, because rounded() lets both pass for the record
  // reader to judge.
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return false;
  // The range is tested before rounding: 0.6 is refused although it would round to 1, and 100.5
  // passes and becomes 101.
  return rounded(object, key, [](double d) { return std::isfinite(d) && d >= 1 && d <= MAX_SIDE; });
}

// Gives the first problem as text for the user, or nothing when the settings may be stored. It
// runs on the typed record, after from_params() has filled in defaults and rounded the sides.
std::optional<std::string> validate(const DocumentSettings& s) {
  if (s.width < 1 || s.width > MAX_SIDE || s.height < 1 || s.height > MAX_SIDE)
    return fmt::format("Width and height must be within 1..={} pixels", MAX_SIDE);
  // NaN compares false with both bounds, so without the isfinite test it would pass as in range.
  if (!std::isfinite(s.resolution) || s.resolution < 1 || s.resolution > 30000)
    return fmt::format("Resolution must be within 1..={} ppi", 30000);
  if (!color_mode(s.mode) || (s.depth != 8 && s.depth != 16 && s.depth != 32))
    return std::string("Use RGB, Grayscale, CMYK or Lab at 8, 16 or 32 bits");
  // The saved choice "backgroundColor" must carry its colour; a choice that is none of the four
  // words has to parse as a hex colour.
  if (s.background == "backgroundColor") {
    if (!s.background_color) return std::string("A saved Background Color needs its colour value");
  } else if (s.background != "white" && s.background != "black" && s.background != "transparent" &&
             !engine::params::parse_hex(s.background)) {
    return std::string("Unknown background choice or invalid colour");
  }
  // The test is written as "not inside 0..1" so that NaN is refused too. It applies to a colour
  // sent along with another background, such as "white", as well.
  if (s.background_color &&
      std::ranges::any_of(*s.background_color, [](float c) { return !(c >= 0.0f && c <= 1.0f); }))
    return std::string("Background colour components must be within 0..1");
  static constexpr std::string_view units[] = {"px", "in", "cm", "mm", "pt", "pica"};
  if (std::ranges::find(units, s.unit) == std::end(units) || (s.resolution_unit != "in" && s.resolution_unit != "cm"))
    return std::string("Unknown dimension or resolution display unit");
  return std::nullopt;
}

// Turns a client's `settings` into a checked record, shared by save() and recent_add(). The order
// matters: defaults first, so the later steps find their keys; then whole sides, one spelling of
// the mode and a fixed colour; then the typed read and validate(). {"width":100.5,"height":50}
// comes out as 101 × 50 at 72 ppi, rgb, 8 bits, white, shown in px and in.
engine::EngineResult<DocumentSettings> from_params(const engine::Session& session, const Value& value,
                                                   std::string_view id) {
  if (!value.is_object()) return engine::fail(bad(id, "`settings` must be an object"));
  // The request is const, so defaults and rounding go into a copy.
  Value object = value;
  // Width and height have no default and must be given. A key that is present keeps its value,
  // even null, and is left to the later checks.
  for (const auto& [key, fallback] : {std::pair<const char*, Value>{"resolution", 72}, {"mode", "rgb"}, {"depth", 8},
                                      {"background", "white"}, {"unit", "px"}, {"resolutionUnit", "in"}}) {
    if (!object.contains(key)) object[key] = fallback;
  }
  for (const char* key : {"width", "height"}) {
    if (!round_side(object, key))
      return engine::fail(bad(id, fmt::format("`{}` must be within 1..={} pixels", key, MAX_SIDE)));
  }
  // Both spellings are stored as "gray", so recent_add() sees them as the same settings.
  if (object["mode"] == "grayscale") object["mode"] = "gray";
  // The colour is resolved now, from the request or else from the current tool background, and
  // stored with the settings. Changing the tool colour later therefore leaves a saved preset as it
  // was.
  if (object["background"] == "backgroundColor") {
    auto c = background_color(object, session.tools.background, id);
    if (!c) return engine::fail(std::move(c.error()));
    object["backgroundColor"] = Value::array({(*c)[0], (*c)[1], (*c)[2]});
  }
  auto read = base::json::read_record<DocumentSettings>(object, "struct DocumentSettings");
  if (!read) return engine::fail(bad(id, fmt::format("invalid settings: {}", read.error().message())));
  if (auto problem = validate(*read)) return engine::fail(bad(id, *problem));
  return std::move(*read);
}

// The stored settings as "file.new" parameters. The two display units are left out, since
// "file.new" does not take them and refuses unknown keys. recent_add() also uses this form to tell
// whether two entries would make the same document.
Value command_params(const DocumentSettings& s) {
  Value out{{"width", s.width},          {"height", s.height},         {"resolution", static_cast<double>(s.resolution)},
            {"mode", s.mode},            {"depth", s.depth},           {"background", s.background}};
  if (s.background_color) {
    const auto& c = *s.background_color;
    out["backgroundColor"] = Value::array({static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])});
  }
  return out;
}

Value to_json(const DocumentSettings& s) {
  return base::json::value_of(s);
}

Value to_json(const DocumentPreset& p) {
  return Value{{"name", p.name}, {"settings", to_json(p.settings)}};
}

// Returns a reference, so a missing member is answered with a static null that outlives the call.
// from_params() then refuses it with the same message as any other value that is not an object.
const Value& settings_member(const Value& params) {
  static const Value null;
  const Value* v = engine::params::member(params, "settings");
  return v ? *v : null;
}

engine::EngineResult<Value> list(engine::Session& session, const Value&) {
  Value out = Value::array();
  for (const DocumentPreset& p : session.presets().document_presets) out.push_back(to_json(p));
  return Value{{"presets", std::move(out)}};
}

// Replies with the stored preset and, beside it, the `params` a client can pass to "file.new"
// unchanged.
engine::EngineResult<Value> get(engine::Session& session, const Value& params) {
  constexpr std::string_view id = "document.presets.get";
  auto name = req_str(params, "name", id);
  if (!name) return engine::fail(std::move(name.error()));
  auto at = find_preset(session.presets().document_presets, *name);
  if (at == session.presets().document_presets.end()) return engine::fail(bad(id, "No such document preset"));
  return Value{{"preset", to_json(*at)}, {"params", command_params(at->settings)}};
}

// Adds a preset and does not overwrite one: with "Poster" saved, "poster" is refused as taken.
// Each check comes before push_back, so a refused request leaves the list and its changed mark
// alone.
engine::EngineResult<Value> save(engine::Session& session, const Value& params) {
  constexpr std::string_view id = "document.presets.save";
  auto name = req_str(params, "name", id);
  if (!name) return engine::fail(std::move(name.error()));
  if (auto bad_name = check_preset_name(*name)) return engine::fail(bad(id, *bad_name));
  auto& presets = session.presets().document_presets;
  if (find_preset(presets, *name) != presets.end())
    return engine::fail(bad(id, fmt::format("A preset named \"{}\" already exists; choose another name", *name)));
  // Tested before adding, so the list may hold exactly 256 presets and the next one is refused.
  if (presets.size() >= MAX_PRESETS)
    return engine::fail(bad(id, fmt::format("At most {} document presets can be saved", MAX_PRESETS)));
  auto settings = from_params(session, settings_member(params), id);
  if (!settings) return engine::fail(std::move(settings.error()));
  presets.push_back(DocumentPreset{*name, std::move(*settings)});
  mark_changed(session);
  return Value{{"preset", to_json(presets.back())}};
}

engine::EngineResult<Value> remove(engine::Session& session, const Value& params) {
  return delete_preset(session, session.presets().document_presets, params, "document.presets.delete",
                       "No such document preset");
}

Value recent_json(const engine::Session& session) {
  Value out = Value::array();
  for (const DocumentSettings& s : session.presets().recent_documents) out.push_back(to_json(s));
  return out;
}

engine::EngineResult<Value> recent_list(engine::Session& session, const Value&) {
  return Value{{"recent", recent_json(session)}};
}

// Puts the settings at the front of the recent list and replies with the whole list, newest first.
engine::EngineResult<Value> recent_add(engine::Session& session, const Value& params) {
  auto settings = from_params(session, settings_member(params), "document.recent.add");
  if (!settings) return engine::fail(std::move(settings.error()));
  auto& recent = session.presets().recent_documents;
  // Taken before the settings are moved into the list, because the comparison below needs them.
  const Value made = command_params(*settings);
  // Entries are compared by what they would create, so one that differs just in its display units
  // is replaced by the newer one. Erasing before inserting also keeps a repeat from pushing out
  // another entry: 20 become 19, then 20 again.
  std::erase_if(recent, [&](const DocumentSettings& s) { return command_params(s) == made; });
  recent.insert(recent.begin(), std::move(*settings));
  // The front is the newest, so shortening the list drops the oldest.
  if (recent.size() > MAX_RECENT) recent.resize(MAX_RECENT);
  mark_changed(session);
  return Value{{"recent", recent_json(session)}};
}

}  // namespace

void install_document_presets(engine::Installer& in) {
  using engine::commands::always;
  in.bind("document.presets.list", always, list);
  in.bind("document.presets.get", always, get).own_words("document.presets.get", {"name"});
  in.bind("document.presets.save", always, save).own_words("document.presets.save", {"name", "settings"});
  in.bind("document.presets.delete", always, remove).own_words("document.presets.delete", {"name"});
  in.bind("document.recent.list", always, recent_list);
  in.bind("document.recent.add", always, recent_add).own_words("document.recent.add", {"settings"});
}

}  // namespace ostrel::cmds::document_cmds
