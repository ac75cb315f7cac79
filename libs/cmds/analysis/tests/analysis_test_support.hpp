#pragma once
// A session with one document for the analysis tests.

#include "document_edits.hpp"
#include "session_test.hpp"

namespace ostrel::engine::test {

class AnalysisSession : public SessionTest {
 protected:
  // A 100 × 80 RGB document "cells.png" with a Background and one empty pixel layer "L".
  void SetUp() override {
    SessionTest::SetUp();
    session.add_document(doc::Document::with_background("cells.png", 100, 80, color::ColorMode::Rgb, color::SampleType::U8,
                                                        color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                         std::nullopt);
    change([](doc::Document& d) { d.layers.push_back(pixel_layer("L")); });
  }
};

}  // namespace ostrel::engine::test
