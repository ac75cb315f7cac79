#pragma once
// A session with one document for the artboard, frame and note tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "document_edits.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "scratch_folder.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

class BoardSession : public Scratch {
 protected:
  Session session;

  // A 1000 × 800 RGB document "screens.psd" with a Background and a pixel layer "L".
  void SetUp() override {
    Scratch::SetUp();
    session.add_document(doc::Document::with_background("screens.psd", 1000, 800, color::ColorMode::Rgb,
                                                        color::SampleType::U8, color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                         std::nullopt);
    change([](doc::Document& d) { d.layers.push_back(painted_layer("L", {100, 100, 200, 150})); });
    EXPECT_TRUE(session.select_layer(document().layers.back().id));
  }

  const doc::Document& document() { return session.active_doc()->document(); }
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
  doc::LayerId layer(std::string_view name) { return id_of(document(), name); }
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
  geom::Rect board_rect(doc::LayerId id) { return document().layer(id)->content.group()->artboard->rect; }
};

}  // namespace ostrel::engine::test
