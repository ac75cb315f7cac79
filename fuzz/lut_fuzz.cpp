// The .cube, .look and .3dl readers on arbitrary text: reading never crashes; a table read is
// checked, and its .cube text reads back with the same size and domain.

#include <cstdint>
#include <span>
#include <string_view>

#include "ostrel/base/panic.hpp"
#include "ostrel/cms/lutfile.hpp"

using namespace ostrel;
using namespace ostrel::cms::lutfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the file name, and with it the reader.
  static constexpr std::string_view NAMES[] = {"a.cube", "a.look", "a.3dl", "A.CUBE"};
  const std::string_view name = NAMES[data[0] % 4];
  auto table = parse(name, std::span(data + 1, size - 1));
  if (!table) return 0;
  if (!LutFile::check(*table)) throw base::Panic("a table read fails its own check");
  const std::string text = write_cube(*table);
  auto back = parse_cube(text);
  if (!back) throw base::Panic("written .cube does not read back: " + back.error().message);
  if (back->size != table->size || back->domain_min != table->domain_min || back->domain_max != table->domain_max)
    throw base::Panic("written .cube reads back differently");
  return 0;
}
