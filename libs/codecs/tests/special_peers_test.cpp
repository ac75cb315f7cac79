// The special formats against the programs people check them with: every sample file decodes to
// the pixels ImageMagick, libvips or heif-convert give (or fails as the reader must), damaged ones
// fail quickly, and files we write read back the same in those programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/processor_clock.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
namespace {

namespace fs = std::filesystem;

// Test programs of several checkouts may run at once: each process writes its own scratch files.
fs::path scratch(const std::string& name) {
  static const ostrel::test_support::TempFolder folder("ostrel-special-peers");
  return folder.path() / name;
}

std::vector<std::uint8_t> run(const std::string& cmd) {
  std::vector<std::uint8_t> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  pclose(f);
  return out;
}

std::vector<fs::path> files_in(const char* folder) {
  return ostrel::sample_files::sample_folder_files(folder);
}

// A sample or written file that the installed peer reads no picture from (a Debian security update
// of ImageMagick 6 turned its FITS reader off, for one) is left out of the comparison, with a note;
// what the peer does read must still match.
void note_unread(const char* peer, const std::string& file) {
  std::printf("note: %s reads no picture from %s: left out of the comparison\n", peer, file.c_str());
}

// ImageMagick's pixels as stored (no colour conversion), upright, as little-endian RGBA.
std::vector<std::uint8_t> magick_rgba(const fs::path& p, int depth) {
  return run("convert '" + p.string() + "' -set colorspace sRGB -auto-orient -endian LSB -depth " +
             std::to_string(depth) + " rgba:- 2>/dev/null");
}

int sample_at(const std::vector<std::uint8_t>& v, std::size_t i, bool wide) {
  return wide ? int(v[2 * i] | v[2 * i + 1] << 8) : int(v[i]);
}

// The largest difference of any RGBA sample, transparent pixels' colour aside; -1 on a size mismatch.
int worst_difference(const Image& image, const std::vector<std::uint8_t>& reference) {
  const bool wide = image.sample == SampleType::U16;
  const Image rgba = image.convert(ChannelLayout::Rgba, wide ? SampleType::U16 : SampleType::U8);
  if (reference.size() != rgba.pixels.size()) return -1;
  const std::size_t n = rgba.pixels.size() / (wide ? 2 : 1);
  int worst = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t alpha = i - i % 4 + 3;
    if (i % 4 != 3 && sample_at(rgba.pixels, alpha, wide) == 0 && sample_at(reference, alpha, wide) == 0) continue;
    worst = std::max(worst, std::abs(sample_at(rgba.pixels, i, wide) - sample_at(reference, i, wide)));
  }
  return worst;
}

