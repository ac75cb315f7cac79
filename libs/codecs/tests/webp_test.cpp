// The WebP reader against the platform's own tools on the sample files, and the writer's container,
// chunks and round trips.

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>

#include "peer_tools.hpp"
#include "webp/vp8l_encoder.hpp"
#include "webp/webp.hpp"

namespace ostrel::codecs::webp {
namespace {

using namespace ostrel::codecs::testing;
using Bytes = std::vector<std::uint8_t>;

// Opens and reads in one step, passing on the error of whichever stage refused, so a test can
// check the message without caring whether open or read_image gave it. The channel count follows
// has_alpha(), so the result is Rgb or Rgba and no other layout.
std::expected<Image, CodecError> decode_file(const Bytes& bytes, const Limits& limits = {}) {
  auto dec = open(bytes, limits);
  if (!dec) return std::unexpected(dec.error());
  const std::size_t ch = dec->has_alpha() ? 4 : 3;
  // The first factor is widened so that the product is taken in std::size_t. The buffer has to
  // match the picture exactly, as from_raw gets the same dimensions and layout below.
  Bytes px(std::size_t{dec->width()} * dec->height() * ch);
  if (auto ok = dec->read_image(px); !ok) return std::unexpected(ok.error());
  return Image::from_raw(dec->width(), dec->height(), ch == 4 ? ChannelLayout::Rgba : ChannelLayout::Rgb,
                         SampleType::U8, std::move(px));
}

// Puts decoded pixels in the four-channel form that the outside tools write, with 255 as the alpha
// of an opaque image. Whatever is not Rgba is walked three bytes at a time, so it suits what
// decode_file returns but not a grey image.
Bytes to_rgba(const Image& img) {
  if (img.layout == ChannelLayout::Rgba) return img.pixels;
  Bytes out;
  for (std::size_t k = 0; k < img.pixels.size(); k += 3) out.insert(out.end(), {img.pixels[k], img.pixels[k + 1], img.pixels[k + 2], 255});
  return out;
}

TEST(WebpReader, SamplesMatchThePeers) {
  const char* stills[] = {"alpha_color_cache.webp", "alpha_filter1_method1.webp", "alpha_no_compression.webp",
                          "exif_orientation_6.webp", "flower2_icc_exif.webp", "lossless1.webp",
                          "lossless_color_cache_11.webp", "lossless_dual_transform.webp", "lossless_vec_1_0.webp",
                          "lossless_vec_2_5.webp", "lossy_13x1.webp", "lossy_1x1.webp", "lossy_alpha1.webp",
                          "lossy_alpha_small.webp", "lossy_test.webp", "lossy_vp80_comprehensive_001.webp",
                          "lossy_vp80_sharpness_1438.webp", "near_lossless_75.webp",
                          // cut short, yet the platform decoder and its tools read what is there
                          "bad_very_short.webp", "bad_palette_index.webp"};
  OSTREL_NEED_PEERS("dwebp");
  for (const char* name : stills) {
    const auto path = sample_path(std::string("webp/") + name);
    auto img = decode_file(read_file(path));
    ASSERT_TRUE(img) << name << ": " << img.error().message();
    auto pam = parse_pam(*run("dwebp -pam -o - '" + path.string() + "'"));
    ASSERT_TRUE(pam) << name;
    ASSERT_EQ(img->width, pam->width) << name;
    ASSERT_EQ(img->height, pam->height) << name;
    if (img->layout == ChannelLayout::Rgb) {
      // The tool writes RGBA whatever the file says; the file says opaque.
      for (std::size_t k = 3; k < pam->samples.size(); k += 4) pam->samples[k] = 255;
    }
    // Every sample has to match, lossy files included, so a decoder that rounds differently from
    // dwebp fails here even when the picture looks the same.
    EXPECT_EQ(to_rgba(*img), pam->samples) << name;
  }
}

TEST(WebpReader, AnimationsOpenOnTheirFirstFrame) {
  OSTREL_NEED_PEERS("convert");
  for (const char* name : {"anim.webp", "anim_rgba_flag_rgb_frames.webp"}) {
    const auto path = sample_path(std::string("webp/") + name);
    const Bytes bytes = read_file(path);
    auto dec = open(bytes, {});
    ASSERT_TRUE(dec) << name;
    EXPECT_TRUE(dec->is_animated());
    EXPECT_GT(dec->frame_count(), 1u);
    auto img = decode_file(bytes);
    ASSERT_TRUE(img) << name;
    // The [0] picks the first frame, and rgba:- writes bare samples with no header. There are no
    // dimensions to parse, so a wrong size shows up only as a difference in the sample vectors.
    auto ref = run("/usr/bin/convert '" + path.string() + "[0]' -depth 8 rgba:-");
    ASSERT_TRUE(ref) << name;
    EXPECT_EQ(to_rgba(*img), *ref) << name;
  }
}

TEST(WebpReader, MetadataChunks) {
  const Bytes bytes = read_file(sample_path("webp/flower2_icc_exif.webp"));
  auto dec = open(bytes, {});
  ASSERT_TRUE(dec);
  // Chunk codes are four bytes long, hence the space that ends "XMP ".
  for (const char* id : {"ICCP", "EXIF", "XMP "}) {
    auto chunk = dec->read_chunk(id, dec->memory_limit());
    ASSERT_TRUE(chunk) << id;
    EXPECT_TRUE(chunk->has_value()) << id;
  }
  // A chunk over the limit is refused, and the image still opens.
  EXPECT_FALSE(dec->read_chunk("ICCP", 10));
  auto none = dec->read_chunk("ICCP", 10);
  auto plain = open(read_file(sample_path("webp/lossy_test.webp")), {});
  ASSERT_TRUE(plain);
  // Two layers are told apart here: the outer result says the lookup worked, the inner optional
  // says whether the chunk was there. A missing chunk is a success with no value, not an error.
  auto absent = plain->read_chunk("EXIF", 1 << 20);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(WebpReader, DamagedAndHostileFiles) {
  // A 16383 × 16383 canvas around a 4 × 4 frame: the decoder refuses the mismatch at once.
  auto bomb = decode_file(read_file(sample_path("webp/bad_bomb_16383.webp")));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "WebP: malformed data: invalid WebP bitstream");

  // 100 bytes claiming 16384 × 16384 RGBA: within the default limits, refused by the size bound.
  Bytes tiny(100, 0);
  // The length is given by hand because the literal holds zero bytes. 0x5c is 92, the 100 bytes
  // less the 8 of the RIFF header; 0x10 is the alpha flag; each side is stored less one in three
  // little-endian bytes, so ff 3f 00 is 16383 and means 16384.
  std::memcpy(tiny.data(), "RIFF\x5c\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0\xff\x3f\0\xff\x3f\0", 30);
  auto claimed = open(tiny, {});
  ASSERT_FALSE(claimed);
  // 16384 × 16384 × 4 channels is 1073741824 bytes. The refusal comes from open, before a caller
  // would size a pixel buffer by the claimed canvas.
  EXPECT_EQ(claimed.error().message(), "limit exceeded: a 100 byte file cannot hold 1073741824 bytes of image data");

  Limits small;
  small.max_width = 100;
  auto wide = open(read_file(sample_path("webp/lossless1.webp")), small);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind(), CodecError::Kind::Limit);

