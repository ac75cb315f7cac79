#pragma once
// The shared sample files, read in place.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrel::codecs::testdata {

inline std::vector<std::uint8_t> read(const std::string& relative) {
  std::ifstream in(std::string(OSTREL_TESTDATA) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ostrel::codecs::testdata
