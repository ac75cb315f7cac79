#include "ostrel/psd/swatch_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ostrel::psd {
namespace {

std::vector<std::uint8_t> sample(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TESTDATA) + "/presets/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SwatchFiles, AcoSamplesReadAndWriteBack) {
  const std::pair<const char*, std::size_t> files[] = {{"aco/Zeldman-v1.aco", 0}, {"aco/arne-v20-16.aco", 16},
                                                       {"aco/cmyk.aco", 0},       {"aco/davis-concrete.aco", 0},
                                                       {"aco/grayscale.aco", 0},  {"aco/rgb.aco", 0},
                                                       {"aco/utf.aco", 0}};
  for (const auto& [name, count] : files) {
    const auto bytes = sample(name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto parsed = aco::parse(bytes);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    EXPECT_FALSE(parsed->empty()) << name;
    if (count) EXPECT_EQ(parsed->size(), count) << name;
    auto written = aco::write(*parsed);
    ASSERT_TRUE(written);
    auto again = aco::parse(*written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed) << name;
  }
  auto v1 = aco::parse(sample("aco/Zeldman-v1.aco"));
  EXPECT_TRUE((*v1)[0].name.empty());
  auto cmyk = aco::parse(sample("aco/cmyk.aco"));
  EXPECT_TRUE(std::holds_alternative<aco::Cmyk>((*cmyk)[0].color));
  auto utf = aco::parse(sample("aco/utf.aco"));
  EXPECT_TRUE(std::holds_alternative<aco::Hsb>((*utf)[0].color));
}

TEST(SwatchFiles, AseSamplesReadAndWriteBack) {
  for (const char* name : {"ase/ADG3-CMYK.ase", "ase/control.ase", "ase/from_photoshop.ase", "ase/palette_complex.ase",
                           "ase/palette_pantones.ase", "ase/piratetrousle_dusk.ase"}) {
    auto parsed = ase::parse(sample(name));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    auto written = ase::write(*parsed);
    ASSERT_TRUE(written) << name;
    auto again = ase::parse(*written);
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(*again, *parsed) << name;
  }
  auto control = ase::parse(sample("ase/control.ase"));
  ASSERT_EQ(control->entries.size(), 1u);
  EXPECT_EQ(std::get<ase::Group>(control->entries[0]).swatches.size(), 2u);
  auto pantones = ase::parse(sample("ase/palette_pantones.ase"));
  std::size_t spots = 0;
  const auto count = [&](const ase::AseSwatch& s) { spots += s.type == 1; };
  for (const auto& e : pantones->entries) {
    if (const auto* g = std::get_if<ase::Group>(&e)) for (const auto& s : g->swatches) count(s);
    else count(std::get<ase::AseSwatch>(e));
  }
  EXPECT_EQ(spots, 2u);
}

TEST(SwatchFiles, DamagedFilesAreRefusedWithTheirReason) {
  EXPECT_EQ(ase::parse(sample("ase/bad_unsupported_version.ase")).error().message(), "unsupported .ase version 0.1");
  auto whole = sample("aco/arne-v20-16.aco");
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{25}}) {
    auto r = aco::parse(std::span(whole).first(cut));
    ASSERT_FALSE(r) << cut;
    EXPECT_TRUE(r.error().message().starts_with("unexpected end of data at offset")) << r.error().message();
  }
  // A count far beyond the data is refused before anything is reserved for it.
  const std::vector<std::uint8_t> claim = {0, 1, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(aco::parse(claim).error().message(), "unexpected end of data at offset 4 (needed 655348 more bytes)");
  auto ase_whole = sample("ase/control.ase");
  EXPECT_FALSE(ase::parse(std::span(ase_whole).first(ase_whole.size() - 3)));
  EXPECT_EQ(aco::write(std::vector<aco::AcoSwatch>(65536)).error().message(), "an .aco file holds at most 65535 swatches");
}

}  // namespace
}  // namespace ostrel::psd
