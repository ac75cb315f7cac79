/*
 * Checks the readers and writers of .aco and .ase swatch files in two ways. Sample files are
 * parsed, written and parsed again, and the two parsed results are compared instead of the bytes,
 * since a writer may lay out a file differently. Hand-built byte vectors then pin the layout, the
 * length limits and the exact error messages. The big-endian helpers and the block builders
 * assemble those vectors.
 */
#include "ostrel/psd/swatch_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "ostrel/base/testing/samples.hpp"

namespace ostrel::psd {
namespace {

std::vector<std::uint8_t> sample(const std::string& name) {
  return ostrel::sample_files::read_sample("presets/" + name);
}

void be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
// The high half goes first, so 0x3F800000 is stored as 3F 80 00 00.
void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  be16(out, static_cast<std::uint16_t>(v >> 16));
  be16(out, static_cast<std::uint16_t>(v));
}

// Counts the swatches inside groups together with those at the top level; a group itself adds
// nothing, so an empty one counts as 0.
std::size_t swatch_count(const ase::AseFile& f) {
  std::size_t n = 0;
  for (const auto& e : f.entries)
    n += std::holds_alternative<ase::Group>(e) ? std::get<ase::Group>(e).swatches.size() : 1;
  return n;
}

TEST(SwatchFiles, AcoSamplesReadAndWriteBack) {
  struct Sample {
    const char* name;
    bool names;
  };
  const Sample files[] = {{"aco/Zeldman-v1.aco", false}, {"aco/arne-v20-16.aco", true},
                          {"aco/cmyk.aco", true},        {"aco/davis-concrete.aco", true},
                          {"aco/grayscale.aco", true},   {"aco/rgb.aco", true},
                          {"aco/utf.aco", true}};
  for (const auto& [name, names] : files) {
    auto parsed = aco::parse(sample(name));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->names, names) << name;
    EXPECT_FALSE(parsed->swatches.empty()) << name;
    // The writer gets the swatches alone and puts out both a version 1 and a version 2 section.
    // The names flag of a file with version 1 only would therefore change, which is why just the
    // swatches are compared below.
    auto written = aco::write(parsed->swatches);
    ASSERT_TRUE(written);
    auto again = aco::parse(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->swatches, parsed->swatches) << name;
  }
  EXPECT_EQ(aco::parse(sample("aco/arne-v20-16.aco"))->swatches.size(), 16u);
  EXPECT_TRUE(aco::parse(sample("aco/Zeldman-v1.aco"))->swatches[0].name.empty());
  EXPECT_TRUE(std::holds_alternative<aco::Cmyk>(aco::parse(sample("aco/cmyk.aco"))->swatches[0].color));
  EXPECT_TRUE(std::holds_alternative<aco::Gray>(aco::parse(sample("aco/grayscale.aco"))->swatches[0].color));
  EXPECT_TRUE(std::holds_alternative<aco::Hsb>(aco::parse(sample("aco/utf.aco"))->swatches[0].color));
}

TEST(SwatchFiles, AcoLayout) {
  // Full cyan ink is stored as (0, 65535, 65535, 65535) and written back the same.
  std::vector<std::uint8_t> v1 = {0, 1, 0, 1, 0, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto cyan = aco::parse(v1);
  ASSERT_TRUE(cyan);
  EXPECT_FALSE(cyan->names);
  EXPECT_EQ(std::get<aco::Cmyk>(cyan->swatches[0].color).w, (std::array<std::uint16_t, 4>{65535, 0, 0, 0}));
  const auto written = *aco::write(cyan->swatches);
  // Only the beginning is compared, because the writer appends a version 2 section that this input
  // lacks.
  EXPECT_TRUE(std::equal(v1.begin(), v1.end(), written.begin()));
  // A version 2 section after a complete version 1 section decides, and its damage fails the file.
  std::vector<std::uint8_t> both = v1;
  be16(both, 2);
  be16(both, 1);
  // Copies the colour from behind the four header bytes of version 1. In version 2 a name follows
  // it: a 32-bit count of 3 units, which includes the terminating zero, then the units.
  both.insert(both.end(), v1.begin() + 4, v1.end());
  be32(both, 3);
  for (std::uint16_t u : {std::uint16_t{'I'}, std::uint16_t{'n'}, std::uint16_t{0}}) be16(both, u);
  auto named = aco::parse(both);
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_TRUE(named->names);
  EXPECT_EQ(named->swatches[0].name, "In");
  // Cutting one byte splits the terminating unit. The complete version 1 section before it is not
  // used as a fallback.
  EXPECT_FALSE(aco::parse(std::span(both).first(both.size() - 1)));

  EXPECT_EQ(*aco::write({}), (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 2, 0, 0}));
  // The name is cut to 1,024 units. Its count starts at offset 14 + 4 + 10 = 28, and the low half
  // at 30 and 31 reads 0x0401, which is 1,025.
  aco::AcoSwatch long_name{std::string(2000, 'x'), aco::Rgb{}};
  const auto long_bytes = *aco::write({long_name});
  // Both sections' headers and colours, then the count of 1,024 units plus the terminating one.
  EXPECT_EQ(long_bytes[14 + 4 + 10 + 2], 0x04);
  EXPECT_EQ(long_bytes[14 + 4 + 10 + 3], 0x01);
}

