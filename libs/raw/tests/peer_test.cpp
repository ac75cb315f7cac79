// LibRaw reads the synthetic files the decoders are tested on: its sensor planes and the black
// levels it reports equal ours, and dcraw's saturation equals our white level where the file
// records one. Formats or layouts LibRaw does not read alike are left out and named here:
// deflated DNG (LibRaw 0.20 decodes only floating-point deflate), packed 12-bit RAF and our
// uncompressed ORF (which it takes for Olympus's compressed format).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/raw/decode.hpp"
#include "ostrel/raw/develop.hpp"
#include "ostrel/raw/tiff.hpp"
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
  OSTREL_NEED_PEERS("unprocessed_raw", "raw-identify");
  const bool dcraw = base::testing::need_peer("dcraw");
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
    if (c.black_reported) {
      const auto m = ostrel::test_support::Pattern("\nblack: ([0-9]+)").search(*info);
      ASSERT_TRUE(m);
      for (float b : ours->black.values) EXPECT_EQ(b, std::stof((*m)[1]));
    }
    if (dcraw && c.white_recorded) {
      const auto scaling = peer::run("dcraw -v -d -c '" + path.string() + "' 2>&1 >/dev/null");
      ASSERT_TRUE(scaling);
      const auto m = ostrel::test_support::Pattern("saturation ([0-9]+)").search(*scaling);
      ASSERT_TRUE(m);
      EXPECT_EQ(ours->white[0], std::stof((*m)[1]));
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
  OSTREL_NEED_PEERS("dcraw_emu");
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

  // The lossy DNG maps its 8-bit samples to linear light with a MapPolynomial opcode, which both
  // developments apply; LibRaw ignores the baseline exposure, which the comparison undoes.
  const auto sample = ostrel::sample_files::sample_path("raw/canon_eos_6d_lossy.dng");
  const auto bytes = peer::read(sample);
  auto sensor = decode(bytes, Limits{});
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->warnings, std::vector<std::string>{});
  EXPECT_EQ(sensor->value_maps.size(), 3u);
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

namespace ostrel::raw {
namespace {

// A 16-bit RGB TIFF as dcraw_emu -T -6 writes it: one strip, samples in the file's byte order.
std::optional<peer::Netpbm> read_rgb16_tiff(const std::vector<std::uint8_t>& b) {
  const auto t = tiff::Tiff::parse(b);
  if (!t) return std::nullopt;
  const auto ifd = t->ifd_at(t->first_ifd());
  if (!ifd) return std::nullopt;
  auto tag = [&](std::uint16_t n) -> std::optional<std::uint32_t> {
    const tiff::Entry* e = ifd->entry(n);
    return e ? t->uint(*e, 0) : std::nullopt;
  };
  const auto w = tag(256), h = tag(257), bits = tag(258), spp = tag(277), at = tag(273);
  if (!w || !h || bits != 16u || spp != 3u || !at) return std::nullopt;
  peer::Netpbm p{*w, *h, 3, {}};
  const std::size_t n = std::size_t{*w} * *h * 3;
  if (*at > b.size() || (b.size() - *at) / 2 < n) return std::nullopt;
  p.samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t lo = b[*at + 2 * i], hi = b[*at + 2 * i + 1];
    p.samples[i] = t->little_endian() ? static_cast<std::uint16_t>(hi << 8 | lo)
                                      : static_cast<std::uint16_t>(lo << 8 | hi);
  }
  return p;
}

double psnr(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return 10 * std::log10(65535.0 * 65535.0 / std::max(sum / static_cast<double>(a.size()), 1e-12));
}

// The real lossy DNG, developed whole (its MapPolynomial opcodes bring the 8-bit samples to linear
// light), against LibRaw's 16-bit ProPhoto rendering with a pure 1.8 power, as-shot white balance
// and no automatic brightening. LibRaw leaves the baseline exposure out, so ours is undone. The two
// agree to about 70 dB; without the opcodes the picture is washed out, about 9 dB away.
TEST(RawPeer, LossyDngDevelopsLikeDcrawEmu) {
  OSTREL_NEED_PEERS("dcraw_emu");
  const auto sample = std::filesystem::path(OSTREL_TESTDATA) / "raw" / "canon_eos_6d_lossy.dng";
  ASSERT_TRUE(std::filesystem::exists(sample)) << "missing sample file " << sample;
  peer::Folder dir;
  const auto copy = dir.path / "lossy.dng";
  const auto bytes = peer::read(sample);
  peer::write(copy, bytes);
  ASSERT_TRUE(peer::run("dcraw_emu -T -6 -q 3 -w -o 4 -g 1.8 0 -W '" + copy.string() + "' 2>&1"));
  const auto theirs = read_rgb16_tiff(peer::read(copy.string() + ".tiff"));
  ASSERT_TRUE(theirs);

  const auto sensor = decode(bytes, Limits{});
  ASSERT_TRUE(sensor) << sensor.error().message();
  DevelopOptions o;
  o.exposure = -sensor->baseline_exposure;
  const auto ours = develop_sensor(*sensor, o);
  ASSERT_TRUE(ours) << ours.error().message();
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  const double mapped = psnr(ours->pixels, theirs->samples);

  Sensor unmapped = *sensor;
  unmapped.value_maps.clear();
  const double plain = psnr(develop_sensor(unmapped, o)->pixels, theirs->samples);
  std::printf("PSNR against dcraw_emu: %.2f dB with the value maps, %.2f dB without\n", mapped, plain);
  EXPECT_GT(mapped, 60.0);
  EXPECT_LT(plain, 20.0);
}

}  // namespace
}  // namespace ostrel::raw
