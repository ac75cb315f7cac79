// The last test of a run: reads what every test process recorded of the keys and value types the
// handlers read (libs/engine/src/param_census.hpp) and fails where the parameter check in front of the handler
// refuses one of them, naming the command and the key. A key a handler asks for is one a caller may
// give; a type a handler read in a run that succeeded is one the command takes.
//
// Usage: param_census_check <folder>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"

namespace {

using ostrel::base::json::Value;
namespace testing = ostrel::engine::commands::testing;
namespace commands = ostrel::engine::commands;

// A value of the recorded type, for the check to judge.
std::optional<Value> sample(const std::string& type) {
  if (type == "boolean") return Value(true);
  if (type == "number") return Value(1);
  if (type == "string") return Value("x");
  if (type == "array") return Value::array();
  if (type == "object") return Value::object();
  return std::nullopt;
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
    for (const auto& [key, r] : reads) {
      if (r.unread && !r.asked) unread.push_back(id + " " + key);
      if (!r.asked) continue;
      ++keys;
      // Null is "not given": it passes any type, so only a key the check does not know is refused.
      if (auto refusal = commands::params_refusal(*spec, Value{{key, nullptr}})) {
        std::printf("`%s` reads `%s`, which its parameter check refuses: %s\n", id.c_str(), key.c_str(),
                    refusal->message().c_str());
        ++refused;
        continue;
      }
      for (const std::string& type : r.types) {
        const std::optional<Value> value = sample(type);
        if (!value) continue;
        if (auto refusal = commands::params_refusal(*spec, Value{{key, *value}})) {
          std::printf("`%s` reads `%s` as %s, which its parameter check refuses: %s\n", id.c_str(), key.c_str(),
                      type.c_str(), refusal->message().c_str());
          ++refused;
        }
      }
    }
  }
  // Given, run without complaint, and never asked for: a key the handler ignores, or one read
  // behind the accessors' back. Shown, not failed: a key can be given to a command whose run
  // never gets as far as reading it.
  for (const std::string& line : unread) std::printf("given but never read: %s\n", line.c_str());
  std::printf("%zu facts: %zu commands of the table read %zu keys (%zu ids of tests' own); %zu refused\n",
              facts.size(), commands_seen, keys, others, refused);
  return refused == 0 ? 0 : 1;
}