TEST(SwatchFiles, AseSamplesReadAndWriteBack) {
  struct Sample {
    const char* name;
    std::size_t swatches;
  };
  const Sample files[] = {{"ase/ADG3-CMYK.ase", 61},       {"ase/control.ase", 2},
                          {"ase/from_photoshop.ase", 341}, {"ase/palette_complex.ase", 0},
                          {"ase/palette_pantones.ase", 2}, {"ase/piratetrousle_dusk.ase", 14}};
  for (const auto& [name, count] : files) {
    auto parsed = ase::parse(sample(name));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    // A count of 0 in the table means that the number is not checked for that sample; it still has
    // to survive the round trip.
    if (count) { EXPECT_EQ(swatch_count(*parsed), count) << name; }
    auto written = ase::write(*parsed);
    ASSERT_TRUE(written) << name;
    auto again = ase::parse(*written);
    ASSERT_TRUE(again) << name;
    // Compares the whole file, so group names and the order of the entries must survive as well.
    EXPECT_EQ(*again, *parsed) << name;
  }
  auto control = ase::parse(sample("ase/control.ase"));
  ASSERT_EQ(control->entries.size(), 1u);
  EXPECT_EQ(std::get<ase::Group>(control->entries[0]).swatches.size(), 2u);
  std::size_t groups = 0;
  const auto adg = ase::parse(sample("ase/ADG3-CMYK.ase"));
  ASSERT_TRUE(adg);
  for (const auto& e : adg->entries) groups += std::holds_alternative<ase::Group>(e);
  EXPECT_EQ(groups, 7u);
  std::size_t spots = 0;
  const auto pantones = ase::parse(sample("ase/palette_pantones.ase"));
  ASSERT_TRUE(pantones);
  for (const auto& e : pantones->entries) {
    // Counts a swatch as a spot colour when its type is 1 and its values are Lab. Swatches can lie
    // in a group or at the top level, so the loop passes both kinds here.
    const auto count = [&](const ase::AseSwatch& s) {
      spots += s.type == 1 && std::holds_alternative<ase::Lab>(s.color);
    };
    if (const auto* g = std::get_if<ase::Group>(&e))
      for (const auto& s : g->swatches) count(s);
    else
      count(std::get<ase::AseSwatch>(e));
  }
  EXPECT_EQ(spots, 2u);
}

