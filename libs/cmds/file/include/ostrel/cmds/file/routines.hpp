#pragma once
// The shared file routines, under the names the File menu commands have always used for them, and
// what only the File menu's runs over many files need.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// What the log of one run tells after each written file: what reading that input met and what of
// its own metadata the output format drops (its profile, EXIF, text), every time, then what the
// format does to every picture, once a run. A folder of JPEGs saved as WebP says "lossy compression"
// once; a truncated JPEG among them says so after its own line, as does each one whose text is
// dropped. Notices that differ only in their numbers ("3 layer(s) flattened", "5 layer(s)
// flattened") count as one.
class RunWarnings {
 public:
  struct Told {
    std::vector<std::string> own;      // the input's, its dropped metadata among them: a log names the input with each
    std::vector<std::string> notices;  // the run's from this input on: they hold for later inputs too
    bool empty() const { return own.empty() && notices.empty(); }
    bool operator==(const Told&) const = default;
  };
  // The input's own warnings, and those of the save that neither they nor an earlier input of the
  // run said.
  Told after(std::vector<std::string> own, const std::vector<std::string>& saved);

 private:
  std::unordered_set<std::string> said_;
};

}  // namespace ostrel::cmds::file_cmds
