#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <fstream>
#include <iterator>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif {
namespace {

std::vector<std::uint8_t> sample(const std::string& name) {
  return ostrel::sample_files::read_sample("heif/" + name);
}

TEST(Heif, PlatformErrorsBecomeThreeKinds) {
  using K = HeifError::Kind;
  EXPECT_EQ(err({heif_error_Unsupported_feature, heif_suberror_Unsupported_codec, "no codec"}),
            (HeifError{K::Unsupported, "no codec"}));
  EXPECT_EQ(err({heif_error_Invalid_input, heif_suberror_No_hvcC_box, "x"}),
            (HeifError{K::Unsupported, "the image is an overlay, an identity derivation or not HEVC-coded"}));
  EXPECT_EQ(err({heif_error_Memory_allocation_error, heif_suberror_Security_limit_exceeded, "too big"}).kind, K::Limit);
  EXPECT_EQ(err({heif_error_Invalid_input, heif_suberror_Invalid_box_size, "box"}).kind, K::Limit);
  EXPECT_EQ(err({heif_error_Invalid_input, heif_suberror_End_of_data, "short"}).kind, K::Malformed);
}

TEST(Heif, ProbeAndDecodeAgree) {
  for (const char* name : {"hopper.heif", "colors-with-alpha.heic", "rainbow-451x461.heic", "IMG_7702_small.heic"}) {
    auto info = probe(sample(name));
    ASSERT_TRUE(info) << name << ": " << info.error().message;
    auto img = decode(sample(name), {});
    ASSERT_TRUE(img) << name << ": " << img.error().message;
    EXPECT_EQ(img->width, info->display_width) << name;
    EXPECT_EQ(img->height, info->display_height) << name;
    EXPECT_EQ(img->pixels.size(), std::size_t(img->width) * img->height * (info->has_alpha ? 4 : 3)) << name;
  }
  auto photo = decode(sample("IMG_7702_small.heic"), {});
  ASSERT_TRUE(photo);
  ASSERT_TRUE(photo->exif);
  // The TIFF structure itself, without HEIF's offset in front of it.
  EXPECT_TRUE((*photo->exif)[0] == 'M' || (*photo->exif)[0] == 'I');
  EXPECT_FALSE(decode(sample("bad_github_15.heic"), {}));
}

TEST(Heif, BoxesOfAFileWithoutAGrid) {
  EXPECT_EQ(first_tile_profile(sample("hopper.heif")), std::nullopt);
  EXPECT_EQ(first_tile_profile(std::vector<std::uint8_t>(7, 0)), std::nullopt);
}

}  // namespace
}  // namespace ostrel::heif
