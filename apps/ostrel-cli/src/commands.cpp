// The commands subcommand: the engine's command registry as a table or as JSON.

#include <string>
#include <string_view>

#include "handlers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "output.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;

constexpr std::size_t ID_WIDTH = 44;
constexpr std::size_t LABEL_WIDTH = 32;

// Characters, not bytes: a label with "…" lines up with one without.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Left-aligned in `width` characters; a longer text is written whole.
void pad_into(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  for (std::size_t n = char_count(text); n < width; ++n) line += ' ';
}

std::string_view string_member(const Value& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string menu_path(const Value& entry) {
  std::string path;
  const auto it = entry.find("menu");
  if (it == entry.end() || !it->is_array()) return path;
  for (const Value& title : *it) {
    if (!title.is_string()) continue;
    if (!path.empty()) path += " > ";
    path += title.get_ref<const std::string&>();
  }
  return path;
}

// One row per registered command in registry order, each with the reason this session gives.
std::vector<Value> command_list(const engine::Session& session) {
  std::vector<Value> rows;
  for (const engine::CommandSpec& spec : engine::commands::registry().specs) {
    std::optional<std::string> reason;
    if (auto enabled = spec.enabled(session); !enabled) reason = std::move(enabled.error());
    rows.push_back(engine::commands::list_entry(session, spec, reason));
  }
  return rows;
}

}  // namespace

HandlerResult commands(const Args& args, Writer& out, Writer&) {
  // Listing runs nothing, so the session needs neither file access nor documents.
  const engine::Session session;
  std::vector<Value> rows = command_list(session);
  if (const std::optional<std::string> filter = args.get("--filter")) {
    const std::string lowered = engine::commands::lower_case(*filter);
    std::erase_if(rows,
                  [&](const Value& row) { return !engine::commands::list_entry_matches(row, lowered); });
  }
  if (args.has("--json")) {
    Value list = Value::array();
    for (Value& row : rows) list.push_back(std::move(row));
    return print_json(out, list, false);
  }
  for (const Value& row : rows) {
    std::string line;
    pad_into(line, string_member(row, "id"), ID_WIDTH);
    line += ' ';
    pad_into(line, string_member(row, "label"), LABEL_WIDTH);
    line += ' ';
    line += menu_path(row);
    line += '\n';
    if (WriteResult written = out.write(line); !written) return std::unexpected(std::move(written.error()));
  }
  return {};
}

}  // namespace ostrel::cli
