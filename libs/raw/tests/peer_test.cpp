// LibRaw reads the synthetic files the decoders are tested on: its sensor planes and the black
// levels it reports equal ours, and dcraw's saturation equals our white level where the file
// records one. Formats or layouts LibRaw does not read alike are left out and named here:
// deflated DNG (LibRaw 0.20 decodes only floating-point deflate), packed 12-bit RAF and our
// uncompressed ORF (which it takes for Olympus's compressed format).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/develop.hpp"
#include "peer.hpp"
#include "raw_fixtures.hpp"

namespace ostrel::raw {
namespace {

struct Case {
  const char* name;
  fixture::RawFile file;
  bool black_reported;  // raw-identify prints the black level it reads from the file
  bool white_recorded;  // the white level is the file's, not an estimate from the data
};

std::vector<Case> cases() {
  fixture::DngParams u16;
  u16.width = 130;
  u16.height = 96;
  fixture::DngParams lossless = u16;
  lossless.compression = 7;
  lossless.tile = 64;
  lossless.bits = 14;
  lossless.jpeg_components = 1;
  auto dng = [](const fixture::DngParams& s) {
    return fixture::RawFile{fixture::dng(s), fixture::mosaic(s.width, s.height, s.black, s.white)};
  };
  return {
      {"u16.dng", dng(u16), true, true},
      {"ljpeg.dng", dng(lossless), true, true},
      {"raw.nef", fixture::nef(264, 40, fixture::NefLayout::Uncompressed, false, 400), true, true},
      {"packed.nef", fixture::nef(264, 40, fixture::NefLayout::Packed12, false, 400), true, true},
      {"huffman.nef", fixture::nef(264, 40, fixture::NefLayout::Huffman12, false, 400), true, true},
      {"curve.nef", fixture::nef(264, 40, fixture::NefLayout::Huffman14, true, 400), true, false},
      {"sony.arw", fixture::arw(128, 40), false, false},
      {"packed.rw2", fixture::rw2(200, 40), true, true},
      {"plain.raf", fixture::raf(96, 40), false, false},
      {"canon.cr2", fixture::cr2({}), false, false},
  };
}

TEST(RawPeer, LibRawReadsTheSamePlanesAndLevels) {
  if (!peer::have("unprocessed_raw") || !peer::have("raw-identify")) GTEST_SKIP() << "LibRaw's tools are not installed";
  const bool dcraw = peer::have("dcraw");
  peer::Folder dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path / c.name;
    peer::write(path, c.file.bytes);
    const auto ours = decode(c.file.bytes, Limits{});
    ASSERT_TRUE(ours) << ours.error().message();
    EXPECT_EQ(ours->samples, c.file.samples);

    ASSERT_TRUE(peer::run("cd '" + dir.path.string() + "' && unprocessed_raw -q '" + c.name + "' 2>&1"));
    const auto plane = peer::parse_netpbm(peer::read(path.string() + ".pgm"));
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->width, ours->width);
    EXPECT_EQ(plane->height, ours->height);
    EXPECT_TRUE(plane->samples == ours->samples);

    const auto info = peer::run("raw-identify -v '" + path.string() + "' 2>&1");
    ASSERT_TRUE(info);
    std::smatch m;
    if (c.black_reported) {
      ASSERT_TRUE(std::regex_search(*info, m, std::regex("\nblack: ([0-9]+)")));
      for (float b : ours->black.values) EXPECT_EQ(b, std::stof(m[1]));
    }
    if (dcraw && c.white_recorded) {
      const auto scaling = peer::run("dcraw -v -d -c '" + path.string() + "' 2>&1 >/dev/null");
      ASSERT_TRUE(scaling);
      ASSERT_TRUE(std::regex_search(*scaling, m, std::regex("saturation ([0-9]+)")));
      EXPECT_EQ(ours->white[0], std::stof(m[1]));
    }
  }
}

}  // namespace
}  // namespace ostrel::raw

