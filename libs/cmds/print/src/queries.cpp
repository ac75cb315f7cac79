// Which printers a client may name: the lp spooler's queues, or a print server's over IPP. The
// Windows printer interface does not exist here, so its two questions answer that.

#include <cctype>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/print/devmode.hpp"
#include "ostrel/print/spooler.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

namespace ipp = ostrel::print::ipp;

// Answers printer questions with JSON records, using a named print server if there is one, then
// the local lp command, then a detected server. The listing treats an unreachable or absent server
// as an ordinary answer with an empty list and a note, but a server that connects and then fails
// the query as an error. State numbers are reduced to three words, with idle standing for whatever
// is neither 4 nor 5.
std::string_view state_word(std::uint32_t state) {
  return state == 5 ? "stopped" : state == 4 ? "printing" : "idle";
}

// A missing key, a value that is not a string and an empty string all count as not given, so an
// empty server field falls back to local printers.
std::optional<std::string> text_of(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

EngineResult<Value> system_printers(Session&, const Value& params) {
  const std::optional<std::string> server = text_of(params, "printServer");
  // Naming a server skips lp even when it is installed. These rows carry only a name and a default
  // flag, so a client must not count on the state or class fields of the IPP rows.
  if (!server && system_spooler()) {
    Value list = Value::array();
    Value def = nullptr;
    for (const auto& p : ostrel::print::spool::printers()) {
      // The first queue flagged as default gives the top-level name; later flagged ones keep their
      // own flag but do not replace it.
      if (p.is_default && def.is_null()) def = p.name;
      list.push_back(Value{{"name", p.name}, {"default", p.is_default}});
    }
    return Value{{"server", nullptr}, {"default", std::move(def)}, {"printers", std::move(list)}};
  }
  auto endpoint = cups_server(server);
  if (!endpoint)
    return Value{{"server", nullptr}, {"default", nullptr}, {"printers", Value::array()}, {"note", endpoint.error().message}};
  auto queues = ipp::printers(*endpoint);
  if (!queues) return engine::fail(engine::EngineError::failed(ipp::describe(queues.error())));
  Value list = Value::array();
  Value def = nullptr;
  for (const auto& q : *queues) {
    if (q.is_default && def.is_null()) def = q.name;
    list.push_back(Value{{"name", q.name},
                         {"info", q.info},
                         {"state", state_word(q.state)},
                         {"acceptingJobs", q.accepting},
                         {"default", q.is_default},
                         {"class", q.is_class}});
  }
  return Value{{"server", endpoint->display()}, {"default", std::move(def)}, {"printers", std::move(list)}};
}

EngineResult<Value> printers(Session&, const Value&) {
  return Value{{"printers", Value::array()}, {"supported", false}};
}

// Ends in failure on every path; the checks only decide which message is given. Settings that do
// not parse are reported as a bad parameter, but only when the printer name holds something other
// than white space.
EngineResult<Value> printer_page(Session&, const Value& params) {
  const auto needs_windows = [] {
    return engine::fail(engine::EngineError::failed(std::string(ostrel::print::winprint::NEEDS_WINDOWS)));
  };
  const std::optional<std::string> printer = text_of(params, "printer");
  const bool named = printer && std::any_of(printer->begin(), printer->end(),
                                            [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  if (!named) return needs_windows();
  if (const auto settings = text_of(params, "printerSettings"))
    if (auto parsed = ostrel::print::winprint::DevMode::from_hex(*settings); !parsed)
      return engine::fail(engine::params::bad("file.print", parsed.error()));
  return needs_windows();
}

}  // namespace ostrel::cmds::print_cmds
