#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/base/testing/build_paths.hpp"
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
  EXPECT_EQ(err({heif_error_Memory_allocation_error, heif_suberror_Security_limit_exceeded, "too big"}).kind,
            K::Limit);
  EXPECT_EQ(err({heif_error_Invalid_input, heif_suberror_Invalid_box_size, "box"}).kind, K::Limit);
  EXPECT_EQ(err({heif_error_Invalid_input, heif_suberror_End_of_data, "short"}).kind, K::Malformed);
}

TEST(Heif, ProbeAndDecodeAgree) {
  for (const char* name :
       {"hopper.heif", "colors-with-alpha.heic", "rainbow-451x461.heic", "IMG_7702_small.heic"}) {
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

// The encoder's effort and tools follow what the picture holds: a pattern of like blocks all over
// is coded without copies of blocks (whose search would meet every block), losslessly one step
// harder; a busy lossless picture at speed 8; everything else, and a picture not counted, at the
// library's defaults. A checkerboard so coded reads back exactly, and takes less room than its PNG.
TEST(Heif, AvifEncoderEffortFollowsThePicture) {
  using Content = AvifWriter::Content;
  const AvifEncodeOptions lossless{.lossless = true}, lossy{.quality = 60};
  struct Case {
    const char* name;
    const AvifEncodeOptions& options;
    std::optional<Content> content;
    AvifWriter::Tuning tuning;
  };
  const Case cases[] = {
      {"not counted", lossless, std::nullopt, {6, true}},
      {"checkerboard", lossless, Content{true, 1.0f, 4000}, {5, false}},
      {"checkerboard, lossy", lossy, Content{true, 1.0f, 4000}, {6, false}},
      {"text", lossless, Content{true, 0.3f, 3}, {6, true}},
      {"photo", lossless, Content{false, 0.85f, 0.1f}, {8, true}},
      {"photo, lossy", lossy, Content{false, 0.85f, 0.1f}, {6, true}},
      {"posterized", lossless, Content{false, 0.5f, 1}, {6, true}},
  };
  for (const Case& c : cases) {
    const AvifWriter::Tuning t = AvifWriter::tuning(c.options, c.content);
    EXPECT_EQ(t.speed, c.tuning.speed) << c.name;
    EXPECT_EQ(t.block_copies, c.tuning.block_copies) << c.name;
  }
  AvifHeader header;
  header.width = header.height = 256;
  std::vector<std::uint8_t> pixels(256 * 256 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = ((i / 3) % 256 + (i / 3) / 256) % 2 ? 30 : 220;
  auto writer = AvifWriter::begin(header, lossless);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->write_rows(pixels));
  auto file = writer->finish(Content{true, 1.0f, 1000});
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_LT(file->size(), 1024u);
  auto back = decode(*file, {1u << 20, true, FileType::Avif});
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->pixels, pixels);
}

// A picture of `w` × `h` whose samples change from pixel to pixel in every channel, so that a
// sample taken from the wrong plane, row or column shows.
std::vector<std::uint8_t> busy_picture(int w, int h, int channels) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        out[(std::size_t(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(x * (3 + c) + y * (5 + 2 * c) + 40 * c);
  return out;
}

// The file the platform's context holds.
std::vector<std::uint8_t> platform_file(heif_context* ctx) {
  std::vector<std::uint8_t> file;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                       auto* out = static_cast<std::vector<std::uint8_t>*>(user);
                       out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                                   static_cast<const std::uint8_t*>(data) + size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  EXPECT_EQ(heif_context_write(ctx, &writer, &file).code, heif_error_Ok);
  return file;
}

// An AVIF made by the platform itself with the chroma layout asked ("420", "422", "444").
std::vector<std::uint8_t> platform_avif(int w, int h, bool alpha, const char* chroma) {
  const int channels = alpha ? 4 : 3;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  EXPECT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_AV1, &encoder).code, heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 60);
  heif_encoder_set_parameter_string(encoder, "chroma", chroma);
  heif_image* image = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const auto pixels = busy_picture(w, h, channels);
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels.data() + std::size_t(y) * w * channels, std::size_t(w) * channels,
                plane + std::size_t(y) * stride);
  EXPECT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code, heif_error_Ok);
  std::vector<std::uint8_t> file = platform_file(ctx);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return file;
}