// An .ase file of the given blocks: (type, data).
std::vector<std::uint8_t> ase_of(std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> blocks,
                                 std::uint16_t major = 1, std::uint16_t minor = 0) {
  // The header takes 12 bytes: signature, two version numbers and the block count. Each block adds
  // a 16-bit type and a 32-bit length before its data, six bytes in all.
  std::vector<std::uint8_t> out = {'A', 'S', 'E', 'F'};
  be16(out, major);
  be16(out, minor);
  be32(out, static_cast<std::uint32_t>(blocks.size()));
  for (const auto& [type, data] : blocks) {
    be16(out, type);
    be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// The data of one colour block: a name of two units, the letter and its terminating zero, then the
// model, three floats and perhaps a type. Red is passed as raw bits so that a test can store a
// NaN; 0x3F800000 is 1.0.
std::vector<std::uint8_t> rgb_entry(std::uint32_t red_bits, bool with_type) {
  std::vector<std::uint8_t> d;
  be16(d, 2);
  be16(d, 'a');
  be16(d, 0);
  d.insert(d.end(), {'R', 'G', 'B', ' '});
  be32(d, red_bits);
  be32(d, 0);
  be32(d, 0x3F800000);
  if (with_type) be16(d, 1);
  return d;
}

TEST(SwatchFiles, AseLayout) {
  const std::vector<std::uint8_t> group_start = {0, 2, 0, 'g', 0, 0};
  // A colour after a group end lands at the top level; two group starts in a row make two groups.
  auto f = ase::parse(ase_of({{0xC001, group_start},
                              {0xC001, group_start},
                              {1, rgb_entry(0x7FC00000, true)},
                              {0xC002, {}},
                              {1, rgb_entry(0x3F000000, false)},
                              {0x1234, {1, 2, 3}}},
                             1, 7));
  ASSERT_TRUE(f) << f.error().message();
  // Six blocks give three entries: an empty group, a group with one swatch, and a swatch at the
  // top level. The block of unknown type 0x1234 is skipped by its length, and the minor version 7
  // is accepted.
  ASSERT_EQ(f->entries.size(), 3u);
  EXPECT_TRUE(std::get<ase::Group>(f->entries[0]).swatches.empty());
  const ase::AseSwatch& in_group = std::get<ase::Group>(f->entries[1]).swatches.at(0);
  EXPECT_EQ(std::get<ase::Rgb>(in_group.color).v[0], 0.0f);  // a stored NaN
  EXPECT_EQ(in_group.type, 1);
  const ase::AseSwatch& top = std::get<ase::AseSwatch>(f->entries[2]);
  EXPECT_EQ(std::get<ase::Rgb>(top.color).v[0], 0.5f);
  EXPECT_EQ(top.type, 2);  // no type after the values: normal

  EXPECT_EQ(*ase::write({}), (std::vector<std::uint8_t>{'A', 'S', 'E', 'F', 0, 1, 0, 0, 0, 0, 0, 0}));

  struct Bad {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // Claims 4294967295 blocks. At six bytes or more for each, 25769803770 bytes would have to
  // follow offset 12, so the count is refused before a block is read.
  std::vector<std::uint8_t> huge = {'A', 'S', 'E', 'F', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bad bad[] = {
      {{'A', 'S'}, "unexpected end of data at offset 0 (needed 2 more bytes)"},
      {{'A', 'S', 'E', 'X', 0, 1}, "invalid signature [65, 83, 69, 88], expected ASEF"},
      {{'A', 'S', 'E', 'F', 0}, "unexpected end of data at offset 4 (needed 1 more bytes)"},
      {ase_of({}, 2), "unsupported file version 2"},
      {huge, "unexpected end of data at offset 12 (needed 25769803770 more bytes)"},
      {sample("ase/bad_unsupported_version.ase"), "unsupported file version 0"},
  };
  for (const Bad& b : bad) EXPECT_EQ(ase::parse(b.bytes).error().message(), b.error) << b.error;
  auto cut = ase_of({{1, rgb_entry(0, true)}});
  // The block's length still states the full size, so its data now runs past the end of the file.
  cut.resize(cut.size() - 3);
  EXPECT_TRUE(ase::parse(cut).error().message().starts_with("unexpected end of data"));

  ase::AseFile long_name;
  long_name.entries.emplace_back(ase::AseSwatch{std::string(2000, 'x'), ase::Gray{0.5f}, 2});
  const auto bytes = *ase::write(long_name);
  // The 12 header bytes and the block's type and length come first, so the name's count is at 18;
  // 0x0401 is 1,025.
  EXPECT_EQ(bytes[18], 0x04);  // 1,024 units and the terminating one
  EXPECT_EQ(bytes[19], 0x01);
}

TEST(SwatchFiles, AcoErrors) {
  // Claims 65535 swatches of 10 bytes, 655350 in all. Two bytes are there, so 655348 are missing.
  const std::vector<std::uint8_t> claim = {0, 1, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(aco::parse(claim).error().message(),
            "unexpected end of data at offset 4 (needed 655348 more bytes)");
  EXPECT_EQ(aco::parse(std::vector<std::uint8_t>{0}).error().message(),
            "unexpected end of data at offset 0 (needed 1 more bytes)");
  EXPECT_EQ(aco::parse(std::vector<std::uint8_t>{0, 3, 0, 0}).error().message(),
            "unsupported file version 3");
  // The count is a 16-bit field, so 65536 swatches are one too many.
  EXPECT_EQ(aco::write(std::vector<aco::AcoSwatch>(65536)).error().message(),
            "limit exceeded: an .aco file holds at most 65535 swatches");
}

}  // namespace
}  // namespace ostrel::psd
