#pragma once
// Small documents and readers the tests of the miscellaneous layer and edit commands share.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::extra_test {

using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::id_of;
using engine::test::parse;
using engine::test::pixel;
using engine::test::RGBA8;
using engine::test::steps;

inline const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A layer painted one colour over the rectangle.
inline doc::Layer filled(std::string name, const geom::Rect& rect, std::array<float, 4> rgba) {
  doc::Layer layer = engine::test::pixel_layer(std::move(name));
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// A Photoshop tagged block with this key and one byte of data.
inline doc::PsdBlock block(std::string_view key) {
  doc::PsdBlock b;
  for (std::size_t i = 0; i < 4; ++i) b.key[i] = static_cast<std::uint8_t>(key[i]);
  b.data = doc::share_bytes({1});
  return b;
}

// The keys of the layer's tagged blocks, in order.
inline std::vector<std::string> block_keys(const doc::Layer& layer) {
  std::vector<std::string> out;
  for (const doc::PsdBlock& b : layer.psd_blocks) out.emplace_back(b.key.begin(), b.key.end());
  return out;
}

// The document becomes the session's active document, its top layer active.
inline engine::DocState& open(Session& s, doc::Document d) {
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

// The selection set to `value` over the rectangle, as a step of its own.
inline void select(Session& s, const geom::Rect& rect, float value = 1.0f) {
  doc::Document d = s.active_doc()->document();
  raster::Surface selection(GREY8);
  const float v[1] = {value};
  selection.fill_rect(rect, v);
  d.selection = std::move(selection);
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
}

// A change of the active document outside any command, recorded as a step.
template <class F>
void change(Session& s, F&& f) {
  doc::Document d = s.active_doc()->document();
  f(d);
  ASSERT_TRUE(s.commit_edit("Change", std::move(d), s.active_doc()->active));
}

inline const doc::Document& doc_of(const Session& s) {
  return s.active_doc()->document();
}

inline const doc::Layer& layer_named(const Session& s, std::string_view name) {
  return *doc_of(s).layer(id_of(doc_of(s), name));
}

inline std::string label(const Session& s) {
  return s.active_doc()->history.current_label();
}

// Makes the named layer the active and only selected one.
inline void activate(Session& s, std::string_view name) {
  ASSERT_TRUE(s.select_layer(id_of(doc_of(s), name)));
}

// Selects the named layers, the last one active.
inline void select_layers(Session& s, std::initializer_list<std::string_view> names) {
  engine::DocState& state = *s.active_doc();
  state.selected.clear();
  for (std::string_view n : names) state.selected.push_back(id_of(state.document(), n));
  state.active = state.selected.back();
}

inline Value run(Session& s, std::string_view id, std::string_view params = "{}") {
  auto r = s.execute(id, parse(params));
  EXPECT_TRUE(r) << id << ": " << error_of(r);
  return r ? *r : Value();
}

inline std::string error(Session& s, std::string_view id, std::string_view params = "{}") {
  auto r = s.execute(id, parse(params));
  EXPECT_FALSE(r) << id << " should fail";
  return error_of(r);
}

}  // namespace ostrel::cmds::extra_test
