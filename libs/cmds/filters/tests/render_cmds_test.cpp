// The render filter commands' parameter preparation, record checks and drawing.
#include <gtest/gtest.h>

#include <array>

#include "error_cases.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "render_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::render_cmds {
namespace {

using base::json::Value;

// Covers the three helpers that tidy a filter's parameters: normalized for colours, index_param
// for names and whole_numbers for rounding.
TEST(RenderPreparation, ColoursNamesAndWholeNumbers) {
  // Hex 80 is 128 / 255, about 0.502, in single precision. Three numbers get an alpha of 1, null
  // counts as 0, and the 2 is not clamped. Listed keys that are no usable colour, here b, c and f,
  // are dropped, as are layer, newLayer and path; g is not listed and stays.
  const Value prepared = normalized(
      Value::parse(R"({"a":"#FF8000","b":"#ff80","c":[1,0.5],"d":[1,null,0],"e":[2,0,0,1],"f":7,"layer":3,"newLayer":true,"path":"p","g":1})"),
      {"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(prepared, Value::parse(R"({"a":[1.0,0.501960813999176,0.0,1.0],"d":[1.0,0.0,0.0,1.0],"e":[2.0,0.0,0.0,1.0],"g":1})"));

  constexpr std::array<std::string_view, 3> names{"Oak", "Weeping Willow", "Cloud Pine"};
  // Positions count from 1, and case, spaces, hyphens and underscores are ignored, so "cloudpine"
  // is 3. An unknown name such as "Elm" falls back to 1.
  for (const auto& [given, expected] : {std::pair{"weeping-willow", 2}, {"WEEPING_WILLOW", 2}, {"cloudpine", 3}, {"Elm", 1}}) {
    Value map{{"t", given}};
    index_param(map, "t", names);
    EXPECT_EQ(map["t"], expected) << given;
  }
  Value map = Value::parse(R"({"a":2.5,"b":-2.5,"c":-0.4,"d":7,"e":"x"})");
  // Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3; text is left alone.
  whole_numbers(map, {"a", "b", "c", "d", "e"});
  EXPECT_EQ(map, Value::parse(R"({"a":3,"b":-3,"c":0,"d":7,"e":"x"})"));
}

TEST(RenderCommands, BadRecordsChangeNothing) {
  engine::Session session;
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  // The seed row shows the order of work: -1.5 is rounded to -2 first, and the refusal then quotes
  // -2.
  const cmds::test::ErrorCase cases[] = {
      {"filter.render.flame", R"({"quality":true})",
       "invalid parameters: invalid type: boolean `true`, expected u32 at `quality`"},
      {"filter.render.flame", R"({"flameStyle":"wild"})",
       "invalid parameters: unknown variant `wild`, expected one of `normal`, `violent`, `flat` at `flameStyle`"},
      {"filter.render.tree", R"({"seed":-1.5})", "invalid parameters: invalid type: integer `-2`, expected u32 at `seed`"},
      {"filter.render.pictureFrame", R"({"lines":"two"})",
       "invalid parameters: invalid type: string \"two\", expected u32 at `lines`"},
  };
  cmds::test::expect_errors(session, cases);
  EXPECT_TRUE(session.active_doc()->history.undo_entries().empty());
  engine::Session empty;
  EXPECT_EQ(empty.execute("filter.render.tree", Value()).error().message(),
            "command `filter.render.tree` is not available right now: no document open");
}

TEST(RenderCommands, GeneratorsPaintOneStep) {
  engine::Session session;
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  struct Case {
    const char* id;
    const char* params;
    const char* key;
    Value value;
  };
  // Loose input is accepted here: a name for the quality, a fractional seed, five colour numbers
  // and a snake_case frame name.
  const Case cases[] = {
      {"filter.render.tree", R"({"baseTreeType":"Weeping Willow","leavesColor":[1,2,3,4,5]})", "treeType", "Weeping Willow"},
      {"filter.render.flame", R"({"quality":"High","seed":2.5,"color":"#ff0000","useCustomColor":false})", "usedPath", false},
      {"filter.render.pictureFrame", R"({"frame":"double_line","newLayer":true})", "frame", "doubleLine"},
  };
  std::size_t steps = 0;
  for (const Case& c : cases) {
    auto r = session.execute(c.id, Value::parse(c.params));
    ASSERT_TRUE(r) << c.id << ": " << r.error().message();
    // The key is part of each case because a result may use another one than the parameters:
    // baseTreeType comes back as treeType.
    EXPECT_EQ((*r)[c.key], c.value) << c.id;
    EXPECT_GT((*r)["primitives"].get<std::uint64_t>(), 0u) << c.id;
    EXPECT_TRUE((*r)["bounds"].is_array()) << c.id;
    // The counter rises by one per case, so a generator that added two steps, or none, fails at
    // its own id.
    EXPECT_EQ(session.active_doc()->history.undo_entries().size(), ++steps) << c.id;
  }
  // The frame asked for a new layer; the others painted the pixel layer that was active.
  EXPECT_EQ(session.active_doc()->document().layer_count(), 2u);
}

}  // namespace
}  // namespace ostrel::cmds::render_cmds
