// LibRaw reads the synthetic files the decoders are tested on: its sensor planes and the black
// levels it reports equal ours, and dcraw's saturation equals our white level where the file
// records one. Formats or layouts LibRaw does not read alike are left out and named here:
// deflated DNG (LibRaw 0.20 decodes only floating-point deflate), packed 12-bit RAF and our
// uncompressed ORF (which it takes for Olympus's compressed format).

#include <gtest/gtest.h>

#include <regex>

#include "fixtures.hpp"
#include "ostrel/raw/decode.hpp"
#include "peer.hpp"

namespace ostrel::raw {
namespace {

struct Case {
  const char* name;
  fixture::RawFile file;
  bool black_reported;  // raw-identify prints the black level it reads from the file
  bool white_recorded;  // the white level is the file's, not an estimate from the data
};

std::vector<Case> cases() {
  fixture::DngSpec u16;
  u16.width = 130;
  u16.height = 96;
  fixture::DngSpec lossless = u16;
  lossless.compression = 7;
  lossless.tile = 64;
  lossless.bits = 14;
  lossless.jpeg_components = 1;
  auto dng = [](const fixture::DngSpec& s) {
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