// What the platform gives when asked for interleaved samples, as `decode` once asked for them.
std::vector<std::uint8_t> platform_interleaved(const std::vector<std::uint8_t>& file, bool apply_transforms) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code !=
      heif_error_Ok)
    return {};
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) return {};
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> opts(heif_decoding_options_alloc(),
                                                                                heif_decoding_options_free);
  opts->ignore_transformations = apply_transforms ? 0 : 1;
  heif_image* image = nullptr;
  const heif_error e =
      heif_decode_image(handle, &image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opts.get());
  heif_image_handle_release(handle);
  if (e.code != heif_error_Ok) return {};
  const int w = heif_image_get_width(image, heif_channel_interleaved);
  const int h = heif_image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const std::size_t row = std::size_t(w) * (alpha ? 4 : 3);
  std::vector<std::uint8_t> out(row * h);
  for (int y = 0; y < h; ++y) std::copy_n(plane + std::size_t(y) * stride, row, out.data() + y * row);
  heif_image_release(image);
  return out;
}

// An 8-bit picture is read as planes and interleaved by us: every sample is the one the platform's
// own interleaving gives, for each chroma layout, with and without alpha, odd sizes and transforms.
TEST(Heif, EightBitPicturesMatchThePlatformsInterleaving) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    FileType type;
  };
  std::vector<Case> cases;
  for (const char* name : {"hopper.heif", "colors-no-alpha.heic", "colors-with-alpha.heic",
                           "colors-with-alpha-thumbnail.heic", "rainbow-451x461.heic", "IMG_7702_small.heic"})
    cases.push_back({name, sample(name), FileType::Heif});
  for (const char* chroma : {"420", "422", "444"}) {
    for (const bool alpha : {false, true})
      cases.push_back({std::string("AV1 ") + chroma + (alpha ? " with alpha" : ""),
                       platform_avif(37, 23, alpha, chroma), FileType::Avif});
  }
  for (const Case& c : cases) {
    for (const bool transforms : {true, false}) {
      SCOPED_TRACE(c.name + (transforms ? "" : ", transforms ignored"));
      const auto expected = platform_interleaved(c.file, transforms);
      ASSERT_FALSE(expected.empty());
      auto ours = decode(c.file, {1u << 24, transforms, c.type});
      ASSERT_TRUE(ours) << ours.error().message;
      EXPECT_FALSE(ours->high_bit_depth);
      EXPECT_EQ(ours->pixels.size(), expected.size());
      EXPECT_TRUE(ours->pixels == expected);
    }
  }
}

// A picture of noise: every sample independent of its neighbours, so that a 2 × 2 block averaged
// otherwise than the platform averages it, or rounded otherwise, gives a chroma sample of its own.
std::vector<std::uint8_t> noise_picture(int w, int h, int channels, std::uint32_t seed) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * channels);
  for (std::uint8_t& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// What the platform makes of the same RGB or RGBA rows, handed to it interleaved, with the writer's
// colour description, quality and boxes: the file a lossy 8-bit picture must come out as.
std::vector<std::uint8_t> platform_lossy_rgb(const std::vector<std::uint8_t>& pixels, int w, int h,
                                             bool alpha, int quality, const std::vector<std::uint8_t>* icc) {
  const int channels = alpha ? 4 : 3;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  EXPECT_EQ(heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &raw_encoder).code,
            heif_error_Ok);
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), quality);
  heif_encoder_set_parameter_integer(encoder.get(), "threads", 1);
  heif_image* raw_image = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw_image);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
  heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels.data() + std::size_t(y) * w * channels, std::size_t(w) * channels,
                plane + std::size_t(y) * stride);
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->color_primaries = icc ? heif_color_primaries_unspecified : heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics =
      icc ? heif_transfer_characteristic_unspecified : heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  heif_image_set_nclx_color_profile(image.get(), nclx);
  heif_nclx_color_profile_free(nclx);
  if (icc) heif_image_set_raw_color_profile(image.get(), "prof", icc->data(), icc->size());
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
      heif_encoding_options_alloc(), heif_encoding_options_free);
  options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
  EXPECT_EQ(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), nullptr).code,
            heif_error_Ok);
  return platform_file(ctx.get());
}

