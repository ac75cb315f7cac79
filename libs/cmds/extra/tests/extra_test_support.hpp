#pragma once
// Small documents and readers the tests of the miscellaneous layer and edit commands share.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "document_edits.hpp"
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

using engine::test::change;
using engine::test::filled;
using engine::test::GREY8;
using engine::test::label;
using engine::test::layer_named;
using engine::test::open;
using engine::test::select;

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

inline const doc::Document& doc_of(const Session& s) {
  return s.active_doc()->document();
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
