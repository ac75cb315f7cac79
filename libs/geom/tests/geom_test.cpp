/*
 * Tests integer rectangles, the tiles that cover them, affine maps and the JSON forms of these
 * types. Rectangles are half-open, with x1 and y1 outside, and tiles are 256 pixels wide and high.
 * Many cases sit at the ends of the 32-bit range, where results must saturate and not wrap. The
 * JSON cases compare whole messages and whole output texts, so a change of wording or key order
 * shows up here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::geom {
namespace {

constexpr std::int32_t I32_MAX = 2147483647;
// Written as a difference because the minus sign is applied after the literal is read, and
// 2147483648 does not fit in 32 bits.
constexpr std::int32_t I32_MIN = -2147483647 - 1;

std::vector<TileCoord> tiles_of(Rect r) {
  std::vector<TileCoord> out;
  for (TileCoord t : r.tiles()) out.push_back(t);
  // Each use also checks that the size computed for the range agrees with the number of tiles it
  // really yields.
  EXPECT_EQ(out.size(), r.tiles().size());
  return out;
}

TEST(Rect, UnionIgnoresEmptyOperands) {
  EXPECT_EQ((Rect{0, 0, 0, 0}.union_with({5, 5, 10, 10})), (Rect{5, 5, 10, 10}));
  EXPECT_EQ((Rect{5, 5, 10, 10}.union_with({20, 20, 20, 30})), (Rect{5, 5, 10, 10}));
  // When both operands are empty the second one comes back as it stands, not a default rectangle.
  EXPECT_EQ((Rect{3, 3, 1, 1}.union_with({7, 7, 7, 7})), (Rect{7, 7, 7, 7}));
  EXPECT_EQ((Rect{0, 0, 4, 4}.union_with({-2, 3, 1, 9})), (Rect{-2, 0, 4, 9}));
}

TEST(Rect, IntersectionAndSizes) {
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersect({20, 20, 30, 30})), Rect{});
  // Rectangles that merely touch give the default Rect{} and not the zero-width strip {10, 0, 10,
  // 10}.
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersect({10, 0, 20, 10})), Rect{});
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersect({5, -5, 20, 8})), (Rect{5, 0, 10, 8}));
  EXPECT_EQ((Rect{10, 0, 5, 1}.width()), 0u);
  // The full span is 2^32 − 1, which only an unsigned result can hold.
  EXPECT_EQ((Rect{I32_MIN, 0, I32_MAX, 1}.width()), 4294967295u);
  EXPECT_TRUE((Rect{0, 0, 2, 2}.contains(1, 1)));
  EXPECT_FALSE((Rect{0, 0, 2, 2}.contains(2, 1)));
}

TEST(Rect, ArithmeticSaturates) {
  EXPECT_EQ((Rect{0, 0, 10, 10}.inflate(I32_MAX)), (Rect{-I32_MAX, -I32_MAX, I32_MAX, I32_MAX}));
  EXPECT_EQ((Rect{-I32_MAX, 0, 10, 10}.inflate(100).x0), I32_MIN);
  // Shrinking by more than half the size leaves the edges crossed, 0 + 6 and 10 − 6; they are not
  // swapped or reset, and such a rectangle counts as empty.
  EXPECT_EQ((Rect{0, 0, 10, 10}.inflate(-6)), (Rect{6, 6, 4, 4}));
  // Each edge saturates by itself, so the width shrinks from 1 to 0 when both x edges reach the
  // limit.
  EXPECT_EQ((Rect{I32_MAX - 1, 0, I32_MAX, 1}.translate(10, -5)), (Rect{I32_MAX, -5, I32_MAX, -4}));
  EXPECT_EQ(Rect::from_size(4294967295u, 10), (Rect{0, 0, I32_MAX, 10}));
}

TEST(Rect, TilesRowByRow) {
  using V = std::vector<TileCoord>;
  EXPECT_EQ(tiles_of({0, 0, 256, 256}), (V{{0, 0}}));
  // Pixels 255 and 256 lie on either side of a tile border, so a strip two pixels wide needs two
  // tiles.
  EXPECT_EQ(tiles_of({255, 0, 257, 1}), (V{{0, 0}, {1, 0}}));
  EXPECT_EQ(tiles_of({-1, -1, 1, 1}), (V{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}));
  EXPECT_TRUE(tiles_of({5, 5, 5, 9}).empty());
  EXPECT_TRUE(tiles_of({3, 3, 1, 1}).empty());
  // The count of a huge rectangle is known without walking it.
  EXPECT_EQ((Rect{I32_MIN, I32_MIN, I32_MAX, I32_MAX}.tiles().size()), 16777216ull * 16777216ull);
  // The walk has to stop at the last tile even though the tile's far edge, 8388608 · 256 = 2^31,
  // is beyond the 32-bit range.
  EXPECT_EQ(tiles_of({I32_MAX - 1, I32_MAX - 1, I32_MAX, I32_MAX}), (V{{8388607, 8388607}}));
}

TEST(TileCoord, PixelsShiftArithmeticallyAndOrderByColumn) {
  // Tiles are found by rounding down, not toward zero: −1 and −256 both fall in tile −1, and −257
  // falls in tile −2.
  EXPECT_EQ(TileCoord::of_pixel(-1, -256), (TileCoord{-1, -1}));
  EXPECT_EQ(TileCoord::of_pixel(-257, 256), (TileCoord{-2, 1}));
  EXPECT_LT((TileCoord{0, 5}), (TileCoord{1, 0}));
  EXPECT_LT((TileCoord{-1, 7}), (TileCoord{0, -7}));
  EXPECT_EQ((TileCoord{1, -1}.rect()), (Rect{256, -256, 512, 0}));
  // The left edge would be 2^31, so both x edges saturate to the same value and the tile is empty.
  Rect far = TileCoord{8388608, 0}.rect();
  EXPECT_EQ(far.x0, I32_MAX);
  EXPECT_EQ(far.x1, I32_MAX);
  EXPECT_TRUE(far.is_empty());
  EXPECT_EQ((TileCoord{-8388609, 0}.rect().x0), I32_MIN);
  // Only the right edge saturates here, which leaves this tile 255 pixels wide.
  EXPECT_EQ((TileCoord{8388607, 0}.rect()), (Rect{2147483392, 0, I32_MAX, 256}));
}

TEST(Affine, ThenAndMul) {
  Affine a = Affine::translate(10, 0);
  Affine b = Affine::scale(2, 2);
  // then applies its left side first: (1 + 10) · 2 = 22. mul applies its right side first: 1 · 2 +
  // 10 = 12.
  EXPECT_EQ(a.then(b).apply({1, 1}), (Point{22, 2}));
  EXPECT_EQ(a.mul(b).apply({1, 1}), (Point{12, 2}));
  EXPECT_EQ(a.mul(b), b.then(a));
  EXPECT_EQ(Affine::identity().apply({3.5, -2}), (Point{3.5, -2}));
}

TEST(GeomJson, FormsAndErrors) {
  using base::json::parse;
  using base::json::read;
  EXPECT_EQ(*read<Rect>(*parse("[1, 2, 3, 4]")), (Rect{1, 2, 3, 4}));
  // Keys may come in any order, and the unknown key z is ignored.
  EXPECT_EQ(*read<Rect>(*parse(R"({"y1":4,"x1":3,"y0":2,"x0":1,"z":0})")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(read<Rect>(*parse(R"({"x0": 1, "y0": 2, "x1": 3})")).error().message(), "missing field `y1`");
  EXPECT_EQ(read<Rect>(*parse("[1, 2, 3]")).error().message(), "invalid length 3, expected struct Rect with 4 elements");
  EXPECT_EQ(read<Rect>(*parse("[1, 2, 3, 2147483648]")).error().message(),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read<Rect>(*parse("7")).error().message(), "invalid type: integer `7`, expected struct Rect");
  EXPECT_EQ(read<Affine>(*parse(R"({"m": [1, 0, 0, 1, 0]})")).error().message(),
            "invalid length 5, expected an array of length 6");
  // In array form the outer list holds the fields of the struct, here just one, and the inner list
  // holds its six numbers.
  EXPECT_EQ(*read<Affine>(*parse("[[2, 0, 0, 2, 5, 6]]")), (Affine{{2, 0, 0, 2, 5, 6}}));
  EXPECT_EQ(*read<Point>(*parse("[3, 4]")), (Point{3, 4}));
  EXPECT_EQ(read<Size>(*parse("[-1, 4]")).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read<Point>(*parse("{\"x\":1}")).error().message(), "missing field `y`");

  EXPECT_EQ(base::json::text_of(Rect{1, -2, 3, 4}), R"({"x0":1,"y0":-2,"x1":3,"y1":4})");
  // Floating-point fields keep a decimal part even for whole values, so 1 is written as 1.0, while
  // the integer fields above have none.
  EXPECT_EQ(base::json::text_of(Point{1, 0.5}), R"({"x":1.0,"y":0.5})");
  EXPECT_EQ(base::json::text_of(Size{7, 9}), R"({"width":7,"height":9})");
  EXPECT_EQ(base::json::text_of(Affine{}), R"({"m":[1.0,0.0,0.0,1.0,0.0,0.0]})");
  EXPECT_EQ((Rect{1, 2, 3, 4}.debug_string()), "Rect { x0: 1, y0: 2, x1: 3, y1: 4 }");
  EXPECT_EQ((Point{1, 0.5}.debug_string()), "Point { x: 1.0, y: 0.5 }");
}

}  // namespace
}  // namespace ostrel::geom
