/*
 * Checks the brush file parser mostly on files built in memory, comparing what it returns and the
 * exact text of its warnings and errors, so rewording a message breaks a test. The builders nest:
 * a sample body goes into a numbered record for the old versions, or into a tip list and a tagged
 * section for version 6, while descriptors supply the brush and folder lists. They validate
 * nothing, which lets a test declare counts, sizes and depths that contradict the data. One test
 * reads stored sample files instead.
 */
#include "ostrel/psd/abr.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "ostrel/base/testing/samples.hpp"

namespace ostrel::psd::abr {
namespace {

namespace d = descriptor;

std::vector<std::uint8_t> sample(const std::string& name) {
  return ostrel::sample_files::read_sample("presets/abr/" + name);
}

// A raw sample body of a w × h 8-bit tip, every sample `v`.
Bytes body(std::int32_t w, std::int32_t h, std::uint8_t v = 7, std::uint16_t depth = 8) {
  // The header takes 19 bytes: four 32-bit bounds in the order top, left, bottom, right, then the
  // depth at offset 16 and a zero byte. A width or height of zero gives the header alone.
  Bytes out;
  put_i32(out, 0);
  put_i32(out, 0);
  put_i32(out, h);
  put_i32(out, w);
  put_u16(out, depth);
  put_u8(out, 0);
  if (w > 0 && h > 0) out.resize(out.size() + static_cast<std::size_t>(w) * h * (depth / 8), v);
  return out;
}

// `declared` is written as given and not checked against `records`, so a test can announce more
// brushes than follow. Each record is a 16-bit type, a 32-bit length and the data.
Bytes legacy_file(std::uint16_t version, std::uint16_t declared,
                  std::vector<std::pair<std::uint16_t, Bytes>> records) {
  Bytes out;
  put_u16(out, version);
  put_u16(out, declared);
  for (const auto& [type, data] : records) {
    put_u16(out, type);
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put(out, data);
  }
  return out;
}

// The result is 14 bytes long; the offsets expected in the damaged-file checks depend on this
// size.
Bytes computed(std::uint16_t diameter) {
  Bytes out;
  put_u32(out, 0);
  put_u16(out, 25);
  put_u16(out, diameter);
  put_u16(out, 100);
  put_u16(out, 0);
  put_u16(out, 0);
  return out;
}

// The name is stored as a 32-bit count of units, then one unit per char without a terminator, so
// this holds for ASCII names only.
Bytes sampled_v2(std::string_view name, Bytes sample_body) {
  Bytes out;
  put_u32(out, 0);
  put_u16(out, 0);
  put_u32(out, static_cast<std::uint32_t>(name.size()));
  for (char c : name) put_u16(out, static_cast<std::uint16_t>(c));
  put_u8(out, 1);
  out.resize(out.size() + 8, 0);
  put(out, sample_body);
  return out;
}

// The length field counts `data` without `pad`; a reader has to work out for itself whether
// padding follows.
Bytes section(std::string_view key, const Bytes& data, std::size_t pad) {
  Bytes out = {'8', 'B', 'I', 'M'};
  out.insert(out.end(), key.begin(), key.end());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  put(out, data);
  out.resize(out.size() + pad, 0);
  return out;
}

// A "samp" section of tips, subversion 2 entries.
Bytes tips(std::vector<Bytes> bodies) {
  Bytes out;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The id is a length byte of 1 and one letter, so the tips are called "a", "b", "c" by
    // position, and a test can tell which one survived.
    Bytes entry = {1, static_cast<std::uint8_t>('a' + i)};
    entry.resize(entry.size() + 264, 0);
    put(entry, bodies[i]);
    put_u32(out, static_cast<std::uint32_t>(entry.size()));
    put(out, entry);
    // Fills up to a multiple of 4 outside the stored length: a 2 × 2 tip makes an entry of 2 + 264
    // + 23 = 289 bytes, followed by 3 zeros.
    out.resize(out.size() + (4 - entry.size() % 4) % 4, 0);
  }
  return out;
}

Bytes sectioned(std::vector<Bytes> sections, std::uint16_t subversion = 2) {
  Bytes out;
  put_u16(out, 6);
  put_u16(out, subversion);
  for (const Bytes& s : sections) put(out, s);
  return out;
}

d::Descriptor object(std::string_view cls) {
  return d::Descriptor{d::UnicodeString::new_nul(""), d::Id::make(cls), {}};
}

Bytes versioned(d::Descriptor root) {
  return d::VersionedDescriptor{16, std::move(root)}.to_bytes();
}

Bytes brush_list(std::size_t n) {
  d::val::List list;
  // The presets carry no items, so just their number matters to the tests.
  for (std::size_t i = 0; i < n; ++i) list.values.emplace_back(d::val::Object{object("brushPreset")});
  return versioned(object("null").with("Brsh", std::move(list)));
}

// The list is flat. Nesting comes from the order of entries: a "Grup" opens a folder, a "groupEnd"
// closes one and a "preset" stands for a brush.
Bytes hierarchy(std::vector<d::Descriptor> entries) {
  d::val::List list;
  for (d::Descriptor& e : entries) list.values.emplace_back(d::val::Object{std::move(e)});
  return versioned(object("null").with("hierarchy", std::move(list)));
}

d::Descriptor group(std::string_view name) {
  return object("Grup").with("Nm  ", d::val::Text{d::UnicodeString::new_nul(name)});
}

TEST(BrushFiles, ShippedFiles) {
  auto simple = parse(sample("simple_v6.abr"));
  ASSERT_TRUE(simple) << simple.error().message();
  EXPECT_EQ(simple->version, 6);
  EXPECT_EQ(simple->subversion, 2);
  ASSERT_EQ(simple->brushes.size(), 1u);
  EXPECT_TRUE(simple->samples.empty());
  EXPECT_TRUE(simple->warnings.empty());
  auto with_pattern = parse(sample("sample_and_pattern_v6.abr"));
  ASSERT_TRUE(with_pattern) << with_pattern.error().message();
  // ASSERT rather than EXPECT, since the next lines index the vector and must not run when it is
  // empty.
  ASSERT_EQ(with_pattern->samples.size(), 1u);
  EXPECT_EQ(with_pattern->samples[0].width, 112u);
  EXPECT_EQ(with_pattern->samples[0].height, 105u);
  ASSERT_EQ(with_pattern->patterns.size(), 1u);
  EXPECT_EQ(with_pattern->patterns[0].name, "Bobbys Paint");
  auto special = parse(sample("special_v10.abr"));
  ASSERT_TRUE(special) << special.error().message();
  EXPECT_EQ(special->version, 10);
  EXPECT_EQ(special->brushes.size(), 6u);
  EXPECT_EQ(special->patterns.size(), 2u);
  EXPECT_TRUE(parse(sample("tilt_v6.abr")));
}

TEST(BrushFiles, OldVersions) {
  // The second record has a whole header promising 1000 bytes but no data. That costs a warning,
  // and the first brush is kept.
  Bytes cut = legacy_file(2, 2, {{1, computed(5)}});
  put_u16(cut, 2);
  put_u32(cut, 1000);
  auto second = parse(cut);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->legacy.size(), 1u);
  EXPECT_EQ(second->warnings, std::vector<std::string>{"brush 2: truncated"});
  auto short_file = parse(legacy_file(1, 3, {{1, computed(5)}, {1, computed(6)}}));
  ASSERT_TRUE(short_file);
  EXPECT_EQ(short_file->warnings, std::vector<std::string>{"file ends after 2 of 3 brushes"});

