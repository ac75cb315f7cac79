#pragma once
// A session holding one document of type layers set in Fixture Sans, the text library's tiny test
// font: 1000 units per em, ascender 800, descender 200; 'A' a 600-unit triangle, 'B' a 600-unit box,
// 'd' a 500-unit box, 'o' a 500-unit quadratic bowl, the space 250 units. At 100 pt and 72 ppi a
// unit is a tenth of a pixel. The engine holds its built-in faces and these, never the machine's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::type::testing {

inline void use_fixture_fonts() {
  static const bool done = [] {
    setenv("OSTREL_NO_SYSTEM_FONTS", "1", 1);
    std::ifstream in(std::string(OSTREL_TEXT_FIXTURES) + "/fixture_sans_regular.ttf", std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    text::SharedEngine& shared = text::shared_engine();
    std::lock_guard lock(shared.mutex);
    return !shared.engine.fonts.register_blob(text::FontData::take(std::move(bytes))).empty();
  }();
  ASSERT_TRUE(done) << "the fixture font could not be registered";
}

// Point text at the origin of text space, placed by `transform`.
inline doc::Layer type_layer(std::string name, std::string text, geom::Affine transform = {}, float size = 100) {
  doc::TextLayer t;
  t.text = std::move(text);
  t.font_family = "Fixture Sans";
  t.size_pt = size;
  t.color = color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1};
  t.transform = transform;
  return doc::Layer(std::move(name), doc::LayerContent(std::move(t)));
}

struct TypeDoc {
  engine::Session session;
  explicit TypeDoc(std::vector<doc::Layer> layers, std::uint32_t width = 400, std::uint32_t height = 200) {
    use_fixture_fonts();
    doc::Document d("D", width, height, color::ColorMode::Rgb, color::SampleType::U8);
    for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  doc::LayerId id(std::string_view name) { return engine::test::id_of(document(), name); }
  const doc::Layer& layer(std::string_view name) { return *document().layer(id(name)); }
  const doc::TextLayer& text(std::string_view name) { return *layer(name).content.text(); }
  void activate(std::string_view name) { ASSERT_TRUE(session.select_layer(id(name))); }
  std::size_t steps() { return session.active_doc()->history.undo_entries().size(); }
  std::string label() { return session.active_doc()->history.current_label(); }

  base::json::Value run(std::string_view cmd, base::json::Value params = base::json::Value::object()) {
    auto r = session.execute(cmd, std::move(params));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error().message());
    return r ? *r : base::json::Value(nullptr);
  }
  std::string error(std::string_view cmd, base::json::Value params = base::json::Value::object()) {
    auto r = session.execute(cmd, std::move(params));
    return r ? "(succeeded)" : r.error().message();
  }
};

}  // namespace ostrel::cmds::type::testing
