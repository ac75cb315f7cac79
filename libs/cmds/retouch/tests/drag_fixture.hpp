#pragma once
// The documents of the dragged-selection tool tests: one grey layer, painted further by the test,
// and a selection.

#include <cstdint>
#include <span>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::test {

// Opens a w × h document whose one 8-bit RGBA layer is grey 0.3, then painted by `paint`, with
// `selected` selected at `value` (no selection when it is empty).
inline void open_dragged(engine::Session& s, const geom::Rect& selected, float value, std::uint32_t w,
                         std::uint32_t h, base::FunctionRef<void(raster::Surface&)> paint) {
  doc::Document d("Untitled", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", engine::test::RGBA8);
  const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  layer.content.raster()->fill_rect(geom::Rect::from_size(w, h), grey);
  paint(*layer.content.raster());
  d.layers.push_back(std::move(layer));
  if (!selected.is_empty()) {
    d.selection =
        raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
    d.selection->fill_rect(selected, std::span(&value, 1));
  }
  s.add_document(std::move(d), std::nullopt);
}

// The top layer's pixels of the active document.
inline raster::Surface& top_pixels(engine::Session& s) {
  return *engine::test::doc_of(s).layers.back().content.raster();
}

}  // namespace ostrel::cmds::test
