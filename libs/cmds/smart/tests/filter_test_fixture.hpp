#pragma once
// A session whose document holds smart objects with small filter stacks, for the filter-edit tests.

#include <string>
#include <vector>

#include "contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds::test {

using base::json::Value;

// A 16 × 16 document painted red over (0, 0)-(4, 4), as native-bundle bytes.
inline doc::SmartSource red_contents() {
  static const doc::SharedBytes bytes = [] {
    doc::Document d("Contents", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(engine::test::painted_layer("R", {0, 0, 4, 4}));
    return doc::share_bytes(*encode_source(d));
  }();
  return doc::SmartSource::Embedded{"contents.ostrel", bytes};
}

// A filter known by its command id alone. Hidden, so that renders run no filter stage.
inline doc::SmartFilter filter(std::string command, Value params = Value::object()) {
  doc::SmartFilter f;
  f.command = std::move(command);
  f.params = doc::text_styles::JsonBox(std::move(params));
  f.visible = false;
  return f;
}

// A smart object placed at (10, 5) whose cache is an old render elsewhere, so that a re-render shows.
inline doc::SmartObject smart_object(std::vector<doc::SmartFilter> filters, doc::SmartSource source = red_contents()) {
  doc::SmartObject s;
  s.source = std::move(source);
  s.transform.m = {1, 0, 0, 1, 10, 5};
  s.smart_filters = std::move(filters);
  s.cache = *engine::test::painted_layer("old", {1, 1, 2, 2}).content.raster();
  return s;
}

inline doc::LayerMask mask_of(std::uint8_t grey) {
  doc::LayerMask m;
  m.surface = raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float v[1] = {static_cast<float>(grey) / 255.0f};
  m.surface.fill_rect({0, 0, 8, 8}, v);
  return m;
}

// Layers, bottom first: "P" pixels, "S" with filters a, b, c and a filter mask, "T" with x, y,
// "E" without filters or mask, "L" linked to a file that is not there (filter z). "S" is active.
inline void open_stack(engine::Session& session) {
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("P"));
  doc::SmartObject s = smart_object({filter("a"), filter("b"), filter("c")});
  s.filter_mask = mask_of(200);
  d.layers.push_back(doc::Layer("S", doc::LayerContent(std::move(s))));
  d.layers.push_back(doc::Layer("T", doc::LayerContent(smart_object({filter("x"), filter("y")}))));
  d.layers.push_back(doc::Layer("E", doc::LayerContent(smart_object({}))));
  d.layers.push_back(doc::Layer(
      "L", doc::LayerContent(smart_object({filter("z")}, doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"}))));
  session.add_document(std::move(d), std::nullopt);
  session.active_doc()->active = engine::test::id_of(session.active_doc()->document(), "S");
}

// Changes the active document in place, outside the history.
template <class Change>
void change_document(engine::Session& session, Change change) {
  doc::Document d = session.active_doc()->document();
  change(d);
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
}

inline doc::LayerId id(const engine::Session& session, std::string_view name) {
  return engine::test::id_of(session.active_doc()->document(), name);
}

inline const doc::SmartObject& smart_of(const engine::Session& session, std::string_view name) {
  return *session.active_doc()->document().layer(id(session, name))->content.smart();
}

// The filters' command ids, bottom first.
inline std::vector<std::string> commands(const engine::Session& session, std::string_view name) {
  std::vector<std::string> out;
  for (const doc::SmartFilter& f : smart_of(session, name).smart_filters) out.push_back(f.command);
  return out;
}

inline std::vector<std::string> history(const engine::Session& session) {
  return session.active_doc()->history.entries();
}

// Whether the layer shows a fresh render of its contents rather than the old cache.
inline bool rendered(const engine::Session& session, std::string_view name) {
  const doc::SmartObject& s = smart_of(session, name);
  return s.cache && s.cache->content_bounds() == geom::Rect{10, 5, 14, 9};
}

}  // namespace ostrel::cmds::smart_cmds::test
