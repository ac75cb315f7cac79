/*
 * Assembles ICC profiles byte by byte, damages chosen bytes and checks what the parser accepts,
 * ignores or refuses, down to the message. The helpers write tag elements, which an Assembler
 * joins with a header and a tag table; tests then patch fixed offsets in the finished bytes. Many
 * cases concern order, since counts and sizes have to be checked before anything is read or
 * allocated from them. The last test covers copies of a profile and its content hash.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ostrel/cms/testing/icc_bytes.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms {
namespace {

using namespace testing;

// Success becomes the word \"parsed\", so accepted and refused inputs fit the same comparison.
std::string error_of(const Bytes& b) {
  auto r = Profile::parse(b);
  return r ? "parsed" : r.error().message();
}

// The length field holds exactly the characters given, with no terminator added, so a caller that
// wants trailing NULs has to pass them.
Bytes desc(std::string_view ascii) {
  Bytes body;
  put32(body, static_cast<std::uint32_t>(ascii.size()));
  body.insert(body.end(), ascii.begin(), ascii.end());
  return element("desc", body);
}

// An 'mluc' with one record per (language, text).
Bytes mluc(const std::vector<std::pair<std::string, std::u16string>>& records) {
  Bytes body;
  put32(body, static_cast<std::uint32_t>(records.size()));
  put32(body, 12);
  // Offsets count from the start of the element: 8 bytes of type header, 4 for the record count, 4
  // for the record size, then 12 per record. With two records the first string begins at 40.
  std::size_t at = 16 + 12 * records.size();
  Bytes strings;
  for (const auto& [lang, text] : records) {
    put_sig(body, lang);
    put_sig(body, "US");
    // The length is in bytes, two for each UTF-16 unit.
    put32(body, static_cast<std::uint32_t>(text.size() * 2));
    put32(body, static_cast<std::uint32_t>(at + strings.size()));
    for (char16_t c : text) put16(strings, c);
  }
  body.insert(body.end(), strings.begin(), strings.end());
  return element("mluc", body);
}

// A lut16 of i inputs, o outputs and g grid points with two-entry tables, read as `type`.
Bytes lut16(std::size_t i, std::size_t o, std::size_t g, std::size_t table = 2) {
  Bytes body;
  body.push_back(static_cast<std::uint8_t>(i));
  body.push_back(static_cast<std::uint8_t>(o));
  body.push_back(static_cast<std::uint8_t>(g));
  body.push_back(0);
  for (int k = 0; k < 9; ++k) put_s15(body, k % 4 == 0 ? 1.0 : 0.0);
  put16(body, static_cast<std::uint32_t>(table));
  put16(body, static_cast<std::uint32_t>(table));
  // The table holds o values at each of g^i grid points. For 3 inputs, 3 outputs and g = 2 that is
  // 24, and the curves add 6 before and 6 after it.
  std::size_t nodes = o;
  for (std::size_t k = 0; k < i; ++k) nodes *= g;
  for (std::size_t k = 0; k < i * table + nodes + o * table; ++k) put16(body, 0);
  return element("mft2", body);
}

// An RGB profile whose A2B0 … A2B(tags − 1) all point at one lut16 of grid g (3 → 3, tables of
// two entries), built in place: the table is large.
Bytes shared_table(std::size_t g, std::size_t tags) {
  Assembler a;
  // The tags start out empty; they are pointed at the shared table once its place is known.
  for (std::size_t k = 0; k < tags; ++k) a.tags.push_back({"A2B" + std::to_string(k), {}});
  Bytes b = a.build();
  const std::size_t start = b.size();
  // Only the first 52 bytes of this small table are kept, as a header whose grid byte at offset 10
  // is then overwritten. Calling lut16 with the real grid would push millions of entries one at a
  // time.
  Bytes head = lut16(3, 3, 2);
  head[10] = static_cast<std::uint8_t>(g);
  head.resize(52);
  b.insert(b.end(), head.begin(), head.end());
  b.resize(start + 52 + 2 * (3 * 2 + g * g * g * 3 + 3 * 2), 0);
  for (std::size_t k = 0; k < tags; ++k) point_tag(b, k, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(b.size() - start));
  // The big-endian size field has to cover the appended table, or the tags would end beyond the
  // declared size.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<std::uint8_t>(b.size() >> (24 - 8 * k));
  return b;
}

TEST(ProfileParse, SmallestProfilesAndTheirBounds) {
  Assembler empty;
  const Bytes bare = empty.build();
  ASSERT_EQ(bare.size(), 132u);
  auto p = Profile::parse(bare);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->media_white, D50);
  EXPECT_FALSE(p->trc || p->gray_trc || p->a2b[0] || p->b2a[0]);
  EXPECT_TRUE(p->description.empty());
  EXPECT_EQ(*p->bytes, bare);

  // Byte 131 is the low byte of the tag count. One tag is now promised, but no bytes remain for
  // its 12-byte entry.
  Bytes one_tag = bare;
  one_tag[131] = 1;
  EXPECT_EQ(error_of(one_tag), "ICC profile is truncated");

  // A declared size below 132 is ignored; a smaller declared size hides later bytes from the tags.
  Assembler white;
  white.tags = {{"wtpt", xyz(0.5, 0.6, 0.7)}};
  Bytes b = white.build();
  b[3] = 100;
  b[2] = 0;
  EXPECT_EQ(error_of(b), "parsed");
  Bytes hidden = white.build();
  hidden.insert(hidden.end(), {1, 2, 3, 4});
  // Four bytes were added and eight are taken off, so the declared end falls four bytes before the
  // end of the original profile.
  hidden[3] = static_cast<std::uint8_t>(hidden.size() - 8);  // the declared size ends inside wtpt
  EXPECT_EQ(error_of(hidden), "ICC profile is truncated");
  const Bytes extra = [&] {
    Bytes e = white.build();
    e.insert(e.end(), {9, 9});
    return e;
  }();
  auto kept = Profile::parse(extra);
  ASSERT_TRUE(kept);
  // Bytes past the declared size are hidden from the tags but still kept with the profile.
  EXPECT_EQ(kept->bytes->size(), extra.size());

  EXPECT_EQ(error_of(Bytes(131, 0)), "ICC profile is truncated");
  Bytes not_icc = bare;
  not_icc[36] = 'x';
  EXPECT_EQ(error_of(not_icc), "not an ICC profile (missing 'acsp' signature)");
}

TEST(ProfileParse, TagCountsAreCheckedBeforeTheTable) {
  Bytes many = Assembler{}.build();
  // The count is big-endian: 4 × 256 + 1 = 1025, one more than the parser takes.
  many[128] = 0;
  many[129] = 0;
  many[130] = 4;
  many[131] = 1;  // 1025 tags
  EXPECT_EQ(error_of(many), "invalid ICC profile: 1025 tags");
  // 132 + 12 × 1024 = 12420 bytes, so the size field needs its two low bytes. The zero signatures
  // match no tag the parser asks for, which lets their zero offsets and sizes pass.
  many.resize(132 + 12 * 1024, 0);
  many[130] = 4;
  many[131] = 0;  // 1024 entries of zeros: a table that fits
  many[0] = 0;
  many[1] = 0;
  many[2] = static_cast<std::uint8_t>(many.size() >> 8);
  many[3] = static_cast<std::uint8_t>(many.size());
  EXPECT_EQ(error_of(many), "parsed");
  Bytes huge = Assembler{}.build();
  huge[128] = 0xff;  // billions of tags: refused, nothing allocated
  EXPECT_EQ(error_of(huge), "invalid ICC profile: 4278190080 tags");
}

TEST(ProfileParse, LooksUpOnlyTheTagsItReads) {
  Assembler a;
  // The low 16 bits hold 2, for saturation; the bit set above them must not disturb the result.
  a.intent = 0x00010002;
  // The first of two wtpt tags wins. A bkpt of the wrong type is dropped without an error, and
  // with bXYZ and bTRC absent neither the colorants nor the curves are set.
  a.tags = {{"wtpt", xyz(0.9, 1.0, 0.8)},
            {"wtpt", xyz(0.1, 0.1, 0.1)},
            {"gamt", Bytes(8, 0)},
            {"bkpt", element("sf32", Bytes(36, 0))},
            {"rXYZ", xyz(0.4, 0.2, 0.0)},
            {"gXYZ", xyz(0.3, 0.7, 0.1)},
            {"rTRC", curv({})},
            {"gTRC", curv({})},
            {"desc", desc(std::string_view("Display  \0\0", 11))}};
  Bytes b = a.build();
  point_tag(b, 2, 0xfffffff0, 100);  // 'gamt' far out of bounds: never looked up
  auto p = Profile::parse(b);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_NEAR(p->media_white[0], 0.9, 1e-4);
  EXPECT_FALSE(p->media_black);
  EXPECT_FALSE(p->colorants);
  EXPECT_FALSE(p->trc);
  EXPECT_EQ(p->rendering_intent, Intent::Saturation);
  EXPECT_EQ(p->description, "Display");

  Assembler four;
  // Intents run from 0 to 3; a 4 falls back to perceptual.
  four.intent = 4;
  EXPECT_EQ(Profile::parse(four.build())->rendering_intent, Intent::Perceptual);

  Assembler bad_white;
  // The type that bkpt gets away with is an error for wtpt.
  bad_white.tags = {{"wtpt", element("sf32", Bytes(36, 0))}};
  EXPECT_EQ(error_of(bad_white.build()), "invalid ICC profile: tag wtpt is not XYZType");
  Assembler short_red;
  Bytes red = xyz(1, 1, 1);
  // One byte short of three numbers gives the same message as a wrong type.
  red.pop_back();
  short_red.tags = {{"rXYZ", red}};
  EXPECT_EQ(error_of(short_red.build()), "invalid ICC profile: tag rXYZ is not XYZType");
}

TEST(ProfileParse, DescriptionsInEachTextType) {
  // English is preferred even when it comes second, and otherwise the first record is used. A lone
  // surrogate becomes U+FFFD, plain text ends at its first NUL, and a tag of another type or too
  // short for a header yields an empty description rather than an error.
  const std::pair<Bytes, std::string> cases[] = {
      {desc("  Office  "), "Office"},
      {mluc({{"de", u"Bildschirm"}, {"en", u"Screen"}}), "Screen"},
      {mluc({{"fr", u"\u00c9cran\u0000"}}), "\u00c9cran"},
      {mluc({{"fr", u"caf\xd800"}}), "caf\ufffd"},
      {element("text", {'P', 'l', 'a', 'i', 'n', 0, 'x'}), "Plain"},
      {element("XYZ ", Bytes(12, 0)), ""},
      {Bytes{'d', 'e'}, ""},
  };
  for (const auto& [tag, text] : cases) {
    Assembler a;
    a.tags = {{"desc", tag}};
    auto p = Profile::parse(a.build());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->description, text);
  }
  // The English record is searched among the first 256 only.
  std::vector<std::pair<std::string, std::u16string>> records(300, {"de", u"Deutsch"});
  // The first record differs from the other German ones, so the result shows that the fallback is
  // the first record and not just a German one.
  records[0].second = u"Erste";
  records[299] = {"en", u"English"};
  Assembler a;
  a.tags = {{"desc", mluc(records)}};
  EXPECT_EQ(Profile::parse(a.build())->description, "Erste");
}

TEST(ProfileParse, LutChannelsMustFitTheProfile) {
  struct Case {
    std::string cls, space, pcs, tag;
    Bytes lut;
    std::string result;
  };
  // For AToB the inputs must match the profile's colour space, for BToA the outputs. A device link
  // has a device space on both sides, so from RGB to CMYK only 3→4 passes.
  const Case cases[] = {
      {"prtr", "CMYK", "Lab ", "A2B0", lut16(3, 3, 2), "invalid ICC profile: AToB tag has 3\u21923 channels for a Cmyk profile"},
      {"mntr", "RGB ", "XYZ ", "A2B0", lut16(4, 3, 2), "invalid ICC profile: AToB tag has 4\u21923 channels for a Rgb profile"},
      {"prtr", "CMYK", "Lab ", "B2A1", lut16(3, 3, 2), "invalid ICC profile: BToA tag has 3\u21923 channels for a Cmyk profile"},
      {"prtr", "ABCD", "Lab ", "A2B0", lut16(5, 3, 2), "parsed"},  // an unknown space skips the device side
      {"link", "RGB ", "CMYK", "A2B0", lut16(3, 4, 2), "parsed"},
      {"link", "RGB ", "CMYK", "A2B0", lut16(3, 3, 2), "invalid ICC profile: AToB tag has 3\u21923 channels for a Rgb profile"},
  };
  for (const Case& c : cases) {
    Assembler a;
    a.cls = c.cls;
    a.space = c.space;
    a.pcs = c.pcs;
    a.tags = {{c.tag, c.lut}};
    EXPECT_EQ(error_of(a.build()), c.result) << c.tag << " " << c.space;
  }
}

TEST(ProfileParse, HostileTablesAreRefusedBeforeTheyAreAllocated) {
  // A lut16 of 15 inputs, 255 grid points and 15 outputs with its input tables present: refused
  // on its size alone.
  Bytes giant = lut16(1, 1, 2);
  giant[8] = 15;
  giant[9] = 15;
  giant[10] = 255;
  // 52 header bytes plus 15 input tables of two 2-byte entries. The grid would need 15 × 255^15
  // values, a product far beyond 64 bits, so the size check has to cope with overflow as well.
  giant.resize(52 + 15 * 2 * 2, 0);
  giant[48] = 0;
  giant[49] = 2;
  giant[50] = 0;
  giant[51] = 2;
  Assembler a;
  a.cls = "spac";
  a.space = "FCLR";
  a.pcs = "Lab ";
  a.tags = {{"A2B0", giant}};
  EXPECT_EQ(error_of(a.build()), "invalid ICC profile: CLUT too large");

  // Tags that share one large table, each within bounds: together they would decode far more
  // than the file holds.
  EXPECT_EQ(error_of(shared_table(255, 1)), "invalid ICC profile: CLUT too large");  // 49.7 million values
  // Three tags on this table would decode to about 44 million values, so the limit has to apply to
  // the sum over the profile and not to each tag alone.
  EXPECT_EQ(error_of(shared_table(170, 1)), "parsed");                             // 14.7 million: fine alone
  EXPECT_EQ(error_of(shared_table(170, 3)), "invalid ICC profile: CLUT too large");
}

TEST(ProfileCopy, SharesBytesAndCarriesAComputedHash) {
  Assembler a;
  a.tags = {{"desc", desc("one")}};
  const Profile p = *Profile::parse(a.build());
  // One copy is made before the hash is first requested and another after it, so both states of
  // the source get copied.
  const Profile before = p;
  EXPECT_EQ(before.bytes, p.bytes);
  const std::uint64_t h = p.content_hash();
  const Profile after = p;
  EXPECT_EQ(after.content_hash(), h);
  EXPECT_EQ(Profile::parse(a.build())->content_hash(), h);
  // Concurrent first requests agree.
  const Profile fresh = *Profile::parse(a.build());
  std::uint64_t seen[4] = {};
  {
    // The inner scope joins the threads before the results are read. Each thread writes its own
    // element, so the array needs no lock, and the profile is a new one whose hash has not been
    // requested.
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&] { s = fresh.content_hash(); });
  }
  for (auto s : seen) EXPECT_EQ(s, h);
}

}  // namespace
}  // namespace ostrel::cms
