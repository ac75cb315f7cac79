#pragma once
// The shared file routines, under the names the File menu commands have always used for them, and
// what only the File menu's runs over many files need.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrel/file_routines/file_routines.hpp"

namespace ostrel::cmds::file_cmds {

using namespace ostrel::file_routines;

// ---- One run over many files ----
// The output names written in one run, by their lower-cased form.
class OutputClaims {
 public:
  // Nothing, or "not written: {} already holds the result of {} from this run (same output name)".
  std::optional<std::string> check(std::string_view output) const;
  void record(std::string_view output, std::string_view input);

 private:
  std::unordered_map<std::string, std::string> claims_;
};

}  // namespace ostrel::cmds::file_cmds
