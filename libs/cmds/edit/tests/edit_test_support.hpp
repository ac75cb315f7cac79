#pragma once
// Small documents and readers the Edit menu tests share.

#include <cstdint>
#include <string>
#include <vector>

#include "document_edits.hpp"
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

using test::change;
using test::filled;
using test::GREY8;
using test::label;
using test::layer_named;
using test::open;
using test::select;

// The reason a command is refused now; "" when it would run.
inline std::string refusal(const Session& s, std::string_view id) {
  return s.disabled_reason_with(id, Value()).value_or("");
}

}  // namespace ostrel::engine::edit_test
