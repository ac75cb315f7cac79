#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/actions/atn.hpp"
namespace ostrel::cmds::atn_cmds {
namespace {
std::vector<std::uint8_t> sample(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TESTDATA) + "/presets/atn/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
TEST(AtnDump, Dump) {
  for (const char* f : {"Transforms.atn", "Masking_and_Selection.atn", "General_Utilities.atn"}) {
    auto im = import_actions(sample(f));
    ASSERT_TRUE(im) << im.error();
    fmt::print("== {} set `{}` keys {}\n", f, im->set, im->function_keys.size());
    for (auto& a : im->actions) {
      fmt::print(" -- {} dis={} dlg={}\n", a.name, fmt::join(a.disabled, ","), fmt::join(a.dialogs, ","));
      for (auto& s : a.steps) fmt::print("    {} {}\n", s.id, s.params.get().dump().substr(0, 160));
    }
    for (auto& u : im->unsupported) fmt::print(" U {} #{} {} {}\n", u.action, u.step, u.event, u.name);
    auto ex = export_actions(im->set, im->actions, im->function_keys, false);
    if (!ex) fmt::print("EXPORT FAIL {}\n", ex.error());
    else {
      auto back = import_actions(ex->bytes);
      fmt::print("export {} bytes (orig {}), same={}\n", ex->bytes.size(), sample(f).size(), back && back->actions == im->actions);
    }
  }
}
}  // namespace
}  // namespace ostrel::cmds::atn_cmds
