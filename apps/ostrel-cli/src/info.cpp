// The info subcommand: one document described as JSON.

#include <optional>

#include <fmt/format.h>

#include "handlers.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/mapped_file.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"
#include "output.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;

// The pages of a TIFF file of more than one, each with its size, as `page` numbers them; none for
// any other file. A list that the cap on a TIFF's directories cut short says so among the warnings.
std::optional<Value> tiff_page_list(const std::string& path, Value& warnings) {
  const auto mapped = base::MappedFile::open(path, false);
  if (!mapped || codecs::format::detect(mapped->bytes()) != codecs::Format::Tiff) return std::nullopt;
  auto list = io::flat::tiff_page_list(mapped->bytes());
  if (!list || list->pages.size() < 2) return std::nullopt;
  const std::vector<io::flat::TiffPageSize>& pages = list->pages;
  Value out = Value::array();
  for (std::size_t k = 0; k < pages.size(); ++k)
    out.push_back(Value{{"page", k}, {"width", pages[k].width}, {"height", pages[k].height}});
  if (list->capped && warnings.is_array())
    warnings.push_back(
        fmt::format("this program reads the first {} pages of a TIFF; the file has more, and "
                    "\"pages\" lists those {}",
                    pages.size(), pages.size()));
  return out;
}

}  // namespace

HandlerResult info(const Args& args, Writer& out, Writer&) {
  if (args.positionals.size() != 1) return std::unexpected(std::string("info needs <file>"));
  const std::string& path = args.positionals[0];
  StandardStreams streams;
  const io::NamedPage chosen = io::named_page(path, true);
  auto read = streams.input(chosen.path);
  if (!read) return std::unexpected(std::move(read.error()));
  automation::Headless headless = automation::Headless::trusted_local();
  // A description needs no layer of a layered file decoded whole: its memory is that of the file's
  // structure and a band of its rows, whatever the size of its layers. Standard input's copy is
  // gone when the program ends: the document has no file of its own.
  auto description = headless.describe(*read, path, !streams.is_standard_input(*read), false, chosen.pages);
  if (!description) return std::unexpected(io::read_as_page(path, chosen, description.error().message()));
  if (auto pages = tiff_page_list(*read, (*description)["warnings"]))
    (*description)["pages"] = std::move(*pages);
  return print_json(out, *description, args.has("--compact"));
}

}  // namespace ostrel::cli
