#pragma once
// A session with one document for the artboard, frame and note tests.

#include "document_edits.hpp"
#include "session_test.hpp"

namespace ostrel::engine::test {

class BoardSession : public SessionTest {
 protected:
  // A 1000 × 800 RGB document "screens.psd" with a Background and a pixel layer "L".
  void SetUp() override {
    SessionTest::SetUp();
    session.add_document(doc::Document::with_background("screens.psd", 1000, 800, color::ColorMode::Rgb,
                                                        color::SampleType::U8, color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                         std::nullopt);
    change([](doc::Document& d) { d.layers.push_back(painted_layer("L", {100, 100, 200, 150})); });
    EXPECT_TRUE(session.select_layer(document().layers.back().id));
  }

  geom::Rect board_rect(doc::LayerId id) { return document().layer(id)->content.group()->artboard->rect; }
};

}  // namespace ostrel::engine::test
