/*
 * Encodes profiles and reads the bytes back at fixed offsets of the ICC format, so that the layout
 * is checked apart from the parser. table_of lists the tags of an encoded file and tag_bytes cuts
 * out the element of one. lut_element wraps a table in a small RGB profile, encodes that and
 * returns the element, or nothing where the writer refused it. Some tests also parse the result,
 * to see that values survive and that a second encoding gives the same bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ostrel/cms/testing/icc_bytes.hpp"
#include "ostrel/cms/synth.hpp"
#include "ostrel/cms/write.hpp"

namespace ostrel::cms {
namespace {

using testing::Bytes;

std::uint32_t be32(const Bytes& b, std::size_t at) {
  // Each byte is widened to 32 bits before its shift; as a plain int, a byte of 0x80 or more moved
  // up by 24 would not fit.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Entry {
  std::string sig;
  std::uint32_t offset, size;
};

std::vector<Entry> table_of(const Bytes& b) {
  std::vector<Entry> out;
  // The tag count follows the 128-byte header, and entries of 12 bytes start at 132: signature,
  // offset from the start of the file, size. The third entry is thus at 132 + 12 * 2 = 156.
  for (std::uint32_t i = 0; i < be32(b, 128); ++i) {
    const std::size_t at = 132 + 12 * i;
    out.push_back({std::string(b.begin() + at, b.begin() + at + 4), be32(b, at + 4), be32(b, at + 8)});
  }
  return out;
}

Bytes tag_bytes(const Bytes& b, const Entry& e) { return Bytes(b.begin() + e.offset, b.begin() + e.offset + e.size); }

TEST(Write, MinimalProfileAndHeader) {
  const Bytes b = write::encode(Profile{});
  const auto t = table_of(b);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].sig, "desc");
  EXPECT_EQ(t[1].sig, "cprt");
  EXPECT_EQ(t[2].sig, "wtpt");
  EXPECT_EQ(t[1].offset, t[0].offset);  // two empty texts share one element
  // An element without text is 8 bytes of type, 4 of record count, 4 of record size and one
  // 12-byte record: 28.
  EXPECT_EQ(t[0].size, 28u);
  EXPECT_EQ(be32(b, 0), b.size());
  EXPECT_EQ(b.size() % 4, 0u);
  const Bytes header_fields(b.begin() + 8, b.begin() + 12);
  EXPECT_EQ(header_fields, (Bytes{4, 0x30, 0, 0}));
  // The creation date is a constant and not the clock's, without which the second encoding
  // compared below could differ from the first.
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 36), (Bytes{0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  // The illuminant in fixed point, in units of 1 / 65536: 0xF6D6 is 63190, or 0.9642, and 0xD32D
  // is 54061, or 0.8249.
  EXPECT_EQ(Bytes(b.begin() + 68, b.begin() + 80), (Bytes{0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D}));
  EXPECT_EQ(write::encode(Profile{}), b);
  for (const Entry& e : t) EXPECT_EQ(e.offset % 4, 0u);
}

TEST(Write, ColorantColumnsCurvesAndRoundTrip) {
  Profile p;
  p.colorants = Matrix3{0.4, 0.3, 0.2, 0.21, 0.7, 0.09, 0.02, 0.1, 0.7};
  p.trc = std::array<Curve, 3>{Curve::gamma(2.2), Curve::gamma(2.2), Curve::gamma(2.2)};
  p.media_black = Xyz{0.01, 0.01, 0.01};
  p.chad = Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1e12};  // saturates
  p.description = "A \u00e9\U0001F600";
  const Bytes b = write::encode(p);
  const auto t = table_of(b);
  std::map<std::string, Entry> by;
  for (const Entry& e : t) by[e.sig] = e;
  EXPECT_EQ(tag_bytes(b, by["rXYZ"]), write::xyz_type(0.4, 0.21, 0.02));  // the first column
  // Three equal curves are stored once, and their tags point at the same element.
  EXPECT_EQ(by["gTRC"].offset, by["rTRC"].offset);
  EXPECT_EQ(by["bTRC"].offset, by["rTRC"].offset);
  const Bytes chad = tag_bytes(b, by["chad"]);
  // The last of nine matrix values lies after the 8-byte type and eight values of 4 bytes. 1e12 is
  // held at the largest fixed-point number, just under 32768.
  EXPECT_EQ(be32(chad, 8 + 32), 0x7fffffffu);
  // mluc: UTF-16 with a surrogate pair for the emoji.
  const Bytes desc = tag_bytes(b, by["desc"]);
  // The length counts bytes, not characters: A, the space and the accented letter take one 16-bit
  // unit each and the emoji two, so 5 * 2 = 10.
  EXPECT_EQ(be32(desc, 20), 10u);

  auto back = Profile::parse(b);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->description, p.description);
  EXPECT_NEAR((*back->colorants)[3], 0.21, 1.0 / 65536);
  // The file holds gamma in steps of 1 / 65536, so 2.2 comes back as 144179 / 65536. Encoding that
  // again rounds nothing further, which is why the bytes match below.
  EXPECT_EQ((*back->trc)[1], Curve::gamma(std::round(2.2 * 65536) / 65536));
  EXPECT_EQ(write::encode(*back), b);
}

Lut lut_of(LutKind kind, std::vector<Stage> stages, std::size_t in = 3, std::size_t out = 3) {
  return Lut{std::move(stages), in, out, kind};
}

Stage curves(std::vector<Curve> c) { return Stage(Stage::Curves{std::move(c)}); }

Stage clut(std::vector<std::size_t> grid, std::size_t outputs, float fill = 0.5f) {
  std::size_t n = outputs;
  for (std::size_t g : grid) n *= g;
  return Stage(Stage::Clut{Clut(std::move(grid), outputs, std::vector<float>(n, fill))});
}

// The element written for A2B0 (or B2A0), or none when the writer left it out.
std::optional<Bytes> lut_element(const Lut& lut, bool b2a = false) {
  Profile p;
  p.color_space = ColorSpace::Rgb;
  (b2a ? p.b2a : p.a2b)[0] = lut;
  const Bytes b = write::encode(p);
  for (const Entry& e : table_of(b)) {
    if (e.sig == (b2a ? "B2A0" : "A2B0")) return tag_bytes(b, e);
  }
  return std::nullopt;
}

TEST(Write, Lut16TablesTakeTheirNaturalLengths) {
  std::vector<float> long_table(5000, 0.5f);
  struct Case {
    std::vector<Curve> in;
    std::uint32_t n;
  };
  // The longest sampled curve sets the length for all three: two points stay two, and 5000 are cut
  // to 4096, the most allowed. A gamma has no samples of its own and is written with 1024.
  const Case cases[] = {
      {{Curve::table({0, 1}), Curve::table({0, 1}), Curve::table({0, 1})}, 2},
      {{Curve(), Curve::gamma(2.2), Curve()}, 1024},
      {{Curve::table(long_table), Curve(), Curve()}, 4096},
  };
  for (const Case& c : cases) {
    const auto e = lut_element(lut_of(LutKind::Lut16, {curves(c.in), clut({2, 2, 2}, 3), curves({Curve(), Curve(), Curve()})}));
    ASSERT_TRUE(e);
    // Bytes 48 and 49 of a lut16 hold the number of input entries, and the tables themselves start
    // at byte 52.
    EXPECT_EQ((*e)[48] << 8 | (*e)[49], static_cast<int>(c.n));
  }
  const auto ramp = lut_element(lut_of(LutKind::Lut16, {curves({Curve::table({0, 1}), Curve(), Curve()}),
                                                        clut({2, 2, 2}, 3), curves({Curve(), Curve(), Curve()})}));
  EXPECT_EQ(Bytes(ramp->begin() + 52, ramp->begin() + 56), (Bytes{0, 0, 0xff, 0xff}));
  // Unequal grids or no grid have no lut16 form.
  EXPECT_FALSE(lut_element(lut_of(LutKind::Lut16, {curves({Curve(), Curve(), Curve()}), clut({9, 9, 17}, 3),
                                                   curves({Curve(), Curve(), Curve()})})));
  // A lut8: no entry counts, 256 samples per curve, 8-bit table values.
  const auto e8 = lut_element(lut_of(LutKind::Lut8, {curves({Curve(), Curve(), Curve()}), clut({2, 2, 2}, 3, 2.0f),
                                                     curves({Curve(), Curve(), Curve()})}));
  ASSERT_TRUE(e8);
  // 48 bytes of header, 768 of input curves, 2 * 2 * 2 points of 3 values, and 768 of output
  // curves: 1608. The first table value is therefore at 48 + 768 = 816.
  EXPECT_EQ(e8->size(), 48u + 3 * 256 + 8 * 3 + 3 * 256);
  EXPECT_EQ((*e8)[48 + 3 * 256], 255);  // clamped
}

TEST(Write, LutAbLayouts) {
  const auto b_only = lut_element(lut_of(LutKind::LutAb, {curves({Curve(), Curve(), Curve()})}));
  ASSERT_TRUE(b_only);
  EXPECT_EQ(std::string(b_only->begin(), b_only->begin() + 4), "mAB ");
  EXPECT_EQ(be32(*b_only, 12), 32u);
  // The other four offsets, for the matrix, M curves, table and A curves, are 0 where the part is
  // absent. The B curves follow directly after the 32-byte header.
  for (std::size_t at : {16, 20, 24, 28}) EXPECT_EQ(be32(*b_only, at), 0u);
  // Device to connection space order: A curves, table, M curves, matrix, B curves. All five come
  // back even though the curves and the matrix change nothing.
  const auto full = lut_element(lut_of(LutKind::LutAb, {curves({Curve(), Curve(), Curve()}), clut({3, 3, 3}, 3),
                                                        curves({Curve(), Curve(), Curve()}), Stage::matrix3({1, 0, 0, 0, 1, 0, 0, 0, 1}),
                                                        curves({Curve(), Curve(), Curve()})}));
  ASSERT_TRUE(full);
  auto back = parse_lut(*full, LutDirection::DeviceToPcs);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->stages.size(), 5u);
  // A BToA list must start with its B curves.
  EXPECT_FALSE(lut_element(lut_of(LutKind::LutAb, {clut({2, 2, 2}, 3), curves({Curve(), Curve(), Curve()})}), true));
  // In the other direction the B curves come last, so a list that ends with its table is left out.
  EXPECT_FALSE(lut_element(lut_of(LutKind::LutAb, {curves({Curve(), Curve(), Curve()}), clut({2, 2, 2}, 3)})));
}

TEST(ContentHash, EncodedProfilesHashTheirOwnBytes) {
  Profile p;
  p.description = "hash me";
  // Taken before there are any encoded bytes, yet equal to the hash after encoding: the hash
  // stands for the bytes encode would write.
  const std::uint64_t computed = p.content_hash();
  const Profile encoded = Profile::with_encoded_bytes(p);
  EXPECT_EQ(encoded.content_hash(), computed);
  EXPECT_EQ(*encoded.to_bytes(), write::encode(p));
  EXPECT_EQ(encoded.to_bytes(), encoded.to_bytes());  // shared, not re-encoded
  // A parsed profile that is re-encoded may change its identity.
  Bytes v2 = write::encode(p);
  // Byte 8 is the major version. The changed file still parses and is hashed by its own bytes, but
  // encoding it again does not reproduce them.
  v2[8] = 2;
  const Profile parsed = *Profile::parse(v2);
  EXPECT_NE(Profile::with_encoded_bytes(parsed).content_hash(), parsed.content_hash());
}

}  // namespace
}  // namespace ostrel::cms
