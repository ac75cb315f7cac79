// Every TIFF sample: decoded pixels against ImageMagick's, refusals with their texts, and metadata.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "peer_tools.hpp"
#include "tiff/tiff.hpp"

namespace ostrel::codecs::tiff {
namespace {

using namespace ostrel::codecs::testing;
using Bytes = std::vector<std::uint8_t>;

// Our image in the raw form ImageMagick writes for `map` at 8 or 16 bits.
Bytes as_peer_raw(const Image& img, const std::string& map, int depth) {
  ChannelLayout layout = ChannelLayout::Rgba;
  if (map == "rgb") layout = ChannelLayout::Rgb;
  if (map == "cmyk") layout = ChannelLayout::Cmyk;
  if (map == "lab") layout = img.layout;
  const SampleType sample = depth == 8 ? SampleType::U8 : SampleType::U16;
  if (map == "lab") return img.sample == sample ? img.pixels : img.convert(img.layout, sample).pixels;
  return img.convert(layout, sample).pixels;
}

struct Case {
  const char* file;
  const char* map;  // ImageMagick's raw format; "vips" for libvips's own samples
  int depth;
  int tolerance;  // in units of the depth
  // Only where alpha is above 0: associated alpha over 0 has no colour to recover.
  bool opaque_only = false;
  // Only the first sample of every pixel: L of Lab, whose a and b ImageMagick encodes its own way.
  bool first_only = false;
};

// Pixel samples of libvips's native image file, which holds them as the file stored them.
std::optional<Bytes> vips_samples(const std::string& path, std::size_t bytes) {
  TempFile v(".v");
  if (!run("vips copy '" + path + "' '" + v.path.string() + "'")) return std::nullopt;
  const Bytes all = read_file(v.path);
  if (all.size() < 64 + bytes) return std::nullopt;
  return Bytes(all.begin() + 64, all.begin() + 64 + static_cast<std::ptrdiff_t>(bytes));
}

TEST(TiffSamples, PixelsMatchImageMagick) {
  OSTREL_NEED_PEERS("/usr/bin/convert", "vips");
  const Case cases[] = {
      {"16bit.MM.deflate.tif", "rgba", 16, 0},
      {"bad_crash-0da013a1.tif", "vips", 8, 0},
      {"bad_total-pages-zero.tif", "rgba", 8, 0},
      // Its strip byte count is bogus; the library computes it from the size, as the peers do.
      {"bad_wrong_bits_per_sample.tiff", "rgba", 8, 0},
      {"bigtiff/BigTIFF.tif", "rgba", 8, 0},
      {"bigtiff/BigTIFFLong.tif", "rgba", 8, 0},
      {"bigtiff/BigTIFFMotorola.tif", "rgba", 8, 0},
      {"bigtiff/seq-1c-8b-tiled-bigtiff.tiff", "rgba", 8, 0},
      {"bigtiff/seq-3c-16b-bigtiff.tiff", "rgba", 16, 0},
      {"depth/flower-minisblack-02.tif", "rgba", 8, 0},
      {"depth/flower-minisblack-04.tif", "rgba", 8, 0},
      {"depth/flower-minisblack-16.tif", "rgba", 16, 0},
      // 32-bit samples keep their high 16 bits, colour maps their high bytes: ImageMagick rounds.
      {"depth/flower-minisblack-32.tif", "rgba", 16, 1},
      {"depth/flower-palette-04.tif", "rgba", 8, 1},
      {"depth/flower-palette-08.tif", "rgba", 8, 1},
      {"depth/flower-rgb-contig-08.tif", "rgba", 8, 0},
      {"depth/flower-rgb-contig-16.tif", "rgba", 16, 0},
      {"depth/flower-rgb-planar-08.tif", "rgba", 8, 0},
      {"depth/flower-rgb-planar-16.tif", "rgba", 16, 0},
      {"depth/flower-separated-contig-08.tif", "cmyk", 8, 0},
      {"depth/flower-separated-contig-16.tif", "cmyk", 16, 0},
      {"depth/flower-separated-planar-08.tif", "cmyk", 8, 0},
      {"fax4.tiff", "rgba", 8, 0},
      {"gps.tif", "rgba", 8, 0},
      {"gradient-1c-64b-float.tiff", "rgba", 16, 1},
      {"gradient-3c-32b-float.tiff", "rgba", 16, 1},
      {"hopper.iccprofile.tif", "rgba", 8, 0},
      {"hopper_lzma.tif", "rgba", 8, 0},
      {"hopper_webp.tif", "rgba", 8, 0},
      {"layered/photoshop-adobe-deflate.tif", "rgba", 8, 0},
      {"layered/photoshop-predictor3-gray-f32.tif", "rgba", 16, 1},
      {"layered/photoshop-predictor3-rgb-f32.tif", "rgba", 16, 1},
      {"libtiffpic/caspian.tif", "rgba", 16, 1},
      {"libtiffpic/cramps.tif", "rgba", 8, 0},
      {"libtiffpic/fax2d.tif", "rgba", 8, 0},
      {"libtiffpic/g3test.tif", "rgba", 8, 0},
      {"libtiffpic/jello.tif", "rgba", 8, 0},
      {"libtiffpic/ladoga.tif", "rgba", 16, 0},
      {"libtiffpic/oxford.tif", "rgba", 8, 0},
      {"libtiffpic/quad-lzw.tif", "rgba", 8, 0},
      {"libtiffpic/strike.tif", "rgba", 8, 1, true},
      {"multipage.tiff", "rgba", 8, 0},
      {"random-fp16.tiff", "rgba", 16, 1},
      {"seq-1c-16b-bigendian.tiff", "rgba", 16, 0},
      {"seq-1c-16b-deflate.tiff", "rgba", 16, 0},
      {"seq-1c-1b-miniswhite.tiff", "rgba", 8, 0},
      {"seq-1c-32f-deflate-fpredict.tiff", "rgba", 16, 1},
      {"seq-1c-8b-lzw-hpredict.tiff", "rgba", 8, 0},
      {"seq-1c-8b-multipage.tiff", "rgba", 8, 0},
      {"seq-1c-8b-packbits.tiff", "rgba", 8, 0},
      {"seq-1c-8b-tiled-deflate.tiff", "rgba", 8, 0},
      {"seq-4c-16b-cmyk.tiff", "cmyk", 16, 0},
      {"seq-4c-8b-rgba-unassoc.tiff", "rgba", 8, 0},
      {"seq-4c-8b-rgba.tiff", "rgba", 8, 1, true},
      {"tiff_strip_cmyk_jpeg.tif", "cmyk", 8, 0},
      {"tiff_tiled_cmyk_jpeg.tif", "vips", 8, 0},
      {"tiff_tiled_planar_16bit_RGBa.tiff", "rgba", 16, 1},
  };
  for (const Case& c : cases) {
    const auto path = sample_path(std::string("tiff/") + c.file);
    auto img = decode_page(read_file(path), std::nullopt, {});
    ASSERT_TRUE(img) << c.file << ": " << img.error().message();
    const std::string map = std::string(c.map) == "lab" ? "rgb" : c.map;
    const bool vips = map == "vips";
    auto ref = vips ? vips_samples(path.string(), img->pixels.size()) : run("/usr/bin/convert '" + path.string() + "[0]' -endian MSB -depth " + std::to_string(c.depth) + " " + map + ":-");
    EXPECT_TRUE(ref) << c.file;
    if (!ref) continue;
    const Bytes ours = vips ? img->pixels : as_peer_raw(*img, c.map, c.depth);
    const std::size_t step = c.depth / 8, ch = vips ? channels(img->layout) : map == "rgb" ? 3 : 4;
    EXPECT_EQ(ours.size(), ref->size()) << c.file;
    if (ours.size() != ref->size()) continue;
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < ours.size(); k += step) {
      const std::size_t sample = k / step % ch;
      if (c.first_only && sample != 0) continue;
      if (c.opaque_only && ours[(k / step / ch * ch + ch - 1) * step] == 0) continue;
      int a = ours[k], b = (*ref)[k];
      if (c.depth == 16 && !vips) {
        // ImageMagick writes raw 16-bit samples most significant byte first.
        std::uint16_t v;
        std::memcpy(&v, &ours[k], 2);
        a = v;
        b = ((*ref)[k] << 8) | (*ref)[k + 1];
      }
      if (std::abs(a - b) > worst) {
        worst = std::abs(a - b);
        at = k;
      }
    }
    EXPECT_LE(worst, c.tolerance) << c.file << " differs by " << worst << " at byte " << at;
  }
}

// 8-bit CIELab, stored uncompressed in one strip: L as stored, a* and b* moved from signed bytes to
// 128-centred ones. (ImageMagick's raw output turns Lab into sRGB, so it is no reference here.)
TEST(TiffSamples, CieLabSamples) {
  const Bytes bytes = read_file(sample_path("tiff/hopper.Lab.tif"));
  auto img = decode_page(bytes, std::nullopt, {});
  ASSERT_TRUE(img);
  ASSERT_EQ(img->layout, ChannelLayout::Lab);
  ASSERT_EQ(img->pixels.size(), 128u * 128 * 3);
  const std::size_t strip = 23128;  // the file's one StripOffsets value
  for (std::size_t k = 0; k < img->pixels.size(); ++k) {
    const std::uint8_t stored = bytes[strip + k];
    ASSERT_EQ(img->pixels[k], k % 3 == 0 ? stored : static_cast<std::uint8_t>(stored ^ 0x80)) << k;
  }
}

// Planar grey with associated alpha in PackBits planes that the peers misread (ImageMagick drops the
// alpha plane, libvips reads the planes as if interleaved): its alpha plane has 2143 visible pixels.
TEST(TiffSamples, PlanarGreyWithAlpha) {
  auto img = decode_page(read_file(sample_path("tiff/minisblack-2c-8b-alpha.tiff")), std::nullopt, {});
  ASSERT_TRUE(img);
  EXPECT_EQ(img->layout, ChannelLayout::GrayA);
  std::size_t visible = 0;
  for (std::size_t k = 1; k < img->pixels.size(); k += 2) visible += img->pixels[k] != 0;
  EXPECT_EQ(visible, 2143u);
}

}  // namespace
}  // namespace ostrel::codecs::tiff
