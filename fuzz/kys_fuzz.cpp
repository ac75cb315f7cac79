// The keyboard-shortcut file reader on arbitrary text: never crashes, and a set it reads, written
// again, reads back with the same commands.

#include <cstdint>
#include <string_view>

#include "ostrel/base/panic.hpp"
#include "prefs_family.hpp"

using namespace ostrel;
namespace kys = cmds::prefs_cmds::kys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto set = kys::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!set) return 0;
  std::vector<kys::Entry> entries;
  for (const kys::KysCommand& c : set->commands) {
    kys::Entry e{c.qv_id.value_or(c.name), c.name, {}, false};
    for (const std::string& s : c.shortcuts)
      if (auto ours = kys::to_ours(*set, s)) e.keys.push_back(std::move(*ours));
    if (!e.keys.empty()) entries.push_back(std::move(e));
  }
  auto again = kys::parse(kys::write(set->name.value_or("x"), entries));
  if (!again) throw base::Panic("a written shortcut set does not read back: " + again.error());
  if (again->commands.size() != entries.size()) throw base::Panic("a written shortcut set lost commands");
  return 0;
}
