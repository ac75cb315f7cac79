/*
 * Keeps the process-wide command registry and answers questions about it: a command by id, its
 * flags, its row in a listing. The registry is built on the first call to registry() from what
 * installation::seal() returns, and find and flags_of read that one object from then on. The has_
 * predicates test a session and give a reason text when it falls short. layer_listing puts a
 * document's layers into one sentence, with names escaped by quoted_name.
 */
#include "ostrel/engine/commands.hpp"

#include <fmt/format.h>

#include <array>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "installation.hpp"

namespace ostrel::engine::commands {
namespace {

using base::json::Value;

constexpr std::size_t LISTED_LAYERS = 20;
constexpr std::size_t NAME_CHARS = 64;

// The name as a quoted literal, cut to 64 characters: quotes and backslashes escaped, control
// characters written so that a name can never break the sentence it stands in.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  std::size_t at = 0;
  std::size_t chars = 0;
  while (at < name.size()) {
    // Tested before the next character is decoded, so a name of exactly 64 characters gets no
    // ellipsis and one of 65 does. An escape counts as one character, so the literal itself can be
    // longer than 64.
    if (chars == NAME_CHARS) {
      out += "\u2026";
      break;
    }
    const std::size_t from = at;
    // A byte that starts no valid sequence counts as one character, written as its value.
    const base::Utf8Char decoded = base::decode_utf8(name, at, base::Utf8Invalid::Byte);
    const char32_t c = decoded.value;
    at += decoded.length;
    ++chars;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || !decoded.valid) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(name.substr(from, at - from));
        }
    }
  }
  return out + '"';
}

// The index holds positions in specs, so the order of specs must not change once it is filled.
Registry build_registry() {
  Registry r;
  r.specs = installation::seal();
  r.index.reserve(r.specs.size());
  // The first record of an id is the one every lookup finds; a later one still shows in listings.
  for (std::size_t p = 0; p < r.specs.size(); ++p) r.index.try_emplace(r.specs[p].id, p);
  return r;
}

// Tree order: each list from the bottom up, a group before its children.
void collect(const std::vector<doc::Layer>& list, std::vector<const doc::Layer*>& out) {
  // A list of A, a group G holding B and C, then D gives A, G, B, C, D. The pointers refer into
  // the caller's layers and are good only while those stay in place.
  for (const doc::Layer& layer : list) {
    out.push_back(&layer);
    if (const auto* group = layer.content.group()) collect(group->children, out);
  }
}

bool reason_needs_document(std::string_view reason) {
  // Matches has_doc's "no document open" but not has_selection's "no selection", so rewording a
  // reason can change needsDocument.
  return reason.starts_with("no document") || reason.starts_with("no active document") ||
         reason.starts_with("no open document");
}

}  // namespace

const Registry& registry() {
  // A function-local static is initialised once, even with several threads calling, so the
  // pointers find returns stay good while the program runs.
  static const Registry r = build_registry();
  return r;
}

const CommandSpec* find(std::string_view id) {
  const Registry& r = registry();
  const auto it = r.index.find(id);
  if (it == r.index.end() || it->second >= r.specs.size()) return nullptr;
  return &r.specs[it->second];
}

// An unknown id gives empty flags, the same answer as a known command without flags.
CommandFlags flags_of(std::string_view id) {
  const CommandSpec* spec = find(id);
  return spec ? spec->flags : CommandFlags{};
}

Value list_entry(const Session& session, const CommandSpec& spec, const std::optional<std::string>& reason) {
  Value row = Value::object();
  row["id"] = spec.id;
  row["label"] = spec.label;
  row["menu"] = spec.menu;
  row["shortcut"] = spec.shortcut ? Value(*spec.shortcut) : Value();
  row["params"] = spec.params;
  row["enabled"] = !reason.has_value();
  row["disabledReason"] = reason ? Value(*reason) : Value();
  row["needsDocument"] = !session.active_doc() && reason && reason_needs_document(*reason);
  if (!spec.keywords.empty()) row["keywords"] = spec.keywords;
  return row;
}

std::string layer_listing(const std::vector<doc::Layer>& layers) {
  std::vector<const doc::Layer*> order;
  collect(layers, order);
  if (order.empty()) return "the document has no layers";
  std::vector<std::string> entries;
  const std::size_t shown = std::min(order.size(), LISTED_LAYERS);
  for (std::size_t k = 0; k < shown; ++k) {
    // Read from the end, so the topmost layers come first. With 25 layers, positions 24 down to 5
    // are shown and the closing entry says 5 more.
    const doc::Layer& layer = *order[order.size() - 1 - k];
    entries.push_back(fmt::format("{} {}", layer.id.value, quoted_name(layer.name)));
  }
  if (order.size() > shown) {
    entries.push_back(fmt::format("\u2026 {} more (see `document.inspect`)", order.size() - shown));
  }
  return fmt::format("the document's layers are {} (a `layer` param takes an id or a name)", fmt::join(entries, ", "));
}

std::expected<void, std::string> always(const Session&) { return {}; }

std::expected<void, std::string> has_doc(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  return {};
}

std::expected<void, std::string> has_layer(const Session& session) {
  auto layer = active_layer_of(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  return {};
}

std::expected<void, std::string> has_selection(const Session& session) {
  // A session without a document gets the same reason as a document without a selection.
  const DocState* state = session.active_doc();
  if (!state || !state->document().selection) return std::unexpected(std::string("no selection"));
  return {};
}

namespace testing {

void register_specs(std::vector<CommandSpec> specs) {
  for (CommandSpec& spec : specs) installation::add_spec(std::move(spec));
}

}  // namespace testing
}  // namespace ostrel::engine::commands
