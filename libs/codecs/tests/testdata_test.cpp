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

#include <unistd.h>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

using namespace ostrel::codecs;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Debian's ImageMagick 6 by its own name, whichever convert comes first on PATH.
const char* magick() { return "/usr/bin/convert-im6.q16"; }

// ImageMagick's first frame, composed on its page, as 8- or 16-bit RGBA (16-bit little-endian).
std::optional<std::vector<std::uint8_t>> reference_rgba(const fs::path& p, std::uint32_t w, std::uint32_t h,
                                                        int depth) {
  // PNG samples are taken as stored: gAMA must not make ImageMagick convert them.
  const std::string as_stored = p.extension() == ".png" ? " -set colorspace sRGB" : "";
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 " + std::string(magick()) + " '" + p.string() + "'" + as_stored +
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
    for (const fs::path& p : ostrel::sample_files::sample_folder_files(folder, true))
      if (p.extension() != ".md") out.push_back(p);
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
  OSTREL_NEED_PEERS(magick());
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
      {"tga/truevision/utc16.tga", "the extension area says the alpha bit is no alpha; ImageMagick takes it for one"},
      {"tga/truevision/utc32.tga", "the extension area says the alpha byte is no alpha; ImageMagick takes it for one"},
  };
  // ImageMagick 6 and libvips 8.14 read no QOI: those files are checked against their PNG twins.
  const std::vector<fs::path> files = files_of({"png", "jpeg", "gif", "bmp", "tga", "ico", "hdr"});
  std::vector<std::string> failures(files.size());
  std::vector<char> compared(files.size(), 0);
  // One ImageMagick process per file: they run side by side.
  ostrel::base::parallel_for(files.size(), [&](std::size_t k) {
    const fs::path& p = files[k];
    if (is_bad(p)) return;
    const auto bytes = read_file(p);
    auto image = decode(bytes);
    const std::string rel = fs::relative(p, OSTREL_TESTDATA).string();
    const bool questionable = rel.find("/questionable/") != std::string::npos;
    if (!image && (known.contains(rel) || questionable)) return;
    if (!image) {
      failures[k] = rel + ": " + image.error().message();
      return;
    }
    // The questionable bitmaps of the BMP suite are those readers may read differently.
    if (image->sample == SampleType::F32 || known.contains(rel) || questionable) return;
    const bool wide = image->sample == SampleType::U16;
    const Image rgba = image->convert(ChannelLayout::Rgba, wide ? SampleType::U16 : SampleType::U8);
    const auto ref = reference_rgba(p, rgba.width, rgba.height, wide ? 16 : 8);
    if (!ref) {
      failures[k] = rel + ": ImageMagick gave another size than " + std::to_string(rgba.width) + "x" +
                    std::to_string(rgba.height);
      return;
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
    if (worst > (lossy ? 2 : fields ? 1 : 0))
      failures[k] = rel + " differs by " + std::to_string(worst) + " at pixel " + std::to_string(worst_at / 4) +
                    " channel " + std::to_string(worst_at % 4);
    compared[k] = 1;
  });
  for (const std::string& f : failures)
    if (!f.empty()) ADD_FAILURE() << f;
  EXPECT_GT(std::count(compared.begin(), compared.end(), 1), 200);
}