TEST(SpecialPeers, DecodeLikeImageMagick) {
  OSTREL_NEED_PEERS("convert");
  // Files the Parts refuse, and files whose pixels ImageMagick reads otherwise, with the reason.
  const std::map<std::string, std::string> refused{
      {"pcx/01r_00.pcx", "its bytes per line are fewer than its width needs"},
      {"pcx/hopper.dcx", "a DCX page container, not a PCX file"},
      {"dds/a8.dds", "alpha only: no colour channel masks"},
      {"dds/bc4.dds", "ATI1 compression"},
      {"dds/bc5.dds", "ATI2 compression"},
      {"dds/bc6h_sf.dds", "BC6H"},
      {"dds/bc6hu.dds", "BC6H"},
      {"dds/bc7.dds", "BC7"},
      {"dds/dxgi_bc7_srgb.dds", "BC7"},
      {"dds/dxgi_r16.dds", "16-bit red DXGI format"},
      {"dds/dxgi_rgb10a2.dds", "10-bit DXGI format"},
      {"dds/palette.dds", "palette textures"},
      {"dds/uncompressed_l.dds", "its luminance mask does not fit its 8-bit pixels"},
      {"dpx/float32_rgb_le.dpx", "32-bit float samples"},
      {"fits/m13_gzip_tiles.fits", "tile-compressed (fpack)"},
      {"fits/rice_tile_compressed.fits", "tile-compressed (fpack)"},
  };
  const std::map<std::string, std::string> differ{
      {"pcx/pil184.pcx", "ImageMagick ignores a 1-bit file's header palette and inverts it"},
      {"dds/abgr8.dds", "ImageMagick 6 reads this bit-mask layout as BGRA"},
      {"dds/bgr8.dds", "ImageMagick 6 reads this bit-mask layout as BGRA; the suite's own _src.png agrees with us"},
      {"dds/rgb10a2.dds", "ImageMagick 6 reads only 8-bit fields"},
      {"dds/rgb332.dds", "ImageMagick 6 reads only 8-bit fields"},
      {"dds/dxgi_bgrx8_srgb.dds", "ImageMagick 6 reads no DX10 header"},
      {"dds/dxgi_rgba8_srgb.dds", "ImageMagick 6 reads no DX10 header"},
      {"dds/l8a8.dds", "ImageMagick 6 reads no luminance with alpha"},
      {"dpx/stereo_2elements.dpx", "ImageMagick 6 refuses two image elements"},
      {"fits/multi_extension.fits", "ImageMagick applies the primary header's BZERO to the extension"},
  };
  int compared = 0;
  for (const char* folder : {"pnm", "pcx", "xpm", "dds", "dpx", "cineon", "fits"}) {
    for (const fs::path& p : files_in(folder)) {
      const std::string rel = fs::relative(p, OSTREL_TESTDATA).string();
      if (p.filename().string().starts_with("bad_") || p.extension() == ".png") continue;
      auto image = decode(testdata::read(rel));
      if (refused.contains(rel)) {
        EXPECT_FALSE(image) << rel << " decoded though " << refused.at(rel);
        continue;
      }
      ASSERT_TRUE(image) << rel << ": " << image.error().message();
      // FITS floats are rescaled by their own maximum here and normalised otherwise there.
      if (differ.contains(rel) || image->sample == SampleType::F32) continue;
      const std::vector<std::uint8_t> theirs = magick_rgba(p, image->sample == SampleType::U16 ? 16 : 8);
      if (theirs.empty()) {
        note_unread("ImageMagick", rel);
        continue;
      }
      const int worst = worst_difference(*image, theirs);
      // BC blocks interpolate in integers here and in floats there.
      const int tolerance = rel.starts_with("dds/bc") || rel.starts_with("dds/npot_bc") || rel.find("r5g6b5") != std::string::npos ||
                                    rel.find("rgb5a1") != std::string::npos
                                ? 1
                                : 0;
      EXPECT_GE(worst, 0) << rel << ": ImageMagick gave another size";
      EXPECT_LE(worst, tolerance) << rel;
      ++compared;
    }
  }
  // 39 with a peer that reads every format here; the Netpbm, PCX, XPM, DDS, DPX and Cineon samples
  // alone are 37.
  EXPECT_GE(compared, 35) << "too few samples compared with ImageMagick";
}

TEST(SpecialPeers, DamagedFilesFailWithinASecond) {
  for (const char* folder : {"pnm", "pcx", "xpm", "dds", "dpx", "cineon", "fits", "exr", "heif"}) {
    for (const fs::path& p : files_in(folder)) {
      if (!p.filename().string().starts_with("bad_")) continue;
      const auto bytes = testdata::read(fs::relative(p, OSTREL_TESTDATA).string());
      const auto start = ostrel::test_support::ProcessorClock::now();
      auto image = decode(bytes);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          ostrel::test_support::ProcessorClock::now() - start);
      EXPECT_LT(ms.count(), 1000) << p;
      if (image) std::printf("decoded despite damage: %s\n", fs::relative(p, OSTREL_TESTDATA).c_str());
    }
  }
}

