// Defining variables, replacing and extending data sets, and their listing.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;
using namespace doc::variables;

// These ids name the command in the parameter errors of the readers below.
constexpr std::string_view DEFINE = "image.variables.define";
constexpr std::string_view DATA_SETS = "image.variables.dataSets";

// Gives the long words only, though read_def also takes "text" and "pixel"; a listed type can
// therefore be read back.
std::string_view type_tag(const VarKind& kind) {
  if (std::holds_alternative<Visibility>(kind)) return "visibility";
  if (std::holds_alternative<TextReplacement>(kind)) return "textReplacement";
  return "pixelReplacement";
}

// Writes the same `kind` words and value types that read_data_set accepts, so listed values can be
// sent back unchanged.
Value value_json(const DataValue& value) {
  Value out = Value::object();
  out["variable"] = value.variable;
  if (const auto* v = std::get_if<VisibilityValue>(&value.value)) {
    out["kind"] = "visibility";
    out["value"] = v->visible;
  } else if (const auto* t = std::get_if<TextValue>(&value.value)) {
    out["kind"] = "text";
    out["value"] = t->text;
  } else {
    out["kind"] = "pixels";
    // std::get throws if another alternative is held, so a new kind of value needs its own branch
    // above.
    out["value"] = std::get<PixelsValue>(value.value).path;
  }
  return out;
}

// Checks name, layer and type in that order and reports the first that fails. The layer must exist
// in `document`, so a definition cannot be read without one.
EngineResult<VariableDef> read_def(const doc::Document& document, const Value& e) {
  // text_at gives null for anything that is no object, so it can be called before the is_object
  // test.
  const std::string* name = text_at(e, "name");
  if (!e.is_object() || !name) return fail(bad(DEFINE, "a def needs `name`"));
  const Value* layer_v = member(e, "layer");
  const std::optional<std::uint64_t> layer = layer_v ? engine::params::non_negative(*layer_v) : std::nullopt;
  if (!layer) return fail(bad(DEFINE, "a def needs `layer`"));
  if (!document.layer(doc::LayerId{*layer})) return fail(EngineError::no_such_layer(doc::LayerId{*layer}));
  const std::string* type = text_at(e, "type");
  VarKind kind;
  if (type && *type == "visibility") {
    kind = Visibility{};
  } else if (type && (*type == "textReplacement" || *type == "text")) {
    kind = TextReplacement{};
  } else if (type && (*type == "pixelReplacement" || *type == "pixel")) {
    // Starts from the defaults of the struct; each member is replaced only when the input holds a
    // usable value, and a `clip` that is no boolean is passed over like an unknown word.
    PixelReplacement pixels;
    // Unknown words fall back to the defaults rather than failing: the dialog offers only these.
    if (const std::string* m = text_at(e, "method")) {
      if (const auto method = base::enum_from_name<PixelMethod>(*m)) pixels.method = *method;
    }
    if (const std::string* a = text_at(e, "align")) {
      if (const auto align = base::enum_from_name<PixelAlign>(*a)) pixels.align = *align;
    }
    if (const Value* c = member(e, "clip"); c && c->is_boolean()) pixels.clip = c->get<bool>();
    kind = pixels;
  } else {
    return fail(bad(DEFINE, "a def needs a valid `type`"));
  }
  return VariableDef{*name, doc::LayerId{*layer}, kind};
}

// One bad value fails the whole set. Variable names are taken as they come and are not compared
// with the definitions here.
EngineResult<DataSet> read_data_set(const Value& e) {
  const std::string* name = text_at(e, "name");
  if (!e.is_object() || !name) return fail(bad(DATA_SETS, "a data set needs `name`"));
  DataSet set{*name, {}};
  const Value* values = member(e, "values");
  // Missing `values`, or a member that is no array, gives an empty set, not an error.
  if (!values || !values->is_array()) return set;
  for (const Value& v : *values) {
    const std::string* variable = text_at(v, "variable");
    if (!v.is_object() || !variable) return fail(bad(DATA_SETS, "a value needs `variable`"));
    const std::string* kind = text_at(v, "kind");
    const Value* payload = member(v, "value");
    // The word and the JSON type must agree: "visibility" with true is read, while "visibility"
    // with the text "true" falls through to the error.
    if (kind && payload && *kind == "visibility" && payload->is_boolean()) {
      set.values.push_back({*variable, VisibilityValue{payload->get<bool>()}});
    } else if (kind && payload && *kind == "text" && payload->is_string()) {
      set.values.push_back({*variable, TextValue{payload->get<std::string>()}});
    } else if (kind && payload && *kind == "pixels" && payload->is_string()) {
      // Only the path text is kept; the file is not opened here.
      set.values.push_back({*variable, PixelsValue{payload->get<std::string>()}});
    } else {
      return fail(bad(DATA_SETS, "a value needs `kind` and `value`"));
    }
  }
  return set;
}

}  // namespace

