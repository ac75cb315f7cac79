#pragma once
// The bytes of one font file, shared and read-only. Embedded fonts are wrapped where they lie in the
// program, so every database that holds them points at the same bytes; files from disk are mapped
// (or read, where they cannot be) and let go when the last face that uses them goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::text {

// A four-byte OpenType tag ('wght', 'GSUB'), most significant byte first as the files store it.
using Tag = std::uint32_t;

constexpr Tag make_tag(char a, char b, char c, char d) {
  return (Tag(std::uint8_t(a)) << 24) | (Tag(std::uint8_t(b)) << 16) | (Tag(std::uint8_t(c)) << 8) |
         Tag(std::uint8_t(d));
}
// The first four bytes of `text`, padded with spaces as OpenType pads short tags.
Tag tag_from_text(std::string_view text);
// Four characters; bytes outside printable ASCII are kept as they are.
std::string tag_text(Tag tag);

class FontData {
 public:
  FontData() = default;
  // Bytes that live as long as the process (embedded data): no copy, no ownership.
  static FontData wrap_static(std::span<const std::uint8_t> bytes);
  static FontData take(std::vector<std::uint8_t> bytes);
  static FontData copy(std::span<const std::uint8_t> bytes);
  // Bytes owned by `owner` (for example one inflated once per process).
  static FontData shared(std::shared_ptr<const std::vector<std::uint8_t>> owner);
  // Bytes that stay valid while `owner` lives (a mapped file, for instance).
  static FontData held(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Same bytes at the same address: the identity the caches of faces key by.
  bool same(const FontData& other) const {
    return bytes_.data() == other.bytes_.data() && bytes_.size() == other.bytes_.size();
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace ostrel::text
