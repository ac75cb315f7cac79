// The adjustment, vector-mask and shape block mappers on arbitrary bytes: reading never crashes, and
// what was read writes blocks that read back (and, for adjustments and masks, write the same bytes
// again).
#include <cstdint>
#include <span>
#include <string>

#include "ostrel/base/panic.hpp"
#include "psd/adjust_map.hpp"
#include "psd/vector_map.hpp"

using namespace ostrel;
using namespace ostrel::io;

namespace {

constexpr const char* kKeys[] = {"brit", "levl", "curv", "expA", "vibA", "hue2", "blnc", "blwh", "phfl",
                                 "mixr", "clrL", "nvrt", "post", "thrs", "grdm", "selc", "zzzz"};

void adjustment(std::uint8_t selector, std::span<const std::uint8_t> payload) {
  const char* k = kKeys[selector % std::size(kKeys)];
  const adjust_map::Key key{std::uint8_t(k[0]), std::uint8_t(k[1]), std::uint8_t(k[2]), std::uint8_t(k[3])};
  const int mode = (selector / std::size(kKeys)) % 5;
  // The brightness block may come with its descriptor: the same bytes serve as both.
  std::optional<std::span<const std::uint8_t>> cged;
  if (selector & 0x80) cged = payload;
  const auto first = adjust_map::parse(key, payload, cged, mode);
  if (k == std::string_view("clrL")) (void)adjust_map::read_lookup(payload);
  const auto blocks = adjust_map::write(first);
  if (blocks.empty()) return;
  std::optional<std::span<const std::uint8_t>> written_cged;
  if (blocks.size() > 1) written_cged = std::span<const std::uint8_t>(blocks[1].data);
  const auto second = adjust_map::parse(blocks[0].key, blocks[0].data, written_cged, mode);
  if (second.kind() != first.kind()) throw base::Panic("a written adjustment reads back as another kind");
  // Values read outside their range are written clamped, which may change what the colour mode's
  // fix-ups keep (a CMYK black curve clamped to the identity is dropped): from the second writing
  // on, the bytes must be stable.
  const auto again = adjust_map::write(second);
  std::optional<std::span<const std::uint8_t>> again_cged;
  if (again.size() > 1) again_cged = std::span<const std::uint8_t>(again[1].data);
  const auto third = adjust_map::parse(again[0].key, again[0].data, again_cged, mode);
  if (adjust_map::write(third) != again)
    throw base::Panic("a written adjustment writes differently the second time");
}

void vector_mask(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  const auto read = vector_map::path_from_vmsk(data, width, height);
  (void)vector_map::path_from_resource(data, width, height);
  if (!read) return;
  const auto mask = vector_map::vector_mask_from_block(data, width, height);
  const auto bytes = vector_map::vector_mask_bytes(*mask, width, height);
  if (!vector_map::vector_mask_block_matches(bytes, *mask, width, height) && width > 0 && height > 0) {
    // Coordinates far outside the canvas saturate, and NaN never equals itself: only a mask that
    // stayed in range must match its own block.
    const auto again = vector_map::vector_mask_from_block(bytes, width, height);
    if (vector_map::vector_mask_bytes(*again, width, height) != bytes)
      throw base::Panic("a written vector mask writes differently the second time");
  }
}

// The bytes as every block of a shape layer: the shape read from them writes blocks that read.
void shape(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  doc::vector::ShapeLayer s;
  const auto lookup = [&](std::string_view) {
    return std::optional<vector_map::Bytes>(vector_map::Bytes(data.begin(), data.end()));
  };
  vector_map::shape_from_blocks(s, lookup, width, height, 72);
  (void)vector_map::fill_from_vscg(data);
  (void)vector_map::parse_vstk(data, 300);
  std::vector<vector_map::Block> list;
  vector_map::shape_blocks(s, list, width, height, 72);
  for (const auto& b : list) {
    const std::string_view key(reinterpret_cast<const char*>(b.key.data()), 4);
    if (key == "vstk" && !vector_map::parse_vstk(b.data, 72))
      throw base::Panic("a written stroke block does not read");
    if (key == "vscg" && !vector_map::fill_from_vscg(b.data))
      throw base::Panic("a written fill block does not read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::span<const std::uint8_t> rest(data + 5, size - 5);
  if (data[0] & 1) {
    adjustment(data[1], rest);
  } else {
    const std::uint32_t width = (std::uint32_t{data[1]} << 8 | data[2]) % 40000;
    const std::uint32_t height = (std::uint32_t{data[3]} << 8 | data[4]) % 40000;
    if (data[0] & 2)
      shape(rest, width, height);
    else
      vector_mask(rest, width, height);
  }
  return 0;
}
