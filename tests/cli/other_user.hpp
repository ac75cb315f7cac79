#pragma once
// For a test that runs the program as another user (user nobody, when the test runs as root): a
// copy of the program that user can reach, and the words that run it as them.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::cli_test {

namespace others_detail {
namespace fs = std::filesystem;
using ostrel::test_support::TempFolder;

// Whether every folder from the root down to `folder` lets other users pass.
inline bool others_pass(const fs::path& folder) {
  for (fs::path at = fs::absolute(folder);; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.parent_path()) return true;
  }
}

// A folder of its own that another user can reach and write in, under the first shared temporary
// folder every folder above which lets others pass: a checkout may lie in a folder only its owner
// may enter (mode 0700, as `mktemp -d` makes and a home folder often is), and so may TMPDIR.
inline fs::path reachable_parent() {
  std::error_code ec;
  const fs::path candidates[] = {fs::temp_directory_path(ec), "/tmp", "/var/tmp", "/dev/shm"};
  for (const fs::path& candidate : candidates)
    if (!candidate.empty() && fs::is_directory(candidate, ec) && others_pass(candidate)) return candidate;
  return fs::temp_directory_path();
}

// For a test that runs the program as another user: a copy of the program, with the module it loads
// from beside itself (<prefix>/lib/ostrel-cli for <prefix>/bin), in a folder that user can reach
// (mode 0755 down to it), with a folder `work` it may write in. All of it goes afterwards.
class ProgramForOthers {
 public:
  ProgramForOthers() : folder_("ostrel-others", reachable_parent()) {
    const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder_.path(), shared);
    const fs::path built(OSTREL_CLI_PATH);
    fs::create_directories(folder_.path() / "bin");
    fs::copy_file(built, folder_.path() / "bin/ostrel-cli");
    const fs::path modules = built.parent_path().parent_path() / "lib/ostrel-cli";
    if (fs::is_directory(modules)) {
      fs::create_directories(folder_.path() / "lib");
      fs::copy(modules, folder_.path() / "lib/ostrel-cli", fs::copy_options::recursive);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) fs::permissions(entry.path(), shared);
    fs::create_directories(work());
    fs::permissions(work(), fs::perms::all);
  }
  const char* program() const { return program_.c_str(); }
  fs::path work() const { return folder_.path() / "work"; }

 private:
  TempFolder folder_;
  std::string program_ = (folder_.path() / "bin/ostrel-cli").string();
};

}  // namespace others_detail

using others_detail::ProgramForOthers;

// The words that run a program as user nobody: setpriv, for a test that runs as root.
inline std::vector<std::string> as_nobody() { return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}; }

}  // namespace ostrel::cli_test
