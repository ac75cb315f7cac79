#pragma once
// The banded road against the whole one: the same picture, profile and warnings once the last row
// is read (a decoder may warn of what it meets in the rows).

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "warning_print.hpp"

namespace ostrel::codecs {

// `whole_only`: the file may be one the banded road leaves to the whole decode.
inline void expect_bands_alike(const std::vector<std::uint8_t>& file, Format format, const Image& whole,
                               bool whole_only = false) {
  auto bands = open_bands(format, file, DecodeOptions{});
  if (!bands && whole_only) return;
  ASSERT_TRUE(bands) << name(format);
  EXPECT_EQ(bands->header().icc_profile, whole.icc_profile);
  std::vector<std::uint8_t> rows(bands->header().row_bytes() * bands->header().height);
  const std::size_t step = bands->header().row_bytes() * 7;
  for (std::size_t at = 0; at < rows.size(); at += step) {
    const std::size_t n = std::min(step, rows.size() - at);
    ASSERT_TRUE(bands->read_rows(std::span(rows).subspan(at, n)));
  }
  EXPECT_TRUE(rows == whole.pixels);
  EXPECT_EQ(bands->warnings(), whole.warnings);
}

}  // namespace ostrel::codecs
