#pragma once
// A session with one document for the analysis tests.

#include <gtest/gtest.h>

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

class AnalysisSession : public Scratch {
 protected:
  Session session;

  // A 100 × 80 RGB document "cells.png" with a Background and one empty pixel layer "L".
  void SetUp() override {
    Scratch::SetUp();
    session.add_document(doc::Document::with_background("cells.png", 100, 80, color::ColorMode::Rgb, color::SampleType::U8,
                                                        color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                         std::nullopt);
    doc::Document d = document();
    d.layers.push_back(pixel_layer("L"));
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }

  const doc::Document& document() { return session.active_doc()->document(); }
  std::size_t steps() { return session.active_doc()->history.entries().size(); }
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
