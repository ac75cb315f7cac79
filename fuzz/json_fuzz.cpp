// The JSON text reader and the record readers on arbitrary bytes: never crash, and whatever parses
// is written back to text that parses to the same value.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/geom/json.hpp"

using namespace ostrel::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::parse(text, json::Duplicates::Refuse);
  auto v = json::parse(text);
  if (!v) return 0;
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto again = json::parse(json::to_text(*v, layout));
    if (!again || *again != *v) {
      // NaN never appears (the reader refuses it), so equality must hold.
      throw Panic("JSON text did not round-trip");
    }
  }
  (void)json::read<ostrel::geom::Rect>(*v);
  (void)json::read<ostrel::geom::Affine>(*v);
  (void)json::read<ostrel::geom::Point>(*v);
  (void)json::read<std::vector<std::pair<float, std::string>>>(*v);
  return 0;
}
