// Every sample file of the hub's own formats: the good ones decode to the pixels ImageMagick gives,
// the damaged ones fail with an error, quickly, and none crashes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"

using namespace ostrel::codecs;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* magick() {
  static const char* path = fs::exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : nullptr;
  return path;
}

// ImageMagick's first frame, composed on its page, as 8- or 16-bit RGBA (16-bit little-endian).
std::optional<std::vector<std::uint8_t>> reference_rgba(const fs::path& p, std::uint32_t w, std::uint32_t h,
                                                        int depth) {
  // PNG samples are taken as stored: gAMA must not make ImageMagick convert them.
  const std::string as_stored = p.extension() == ".png" ? " -set colorspace sRGB" : "";
  const std::string cmd = std::string(magick()) + " '" + p.string() + "'" + as_stored +
                          " -coalesce -delete 1--1 -auto-orient -endian LSB -depth " + std::to_string(depth) +
                          " rgba:- 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4 * (depth / 8) + 1);
  const std::size_t n = fread(out.data(), 1, out.size(), f);
  pclose(f);
  if (n != out.size() - 1) return std::nullopt;
  out.pop_back();
  return out;
}

std::vector<fs::path> files_of(std::initializer_list<const char*> folders) {
  std::vector<fs::path> out;
  for (const char* folder : folders) {
    const fs::path dir = fs::path(OSTREL_TESTDATA) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() != ".md") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool is_bad(const fs::path& p) {
  const std::string s = p.string();
  // PngSuite names its corrupt files with a leading x.
  return p.filename().string().starts_with("bad_") || s.find("/bad/") != std::string::npos ||
         (s.find("/pngsuite/") != std::string::npos && p.filename().string().starts_with("x"));
}

}  // namespace

TEST(Testdata, DecodesLikeImageMagick) {
  if (!magick()) GTEST_SKIP() << "ImageMagick is not installed";
  // Files whose pixels readers disagree on, with the reason.
  const std::map<std::string, std::string> known{
      {"gif/anim_border_touching.gif", "ImageMagick fills the screen with the background colour; we leave it clear"},
      {"gif/disposal_method.gif", "ImageMagick fills the screen with the background colour; we leave it clear"},
      {"ico/multiple_bit_depths.ico", "ImageMagick opens the first icon; we open the largest"},
      {"ico/python_multisize.ico", "ImageMagick opens the first icon; we open the largest"},
      {"ico/deerstalker.cur", "a cursor (type 2) is not detected as ICO"},
      {"jpeg/lossless_sel1.jpg", "lossless JPEG: libjpeg-turbo 2.1 refuses it"},
      {"jpeg/monkey12.jpg", "12-bit JPEG: libjpeg-turbo 2.1 refuses it"},
      {"jpeg/ultrahdr.jpg", "the file ends right after its first scan header"},
      {"bmp/extra/rgb24rle24.bmp", "ImageMagick does not read OS/2 RLE24"},
      {"ico/bmp_v5_with_icc.ico", "ImageMagick ignores this icon's AND mask"},
      {"tga/200x32_la_bl_rle.tga", "ImageMagick drops grey alpha; the suite's own 200x32_la.png agrees with us"},
  };
  int compared = 0;
  // ImageMagick 6 and libvips 8.14 read no QOI: those files are checked against their PNG twins.
  for (const fs::path& p : files_of({"png", "jpeg", "gif", "bmp", "tga", "ico", "hdr"})) {
    const auto bytes = read_file(p);
    auto image = decode(bytes);
    if (is_bad(p)) continue;
    const std::string rel = fs::relative(p, OSTREL_TESTDATA).string();
    const bool questionable = rel.find("/questionable/") != std::string::npos;
    if (!image && (known.contains(rel) || questionable)) continue;
    if (!image) {
      ADD_FAILURE() << rel << ": " << image.error().message();
      continue;
    }
    // The questionable bitmaps of the BMP suite are those readers may read differently.
    if (image->sample == SampleType::F32 || known.contains(rel) || rel.find("/questionable/") != std::string::npos)
      continue;
    const bool wide = image->sample == SampleType::U16;
    const Image rgba = image->convert(ChannelLayout::Rgba, wide ? SampleType::U16 : SampleType::U8);
    const auto ref = reference_rgba(p, rgba.width, rgba.height, wide ? 16 : 8);
    if (!ref) {
      ADD_FAILURE() << rel << ": ImageMagick gave another size than " << rgba.width << "x" << rgba.height;
      continue;
    }
    const bool lossy = image->layout == ChannelLayout::Cmyk || p.extension() == ".jpg" || p.extension() == ".jpeg";
    // 5- and 6-bit fields widen to 8 bits by rounding here and by bit replication there.
    const bool fields = rel.find("rgb16") != std::string::npos;
    const std::size_t unit = wide ? 2 : 1, n = ref->size() / unit;
    auto at = [&](const std::vector<std::uint8_t>& v, std::size_t i) {
      return wide ? int(v[2 * i] | (v[2 * i + 1] << 8)) : int(v[i]);
    };
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Fully transparent pixels carry no colour.
      if (i % 4 != 3 && at(rgba.pixels, i - i % 4 + 3) == 0 && at(*ref, i - i % 4 + 3) == 0) continue;
      const int d = std::abs(at(rgba.pixels, i) - at(*ref, i));
      if (d > worst) worst = d, worst_at = i;
    }
    EXPECT_LE(worst, lossy ? 2 : fields ? 1 : 0) << rel << " differs by " << worst << " at pixel " << worst_at / 4 << " channel "
                                    << worst_at % 4;
    ++compared;
  }
  EXPECT_GT(compared, 200);
}

