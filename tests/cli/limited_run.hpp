#pragma once
// Running the built ostrel-cli under an address-space limit (`prlimit --as`), as a user whose
// shell or service manager sets one would: its streams kept, its exit code and peak memory told.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"

namespace ostrel::cli_test {

struct Limited {
  int code = -1;
  std::string out, err;
  long peak_kib = 0;
  double seconds = 0;
};

// ostrel-cli under `prlimit --as`, its standard input read from `input` (else empty), its standard
// output and error kept, its peak resident memory measured.
// A file size limit (`file_size`, 0: none) stops a writer that would fill the disk.
inline Limited run_limited(std::uint64_t address_space, std::vector<std::string> words,
                           const std::filesystem::path& dir, const std::string& input = {},
                           std::uint64_t file_size = 0) {
  const std::filesystem::path in_file = dir / "stdin.txt", out_file = dir / "stdout.txt",
                              err_file = dir / "stderr.txt";
  std::ofstream(in_file, std::ios::binary) << input;
  std::vector<std::string> all = {"prlimit", "--as=" + std::to_string(address_space)};
  if (file_size > 0) all.push_back("--fsize=" + std::to_string(file_size));
  all.push_back(OSTREL_CLI_PATH);
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto begun = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Limited out;
  if (posix_spawnp(&pid, "prlimit", &actions, nullptr, argv.data(), environ) != 0) return out;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  out.peak_kib = usage.ru_maxrss;
  std::ifstream err(err_file), printed(out_file);
  out.err.assign(std::istreambuf_iterator<char>(err), {});
  out.out.assign(std::istreambuf_iterator<char>(printed), {});
  return out;
}

// The same started with pipes to its streams, for a conversation with it (a server).
inline Child spawn_limited(std::uint64_t address_space, std::vector<std::string> words) {
  return spawn(std::move(words), {}, {"prlimit", "--as=" + std::to_string(address_space), "--"});
}

}  // namespace ostrel::cli_test
