// Parameter records read strictly, and their schemas as clients see them.

#include <gtest/gtest.h>

#include "params.hpp"
#include "schema.hpp"

namespace ostrel::mcp {
namespace {

// Flattens a result to one string, empty on success, so that accepting and refusing can be
// compared in a single expected value. An error with an empty message would look like a success.
template <class R>
std::string message_of(const R& r) {
  return r ? std::string() : r.error().message();
}

// Runs JSON text through the same `read_params<T>` the other tests use and keeps just the error
// text. The value read is discarded, so tests that look at fields call `read_params` themselves.
template <class T>
std::string read_error(const char* json) {
  auto r = read_params<T>(Value::parse(json));
  return r ? std::string() : r.error().message();
}

// Messages are compared whole, so changing the reader's wording, the order of the listed fields or
// a record's field names means changing this table too.
TEST(Params, ReadingRefusesWhatTheRecordDoesNotTake) {
  struct Case {
    std::string got;
    std::string expected;  // empty: reads
  };
  // Each `got` is computed while the table is built, so the reads are over before the first
  // comparison. Some rows work as pairs: a null `index` reads as DocIndex while SelectParams
  // insists on the field, and 300 is past the 255 a u8 holds while 100 fits. A one-element array
  // reads as RunParams but an empty one does not. The hint for `command` appears where the record
  // has an `id`, so SelectParams gets none. The pointer kind "hover" reads, so the reader does not
  // hold `kind` to the names in the schema.
  const Case cases[] = {
      {read_error<SelectParams>("{}"), "missing field `index`"},
      {read_error<SelectParams>(R"({"index": -1})"), "invalid value: integer `-1`, expected u64"},
      {read_error<SelectParams>(R"({"index": 1.5})"), "invalid type: floating point `1.5`, expected u64"},
      {read_error<DocIndex>(R"({"index": null})"), ""},
      {read_error<DocIndex>(R"({"index": 0, "extra": 1})"), "unknown field `extra`, expected `index`"},
      {read_error<SaveParams>(R"({"quality": 300})"), "invalid value: integer `300`, expected u8"},
      {read_error<SaveParams>(R"({"quality": 100})"), ""},
      {read_error<SaveParams>("{}"), ""},
      {read_error<PlaceParams>(R"({"path": "a.png", "center": [10, 20, 30]})"), "invalid length 3, expected fewer elements in array"},
      {read_error<PlaceParams>(R"({"path": "a.png", "center": [10, 20]})"), ""},
      {read_error<PointerParams>(R"({"events": [{"kind": "hover"}]})"), ""},
      {read_error<RunParams>(R"(["layer.new.layer"])"), ""},
      {read_error<RunParams>("[]"), "invalid length 0, expected struct RunParams with 3 elements"},
      {read_error<BatchParams>(R"({"steps": [{"id": "a", "x": 1}]})"), "unknown field `x`, expected one of `id`, `params`, `wait`"},
      // serve's spelling of a step, and a slip: the field meant is named.
      {read_error<BatchParams>(R"({"steps": [{"command": "a"}]})"),
       "unknown field `command`, expected one of `id`, `params`, `wait`; did you mean `id`?"},
      {read_error<BatchParams>(R"({"steps": [{"id": "a", "parms": {}}]})"),
       "unknown field `parms`, expected one of `id`, `params`, `wait`; did you mean `params`?"},
      {read_error<RunParams>(R"({"command": "a"})"),
       "unknown field `command`, expected one of `id`, `params`, `wait`; did you mean `id`?"},
      {read_error<SelectParams>(R"({"command": 1})"), "unknown field `command`, expected `index`"},
      {read_error<BatchParams>(R"({"steps": [{"params": {}}]})"), "missing field `id`"},
      {read_error<UiSetParams>("{}"), "missing field `fields`"},
      {read_error<JobCancelParams>(R"({"job": -3})"), "invalid value: integer `-3`, expected u64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_FALSE(read_params<SaveParams>(Value::object())->tiffLayers);
  // Array elements fill the fields in the order the error texts list them: "x" goes to `id`, the
  // object to `params`, false to `wait`.
  auto run = read_params<RunParams>(Value::parse(R"(["x", {"a": 1}, false])"));
  // Has to stop the test on failure, because the lines below dereference `run`.
  ASSERT_TRUE(run);
  EXPECT_EQ(run->params, Value::parse(R"({"a": 1})"));
  EXPECT_EQ(run->wait, false);
}

// Every property a schema lists is a key its record reads, so the unknown-argument check and the
// reader agree.
TEST(Params, SchemaPropertiesAreRecordKeys) {
  // Offers the record a single key with a null value and asks only whether the key is known. A
  // wrong type or another field missing still counts as accepted. This works because the reader
  // reports an unknown key ahead of a missing field: in the table above, RunParams given just
  // `command` complains about `command`, not about the absent `id`.
  const auto record_accepts = [](SchemaRecord r, const std::string& key) -> bool {
    Value args = {{key, nullptr}};
    std::string error;
    // Every SchemaRecord needs its own case. There is no default, so a value without one would
    // leave `error` empty and its keys would count as accepted.
    switch (r) {
      case SchemaRecord::Open: error = message_of(read_params<OpenParams>(args)); break;
      case SchemaRecord::Place: error = message_of(read_params<PlaceParams>(args)); break;
      case SchemaRecord::ExportLayers: error = message_of(read_params<ExportLayersParams>(args)); break;
      case SchemaRecord::ExportDataSets: error = message_of(read_params<ExportDataSetsParams>(args)); break;
      case SchemaRecord::ImportDataSets: error = message_of(read_params<ImportDataSetsParams>(args)); break;
      case SchemaRecord::Control: error = message_of(read_params<ControlParams>(args)); break;
      case SchemaRecord::DocIndex: error = message_of(read_params<DocIndex>(args)); break;
      case SchemaRecord::New: error = message_of(read_params<NewParams>(args)); break;
      case SchemaRecord::Save: error = message_of(read_params<SaveParams>(args)); break;
      case SchemaRecord::Preview: error = message_of(read_params<PreviewParams>(args)); break;
      case SchemaRecord::Screenshot: error = message_of(read_params<ScreenshotParams>(args)); break;
      case SchemaRecord::Select: error = message_of(read_params<SelectParams>(args)); break;
      case SchemaRecord::List: error = message_of(read_params<ListParams>(args)); break;
      case SchemaRecord::Run: error = message_of(read_params<RunParams>(args)); break;
      case SchemaRecord::JobCancel: error = message_of(read_params<JobCancelParams>(args)); break;
      case SchemaRecord::Batch: error = message_of(read_params<BatchParams>(args)); break;
      case SchemaRecord::Pointer: error = message_of(read_params<PointerParams>(args)); break;
      case SchemaRecord::Menu: error = message_of(read_params<MenuParams>(args)); break;
      case SchemaRecord::UiSet: error = message_of(read_params<UiSetParams>(args)); break;
    }
    return !error.starts_with("unknown field");
  };
  // The cast relies on the enumerators running from 0 to SCHEMA_RECORD_COUNT - 1 without gaps.
  for (std::size_t i = 0; i < SCHEMA_RECORD_COUNT; ++i) {
    const auto r = static_cast<SchemaRecord>(i);
    const Value schema = generated_schema(r);
    // The title is still present at this stage; `input_schema` hands out the schema without it, as
    // the next test checks.
    EXPECT_EQ(schema["title"], schema_record_name(r));
    // Covers top-level properties only; keys of nested records, such as the steps of a batch, are
    // not visited.
    for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) {
      EXPECT_TRUE(record_accepts(r, it.key())) << schema_record_name(r) << "." << it.key();
    }
  }
}

TEST(Schemas, GeneratedAndNormalised) {
  const Value layers = *input_schema(SchemaRecord::ExportLayers);
  EXPECT_FALSE(layers.contains("title"));
  EXPECT_EQ(layers["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(layers["required"], Value::parse(R"(["dir"])"));
  // An optional field admits null and defaults to it, whereas the required `dir` below has the
  // plain type "string".
  EXPECT_EQ(layers["properties"]["index"],
            Value::parse(R"({"type":["integer","null"],"format":"uint","minimum":0,"default":null,
                             "description":"Document index from `session_list` (default: the active document)."})"));
  EXPECT_EQ(layers["properties"]["dir"]["type"], "string");

  // References inline with their siblings overriding, "$defs" goes, `true` becomes {}.
  const Value batch = normalised(*input_schema(SchemaRecord::Batch));
  EXPECT_FALSE(batch.contains("$defs"));
  // Reaching `required` by plain keys shows that the step's definition now stands where its
  // reference was.
  EXPECT_EQ(batch["properties"]["steps"]["items"]["required"], Value::parse(R"(["id"])"));
  EXPECT_EQ(batch["properties"]["steps"]["items"]["properties"]["params"]["default"], nullptr);
  const Value pointer = normalised(*input_schema(SchemaRecord::Pointer));
  EXPECT_FALSE(pointer.contains("description"));
  // The names sit in the first branch of an `anyOf`, so a change in how the field is generated can
  // move them.
  EXPECT_EQ(pointer["properties"]["events"]["items"]["properties"]["kind"]["anyOf"][0]["enum"],
            Value::parse(R"(["down","move","up"])"));
  EXPECT_FALSE(pointer["properties"]["events"]["items"].contains("additionalProperties"));
  EXPECT_EQ(normalised(*input_schema(SchemaRecord::UiSet))["properties"]["fields"].size(), 1u);
}

TEST(Schemas, StrictNode) {
  // One definition per behaviour: A is an object that siblings can merge into, B is a boolean that
  // cannot hold keys, and Self leads back to itself through `items`.
  const Value defs = Value::parse(R"({"A": {"type": "object", "description": "a"}, "B": false,
                                       "Self": {"items": {"$ref": "#/$defs/Self"}}})");
  struct Case {
    const char* in;
    const char* out;
  };
  // `true` and {} both accept anything, so one may replace the other, while `false` has to stay. A
  // sibling beats the definition's own key, so "mine" wins over "a"; with B the siblings vanish. A
  // reference outside "#/$defs/" or to an unknown name is kept, yet the walk still goes on into
  // its `items` or `anyOf`. The value of `if` is left alone, though `properties` beside it is
  // rewritten.
  const Case cases[] = {
      {R"(true)", R"({})"},
      {R"(false)", R"(false)"},
      {R"({"$ref": "#/$defs/A", "description": "mine"})", R"({"type": "object", "description": "mine"})"},
      {R"({"$ref": "#/$defs/B", "description": "dropped"})", R"(false)"},
      {R"({"$ref": "#/other/A", "items": true})", R"({"$ref": "#/other/A", "items": {}})"},
      {R"({"$ref": "#/$defs/Missing", "anyOf": [true]})", R"({"$ref": "#/$defs/Missing", "anyOf": [{}]})"},
      {R"({"if": true, "properties": {"a": true}})", R"({"if": true, "properties": {"a": {}}})"},
  };
  for (const Case& c : cases) {
    Value v = Value::parse(c.in);
    // Rewrites `v` in place; the last argument is the nesting depth to start from.
    strict_node(v, defs, 0);
    EXPECT_EQ(v, Value::parse(c.out)) << c.in;
  }
  // A record that refers to itself is inlined 32 levels deep; the innermost reference stays.
  Value self = Value::parse(R"({"$ref": "#/$defs/Self"})");
  // Each step turns the reference into {"items": reference}, so following `items` 32 times must
  // end on the reference left over. Without a depth limit this input would never finish.
  strict_node(self, defs, 0);
  const Value* v = &self;
  for (int i = 0; i < 32; ++i) v = &(*v)["items"];
  EXPECT_EQ(*v, Value::parse(R"({"$ref": "#/$defs/Self"})"));
}

TEST(Schemas, ListConventions) {
  // Only the first letter is raised and underscores become spaces, so "ui" gives "Ui", not "UI".
  EXPECT_EQ(conventions::title("doc_render_preview"), "Doc render preview");
  EXPECT_EQ(conventions::title("ui_menu_invoke"), "Ui menu invoke");
  const auto stored = empty_object_schema();
  const Value entry = conventions::annotated("doc_new", "d", *stored);
  EXPECT_EQ(entry["inputSchema"], Value::parse(R"({"type":"object","properties":{},"additionalProperties":false})"));
  // `annotated` must add the keyword to its own copy, since `stored` is passed again below.
  EXPECT_FALSE(stored->contains("additionalProperties"));
  // All hints are written out even when false, because MCP clients take an absent
  // `destructiveHint` or `openWorldHint` as true.
  EXPECT_EQ(entry["annotations"], Value::parse(R"({"title":"Doc new","readOnlyHint":false,"destructiveHint":false,
                                                   "idempotentHint":false,"openWorldHint":false})"));
  // Description and schema are the same in these calls, so the differing hints can come only from
  // the tool name.
  const Value ro = conventions::annotated("doc_inspect", "d", *stored);
  EXPECT_EQ(ro["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(ro["annotations"]["destructiveHint"], false);
  EXPECT_EQ(conventions::annotated("doc_save", "d", *stored)["annotations"]["destructiveHint"], true);
}

}  // namespace
}  // namespace ostrel::mcp
