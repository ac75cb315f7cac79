// Calls that feed the census of parameters (the param_census test): every command of the table run
// without parameters on documents of each colour mode and with each kind of layer active, so that
// each handler asks for the keys of its plain road, whatever the rest of the suite happens to call.
// A run may fail (most commands want something the document lacks); it must fail cleanly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/session.hpp"
#include "scratch_folder.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

struct Fixture {
  const char* name;
  std::vector<std::pair<const char*, const char*>> steps;
};

// The documents every command meets: a pixel layer with a selection in each mode and depth, and
// each kind of layer that commands single out active.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"rgb", {{"file.new", R"({"width":64,"height":48})"}, {"layer.new.layer", "{}"}, {"edit.fill", R"({"color":"#c04020"})"},
               {"select.rect", R"({"x":8,"y":8,"width":24,"height":20})"}}},
      {"cmyk", {{"file.new", R"({"width":64,"height":48,"mode":"cmyk"})"}, {"layer.new.layer", "{}"},
                {"edit.fill", R"({"color":"#c04020"})"}, {"select.all", "{}"}}},
      {"lab", {{"file.new", R"({"width":64,"height":48,"mode":"lab","depth":16})"}, {"layer.new.layer", "{}"},
               {"edit.fill", R"({"color":"#c04020"})"}, {"select.all", "{}"}}},
      {"gray", {{"file.new", R"({"width":64,"height":48,"mode":"gray"})"}, {"layer.new.layer", "{}"},
                {"edit.fill", R"({"color":"#808080"})"}}},
      {"type", {{"file.new", R"({"width":64,"height":48})"}, {"type.create", R"({"x":4,"y":30,"text":"Ab c"})"}}},
      {"shape", {{"file.new", R"({"width":64,"height":48})"}, {"shape.create", R"({"rect":[8,8,30,20]})"}}},
      {"adjustment", {{"file.new", R"({"width":64,"height":48})"}, {"layer.newAdjustmentLayer.levels", "{}"}}},
      {"smart", {{"file.new", R"({"width":64,"height":48})"}, {"layer.new.layer", "{}"}, {"edit.fill", R"({"color":"#20c040"})"},
                 {"layer.smartObjects.convertToSmartObject", "{}"}}},
  };
  return all;
}

class CensusCalls : public test::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    // Nothing of the machine is touched: no printer, no file manager, no preferences of the user.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "OSTREL_NO_PRINT", "CUPS_SERVER"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("OSTREL_NO_PRINT", "1", 1);
    ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    reveal::set_launcher([](const std::string&, const std::vector<std::string>&) -> std::expected<void, std::string> {
      return {};
    });
  }
  void TearDown() override {
    reveal::set_launcher({});
    std::filesystem::current_path(previous_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    Scratch::TearDown();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::filesystem::path previous_;
};

TEST_F(CensusCalls, EveryCommandRunsWithoutParamsOrFailsCleanly) {
  std::size_t ran = 0;
  for (const Fixture& setup : fixtures()) {
    for (const CommandSpec& spec : commands::registry().specs) {
      Session session;
      bool ready = true;
      for (const auto& [id, params] : setup.steps) {
        auto done = session.execute(id, base::json::parse(params).value());
        if (!done) {
          ADD_FAILURE() << setup.name << ": " << id << ": " << done.error().message();
          ready = false;
          break;
        }
      }
      if (!ready) return;
      auto result = session.execute(spec.id, Value::object());
      ++ran;
      if (!result) {
        const std::string message = result.error().message();
        EXPECT_EQ(message.find("internal error"), std::string::npos) << setup.name << ": " << spec.id << ": " << message;
      }
    }
  }
  EXPECT_GT(ran, 7000u);
}

}  // namespace
}  // namespace ostrel::engine
