// The parameter records: their strict readers and the JSON Schemas clients see. A record's reader
// (its Record field list) and its schema table name the same keys; the tests hold them together.

#include "params.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "schema.hpp"

namespace ostrel::base::json {

using namespace ostrel::mcp;

// A field without Presence::Default must be present; one with it may be left out. AnyJson keeps
// `page` and `pagesAsLayers` as raw JSON, so this list does not check the types that the OPEN
// table announces for them.
template <>
struct Record<OpenParams> {
  // The same text is written again as the schema title in generate() and in schema_record_name,
  // and unknown_key compares it with Spelling::record, so a rename has to be made in all of these
  // places.
  static constexpr std::string_view name = "OpenParams";
  // Order matters here: the array form of a record assigns values by position, so `["a.tif", 1,
  // false]` gives path, page and pagesAsLayers in turn. The same order is used for the key list in
  // an unknown-field error.
  static constexpr auto fields = field_list(
      field("path", &OpenParams::path), field_as<AnyJson>("page", &OpenParams::page, Presence::Default),
      field_as<AnyJson>("pagesAsLayers", &OpenParams::pagesAsLayers, Presence::Default));
};

// Only `path` is required. There is no `wait` key, unlike in the export records, so sending one is
// refused as an unknown field.
template <>
struct Record<PlaceParams> {
  static constexpr std::string_view name = "PlaceParams";
  static constexpr auto fields =
      field_list(field("path", &PlaceParams::path), field("index", &PlaceParams::index, Presence::Default),
                 field("scale", &PlaceParams::scale, Presence::Default),
                 field("fit", &PlaceParams::fit, Presence::Default),
                 field("center", &PlaceParams::center, Presence::Default),
                 field("smartObject", &PlaceParams::smartObject, Presence::Default),
                 field_as<AnyJson>("page", &PlaceParams::page, Presence::Default),
                 field_as<AnyJson>("pagesAsLayers", &PlaceParams::pagesAsLayers, Presence::Default));
};

// Keys are compared exactly, and the spelling styles differ between records: here it is
// `visible_only`, and `visibleOnly` would be refused, while PlaceParams uses `smartObject`.
template <>
struct Record<ExportLayersParams> {
  static constexpr std::string_view name = "ExportLayersParams";
  static constexpr auto fields = field_list(
      field("dir", &ExportLayersParams::dir), field("index", &ExportLayersParams::index, Presence::Default),
      field("format", &ExportLayersParams::format, Presence::Default),
      field("prefix", &ExportLayersParams::prefix, Presence::Default),
      field("visible_only", &ExportLayersParams::visible_only, Presence::Default),
      field("quality", &ExportLayersParams::quality, Presence::Default),
      field("wait", &ExportLayersParams::wait, Presence::Default));
};

// Close to ExportLayersParams but not interchangeable with it: `prefix`, `visible_only` and
// `quality` are unknown here, and `data_sets` and `naming` are unknown there.
template <>
struct Record<ExportDataSetsParams> {
  static constexpr std::string_view name = "ExportDataSetsParams";
  static constexpr auto fields =
      field_list(field("dir", &ExportDataSetsParams::dir),
                 field("index", &ExportDataSetsParams::index, Presence::Default),
                 field("format", &ExportDataSetsParams::format, Presence::Default),
                 field("data_sets", &ExportDataSetsParams::data_sets, Presence::Default),
                 field("naming", &ExportDataSetsParams::naming, Presence::Default),
                 field("wait", &ExportDataSetsParams::wait, Presence::Default));
};

template <>
struct Record<ImportDataSetsParams> {
  static constexpr std::string_view name = "ImportDataSetsParams";
  static constexpr auto fields = field_list(field("path", &ImportDataSetsParams::path),
                                            field("index", &ImportDataSetsParams::index, Presence::Default),
                                            field("delimiter", &ImportDataSetsParams::delimiter, Presence::Default));
};

// Strictness stops at the outer object. A stray key beside `method` and `params` is refused, while
// whatever stands inside `params` is carried along as raw JSON without a key check.
template <>
struct Record<ControlParams> {
  static constexpr std::string_view name = "ControlParams";
  static constexpr auto fields = field_list(field("method", &ControlParams::method),
                                            field_as<AnyJson>("params", &ControlParams::params, Presence::Default));
};

// With no required field, a call without arguments is valid and leaves `index` at its default.
// SelectParams has the same single key but requires it.
template <>
struct Record<ostrel::mcp::DocIndex> {
  static constexpr std::string_view name = "DocIndex";
  static constexpr auto fields = field_list(field("index", &ostrel::mcp::DocIndex::index, Presence::Default));
};

template <>
struct Record<NewParams> {
  static constexpr std::string_view name = "NewParams";
  static constexpr auto fields = field_list(
      field("width", &NewParams::width, Presence::Default), field("height", &NewParams::height, Presence::Default),
      field("mode", &NewParams::mode, Presence::Default), field("depth", &NewParams::depth, Presence::Default),
      field("background", &NewParams::background, Presence::Default),
      field("name", &NewParams::name, Presence::Default));
};

// `index` comes eighth here, not second as in the place and export records, which matters to the
// array form. doc_save and doc_export both read this record.
template <>
struct Record<SaveParams> {
  static constexpr std::string_view name = "SaveParams";
  static constexpr auto fields = field_list(
      field("path", &SaveParams::path, Presence::Default), field("format", &SaveParams::format, Presence::Default),
      field("quality", &SaveParams::quality, Presence::Default),
      field("tiffLayers", &SaveParams::tiffLayers, Presence::Default),
      field("tgaBits", &SaveParams::tgaBits, Presence::Default),
      field("dpxBits", &SaveParams::dpxBits, Presence::Default),
      field("jpegSubsampling", &SaveParams::jpegSubsampling, Presence::Default),
      field("index", &SaveParams::index, Presence::Default), field("wait", &SaveParams::wait, Presence::Default));
};

template <>
struct Record<PreviewParams> {
  static constexpr std::string_view name = "PreviewParams";
  static constexpr auto fields = field_list(field("index", &PreviewParams::index, Presence::Default),
                                            field("max_side", &PreviewParams::max_side, Presence::Default));
};

// Has no `index`, so a document index that PreviewParams takes is an unknown field for a
// screenshot.
template <>
struct Record<ScreenshotParams> {
  static constexpr std::string_view name = "ScreenshotParams";
  static constexpr auto fields = field_list(field("max_side", &ScreenshotParams::max_side, Presence::Default));
};

// The field carries no Presence::Default, so an empty or absent argument object is an error; the
// SELECT table marks the key as required to match.
template <>
struct Record<SelectParams> {
  static constexpr std::string_view name = "SelectParams";
  static constexpr auto fields = field_list(field("index", &SelectParams::index));
};

template <>
struct Record<ListParams> {
  static constexpr std::string_view name = "ListParams";
  static constexpr auto fields = field_list(field("filter", &ListParams::filter, Presence::Default),
                                            field("enabled_only", &ListParams::enabled_only, Presence::Default));
};

// Read in two places: as the arguments of command_run and, through Strict, as one step of a batch.
// A field added here becomes valid in both, and the RUN table likewise feeds both schemas.
template <>
struct Record<RunParams> {
  static constexpr std::string_view name = "RunParams";
  static constexpr auto fields =
      field_list(field("id", &RunParams::id), field_as<AnyJson>("params", &RunParams::params, Presence::Default),
                 field("wait", &RunParams::wait, Presence::Default));
};

template <>
struct Record<JobCancelParams> {
  static constexpr std::string_view name = "JobCancelParams";
  static constexpr auto fields = field_list(field("job", &JobCancelParams::job, Presence::Default));
};

}  // namespace ostrel::base::json

