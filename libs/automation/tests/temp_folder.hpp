/*
 * Gives the automation tests a scratch folder with whole-file put() and get() in raw bytes, and
 * has GoogleTest print an AutomationError as its message.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::automation {

// GoogleTest finds this by argument-dependent lookup, so it stays in AutomationError's own
// namespace.
inline void PrintTo(const AutomationError& e, std::ostream* os) { *os << e.message(); }

namespace testing {

class TempFolder : public ostrel::test_support::TempFolder {
 public:
  TempFolder() : ostrel::test_support::TempFolder("ostrel-automation") {}

  void put(std::string_view name, std::string_view bytes) const {
    std::filesystem::create_directories((path() / name).parent_path());
    std::ofstream(path() / name, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string.
  std::string get(std::string_view name) const {
    std::ifstream in(path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace testing
}  // namespace ostrel::automation
