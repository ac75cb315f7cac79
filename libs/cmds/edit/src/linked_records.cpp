/*
 * Filters a block of PSD linked-layer records, with is_linked_block telling which block keys hold
 * them. The select function walks the length-prefixed records, asks the callback about each one
 * and joins the kept ones byte for byte, padding included. Damaged input gives an error text,
 * never a partial block.
 */
#include "linked_records.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::cmds::linked_records {

bool is_linked_block(const std::array<std::uint8_t, 4>& key) {
  const std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
  return k == "lnk2" || k == "lnk3" || k == "lnkD" || k == "lnkE";
}

std::expected<doc::SharedBytes, std::string> select(const doc::SharedBytes& block, const Keep& keep) {
  if (!block) return block;
  const std::vector<std::uint8_t>& bytes = *block;
  std::vector<std::uint8_t> kept;
  bool dropped = false;
  std::size_t at = 0;
  try {
    while (at < bytes.size()) {
      if (bytes.size() - at < 8)
        return std::unexpected(
            std::string("unsupported: can't copy a truncated selected PSD linked-layer record"));
      std::uint64_t length = 0;
      // The length is big-endian: final bytes 01 02 after six zeros make 258.
      for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[at + i];
      // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. A huge length could wrap here,
      // but the next check rejects it before `padded` is used.
      const std::uint64_t padded = length + ((4 - length % 4) % 4);
      if (length > bytes.size() - at - 8) {
        return std::unexpected(
            std::string("unsupported: can't copy a truncated selected PSD linked-layer record"));
      }
      // Clamped so that a last record lacking its padding is still accepted.
      const std::size_t end =
          at + 8 + static_cast<std::size_t>(std::min<std::uint64_t>(padded, bytes.size() - at - 8));
      const std::span<const std::uint8_t> data(bytes.data() + at + 8, static_cast<std::size_t>(length));
      // After the record's type and version comes its id as a Pascal string.
      std::string id;
      if (data.size() > 8) {
        // The count byte is clamped to the data present: a count of 40 in 20 bytes of data reads
        // 11.
        const std::size_t n = std::min<std::size_t>(data[8], data.size() - 9);
        id.assign(reinterpret_cast<const char*>(data.data() + 9), n);
      }
      if (!base::is_utf8(id)) {
        return std::unexpected(
            std::string("unsupported: can't verify a PSD linked-layer source ID with invalid UTF-8"));
      }
      const std::span<const std::uint8_t> record(bytes.data() + at, end - at);
      if (keep(id, record)) {
        kept.insert(kept.end(), record.begin(), record.end());
      } else {
        dropped = true;
      }
      at = end;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("unsupported: not enough memory to copy PSD linked-layer records"));
  }
  // If nothing was dropped, the caller gets the same shared block back without a new one; if every
  // record was dropped, an empty but non-null one.
  if (!dropped) return block;
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(kept));
}

}  // namespace ostrel::cmds::linked_records
