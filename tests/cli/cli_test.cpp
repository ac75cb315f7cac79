#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/engine/build_info.hpp"
#include "usage.hpp"

extern char** environ;

namespace {

struct Outcome {
  int code;  // the exit code, or -signal when the process was killed
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{code " << o.code << ", out " << testing::PrintToString(o.out) << ", err "
      << testing::PrintToString(o.err) << "}";
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) check(errno == EINTR, "waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(OSTREL_CLI_PATH));
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs ostrel-cli with the words (raw bytes), standard input empty, and collects both output streams.
Outcome run_cli(std::vector<std::string> words) {
  int out_pipe[2], err_pipe[2];
  check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto argv = argv_of(words);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  errno = rc;
  check(rc == 0, "posix_spawn " OSTREL_CLI_PATH);

  Outcome o{};
  std::array<pollfd, 2> fds = {{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      check(errno == EINTR, "poll");
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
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
  o.code = wait_for(pid);
  return o;
}

const std::string USAGE(ostrel::cli::USAGE);

std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\n" + USAGE + "\n";
}

std::string unavailable(const std::string& name) {
  return "error: the `" + name + "` subcommand is not available in this build\n";
}

TEST(Cli, WordsStreamsAndExitCodes) {
  const std::string version = "ostrel-cli " + ostrel::engine::build_info::long_version() + "\n";
  struct Case {
    std::vector<std::string> words;
    Outcome expected;
  };
  const Case cases[] = {
      {{}, {2, "", USAGE}},
      {{"help"}, {0, USAGE, ""}},
      {{"-h"}, {0, USAGE, ""}},
      {{"--help"}, {0, USAGE, ""}},
      {{"version"}, {0, version, ""}},
      {{"--version"}, {0, version, ""}},
      {{"version", "--bogus"}, {0, version, ""}},
      {{"frobnicate"}, {2, "", usage_error("unknown command `frobnicate`")}},
      {{"Info", "x.ostrel"}, {2, "", usage_error("unknown command `Info`")}},
      {{"convert", "a.psd", "b.png", "--bogus"}, {2, "", usage_error("unknown flag --bogus for convert")}},
      {{"info", "--"}, {2, "", usage_error("unknown flag -- for info")}},
      {{"convert", "a.psd", "--format"}, {2, "", usage_error("--format needs a value")}},
      {{"convert", "a", "b", "--tiff-layers=yes"}, {2, "", usage_error("--tiff-layers takes no value")}},
      {{"commands", "--json="}, {2, "", usage_error("--json takes no value")}},
      {{"convert", "--help"}, {0, USAGE, ""}},
      {{"serve", "-h", "--bogus"}, {0, USAGE, ""}},
      {{"convert", "--bogus", "--help"}, {2, "", usage_error("unknown flag --bogus for convert")}},
      {{"convert", "a.psd", "b.png"}, {1, "", unavailable("convert")}},
      {{"run", "--cmd", "--help"}, {1, "", unavailable("run")}},
      {{"commands", "--json"}, {1, "", unavailable("commands")}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_cli(c.words), c.expected) << testing::PrintToString(c.words);
}

TEST(Cli, VersionIsOneLine) {
  const Outcome o = run_cli({"version"});
  EXPECT_TRUE(o.out.starts_with("ostrel-cli 0.10.0 (")) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

TEST(Cli, ArgumentThatIsNotUtf8) {
  EXPECT_EQ(run_cli({"nope", "x",
                     "a\xFF"
                     "b"}),
            (Outcome{2, "",
                     "error: argument 3 is not valid Unicode: `a\xEF\xBF\xBD"
                     "b`\n\n" +
                         USAGE + "\n"}));
  EXPECT_EQ(
      run_cli({"info", "\xC3(.ostrel"}),
      (Outcome{2, "", "error: argument 2 is not valid Unicode: `\xEF\xBF\xBD(.ostrel`\n\n" + USAGE + "\n"}));
}

TEST(Cli, ClosedStandardOutputKeepsTheExitCode) {
  // A reader that went away must not kill the process with SIGPIPE.
  int fds[2];
  check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {"help"};
  auto argv = argv_of(words);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  EXPECT_EQ(wait_for(pid), 0);
}

}  // namespace
