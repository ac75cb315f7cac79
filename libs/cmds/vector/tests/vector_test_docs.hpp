#pragma once
// Documents for the path tests: a pixel layer, a shape layer drawn as a live rectangle and a layer
// with a vector mask.

#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/shapes.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

inline doc::vector::Path path_of(std::string_view json) {
  return doc::vector::parse_path(base::json::Value::parse(json)).value();
}

// A red rectangle shape layer over (10, 10)–(30, 20), remembered as a live rectangle.
inline doc::Layer rect_shape_layer(const doc::Document& d, std::string name) {
  doc::vector::ShapeLayer shape;
  const doc::vector::LiveRect live{{10, 10, 20, 10}, {0, 0, 0, 0}};
  shape.path = vector::shapes::live_path(live);
  shape.live = live;
  shape.fill = doc::Fill{color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1}};
  shape.psd_raw = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  vector::refresh_shape(d, shape);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(shape)));
}

inline doc::vector::VectorMask mask_of(std::string_view json) {
  return doc::vector::VectorMask{path_of(json), true, true, 1.0f, 0.0f};
}

inline const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

// The active document's newest history label.
inline std::string last_step(const Session& s) {
  return s.active_doc()->history.entries().back();
}

// A command's result, failing the test when it fails.
inline base::json::Value run(Session& s, std::string_view id, base::json::Value params) {
  auto r = s.execute(id, std::move(params));
  EXPECT_TRUE(r) << id << ": " << r.error().message();
  return r ? *r : base::json::Value();
}

// A command's error message, or "succeeded: " and its result.
inline std::string error_of(Session& s, std::string_view id, base::json::Value params) {
  auto r = s.execute(id, std::move(params));
  return r ? std::string("succeeded: ") + r->dump() : r.error().message();
}

}  // namespace ostrel::engine::test
