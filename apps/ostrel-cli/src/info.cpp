// The info subcommand: one document described as JSON.

#include "handlers.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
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
  // A description needs no layer of a layered file decoded whole: its memory is that of the file's
  // structure and a band of its rows, whatever the size of its layers. Standard input's copy is
  // gone when the program ends: the document has no file of its own.
  auto description = headless.describe(*read, path, !streams.is_standard_input(*read));
  if (!description) return std::unexpected(description.error().message());
  return print_json(out, *description, args.has("--compact"));
}

}  // namespace ostrel::cli
