/*
 * Names stored objects by their content: the bytes are hashed with BLAKE3, written as 64 lowercase
 * hex digits and wrapped into an entry name under tiles/ or blobs/.
 */
#include "ostrel/format/store/object_hash.hpp"

#include <blake3.h>

namespace ostrel::format::store {

std::string hash_bytes(std::span<const std::uint8_t> bytes) {
  return hash_parts({&bytes, 1});
}

// The parts run together with no lengths between them, so "ab", "c" and "a", "bc" give the same
// hash.
std::string hash_parts(std::span<const std::span<const std::uint8_t>> parts) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (const std::span<const std::uint8_t>& part : parts)
    blake3_hasher_update(&hasher, part.data(), part.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  return out;
}

bool is_object_hash(std::string_view text) noexcept {
  // Capitals fail below, since hash_parts never writes them.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string tile_entry_name(std::string_view hash) {
  std::string name = "tiles/";
  name.append(hash).append(".zst");
  return name;
}

std::string blob_entry_name(std::string_view hash) {
  std::string name = "blobs/";
  name.append(hash).append(".zst");
  return name;
}

}  // namespace ostrel::format::store
