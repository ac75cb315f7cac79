// The last test of a run: reads what every test process recorded of the keys and value types the
// handlers read (libs/engine/src/param_census.hpp) and fails where the parameter check in front of the handler
// refuses one of them, naming the command and the key. A key a handler asks for is one a caller may
// give; a type a handler read in a run that succeeded is one the command takes.
//
// Usage: param_census_check <folder>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/notation.hpp"

namespace {

using ostrel::base::json::Value;
namespace testing = ostrel::engine::commands::testing;
namespace commands = ostrel::engine::commands;
namespace notation = ostrel::engine::notation;

// A value of the recorded type, for the check to judge: the type is what the census saw, so the
// value keeps within what the key's bounds hold of that type (a list as long as it must be, a
// number inside its range, a text that is a colour).
std::optional<Value> sample(const std::string& type, const notation::Bounds& bounds) {
  if (type == "boolean") return Value(true);
  if (type == "number") return Value(bounds.low.value_or(1));
  if (type == "string") return Value(bounds.hex_colour ? "#000000" : "x");
  if (type == "array") {
    Value list = Value::array();
    const std::uint8_t element = bounds.element_types;
    for (std::size_t k = 0; k < bounds.min_elements; ++k) {
      if (element == 0 || (element & notation::Number)) {
        list.push_back(0);
      } else if (element & notation::String) {
        list.push_back("x");
      } else if (element & notation::Boolean) {
        list.push_back(false);
      } else {
        list.push_back(Value::object());
      }
    }
    return list;
  }
  if (type == "object") return Value::object();
  return std::nullopt;
}

// The value that holds `leaf` at a path below what the check knows: "[]" a list of one element,
// "a.b" a record of one member.
Value nest(std::string_view path, const Value& leaf) {
  if (path.empty()) return leaf;
  if (path.starts_with("[]")) return Value::array({nest(path.substr(2), leaf)});
  if (path.starts_with('.')) path.remove_prefix(1);
  const std::size_t end = std::min(path.find('.'), path.find("[]"));
  const std::string name(path.substr(0, end));
  return Value{{name, nest(end == std::string_view::npos ? std::string_view() : path.substr(end), leaf)}};
}

// The params that give `leaf` at the key or member path the census wrote ("red.inBlack",
// "blendIf[].channel"), and the bounds of the key or member it reaches. A path goes into a record,
// or into the records of a list, only as far as the check knows their members: below that the rest
// of the path is one name, whatever dots it holds.
Value at_path(const notation::Signature& signature, std::string_view path, const Value& leaf,
              notation::Bounds& bounds) {
  if (const notation::Key* whole = signature.find(path)) {
    bounds = whole->bounds;
    return Value{{std::string(path), leaf}};
  }
  const std::size_t dot = path.find('.');
  const std::size_t list = path.find("[]");
  if (list != std::string_view::npos && list < dot) {
    // A member of the records a list holds: the list of one such record.
    const std::string head(path.substr(0, list));
    const std::string_view rest = path.substr(list + 2);
    const notation::Key* key = signature.find(head);
    if (rest.starts_with('.') && key && key->bounds.element_members)
      return Value{
          {head, Value::array({at_path(*key->bounds.element_members, rest.substr(1), leaf, bounds)})}};
    return Value{{head, Value::array({nest(rest, leaf)})}};
  }
  if (dot == std::string_view::npos) return Value{{std::string(path), leaf}};
  const std::string head(path.substr(0, dot));
  const std::string_view rest = path.substr(dot + 1);
  const notation::Key* record = signature.find(head);
  if (record && record->bounds.members)
    return Value{{head, at_path(*record->bounds.members, rest, leaf, bounds)}};
  return Value{{head, Value{{std::string(rest), leaf}}}};
}

// Whether the check refuses a member the record at `key` does not have: a key whose members a
// handler reads, or a caller gives in a run that succeeds, holds a record, and a slip in a member's name is as much a failure reported
// as success as a slip in a key's. The keys table marks the records it leaves open: maps whose
// members the caller names, and records whose handler refuses an unknown member in its own words.
enum class Members { Refused, Open, Taken };

Members unknown_member(const ostrel::engine::CommandSpec& spec, const notation::Signature& signature,
                       const std::string& top) {
  const std::string slip = "qzxNoSuchMember";
  // A key read as a record ("red"), or as a list of records ("blendIf[]"): given one such record.
  const bool listed = top.ends_with("[]");
  const std::string key = listed ? top.substr(0, top.size() - 2) : top;
  const Value record{{slip, 1}};
  const auto refusal = commands::params_refusal(spec, Value{{key, listed ? Value::array({record}) : record}});
  const std::string named_slip = "`" + key + (listed ? "[0]." : ".") + slip + "`";
  if (refusal && refusal->message().find(named_slip) != std::string::npos) return Members::Refused;
  // Refused for its type: the key takes no record after all.
  if (refusal && refusal->message().find(slip) == std::string::npos) return Members::Refused;
  const notation::Key* named = signature.find(key);
  if (named && (listed ? named->bounds.open_elements : named->bounds.open_members)) return Members::Open;
  // A command that words a wrong Channels target itself words its members too.
  const bool worded = std::ranges::find(spec.worded_keys, key) != spec.worded_keys.end();
  if (key == "target" && worded) return Members::Open;
  return Members::Taken;
}

struct Reads {
  bool asked = false;
  std::set<std::string> types;
  bool unread = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: param_census_check <folder>\n");
    return 2;
  }
  if (!testing::census_built_in()) {
    std::printf("this build records no census\n");
    return 0;
  }
  ostrel::cmds::catalog::install();
  // The check's own bounds are what the census holds to the handlers' reading: a reader the check
  // runs first would refuse the samples below in its own words, as the handler would.
  const testing::ReadersOff readers_off;
  const std::vector<testing::CensusFact> facts = testing::census_facts(argv[1]);
  std::map<std::string, std::map<std::string, Reads>> by_command;
  for (const testing::CensusFact& f : facts) {
    Reads& r = by_command[f.id][f.key];
    if (f.what == "asked") {
      r.asked = true;
    } else if (f.what == "unread") {
      r.unread = true;
    } else {
      r.types.insert(f.what);
    }
  }

