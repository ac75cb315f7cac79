#pragma once
// The print family's parts: the page layout, the renderer that makes the PDF and hands it to a
// spooler, the printer queries, and the commands around them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/print/ipp_client.hpp"

namespace ostrel::cmds::print_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

struct PageLayout {
  double x = 0, y = 0, width = 0, height = 0;  // the image, from the page's bottom-left corner
  double paper_width = 0, paper_height = 0;    // after orientation
  double scale = 1;
  bool corner_crop_marks = false;
  bool center_crop_marks = false;
  bool registration_marks = false;
  bool emulsion_down = false;
};

EngineResult<PageLayout> layout(const doc::Document& document, const Value& params, std::string_view id);

// The print result record, or the first failure; `hook` is the session's installed spooler.
EngineResult<Value> render_and_spool(const doc::Document& document, const Value& params, std::string_view id,
                                     const engine::PrintSpooler& hook);

// "lp" when a folder of PATH holds a regular file of that name.
std::optional<std::string> system_spooler();

struct ServerFailure {
  bool unreachable = false;  // a named server did not answer; otherwise none was found
  std::string message;
};
// The named server after one test connection, or the detected local one.
std::expected<ostrel::print::ipp::Endpoint, ServerFailure> cups_server(const std::optional<std::string>& server);

EngineResult<Value> print(Session& session, const Value& params);
EngineResult<Value> print_one_copy(Session& session, const Value& params);
EngineResult<Value> do_print(Session& session, const Value& params, std::string_view id);
void remember_print(Session& session, const Value& params);

EngineResult<Value> system_printers(Session& session, const Value& params);
EngineResult<Value> printers(Session& session, const Value& params);
EngineResult<Value> printer_page(Session& session, const Value& params);

// (the EPS text, the number of paths written)
std::pair<std::string, std::size_t> paths_to_ai(const doc::Document& document, std::string_view selector);
std::expected<void, std::string> has_paths(const Session& session);
EngineResult<Value> paths_to_illustrator(Session& session, const Value& params);

EngineResult<Value> package(Session& session, const Value& params);

}  // namespace ostrel::cmds::print_cmds
