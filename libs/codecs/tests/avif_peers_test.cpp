// AVIF against the programs people check it with: every sample, fixture and photo (the photos
// made into AVIF by heif-enc here) decodes to the code values heif-convert writes, and the files
// written here are read back by heif-convert and ImageMagick.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "test_files.hpp"

namespace ostrel::codecs {
// Named, not anonymous: the test program compiles several test files as one.
namespace avif_peers {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Test programs of several checkouts may run at once: each process writes its own scratch files,
// and takes them away again.
struct Scratch {
  ostrel::test_support::TempFolder temp{"ostrel-avif-peers"};
  fs::path dir = temp.path();
  ~Scratch() { fs::remove_all(dir); }
  fs::path operator/(const std::string& name) const { return dir / name; }
};

// The standard output of a command; empty when it fails.
Bytes run(const std::string& command) {
  Bytes out;
  FILE* f = popen((command + " 2>/dev/null").c_str(), "r");
  if (!f) return out;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  if (pclose(f) != 0) out.clear();
  return out;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// heif-convert's PNG of the file, decoded; none when it writes none.
std::optional<Image> heif_convert(const fs::path& file, const Scratch& scratch) {
  const fs::path png = scratch / "heif-convert.png";
  fs::remove(png);
  run("heif-convert " + quoted(file) + " " + quoted(png) + " >/dev/null");
  // heif-convert leaves an empty file where libpng refuses to write (a profile it distrusts).
  if (!fs::exists(png) || fs::file_size(png) == 0) return std::nullopt;
  // As stored: heif-convert copies the EXIF block, orientation and all, into its PNG.
  DecodeOptions stored;
  stored.keep_orientation = true;
  auto image = decode_with(read_file(png), stored);
  EXPECT_TRUE(image) << file;
  return image ? std::optional(std::move(*image)) : std::nullopt;
}

std::uint16_t sample(const Image& image, std::size_t i) {
  if (image.sample == SampleType::U8) return image.pixels[i];
  std::uint16_t v;
  std::memcpy(&v, image.pixels.data() + 2 * i, 2);
  return v;
}

// The code values of the file's own depth: heif-convert shifts 10- and 12-bit values into the top of
// 16 bits, this reader widens them to the whole 16-bit range. Their depth shows in the zero low bits
// of heif-convert's samples.
bool same_code_values(const Image& ours, const Image& theirs) {
  if (ours.width != theirs.width || ours.height != theirs.height || ours.layout != theirs.layout ||
      ours.sample != theirs.sample)
    return false;
  const std::size_t n = ours.sample_count();
  if (ours.sample == SampleType::U8) return ours.pixels == theirs.pixels;
  std::uint16_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= sample(theirs, i);
  const int shift = any == 0 ? 0 : std::min(__builtin_ctz(any), 8);
  const std::uint32_t top = (1u << (16 - shift)) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t code = (std::uint32_t{sample(ours, i)} * top + 32767) / 65535;
    if (code != std::uint32_t{sample(theirs, i)} >> shift) return false;
  }
  return true;
}

// ImageMagick 6 takes an AVIF's colour (not its alpha) from libheif as YCbCr with its chroma
// halved and turns it into RGB itself: a few levels off everywhere and more at sharp colour edges,
// even for heif-enc's own lossless files (51 dB against heif-convert's PNG, at most 9 levels off).
// A wrong matrix, range or channel order comes out far below that. The PSNR of its pixels against
// ours; none when it reads another size or nothing.
std::optional<double> psnr_against_magick(const fs::path& file, const Image& ours) {
  const Bytes theirs = run("convert " + quoted(file) + " -colorspace sRGB -depth 8 rgb:-");
  const Image rgb = ours.convert(ChannelLayout::Rgb, SampleType::U8);
  if (theirs.size() != rgb.pixels.size() || theirs.empty()) return std::nullopt;
  double squares = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const double d = double(theirs[i]) - double(rgb.pixels[i]);
    squares += d * d;
  }
  if (squares == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 / (squares / double(theirs.size())));
}

TEST(AvifPeers, DecodeLikeHeifConvert) {
  OSTREL_NEED_PEERS("heif-convert", "heif-enc");
  const Scratch scratch;
  std::vector<fs::path> files = sample_files::sample_folder_files("avif");
  for (const auto& e : fs::directory_iterator(fs::path(OSTREL_CODECS_FIXTURES) / "avif"))
    if (e.path().extension() == ".avif") files.push_back(e.path());
  // Photos made into AVIF by heif-enc: 8-bit at two qualities, 12-bit from a 16-bit PNG, alpha, and
  // a portrait photo whose EXIF orientation AVIF readers leave alone.
  struct Made {
    const char* source;
    const char* options;
  };
  for (const Made m : {Made{"jpeg/iptc.jpg", "-q 60"}, Made{"jpeg/progressive3.jpg", "-q 95"},
                       Made{"png/monkey16.png", "-b 12 -q 80"}, Made{"png/pngsuite/basn6a08.png", "-q 70"},
                       Made{"jpeg/orientation/Landscape_6.jpg", "-q 40"}}) {
    const fs::path out = scratch / (fs::path(m.source).stem().string() + ".avif");
    run(std::string("heif-enc ") + m.options + " -o " + quoted(out) + " " +
        quoted(sample_files::sample_path(m.source)) + " >/dev/null");
    ASSERT_TRUE(fs::exists(out)) << "heif-enc made nothing of " << m.source;
    files.push_back(out);
  }
  int compared = 0, photos = 0;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    auto ours = decode(read_file(p));
    auto theirs = heif_convert(p, scratch);
    if (!theirs) {
      // What heif-convert cannot read (a sequence, a low-overhead file) is refused here too.
      EXPECT_FALSE(ours);
      continue;
    }
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_TRUE(same_code_values(*ours, *theirs));
    ++compared;
    photos += p.parent_path() == scratch.dir;
  }
  EXPECT_EQ(photos, 5);
  EXPECT_GE(compared, 16);
}