  std::size_t refused = 0;
  std::size_t keys = 0;
  std::size_t members = 0;  // of those, members of records, by their paths
  std::size_t commands_seen = 0;
  std::size_t others = 0;  // ids a test registered for itself
  std::vector<std::string> unread;
  for (const auto& [id, reads] : by_command) {
    const ostrel::engine::CommandSpec* spec = commands::find(id);
    if (!spec) {
      ++others;
      continue;
    }
    ++commands_seen;
    const notation::Signature signature = commands::parameter_signature(*spec);
    for (const auto& [key, r] : reads) {
      if (r.unread && !r.asked) unread.push_back(id + " " + key);
      if (!r.asked) continue;
      ++keys;
      notation::Bounds bounds;
      if (!signature.find(key) && key.find('.') != std::string::npos) ++members;
      // Null is "not given": it passes any type, so only a key the check does not know is refused.
      if (auto refusal = commands::params_refusal(*spec, at_path(signature, key, nullptr, bounds))) {
        std::printf("`%s` reads `%s`, which its parameter check refuses: %s\n", id.c_str(), key.c_str(),
                    refusal->message().c_str());
        ++refused;
        continue;
      }
      for (const std::string& type : r.types) {
        const std::optional<Value> value = sample(type, bounds);
        if (!value) continue;
        if (auto refusal = commands::params_refusal(*spec, at_path(signature, key, *value, bounds))) {
          std::printf("`%s` reads `%s` as %s, which its parameter check refuses: %s\n", id.c_str(), key.c_str(),
                      type.c_str(), refusal->message().c_str());
          ++refused;
        }
      }
    }
  }
  // The keys the handlers read as records, by the members they asked for.
  std::size_t records = 0;
  std::size_t open = 0;
  std::size_t taken = 0;
  for (const auto& [id, reads] : by_command) {
    const ostrel::engine::CommandSpec* spec = commands::find(id);
    if (!spec) continue;
    const notation::Signature signature = commands::parameter_signature(*spec);
    std::set<std::string> tops;
    // A member asked for, or given in a run that succeeded (a handler that reads its record with
    // the JSON value's own lookups asks nothing of the accessors).
    for (const auto& [key, r] : reads) {
      if ((!r.asked && !r.unread) || signature.find(key)) continue;
      // The first record on the way: a key's own ("red."), or the records of its list ("blendIf[].").
      const std::size_t dot = key.find('.');
      const std::size_t list = key.find("[].");
      if (list != std::string::npos && list < dot) {
        tops.insert(key.substr(0, list + 2));
      } else if (dot != std::string::npos) {
        tops.insert(key.substr(0, dot));
      }
    }
    for (const std::string& top : tops) {
      ++records;
      switch (unknown_member(*spec, signature, top)) {
        case Members::Refused: break;
        case Members::Open: ++open; break;
        case Members::Taken:
          std::printf("`%s` reads `%s` as a record of named members, and its parameter check takes a member it "
                      "does not have\n",
                      id.c_str(), top.c_str());
          ++taken;
          break;
      }
    }
  }

  // Given, run without complaint, and never asked for: a key the handler ignores, or one read
  // behind the accessors' back. Shown, not failed: a key can be given to a command whose run
  // never gets as far as reading it.
  for (const std::string& line : unread) std::printf("given but never read: %s\n", line.c_str());
  std::printf("%zu facts: %zu commands of the table read %zu keys and members (%zu members of records; %zu ids of "
              "tests' own); %zu refused\n",
              facts.size(), commands_seen, keys, members, others, refused);
  std::printf("%zu keys read as records: %zu refuse an unknown member, %zu are open, %zu take one\n", records,
              records - open - taken, open, taken);
  return refused == 0 && taken == 0 ? 0 : 1;
}
