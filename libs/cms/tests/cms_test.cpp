/*
 * Checks the content hash of a Profile and the error that the colour services return. The hash is
 * compared with fixed values, then between profiles that differ in colour space or in length, and
 * from several threads at once. The last test asks for a parse, for built-in profiles and for a
 * linked transform, and expects the same refusal from each.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

// Values wrap at 256, so element 256 is 0 again.
std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

TEST(ContentHash, SipHash13OfLengthAndBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t hash;
  };
  // Three runs of 0..255 make 768 bytes, a length that needs more than one byte of the hashed
  // length field.
  std::vector<std::uint8_t> long_bytes;
  for (int r = 0; r < 3; ++r) {
    auto part = iota_bytes(256);
    long_bytes.insert(long_bytes.end(), part.begin(), part.end());
  }
  // Reference values from an independent SipHash-1-3 (zero keys) over the 8-byte length and the bytes.
  const Case cases[] = {
      {{}, 0xbd60acb658c79e45ull},
      {{'a', 'b', 'c'}, 0x4aa3e4b34416e6c9ull},
      {iota_bytes(20), 0xb8892d44e23ef4c1ull},
      {long_bytes, 0xfbf3cb08b6532f64ull},
  };
  for (const auto& c : cases) {
    Profile p(c.bytes, ColorSpace::Cmyk);
    EXPECT_EQ(p.content_hash(), c.hash) << c.bytes.size();
    EXPECT_EQ(p.content_hash(), c.hash) << "kept after the first request";
  }
}

TEST(ContentHash, EqualBytesEqualHashesAcrossThreads) {
  Profile a(iota_bytes(100), ColorSpace::Rgb);
  Profile b(iota_bytes(100), ColorSpace::Cmyk);
  Profile c(iota_bytes(101), ColorSpace::Rgb);
  std::uint64_t seen[4] = {};
  {
    // The jthreads join when the vector leaves this block, so the loop below reads seen after the
    // last write. Each thread writes its own element and they share only the profile.
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&a, &s] { s = a.content_hash(); });
  }
  for (auto s : seen) EXPECT_EQ(s, a.content_hash());
  // a and b differ only in their colour space, which must not enter the hash.
  EXPECT_EQ(a.content_hash(), b.content_hash());
  EXPECT_NE(a.content_hash(), c.content_hash());
}

TEST(StandIn, EveryServiceSaysColourManagementIsUnavailable) {
  const std::string text = "colour management is not available in this build";
  const std::vector<std::uint8_t> bytes = iota_bytes(128);
  auto parsed = Profile::parse(bytes);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), text);
  for (auto id : {SRGB, COATED_CMYK}) {
    auto b = builtin_profile(id);
    ASSERT_FALSE(b) << id;
    EXPECT_EQ(b.error().message(), text);
  }
  Profile src(bytes, ColorSpace::Cmyk), dst(bytes, ColorSpace::Rgb);
  auto t = Transform::with_options(src, dst, {Intent::RelativeColorimetric, true, true});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), CmsError::not_available());
}

}  // namespace
}  // namespace ostrel::cms
