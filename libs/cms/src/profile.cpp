#include "ostrel/cms/profile.hpp"

#include <bit>

namespace ostrel::cms {
namespace {

// SipHash-1-3 with both keys zero, over the byte count (8 bytes, little-endian) followed by the
// bytes: the same identity a profile gets wherever it was read or built.
class SipHash13 {
 public:
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  std::uint64_t finish(std::uint64_t tail) {
    block(tail);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_ = 0x736f6d6570736575ull;
  std::uint64_t v1_ = 0x646f72616e646f6dull;
  std::uint64_t v2_ = 0x6c7967656e657261ull;
  std::uint64_t v3_ = 0x7465646279746573ull;
};

std::uint64_t hash_with_length(std::span<const std::uint8_t> bytes) {
  SipHash13 h;
  const std::uint64_t n = bytes.size();
  // The 8-byte length prefix is one whole block, so the bytes keep their block alignment.
  h.block(n);
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
    h.block(m);
  }
  std::uint64_t tail = ((n + 8) & 0xff) << 56;
  for (std::size_t k = 0; i + k < bytes.size(); ++k)
    tail |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
  return h.finish(tail);
}

}  // namespace

Profile::Profile(std::vector<std::uint8_t> bytes, ColorSpace color_space)
    : bytes_(std::move(bytes)), color_space_(color_space) {}

std::expected<std::shared_ptr<const Profile>, CmsError> Profile::parse(std::span<const std::uint8_t>) {
  return std::unexpected(CmsError::not_available());
}

std::uint64_t Profile::content_hash() const {
  std::call_once(hashed_, [this] { hash_ = hash_with_length(bytes_); });
  return hash_;
}

std::expected<std::shared_ptr<const Profile>, CmsError> builtin_profile(std::string_view) {
  return std::unexpected(CmsError::not_available());
}

}  // namespace ostrel::cms
