#include "ostrel/cms/profile.hpp"

#include <bit>

#include "ostrel/base/siphash.hpp"

namespace ostrel::cms {
namespace {

// SipHash-1-3 with both keys zero over the byte count (8 bytes, little-endian) followed by the
// bytes: the same identity a profile gets wherever it was read or built.
std::uint64_t hash_with_length(std::span<const std::uint8_t> bytes) {
  base::SipHasher13 h;
  h.write_u64(bytes.size());
  h.write(bytes.data(), bytes.size());
  return h.finish();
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
