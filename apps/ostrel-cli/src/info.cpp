// The info subcommand: one document described as JSON.

#include "handlers.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "output.hpp"

namespace ostrel::cli {

HandlerResult info(const Args& args, Writer& out, Writer&) {
  if (args.positionals.size() != 1) return std::unexpected(std::string("info needs <file>"));
  const std::string& path = args.positionals[0];
  automation::Headless headless = automation::Headless::trusted_local();
  auto opened = headless.open(path);
  if (!opened) return std::unexpected(opened.error().message());
  const engine::DocState* state = headless.session().active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  base::json::Value description = engine::inspect::document(*state);
  base::json::Value warnings = base::json::Value::array();
  if (const auto it = opened->find("warnings"); it != opened->end() && it->is_array()) warnings = *it;
  description["warnings"] = std::move(warnings);
  description["file"] = path;
  for (const char* key : {"history", "canUndo", "canRedo", "revision"}) description.erase(key);
  return print_json(out, description, args.has("--compact"));
}

}  // namespace ostrel::cli
