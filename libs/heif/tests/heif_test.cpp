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
  EXPECT_TRUE(has_top_level_box(sample("hopper.heif"), "meta"));
  EXPECT_FALSE(has_top_level_box(sample("hopper.heif"), "moov"));
  EXPECT_TRUE(has_top_level_box(ostrel::sample_files::read_sample("avif/star.avifs"), "moov"));
  EXPECT_TRUE(has_top_level_box(sample("lightning_mini.heif"), "mini"));
}

// A file that holds a track beside its still is a sequence to the AVIF reader, and only a file
// without a meta box is one to the HEIF reader.
TEST(Heif, SequencesAsEachFamilyTellsThem) {
  const auto star = ostrel::sample_files::read_sample("avif/star.avifs");
  EXPECT_EQ(probe(star, FileType::Avif).error(),
            (HeifError{HeifError::Kind::Unsupported,
                       "this file holds an image sequence; only AVIF still images can be opened"}));
  EXPECT_TRUE(probe(star, FileType::Heif));
}

TEST(Heif, AvifWriterTakesTheRowsItWasPromised) {
  AvifHeader header;
  header.width = 5;
  header.height = 3;
  header.alpha = true;
  auto writer = AvifWriter::begin(header, {.lossless = true});
  ASSERT_TRUE(writer) << writer.error().message;
  const std::vector<std::uint8_t> row(5 * 4, 200);
  EXPECT_FALSE(writer->write_rows(std::vector<std::uint8_t>(7)));
  ASSERT_TRUE(writer->write_rows(row));
  EXPECT_EQ(writer->finish().error().message, "rows do not match the image");
  std::vector<std::uint8_t> rest(row.size() * 2, 200);
  ASSERT_TRUE(writer->write_rows(rest));
  EXPECT_FALSE(writer->write_rows(row));
  auto file = writer->finish();
  ASSERT_TRUE(file) << file.error().message;
  auto back = decode(*file, {1u << 20, true, FileType::Avif});
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->width, 5u);
  EXPECT_TRUE(back->has_alpha);
  EXPECT_EQ(back->pixels, std::vector<std::uint8_t>(5 * 3 * 4, 200));
}

}  // namespace
}  // namespace ostrel::heif
