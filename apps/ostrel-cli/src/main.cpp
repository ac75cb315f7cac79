#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "front_end.hpp"
#include "writer.hpp"

namespace {

// A document lives in thousands of tile-sized allocations, and on this kind of system the first
// touch of every fresh 4 KiB page is expensive. Where transparent huge pages go only to memory that
// asks for them, glibc's allocator asks only when its tunable says so, and tunables are read when a
// process starts: so the program sets the tunable and starts itself again, once.
void prefer_huge_pages(char** argv) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  if (current && std::strstr(current, "glibc.malloc.hugetlb")) return;
  const std::string value =
      current && *current ? std::string(current) + ":glibc.malloc.hugetlb=1" : std::string("glibc.malloc.hugetlb=1");
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: go on as we are.
}

}  // namespace

int main(int argc, char** argv) {
  prefer_huge_pages(argv);
  // A reader that goes away (`ostrel-cli help | head -1`) makes writes fail instead of killing the
  // process, so the exit code stays the one the front end chose.
  std::signal(SIGPIPE, SIG_IGN);
  ostrel::cli::FileWriter out(stdout);
  ostrel::cli::FileWriter err(stderr);
  try {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return ostrel::cli::run_os(arguments, out, err);
  } catch (const std::exception& e) {
    // ostrel::base::Panic among them: a programming error ends this run, never the way a crash does.
    (void)err.print("error: {}\n", e.what());
    return 1;
  }
}
