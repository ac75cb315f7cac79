// The info subcommand: one document described as JSON.

#include "handlers.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "output.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {

HandlerResult info(const Args& args, Writer& out, Writer&) {
  if (args.positionals.size() != 1) return std::unexpected(std::string("info needs <file>"));
  const std::string& path = args.positionals[0];
  StandardStreams streams;
  auto read = streams.input(path);
  if (!read) return std::unexpected(std::move(read.error()));
  automation::Headless headless = automation::Headless::trusted_local();
  auto opened = headless.open(*read);
  if (!opened) return std::unexpected(opened.error().message());
  engine::DocState* state = headless.session().active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // Standard input's copy is gone when the program ends: the document has no file of its own.
  if (streams.is_standard_input(*read)) state->path.reset();
  base::json::Value description = engine::inspect::document(*state);
  base::json::Value warnings = base::json::Value::array();
  if (const auto it = opened->find("warnings"); it != opened->end() && it->is_array()) warnings = *it;
  description["warnings"] = std::move(warnings);
  description["file"] = path;
  for (const char* key : {"history", "canUndo", "canRedo", "revision"}) description.erase(key);
  return print_json(out, description, args.has("--compact"));
}

}  // namespace ostrel::cli