  Bytes five = computed(5);
  // Five bytes hold the 32-bit field and half of the 16-bit one after it, hence "offset 4 (needed
  // 1 more bytes)"; the offset counts from the start of the record's data.
  five.resize(5);
  auto damaged = parse(legacy_file(
      2, 4, {{9, {}}, {1, five}, {2, sampled_v2("  Chalk ", body(3, 2))}, {2, sampled_v2("x", body(0, 5))}}));
  ASSERT_TRUE(damaged) << damaged.error().message();
  ASSERT_EQ(damaged->legacy.size(), 1u);
  // The spaces around the name are kept.
  EXPECT_EQ(damaged->legacy[0].name, "  Chalk ");
  EXPECT_EQ(std::get<AbrSample>(damaged->legacy[0].tip).data.size(), 6u);
  // Warnings number the records from 1 by their place in the file, skipped ones included, so the
  // last is brush 4 although a single brush was read.
  EXPECT_EQ(
      damaged->warnings,
      (std::vector<std::string>{"brush 1: unknown brush type 9 skipped",
                                "brush 2: unexpected end of data at offset 4 (needed 1 more bytes); skipped",
                                "brush 4: invalid data: brush sample bounds 0\u00D75; skipped"}));
  // A record header cut short fails the file.
  Bytes header = legacy_file(1, 2, {{1, computed(5)}});
  // The whole file before this byte is 4 + 6 + 14 = 24 bytes, so the next 16-bit type starts at
  // offset 24 and finds one byte of its two.
  header.push_back(0);
  EXPECT_EQ(parse(header).error().message(), "unexpected end of data at offset 24 (needed 1 more bytes)");
  EXPECT_EQ(parse(Bytes{0, 3, 0, 0}).error().message(), "unsupported: brush file version 3");
  EXPECT_EQ(parse(Bytes{0}).error().message(), "unexpected end of data at offset 0 (needed 1 more bytes)");
  EXPECT_EQ(parse(legacy_file(1, 0, {})).error().message(),
            "invalid data: the brush file holds no readable brushes");
}