namespace ostrel::mcp::detail {

namespace json = base::json;

// Copies the keys out of the record's field table in field order. The array's size is the record's
// field count, so the loop fills it exactly, and the views point at the key text held by the
// table, not at copies.
template <json::IsRecord T>
std::array<std::string_view, json::field_count<T>> field_keys() {
  std::array<std::string_view, json::field_count<T>> keys{};
  const auto& table = json::detail::field_table<T>;
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = table[i].key;
  return keys;
}

// A member serve's JSON lines spell otherwise: a client that speaks both slips between them.
struct Spelling {
  // Compared with Record<T>::name, so a row applies to one record only and `command` gets no
  // special hint in, say, ListParams.
  std::string_view record;
  // The key as the client sent it, matched exactly.
  std::string_view there;
  // The key this record has for the same thing; it is what the hint suggests.
  std::string_view here;
};
// A batch step's and engine.execute's `command` is a RunParams `id`.
constexpr Spelling SERVE_SPELLINGS[] = {{"RunParams", "command", "id"}};

// "unknown field `command`, expected one of `id`, `params`, `wait`", with the field it most likely
// meant.
template <json::IsRecord T>
json::Error unknown_key(std::string_view key, std::span<const std::string_view> keys) {
  // The base text names the bad key and lists the accepted ones; the hint is added to it below, so
  // the text is complete even when no hint is found.
  std::string text = json::unknown_field(key, keys).message();
  std::vector<std::string> near = base::nearest_names(key, std::vector<std::string>(keys.begin(), keys.end()));
  // Runs after the nearest-name search and replaces its result, because a synonym need not look
  // like the right key. For RunParams and `command`, `near` becomes just `id`, whatever the
  // spelling search had found.
  for (const Spelling& s : SERVE_SPELLINGS)
    if (s.record == json::Record<T>::name && s.there == key) near = {std::string(s.here)};
  // An empty hint adds nothing, so the message then ends without a dangling "; ".
  if (const std::string hint = base::did_you_mean(near); !hint.empty()) text += "; " + hint;
  return json::Error(std::move(text));
}

// A record read from an object refuses the first key, in key order, that it does not have; the
// array form of a record (values in field order) has no keys to refuse.
template <json::IsRecord T>
json::Result<T> read_strict(const Value& v) {
  // Values that are not objects skip the key check and go straight to read_record, which decides
  // whether their shape is acceptable.
  if (v.is_object()) {
    const auto keys = field_keys<T>();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The flag starts again for each key and the scan is linear, which is enough for records of
      // at most nine fields.
      bool known = false;
      for (std::string_view k : keys) known = known || k == it.key();
      // Returns before any field is read, so a misspelt key is reported ahead of the gap it
      // causes: `{"comand": "x"}` for RunParams yields the unknown-field error with its hint, not
      // a complaint that `id` is missing.
      if (!known) return std::unexpected(unknown_key<T>(it.key(), keys));
    }
  }
  return json::read_record<T>(v, json::Record<T>::name);
}

