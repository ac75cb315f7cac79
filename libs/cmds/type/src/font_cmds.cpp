/*
 * Answers the font commands with JSON: the known families or the faces of one family, and the
 * active document's missing fonts with their replacement. Two commands share one replacement
 * routine, one driven by a map of family names, the other by the built-in default; without a map
 * object the first only reports. The font queries made here run under the shared text engine's
 * mutex. A replacement lists the missing families first, then changes all the layers inside a
 * single session edit.
 */
#include "font_cmds.hpp"

#include <cmath>
#include <mutex>

#include "missing_fonts.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "text_edit.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::fail;

// The family every missing font becomes when none is named: always built in.
constexpr const char* DEFAULT_FAMILY = "Inter";

// JSON has no notation for infinity or NaN, so such a value is reported as null.
Value number_or_null(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr);
}

Value face_json(const text::FaceInfo& face) {
  Value axes = Value::array();
  for (const text::FaceAxis& axis : face.axes)
    axes.push_back(Value::array(
        {axis.tag, number_or_null(axis.min), number_or_null(axis.def), number_or_null(axis.max)}));
  return Value{{"family", face.family},
               {"style", face.style},
               {"postscriptName", face.postscript_name ? Value(*face.postscript_name) : Value(nullptr)},
               {"weight", number_or_null(face.weight)},
               {"italic", face.italic},
               {"axes", std::move(axes)}};
}

// Holds the shared engine's lock for this one query only, so replace_fonts does not hold it while
// it refreshes a layer.
bool style_missing(const doc::text::CharStyle& style) {
  text::SharedEngine& shared = text::shared_engine();
  const std::lock_guard lock(shared.mutex);
  return font_missing(shared.engine.fonts, style);
}

// The family a missing run takes: the map's string for it, else the default when replacing all.
std::optional<std::string> replacement(const std::string& family, const Value* map, bool replace_all) {
  if (map) {
    // With {"A":"Inter","B":5} a run in A becomes Inter, while B, whose entry is no string, is
    // treated like a family the map does not name.
    if (const auto it = map->find(family); it != map->end() && it->is_string()) return it->get<std::string>();
  }
  if (replace_all) return std::string(DEFAULT_FAMILY);
  return std::nullopt;
}

engine::EngineResult<Value> replace_fonts(engine::Session& session, const Value* map, bool replace_all) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::vector<std::string> missing = missing_fonts(state->document());
  // Returning before session.edit means a document with nothing missing is not edited at all.
  if (missing.empty()) return Value{{"missing", Value::array()}, {"replaced", 0}};
  std::vector<doc::LayerId> ids;
  for (const doc::WalkEntry& entry : state->document().walk())
    if (entry.layer->content.text()) ids.push_back(entry.layer->id);

  // Counts layers, not runs: a layer with three replaced runs adds 1.
  std::size_t replaced = 0;
  auto changed = session.edit(
      "Replace Missing Fonts",
      [&](doc::Document& document, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
        for (const doc::LayerId id : ids) {
          doc::Layer* layer = document.layer_mut(id);
          doc::TextLayer* text = layer ? layer->content.text() : nullptr;
          if (!text) continue;
          std::vector<doc::text::TextRun> runs = text->char_runs();
          bool any = false;
          for (doc::text::TextRun& run : runs) {
            if (!style_missing(run.style)) continue;
            // The style has to test as missing and its family has to be in the list taken before
            // the edit, so only families that the result reports are replaced.
            if (std::find(missing.begin(), missing.end(), run.style.font_family) == missing.end()) continue;
            std::optional<std::string> family = replacement(run.style.font_family, map, replace_all);
            if (!family) continue;
            run.style.font_family = std::move(*family);
            // The PostScript name picks a face of the old family and would contradict the new one.
            run.style.postscript_name.reset();
            any = true;
          }
          // A layer with no replaced run keeps its runs and is not refreshed.
          if (!any) continue;
          text->runs = std::move(runs);
          text->sync_summary();
          // The refresh comes after the new runs and their summary are in place. A failure here
          // ends the callback with the error, and the remaining layers are not visited.
          if (auto ok = refresh_layer(document, *layer); !ok) return ok;
          ++replaced;
        }
        return {};
      });
  if (!changed) return fail(std::move(changed.error()));
  // The list dates from before the edit, so families that were just replaced still appear in it.
  return Value{{"missing", missing}, {"replaced", replaced}};
}

}  // namespace

engine::EngineResult<Value> list_fonts(engine::Session&, const Value& params) {
  text::SharedEngine& shared = text::shared_engine();
  const std::lock_guard lock(shared.mutex);
  if (params.is_object()) {
    // A "family" that is no string is passed over, and the answer is then the list of families.
    if (const Value* it = engine::params::member(params, "family"); it && it->is_string()) {
      Value faces = Value::array();
      for (const text::FaceInfo& face : shared.engine.fonts.faces(it->get<std::string>()))
        faces.push_back(face_json(face));
      return Value{{"faces", std::move(faces)}};
    }
  }
  return Value{{"families", shared.engine.fonts.families()}};
}

engine::EngineResult<Value> resolve_missing(engine::Session& session, const Value& params) {
  if (params.is_object()) {
    // Only an object starts a replacement; with any other "map" the command reports the missing
    // families and changes nothing.
    if (const Value* it = engine::params::member(params, "map"); it && it->is_object()) {
      return replace_fonts(session, &*it, false);
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return Value{{"missing", missing_fonts(state->document())}};
}

engine::EngineResult<Value> replace_all_missing(engine::Session& session, const Value&) {
  return replace_fonts(session, nullptr, true);
}

}  // namespace ostrel::cmds::type