TEST(Testdata, DamagedFilesFailCleanly) {
  // Hostile files are refused by the budget before anything large is allocated.
  const std::pair<const char*, const char*> refusals[] = {
      {"png/bad_bomb.png", "limit exceeded: 2147395600 pixels exceed max 1073741824"},
      {"jpeg/bad_bomb_65500.jpg", "limit exceeded: 4290250000 pixels exceed max 1073741824"},
      {"bmp/extra/bad_bomb_65535.bmp", "limit exceeded: Memory limit exceeded"},
      {"tga/bad_bomb_65535.tga", "limit exceeded: Memory limit exceeded"},
      {"hdr/bad_bomb_40000.hdr", "limit exceeded: Memory limit exceeded"},
      {"ico/bad_bomb_png_46340.ico", "limit exceeded: 2147395600 pixels exceed max 1073741824"},
      {"bmp/bmpsuite/bad/reallybig.bmp", "limit exceeded: Image size exceeds limit"},
      {"gif/bad_zero_width.gif", "invalid image: zero-sized image 0x32"},
      {"jpeg/bad_missing-sof.jpg", "Jpeg: malformed data: the file ends before any image data"},
      {"bmp/bmpsuite/bad/shortfile.bmp", "Bmp: malformed data: BMP pixel data is truncated"},
      {"tga/bad_cross_scan_line_truncated.tga", "Tga: malformed data: TGA pixel data is truncated"},
  };
  for (auto [file, message] : refusals) {
    const fs::path p = ostrel::sample_files::sample_path(file);
    auto image = decode(read_file(p));
    ASSERT_FALSE(image) << file;
    EXPECT_EQ(image.error().message(), message) << file;
  }
  // A JPEG cut inside its scan opens whole, with the truncation noted.
  {
    auto image = decode(ostrel::sample_files::read_sample("jpeg/bad_truncated.jpg"));
    ASSERT_TRUE(image);
    ASSERT_FALSE(image->warnings.empty());
    EXPECT_EQ(image->warnings[0].message(),
              "JPEG data ends early (the file is truncated or damaged); part of the image is missing");
  }
  // The rest: some still hold a usable image (a damaged trailing chunk, a bad EXIF block); none may
  // crash or run away. A tighter budget than the default keeps the 2 GiB screen of
  // gif/bad_idx_overflow.gif (within the default budget) out of the test's time.
  DecodeOptions options;
  options.limits.max_alloc = 256 << 20;
  for (const fs::path& p : files_of({"png", "jpeg", "gif", "bmp", "tga", "ico", "qoi", "hdr"}))
    if (is_bad(p)) (void)decode_with(read_file(p), options);
}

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
    const fs::path pa = ostrel::sample_files::sample_path(a), pb = ostrel::sample_files::sample_path(b);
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

TEST(Testdata, GifFramesProbesAndBudgets) {
  const fs::path p = ostrel::sample_files::sample_path("gif/dispose_bgnd.gif");
  const auto bytes = read_file(p);
  auto frames = decode_gif_frames(bytes, {});
  ASSERT_TRUE(frames) << frames.error().message();
  ASSERT_EQ(frames->size(), 5u);
  EXPECT_EQ(frames->front().delay_ms, 1000u);
  EXPECT_EQ(frames->back().image.width, 100u);
  auto first = decode(bytes);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixels, frames->front().image.pixels);
  EXPECT_EQ(first->warnings.front().message(), "only the first of 5 frames was imported");
  EXPECT_EQ(probe_size(bytes), (std::pair<std::uint32_t, std::uint32_t>{100, 100}));

  Limits tight;
  tight.max_alloc = 100000;  // 40,000 bytes a frame: the third does not fit
  EXPECT_EQ(decode_gif_frames(bytes, tight).error().message(),
            "limit exceeded: 3 frames of 100x100 exceed max_alloc 100000");
  Limits narrow;
  narrow.max_width = 99;
  EXPECT_EQ(decode_gif_frames(bytes, narrow).error().message(), "limit exceeded: Image size exceeds limit");

  // Cut inside the third frame: two frames, the first warning that the data ends early.
  std::size_t descriptors = 0, cut = 0;
  const std::size_t table = (bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0;
  for (std::size_t i = 13 + table; i < bytes.size(); ++i)
    if (bytes[i] == 0x2C && bytes[i - 1] == 0 && ++descriptors == 3) {
      cut = i + 20;
      break;
    }
  ASSERT_GT(cut, 0u);
  auto partial = decode_gif_frames(std::span(bytes).first(cut), {});
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->size(), 2u);
  EXPECT_EQ(partial->front().image.warnings.front().message(),
            "GIF data ends early (the file is truncated or damaged); part of the image is missing");

  const auto png = ostrel::sample_files::read_sample("png/pngsuite/basn2c08.png");
  EXPECT_EQ(probe_size(png).error().message(), "Png: no header-only size probe");
}

