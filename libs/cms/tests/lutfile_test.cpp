/*
 * Feeds small LUT texts in .cube, .look and .3dl form to the readers and compares the table,
 * title, domain or exact error message that comes back. Most texts are built in memory by small
 * helpers, while one test reads sample files. What write_cube produces is parsed again to show
 * that title, domain and values survive the trip. Tables hold three floats per node with red
 * running fastest, and the index arithmetic in the tests rests on that order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/lutfile.hpp"

namespace ostrel::cms::lutfile {
namespace {

// Folds success and failure into one string, so a table of cases can list either outcome. The text
// is viewed as bytes without a copy and has to outlive the call.
std::string error_of(std::string_view name, std::string_view text) {
  auto r = parse(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return r ? "parsed" : r.error().message;
}

// Rows are appended directly, so a head needs its own final newline or the first row would join
// its last line.
std::string cube(std::string_view head, std::size_t rows) {
  std::string t(head);
  for (std::size_t i = 0; i < rows; ++i) t += "0 0.5 1\n";
  return t;
}

TEST(Cube, SizesLinesAndMessages) {
  // A size of 2 asks for 2 × 2 × 2 = 8 entries. Seven rows plus `0.1 abc 0.2 0.3` parse, so that
  // line counts as the eighth, while a line that begins with `abc` adds nothing to eight complete
  // rows. An empty domain is reported only when a size is present: the same DOMAIN lines without
  // one give the missing-size message.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no LUT_3D_SIZE in .cube file"},
      {"# only a comment\n\n", "no LUT_3D_SIZE in .cube file"},
      {cube("LUT_3D_SIZE 2\n", 8), "parsed"},
      {cube("LUT_3D_SIZE 2\r\n", 7), "expected 8 entries, found 7"},
      {cube("LUT_3D_SIZE 130\n", 1), "unsupported LUT size 130"},
      {"LUT_3D_SIZE 33.0\n", "bad LUT_3D_SIZE"},
      {"LUT_1D_SIZE -2\n", "bad LUT_1D_SIZE"},
      {cube("LUT_3D_SIZE 2\n0.1 abc 0.2 0.3\n", 7), "parsed"},
      {cube("LUT_3D_SIZE 2\n", 7) + "0.1 0.2\n", "bad data line `0.1 0.2`"},
      {cube("LUT_3D_SIZE 2\n", 7) + "1,0,0\n", "bad number in `1,0,0`"},
      {cube("LUT_3D_SIZE 2\nabc 0.1 0.2 0.3\n", 8), "parsed"},
      {cube("LUT_3D_SIZE 2\n-inf 0 0\n", 7), "non-finite LUT value"},
      {cube("LUT_3D_SIZE 2\nDOMAIN_MIN 1 1 1\nDOMAIN_MAX 1 1 1\n", 8),
       "DOMAIN_MIN [1.0, 1.0, 1.0] must lie below DOMAIN_MAX [1.0, 1.0, 1.0]"},
      {"DOMAIN_MIN 1 1 1\nDOMAIN_MAX 1 1 1\n", "no LUT_3D_SIZE in .cube file"},
      {cube("LUT_3D_SIZE 2\nDOMAIN_MIN 0 0\n", 8), "bad line `DOMAIN_MIN 0 0`"},
      {"\xEF\xBB\xBFLUT_3D_SIZE 2\n" + cube("", 8), "no LUT_3D_SIZE in .cube file"},
      {"LUT_1D_SIZE 18446744073709551615\n", "unsupported 1D LUT size 18446744073709551615"},
      {"LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", "no LUT_3D_SIZE in .cube file"},
  };
  for (const auto& [text, result] : cases) EXPECT_EQ(error_of("a.cube", text), result) << text;

  auto t = parse_cube("TITLE \"Look #1\"\n" + cube("LUT_3D_SIZE 2\n", 8));
  EXPECT_EQ(t->title, "Look");  // the comment starts at the #
  EXPECT_EQ(parse_cube("TITLE \"\"two\"\"\n" + cube("LUT_3D_SIZE 2\n", 8))->title, "two");
  // One range pair sets all three channels, and the 1D range with a single number neither fails
  // the parse nor replaces it.
  auto ranged = parse_cube("LUT_3D_INPUT_RANGE 0 4\nLUT_1D_INPUT_RANGE 0\n" + cube("LUT_3D_SIZE 2\n", 8));
  EXPECT_EQ(ranged->domain_max, (std::array<float, 3>{4, 4, 4}));
}

TEST(Cube, OneDimensionalTablesBecome33Cubed) {
  auto t = parse_cube("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size, 33u);
  // Node (5, 7, 31) with red fastest: 5 + 231 + 33759 = 33995, times three floats. The three
  // indices differ, so swapped axes would show.
  const std::size_t at = 3 * (5 + 7 * 33 + 31 * 33 * 33);
  EXPECT_FLOAT_EQ(t->values[at], 5.0f / 32);
  EXPECT_FLOAT_EQ(t->values[at + 1], 7.0f / 32);
  EXPECT_FLOAT_EQ(t->values[at + 2], 31.0f / 32);
  // The resampled grid spans the file's domain, which the table keeps.
  auto wide = parse_cube("LUT_1D_SIZE 2\nDOMAIN_MAX 2 2 2\n0 0 0\n1 1 1\n");
  ASSERT_TRUE(wide);
  // Node 5 now stands for the input 2 × 5/32, which is still 5/32 of the way along the ramp.
  EXPECT_FLOAT_EQ(wide->values[at], 5.0f / 32);
  EXPECT_EQ(wide->domain_max, (std::array<float, 3>{2, 2, 2}));
}

TEST(Cube, WritesAndReadsBack) {
  EXPECT_EQ(write_cube(LutFile::identity(2)),
            "TITLE \"Identity\"\nLUT_3D_SIZE 2\n"
            "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n"
            "1.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n1.000000 0.000000 1.000000\n"
            "0.000000 1.000000 1.000000\n1.000000 1.000000 1.000000\n");
  LutFile quoted = LutFile::identity(2);
  quoted.title = "say \"cheese\"";
  quoted.values[0] = -0.5f;
  const std::string text = write_cube(quoted);
  EXPECT_TRUE(text.starts_with("TITLE \"say 'cheese'\"\nLUT_3D_SIZE 2\n-0.500000 "));
  quoted.title.clear();
  EXPECT_TRUE(write_cube(quoted).starts_with("LUT_3D_SIZE 2\n"));
  // A title over several lines (a .look title may be) is written on one, so the file reads back.
  quoted.title = "two\nlines\r\n0 0 0";
  // Each line-break character becomes one space, so \r\n leaves two. Kept as a break, the tail `0
  // 0 0` would read as a ninth entry.
  const auto reread = parse_cube(write_cube(quoted));
  ASSERT_TRUE(reread) << reread.error().message;
  EXPECT_EQ(reread->title, "two lines  0 0 0");
  EXPECT_EQ(reread->values, quoted.values);
  // A table over 0..4 keeps its domain through a write and a read.
  LutFile ranged = LutFile::identity(3);
  ranged.domain_min = {0, 0, 0.5f};
  ranged.domain_max = {4, 4, 4};
  // identity(3) holds only 0, 0.5 and 1, which six decimals write exactly, so the values compare
  // without a tolerance.
  const auto back = parse_cube(write_cube(ranged));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->domain_min, ranged.domain_min);
  EXPECT_EQ(back->domain_max, ranged.domain_max);
  EXPECT_EQ(back->values, ranged.values);
}

TEST(LookAnd3dl, Readers) {
  const auto floats = [](std::size_t n, bool four) {
    std::string hex;
    // The hex is little-endian: bytes 00 00 00 3f are 0x3f000000. The fourth channel gets a
    // different value, so it would show if it stayed in the table.
    for (std::size_t i = 0; i < n; ++i) hex += four && i % 4 == 3 ? "0000803f" : "0000003f";  // 1.0 and 0.5
    return hex;
  };
  // The content wins over the extension: .look text under a .CUBE name still parses.
  EXPECT_EQ(error_of("x.CUBE", "  <size>2</size><data>" + floats(24, false) + "</data>"), "parsed");
  auto four = parse_look("<title>\"Warm\"</title><size>\"2\"</size><data>" + floats(32, true) + "</data>");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->values, std::vector<float>(24, 0.5f));
  EXPECT_EQ(four->title, "Warm");
  // A stray half byte after the last float is tolerated.
  EXPECT_TRUE(parse_look("<size>2</size><data>" + floats(24, false) + "f</data>"));
  EXPECT_EQ(error_of("x.look", "<data>00</data>"), "no <size> in .look");
  // The size is judged before the data is looked for, so the missing <data> goes unmentioned here.
  EXPECT_EQ(error_of("x.look", "<size>1</size>"), "unsupported LUT size 1");
  EXPECT_EQ(error_of("x.look", "<size>2</size>"), "no <data> in .look");

  EXPECT_EQ(error_of("A.3DL", cube("LUT_3D_SIZE 2\n", 8)), "parsed");
  // With 26 more rows this makes 27 = 3 × 3 × 3, so the first line has to count as an entry.
  // Without it the remaining 26 fit no cube.
  std::string rows = "0 64 128\n";
  for (int i = 0; i < 26; ++i) rows += "1 2 3\n";
  EXPECT_EQ(error_of("x.3dl", rows), "parsed");
  rows.erase(0, rows.find('\n') + 1);
  EXPECT_EQ(error_of("x.3dl", rows), "26 rows is not a cube");
  std::string small = "0 0 0\n0 0 0.9\n0 0.9 0\n0 0.9 0.9\n0.9 0 0\n0.9 0 0.9\n0.9 0.9 0\n0.9 0.9 0.9\n";
  auto unscaled = parse_3dl(small);
  EXPECT_FLOAT_EQ(unscaled->values[3], 0.9f);  // red index 1: from the fifth row, blue fastest in the file
}

TEST(LookAnd3dl, SampleFiles) {
  const auto read = [&](const std::string& name) {
    return parse(name, ostrel::sample_files::read_sample("lut/" + name));
  };
  const auto crosstalk = read("crosstalk.3dl");
  ASSERT_TRUE(crosstalk) << crosstalk.error().message;
  EXPECT_EQ(crosstalk->size, 17u);
  for (float v : crosstalk->values) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_TRUE(read("discreet-3d-lut.3dl"));
  EXPECT_FALSE(read("bad_truncated.3dl"));
  const auto iridas = read("iridas_3d.cube");
  ASSERT_TRUE(iridas) << iridas.error().message;
  EXPECT_EQ(iridas->size, 2u);
  EXPECT_TRUE(read("iridas_1d.cube"));
  // A shaper and a cube in one file: the 1D rows count as entries of the cube.
  EXPECT_EQ(read("resolve_1d3d.cube").error().message, "expected 27 entries, found 33");
}

TEST(Builtins, Looks) {
  EXPECT_FALSE(builtin("Warm"));
  const auto mono = builtin("monoContrast");
  ASSERT_TRUE(mono);
  // ASSERT stops at the first coloured node instead of reporting thousands.
  for (std::size_t i = 0; i < mono->values.size(); i += 3) {
    ASSERT_EQ(mono->values[i], mono->values[i + 1]);
    ASSERT_EQ(mono->values[i], mono->values[i + 2]);
  }
  const auto night = builtin("dayForNight");
  // White is the last node, with all three indices at 32.
  const std::size_t white = 3 * (33 * 33 * 33 - 1);
  EXPECT_FLOAT_EQ(night->values[white], 0.35f);
  EXPECT_FLOAT_EQ(night->values[white + 1], 0.5f);
  EXPECT_FLOAT_EQ(night->values[white + 2], 0.8f);
  EXPECT_EQ(night->title, "Day for Night");
  for (const char* id : {"warm", "cool", "tealOrange", "bleachBypass", "fadedFilm", "crossProcess"}) {
    const auto t = builtin(id);
    ASSERT_TRUE(t) << id;
    EXPECT_TRUE(LutFile::check(*t)) << id;
  }
}

}  // namespace
}  // namespace ostrel::cms::lutfile
