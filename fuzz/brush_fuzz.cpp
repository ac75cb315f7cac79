// The brush record and preset list readers on arbitrary bytes: never crash, and whatever reads is
// written back, through the compact text and through the runtime value, to an equal record.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/brush/tile.hpp"

using namespace ostrel;
using base::json::Value;

namespace {

template <class T>
void round_trip(const T& x, const char* what) {
  auto from_text = base::json::read_text<T>(base::json::text_of(x));
  if (!from_text) throw base::Panic(std::string(what) + " text does not read back: " + from_text.error().message());
  // A read record holds no NaN (the reader refuses numbers beyond the float range), so it equals
  // itself and its copies.
  if (!(*from_text == x)) throw base::Panic(std::string(what) + " text reads back different");
  auto from_value = base::json::read<T>(base::json::value_of(x));
  if (!from_value) throw base::Panic(std::string(what) + " value does not read back: " + from_value.error().message());
  if (!(*from_value == x)) throw base::Panic(std::string(what) + " value reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The base64 codec on the raw bytes: what decodes encodes to text that decodes the same.
  if (auto bytes = brush::tile::b64_decode(text)) {
    auto again = brush::tile::b64_decode(brush::tile::b64_encode(*bytes));
    if (!again || *again != *bytes) throw base::Panic("base64 does not round-trip");
  }

  auto v = base::json::parse(text);
  if (!v) return 0;
  if (auto b = base::json::read<brush::BrushSettings>(*v)) round_trip(*b, "brush");
  if (auto list = brush::read_preset_list(*v)) round_trip(*list, "preset list");
  if (auto tip = base::json::read<brush::TipShape>(*v)) {
    round_trip(*tip, "tip");
    if (const auto* tile = std::get_if<brush::GrayTile>(&*tip)) {
      const brush::GrayTile preview = tile->preview(brush::PREVIEW_SIZE);
      if (preview.width() > brush::PREVIEW_SIZE || preview.height() > brush::PREVIEW_SIZE) {
        throw base::Panic("a preview larger than its size");
      }
      // Pyramids are built per stroke; keep the inputs that reach them small.
      if (tile->samples().size() <= 1u << 16) (void)brush::Mips::build(*tile);
    }
  }
  return 0;
}