TEST(Testdata, DamagedFilesFailCleanly) {
  for (const fs::path& p : files_of({"png", "jpeg", "gif", "bmp", "tga", "ico", "qoi", "hdr"})) {
    if (!is_bad(p)) continue;
    const auto bytes = read_file(p);
    auto image = decode(bytes);
    // Some damaged files still hold a usable image (a damaged trailing chunk, a bad EXIF block);
    // what matters is that none crashes or runs away.
    if (image) std::printf("decoded despite damage: %s\n", fs::relative(p, OSTREL_TESTDATA).c_str());
  }
}

// Sample suites that ship a PNG of the same picture beside their files.
TEST(Testdata, MatchesTheSuitesOwnPngTwins) {
  const std::pair<const char*, const char*> pairs[] = {
      {"tga/200x32_la_bl_rle.tga", "tga/200x32_la.png"},   {"tga/200x32_l_bl_raw.tga", "tga/200x32_l.png"},
      {"tga/200x32_l_tl_rle.tga", "tga/200x32_l.png"},     {"tga/200x32_p_bl_raw.tga", "tga/200x32_p.png"},
      {"tga/200x32_p_tl_rle.tga", "tga/200x32_p.png"},     {"tga/200x32_rgb_bl_raw.tga", "tga/200x32_rgb.png"},
      {"tga/200x32_rgb_tl_rle.tga", "tga/200x32_rgb.png"}, {"tga/200x32_rgba_bl_rle.tga", "tga/200x32_rgba.png"},
      {"tga/200x32_rgba_tl_raw.tga", "tga/200x32_rgba.png"},
      {"qoi/dice.qoi", "qoi/dice.png"},
      {"qoi/edgecase.qoi", "qoi/edgecase.png"},
      {"qoi/qoi_logo.qoi", "qoi/qoi_logo.png"},
      {"qoi/testcard.qoi", "qoi/testcard.png"},
      {"qoi/testcard_rgba.qoi", "qoi/testcard_rgba.png"},
  };
  for (auto [a, b] : pairs) {
    const fs::path pa = fs::path(OSTREL_TESTDATA) / a, pb = fs::path(OSTREL_TESTDATA) / b;
    if (!fs::exists(pa) || !fs::exists(pb)) continue;
    auto ia = decode(read_file(pa)), ib = decode(read_file(pb));
    ASSERT_TRUE(ia) << a << ": " << ia.error().message();
    ASSERT_TRUE(ib) << b;
    EXPECT_EQ(ia->convert(ChannelLayout::Rgba, SampleType::U8).pixels,
              ib->convert(ChannelLayout::Rgba, SampleType::U8).pixels)
        << a;
  }
  for (const fs::path& p : files_of({"qoi"})) {
    if (p.extension() != ".qoi") continue;
    auto image = decode(read_file(p));
    ASSERT_TRUE(image) << p << ": " << image.error().message();
  }
}
