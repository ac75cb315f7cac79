/*
 * Builds image resource records in memory and checks them singly, as a length-prefixed section,
 * and decoded by id. Errors are compared whole, so the offset and the missing byte count are
 * pinned too. Decoding gives a result that holds either an error or an optional, and the optional
 * is empty for an id that is not decoded, hence the double dereference before std::get.
 */
#include "ostrel/psd/resources.hpp"

#include <gtest/gtest.h>

#include "print_error.hpp"

namespace ostrel::psd {
namespace {

ImageResource resource(std::uint16_t id, Bytes data, Bytes name = {}) {
  ImageResource r;
  r.id = id;
  r.data = std::move(data);
  r.name = std::move(name);
  return r;
}

TEST(PsdResources, RecordsWriteAndReadBack) {
  const ImageResource cases[] = {resource(1005, Bytes(16, 1)), resource(4000, Bytes{1, 2, 3}, Bytes{'n'}),
                                 resource(1, {}, Bytes(300, 'x'))};
  for (const auto& res : cases) {
    Bytes out;
    ASSERT_TRUE(res.write(out));
    EXPECT_EQ(out.size() % 2, 0u);
    Reader r(out);
    auto back = ImageResource::read(r);
    ASSERT_TRUE(back);
    EXPECT_TRUE(r.at_end());
    ImageResource expected = res;
    // The name's length is stored in one byte, so the writer cuts 300 bytes to 255 and the rest is
    // lost.
    if (expected.name.size() > 255) expected.name.resize(255);
    EXPECT_EQ(*back, expected);
  }
  // An empty name takes 2 bytes (length and pad); a name of 1 byte takes 2 without padding.
  Bytes empty_name;
  ASSERT_TRUE(resource(7, {}).write(empty_name));
  EXPECT_EQ(empty_name.size(), 4u + 2 + 2 + 4);
  Bytes one;
  ASSERT_TRUE(resource(7, {}, Bytes{'a'}).write(one));
  EXPECT_EQ(one.size(), 4u + 2 + 2 + 4);
}

TEST(PsdResources, SectionFailures) {
  const Bytes empty = {0, 0, 0, 0};
  Reader r(empty);
  EXPECT_TRUE(resources::read_section(r)->empty());
  const Bytes past = {0, 0, 0, 20, '8', 'B'};
  Reader p(past);
  // The length claims 20 bytes and two follow it, so 18 are missing at offset 4.
  EXPECT_EQ(resources::read_section(p).error(), PsdError::unexpected_end(4, 18));
  // Odd data without its padding byte at the end of the section.
  Bytes record;
  put(record, code("8BIM"));
  put_u16(record, 1000);
  put_u16(record, 0);
  put_u32(record, 1);
  record.push_back(9);
  Bytes section;
  put_u32(section, static_cast<std::uint32_t>(record.size()));
  put(section, record);
  Reader s(section);
  // The record takes 4 + 2 + 2 + 4 + 1 = 13 bytes. The offset in the error counts from the
  // section's body, not from its length field.
  EXPECT_EQ(resources::read_section(s).error(), PsdError::unexpected_end(13, 1));
  // Byte-swapped records are not resources until converted.
  Bytes swapped = {'M', 'I', 'B', '8', 0, 0, 0, 0, 0, 0, 0, 0};
  Reader w(swapped);
  EXPECT_EQ(ImageResource::read(w).error().message(), "invalid signature [77, 73, 66, 56], expected 8BIM resource");
}

TEST(PsdResources, KnownIdsDecode) {
  using namespace resource_data;
  EXPECT_TRUE(std::get<LayerGroups>(**resource(1026, {}).parsed()).ids.empty());
  EXPECT_EQ(resource(1026, Bytes(3)).parsed().error(), PsdError::invalid("layer group info has odd length"));
  EXPECT_EQ(std::get<LayerGroups>(**resource(1026, {0, 1, 0, 2}).parsed()).ids, (std::vector<std::uint16_t>{1, 2}));
  Bytes res20(20, 0);
  // Big-endian bytes 0, 0, 1, 0 make 256, so the resolution is the raw 32-bit number.
  res20[2] = 1;
  EXPECT_EQ(std::get<ResolutionInfo>(**resource(1005, res20).parsed()).h_res, 256u);
  // Whole fields use up 14 bytes, and the next two-byte field finds only one.
  EXPECT_EQ(resource(1005, Bytes(15)).parsed().error(), PsdError::unexpected_end(14, 1));
  EXPECT_EQ(resource(1057, Bytes(4)).parsed().error(), PsdError::unexpected_end(4, 1));
  EXPECT_EQ(resource(1057, Bytes(2)).parsed().error(), PsdError::unexpected_end(0, 2));
  // The first four bytes are a signed -2; the extra fifth is ignored.
  EXPECT_EQ(std::get<GlobalAngle>(**resource(1037, {0xFF, 0xFF, 0xFF, 0xFE, 7}).parsed()).value, -2);
  EXPECT_EQ(resource(1049, Bytes(1)).parsed().error(), PsdError::unexpected_end(0, 3));
  EXPECT_EQ(resource(1024, Bytes(1)).parsed().error(), PsdError::unexpected_end(0, 1));
  EXPECT_EQ(std::get<Xmp>(**resource(1060, {1, 2}).parsed()).data.size(), 2u);
  // An id that is not decoded is no error: the result succeeds and its optional is empty.
  EXPECT_FALSE(*resource(1006, {1}).parsed());
}

TEST(PsdResources, VersionInfoRecord) {
  const auto res = resources::version_info_resource(true);
  EXPECT_EQ(res.id, 1057);
  EXPECT_EQ(res.data.size(), 87u);
  Bytes out;
  ASSERT_TRUE(res.write(out));
  // The data has 87 bytes, an odd number, so one padding byte ends the record.
  EXPECT_EQ(out.size(), 4u + 2 + 2 + 4 + 87 + 1);
  auto v = std::get<VersionInfo>(**res.parsed());
  EXPECT_TRUE(v.has_real_merged_data);
  EXPECT_EQ(v.writer.size(), 15u);
  EXPECT_EQ(v.reader.size(), 20u);
  EXPECT_EQ(res.data[4], 1);
  EXPECT_EQ(VersionInfo::from_bytes(v.to_bytes()), v);
}

}  // namespace
}  // namespace ostrel::psd