  // An inter frame where a key frame must be.
  Bytes inter = read_file(sample_path("webp/lossy_1x1.webp"));
  // The next step edits a fixed offset, which is right only if the VP8 chunk comes first. Its code
  // is at byte 12 and its payload at 20, after the 8-byte chunk header.
  ASSERT_EQ(std::memcmp(inter.data() + 12, "VP8 ", 4), 0);
  // The lowest bit of a VP8 frame's first byte is 0 for a key frame, so setting it turns the frame
  // into an inter frame and leaves the other bits alone.
  inter[20] |= 1;
  auto refused = open(inter, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WebP: malformed data: Non-keyframe frames");
}

// Builds a repeatable test picture: a slope in x and y, an offset of 50 per channel and a
// checkerboard of 8-pixel squares that adds 40, all modulo 256. At x = 8, y = 0, channel 1 it
// gives 32 + 0 + 50 + 40 = 122. The alpha channel, where the layout has one, holds the same value
// throughout, and by default the image is opaque.
Image make_image(std::uint32_t w, std::uint32_t h, ChannelLayout layout, std::uint8_t alpha = 255) {
  const std::size_t ch = channels(layout);
  Bytes px(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < ch; ++c) {
        // Alpha is taken to be the last channel, in GrayA as in Rgba.
        const bool is_alpha = has_alpha(layout) && c + 1 == ch;
        px[(std::size_t{y} * w + x) * ch + c] =
            is_alpha ? alpha : static_cast<std::uint8_t>((x * 4 + y * 3 + c * 50 + ((x / 8 + y / 8) % 2) * 40) % 256);
      }
  return *Image::from_raw(w, h, layout, SampleType::U8, std::move(px));
}

// Chunk codes of a file in order, with their payload sizes.
std::vector<std::pair<std::string, std::uint32_t>> chunks_of(const Bytes& file) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // Sizes are little-endian. The top byte is widened to unsigned before its shift, since as a
  // plain int a value of 128 or more would be shifted into the sign bit. The RIFF size leaves out
  // its own 8-byte header, hence the 8 added in the check.
  const std::uint32_t riff = file[4] | (file[5] << 8) | (file[6] << 16) | (std::uint32_t{file[7]} << 24);
  EXPECT_EQ(riff + 8, file.size());
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (std::uint32_t{file[at + 7]} << 24);
    out.emplace_back(std::string(file.begin() + at, file.begin() + at + 4), size);
    // A payload of odd size is followed by one pad byte that its size field does not count: an
    // ICCP chunk of 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  // Catches both a tail too short to be a chunk, which ends the loop early, and a chunk whose size
  // runs past the end, which carries the position beyond the file.
  EXPECT_EQ(at, file.size());
  return out;
}

// Default options give a lossless file, as the tests that pass {} show, so lossy coding has to be
// asked for.
EncodeOptions lossy(std::uint8_t quality = 80) {
  EncodeOptions o;
  o.webp_lossless = false;
  o.webp_quality = quality;
  return o;
}

TEST(WebpWriter, ContainerLayouts) {
  const Image opaque = make_image(20, 10, ChannelLayout::Rgba);
  auto simple = encode(opaque, SampleType::U8, ChannelLayout::Rgba, lossy());
  ASSERT_TRUE(simple);
  // The layout has an alpha channel but each sample in it is 255, so the lossy writer drops it and
  // needs neither ALPH nor VP8X.
  EXPECT_EQ(chunks_of(*simple).size(), 1u);
  EXPECT_EQ(chunks_of(*simple)[0].first, "VP8 ");

  auto lossless = encode(opaque, SampleType::U8, ChannelLayout::Rgba, {});
  ASSERT_TRUE(lossless);
  ASSERT_EQ(chunks_of(*lossless).size(), 1u);
  EXPECT_EQ(chunks_of(*lossless)[0].first, "VP8L");

  Image with_icc = opaque;
  with_icc.icc_profile = Bytes(5, 7);
  auto icc = encode(with_icc, SampleType::U8, ChannelLayout::Rgba, {});
  ASSERT_TRUE(icc);
  auto c = chunks_of(*icc);
  // Byte 20 of an extended file is the VP8X flags byte: 12 bytes of RIFF header and 8 of chunk
  // header come before it. 0x30 is 0x20 for the profile with 0x10 for alpha. Unlike the lossy case
  // above, the alpha flag is set here although the picture is opaque.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].first, "VP8X");
  EXPECT_EQ((*icc)[20], 0x30);  // alpha by colour type, and ICC
  EXPECT_EQ(c[1], (std::pair<std::string, std::uint32_t>("ICCP", 5)));  // odd size, padded
  EXPECT_EQ(c[2].first, "VP8L");
  EncodeOptions no_icc;
  // With the profile left out nothing calls for the extended container, so the file falls back to
  // a single chunk.
  no_icc.embed_icc = false;
  EXPECT_EQ(chunks_of(*encode(with_icc, SampleType::U8, ChannelLayout::Rgba, no_icc)).size(), 1u);

  Image translucent = opaque;
  // One alpha sample just below 255, that of the first pixel, is enough to make the lossy writer
  // store the alpha plane.
  translucent.pixels[3] = 254;
  auto alpha = encode(translucent, SampleType::U8, ChannelLayout::Rgba, lossy());
  ASSERT_TRUE(alpha);
  c = chunks_of(*alpha);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].first, "VP8X");
  EXPECT_EQ((*alpha)[20], 0x10);
  // 201 is one header byte and 20 × 10 alpha samples stored uncompressed. VP8X takes 18 bytes
  // after the 12 of the RIFF header, so ALPH starts at 30 and its payload at 38: first the header
  // byte, 0 for no compression and no filter, then the first sample, the 254 set above.
  EXPECT_EQ(c[1], (std::pair<std::string, std::uint32_t>("ALPH", 201)));
  EXPECT_EQ((*alpha)[38], 0x00);
  EXPECT_EQ((*alpha)[39], 254);
  EXPECT_EQ(c[2].first, "VP8 ");

  Image meta = make_image(9, 7, ChannelLayout::Rgb);
  // The smallest well-formed block: a little-endian TIFF header pointing to offset 8, where a
  // directory with zero entries and no successor takes the last six bytes.
  meta.metadata.exif = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  meta.metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  auto both = encode(meta, SampleType::U8, ChannelLayout::Rgb, lossy());
  ASSERT_TRUE(both);
  c = chunks_of(*both);
  ASSERT_EQ(c.size(), 4u);
  // 0x08 for EXIF and 0x04 for XMP, with no alpha bit as the source is RGB. Both metadata chunks
  // come after the image data, while ICCP comes before it.
  EXPECT_EQ((*both)[20], 0x0C);
  EXPECT_EQ(c[1].first, "VP8 ");
  EXPECT_EQ(c[2].first, "EXIF");
  EXPECT_EQ(c[3].first, "XMP ");
  EncodeOptions strip = lossy();
  strip.keep_metadata = false;
  EXPECT_EQ(chunks_of(*encode(meta, SampleType::U8, ChannelLayout::Rgb, strip)).size(), 1u);
}

