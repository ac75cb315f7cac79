/*
 * Checks that slices survive a write and a read in the version 6 layout, and that the descriptor
 * layouts of versions 7 and 8 load into the same structure. Writing gives version 6 whatever
 * version was read, so the fields that its records lack follow in a descriptor after them. Small
 * builders supply full sample slices and raw version 7 or 8 bytes.
 */
#include "ostrel/psd/slices.hpp"

#include <gtest/gtest.h>

namespace ostrel::psd::slices {
namespace {

using descriptor::Descriptor;
using descriptor::Id;
using descriptor::UnicodeString;
using descriptor::Value;
namespace val = descriptor::val;

SliceRecord sample_slice(std::uint32_t id, std::uint32_t origin) {
  SliceRecord s;
  s.id = id;
  s.group_id = 1;
  s.origin = origin;
  // The layer id is stored only for origin 1. Setting it for another origin would make the round
  // trip compare unequal.
  if (origin == 1) s.layer_id = 9;
  s.name = "slice \xC3\xA9";
  s.slice_type = 1;
  s.bounds = {1, 2, 30, 40};
  s.url = "https://example.org";
  s.alt_tag = "alt";
  s.cell_text = "<b>x</b>";
  s.cell_text_is_html = true;
  s.horizontal_alignment = 2;
  s.color = {255, 10, 20, 30};
  return s;
}

SlicesResource sample() {
  SlicesResource r;
  r.bounds = {0, 0, 100, 200};
  r.group_name = "doc";
  r.slices = {sample_slice(0, 0), sample_slice(1, 1), sample_slice(2, 2)};
  return r;
}

Descriptor obj(std::string_view cls) { return Descriptor{UnicodeString::new_nul(""), Id::make(cls), {}}; }

// Builds what the reader expects for versions 7 and 8: the resource version as a 32-bit number,
// then a single versioned descriptor with the name, the bounds and the slice list. Numbers are
// deliberately mixed between integers and doubles; the bottom edge of 30.9 must read as 30.
Bytes v7_resource(std::uint32_t version, descriptor::val::List slices) {
  Descriptor bounds = obj("Rct1");
  bounds = std::move(bounds)
               .with("Top ", val::Integer{1})
               .with("Left", val::Integer{2})
               .with("Btom", val::Double{30.9})
               .with("Rght", val::Integer{40});
  Descriptor top = obj("null");
  top = std::move(top)
            .with("baseName", val::Text{UnicodeString::new_nul("base")})
            .with("bounds", val::Object{bounds})
            .with("slices", std::move(slices));
  Bytes out;
  put_u32(out, version);
  const Bytes vd = descriptor::VersionedDescriptor{16, top}.to_bytes();
  out.insert(out.end(), vd.begin(), vd.end());
  return out;
}

TEST(PsdSlices, Version6RoundTripsAndOutsetsTravelInADescriptor) {
  SlicesResource r = sample();
  const Bytes bytes = r.to_bytes();
  auto back = SlicesResource::from_bytes(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->to_bytes(), bytes);

  // Until here the outsets were all zero and nothing was written for them. One slice with other
  // values is enough to add the descriptor, which makes the resource longer.
  r.slices[1].outsets = {1, -2, 3, 4};
  const Bytes with_outsets = r.to_bytes();
  EXPECT_GT(with_outsets.size(), bytes.size());
  auto back2 = SlicesResource::from_bytes(with_outsets);
  ASSERT_TRUE(back2) << back2.error().message();
  EXPECT_EQ(*back2, r);

  // A broken descriptor after the records costs the outsets only; three stray bytes are no descriptor.
  Bytes broken = with_outsets;
  // The descriptor begins where the plain resource ended, and its version is the big-endian number
  // 0, 0, 0, 16. The byte at offset 3 is the lowest one, so this turns version 16 into 15, which
  // the reader does not accept.
  broken[bytes.size() + 3] = 15;
  auto back3 = SlicesResource::from_bytes(broken);
  ASSERT_TRUE(back3);
  EXPECT_EQ(back3->slices[1].outsets, (std::array<std::int32_t, 4>{}));
  Bytes stray = bytes;
  stray.insert(stray.end(), {1, 2, 3});
  EXPECT_TRUE(SlicesResource::from_bytes(stray));
}

// The origin decides whether the field exists in the record. The id 77 on a slice of origin 2 is
// dropped, while a slice of origin 1 without an id has to fill the field and reads back as 0, not
// as an empty optional.
TEST(PsdSlices, LayerIdOnlyForLayerSlices) {
  SlicesResource r;
  SliceRecord user = sample_slice(1, 2);
  user.layer_id = 77;
  SliceRecord layer = sample_slice(2, 1);
  layer.layer_id.reset();
  r.slices = {user, layer};
  auto back = SlicesResource::from_bytes(r.to_bytes());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->slices[0].layer_id);
  EXPECT_EQ(back->slices[1].layer_id, 0u);
}

TEST(PsdSlices, DescriptorVersionsReadAsVersion6) {
  Descriptor color = obj("RGBC");
  // Red lies above the byte range and must clamp to 255; green and blue are left out and read as
  // 0.
  color = std::move(color).with("Rd  ", val::Integer{300});
  Descriptor s1 = obj("slice");
  s1 = std::move(s1)
           .with("sliceID", val::Integer{-1})
           .with("groupID", val::Double{2.7})
           .with("origin", val::Enumerated{Id::make("ESliceOrigin"), Id::make("layerGenerated")})
           .with("layerID", val::LargeInteger{5})
           .with("Nm  ", val::Text{UnicodeString::new_nul("one")})
           .with("Type", val::Enumerated{Id::make("ESliceType"), Id::make("Tbl ")})
           .with("url", val::Integer{3})  // a mistyped text reads as empty
           .with("cellTextIsHTML", val::Boolean{true})
           .with("bgColorType", val::Enumerated{Id::make("ESliceBGColorType"), Id::make("Clr ")})
           .with("bgColor", val::Object{color})
           .with("topOutset", val::Double{1e12})
           .with("unknownKey", val::Integer{1});
  // Leaves out the origin, which then reads as 2, and has a colour whose type None makes the
  // reader ignore it.
  Descriptor s2 = obj("slice");
  s2 = std::move(s2)
           .with("sliceID", val::Double{-1.0})
           .with("Type", val::Enumerated{Id::make("ESliceType"), Id::make("noImage")})
           .with("bgColorType", val::Enumerated{Id::make("ESliceBGColorType"), Id::make("None")})
           .with("bgColor", val::Object{color});
  val::List list;
  // The integer between the two objects is no slice and is skipped, so two slices come out of
  // three values.
  list.values = {val::Object{s1}, val::Integer{4}, val::Object{s2}};
  for (std::uint32_t version : {7u, 8u}) {
    auto r = SlicesResource::from_bytes(v7_resource(version, list));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->version, version);
    EXPECT_EQ(r->group_name, "base");
    EXPECT_EQ(r->bounds, (std::array<std::int32_t, 4>{1, 2, 30, 40}));
    ASSERT_EQ(r->slices.size(), 2u);
    const SliceRecord& a = r->slices[0];
    // The integer -1 keeps its bits and becomes 4294967295, whereas the double -1.0 in the second
    // slice clamps to 0. A fraction is cut off, so the group id 2.7 gives 2.
    EXPECT_EQ(a.id, 4294967295u);
    EXPECT_EQ(a.group_id, 2u);
    EXPECT_EQ(a.origin, 1u);
    EXPECT_EQ(a.layer_id, 5u);
    EXPECT_EQ(a.name, "one");
    EXPECT_EQ(a.slice_type, 2u);
    EXPECT_EQ(a.url, "");
    EXPECT_TRUE(a.cell_text_is_html);
    EXPECT_EQ(a.color, (std::array<std::uint8_t, 4>{255, 255, 0, 0}));
    // A double of 1e12 is beyond the 32-bit range and stops at its maximum.
    EXPECT_EQ(a.outsets[0], 2147483647);
    const SliceRecord& b = r->slices[1];
    EXPECT_EQ(b.id, 0u);
    EXPECT_EQ(b.origin, 2u);
    EXPECT_EQ(b.slice_type, 0u);
    EXPECT_EQ(b.color, (std::array<std::uint8_t, 4>{}));

    // Written again it is version 6 with the same slices.
    auto again = SlicesResource::from_bytes(r->to_bytes());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->version, 6u);
    // This includes the outsets, which reach version 6 through the descriptor behind the records.
    EXPECT_EQ(again->slices, r->slices);
  }
}

