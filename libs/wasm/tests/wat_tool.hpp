#pragma once
// wabt's command-line tools, the test peers that turn text-format modules and scripts into
// binaries: run as child processes, without a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"

extern char** environ;

namespace ostrel::wasm::test {

using Bytes = std::vector<std::uint8_t>;

// True when the program ran and exited with 0; its output goes nowhere.
inline bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The binary of WAT text, assembled by `wat2wasm` (an empty path: the tool is missing) without its
// own validation, so that invalid modules can be made too; nothing when it refuses the text.
inline std::optional<Bytes> wat(const std::string& wat2wasm, const std::string& text) {
  if (wat2wasm.empty()) return std::nullopt;
  const ostrel::test_support::TempFolder dir("ostrel-wat");
  const auto in = dir.path() / "module.wat", out = dir.path() / "module.wasm";
  std::ofstream(in) << text;
  auto bytes = run_program({wat2wasm, "--no-check", "--enable-threads", "--enable-exceptions", in.string(), "-o",
                            out.string()})
                   ? read_file(out)
                   : std::nullopt;
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  return bytes;
}

}  // namespace ostrel::wasm::test
