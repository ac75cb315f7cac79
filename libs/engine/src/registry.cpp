#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"

#include "ostrel/engine/session.hpp"
#include "installation.hpp"

namespace ostrel::engine::commands {
namespace {

Registry build_registry() {
  Registry r;
  r.specs = installation::seal();
  r.index.reserve(r.specs.size());
  // The first record of an id is the one every lookup finds; a later one still shows in listings.
  for (std::size_t p = 0; p < r.specs.size(); ++p) r.index.try_emplace(r.specs[p].id, p);
  return r;
}

}  // namespace

const Registry& registry() {
  static const Registry r = build_registry();
  return r;
}

const CommandSpec* find(std::string_view id) {
  const Registry& r = registry();
  const auto it = r.index.find(id);
  if (it == r.index.end() || it->second >= r.specs.size()) return nullptr;
  return &r.specs[it->second];
}

CommandFlags flags_of(std::string_view id) {
  const CommandSpec* spec = find(id);
  return spec ? spec->flags : CommandFlags{};
}

}  // namespace ostrel::engine::commands
