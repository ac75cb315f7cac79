// The measurement scale, the data points and what every analysis command shares.

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::analysis {
namespace {

using doc::analysis::MeasurementScale;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

constexpr std::string_view SET_SCALE = "image.analysis.setMeasurementScale";
constexpr std::string_view SELECT = "image.analysis.selectDataPoints";

// Sort key for data points. A key that is not in the catalogue gets the catalogue's size and so
// sorts after the known ones.
std::size_t position(std::string_view key) {
  return static_cast<std::size_t>(std::ranges::find(CATALOGUE, key, &DataPoint::key) - CATALOGUE.begin());
}

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : "|") + k;
  return out;
}

// `lists` must be in the order of SOURCES, because entries are matched by index.
Value by_source(const auto& lists) {
  Value out = Value::object();
  for (std::size_t s = 0; s < SOURCES.size(); ++s) out[std::string(SOURCES[s])] = lists[s];
  return out;
}

// Applies one source's choice to `list`. An array replaces the list, while an object of bools
// switches single keys and leaves the others alone. In the object form an error can come after
// some keys have already changed, so callers should pass a working copy and drop it on failure, as
// select_data_points does.
EngineResult<void> read_source(std::string_view source, const Value& given, std::vector<std::string>& list) {
  const std::vector<std::string> keys = available(source);
  // Checks against what this source offers, not the whole catalogue: `length` exists but is
  // refused for `selection`.
  const auto known = [&](const std::string& key) -> EngineResult<void> {
    if (std::ranges::find(keys, key) != keys.end()) return {};
    return fail(bad(SELECT, fmt::format("`{}` is not a {} data point ({})", key, source, joined(keys))));
  };
  if (given.is_array()) {
    std::vector<std::string> chosen;
    for (const Value& e : given) {
      if (!e.is_string()) return fail(bad(SELECT, fmt::format("`{}` entries must be strings", source)));
      if (auto ok = known(e.get<std::string>()); !ok) return ok;
      chosen.push_back(e.get<std::string>());
    }
    // Assigned after the loop, so a bad entry leaves the previous list as it was.
    list = std::move(chosen);
  } else if (given.is_object()) {
    for (const auto& [key, value] : given.items()) {
      if (auto ok = known(key); !ok) return ok;
      if (!value.is_boolean()) return fail(bad(SELECT, fmt::format("`{}.{}` must be a bool", source, key)));
      // Erasing before adding keeps a key that was already on from appearing twice. The sort below
      // puts it back in its place.
      std::erase(list, key);
      if (value.get<bool>()) list.push_back(key);
    }
  } else {
    return fail(bad(SELECT, fmt::format("`{}` must be a list of keys or an object of bools", source)));
  }
  // The order is that of the catalogue, whatever order was given: `area` then `label` becomes
  // `label`, `area`.
  std::ranges::stable_sort(list, {}, [](const std::string& key) { return position(key); });
  return {};
}

std::array<std::vector<std::string>, 3> defaults() {
  return {available(SOURCES[0]), available(SOURCES[1]), available(SOURCES[2])};
}

}  // namespace

// The order carries meaning. It is the order of the chosen data points and of the reported
// columns, and available() cuts it by index: entries 0 to 6 belong to every source and 7 to 18 are
// added for a selection. An entry inserted before `length` shifts those bounds, which must then
// change too.
const std::array<DataPoint, 21> CATALOGUE = {{
    {"label", "Label"},
    {"dateTime", "Date and Time"},
    {"document", "Document"},
    {"source", "Source"},
    {"scale", "Scale"},
    {"scaleUnits", "Scale Units"},
    {"scaleFactor", "Scale Factor"},
    {"count", "Count"},
    {"area", "Area"},
    {"perimeter", "Perimeter"},
    {"circularity", "Circularity"},
    {"height", "Height"},
    {"width", "Width"},
    {"grayMin", "Gray Value (Minimum)"},
    {"grayMax", "Gray Value (Maximum)"},
    {"grayMean", "Gray Value (Mean)"},
    {"grayMedian", "Gray Value (Median)"},
    {"integratedDensity", "Integrated Density"},
    {"histogram", "Histogram"},
    {"length", "Length"},
    {"angle", "Angle"},
}};

// Gives 19 keys for `selection` and 9 for `ruler`. Any other name is treated as the count source
// and gets 8, with no error for an unknown one.
std::vector<std::string> available(std::string_view source) {
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < 7; ++k) keys.emplace_back(CATALOGUE[k].key);
  if (source == "selection") {
    for (std::size_t k = 7; k < 19; ++k) keys.emplace_back(CATALOGUE[k].key);
  } else if (source == "ruler") {
    keys.emplace_back("length");
    keys.emplace_back("angle");
  } else {
    keys.emplace_back("count");
  }
  return keys;
}

// `source` is an index into SOURCES and must be in range. Defaults apply while the session has
// made no choice at all; a list chosen to be empty stays empty.
std::vector<std::string> data_points(const Session& session, std::size_t source) {
  if (session.analysis.data_points) return (*session.analysis.data_points)[source];
  return available(SOURCES[source]);
}

// Adding 0 turns a negative zero into zero.
double round4(double v) { return std::round(v * 10000.0) / 10000.0 + 0.0; }

// JSON has no way to write NaN or infinity, so those become null.
Value finite(double v) { return std::isfinite(v) ? Value(v) : Value(); }