// A lossless file is coded from libwebp's picture packed by the writer as the rows come: of grey,
// grey with alpha, RGB and RGBA (the colour under transparent pixels kept) it is the file libwebp
// gives for the same pixels imported by its own RGB and RGBA imports, grey as RGB.
TEST(WebpWriter, LosslessFilesAreLibwebpsOwnOfTheSamePixels) {
  constexpr std::uint32_t W = 67, H = 45;
  for (const ChannelLayout layout :
       {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb, ChannelLayout::Rgba}) {
    SCOPED_TRACE(debug_name(layout));
    const std::size_t ch = channels(layout);
    Bytes px(std::size_t{W} * H * ch);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < px.size(); ++i) {
      // A linear congruential generator that relies on unsigned wrap-around, so each run gets the
      // same bytes. Samples use the top byte, as the low bits of such a generator repeat quickly.
      // Every fifth pixel gets alpha 0, and four pixels in each nine have 77 in their colour
      // channels.
      state = state * 1664525u + 1013904223u;
      const bool alpha = has_alpha(layout) && i % ch == ch - 1;
      // Runs of like pixels beside noise, and alpha of every kind, none among it.
      px[i] = static_cast<std::uint8_t>(alpha ? (i / ch % 5 == 0 ? 0 : state >> 24) : i / ch % 9 < 4 ? 77 : state >> 24);
    }
    const Image image = Image::from_raw(W, H, layout, SampleType::U8, px).value();
    const auto ours = encode(image, SampleType::U8, layout, {});
    ASSERT_TRUE(ours) << ours.error().message();

    const bool alpha = has_alpha(layout);
    const std::size_t out_ch = alpha ? 4 : 3;
    Bytes rgb(std::size_t{W} * H * out_ch);
    // Spreads the source to what libwebp imports: grey is copied to all three colour channels, and
    // the alpha of GrayA, at offset 1 of its pixel, goes to channel 3.
    for (std::size_t k = 0; k < std::size_t{W} * H; ++k)
      for (std::size_t c = 0; c < out_ch; ++c)
        rgb[k * out_ch + c] = ch >= 3 ? px[k * ch + c] : c == 3 ? px[k * ch + 1] : px[k * ch];
    WebPConfig config;
    WebPPicture picture;
    ASSERT_TRUE(WebPConfigInit(&config) && WebPPictureInit(&picture));
    config.lossless = 1;
    // Without exact, libwebp may change the colour under fully transparent pixels to pack better,
    // and the files would differ. The remaining settings are libwebp's defaults, so a change of
    // effort or quality on one side alone can break the match of bytes.
    config.exact = 1;
    // Has to be set before the import, which otherwise converts the pixels to YUV instead of
    // filling the ARGB plane.
    picture.use_argb = 1;
    picture.width = W;
    picture.height = H;
    const int stride = static_cast<int>(W * out_ch);
    ASSERT_TRUE(alpha ? WebPPictureImportRGBA(&picture, rgb.data(), stride)
                      : WebPPictureImportRGB(&picture, rgb.data(), stride));
    WebPMemoryWriter theirs;
    WebPMemoryWriterInit(&theirs);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &theirs;
    const bool coded = WebPEncode(&config, &picture) != 0;
    // The picture and the memory writer are separate allocations. Both are released, and the coded
    // bytes copied out in between, before the assertion that can leave the test early.
    WebPPictureFree(&picture);
    const Bytes file(theirs.mem, theirs.mem + theirs.size);
    WebPMemoryWriterClear(&theirs);
    ASSERT_TRUE(coded);
    // Compared as a bool so that a failure prints the two sizes instead of dumping both files.
    EXPECT_TRUE(*ours == file) << ours->size() << " bytes against libwebp's " << file.size();
  }
}

