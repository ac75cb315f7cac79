#pragma once
// The shared sample files, read in place; a missing one fails the test that reads it.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/base/testing/samples.hpp"

namespace ostrel::codecs::testdata {

inline std::vector<std::uint8_t> read(const std::string& relative) {
  return ostrel::sample_files::read_sample(relative);
}

}  // namespace ostrel::codecs::testdata
