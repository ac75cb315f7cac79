#pragma once
// A session with one document for the variables, timeline and video tests.

#include "session_test.hpp"

namespace ostrel::engine::test {

class VideoSession : public SessionTest {
 protected:
  // A 200 × 200 RGB document "card.psd" with pixel layers "A" (painted) and "B" (empty).
  void SetUp() override {
    SessionTest::SetUp();
    doc::Document d("card.psd", 200, 200, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(painted_layer("A", {0, 0, 20, 20}));
    d.layers.push_back(pixel_layer("B"));
    session.add_document(std::move(d), std::nullopt);
  }

  const doc::Layer& layer_named(std::string_view name) { return *document().layer(layer(name)); }
};

}  // namespace ostrel::engine::test