// An 8-bit lossy picture is turned into YCbCr (and its alpha plane) by us, band by band: the file
// is the one the platform writes when it turns the same rows itself, byte for byte. Quality 100
// keeps every sample in the coded picture, so that no difference is quantized away; odd sizes take
// the edge rule, and bands of odd heights pair a band's last row with the next band's first.
TEST(Heif, LossyRgbFilesAreThoseThePlatformWrites) {
  struct Case {
    int w, h;
    std::vector<int> bands;  // rows handed over at a time, repeated to the bottom
    int quality = 100;
    bool icc = false;
    bool alpha = false;
  };
  const std::vector<Case> cases = {
      {1, 1, {1}},
      {2, 2, {1}},
      {37, 23, {23}},
      {37, 23, {1}},
      {38, 24, {5, 2}},
      {101, 77, {40, 3}},
      {64, 1, {1}},
      {1, 64, {7}},
      {100, 66, {66}, 60},
      {33, 17, {4}, 100, true},
      {1, 1, {1}, 100, false, true},
      {37, 23, {5, 2}, 100, false, true},
      {101, 77, {40, 3}, 100, false, true},
      {100, 66, {66}, 60, true, true},
  };
  const std::vector<std::uint8_t> profile(128, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", bands of " << c.bands.front() << ", quality "
                                    << c.quality << (c.icc ? ", with a profile" : "")
                                    << (c.alpha ? ", RGBA" : ""));
    const int channels = c.alpha ? 4 : 3;
    const std::vector<std::uint8_t> pixels =
        noise_picture(c.w, c.h, channels, static_cast<std::uint32_t>(c.w * 131 + c.h));
    AvifHeader header;
    header.width = static_cast<std::uint32_t>(c.w);
    header.height = static_cast<std::uint32_t>(c.h);
    header.alpha = c.alpha;
    if (c.icc) header.icc_profile = profile;
    auto writer = AvifWriter::begin(header, {.quality = static_cast<std::uint8_t>(c.quality)});
    ASSERT_TRUE(writer) << writer.error().message;
    const std::size_t row = std::size_t(c.w) * channels;
    for (std::size_t y = 0, k = 0; y < std::size_t(c.h); ++k) {
      const std::size_t n = std::min<std::size_t>(c.bands[k % c.bands.size()], c.h - y);
      ASSERT_TRUE(writer->write_rows({pixels.data() + y * row, n * row}));
      y += n;
    }
    auto file = writer->finish();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(*file ==
                platform_lossy_rgb(pixels, c.w, c.h, c.alpha, c.quality, c.icc ? &profile : nullptr));
  }
}

// An AVIF whose picture describes its colours by primaries, transfer and matrix codes no standard
// has: the platform decodes it and notes three problems, which come with the picture each in its
// own words. The platform words every noted problem into one text it keeps: a reader of them all
// at once was left with the last text, or with freed memory, for the others.
TEST(Heif, EveryNotedProblemKeepsItsOwnWords) {
  std::ifstream in(std::string(OSTREL_FUZZ_REGRESSIONS) + "/avif/decoding_warnings_read_together.avif",
                   std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(file.empty());
  const auto ours = decode(file, {1u << 24, true, FileType::Avif});
  ASSERT_TRUE(ours) << ours.error().message;
  const std::vector<std::string> expected = {"Invalid input: Unknown NCLX color primaries",
                                             "Invalid input: Unknown NCLX transfer characteristics",
                                             "Invalid input: Unknown NCLX matrix coefficients"};
  EXPECT_EQ(ours->warnings, expected);
}

}  // namespace
}  // namespace ostrel::heif