TEST(WebpWriter, Refusals) {
  // The two codings have different bounds: VP8 stores a side in 14 bits, at most 16383, while VP8L
  // stores the side less one in 14 bits and reaches 16384. Lossy coding is tried on both sides of
  // its bound, lossless one pixel past its own.
  const Image wide = make_image(16384, 1, ChannelLayout::Rgb);
  auto lossy_wide = encode(wide, SampleType::U8, ChannelLayout::Rgb, lossy());
  ASSERT_FALSE(lossy_wide);
  EXPECT_EQ(lossy_wide.error().message(), "WebP: encode failed: lossy WebP holds at most 16383 pixels per side");
  EXPECT_TRUE(encode(make_image(16383, 1, ChannelLayout::Rgb), SampleType::U8, ChannelLayout::Rgb, lossy()));
  auto lossless_wide = encode(make_image(16385, 1, ChannelLayout::Rgb), SampleType::U8, ChannelLayout::Rgb, {});
  ASSERT_FALSE(lossless_wide);
  EXPECT_EQ(lossless_wide.error().message(), "WebP: encode failed: Invalid dimensions");
  auto cmyk = encode(make_image(4, 4, ChannelLayout::Cmyk), SampleType::U8, ChannelLayout::Cmyk, {});
  ASSERT_FALSE(cmyk);
  EXPECT_EQ(cmyk.error().message(), "WebP: encode failed: unsupported layout Cmyk");

  vp8::EncodeSettings tight;
  // Lowered so that a 64 × 64 picture reaches the overflow. The message still has to name 524287,
  // which is 2^19 - 1, the most that the 19-bit size field of the first partition can hold.
  tight.first_partition_limit = 4;
  auto overflow = encode_with(make_image(64, 64, ChannelLayout::Rgb), SampleType::U8, ChannelLayout::Rgb, lossy(), tight);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind(), CodecError::Kind::Encode);
  EXPECT_NE(overflow.error().message().find("524287"), std::string::npos);
}