// Gives read_strict the read, write and walk shape that ListCodec takes for its elements.
// BatchParams uses it so that a stray key inside a step is refused just as it is in a direct
// command_run call.
template <json::IsRecord T>
struct Strict {
  static json::Result<T> read(const Value& v) { return read_strict<T>(v); }
  // Only reading is stricter; writing goes to the record's ordinary codec, so the output form does
  // not change.
  static void write(json::Writer& w, const T& x) { json::Codec<T>::write(w, x); }
  // Does nothing, so no number inside a record wrapped this way is shown to the FloatWalk.
  static void walk(json::FloatWalk&, const T&) {}
};

}  // namespace ostrel::mcp::detail

namespace ostrel::base::json {

// Stands apart from the earlier records because its field list needs both Strict and
// Record<RunParams> to be declared first. Every element of `steps` passes through
// read_strict<RunParams>, so a step `{"command": "x"}` fails the read of the whole batch, with
// `id` as the suggested key.
template <>
struct Record<BatchParams> {
  static constexpr std::string_view name = "BatchParams";
  static constexpr auto fields = field_list(
      field_as<ListCodec<RunParams, ostrel::mcp::detail::Strict<RunParams>>>("steps", &BatchParams::steps),
      field("stop_on_error", &BatchParams::stop_on_error, Presence::Default));
};

// Events stay raw JSON, so a stray key inside an event is not refused at this point, whereas one
// beside `events` is. The PointerEvent schema is left open to agree with that.
template <>
struct Record<PointerParams> {
  static constexpr std::string_view name = "PointerParams";
  static constexpr auto fields =
      field_list(field_as<ListCodec<Value, AnyJson>>("events", &PointerParams::events),
                 field_as<AnyJson>("modifiers", &PointerParams::modifiers, Presence::Default),
                 field("button", &PointerParams::button, Presence::Default));
};

template <>
struct Record<MenuParams> {
  static constexpr std::string_view name = "MenuParams";
  static constexpr auto fields = field_list(field("id", &MenuParams::id));
};

// Requires `fields` to be present but does not look inside it; the names it may hold are listed
// only in the description in UI_SET.
template <>
struct Record<UiSetParams> {
  static constexpr std::string_view name = "UiSetParams";
  static constexpr auto fields = field_list(field_as<AnyJson>("fields", &UiSetParams::fields));
};

}  // namespace ostrel::base::json

