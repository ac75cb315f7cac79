#pragma once
// For test programs only: a folder of inputs that several tests read, made once for a whole test run.
// ctest runs the tests of one file as entries of their own, each a process of its own; inputs that
// take a while to make (a 96 MP picture, a big noise file) are made by whichever process asks first
// while the others wait for them, then read by all of them as they are. The folder that
// OSTREL_TEST_FIXTURES names holds them; the test run empties it as it starts, so every run makes its
// fixtures from the code it tests. Without it (a test program started by hand) a fixture is the
// process's own, in a temporary folder removed as the process ends.
//
// A fixture, once made, is never written again: tests write into folders of their own.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::test_support {

// The folder of the fixture `name`, filled by `make` (given the empty folder) unless this run made it
// already; `make` answers whether it made the whole fixture. An empty path when it did not: the next
// process to ask makes it again.
inline std::filesystem::path shared_fixture(std::string_view name,
                                            const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  const char* given = std::getenv("OSTREL_TEST_FIXTURES");
  fs::path root;
  if (given && *given) {
    root = given;
    fs::create_directories(root);
  } else {
    static const std::unique_ptr<TempFolder> own = std::make_unique<TempFolder>("ostrel-fixtures");
    root = own->path();
  }
  const fs::path folder = root / std::string(name);
  const fs::path made = folder / ".made";
  // One process at a time past here for this fixture; the lock goes with the descriptor.
  const std::string lock_path = (root / (std::string(name) + ".lock")).string();
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) throw std::system_error(errno, std::generic_category(), "open " + lock_path);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock " + lock_path);
  }
  if (fs::exists(made)) return folder;
  // What an earlier process left half made goes.
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (!make(folder)) return {};
  std::ofstream(made) << "made\n";
  return folder;
}

}  // namespace ostrel::test_support
