#pragma once
// A session with one document, run by command id, for the variables, timeline and video tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "scratch_folder.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

class VideoSession : public Scratch {
 protected:
  Session session;

  // A 200 × 200 RGB document "card.psd" with pixel layers "A" (painted) and "B" (empty).
  void SetUp() override {
    Scratch::SetUp();
    doc::Document d("card.psd", 200, 200, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(painted_layer("A", {0, 0, 20, 20}));
    d.layers.push_back(pixel_layer("B"));
    session.add_document(std::move(d), std::nullopt);
  }

  const doc::Document& document() { return session.active_doc()->document(); }
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
  doc::LayerId layer(std::string_view name) { return id_of(document(), name); }
  const doc::Layer& layer_named(std::string_view name) { return *document().layer(layer(name)); }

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
