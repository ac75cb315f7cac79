/*
 * Converts between a metadata block and a list of items, each with a signature, a key, a flag,
 * padding and its data. Parsing is strict: it fails on a short item or on bytes after the last
 * one. Writing uses the same field order.
 */
#include "ostrel/psd/metadata.hpp"

#include <algorithm>

namespace ostrel::psd::metadata {

Result<std::vector<MetadataItem>> parse_shmd(ByteView data) {
  Reader r(data);
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  // Every item takes at least 16 bytes; a forged count fails before anything is reserved.
  const std::uint64_t least = std::uint64_t{*count} * 16;
  if (least > r.remaining()) return std::unexpected(PsdError::unexpected_end(r.pos(), least - r.remaining()));
  std::vector<MetadataItem> items;
  // Only the first allocation is capped; the vector still grows to the full count.
  items.reserve(std::min<std::uint32_t>(*count, 4096));
  for (std::uint32_t i = 0; i < *count; ++i) {
    MetadataItem item;
    auto sig = r.array();
    if (!sig) return std::unexpected(sig.error());
    auto key = r.array();
    if (!key) return std::unexpected(key.error());
    auto flag = r.u8();
    if (!flag) return std::unexpected(flag.error());
    auto pad = r.bytes_u64(3);
    if (!pad) return std::unexpected(pad.error());
    auto len = r.u32();
    if (!len) return std::unexpected(len.error());
    auto bytes = r.bytes_u64(*len);
    if (!bytes) return std::unexpected(bytes.error());
    item.signature = *sig;
    item.key = *key;
    // Nonzero values all become true, so a flag of 2 is written back as 1.
    item.copy_on_sheet = *flag != 0;
    std::copy(pad->begin(), pad->end(), item.padding.begin());
    item.data.assign(bytes->begin(), bytes->end());
    items.push_back(std::move(item));
  }
  if (!r.at_end()) return std::unexpected(PsdError::invalid("trailing bytes after metadata items"));
  return items;
}

Bytes write_shmd(const std::vector<MetadataItem>& items) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(items.size()));
  for (const MetadataItem& item : items) {
    put(out, item.signature);
    put(out, item.key);
    put_u8(out, item.copy_on_sheet ? 1 : 0);
    put(out, item.padding);
    put_u32(out, static_cast<std::uint32_t>(item.data.size()));
    put(out, item.data);
  }
  return out;
}

}  // namespace ostrel::psd::metadata
