#pragma once
// The process-wide command table: built once, on first use, and never changed afterwards. Lookups
// are exact (case, spaces and punctuation count); when two records share an id the first one
// registered is the one found, while listings show both.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::engine::notation {
struct Signature;
}

namespace ostrel::engine::commands {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Registry {
  std::vector<CommandSpec> specs;  // registration order, the order of every listing
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index;  // id → first position
};

// The table; the first call anywhere builds it while concurrent first callers wait.
const Registry& registry();
// The record registered under exactly this id.
const CommandSpec* find(std::string_view id);
// The ids of the table nearest a misspelt one, best first, at most three, letter case aside: ids near
// the word, and ids whose last segment is near the word's last segment (so `autoContrast` finds
// `image.autoContrast`, `image.levels` finds `image.adjustments.levels`), and of those only the
// nearest. Empty when nothing is near enough to be taken for a slip.
std::vector<std::string> nearest_ids(std::string_view id);
// "; did you mean `a` or `b`?" with those ids, or empty: the end of a message refusing an unknown id.
std::string nearest_ids_hint(std::string_view id);
// The flags of the command registered under this id; none for an unknown id.
CommandFlags flags_of(std::string_view id);

// Refuses, before anything of the command runs, a params key that the command's notation does not
// name (unless the notation is open-ended) and a value of a JSON type the notation rules out, as
// InvalidParams for the command: "unknown parameter `percnt`; it takes width, height, percent, …;
// did you mean `percent`?", "`percent` must be a number, not \"50%\"". The keys the session reads
// from any command ("target", "coalesce") and its own "__" marks are always taken; null counts as
// not given. A key the command's family declared it refuses in its own words (`worded_keys`,
// `worded_unknown`) is left to the command. An unknown id gives UnknownCommand.
std::optional<EngineError> params_refusal(const CommandSpec& spec, const base::json::Value& params);
std::optional<EngineError> params_refusal(std::string_view id, const base::json::Value& params);
// "; did you mean `percent`?" for a key the command does not take, or empty when no key of its is
// near: the end of a refusal a command words itself.
std::string nearest_parameter(const CommandSpec& spec, std::string_view key);
// The message of that refusal for a key the command does not take, for checks of their own that
// find one.
std::string unknown_parameter(const CommandSpec& spec, std::string_view key);
// What the check holds the params against: the notation's keys and types with what the record's
// keys column adds (notation.hpp).
notation::Signature parameter_signature(const CommandSpec& spec);

// One row of a command listing. `reason` is what the record's predicate (run by the caller) gave;
// absent when the command is enabled.
base::json::Value list_entry(const Session& session, const CommandSpec& spec, const std::optional<std::string>& reason);

// Whether a command-list row matches a search text: the lower-cased filter occurs in the lower-cased
// "id", "label", "keywords" or menu path (its titles joined by " > "; full Unicode lower-casing), or,
// for a filter of several words, each word begins a word of one of them ("text add" finds "Add Text
// Layer", "add" no "loadDefault"). An empty filter matches every row with an id, label, keywords or
// menu. Every listing filters with it.
bool list_entry_matches(const base::json::Value& entry, std::string_view filter);

// Full Unicode lower-casing of UTF-8 text; bytes that are not UTF-8 pass through unchanged.
std::string lower_case(std::string_view text);

// "the document's layers are 4 \"Logo\", 3 \"Layer 1\", … (a `layer` param takes an id or a name)":
// the whole tree walked from its end, at most 20 names.
std::string layer_listing(const std::vector<doc::Layer>& layers);

// ---- Shared enabled predicates ----
std::expected<void, std::string> always(const Session&);
// "no document open"
std::expected<void, std::string> has_doc(const Session& session);
// "no document open", "no active layer"
std::expected<void, std::string> has_layer(const Session& session);
// "no selection", also when no document is open.
std::expected<void, std::string> has_selection(const Session& session);

}  // namespace ostrel::engine::commands
