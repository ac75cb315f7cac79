// A `ostrel-cli serve` process driven over its standard streams, as the benchmarks' clients drive it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"

extern char** environ;

namespace ostrel::bench {

class ServeChild {
 public:
  // With a folder, the server may read and write below it (relative paths name its files).
  explicit ServeChild(const std::string& root = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(OSTREL_CLI_PATH), const_cast<char*>("serve")};
    if (!root.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
      for (const char* flag : {"--automation-read-root", "--automation-write-root"}) {
        argv.push_back(const_cast<char*>(flag));
        argv.push_back(const_cast<char*>(root.c_str()));
      }
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ServeChild() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  ServeChild(const ServeChild&) = delete;
  ServeChild& operator=(const ServeChild&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(to_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next reply line, without its line feed.
  std::string receive() {
    const std::size_t n = next_line();
    std::string line = pending_.substr(0, n);
    pending_.erase(0, n + 1);
    return line;
  }
  // The next reply line's length, the line itself read and dropped without a copy.
  std::size_t skip() {
    const std::size_t n = next_line();
    pending_.erase(0, n + 1);
    return n;
  }
  pid_t pid() const { return pid_; }

 private:
  // Reads until a whole line is pending; its length.
  std::size_t next_line() {
    for (;;) {
      if (const auto at = pending_.find('\n'); at != std::string::npos) return at;
      char buffer[1 << 16];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("serve ended");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
};

}  // namespace ostrel::bench
