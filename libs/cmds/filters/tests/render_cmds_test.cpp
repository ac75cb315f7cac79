// The render filter commands' parameter preparation and record checks.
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

TEST(RenderPreparation, ColoursNamesAndWholeNumbers) {
  const Value prepared = normalized(
      Value::parse(R"({"a":"#FF8000","b":"#ff80","c":[1,0.5],"d":[1,null,0],"e":[2,0,0,1],"f":7,"layer":3,"newLayer":true,"path":"p","g":1})"),
      {"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(prepared, Value::parse(R"({"a":[1.0,0.501960813999176,0.0,1.0],"d":[1.0,0.0,0.0,1.0],"e":[2.0,0.0,0.0,1.0],"g":1})"));

  constexpr std::array<std::string_view, 3> names{"Oak", "Weeping Willow", "Cloud Pine"};
  for (const auto& [given, expected] : {std::pair{"weeping-willow", 2}, {"WEEPING_WILLOW", 2}, {"cloudpine", 3}, {"Elm", 1}}) {
    Value map{{"t", given}};
    index_param(map, "t", names);
    EXPECT_EQ(map["t"], expected) << given;
  }
  Value map = Value::parse(R"({"a":2.5,"b":-2.5,"c":-0.4,"d":7,"e":"x"})");
  whole_numbers(map, {"a", "b", "c", "d", "e"});
  EXPECT_EQ(map, Value::parse(R"({"a":3,"b":-3,"c":0,"d":7,"e":"x"})"));
}

TEST(RenderCommands, RecordsAreCheckedThenTheGeneratorsDecline) {
  engine::Session session;
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  const cmds::test::ErrorCase cases[] = {
      {"filter.render.flame", R"({"quality":true})", "invalid parameters: invalid type: boolean `true`, expected u32 at `quality`"},
      {"filter.render.flame", R"({"flameStyle":"wild"})",
       "invalid parameters: unknown variant `wild`, expected one of `normal`, `violent`, `flat` at `flameStyle`"},
      {"filter.render.flame", R"({"quality":"High","seed":2.5,"color":"#ff0000","useCustomColor":false})", "Flame is not available in this build"},
      {"filter.render.tree", R"({"seed":-1.5})", "invalid parameters: invalid type: integer `-2`, expected u32 at `seed`"},
      // Five numbers are a colour once prepared: the first four are taken.
      {"filter.render.tree", R"({"leavesColor":[1,2,3,4,5]})", "Tree is not available in this build"},
      {"filter.render.tree", R"({"baseTreeType":"Weeping Willow"})", "Tree is not available in this build"},
      {"filter.render.pictureFrame", R"({"lines":"two"})", "invalid parameters: invalid type: string \"two\", expected u32 at `lines`"},
      {"filter.render.pictureFrame", R"({"frame":"double_line"})", "Picture Frame is not available in this build"},
  };
  cmds::test::expect_errors(session, cases);
  EXPECT_TRUE(session.active_doc()->history.undo_entries().empty());
  engine::Session empty;
  EXPECT_EQ(empty.execute("filter.render.tree", Value()).error().message(),
            "command `filter.render.tree` is not available right now: no document open");
}

}  // namespace
}  // namespace ostrel::cmds::render_cmds
