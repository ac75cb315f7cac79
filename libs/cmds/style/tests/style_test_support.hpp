/*
 * Gives each test a fresh session to run commands on, with short readers for the state they
 * change. Commands go through run(), and the readers fetch the active document again on every
 * call, so they show the result of the latest command.
 */
#pragma once
// A session with one RGB document holding pixel layers A and B (B active), for the style tests.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::style_test {

using base::json::Value;
using doc::LayerId;

struct Styled {
  explicit Styled(color::ColorMode mode = color::ColorMode::Rgb) {
    doc::Document d("Doc", 32, 32, mode, color::SampleType::U8);
    d.layers.push_back(test::painted_layer("A", geom::Rect{4, 4, 12, 12}));
    d.layers.push_back(test::painted_layer("B", geom::Rect{8, 8, 20, 20}));
    session.add_document(std::move(d), std::nullopt);
  }
  DocState& state() { return *session.active_doc(); }
  const doc::Document& document() { return state().document(); }
  LayerId id(std::string_view name) { return test::id_of(document(), name); }
  // The lookup is dereferenced directly, so the name must belong to a layer of the document.
  const doc::Layer& layer(std::string_view name) { return *document().layer(id(name)); }
  std::size_t steps() { return state().history.undo_entries().size(); }
  std::string label() { return state().history.current_label(); }
  // Text has its own overloads because it must be parsed; turned straight into a Value it would
  // become a JSON string, not an object.
  EngineResult<Value> run(std::string_view id, const char* params = "{}") {
    return session.execute(id, Value::parse(params));
  }
  EngineResult<Value> run(std::string_view id, const std::string& params) {
    return session.execute(id, Value::parse(params));
  }
  EngineResult<Value> run(std::string_view id, Value params) { return session.execute(id, std::move(params)); }
  Session session;
};

}  // namespace ostrel::engine::style_test
