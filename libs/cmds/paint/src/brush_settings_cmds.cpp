// The session's current brush: reading it, changing it by deep-merged patches, and folding a run of
// changes that carry one `coalesce` key into a single journal entry.

#include <fmt/format.h>

#include "brush_settings.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushSettings;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view SET_BRUSH = "tools.setBrush";

EngineResult<Value> get(Session& session, const Value&) {
  return base::json::value_of(session.tools.brush);
}

std::optional<std::string> coalesce_key(const Value& params) {
  const Value* key = engine::params::member(params, "coalesce");
  if (!key || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

bool last_entry_continues(const Session& session, const std::string& key) {
  if (session.journal.empty()) return false;
  const engine::JournalEntry& last = session.journal.back();
  return last.id == SET_BRUSH && coalesce_key(last.params.get()) == key;
}

bool is_true(const Value* v) {
  return v && v->is_boolean() && v->get<bool>();
}

// Folds the call into the journal entry that began its run.
bool coalesce_journal(Session& session, std::string_view id, const Value& params) {
  if (id != SET_BRUSH) return false;
  const auto key = coalesce_key(params);
  if (!key) return false;
  const auto& run = session.tools.brush_coalesce;
  if (!run || run->first != *key || !last_entry_continues(session, *key)) return false;
  Value folded{{"brush", brush_patch(run->second, session.tools.brush)}, {"coalesce", *key}};
  engine::JournalEntry& last = session.journal.back();
  last.bytes = base::json::to_text(folded, base::json::Layout::Compact).size();
  last.params = engine::JsonBox(std::move(folded));
  return true;
}

}  // namespace

EngineResult<Value> set_brush(Session& session, const Value& params) {
  const std::string_view id = SET_BRUSH;
  BrushSettings brush = session.tools.brush;
  std::optional<std::string> picked;
  std::optional<brush::Rgba> foreground;
  if (const Value* name = engine::params::member(params, "preset"); name && name->is_string()) {
    const std::string& text = name->get_ref<const std::string&>();
    const brush::BrushPreset* preset = brush::presets::find(session.tools.brush_presets(), text);
    if (!preset) return fail(no_preset(id, text));
    BrushSettings chosen = BrushSettings::picked_over(preset->brush, brush);
    foreground =
        brush::apply_captures(chosen, brush, preset->brush, preset->captures, brush::CaptureSteps::All);
    brush = std::move(chosen);
    picked = text;
  }
  const bool reset = is_true(engine::params::member(params, "reset"));
  if (reset) {
    brush = BrushSettings{};
    foreground.reset();
  }
  // Without params nothing is patched, rather than the whole brush being replaced by null.
  Value rest = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(rest, params);
  for (const char* key : {"preset", "reset", "coalesce", "brush"}) rest.erase(key);
  if (const Value* nested = engine::params::member(params, "brush")) {
    auto merged = merge_brush(brush, *nested, id);
    if (!merged) return fail(std::move(merged.error()));
    if (auto ok = validate_brush(*merged, id); !ok) return fail(std::move(ok.error()));
    brush = std::move(*merged);
  }
  auto merged = merge_brush(brush, rest, id);
  if (!merged) return fail(std::move(merged.error()));
  if (auto ok = validate_brush(*merged, id); !ok) return fail(std::move(ok.error()));
  brush = std::move(*merged);
  // Every change of the session waits until the images the brush names are known to load.
  if (auto loaded = session.load_brush_tips(brush); !loaded) return fail(bad(id, loaded.error()));

  engine::ToolState& tools = session.tools;
  if (reset) {
    tools.current_preset.reset();
  } else if (picked) {
    tools.current_preset = std::move(picked);
    if (foreground) tools.foreground = *foreground;
  }
  BrushSettings previous = std::exchange(tools.brush, std::move(brush));
  const auto key = coalesce_key(params);
  const bool keyed = key && !engine::params::has(params, "preset") && !engine::params::has(params, "reset");
  if (keyed) {
    const bool continues =
        tools.brush_coalesce && tools.brush_coalesce->first == *key && last_entry_continues(session, *key);
    if (!continues) tools.brush_coalesce.emplace(*key, std::move(previous));
  } else {
    tools.brush_coalesce.reset();
  }
  ++tools.brush_generation;
  return base::json::value_of(tools.brush);
}

namespace {

// The members of a record as its default writes them, and the members of its sections the same
// way. An object of one key is a variant (a pattern's kind), whose members depend on which it is.
std::string fields_of(const nlohmann::ordered_json& written, std::string_view more) {
  std::string out;
  for (const auto& [key, value] : written.items()) {
    const bool section = value.is_object() && value.size() > 1;
    out += fmt::format("{}\"{}\":json{}", out.empty() ? "" : ",", key,
                       section ? "|" + fields_of(value, {}) : std::string());
  }
  if (!more.empty()) out += fmt::format(",{}", more);
  return "{" + out + "}";
}

// The brush record's fields as its JSON form names them, in its order: the "…BrushSettings fields"
// of tools.setBrush, with the one the default leaves out (a square tip is written only when true)
// and the two other names the reader takes for the pressure switches. Their values are the record's
// reader's to judge.
std::string brush_fields() {
  const auto written = nlohmann::ordered_json::parse(base::json::text_of(BrushSettings{}, base::json::Layout::Compact));
  return fields_of(written, R"("square":json,"pressure_size":json,"pressure_opacity":json)");
}

}  // namespace

void install_settings(engine::Installer& in) {
  in.key_family("BrushSettings", brush_fields());
  in.bind("brush.get", engine::commands::always, get);
  in.bind(SET_BRUSH, engine::commands::always, set_brush);
  in.services().coalesce_journal = coalesce_journal;
}

}  // namespace ostrel::cmds::brush_cmds