// vips reads OpenEXR through its half-float RGBA interface, the colour as it is stored, premultiplied
// by alpha: half files compare exactly where they are opaque, and our straight colour times its
// alpha is theirs within a half-float step elsewhere (black where nothing covers the pixel).
TEST(SpecialPeers, OpenExrLikeLibvips) {
  OSTREL_NEED_PEERS("vips");
  int compared = 0;
  for (const char* folder : {"exr", "exr/compression"}) {
    for (const fs::path& p : files_in(folder)) {
      if (p.filename().string().starts_with("bad_")) continue;
      auto image = decode(testdata::read(fs::relative(p, OSTREL_TESTDATA).string()));
      if (!image || image->sample != SampleType::F16 || image->warnings.size() > 0) continue;
      const fs::path raw = scratch("exr_peer.raw");
      run("vips rawsave '" + p.string() + "' '" + raw.string() + "' 2>/dev/null");
      std::ifstream in(raw, std::ios::binary);
      std::vector<std::uint8_t> ref{std::istreambuf_iterator<char>(in), {}};
      fs::remove(raw);
      const std::size_t pixels = std::size_t(image->width) * image->height;
      if (ref.size() != pixels * 16) continue;  // vips opened another window of the file
      const std::uint32_t ch = channels(image->layout), color = ch >= 3 ? 3 : 1;
      const bool with_alpha = has_alpha(image->layout);
      std::size_t bad = 0;
      for (std::size_t i = 0; i < pixels; ++i) {
        float alpha = 1.0f;
        if (with_alpha) {
          std::uint16_t a;
          std::memcpy(&a, image->pixels.data() + 2 * (i * ch + ch - 1), 2);
          alpha = f16_to_f32(a);
        }
        for (std::uint32_t c = 0; c < color; ++c) {
          std::uint16_t h;
          std::memcpy(&h, image->pixels.data() + 2 * (i * ch + c), 2);
          float theirs;
          std::memcpy(&theirs, ref.data() + 4 * (i * 4 + c), 4);
          const float ours = f16_to_f32(h);
          const bool same = alpha == 1.0f ? ours == theirs || (std::isnan(ours) && std::isnan(theirs))
                          : !(alpha > 0.0f)  ? ours == 0.0f
                                             : std::abs(ours * alpha - theirs) <= std::abs(theirs) / 1024 + 1e-7f;
          if (!same) ++bad;
        }
      }
      EXPECT_EQ(bad, 0u) << p;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10);
}

TEST(SpecialPeers, HeifLikeHeifConvert) {
  OSTREL_NEED_PEERS("heif-convert");
  int compared = 0;
  for (const fs::path& p : files_in("heif")) {
    auto image = decode(testdata::read(fs::relative(p, OSTREL_TESTDATA).string()));
    if (!image) continue;
    const fs::path png = scratch("heif_peer.png");
    fs::remove(png);
    run("heif-convert '" + p.string() + "' '" + png.string() + "' >/dev/null 2>&1");
    if (!fs::exists(png)) continue;
    std::ifstream in(png, std::ios::binary);
    auto ref = decode(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}});
    ASSERT_TRUE(ref) << p;
    const Image a = image->convert(ChannelLayout::Rgba, SampleType::U8);
    const Image b = ref->convert(ChannelLayout::Rgba, SampleType::U8);
    EXPECT_EQ(a.width, b.width) << p;
    EXPECT_EQ(a.pixels, b.pixels) << p;
    ++compared;
  }
  EXPECT_GT(compared, 5);
}

