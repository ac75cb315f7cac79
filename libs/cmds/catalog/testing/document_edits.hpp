#pragma once
// Documents the command tests open and change by hand: painted layers, a selection, any edit of
// the active document recorded as a step, and the readers of what came of it.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

inline const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A layer painted one colour over the rectangle.
inline doc::Layer filled(std::string name, const geom::Rect& rect, std::array<float, 4> rgba) {
  doc::Layer layer = pixel_layer(std::move(name));
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// The document becomes the session's active document, its top layer active.
inline DocState& open(Session& s, doc::Document d) {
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

inline const doc::Layer& layer_named(const Session& s, std::string_view name) {
  const doc::Document& d = s.active_doc()->document();
  return *d.layer(id_of(d, name));
}

// The label of the active document's current history step.
inline std::string label(const Session& s) {
  return s.active_doc()->history.current_label();
}

}  // namespace ostrel::engine::test
