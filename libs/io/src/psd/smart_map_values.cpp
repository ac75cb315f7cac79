/*
 * Edits descriptor items by key and converts byte strings to hexadecimal text and back; what
 * to_hex writes, from_hex reads back unchanged.
 */
#include "psd/smart_map_values.hpp"

#include "psd/linked_files.hpp"

namespace ostrel::io::smart_map {

void set(psd::descriptor::Descriptor& d, std::string_view key, psd::descriptor::Value value) {
  for (auto& it : d.items)
    if (it.key.bytes == key) {
      // Only the value changes: the item's key and position stay, and later items under the same
      // key are left alone.
      it.value = std::move(value);
      return;
    }
  d.items.push_back(psd::descriptor::Item{psd::descriptor::Id::make(key), std::move(value)});
}

std::string to_hex(psd::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<psd::Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An empty text gives an empty byte string, not none.
  psd::Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    // The -1 of a bad digit has to be caught before the sum, where the cast would turn it into an
    // ordinary byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string uuid_from(psd::ByteView bytes) {
  return psd_export::linked::uuid_from(bytes);
}

}  // namespace ostrel::io::smart_map