// Logical units per pixel: 100 pixels for 2.5 mm gives 0.025. Multiply pixels by it to get units
// and divide units by it to get pixels. A pixel length that is not positive gives 1, which avoids
// dividing by zero.
double length_factor(const MeasurementScale& scale) {
  return scale.pixel_length > 0 ? scale.logical_length / scale.pixel_length : 1.0;
}

std::string scale_text(const MeasurementScale& scale) {
  return fmt::format("{} pixels = {:.4f} {}", base::format_number(scale.pixel_length), scale.logical_length, scale.units);
}

Value scale_json(const MeasurementScale& scale) {
  // Decided by the values alone, so a custom scale of 1 pixel to 1 `pixels` is reported as the
  // default as well.
  const bool plain = scale.units == "pixels" && scale.pixel_length == 1 && scale.logical_length == 1;
  return Value{{"default", plain},
               {"factor", finite(length_factor(scale))},
               {"logicalLength", finite(scale.logical_length)},
               {"pixelLength", finite(scale.pixel_length)},
               {"text", scale_text(scale)},
               {"units", scale.units}};
}

// The pointer is borrowed from the session's current document. An edit puts another document in
// its place, so take what you need from it before editing.
EngineResult<const doc::Document*> active_document(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return &state->document();
}

// Swaps in a whole new document instead of altering the current one, which is shared and const. It
// does not go through session.edit and records no history step. A document must be active, as that
// is not checked here.
void replace_marks(Session& session, doc::Document changed) {
  engine::DocState& state = *session.active_doc();
  state.doc = std::make_shared<const doc::Document>(std::move(changed));
  // Counted like a change of the layer selection: redrawn, but a clean document stays clean.
  state.selection_changed();
}

// Reports or changes the scale and returns the resulting one in either case. Parameters without a
// `preset` string mean a custom scale, and empty or non-object parameters mean a query.
EngineResult<Value> set_scale(Session& session, const Value& params) {
  auto document = active_document(session);
  if (!document) return fail(std::move(document.error()));
  const MeasurementScale current = (*document)->measurement.scale;
  std::string preset = "custom";
  if (const Value* p = member(params, "preset"); p && p->is_string()) {
    preset = p->get<std::string>();
  } else if (!params.is_object() || params.empty()) {
    preset = "query";
  }
  MeasurementScale next = current;
  if (preset == "query") return scale_json(current);
  if (preset == "default") {
    next = MeasurementScale{};
  } else if (preset == "custom") {
    // A missing or non-numeric length keeps its current value, so passing just `units` renames the
    // unit and leaves the ratio alone.
    const auto length = [&](const char* key, double fallback) {
      const Value* v = member(params, key);
      return v && v->is_number() ? v->get<double>() : fallback;
    };
    next.pixel_length = length("pixelLength", current.pixel_length);
    next.logical_length = length("logicalLength", current.logical_length);
    // `units` takes precedence whenever it is present. If it is not a string, the current unit
    // stays and `logicalUnits` is not consulted.
    if (const Value* u = member(params, "units")) {
      if (u->is_string()) next.units = u->get<std::string>();
    } else if (const Value* l = member(params, "logicalUnits"); l && l->is_string()) {
      next.units = l->get<std::string>();
    }
    // The negation makes NaN fail along with zero, negative and infinite lengths.
    if (!(std::isfinite(next.pixel_length) && next.pixel_length > 0 && std::isfinite(next.logical_length) &&
          next.logical_length > 0))
      return fail(bad(SET_SCALE, "pixelLength and logicalLength must be positive"));
    // A unit made up of whitespace alone counts as empty. Otherwise the text is kept as given,
    // without trimming.
    if (next.units.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
      return fail(bad(SET_SCALE, "units must not be empty"));
  } else {
    return fail(bad(SET_SCALE, fmt::format("unknown preset `{}` (default|custom)", base::echoed(preset))));
  }
  // Setting the scale already in force returns before the edit, so it adds no undo step.
  if (next == current) return scale_json(current);
  auto done = session.edit("Set Measurement Scale", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    d.measurement.scale = next;
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return scale_json(next);
}

// Starts from the defaults when `reset` is true and from the current choice otherwise, then
// applies whatever sources the same call names on top.
EngineResult<Value> select_data_points(Session& session, const Value& params) {
  const Value* reset = member(params, "reset");
  std::array<std::vector<std::string>, 3> working =
      reset && reset->is_boolean() && reset->get<bool>()
          ? defaults()
          : std::array<std::vector<std::string>, 3>{data_points(session, 0), data_points(session, 1), data_points(session, 2)};
  for (std::size_t s = 0; s < SOURCES.size(); ++s) {
    if (const Value* given = member(params, SOURCES[s])) {
      if (auto ok = read_source(SOURCES[s], *given, working[s]); !ok) return fail(std::move(ok.error()));
    }
  }
  // Stored once every source has been read, so an error in one leaves the session's choice
  // unchanged for all three.
  session.analysis.data_points = working;
  Value columns = Value::array();
  for (const DataPoint& p : CATALOGUE) columns.push_back(Value{{"key", p.key}, {"name", p.name}});
  // `available` lists everything each source can offer, while `dataPoints` holds what is now
  // chosen.
  return Value{{"available", by_source(defaults())}, {"columns", std::move(columns)}, {"dataPoints", by_source(working)}};
}

}  // namespace ostrel::cmds::analysis
