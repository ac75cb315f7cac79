#pragma once
// The text engine's tiny fixture fonts registered in the shared engine, which holds only the built-in
// faces in these tests: "Fixture Sans" Regular and Bold, whose 'B' is a box 50..450 by 0..750 units
// of a 1000-unit em.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/engine.hpp"

namespace ostrel::cmds::type::testing {

inline bool register_fixture_fonts() {
  static const bool registered = [] {
    if (setenv("OSTREL_NO_SYSTEM_FONTS", "1", 1) != 0) return false;
    text::SharedEngine& shared = text::shared_engine();
    const std::lock_guard lock(shared.mutex);
    for (const char* name : {"fixture_sans_regular.ttf", "fixture_sans_bold.ttf"}) {
      std::ifstream in(std::string(OSTREL_TEXT_FIXTURES) + "/" + name, std::ios::binary);
      shared.engine.fonts.register_blob(
          text::FontData::take({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}));
    }
    return true;
  }();
  return registered;
}

}  // namespace ostrel::cmds::type::testing