namespace ostrel::mcp {

// Entry point for reading a tool's arguments. Null is read as an empty object, so leaving the
// arguments out means the same as `{}`: it succeeds for a record whose fields are all optional,
// such as NewParams, and gives the missing-field error for one such as OpenParams.
template <class T>
base::json::Result<T> read_params(const Value& arguments) {
  if (arguments.is_null()) return detail::read_strict<T>(Value::object());
  return detail::read_strict<T>(arguments);
}

// The template's body is visible only in this source file, so other sources can link only to the
// instantiations listed here. A new parameter record needs its own line, placed after its Record
// specialization, or its callers fail at link time.
template base::json::Result<OpenParams> read_params(const Value&);
template base::json::Result<PlaceParams> read_params(const Value&);
template base::json::Result<ExportLayersParams> read_params(const Value&);
template base::json::Result<ExportDataSetsParams> read_params(const Value&);
template base::json::Result<ImportDataSetsParams> read_params(const Value&);
template base::json::Result<ControlParams> read_params(const Value&);
template base::json::Result<DocIndex> read_params(const Value&);
template base::json::Result<NewParams> read_params(const Value&);
template base::json::Result<SaveParams> read_params(const Value&);
template base::json::Result<PreviewParams> read_params(const Value&);
template base::json::Result<ScreenshotParams> read_params(const Value&);
template base::json::Result<SelectParams> read_params(const Value&);
template base::json::Result<ListParams> read_params(const Value&);
template base::json::Result<RunParams> read_params(const Value&);
template base::json::Result<JobCancelParams> read_params(const Value&);
template base::json::Result<BatchParams> read_params(const Value&);
template base::json::Result<PointerParams> read_params(const Value&);
template base::json::Result<MenuParams> read_params(const Value&);
template base::json::Result<UiSetParams> read_params(const Value&);

// ---- Schemas -----------------------------------------------------------------------------------

namespace {

// The value shapes a schema row can announce. The Opt kinds also admit null, matching optional
// members for which null and absent both mean not given. These kinds shape the schema only: the
// readers work from the Record field lists and never consult them.
enum class Type : unsigned char {
  Text,
  OptText,
  Index,
  OptIndex,
  OptByte,
  OptU32,
  OptU64,
  Number,
  OptNumber,
  Bool,
  OptBool,
  OptPoint,
  OptTextList,
  // Any and OptAny yield the same schema, since a schema that accepts anything already accepts
  // null. The two names only show in the tables whether the value is expected.
  Any,
  OptAny,
  // RunList, PointerList and OptPointerKind refer to named sub-schemas, so a record using one of
  // them needs the matching "$defs" entry added in generate().
  RunList,
  PointerList,
  OptPointerKind,
};

// One row of a schema table. In the tables that describe a record, a row is either required or has
// a default, mirroring whether the reader's field lacks or has Presence::Default. Only
// POINTER_EVENT has rows with neither.
struct FieldSchema {
  std::string_view key;
  Type type;
  // Puts the key in the object's "required" list; it has no effect on the key's own entry.
  bool required = false;
  bool has_default = false;  // the schema states the reader's default for an absent key
  // When empty, the entry gets no "description" member at all.
  std::string_view description = {};
};

// A reference into the same schema document, so the name appended to it must equal a key placed
// under "$defs" at the root of the generated schema.
constexpr std::string_view REF_PREFIX = "#/$defs/";

Value nullable(std::string_view t) { return Value::array({t, "null"}); }

// Builds the bare schema for a kind, without description or default; field_entry adds those. The
// switch has no default label, which lets a compiler warn when a new kind is left out.
Value type_schema(Type t) {
  switch (t) {
    case Type::Text: return {{"type", "string"}};
    case Type::OptText: return {{"type", nullable("string")}};
    case Type::Index: return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
    case Type::OptIndex: return {{"type", nullable("integer")}, {"format", "uint"}, {"minimum", 0}};
    // The bounds are those of the storage type, not of the meaning: for `quality` the schema
    // admits 0 to 255 while the row's description gives 1..100. A narrower range has to be told in
    // words or checked elsewhere.
    case Type::OptByte:
      return {{"type", nullable("integer")}, {"format", "uint8"}, {"minimum", 0}, {"maximum", 255}};
    // States no "maximum". In this dialect "format" is by default an annotation, so a client's
    // validator need not refuse a number too large for 32 bits.
    case Type::OptU32: return {{"type", nullable("integer")}, {"format", "uint32"}, {"minimum", 0}};
    case Type::OptU64: return {{"type", nullable("integer")}, {"format", "uint64"}, {"minimum", 0}};
    case Type::Number: return {{"type", "number"}, {"format", "double"}};
    case Type::OptNumber: return {{"type", nullable("number")}, {"format", "double"}};
    case Type::Bool: return {{"type", "boolean"}};
    case Type::OptBool: return {{"type", nullable("boolean")}};
    // Exactly two numbers or null. The item limits apply only to arrays and so do not get in the
    // way of null.
    case Type::OptPoint:
      return {{"type", nullable("array")},
              {"items", {{"type", "number"}, {"format", "double"}}},
              {"minItems", 2},
              {"maxItems", 2}};
    case Type::OptTextList: return {{"type", nullable("array")}, {"items", {{"type", "string"}}}};
    // The boolean schema `true` accepts any value. It is not an object, which field_entry has to
    // allow for.
    case Type::Any:
    case Type::OptAny: return true;
    case Type::RunList:
      return {{"type", "array"}, {"items", {{"$ref", std::string(REF_PREFIX) + "RunParams"}}}};
    case Type::PointerList:
      return {{"type", "array"}, {"items", {{"$ref", std::string(REF_PREFIX) + "PointerEvent"}}}};
    // A reference cannot be listed in a "type" array as nullable() does for plain types, so null
    // is offered as a second branch of "anyOf".
    case Type::OptPointerKind:
      return {{"anyOf", Value::array({Value{{"$ref", std::string(REF_PREFIX) + "PointerKind"}}, Value{{"type", "null"}}})}};
  }
  // Reached only by a value outside the enumerators; it answers with the schema that accepts
  // anything.
  return true;
}

// Order matters: the early return keeps a bare `true` as it is, and only an entry that will gain
// members is turned into an object first.
Value field_entry(const FieldSchema& f) {
  Value s = type_schema(f.type);
  if (f.description.empty() && !f.has_default) return s;
  // `true` has no room for members, and an empty object schema accepts the same values. For
  // `params` in CONTROL, which has a default and no description, the result is `{"default":
  // null}`.
  if (s.is_boolean()) s = Value::object();
  if (!f.description.empty()) s["description"] = f.description;
  // The only defaults that can be stated are false for Bool and null for the other kinds. So
  // has_default suits the Opt kinds and Bool; on Text or Number it would announce a null that the
  // type itself excludes.
  if (f.has_default) s["default"] = f.type == Type::Bool ? Value(false) : Value(nullptr);
  return s;
}

// An object schema: "additionalProperties" false unless `open`, "required" in field order.
Value object_schema(std::span<const FieldSchema> fields, bool open = false, std::string_view description = {}) {
  Value props = Value::object();
  Value required = Value::array();
  for (const FieldSchema& f : fields) {
    // The key becomes a property name here and, if required, an element of "required" below, so
    // the two cannot drift apart.
    props[std::string(f.key)] = field_entry(f);
    if (f.required) required.push_back(f.key);
  }
  Value s = {{"type", "object"}, {"properties", std::move(props)}};
  // Left out when nothing is required, as for DocIndex, instead of appearing as an empty list.
  if (!required.empty()) s["required"] = std::move(required);
  // Tells clients the rule that read_strict enforces: an unknown key is an error.
  if (!open) s["additionalProperties"] = false;
  if (!description.empty()) s["description"] = description;
  return s;
}

// Shared text: the `path` rows of OPEN, PLACE and IMPORT_DATA_SETS use it, so an edit shows in
// three tools' schemas. The line breaks inside these constants are part of what the client
// receives.
constexpr std::string_view READ_PATH =
    "Path beneath the configured automation read root: relative (forward slashes) or absolute.";
constexpr std::string_view WRITE_DIR =
    "Directory beneath the configured automation write root: relative (forward slashes) or absolute.";
constexpr std::string_view DOC_INDEX = "Document index from `session_list` (default: the active document).";
constexpr std::string_view EXPORT_FORMAT = "Export format (default png).";
// Separate from SAVE_WAIT because the promise about cancelling differs: an export leaves none of
// its files, a save leaves the existing target as it was.
constexpr std::string_view EXPORT_WAIT =
    "Wait for the files to be written (default true). With false the export runs as a background job on\n"
    "the document as it is now and the result is `{\"job\": id, \"pending\": true}`: follow it with\n"
    "`jobs_list`, stop it with `jobs_cancel`, which leaves no file of it.";
constexpr std::string_view SAVE_WAIT =
    "Wait for the file to be written (default true). With false the save runs as a background job on the\n"
    "document as it is now and the result is `{\"job\": id, \"pending\": true}`: follow it with\n"
    "`jobs_list` (its result is the save's), stop it with `jobs_cancel`, which leaves the target as it was.";

constexpr std::string_view PAGE =
    "A TIFF file's page, counted from 0 along its pages (headless mode; `doc_open` with `page` 1 of a\n"
    "three-page file opens the second). Past the last page it is refused with the page count.";
// Used by OPEN alone; PLACE has its own wording, since there the pages are also scaled and centred
// together.
constexpr std::string_view PAGES_AS_LAYERS =
    "A TIFF file's every page as a layer of its own, \"Page 1\" at the bottom (headless mode). Not\n"
    "with `page`.";
// Rows read key, type, required, has default, description. They repeat the keys and optionality of
// Record<OpenParams> by hand, so a field added to one has to be added to the other.
constexpr FieldSchema OPEN[] = {
    {"path", Type::Text, true, false, READ_PATH},
    {"page", Type::OptU32, false, true, PAGE},
    {"pagesAsLayers", Type::OptBool, false, true, PAGES_AS_LAYERS},
};
constexpr FieldSchema PLACE[] = {
    {"path", Type::Text, true, false, READ_PATH},
    {"index", Type::OptIndex, false, true, DOC_INDEX},
    {"scale", Type::OptNumber, false, true, "Scale as a percentage; defaults to fitting a file larger than the canvas."},
    {"fit", Type::OptBool, false, true, "Place at a centred size instead of a scaled one."},
    {"center", Type::OptPoint, false, true, "Centre of the placed layer, in document pixels."},
    {"smartObject", Type::OptBool, false, true,
     "Place a smart object that keeps the file (default: the preference, on) or, with false, its pixels."},
    {"page", Type::OptU32, false, true, PAGE},
    {"pagesAsLayers", Type::OptBool, false, true,
     "A TIFF file's every page placed as a layer of its own, \"Page 1\" at the bottom, scaled and\n"
     "centred together. Not with `page`."},
};
constexpr FieldSchema EXPORT_LAYERS[] = {
    {"dir", Type::Text, true, false, WRITE_DIR},
    {"index", Type::OptIndex, false, true, DOC_INDEX},
    {"format", Type::OptText, false, true, EXPORT_FORMAT},
    {"prefix", Type::OptText, false, true, "Filename prefix (default: the document name)."},
    {"visible_only", Type::OptBool, false, true, "Export only the layers that are visible (default true)."},
    {"quality", Type::OptNumber, false, true, "Encoder quality, 0..12, for the formats that take one."},
    {"wait", Type::OptBool, false, true, EXPORT_WAIT},
};
constexpr FieldSchema EXPORT_DATA_SETS[] = {
    {"dir", Type::Text, true, false, WRITE_DIR},
    {"index", Type::OptIndex, false, true, DOC_INDEX},
    {"format", Type::OptText, false, true, EXPORT_FORMAT},
    {"data_sets", Type::OptTextList, false, true, "Only these data sets, by name; default every one of them."},
    {"naming", Type::OptText, false, true,
     "Filename template with `{name}`, `{index}` and `{document}` (default `{name}`)."},
    {"wait", Type::OptBool, false, true, EXPORT_WAIT},
};
constexpr FieldSchema IMPORT_DATA_SETS[] = {
    {"path", Type::Text, true, false, READ_PATH},
    {"index", Type::OptIndex, false, true, DOC_INDEX},
    {"delimiter", Type::OptText, false, true, "Field delimiter (default `,`)."},
};
constexpr FieldSchema CONTROL[] = {
    {"method", Type::Text, true, false, "Any control-protocol method, e.g. `ui.dialog.open`."},
    {"params", Type::OptAny, false, true},
};
constexpr FieldSchema DOC_INDEX_FIELDS[] = {{"index", Type::OptIndex, false, true, DOC_INDEX}};
// The stated defaults are null, not the sizes used: `width` becomes a nullable uint32 with minimum
// 0 and default null, and null means not given. The choices for `mode` and `depth` appear only as
// description text, so the schema itself does not restrict them.
constexpr FieldSchema NEW[] = {
    {"width", Type::OptU32, false, true},
    {"height", Type::OptU32, false, true},
    {"mode", Type::OptText, false, true, "rgb | gray | cmyk | lab"},
    {"depth", Type::OptU32, false, true, "8 | 16 | 32"},
    {"background", Type::OptText, false, true, "white | black | transparent | #rrggbb"},
    {"name", Type::OptText, false, true},
};
// `tiffLayers` is the only plain Bool in the tables: its schema default is false and null is not
// among its types, unlike the optional flags such as `wait`.
constexpr FieldSchema SAVE[] = {
    {"path", Type::OptText, false, true,
     "Target beneath the configured automation write root: relative (forward slashes) or absolute.\n"
     "The extension selects the format. Omit to write back to the document's own file, which\n"
     "works only for a PSD, PSB or .ostrel file kept in its own format; any other save needs\n"
     "`path`, so a flattened or converted copy never replaces the opened file."},
    {"format", Type::OptText, false, true,
     "Format override as an extension (ostrel, psd, png, jpg, tif, webp, exr, \u2026)."},
    {"quality", Type::OptByte, false, true,
     "JPEG, WebP or AVIF quality 1..100. A WebP or AVIF saved with a quality is lossy; without one it is lossless."},
    {"tiffLayers", Type::Bool, false, true,
     "TIFF: keep the layers (Photoshop layer data). Off by default: a flat TIFF."},
    {"tgaBits", Type::OptByte, false, true,
     "TGA: 24 or 32 bits per pixel. 32 writes the alpha channel (or else the transparency) as the\n"
     "alpha, 24 none. Unset: 32 with an alpha channel or transparency, else 24."},
    {"dpxBits", Type::OptByte, false, true,
     "DPX: 8, 10, 12 or 16 bits per sample. Unset: 8 for an 8-bit document, else 16."},
    {"jpegSubsampling", Type::OptU32, false, true,
     "JPEG: 444 keeps the colour at full resolution; 420 halves it both ways, which blurs fine\n"
     "coloured detail such as red text. Unset: 444 from quality 90 up, else 420."},
    {"index", Type::OptIndex, false, true},
    {"wait", Type::OptBool, false, true, SAVE_WAIT},
};
constexpr FieldSchema PREVIEW[] = {
    {"index", Type::OptIndex, false, true,
     "Headless mode only: document index (default: the active document).\n"
     "Bridge previews capture the app window and reject `index`."},
    {"max_side", Type::OptU32, false, true,
     "Longest side of a headless preview (default 1024, maximum 2048).\n"
     "Zero requests full size within that ceiling. Bridge mode returns the window screenshot."},
};
constexpr FieldSchema SCREENSHOT[] = {
    {"max_side", Type::OptU32, false, true,
     "Downscale the window screenshot to this longest side (maximum 2048).\n"
     "Omit or pass zero to keep the original size."},
};
// The row stops after `required`, so there is neither default nor description and field_entry
// returns the bare integer schema with minimum 0.
constexpr FieldSchema SELECT[] = {{"index", Type::Index, true}};
constexpr FieldSchema LIST[] = {
    {"filter", Type::OptText, false, true,
     "Only commands whose id, label, menu path or keywords contain this text (case-insensitive), so that a "
     "command is found by what it does: `panorama`, `text`, `resize`."},
    {"enabled_only", Type::OptBool, false, true, "Only commands that can run right now."},
};
// Also supplies the RunParams entry under "$defs" in the batch schema, so its descriptions have to
// read well for a single command and for a batch step.
constexpr FieldSchema RUN[] = {
    {"id", Type::Text, true, false, "Command id, e.g. `layer.new.layer`, `filter.blur.gaussianBlur`."},
    {"params", Type::OptAny, false, true,
     "Command parameters as a JSON object (see the `params` doc in `command_list`)."},
    {"wait", Type::OptBool, false, true,
     "Wait for a long command (filters, Content-Aware Fill, Ruvedozavi, \u2026) to finish (default\n"
     "true). With false it runs as a background job and the result is `{\"job\": id}`: poll it\n"
     "with `jobs_list`, stop it with `jobs_cancel`."},
};
constexpr FieldSchema JOB_CANCEL[] = {
    {"job", Type::OptU64, false, true,
     "The job id from `command_run` / `jobs_list` (omit to cancel every running job)."},
};
constexpr FieldSchema BATCH[] = {
    {"steps", Type::RunList, true, false,
     "Commands to run in order: `[{\"id\": \"layer.new.layer\", \"params\": {\"name\": \"Ink\"}}, \u2026]`. A\n"
     "step with `\"wait\": false` starts a long command as a background job (its result is\n"
     "`{\"job\": id}`, as in `command_run`); later steps that edit the same document fail until\n"
     "the job ends."},
    {"stop_on_error", Type::OptBool, false, true, "Stop at the first failing step (default true)."},
};
// Describes an element of `events` for clients only; no record reads it. That is why no row states
// a default: the defaults for `kind` and `pressure` are given in their descriptions instead.
constexpr FieldSchema POINTER_EVENT[] = {
    {"kind", Type::OptPointerKind, false, false, "`down`, `move` (default) or `up`."},
    {"x", Type::Number, true, false, "Document x in pixels."},
    {"y", Type::Number, true, false, "Document y in pixels."},
    {"pressure", Type::OptNumber, false, false, "Pen pressure 0..1 (default 1)."},
    {"tiltX", Type::OptNumber, false, false, "A simulated pen's tilt, as a stylus reports it."},
    {"tiltY", Type::OptNumber, false, false},
    {"rotation", Type::OptNumber, false, false, "A simulated pen's barrel rotation."},
};
constexpr FieldSchema POINTER[] = {
    {"events", Type::PointerList, true, false,
     "Events in document coordinates: `[{\"kind\":\"down|move|up\",\"x\":..,\"y\":..,\"pressure\":..}]`."},
    {"modifiers", Type::OptAny, false, true,
     "Modifier keys, e.g. `{\"shift\":true}` (also `alt`, `command`, `ctrl`, `space`)."},
    {"button", Type::OptText, false, true,
     "Mouse button: `left` (default), or `right` / `secondary`: with the Move tool or\n"
     "`{\"command\":true}` it opens the canvas layer menu, with a painting tool the Brush Preset\n"
     "picker."},
};
constexpr FieldSchema MENU[] = {{"id", Type::Text, true, false, "Menu item / command id."}};
// The value's kind is Any, so the entry generated for `fields` holds nothing but this description.
// A client learns the accepted names from the text alone, which makes the text the thing to update
// when a field is added.
constexpr FieldSchema UI_SET[] = {
    {"fields", Type::Any, true, false,
     "Fields for the control method `ui.set`: tool, panels, dock, dockTabs, dockWidth, colorPanel\n"
     "({background: bool} picks which swatch the Color panel edits), maskTarget,\n"
     "vectorMaskTarget, selectionMode, zoom, center, rotation (view angle in degrees), fit, theme (pro, "
     "proMedium, studio,\n"
     "studioLight, classic, solarizedDark, adwaita, adwaitaDark, breezeLight, breezeDark, softLight, softDark), "
     "brushSection, brushTab,\n"
     "brushesView, brushPicker ([x, y] opens the Brush Preset picker there, null closes it),\n"
     "brushPickerName, brushPickerStroke, brushPickerTip (the picker card's parts, at least one\n"
     "on), brushPickerScale (the picker footer's card-scale slider, 0.15 to 2, 1 the standard),\n"
     "brushSize, gradientBlendMode\n"
     "(a blend mode name, for the Gradient tool), gradientClassic (bool), eyedropperSampleSize\n"
     "(\"point\" or 1, 3, 5, 11, 31, 51, 101), eyedropperSample (current, currentAndBelow, all,\n"
     "allNoAdjustments, currentAndBelowNoAdjustments), eyedropperRing (bool), cropOverlay (thirds,\n"
     "grid, diagonal, triangle, goldenRatio, goldenSpiral), cropOverlayShow (auto, always, never),\n"
     "cropOverlayOrientation (0..3), cropShield (an object patching show_cropped_area, enabled,\n"
     "color (\"matchCanvas\" or \"custom\"), custom_color ([r, g, b]), opacity (0..100),\n"
     "auto_adjust, classic_mode and auto_center_preview), cropFill (background or contentAware,\n"
     "the Crop tool's Fill), shapeStroke (an object patching width, align, cap, join, miterLimit,\n"
     "dashes, dashOffset and opacity; null disables the stroke). Shape stroke fields use\n"
     "`shape.edit` names and units; colour comes from `tools.setColors`. camTransformOnDrop (bool,\n"
     "the Content-Aware Move tool's Transform On Drop). tileGrid (bool, a developer overlay of the\n"
     "active layer's storage tiles). layerFilter (an object patching by (\"kind\", \"name\" or\n"
     "\"mode\"), kinds (a list of layer kinds), name (matches part of the layer name) and mode (a\n"
     "blend mode name) for the Layers panel filter). strokeTrace (true, false, \"stderr\" or \"off\":\n"
     "the stroke latency trace at runtime; a CSV file is set at launch with --stroke-trace, not\n"
     "over this channel). Other fields are an error."},
};

constexpr std::string_view SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema";

// The schema as generated: the record's object schema with a "$schema" and a "title", and the
// named sub-records under "$defs".
Value generated(std::string_view name, std::span<const FieldSchema> fields, std::string_view description = {}) {
  // The top level is always closed here; only the nested PointerEvent schema is built open.
  Value s = object_schema(fields, false, description);
  s["$schema"] = SCHEMA_DIALECT;
  s["title"] = name;
  return s;
}

// Pairs each record with its title and table. The titles are typed by hand and have to equal the
// record's name in its Record specialization and in schema_record_name.
Value generate(SchemaRecord r) {
  switch (r) {
    case SchemaRecord::Open: return generated("OpenParams", OPEN);
    case SchemaRecord::Place: return generated("PlaceParams", PLACE);
    case SchemaRecord::ExportLayers: return generated("ExportLayersParams", EXPORT_LAYERS);
    case SchemaRecord::ExportDataSets: return generated("ExportDataSetsParams", EXPORT_DATA_SETS);
    case SchemaRecord::ImportDataSets: return generated("ImportDataSetsParams", IMPORT_DATA_SETS);
    case SchemaRecord::Control: return generated("ControlParams", CONTROL);
    case SchemaRecord::DocIndex: return generated("DocIndex", DOC_INDEX_FIELDS);
    case SchemaRecord::New: return generated("NewParams", NEW);
    case SchemaRecord::Save: return generated("SaveParams", SAVE);
    case SchemaRecord::Preview: return generated("PreviewParams", PREVIEW);
    case SchemaRecord::Screenshot: return generated("ScreenshotParams", SCREENSHOT);
    case SchemaRecord::Select: return generated("SelectParams", SELECT);
    case SchemaRecord::List: return generated("ListParams", LIST);
    case SchemaRecord::Run: return generated("RunParams", RUN);
    case SchemaRecord::JobCancel: return generated("JobCancelParams", JOB_CANCEL);
    case SchemaRecord::Batch: {
      Value s = generated("BatchParams", BATCH);
      // Supplies the target of the "$ref" that RunList writes for `steps`; without it the
      // reference would point at nothing. It is built with object_schema, not generated(), so the
      // nested schema carries no "$schema" or "title" of its own.
      s["$defs"]["RunParams"] = object_schema(RUN);
      return s;
    }
    case SchemaRecord::Pointer: {
      Value s = generated("PointerParams", POINTER,
                          "Strict: an argument the tool doesn't forward is an error, not silently dropped.");
      // Passing true leaves out "additionalProperties", in keeping with a reader that keeps events
      // as raw JSON. `x` and `y` are still listed as required.
      s["$defs"]["PointerEvent"] = object_schema(
          POINTER_EVENT, true,
          "One `ui_pointer` event, for the tool schema only: events are forwarded to `ui.pointer` as JSON.");
      // The target of the reference in OptPointerKind. The enum has no null, because that
      // reference already sits beside a null branch.
      s["$defs"]["PointerKind"] = {{"type", "string"}, {"enum", {"down", "move", "up"}}};
      return s;
    }
    case SchemaRecord::Menu: return generated("MenuParams", MENU);
    case SchemaRecord::UiSet: return generated("UiSetParams", UI_SET);
  }
  // Only a value outside the enumerators gets here; the result is a closed object schema with no
  // properties and an empty title.
  return generated("", {});
}

}  // namespace

// Looks the name up by the enumerator's numeric value, with no range check, so `r` has to be one
// of the 19 enumerators.
std::string_view schema_record_name(SchemaRecord r) {
  // The list has to follow the declaration order of SchemaRecord. An enumerator inserted in the
  // middle without a name at the same place would shift every later name by one, and the compiler
  // would not notice.
  static constexpr std::string_view names[] = {
      "OpenParams",   "PlaceParams",      "ExportLayersParams", "ExportDataSetsParams", "ImportDataSetsParams",
      "ControlParams", "DocIndex",        "NewParams",          "SaveParams",           "PreviewParams",
      "ScreenshotParams", "SelectParams", "ListParams",         "RunParams",            "JobCancelParams",
      "BatchParams",  "PointerParams",    "MenuParams",         "UiSetParams"};
  return names[static_cast<std::size_t>(r)];
}

// Builds a new schema on each call and keeps no copy, so a caller may change the result freely and
// one that needs it often may want to hold on to it.
Value generated_schema(SchemaRecord r) { return generate(r); }

}  // namespace ostrel::mcp