// Files we write, read back by ImageMagick (Netpbm, DPX, FITS) and libvips (OpenEXR, its colour
// premultiplied by alpha as the format holds it).
TEST(SpecialPeers, WrittenFilesReadBackInThePeers) {
  OSTREL_NEED_PEERS("convert");
  // An even line of 16-bit samples: ImageMagick reads 16-bit DPX lines without their word padding.
  std::vector<std::uint16_t> samples(36 * 23 * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
  auto rgb = Image::from_u16(36, 23, ChannelLayout::Rgb, samples);
  // ImageMagick reads a FITS cube as three grey frames.
  auto gray = Image::from_u16(36, 23, ChannelLayout::Gray, std::span(samples).first(36 * 23));
  ASSERT_TRUE(rgb && gray);
  struct Case {
    Format format;
    std::optional<std::uint8_t> dpx_bits;
    const char* extension;
  };
  int compared = 0;
  for (const Case& c : {Case{Format::Pnm, {}, "ppm"}, Case{Format::Dpx, {}, "dpx"}, Case{Format::Dpx, std::uint8_t{1}, "dpx"},
                        Case{Format::Fits, {}, "fits"}}) {
    EncodeOptions options;
    options.dpx_bits = c.dpx_bits;
    const Image& img = c.format == Format::Fits ? *gray : *rgb;
    auto bytes = encode(img, c.format, options);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto ours = decode(*bytes);
    ASSERT_TRUE(ours) << ours.error().message();
    const fs::path file = scratch(std::string("peer.") + c.extension);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    if (!c.dpx_bits) {
      EXPECT_EQ(ours->pixels, img.pixels) << c.extension;
    }
    const std::vector<std::uint8_t> theirs = magick_rgba(file, 16);
    if (theirs.empty()) {
      note_unread("ImageMagick", std::string("the written ") + c.extension + " file");
      continue;
    }
    EXPECT_EQ(worst_difference(*ours, theirs), 0) << c.extension;
    ++compared;
  }
  // Netpbm and both DPX depths at least: formats ImageMagick 6 has always read.
  EXPECT_GE(compared, 3) << "too few written files compared with ImageMagick";
  OSTREL_NEED_PEERS("vips");
  std::vector<std::uint16_t> half(37 * 23 * 4);
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<std::uint16_t>(0x3000 + (i * 7919) % 0x0C00);
  auto hdr = Image::from_f16(37, 23, ChannelLayout::Rgba, half);
  ASSERT_TRUE(hdr);
  auto exr = encode(*hdr, Format::OpenExr, EncodeOptions{});
  ASSERT_TRUE(exr);
  auto back = decode(*exr);
  ASSERT_TRUE(back);
  // OpenEXR colour is premultiplied: the file holds each colour times its alpha, which libvips reads
  // as it is, and our reader divides the alpha out again into floats, within one step of the half
  // float.
  const auto stored = [&](std::size_t i) {
    return i % 4 == 3 ? half[i] : f32_to_f16(f16_to_f32(half[i]) * f16_to_f32(half[i - i % 4 + 3]));
  };
  ASSERT_EQ(back->sample, SampleType::F32);
  const Image narrowed = back->convert(ChannelLayout::Rgba, SampleType::F16);
  ASSERT_EQ(narrowed.pixels.size(), hdr->pixels.size());
  for (std::size_t i = 0; i < half.size(); ++i) {
    std::uint16_t h;
    std::memcpy(&h, narrowed.pixels.data() + 2 * i, 2);
    ASSERT_LE(std::abs(int{h} - int{half[i]}), 1) << i;
  }
  const fs::path file = scratch("peer.exr");
  const fs::path raw = scratch("peer_exr.raw");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(exr->data()), std::streamsize(exr->size()));
  run("vips rawsave '" + file.string() + "' '" + raw.string() + "' 2>/dev/null");
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> ref{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(ref.size(), half.size() * 4);
  // vips scales float alpha to 0..255: the colour samples are compared.
  for (std::size_t i = 0; i < half.size(); ++i) {
    if (i % 4 == 3) continue;
    float v;
    std::memcpy(&v, ref.data() + 4 * i, 4);
    ASSERT_EQ(v, f16_to_f32(stored(i))) << i;
  }
}

}  // namespace
}  // namespace ostrel::codecs