namespace ostrel::raw {
namespace {

// Linear ProPhoto RGB of a 16-bit PPM from dcraw_emu -4 -o 4, and of our 1/1.8-encoded output.
std::vector<double> libraw_linear(const peer::Netpbm& p) {
  std::vector<double> v(p.samples.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = p.samples[i] / 65535.0;
  return v;
}
std::vector<double> our_linear(const Developed& d, double scale) {
  std::vector<double> v(d.pixels.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = scale * std::pow(d.pixels[i] / 65535.0, 1.8);
  return v;
}

// Relative differences of 16 × 16 block means, per channel: (median, 5th and 95th percentile).
struct Spread {
  double median, low, high;
};
std::array<Spread, 3> block_differences(const std::vector<double>& ours, const std::vector<double>& theirs, std::size_t w,
                                        std::size_t h) {
  std::array<Spread, 3> out;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> e;
    for (std::size_t by = 0; by + 16 <= h; by += 16)
      for (std::size_t bx = 0; bx + 16 <= w; bx += 16) {
        double a = 0, b = 0;
        for (std::size_t y = by; y < by + 16; ++y)
          for (std::size_t x = bx; x < bx + 16; ++x) a += ours[(y * w + x) * 3 + c], b += theirs[(y * w + x) * 3 + c];
        e.push_back((a - b) / std::max(b, 0.01 * 256));
      }
    std::sort(e.begin(), e.end());
    out[c] = {e[e.size() / 2], e[e.size() / 20], e[e.size() * 19 / 20]};
  }
  return out;
}

// The development is compared with LibRaw's 16-bit linear ProPhoto output (dcraw_emu -4 -o 4 -w,
// as-shot white balance). Both use the file's colour matrices and white balance but interpolate
// them differently (we prefer the forward matrices), so the tolerance is about one percent on a flat
// field of the synthetic DNG and two percent on 16 × 16 block means of the real lossy DNG.
TEST(RawPeer, DevelopmentAgreesWithLibRaw) {
  if (!peer::have("dcraw_emu")) GTEST_SKIP() << "LibRaw's dcraw_emu is not installed";
  peer::Folder dir;
  fixture::DngParams flat;
  flat.width = flat.height = 64;
  flat.samples.resize(64 * 64);
  // Raw levels in the proportions of the as-shot neutral (0.5, 1, 0.7): a neutral grey field.
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
      flat.samples[y * 64 + x] = static_cast<std::uint16_t>(256 + (c == 0 ? 750 : c == 1 ? 1500 : 1050));
    }
  const auto flat_path = dir.path / "flat.dng";
  peer::write(flat_path, fixture::dng(flat));
  ASSERT_TRUE(peer::run("dcraw_emu -4 -o 4 -w '" + flat_path.string() + "' 2>&1"));
  const auto theirs = peer::parse_netpbm(peer::read(flat_path.string() + ".ppm"));
  ASSERT_TRUE(theirs);
  const auto ours = develop_sensor(*decode(peer::read(flat_path), Limits{}), {});
  ASSERT_TRUE(ours);
  const auto a = our_linear(*ours, 1), b = libraw_linear(*theirs);
  for (int c = 0; c < 3; ++c) {
    double sa = 0, sb = 0;
    for (std::size_t i = c; i < a.size(); i += 3) sa += a[i], sb += b[i];
    EXPECT_NEAR(sa / sb, 1.0, 0.01) << c;
    EXPECT_NEAR(sa / static_cast<double>(a.size() / 3), 1500.0 / 3839, 0.001);
  }

  // The lossy DNG maps its 8-bit samples to linear light with a MapPolynomial opcode, which LibRaw
  // applies and our development leaves out (with a warning): the comparison gives our sensor record
  // the same polynomial as a linearization table, and undoes the baseline exposure LibRaw ignores.
  const auto sample = ostrel::sample_files::sample_path("raw/canon_eos_6d_lossy.dng");
  const auto bytes = peer::read(sample);
  auto sensor = decode(bytes, Limits{});
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->warnings, std::vector<std::string>{"DNG OpcodeList2: MapPolynomial not applied"});
  std::vector<std::uint16_t> table(256);
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    table[i] = static_cast<std::uint16_t>(std::lround(65535 * (0.0078125 * x + 0.9921875 * x * x * x)));
  }
  sensor->linearization = table;
  sensor->white = {65535, 65535, 65535};
  const auto developed = develop_sensor(*sensor, {});
  ASSERT_TRUE(developed);
  const auto copy = dir.path / "lossy.dng";
  peer::write(copy, bytes);
  ASSERT_TRUE(peer::run("dcraw_emu -4 -o 4 -w '" + copy.string() + "' 2>&1"));
  const auto libraw = peer::parse_netpbm(peer::read(copy.string() + ".ppm"));
  ASSERT_TRUE(libraw);
  ASSERT_EQ(libraw->width, developed->width);
  const auto spread = block_differences(our_linear(*developed, std::exp2(-sensor->baseline_exposure)), libraw_linear(*libraw),
                                        developed->width, developed->height);
  for (int c = 0; c < 3; ++c) {
    EXPECT_LT(std::abs(spread[c].median), 0.01) << c;
    EXPECT_GT(spread[c].low, -0.02) << c;
    EXPECT_LT(spread[c].high, 0.02) << c;
  }
}

}  // namespace
}  // namespace ostrel::raw