TEST(PsdSlices, Refusals) {
  EXPECT_EQ(SlicesResource::from_bytes(Bytes{0, 0}).error(), PsdError::unexpected_end(0, 2));
  EXPECT_EQ(SlicesResource::from_bytes(Bytes{0, 0, 0, 5}).error().message(),
            "invalid data: unsupported slices resource version 5");
  Bytes many;
  put_u32(many, 6);
  for (int i = 0; i < 4; ++i) put_i32(many, 0);
  put_u32(many, 0);
  put_u32(many, 100);
  // Version, bounds, name length and slice count take 4 + 16 + 4 + 4 = 28 bytes. The 172 left
  // cannot hold 100 slices, so the count itself is refused.
  many.resize(200, 0);
  EXPECT_EQ(SlicesResource::from_bytes(many).error().message(),
            "invalid data: slice count exceeds the resource size");
  Bytes bad7 = {0, 0, 0, 7, 0, 0, 0, 15};
  EXPECT_EQ(SlicesResource::from_bytes(bad7).error().message(), "invalid data: descriptor version 15, expected 16");
  // Names stored with trailing NUL units read without them.
  SlicesResource r;
  // The explicit length of 3 keeps both NULs in the string; without it the constructor would stop
  // at the first one and the case would test nothing.
  r.group_name = std::string("g\0\0", 3);
  auto back = SlicesResource::from_bytes(r.to_bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->group_name, "g");
}

}  // namespace
}  // namespace ostrel::psd::slices