// A file's headers declare the picture its decode gives, before a pixel is decoded: its size as
// stored, and the layout and sample type of its pixels, on every sample file that decodes (half
// floats, which a document holds as 32-bit floats, may be declared as either). A PNG's text after
// its image data, a GIF's later frames or an EXIF block are no part of it.
TEST(Testdata, HeadersDeclareWhatTheirFilesDecodeTo) {
  DecodeOptions stored;
  stored.keep_orientation = true;
  std::size_t declared = 0;
  std::set<Format> formats;
  for (const fs::path& p : files_of({"png", "jpeg", "tiff", "webp", "gif", "bmp", "tga", "ico", "qoi", "hdr", "exr",
                                     "pnm"})) {
    const auto bytes = read_file(p);
    const auto format = format::detect(bytes);
    if (!format) continue;
    const auto image = decode_as_with(*format, bytes, stored);
    const auto header = declared_image(*format, bytes);
    if (!image || !header) continue;
    ++declared;
    formats.insert(*format);
    const auto as_held = [](SampleType s) { return s == SampleType::F16 ? SampleType::F32 : s; };
    EXPECT_EQ(std::pair(header->width, header->height), std::pair(image->width, image->height)) << p;
    EXPECT_EQ(header->layout, image->layout) << p;
    EXPECT_EQ(as_held(header->sample), as_held(image->sample)) << p;
  }
  EXPECT_GT(declared, 450u);
  EXPECT_EQ(formats.size(), 12u);
}

// What our writers produce, read back by ImageMagick.
TEST(Testdata, ImageMagickReadsOurFiles) {
  OSTREL_NEED_PEERS(magick());
  const std::uint32_t w = 33, h = 17;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 5 * 60);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = (i / 4) % 7 == 0 ? 0 : 255;
  const Image image = *Image::from_raw(w, h, ChannelLayout::Rgba, SampleType::U8, px);
  const ostrel::test_support::TempFolder dir("ostrel-writer");
  for (auto [format, ext] : {std::pair{Format::Png, ".png"}, {Format::Bmp, ".bmp"}, {Format::Tga, ".tga"},
                             {Format::Ico, ".ico"}, {Format::Gif, ".gif"}, {Format::Jpeg, ".jpg"}}) {
    auto bytes = encode(image, format, {});
    ASSERT_TRUE(bytes) << ext;
    const fs::path p = dir.path() / ("writer" + std::string(ext));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto ref = reference_rgba(p, w, h, 8);
    fs::remove(p);
    ASSERT_TRUE(ref) << ext;
    const Image ours = decode(*bytes)->convert(ChannelLayout::Rgba, SampleType::U8);
    int worst = 0;
    for (std::size_t i = 0; i < ref->size(); ++i) {
      if (i % 4 != 3 && (*ref)[i - i % 4 + 3] == 0 && ours.pixels[i - i % 4 + 3] == 0) continue;
      worst = std::max(worst, std::abs(int(ours.pixels[i]) - int((*ref)[i])));
    }
    EXPECT_LE(worst, format == Format::Jpeg ? 2 : 0) << ext;
    if (format != Format::Jpeg && format != Format::Gif) {
      // Lossless writers: ImageMagick sees the very pixels written (transparent ones aside).
      for (std::size_t i = 0; i < px.size(); ++i)
        if (px[i - i % 4 + 3] != 0) { ASSERT_EQ((*ref)[i], px[i]) << ext << " sample " << i; }
    }
  }
}
