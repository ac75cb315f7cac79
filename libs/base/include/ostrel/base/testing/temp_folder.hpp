#pragma once
// For test and benchmark programs only: a fresh folder for one test under the system's temporary
// folder (or another shared one, such as the RAM disk), removed with everything in it afterwards.
// mkdtemp makes it under a name no one could have known, so a link planted in the shared folder is
// never followed; a test writes only inside it.

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::test_support {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "ostrel-test",
                      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::test_support
