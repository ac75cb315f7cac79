#pragma once
// The tiny fonts of tests/fixtures (made by make_fixtures.py) and a pen that records what it is given.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/font_data.hpp"
#include "ostrel/text/font_file.hpp"

namespace ostrel::text::testing {

inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEXT_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline FontData fixture(const std::string& name) {
  return FontData::take(fixture_bytes(name));
}

inline std::string fixture_path(const std::string& name) {
  return std::string(OSTREL_TEXT_FIXTURES) + "/" + name;
}

// Records every operation as a letter followed by its numbers: "M0,0 L3,7 Z".
struct RecordingPen : Pen {
  std::string ops;
  void add(char op, std::initializer_list<float> v) {
    if (!ops.empty()) ops += ' ';
    ops += op;
    bool first = true;
    for (float f : v) {
      if (!first) ops += ',';
      first = false;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", double(f));
      ops += buf;
    }
  }
  void move_to(float x, float y) override { add('M', {x, y}); }
  void line_to(float x, float y) override { add('L', {x, y}); }
  void quad_to(float cx, float cy, float x, float y) override { add('Q', {cx, cy, x, y}); }
  void curve_to(float a, float b, float c, float d, float x, float y) override {
    add('C', {a, b, c, d, x, y});
  }
  void close() override { add('Z', {}); }
};

}  // namespace ostrel::text::testing
