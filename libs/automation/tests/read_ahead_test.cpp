#include "read_ahead.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/automation/files.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {

void PrintTo(const ReadWindow::Range& r, std::ostream* os) { *os << "[" << r.from << ", " << r.to << ")"; }

namespace {

using testing::TempFolder;
using Range = ReadWindow::Range;

// A reader moving through 1005 bytes in pages of 10, with 100 bytes filled ahead of it and 50 kept
// behind it, the window filled 40 bytes at a time.
TEST(ReadWindow, LetsGoBehindTheReaderAndFillsAheadOfIt) {
  struct Step {
    std::size_t position;
    Range drop;
    std::vector<Range> fills;
  };
  const Step steps[] = {
      {0, {0, 0}, {{0, 40}, {40, 80}, {80, 100}}},
      // Only what the window did not hold yet is filled.
      {75, {0, 20}, {{100, 140}, {140, 180}}},
      {76, {20, 20}, {}},
      // A reader that jumped past the filled part: what it left behind goes at once.
      {400, {20, 350}, {{350, 390}, {390, 430}, {430, 470}, {470, 500}}},
      // The end of the bytes ends the window, the last page whole; a reader at the end keeps none.
      {990, {350, 940}, {{940, 980}, {980, 1005}}},
      {5000, {940, 1005}, {}},
      // A second pass from the top: every page goes, and the window fills again from there.
      {10, {0, 1005}, {{0, 40}, {40, 80}, {80, 110}}},
  };
  ReadWindow window(1005, 10, 100, 50);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    EXPECT_EQ(window.move_to(step.position), step.drop);
    std::vector<Range> fills;
    for (Range r = window.next_fill(40); !r.empty(); r = window.next_fill(40)) fills.push_back(r);
    EXPECT_EQ(fills, step.fills);
  }
  // Once it cannot fill, it still lets go.
  window.stop_filling();
  EXPECT_EQ(window.move_to(300), (Range{0, 250}));
  EXPECT_TRUE(window.next_fill(40).empty());
}

// A file cut short while the helper fills ahead: the reader still finds zeros, the mapping still
// says it was damaged, and the helper ends with the reader.
TEST(ReadAhead, AFileCutShortAheadOfTheReaderIsStillSeen) {
  TempFolder dir;
  const std::string path = dir / "big.bin";
  dir.put("big.bin", std::string(64 * 4096, 'x'));
  auto mapped = MappedFile::open(path, false);
  ASSERT_TRUE(mapped);
  {
    ReadAhead ahead(*mapped, 16 * 4096, 4 * 4096);
    ahead.reached(4096);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    ahead.reached(20 * 4096);
    const volatile std::uint8_t* bytes = mapped->bytes().data();
    EXPECT_EQ(bytes[40 * 4096], 0);
    ahead.reached(64 * 4096);
  }
  EXPECT_TRUE(mapped->damaged());
}

// A picture several times the window, converted on the band road with the file brought in ahead of
// the decoder, gives the bytes the whole road gives.
TEST(ReadAhead, ConvertingAFileLargerThanTheWindowGivesTheWholeRoadsBytes) {
  TempFolder dir;
  constexpr std::uint32_t width = 2000, height = 2200;
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::size_t header = ppm.size();
  ppm.resize(header + std::size_t{width} * height * 3);
  std::uint32_t state = 12345;
  for (std::size_t i = header; i < ppm.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    ppm[i] = static_cast<char>(state >> 24);
  }
  ASSERT_GT(ppm.size(), 2 * (ReadAhead::AHEAD + ReadAhead::BEHIND));
  dir.put("in.ppm", ppm);
  const auto opened = files::open(dir / "in.ppm");
  ASSERT_TRUE(opened) << opened.error().message();
  for (const char* target : {"out.tif", "out.jpg"}) {
    SCOPED_TRACE(target);
    const std::string whole = dir / (std::string("whole-") + target);
    const auto saved = files::save(opened->document, whole, std::nullopt, {}, nullptr);
    ASSERT_TRUE(saved) << saved.error().message();
    const auto converted = files::convert(dir / "in.ppm", dir / target, std::nullopt, {}, std::uint64_t{1} << 32);
    ASSERT_TRUE(converted) << converted.error().message();
    ASSERT_TRUE(converted->saved) << converted->saved.error().message();
    EXPECT_TRUE(dir.get(target) == dir.get(std::string("whole-") + target));
  }
}

}  // namespace
}  // namespace ostrel::automation
