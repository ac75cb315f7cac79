#pragma once
// Small documents for the session tests.

#include <initializer_list>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::test {

inline const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

// A transparent 8-bit RGBA pixel layer.
inline doc::Layer pixel_layer(std::string name) {
  return doc::Layer::raster(std::move(name), RGBA8);
}

// A pixel layer painted opaque red over the rectangle.
inline doc::Layer painted_layer(std::string name, const geom::Rect& rect) {
  doc::Layer layer = pixel_layer(std::move(name));
  const float red[4] = {1, 0, 0, 1};
  layer.content.raster()->fill_rect(rect, red);
  return layer;
}

inline doc::Layer group_layer(std::string name, std::vector<doc::Layer> children) {
  doc::GroupContent group;
  group.children = std::move(children);
  return doc::Layer(std::move(name), std::move(group));
}

// A 64 × 64 RGB document holding pixel layers of these names, bottom first.
inline doc::Document document_with(std::initializer_list<std::string> names) {
  doc::Document d("Untitled", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  for (const std::string& name : names) d.layers.push_back(pixel_layer(name));
  return d;
}

inline doc::LayerId id_of(const doc::Document& d, std::string_view name) {
  for (const doc::WalkEntry& e : d.walk()) {
    if (e.layer->name == name) return e.layer->id;
  }
  return {};
}

// The active document, for tests that set it up by hand.
inline doc::Document& doc_of(Session& s) {
  return const_cast<doc::Document&>(s.active_doc()->document());
}

// How many steps the active document's history holds.
inline std::size_t steps(const Session& s) {
  return s.active_doc()->history.entries().size();
}

}  // namespace ostrel::engine::test