TEST(BrushFiles, SectionsAndTips) {
  EXPECT_EQ(parse(sectioned({}, 3)).error().message(), "unsupported: brush file subversion 3");
  // An 8193 pixel wide tip and a tip of 16-bit depth 9 are skipped; the others are read.
  Bytes bad_depth = body(1, 1);
  // Overwrites the big-endian depth behind the four bounds.
  bad_depth[16] = 0, bad_depth[17] = 9;
  auto f = parse(sectioned({section("samp", tips({body(8193, 1), body(2, 2), bad_depth}), 0),
                            section("desc", brush_list(2), 0), section("xxxx", {1}, 3)}));
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->samples.size(), 1u);
  // Reading "b" after a refused tip shows that the reader still steps over the refused entry by
  // its stored length and padding.
  EXPECT_EQ(f->samples[0].id, "b");
  EXPECT_EQ(f->brushes.size(), 2u);
  EXPECT_EQ(f->warnings,
            (std::vector<std::string>{
                "sampled tip 1: limit exceeded: brush sample larger than MAX_EDGE; skipped",
                "sampled tip 2: invalid data: brush sample depth 9; skipped", "section xxxx ignored"}));
  // A section of 5 bytes is followed whether its padding is there or not.
  for (std::size_t pad : {std::size_t{3}, std::size_t{0}}) {
    // The "desc" section starts 8 or 5 bytes after the start of the "lPdc" data. Its one brush is
    // found only if the reader lands on it in both cases.
    auto padded =
        parse(sectioned({section("lPdc", {1, 2, 3, 4, 5}, pad), section("desc", brush_list(1), 0)}));
    ASSERT_TRUE(padded) << pad;
    EXPECT_EQ(padded->brushes.size(), 1u) << pad;
  }
  // Patterns alone are no brushes; the first warning is given with the refusal.
  EXPECT_EQ(parse(sectioned({section("patt", {}, 0)})).error().message(),
            "invalid data: the brush file holds no readable brushes");
  EXPECT_EQ(parse(sectioned({section("abcd", {}, 0), section("patt", {}, 0)})).error().message(),
            "invalid data: the brush file holds no readable brushes (section abcd ignored)");
  // A tight budget refuses a tip before it is decoded.
  Bytes tip = body(20, 10);
  Reader r(tip);
  std::uint64_t budget = 100;
  EXPECT_EQ(read_sample_body(r, "t", budget).error().message(),
            "limit exceeded: abr samples exceed MAX_TOTAL_BYTES");
}

TEST(BrushFiles, Folders) {
  std::vector<d::Descriptor> deep;
  // Opens 33 folders, g0 to g32, and closes none before the single preset. The 33rd is one too
  // deep, so the path ends at g31 and the brush stays there; the unclosed folders cause no warning
  // of their own.
  for (int i = 0; i < 33; ++i) deep.push_back(group("g" + std::to_string(i)));
  deep.push_back(object("preset"));
  auto nested = parse(sectioned({section("desc", brush_list(1), 0), section("phry", hierarchy(deep), 0)}));
  ASSERT_TRUE(nested) << nested.error().message();
  ASSERT_EQ(nested->folders.size(), 1u);
  EXPECT_EQ(nested->folders[0].size(), 32u);
  EXPECT_EQ(nested->folders[0].back(), "g31");
  EXPECT_EQ(
      nested->warnings,
      std::vector<std::string>{"brush folders nested deeper than 32 levels were merged into their parent"});

  // One folder with a blank name holds two presets, a second "groupEnd" has nothing to close, and
  // the third preset lies outside. With 5 brushes in the file, the last two have no entry in the
  // list.
  auto short_list =
      parse(sectioned({section("desc", brush_list(5), 0),
                       section("phry",
                               hierarchy({group("   "), object("preset"), object("preset"),
                                          object("groupEnd"), object("groupEnd"), object("preset")}),
                               0)}));
  ASSERT_TRUE(short_list);
  ASSERT_EQ(short_list->folders.size(), 5u);
  // A name made of spaces is replaced by "Group".
  EXPECT_EQ(short_list->folders[0], std::vector<std::string>{"Group"});
  // Folder paths run parallel to the brushes, and an empty path means the top level: index 2 is
  // the preset after the folder ends, index 4 a brush the list never mentions.
  EXPECT_TRUE(short_list->folders[2].empty());
  EXPECT_TRUE(short_list->folders[4].empty());
  EXPECT_EQ(short_list->warnings,
            (std::vector<std::string>{"brush folders (phry): a folder end without a folder was ignored",
                                      "brush folders (phry) list 3 brushes but the file holds 5; the rest "
                                      "were imported at the top level"}));

  auto flat = parse(sectioned({section("desc", brush_list(2), 0),
                               section("phry", hierarchy({object("preset"), object("preset")}), 0)}));
  ASSERT_TRUE(flat);
  // When no brush lies in a folder the vector itself is empty, not two empty paths, so its size
  // can't be assumed to equal the number of brushes.
  EXPECT_TRUE(flat->folders.empty());
  EXPECT_TRUE(flat->warnings.empty());
}

}  // namespace
}  // namespace ostrel::psd::abr
