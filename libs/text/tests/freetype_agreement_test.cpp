// Glyph coverage of the rasteriser beside FreeType's smooth rasteriser (a test-only peer) on real
// glyphs of the built-in fonts and of Debian's DejaVu Sans and at a few sizes: every pixel within one
// 8-bit level.
//
// FreeType flattens curves with chords up to 1/16 pixel (quadratics) or more (cubics) off the curve
// and rounds scaled outlines to 1/64 pixel; either alone moves an edge pixel by several levels. So
// FreeType draws each glyph at 64 times the size, and each block of 64 × 64 of its pixels is averaged
// into one: its own rasteriser, with those errors made 64 times smaller.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/raster.hpp"

namespace ostrel::text::freetype_agreement {
namespace {

struct Library {
  FT_Library lib = nullptr;
  Library() { FT_Init_FreeType(&lib); }
  ~Library() { FT_Done_FreeType(lib); }
};

struct FtFace {
  FT_Face face = nullptr;
  FtFace(FT_Library lib, const std::vector<std::uint8_t>& bytes) {
    FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
  }
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

std::vector<std::uint8_t> built_in(embedded::Blob b, bool deflated) {
  const auto stored = embedded::blob(b);
  return deflated ? fonts::inflate_font(stored) : std::vector<std::uint8_t>(stored.begin(), stored.end());
}

std::vector<std::uint8_t> file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A raster around the outline's control box with a pixel of margin; the outline is moved by whole
// pixels only, so FreeType does not round the move.
struct Frame {
  int x0 = 0, y0 = 0, w = 0, h = 0;  // pixels, y up: the raster covers x0..x0+w, y0..y0+h
};

// FreeType's scaled outline is `kSuper` times the size: its pixels are 1/kSuper of ours.
constexpr int kSuper = 64;

Frame frame_of(const FT_Outline& o) {
  FT_BBox box;
  FT_Outline_Get_CBox(&o, &box);
  const double unit = 64.0 * kSuper;
  const int x0 = int(std::floor(box.xMin / unit)) - 1, y0 = int(std::floor(box.yMin / unit)) - 1;
  const int x1 = int(std::ceil(box.xMax / unit)) + 1, y1 = int(std::ceil(box.yMax / unit)) + 1;
  return {x0, y0, x1 - x0, y1 - y0};
}

// FreeType's coverage at kSuper times the size, each block of kSuper × kSuper pixels averaged into
// one of ours: the mean of exact-area coverage over a block is the block's own exact area.
std::vector<std::uint8_t> freetype_coverage(FT_Library lib, FT_Outline& o, const Frame& f) {
  const int W = f.w * kSuper, H = f.h * kSuper;
  std::vector<std::uint8_t> fine(std::size_t(W) * H, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = unsigned(H);
  bitmap.width = unsigned(W);
  bitmap.pitch = W;
  bitmap.buffer = fine.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Translate(&o, -64 * kSuper * f.x0, -64 * kSuper * f.y0);
  const FT_Error error = FT_Outline_Get_Bitmap(lib, &o, &bitmap);
  EXPECT_EQ(error, 0);
  std::vector<std::uint8_t> pixels(std::size_t(f.w) * f.h, 0);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      int sum = 0;
      for (int j = 0; j < kSuper; ++j)
        for (int i = 0; i < kSuper; ++i) sum += fine[std::size_t(y * kSuper + j) * W + x * kSuper + i];
      pixels[std::size_t(y) * f.w + x] = std::uint8_t(std::lround(double(sum) / (kSuper * kSuper)));
    }
  return pixels;
}

// Rows top down, as FreeType's bitmap: y up in the outline becomes h − (y − y0).
raster::Affine to_rows(const Frame& f) {
  return {1, 0, 0, -1, -double(f.x0), double(f.y0) + f.h};
}

std::vector<std::uint8_t> levels(raster::Coverage&& cov) {
  const std::vector<float> c = std::move(cov).finish();
  std::vector<std::uint8_t> out(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) out[i] = std::uint8_t(std::lround(c[i] * 255.0f));
  return out;
}

struct Case {
  const char* font;
  std::vector<std::uint8_t> bytes;
  float size;           // pixels per em
  const char32_t* text;
};

TEST(FreeTypeAgreement, GlyphCoverageIsWithinOneLevelOfTheSmoothRasteriser) {
  Library ft;
  const auto inter = built_in(embedded::Blob::inter_regular, true);
  const auto mono = built_in(embedded::Blob::jetbrains_mono, true);
  const auto gothic = built_in(embedded::Blob::biz_udpgothic_regular, false);
  const auto dejavu = file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const char32_t* latin = U"aegmosw&@%8AGQRSßfi{}";
  const std::vector<Case> cases{
      {"Inter", inter, 11, latin},       {"Inter", inter, 16.5f, latin},   {"Inter", inter, 44, U"gQ&"},
      {"JetBrains Mono", mono, 13, latin}, {"DejaVu Sans", dejavu, 12, latin}, {"DejaVu Sans", dejavu, 24, latin},
      {"BIZ UDPGothic", gothic, 15, U"永字漢あ"},
  };
  std::size_t compared = 0;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.font;
    FtFace peer(ft.lib, c.bytes);
    ASSERT_NE(peer.face, nullptr) << c.font;
    ASSERT_EQ(FT_Set_Char_Size(peer.face, 0, FT_F26Dot6(std::lround(c.size * 64 * kSuper)), 72, 72), 0);
    const auto face = Face::open(FontData::take(std::vector<std::uint8_t>(c.bytes)));
    ASSERT_TRUE(face) << c.font;
    const SizedFont sized(*face, c.size);
    for (const char32_t* ch = c.text; *ch; ++ch) {
      const auto glyph = face->glyph(*ch);
      ASSERT_TRUE(glyph) << c.font << " U+" << std::hex << unsigned(*ch);
      ASSERT_EQ(FT_Load_Glyph(peer.face, *glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
      FT_Outline& outline = peer.face->glyph->outline;
      const Frame f = frame_of(outline);
      const auto theirs = freetype_coverage(ft.lib, outline, f);
      raster::Coverage cov(std::uint32_t(f.w), std::uint32_t(f.h));
      raster::Pen pen(cov, to_rows(f));
      ASSERT_TRUE(sized.draw(*glyph, pen));
      pen.close();
      const auto ours = levels(std::move(cov));
      int worst = 0;
      std::size_t at = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        if (d > worst) worst = d, at = i;
      }
      EXPECT_LE(worst, 1) << c.font << " " << c.size << " px"
                          << " U+" << std::hex << unsigned(*ch) << std::dec << " at " << at % f.w << ", "
                          << at / f.w << ": ours " << int(ours[at]) << ", FreeType " << int(theirs[at]);
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace ostrel::text::freetype_agreement
