// The plug-in commands without a runtime: every parameter check answers as it will with one, and
// what would load or run a module says it is not available.
#include <gtest/gtest.h>

#include "error_cases.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "plugin_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::plugin_cmds {
namespace {

using base::json::Value;

TEST(PluginCommands, ParameterChecksAndHonestRefusals) {
  engine::Session session;
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  const cmds::test::ErrorCase cases[] = {
      {"plugin.install", "{}", "invalid parameters for `plugin.install`: give `path` (a .wasm file) or `data` (the module as base64)"},
      {"plugin.install", R"({"data":5})", "invalid parameters for `plugin.install`: `data` must be a base64 string"},
      {"plugin.install", R"({"data":"QUJD\nRA=","path":7})", "plug-in filters are not available in this build"},
      {"plugin.install", R"({"data":"QUJDR"})", "invalid parameters for `plugin.install`: `data` is not valid base64"},
      {"plugin.install", R"({"data":"QU*D"})", "invalid parameters for `plugin.install`: `data` is not valid base64"},
      {"plugin.install", R"({"path":""})", "invalid parameters for `plugin.install`: `path` must be a file path"},
      {"plugin.install", R"({"path":"/x.wasm"})", "plug-in filters are not available in this build"},
      {"plugin.remove", "{}", "invalid parameters for `plugin.remove`: missing `id`"},
      {"plugin.remove", R"({"id":"a\"b"})", "no plug-in \"a\\\"b\" is installed"},
      {"plugin.reload", R"({"path":"  "})", "invalid parameters for `plugin.reload`: `path` must be a folder"},
      {"plugin.reload", "{}",
       "invalid parameters for `plugin.reload`: no folder: pass `path` or set Preferences › Plug-ins › Additional Plug-ins Folder"},
      {"plugin.reload", R"({"path":" /p "})", "plug-in filters are not available in this build"},
      {"plugin.run", R"({"params":{}})", "invalid parameters for `plugin.run`: missing `id` (see plugin.list)"},
      {"plugin.run", R"({"id":"blur"})", "plug-in filters are not available in this build"},
  };
  cmds::test::expect_errors(session, cases);
  const Value big{{"data", std::string(44739245, 'A')}};
  EXPECT_EQ(session.execute("plugin.install", big).error().message(),
            "invalid parameters for `plugin.install`: `data` is larger than the module limit");
  EXPECT_EQ(session.execute("plugin.list", Value()), Value::parse(R"({"plugins":[],"folder":null})"));
}

TEST(PluginCommands, Base64) {
  EXPECT_EQ(decode_base64("QUJD RA==\n"), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(decode_base64("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_EQ(decode_base64(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(decode_base64("Q"));
  EXPECT_FALSE(decode_base64("QU.D"));
}

}  // namespace
}  // namespace ostrel::cmds::plugin_cmds