// Definitions, sets and values are listed in their stored order. The three extra members appear
// only on pixel replacements.
Value listing(const Variables& variables) {
  Value defs = Value::array();
  for (const VariableDef& def : variables.defs) {
    Value d{{"layer", def.layer.value}, {"name", def.name}, {"type", type_tag(def.kind)}};
    if (const auto* p = std::get_if<PixelReplacement>(&def.kind)) {
      d["align"] = base::enum_name(p->align);
      d["clip"] = p->clip;
      d["method"] = base::enum_name(p->method);
    }
    defs.push_back(std::move(d));
  }
  Value sets = Value::array();
  for (const DataSet& set : variables.data_sets) {
    Value values = Value::array();
    for (const DataValue& v : set.values) values.push_back(value_json(v));
    sets.push_back(Value{{"name", set.name}, {"values", std::move(values)}});
  }
  Value out = Value::object();
  // Null when no data set is active.
  out["active"] = variables.active ? Value(*variables.active) : Value();
  out["dataSets"] = std::move(sets);
  out["defs"] = std::move(defs);
  return out;
}

// The given list replaces all definitions, and an empty one removes them; the data sets stay.
// Everything is read before the document is copied, so one bad entry leaves the document as it
// was.
EngineResult<Value> define(Session& session, const Value& params) {
  const Value* defs = member(params, "defs");
  if (!defs || !defs->is_array()) return fail(bad(DEFINE, "need `defs`"));
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<VariableDef> read;
  for (const Value& e : *defs) {
    auto def = read_def(state->document(), e);
    if (!def) return fail(std::move(def.error()));
    // Names are compared only within the new list, since the old definitions are about to go. Each
    // entry is checked against those before it, so the second of two equal names is the one
    // refused.
    for (const VariableDef& earlier : read) {
      if (earlier.name == def->name) return fail(bad(DEFINE, fmt::format("duplicate variable `{}`", def->name)));
    }
    read.push_back(std::move(*def));
  }
  doc::Document changed = state->document();
  changed.variables.defs = std::move(read);
  // The listing is taken before `changed` is moved into the session state.
  Value out = listing(changed.variables);
  replace_document(*state, std::move(changed));
  return out;
}

// Reads all sets before asking for a document, so a bad parameter is reported even when none is
// open. define has to ask earlier, because it looks up layers.
EngineResult<Value> data_sets(Session& session, const Value& params) {
  const Value* sets = member(params, "dataSets");
  if (!sets || !sets->is_array()) return fail(bad(DATA_SETS, "need `dataSets`"));
  std::vector<DataSet> read;
  for (const Value& e : *sets) {
    auto set = read_data_set(e);
    if (!set) return fail(std::move(set.error()));
    read.push_back(std::move(*set));
  }
  const Value* append = member(params, "append");
  // Only a JSON true appends; 1 or "true" replaces the list like a missing member.
  const bool appending = append && append->is_boolean() && append->get<bool>();
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  doc::Document changed = state->document();
  std::vector<DataSet>& list = changed.variables.data_sets;
  // With two stored sets and one sent, appending gives three and replacing gives one. An empty
  // list without `append` removes every set.
  if (!appending) list.clear();
  // Moves the sets out of `read`, which is not used again.
  list.insert(list.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  Value out = listing(changed.variables);
  replace_document(*state, std::move(changed));
  return out;
}

EngineResult<Value> list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return listing(state->document().variables);
}

}  // namespace ostrel::cmds::video
