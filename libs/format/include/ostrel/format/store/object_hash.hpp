#pragma once
// Objects are named by the BLAKE3 hash of their uncompressed bytes: 64 lowercase hex digits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::format::store {

std::string hash_bytes(std::span<const std::uint8_t> bytes);
// The hash of the parts one after the other, without joining them.
std::string hash_parts(std::span<const std::span<const std::uint8_t>> parts);

// Exactly 64 characters of 0-9 and a-f; uppercase digits do not name an object.
bool is_object_hash(std::string_view text) noexcept;

// "tiles/{hash}.zst" and "blobs/{hash}.zst".
std::string tile_entry_name(std::string_view hash);
std::string blob_entry_name(std::string_view hash);

}  // namespace ostrel::format::store
