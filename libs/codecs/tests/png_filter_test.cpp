// The row filter's choice and bytes against the rule written out plainly: each of None, Sub, Up,
// Average and Paeth formed whole, the smallest sum of signed magnitudes chosen, ties to the lower,
// None's sum counted an eighth (rounded up) on a row of flat colour (more than half its bytes past
// the first pixel repeat the byte a pixel before).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "png/png_filter.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes reference(const Bytes& row, const Bytes* prev, std::uint32_t bpp) {
  const std::size_t n = row.size();
  std::size_t repeats = 0;
  for (std::size_t i = bpp; i < n; ++i) repeats += row[i] == row[i - bpp];
  const bool flat = 2 * repeats > n - std::min<std::size_t>(bpp, n);
  Bytes best;
  std::uint64_t best_sum = ~std::uint64_t{0};
  for (int f = 0; f < 5; ++f) {
    Bytes out{static_cast<std::uint8_t>(f)};
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int x = row[i], a = i >= bpp ? row[i - bpp] : 0, b = prev ? (*prev)[i] : 0,
                c = prev && i >= bpp ? (*prev)[i - bpp] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int pred[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      const auto v = static_cast<std::uint8_t>(x - pred[f]);
      out.push_back(v);
      sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
    }
    if (f == 0 && flat) sum = (sum + 7) / 8;
    if (sum < best_sum) best_sum = sum, best = std::move(out);
  }
  return best;
}

TEST(PngRowFilter, ChoosesAndFiltersAsTheRuleSays) {
  std::mt19937 rng(7);
  // Rows of every kind the filters tell apart: noise, smooth ramps, flat runs with edges, bytes at
  // the extremes, rows equal to the one above (white, zero, other), smoothed edges on white (flat,
  // where None's weighed sum wins), nearly zero flat rows (whose weighed sum is not zero, so Up's
  // zero wins once the row repeats), and lengths about the vector width.
  auto make = [&](std::size_t n, int kind, const Bytes* above) {
    Bytes r(n);
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        case 0: r[i] = static_cast<std::uint8_t>(rng()); break;
        case 1: r[i] = static_cast<std::uint8_t>(i * 3 + rng() % 4); break;
        case 2: r[i] = (i / 17) % 2 ? 255 : static_cast<std::uint8_t>(rng() % 3 ? 255 : rng()); break;
        case 3: r[i] = rng() % 2 ? 0 : rng() % 2 ? 255 : 128; break;
        case 4: r[i] = above ? (*above)[i] : 255; break;
        case 5: r[i] = 0; break;
        case 7: r[i] = i % 29 < 5 ? static_cast<std::uint8_t>(40 + 50 * (i % 29)) : 255; break;
        case 8: r[i] = i == n / 2 ? 3 : 0; break;
        default: r[i] = above ? static_cast<std::uint8_t>((*above)[i] + (rng() % 9 == 0)) : 0; break;
      }
    }
    return r;
  };
  for (const std::uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (const std::size_t pixels : {1u, 5u, 11u, 32u, 33u, 100u, 2480u}) {
      const std::size_t n = pixels * bpp;
      png::RowFilter filter(n);
      Bytes prev = make(n, 0, nullptr);
      // Zero rows twice running (5 then 4) make the one case where None ties with Up; nearly zero
      // flat rows twice running (8 then 4) come close.
      for (const int kind : {0, 1, 2, 3, 4, 5, 4, 6, 2, 7, 4, 8, 4}) {
        for (const bool top : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " width " << pixels << " kind " << kind << " top " << top);
          const Bytes row = make(n, kind, &prev);
          Bytes out(n + 1);
          filter.filter_row(row.data(), top ? nullptr : prev.data(), n, bpp, out.data());
          EXPECT_EQ(out, reference(row, top ? nullptr : &prev, bpp));
          if (!top) prev = row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::codecs
