#pragma once
// The fixture fonts made by make_fixtures.py --layout, served the way the font collection serves
// families: by name ignoring case, "sans-serif" being LayoutTest.

#include <strings.h>
#include <fstream>
#include <iterator>
#include <string>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/layout_paragraph.hpp"

namespace ostrel::text::testing {

inline FontData read_fixture(const std::string& name) {
  std::ifstream in(std::string(OSTREL_LAYOUT_FIXTURES) + "/" + name, std::ios::binary);
  return FontData::take(
      std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

class FixtureFonts : public LayoutFontSource {
 public:
  FixtureFonts()
      : main_{read_fixture("LayoutTest.ttf"), 0, 1}, fallback_{read_fixture("LayoutFallback.ttf"), 0, 2} {}
  std::optional<LayoutFont> match(std::string_view family, std::uint16_t, bool) override {
    const std::string f(family);
    if (strcasecmp(f.c_str(), "LayoutTest") == 0 || f == "sans-serif") return main_;
    if (strcasecmp(f.c_str(), "LayoutFallback") == 0) return fallback_;
    return std::nullopt;
  }
  LayoutFont main_;
  LayoutFont fallback_;
};

}  // namespace ostrel::text::testing
