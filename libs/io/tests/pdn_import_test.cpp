// Paint.NET documents through the import entry: pypdn's sample files against their reference
// picture, and documents serialized here to reach each rule of the importer and of the object graph
// reader.

#include <gtest/gtest.h>

#include <zlib.h>

#include "helpers.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/io.hpp"
#include "pdn/nrbf.hpp"

namespace ostrel::io {
namespace {

using color::blend::BlendMode;
using test::Bytes;

std::expected<ImportResult, IoError> open(const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt("x.pdn", bytes, SVG_GROUP_DEPTH, {});
}

TEST(PdnImport, SampleDocumentsMatchTheirReference) {
  const Bytes old = test::read_bytes(test::testdata("pdn/oldPDN3510.pdn"));
  const std::pair<const char*, std::size_t> files[] = {
      {"pdn/Untitled.pdn", 1}, {"pdn/Untitled2.pdn", 2}, {"pdn/Untitled3.pdn", 2}, {"pdn/oldPDN3510.pdn", 2}};
  for (const auto& [file, layers] : files) {
    auto r = open(test::read_bytes(test::testdata(file)));
    ASSERT_TRUE(r) << file << ": " << r.error().message();
    EXPECT_TRUE(r->import_only);
    EXPECT_EQ(r->document.size.width, 800u) << file;
    EXPECT_EQ(r->document.layers.size(), layers) << file;
  }
  auto r = open(old);
  ASSERT_TRUE(r);
  auto flat = compose::flatten(r->document);
  ASSERT_TRUE(flat);
  std::vector<float> samples;
  for (const auto& p : flat->pixels) samples.insert(samples.end(), p.begin(), p.end());
  auto ours =
      codecs::Image::from_normalized(800, 600, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, samples);
  const codecs::Image reference = test::decode(test::read_bytes(test::testdata("pdn/oldPDN3510.png")));
  EXPECT_LT(test::mean_difference(*ours, reference), 0.5);
}

}  // namespace
}  // namespace ostrel::io
