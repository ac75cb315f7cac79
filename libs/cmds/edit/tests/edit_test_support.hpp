#pragma once
// Small documents and readers the Edit menu tests share.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::edit_test {

using base::json::Value;
using test::error_of;
using test::parse;
using test::pixel;

inline const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A layer painted one opaque colour over the rectangle.
inline doc::Layer filled(std::string name, const geom::Rect& rect, std::array<float, 4> rgba) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// The document becomes the session's active document with its top layer active.
inline DocState& open(Session& s, doc::Document d) {
  s.add_document(std::move(d), std::nullopt);
  return *s.active_doc();
}

// The selection set to `value` over the rectangle, as a history step of its own.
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

inline const doc::Layer& layer_named(const Session& s, std::string_view name) {
  const doc::Document& d = s.active_doc()->document();
  return *d.layer(test::id_of(d, name));
}

inline std::string label(const Session& s) {
  return s.active_doc()->history.current_label();
}

// The reason a command is refused now; "" when it would run.
inline std::string refusal(const Session& s, std::string_view id) {
  return s.disabled_reason_with(id, Value()).value_or("");
}

}  // namespace ostrel::engine::edit_test
