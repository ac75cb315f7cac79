#pragma once
// Running the built ostrel-cli as a child process: its standard streams through pipes, its exit code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"

extern char** environ;

namespace ostrel::cli_test {

struct Outcome {
  int code;  // the exit code, or -signal when the process was killed
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{code " << o.code << ", out " << testing::PrintToString(o.out) << ", err "
      << testing::PrintToString(o.err) << "}";
}

// A sample file's path (within the sample folder, a leading "/" allowed) as the program is given
// it; a missing sample fails the test with its name.
inline std::string sample(std::string_view relative) {
  if (relative.starts_with('/')) relative.remove_prefix(1);
  return ostrel::sample_files::sample_path(relative).string();
}

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The exit code; with `peak_kib`, also the child's peak resident memory.
inline int wait_for(pid_t pid, long* peak_kib = nullptr) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) check(errno == EINTR, "wait4");
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline std::vector<char*> argv_of(std::vector<std::string>& words, const char* program = OSTREL_CLI_PATH) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// A started ostrel-cli with pipes to its streams.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// `wrapper`, when given, is a program found on the PATH and its words, which runs ostrel-cli with
// `words` (prlimit --as=… --); `program` is the ostrel-cli run, the build's own unless another
// user needs a copy it can reach.
inline Child spawn(std::vector<std::string> words, const std::string& cwd = {},
                   std::vector<std::string> wrapper = {}, const char* program = OSTREL_CLI_PATH) {
  if (!wrapper.empty()) {
    wrapper.emplace_back(program);
    words.insert(words.begin(), wrapper.begin() + 1, wrapper.end());
  }
  int in_pipe[2], out_pipe[2], err_pipe[2];
  check(pipe2(in_pipe, O_CLOEXEC) == 0 && pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto argv = argv_of(words, program);
  if (!wrapper.empty()) argv.front() = wrapper.front().data();
  Child child;
  const int rc = wrapper.empty()
                     ? posix_spawn(&child.pid, program, &actions, nullptr, argv.data(), environ)
                     : posix_spawnp(&child.pid, argv.front(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  errno = rc;
  check(rc == 0, (std::string("posix_spawn ") + argv.front()).c_str());
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

// Ends a spawned child's standard input and waits for its end: its exit code and what it wrote on
// standard error (its standard output is not read).
inline Outcome close_and_wait(const Child& child) {
  close(child.in);
  Outcome o{};
  for (char c; read(child.err, &c, 1) == 1;) o.err += c;
  o.code = wait_for(child.pid);
  close(child.out);
  close(child.err);
  return o;
}

// Reads a `serve --port` child's start-up lines from its standard error into `startup`, up to the
// one that names its port; nothing when the server ends first.
inline std::optional<std::uint16_t> serving_port(const Child& child, std::vector<std::string>& startup) {
  std::string line;
  for (char c; read(child.err, &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    startup.push_back(line);
    if (line.starts_with("ostrel-cli serving on 127.0.0.1:"))
      return static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    line.clear();
  }
  if (!line.empty()) startup.push_back(line);
  return std::nullopt;
}

// The reply whose "id" is `id` among the JSON lines a server writes on `fd`: the lines before it are
// passed over and what follows it is kept in `buffer` for the next; a null value when the stream ends
// first.
inline base::json::Value reply_with_id(int fd, std::string& buffer, int id) {
  for (;;) {
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      base::json::Value reply = base::json::parse(buffer.substr(0, nl)).value_or(base::json::Value());
      buffer.erase(0, nl + 1);
      if (reply.is_object() && reply.value("id", -1) == id) return reply;
    }
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return base::json::Value();
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A line of a running process's status file in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long status_kib(pid_t pid, std::string_view line) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == line) {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// A running process's resident memory in KiB.
inline long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// Sets a running process's peak resident memory ("VmHWM:") back to what it holds now, so that the
// next peak read is that of what it does from here; false when the kernel refuses.
inline bool reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Runs ostrel-cli to its end with `input` on standard input (then its end) and collects both output
// streams; with `peak_kib`, its peak resident memory too; under `wrapper`, and `program`, as spawn
// takes them.
inline Outcome run(std::vector<std::string> words, const std::string& input = {}, const std::string& cwd = {},
                   long* peak_kib = nullptr, std::vector<std::string> wrapper = {},
                   const char* program = OSTREL_CLI_PATH) {
  Child child = spawn(std::move(words), cwd, std::move(wrapper), program);
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = write(child.in, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(child.in);
  });
  Outcome o{};
  std::array<pollfd, 2> fds = {{{child.out, POLLIN, 0}, {child.err, POLLIN, 0}}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      check(errno == EINTR, "poll");
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  feeder.join();
  o.code = wait_for(child.pid, peak_kib);
  return o;
}

// The whole lines of what a child wrote (a last line without its line feed is left out).
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1)
    lines.emplace_back(text.substr(from, at - from));
  return lines;
}

// A run to its end with the dynamic loader's account of it in `err` (LD_DEBUG=files writes it to
// standard error, before and among the program's own lines).
inline Outcome run_with_loader_account(std::vector<std::string> words, const std::string& input = {},
                                       const std::string& cwd = {}) {
  const char* before = std::getenv("LD_DEBUG");
  const std::string saved = before ? before : "";
  ::setenv("LD_DEBUG", "files", 1);
  Outcome o = run(std::move(words), input, cwd);
  if (before)
    ::setenv("LD_DEBUG", saved.c_str(), 1);
  else
    ::unsetenv("LD_DEBUG");
  return o;
}

// The loader's account of a run that must succeed.
inline std::string loader_account(std::vector<std::string> words) {
  Outcome o = run_with_loader_account(std::move(words));
  EXPECT_EQ(o.code, 0) << o.err;
  return o.err;
}

inline std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Its JSON lines (the replies of serve) as values; a line that is not JSON is a null value.
inline std::vector<base::json::Value> json_lines(std::string_view text) {
  std::vector<base::json::Value> values;
  for (const std::string& line : lines_of(text))
    values.push_back(base::json::parse(line).value_or(base::json::Value()));
  return values;
}

}  // namespace ostrel::cli_test
