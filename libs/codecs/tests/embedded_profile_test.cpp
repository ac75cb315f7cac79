// Crafted colour profiles embedded in every format that carries one, read back whole and band by
// band: a profile is kept byte for byte only when it is whole and of the picture's colours, else
// it is dropped with one warning, and nothing written from the picture claims it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/testing/crafted_profiles.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "gif_extensions.hpp"
#include "peer_tools.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using K = cms::ColorSpace::Kind;

Image picture(L layout) {
  const std::uint32_t w = 16, h = 8;
  const std::size_t n = bytes_per_pixel(layout, SampleType::U8);
  Bytes px(w * h * n);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 % 251);
  if (layout == L::Lab)
    for (std::size_t i = 0; i < px.size(); i += 3) px[i + 1] = px[i + 2] = 128;
  return *Image::from_raw(w, h, layout, SampleType::U8, std::move(px));
}

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// libpng checks a profile before it writes one, so the chunk is made here: after IHDR, as the
// format asks.
Bytes png_with_iccp(const Bytes& png, const Bytes& profile) {
  uLongf packed_size = compressBound(static_cast<uLong>(profile.size()));
  Bytes packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, profile.data(), static_cast<uLong>(profile.size()), 6),
            Z_OK);
  packed.resize(packed_size);
  Bytes body = {'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};
  body.insert(body.end(), packed.begin(), packed.end());
  Bytes chunk;
  put_be32(chunk, static_cast<std::uint32_t>(body.size() - 4));
  chunk.insert(chunk.end(), body.begin(), body.end());
  put_be32(chunk, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// libpng checks a profile and our GIF writer writes none, so theirs are put in by hand.
Bytes file_with(L layout, Format format, const Bytes& profile) {
  Image image = picture(layout);
  const bool by_hand = format == Format::Png || format == Format::Gif;
  if (!by_hand) image.icc_profile = profile;
  auto file = encode(image, format, EncodeOptions{});
  EXPECT_TRUE(file) << file.error().message();
  if (!file) return {};
  if (format == Format::Gif) return gif_blocks::gif_with(*file, gif_blocks::gif_icc(profile));
  return format == Format::Png ? png_with_iccp(*file, profile) : *file;
}

std::size_t damaged_count(const std::vector<DecodeWarning>& warnings) {
  return static_cast<std::size_t>(
      std::count(warnings.begin(), warnings.end(), DecodeWarning::DamagedProfile{}));
}

struct Target {
  Format format;
  L layout;
  K space;  // of the profiles kept
};

// Each format in each colour it writes with a profile.
constexpr Target TARGETS[] = {
    {Format::Jpeg, L::Rgb, K::Rgb},   {Format::Jpeg, L::Gray, K::Gray}, {Format::Jpeg, L::Cmyk, K::Cmyk},
    {Format::Tiff, L::Rgb, K::Rgb},   {Format::Tiff, L::Gray, K::Gray}, {Format::Tiff, L::Cmyk, K::Cmyk},
    {Format::Tiff, L::Lab, K::Lab},   {Format::WebP, L::Rgb, K::Rgb},   {Format::Avif, L::Rgb, K::Rgb},
    {Format::Png, L::Rgb, K::Rgb},    {Format::Png, L::Gray, K::Gray},  {Format::Gif, L::Rgba, K::Rgb},
};

// The writers that copy a profile; each is asked to write the picture as it came.
constexpr Format WRITERS[] = {Format::Tiff, Format::Png, Format::Jpeg};

bool writes(Format format, L layout) {
  const auto& layouts = format::caps(format).layouts;
  return std::find(layouts.begin(), layouts.end(), layout) != layouts.end();
}

TEST(EmbeddedProfiles, KeptWholeAndForTheirColoursElseDroppedAndSaid) {
  const auto crafted = cms::testing::crafted_profiles();
  std::vector<std::string> wrongly_kept, wrongly_dropped, copied;
  for (const Target& t : TARGETS) {
    const std::string where = std::string(name(t.format)) + " " + std::string(debug_name(t.layout));
    for (const auto& c : crafted) {
      SCOPED_TRACE(where + ": " + c.name);
      const Bytes file = file_with(t.layout, t.format, c.bytes);
      // libpng reads a profile as far as its declared size: bytes after it never reach the check.
      const bool trimmed =
          t.format == Format::Png && c.name == "data past its declared size" && t.space == K::Rgb;
      const Bytes whole = trimmed ? Bytes(c.bytes.begin(), c.bytes.end() - 4) : c.bytes;
      const bool keep = trimmed || c.space == t.space;
      auto image = decode(file);
      ASSERT_TRUE(image) << image.error().message();
      EXPECT_EQ(image->layout, t.layout);
      if (keep) {
        if (image->icc_profile != whole) wrongly_dropped.push_back(where + ": " + c.name);
        EXPECT_EQ(damaged_count(image->warnings), 0u);
      } else {
        if (image->icc_profile) wrongly_kept.push_back(where + ": " + c.name);
        EXPECT_EQ(damaged_count(image->warnings), 1u);
        EXPECT_FALSE(image->warnings.empty() || !(image->warnings[0] == DecodeWarning::DamagedProfile{}));
      }
      // The band road reads the same header.
      if (auto bands = open_bands(t.format, file, DecodeOptions{})) {
        EXPECT_EQ(bands->header().icc_profile, image->icc_profile);
        EXPECT_EQ(damaged_count(bands->warnings()), keep ? 0u : 1u);
      }
      for (Format out : WRITERS) {
        if (!writes(out, t.layout)) continue;
        auto written = encode(*image, out, EncodeOptions{});
        ASSERT_TRUE(written) << written.error().message();
        auto back = decode(*written);
        ASSERT_TRUE(back) << back.error().message();
        if (!keep && back->icc_profile)
          copied.push_back(where + " to " + std::string(name(out)) + ": " + c.name);
        if (keep) {
          EXPECT_EQ(back->icc_profile, whole) << name(out);
        }
      }
    }
  }
  const auto listed = [](const std::vector<std::string>& lines) {
    std::string out = std::to_string(lines.size());
    for (const std::string& line : lines) out += "\n" + line;
    return out;
  };
  EXPECT_EQ(listed(wrongly_kept), "0");
  EXPECT_EQ(listed(wrongly_dropped), "0");
  EXPECT_EQ(listed(copied), "0");
}

// A PNG's profile is taken at the size its chunk inflates to, never at what its header claims: a
// claim its stream falls short of, by a byte or by two gigabytes, drops the profile as damaged
// before libpng allocates the claim, and a profile past what one chunk may inflate to is left out
// in words of its own. The profile that fills its claim exactly is kept, whole and band by band.
TEST(EmbeddedProfiles, APngProfileIsTakenAtTheSizeItsChunkInflatesTo) {
  const Bytes srgb = cms::testing::builtin_bytes(cms::Builtin::Id::Srgb);
  const auto claiming = [](Bytes profile, std::uint32_t claim) {
    for (int k = 0; k < 4; ++k) profile[k] = static_cast<std::uint8_t>(claim >> (24 - 8 * k));
    return profile;
  };
  Bytes huge = claiming(srgb, 9000000);
  huge.resize(9000000);
  const DecodeWarning damaged = DecodeWarning::DamagedProfile{};
  const DecodeWarning past_cap = DecodeWarning::Decoder{
      Format::Png, "iCCP: a profile of 9000000 bytes passes the 8000000 one chunk may hold; ignored"};
  const struct {
    const char* name;
    Bytes profile;
    std::optional<Bytes> kept;
    std::vector<DecodeWarning> warnings;
  } cases[] = {
      {"whole", srgb, srgb, {}},
      {"claiming one byte more", claiming(srgb, static_cast<std::uint32_t>(srgb.size() + 1)), std::nullopt, {damaged}},
      {"claiming 2^31 - 1 bytes", claiming(srgb, 0x7FFFFFFFu), std::nullopt, {damaged}},
      {"9,000,000 bytes", huge, std::nullopt, {past_cap}},
  };
  const Bytes plain = *encode(picture(L::Rgb), Format::Png, EncodeOptions{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png_with_iccp(plain, c.profile);
    auto image = decode(file);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->icc_profile, c.kept);
    EXPECT_EQ(image->warnings, c.warnings);
    auto bands = open_bands(Format::Png, file, DecodeOptions{});
    ASSERT_TRUE(bands);
    EXPECT_EQ(bands->header().icc_profile, c.kept);
    EXPECT_EQ(bands->warnings(), c.warnings);
  }
}

// Debian's installed profiles (icc-profiles-free, ghostscript) embedded in a picture of their
// colours are kept byte for byte, and so written on, but for the abstract effect among them.
TEST(EmbeddedProfiles, InstalledProfilesAreKeptByteForByte) {
  const std::set<std::string> no_picture = {"CineLogCurve.icc"};
  std::size_t kept = 0;
  std::set<std::string> dropped;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/color/icc", ec)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".icc" && ext != ".icm" && ext != ".ICM")) continue;
    const Bytes profile = testing::read_file(entry.path());
    const auto parsed = cms::Profile::parse(profile);
    ASSERT_TRUE(parsed) << entry.path();
    for (const Target& t : TARGETS) {
      if (t.space != parsed->color_space.kind()) continue;
      const std::string where = entry.path().string() + " in " + std::string(name(t.format)) + " " +
                                std::string(debug_name(t.layout));
      SCOPED_TRACE(where);
      const auto image = decode(file_with(t.layout, t.format, profile));
      ASSERT_TRUE(image) << image.error().message();
      if (no_picture.contains(entry.path().filename().string())) {
        EXPECT_EQ(image->icc_profile, std::nullopt);
        EXPECT_EQ(damaged_count(image->warnings), 1u);
        dropped.insert(entry.path().filename().string());
        continue;
      }
      EXPECT_EQ(image->icc_profile, profile);
      EXPECT_EQ(damaged_count(image->warnings), 0u);
      for (Format out : WRITERS) {
        if (!writes(out, t.layout)) continue;
        const auto written = encode(*image, out, EncodeOptions{});
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(decode(*written)->icc_profile, profile) << name(out);
      }
      ++kept;
    }
  }
  EXPECT_EQ(dropped, no_picture);
  EXPECT_GT(kept, 60u);
}

// The sample pictures' profiles as ImageMagick extracts them are kept byte for byte, except the
// few that are damaged or of other colours than their picture.
TEST(EmbeddedProfiles, SamplePicturesKeepTheirProfilesAsAPeerReadsThem) {
  OSTREL_NEED_PEERS("convert");
  const std::set<std::string> dropped = {
      "jpeg/icc_chunk_order.jpeg",    // its chunks join to bytes that are no profile
      "jpeg/partial_progressive.jpg",  // its red colorant is of no XYZ type
      "jpeg/srgb-icc.jpg",            // an RGB profile in a gray picture
  };
  // A JPEG whose chunks do not make up their count has no profile, and says nothing of it.
  const std::set<std::string> unjoined = {"jpeg/icc_missing_chunk.jpeg"};
  std::size_t kept = 0;
  std::set<std::string> seen_dropped;
  for (const char* folder : {"jpeg", "png", "tiff", "webp", "avif", "heif"}) {
    for (const auto& entry : std::filesystem::directory_iterator(testing::sample_path(folder))) {
      if (!entry.is_regular_file() || entry.file_size() > (8u << 20)) continue;
      const std::string name = std::string(folder) + "/" + entry.path().filename().string();
      const auto peer = testing::run("convert '" + entry.path().string() + "[0]' icc:-");
      if (!peer || peer->empty()) continue;
      const Bytes file = testing::read_file(entry.path());
      auto image = decode(file);
      if (!image) continue;  // a damaged sample the peer reads further than we do
      SCOPED_TRACE(name);
      if (unjoined.contains(name)) {
        EXPECT_EQ(image->icc_profile, std::nullopt);
        EXPECT_EQ(damaged_count(image->warnings), 0u);
      } else if (dropped.contains(name)) {
        EXPECT_EQ(image->icc_profile, std::nullopt);
        EXPECT_EQ(damaged_count(image->warnings), 1u);
        seen_dropped.insert(name);
      } else {
        EXPECT_EQ(image->icc_profile, *peer);
        EXPECT_EQ(damaged_count(image->warnings), 0u);
        ++kept;
      }
    }
  }
  EXPECT_EQ(seen_dropped, dropped);
  EXPECT_GT(kept, 10u);
}

}  // namespace
}  // namespace ostrel::codecs