TEST(AvifPeers, WrittenFilesReadBackInThePeers) {
  OSTREL_NEED_PEERS("heif-convert", "convert");
  const Scratch scratch;
  auto photo = decode(testdata::read("jpeg/iptc.jpg"));
  auto deep = decode(testdata::read("png/monkey16.png"));
  ASSERT_TRUE(photo && deep);
  // The photo with alpha falling across its rows (a synthetic picture's sharp colour edges would
  // measure ImageMagick's chroma halving rather than the file).
  Image alpha = photo->convert(ChannelLayout::Rgba, SampleType::U8);
  for (std::uint32_t y = 0; y < alpha.height; ++y)
    for (std::uint32_t x = 0; x < alpha.width; ++x)
      alpha.pixels[(std::size_t{y} * alpha.width + x) * 4 + 3] = static_cast<std::uint8_t>(255 - y * 255 / alpha.height);
  ASSERT_EQ(deep->sample, SampleType::U16);
  // A picture wider than two of AV1's widest tiles, which the encoder writes in tile groups.
  Image wide = photo->convert(ChannelLayout::Rgb, SampleType::U8);
  {
    const std::uint32_t w = 8200, h = 40;
    std::vector<std::uint8_t> rows(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        std::memcpy(&rows[(std::size_t{y} * w + x) * 3],
                    &wide.pixels[(std::size_t{y} * wide.width + x % wide.width) * 3], 3);
    wide.width = w;
    wide.height = h;
    wide.pixels = std::move(rows);
  }
  EncodeOptions lossless, lossy;
  lossy.lossy_at(60);
  struct Case {
    const char* name;
    const Image& image;
    const EncodeOptions& options;
  };
  for (const Case& c : {Case{"photo_lossless", *photo, lossless}, Case{"photo_q60", *photo, lossy},
                        Case{"deep_lossless", *deep, lossless}, Case{"deep_q60", *deep, lossy},
                        Case{"alpha_lossless", alpha, lossless}, Case{"alpha_q60", alpha, lossy},
                        Case{"wide_lossless", wide, lossless}, Case{"wide_q60", wide, lossy}}) {
    SCOPED_TRACE(c.name);
    auto bytes = encode(c.image, Format::Avif, c.options);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const fs::path file = scratch / (std::string(c.name) + ".avif");
    write_file(file, *bytes);
    auto ours = decode(*bytes);
    ASSERT_TRUE(ours);
    if (c.options.avif_lossless && c.image.sample == SampleType::U8) {
      EXPECT_TRUE(ours->pixels == c.image.convert(ours->layout, SampleType::U8).pixels);
    }
    auto theirs = heif_convert(file, scratch);
    ASSERT_TRUE(theirs) << "heif-convert reads nothing of our file";
    EXPECT_TRUE(same_code_values(*ours, *theirs));
    const std::optional<double> psnr = psnr_against_magick(file, *ours);
    ASSERT_TRUE(psnr) << "ImageMagick reads another size or nothing";
    EXPECT_GT(*psnr, 40.0);
    std::printf("%s: ImageMagick %.1f dB\n", c.name, *psnr);
  }
}

}  // namespace avif_peers
}  // namespace ostrel::codecs
