// The action file reader and the importer behind it on arbitrary bytes: reading never crashes, a
// file that reads writes back as one that reads the same, and a set that imports and exports in full
// is stable from then on (export writes the defaults a file may leave out, so the first round may
// add them).

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/psd/atn.hpp"

using namespace ostrel;
namespace atn = ostrel::psd::atn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto file = atn::parse(bytes);
  if (!file) return 0;
  if (auto written = atn::write(*file)) {
    auto back = atn::parse(*written);
    if (!back) throw base::Panic("a written action file does not read back: " + back.error().message());
    // Bytes, not records: a NaN read from a file equals nothing, itself included.
    auto again = atn::write(*back);
    if (!again || *again != *written) throw base::Panic("a written action file writes differently the second time");
  }
  auto imported = cmds::atn_cmds::import_actions(bytes);
  if (!imported) throw base::Panic("a file that reads does not import: " + imported.error());
  auto exported = cmds::atn_cmds::export_actions(imported->set, imported->actions, imported->function_keys, false);
  if (!exported) return 0;
  auto again = cmds::atn_cmds::import_actions(exported->bytes);
  if (!again) throw base::Panic("an exported set does not import: " + again.error());
  auto twice = cmds::atn_cmds::export_actions(again->set, again->actions, again->function_keys, false);
  if (!twice) throw base::Panic("an exported set does not export again: " + twice.error());
  if (twice->bytes != exported->bytes) throw base::Panic("an exported set writes differently the second time");
  return 0;
}
