// The readers of hand-written actions on arbitrary text: script text in both forms, action lists and
// step lists. Reading never crashes, and an action list that reads writes out as one that reads back
// the same.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/engine/session_records.hpp"

using namespace ostrel;
namespace ac = ostrel::engine::actions_cmds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ac::parse_script(text);
  auto parsed = base::json::parse(text, base::json::Duplicates::Refuse, ac::MAX_DEPTH);
  if (!parsed) return 0;
  (void)ac::parse_action(*parsed, "fuzz");
  auto list = ac::read_actions(*parsed);
  if (!list) return 0;
  base::json::Value written = base::json::Value::array();
  for (const engine::Action& action : *list) written.push_back(ac::to_json(action));
  auto back = ac::read_actions(written);
  if (!back || *back != *list) throw base::Panic("a written action list does not read back the same");
  return 0;
}
