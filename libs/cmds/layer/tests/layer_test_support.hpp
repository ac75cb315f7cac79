#pragma once
// What the layer family's tests share: the common includes and names, and a session around one
// document with the questions most cases ask of it.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layer_multi_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::test {

using base::json::Value;
using doc::LayerId;
using Ids = std::vector<LayerId>;

// The message of a failed command; empty when it succeeded.
inline std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// "D", RGB 8-bit, side × side; with a white Background at the bottom when asked.
inline doc::Document rgb_document(std::uint32_t side, bool background) {
  if (!background) return doc::Document("D", side, side, color::ColorMode::Rgb, color::SampleType::U8);
  return doc::Document::with_background("D", side, side, color::ColorMode::Rgb, color::SampleType::U8,
                                        color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
}

// A session whose active document is `d`.
struct OneDoc {
  explicit OneDoc(doc::Document d) { session.add_document(std::move(d), std::nullopt); }
  // The layers bottom first, over a Background when asked.
  explicit OneDoc(std::vector<doc::Layer> layers, bool background = false, std::uint32_t side = 64)
      : OneDoc([&] {
          doc::Document d = rgb_document(side, background);
          for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
          return d;
        }()) {}

  const doc::Document& document() { return session.active_doc()->document(); }
  LayerId id(std::string_view name) { return id_of(document(), name); }
  const doc::Layer& layer(std::string_view name) { return *document().layer(id(name)); }
  // Makes the named layers the selection.
  void choose(std::initializer_list<const char*> names) {
    Ids ids;
    for (const char* n : names) ids.push_back(id(n));
    ASSERT_TRUE(cmds::layer_multi_cmds::set_selection(session, ids, std::nullopt, std::nullopt));
  }
  // Changes the document in place, outside the history.
  void edit(const std::function<void(doc::Document&)>& change) {
    doc::Document d = document();
    change(d);
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  static std::vector<std::string> names(const std::vector<doc::Layer>& list) {
    std::vector<std::string> out;
    for (const doc::Layer& l : list) out.push_back(l.name);
    return out;
  }
  std::string last_step() { return session.active_doc()->history.entries().back(); }
  EngineResult<Value> run(std::string_view command, Value params = Value::object()) {
    return session.execute(command, std::move(params));
  }

  Session session;
};

}  // namespace ostrel::engine::test