// The format's largest side, one pixel past what the platform encoder takes, through the writer:
// the simple and the extended container, and the platform's decoder and dwebp read every sample.
TEST(WebpWriter, LosslessAtTheLargestSide) {
  struct Case {
    std::uint32_t width, height;
    ChannelLayout layout;
    bool icc;
  };
  // Both directions are tried at the bound, with and without alpha, and one case carries a profile
  // so that the extended container is written too.
  const Case cases[] = {{16384, 2, ChannelLayout::Rgb, false},
                        {2, 16384, ChannelLayout::Gray, false},
                        {16384, 1, ChannelLayout::Rgba, true},
                        {16384, 3, ChannelLayout::GrayA, false}};
  for (const Case& c : cases) {
    Image src = make_image(c.width, c.height, c.layout, 77);
    if (c.icc) src.icc_profile = Bytes(5, 7);
    auto file = encode(src, SampleType::U8, c.layout, {});
    ASSERT_TRUE(file) << c.width << "x" << c.height << ": " << file.error().message();
    const auto chunks = chunks_of(*file);
    ASSERT_EQ(chunks.size(), c.icc ? 3u : 1u);
    EXPECT_EQ(chunks.back().first, "VP8L");
    if (c.icc) { EXPECT_EQ((*file)[20], 0x30); }
    // Lossless WebP decodes to colour, so a grey source is expected back with its value in all
    // three channels.
    const Bytes expected = src.convert(has_alpha(c.layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb, SampleType::U8).pixels;
    auto back = decode_file(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_EQ(back->pixels, expected);
    // Goes on to the next case instead of leaving the test, so that without dwebp the checks above
    // still run for every case.
    if (!base::testing::need_peer("dwebp")) continue;
    TempFile f(".webp");
    write_file(f.path, *file);
    auto pam = parse_pam(*run("dwebp -pam -o - '" + f.path.string() + "'"));
    ASSERT_TRUE(pam) << c.width << "x" << c.height;
    ASSERT_EQ(pam->width, c.width);
    ASSERT_EQ(pam->height, c.height);
    EXPECT_EQ(pam->samples, to_rgba(*Image::from_raw(c.width, c.height,
                                                    has_alpha(c.layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb,
                                                    SampleType::U8, expected)));
  }
}

// Our own bitstream on small images that reach every form it writes: one-, two- and many-symbol
// codes, codes that need their lengths capped, runs longer than one copy, transparent colours.
TEST(WebpWriter, OwnLosslessBitstreamDecodesExactly) {
  // Puts a bare VP8L payload in the simple container by hand, so that the bitstream is tested
  // without the writer's encode. The chunk size leaves out the pad byte but the RIFF size counts
  // it: for 5 bytes of payload the fields hold 5 and 18, in a file of 26 bytes.
  auto wrap = [](Bytes payload) {
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
    file.insert(file.end(), payload.begin(), payload.end());
    if (size % 2) file.push_back(0);
    const auto riff = static_cast<std::uint32_t>(file.size() - 8);
    for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
    return file;
  };
  std::uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  std::vector<Image> images;
  for (ChannelLayout layout : {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb, ChannelLayout::Rgba}) {
    for (auto [w, h] : {std::pair(1u, 1u), std::pair(1u, 7u), std::pair(9u, 1u), std::pair(33u, 17u)})
      images.push_back(make_image(w, h, layout, 77));
    Image noise = make_image(61, 23, layout);
    for (std::uint8_t& v : noise.pixels) v = next();
    images.push_back(std::move(noise));
    Image flat = make_image(5000, 3, layout, 200);
    // Alpha is overwritten as well, so all 15000 pixels are alike: a run well beyond the 4096
    // pixels that one VP8L copy can cover.
    std::fill(flat.pixels.begin(), flat.pixels.end(), 90);
    images.push_back(std::move(flat));
    Image two = make_image(40, 6, layout);
    // The value changes every 7 samples, not pixels, so with several channels a change can fall
    // inside a pixel, yet each channel still sees only 10 and 250.
    for (std::size_t k = 0; k < two.pixels.size(); ++k) two.pixels[k] = (k / 7) % 2 ? 10 : 250;
    images.push_back(std::move(two));
  }
  // A column whose steps down follow the Fibonacci numbers (step k taken F(k) times, never three
  // alike in a row, so that no copy takes the place of literals): the plain Huffman code of its
  // residuals is 18 deep, past the 15 bits a code may use.
  std::vector<std::uint32_t> left;
  // The exchange hands back the old a and moves b into it, so a runs 1, 1, 2, 3, 5 and so on.
  // left[v] counts how often the step v + 1 is still to be taken, up to 4181 times for step 19.
  for (std::uint32_t a = 1, b = 1; left.size() < 19; b += std::exchange(a, b)) left.push_back(a);
  Bytes column = {19};
  // On entry k equals column.size(). Each round takes the step with the most uses left, unless the
  // last two steps were the same one; on a tie the smaller step wins. The column starts 19, 38, 57
  // with two steps of 19, then has to turn to 18 and goes to 75.
  for (std::size_t k = 1;; ++k) {
    std::size_t pick = left.size();
    for (std::size_t v = 0; v < left.size(); ++v) {
      // Values wrap at 256, and casting the difference back to a byte recovers the step across the
      // wrap.
      const auto step = [&](std::size_t at) { return static_cast<std::uint8_t>(column[at] - column[at - 1]); };
      // step(k - 2) reads column[k - 3], hence the need for k to be at least 3.
      const bool third = k >= 3 && step(k - 1) == v + 1 && step(k - 2) == v + 1;
      if (left[v] > 0 && !third && (pick == left.size() || left[v] > left[pick])) pick = v;
    }
    if (pick == left.size()) break;
    --left[pick];
    column.push_back(static_cast<std::uint8_t>(column.back() + pick + 1));
  }
  // The counts F(1) to F(19) add up to 10945, and the starting pixel makes 10946. A smaller size
  // would mean that the loop stopped with steps it could not place, and the code depth aimed at
  // would be lost.
  ASSERT_EQ(column.size(), 10946u);
  images.push_back(*Image::from_raw(1, static_cast<std::uint32_t>(column.size()), ChannelLayout::Gray, SampleType::U8, column));

  for (const Image& src : images) {
    const Bytes payload = vp8l::encode(src, 0);
    auto back = decode_file(wrap(payload));
    ASSERT_TRUE(back) << src.width << "x" << src.height << " " << debug_name(src.layout) << ": " << back.error().message();
    EXPECT_EQ(back->pixels, src.convert(has_alpha(src.layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb, SampleType::U8).pixels)
        << src.width << "x" << src.height << " " << debug_name(src.layout);
  }
}

// Peak signal-to-noise ratio in decibels over all samples; b must be at least as long as a. Equal
// inputs give 99, as the division by a zero error has to be avoided. An error of 1 in each sample
// gives about 48.1.
double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (std::size_t k = 0; k < a.size(); ++k) se += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(WebpWriter, RoundTrips) {
  // Lossless keeps every sample, the colour under transparent pixels too.
  Image rgba = make_image(33, 17, ChannelLayout::Rgba, 0);
  // The alpha of the second pixel. All the others are fully transparent, so the comparison below
  // fails if the writer clears or alters hidden colours.
  rgba.pixels[7] = 200;
  for (ChannelLayout layout : {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb, ChannelLayout::Rgba}) {
    const Image src = make_image(33, 17, layout, 77);
    auto file = encode(src, SampleType::U8, layout, {});
    ASSERT_TRUE(file);
    auto back = decode_file(*file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, src.convert(has_alpha(layout) ? ChannelLayout::Rgba : ChannelLayout::Rgb, SampleType::U8).pixels);
  }
  auto exact = decode_file(*encode(rgba, SampleType::U8, ChannelLayout::Rgba, {}));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->pixels, rgba.pixels);

  // Lossy: the platform decoder reads our frames, close to the source; quality 200 is 100.
  Bytes smooth(70 * 45 * 3);
  // A gentle slope of one per pixel across and one per row of 210 bytes, with channels 30 apart.
  // The largest value is 40 + 69 + 60 + 44 = 213, so nothing wraps into a hard edge that would
  // cost lossy quality.
  for (std::size_t k = 0; k < smooth.size(); ++k) smooth[k] = static_cast<std::uint8_t>(40 + (k / 3) % 70 + (k % 3) * 30 + k / 210);
  const Image photo = *Image::from_raw(70, 45, ChannelLayout::Rgb, SampleType::U8, std::move(smooth));
  auto q90 = encode(photo, SampleType::U8, ChannelLayout::Rgb, lossy(90));
  ASSERT_TRUE(q90);
  auto back = decode_file(*q90);
  ASSERT_TRUE(back);
  // 35 dB allows a mean squared error of about 20.6, or some 4.5 levels per sample.
  EXPECT_GT(psnr(back->pixels, photo.pixels), 35.0);
  EXPECT_EQ(*encode(photo, SampleType::U8, ChannelLayout::Rgb, lossy(200)),
            *encode(photo, SampleType::U8, ChannelLayout::Rgb, lossy(100)));
  if (base::testing::need_peer("dwebp")) {
    TempFile f(".webp");
    write_file(f.path, *q90);
    auto pam = parse_pam(*run("dwebp -pam -o - '" + f.path.string() + "'"));
    ASSERT_TRUE(pam);
    EXPECT_EQ(pam->width, 70u);
  }
}

}  // namespace
}  // namespace ostrel::codecs::webp

namespace ostrel::codecs {
namespace {

// Through the hub's front door: metadata chunks, the animation warning and the orientation epilogue.
TEST(WebpThroughTheHub, DecodeAndEncode) {
  using testing::read_file;
  using testing::sample_path;
  auto flower = decode(read_file(sample_path("webp/flower2_icc_exif.webp")));
  ASSERT_TRUE(flower);
  EXPECT_TRUE(flower->icc_profile);
  EXPECT_TRUE(flower->metadata.exif);
  EXPECT_TRUE(flower->metadata.xmp);
  auto anim = decode(read_file(sample_path("webp/anim.webp")));
  ASSERT_TRUE(anim);
  // Exactly one warning, so any further one raised for this file fails the test too.
  ASSERT_EQ(anim->warnings.size(), 1u);
  EXPECT_TRUE(anim->warnings[0].message().starts_with("only the first of "));
  auto turned = decode(read_file(sample_path("webp/exif_orientation_6.webp")));
  ASSERT_TRUE(turned);

  EncodeOptions lossy;
  // The lossy() helper belongs to the webp namespace and is not visible here, so the option is set
  // by hand and the quality stays at its default.
  lossy.webp_lossless = false;
  auto file = encode(*flower, Format::WebP, lossy);
  ASSERT_TRUE(file);
  auto again = decode(*file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, flower->width);
  // Lossy coding changes samples, so the pixels are not compared, but the profile has to come
  // through encode and decode unchanged.
  EXPECT_EQ(again->icc_profile, flower->icc_profile);
}

}  // namespace
}  // namespace ostrel::codecs
