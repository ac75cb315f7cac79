#pragma once
// A session driven by command id as clients drive it, with a scratch folder, for the tests of the
// command families: run a command, read its result or error, look at the active document.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "scratch_folder.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

class SessionTest : public Scratch {
 protected:
  Session session;

  const doc::Document& document() { return session.active_doc()->document(); }
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
  doc::LayerId layer(std::string_view name) { return id_of(document(), name); }
  // The active document changed by hand, without a step.
  void change(const std::function<void(doc::Document&)>& f) {
    doc::Document d = document();
    f(d);
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }

  EngineResult<base::json::Value> run(std::string_view id, std::string_view params = "{}") {
    return session.execute(id, parse(params));
  }
  base::json::Value ok(std::string_view id, std::string_view params = "{}") {
    auto r = run(id, params);
    EXPECT_TRUE(r) << id << " " << params << ": " << error_of(r);
    return r ? *r : base::json::Value();
  }
  std::string error(std::string_view id, std::string_view params = "{}") { return error_of(run(id, params)); }
};

}  // namespace ostrel::engine::test
