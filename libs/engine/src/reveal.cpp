#include "ostrel/engine/reveal.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ostrel/base/json.hpp"

extern char** environ;

namespace ostrel::engine::reveal {
namespace {

std::mutex& launcher_lock() {
  static std::mutex m;
  return m;
}
Launcher& launcher_slot() {
  static Launcher slot;
  return slot;
}

std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Nobody waits for the file manager; a thread of its own reaps it so no zombie is left. Without
  // a thread to be had (a limit on tasks), it is left to be reaped when this process ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace

void set_launcher(Launcher launcher) {
  std::lock_guard lock(launcher_lock());
  launcher_slot() = std::move(launcher);
}

RevealCommand reveal_command(const std::filesystem::path& path) {
  // A relative path ("photo.png") has no parent of its own: it is made absolute first, so the
  // folder is what gets opened and never the file. `gio open` takes "--" before its operands.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  const std::filesystem::path folder =
      full.has_parent_path() ? full.parent_path() : std::filesystem::path(".");
  return RevealCommand{"gio", {"open", "--", folder.string()}};
}

EngineResult<base::json::Value> show(const std::filesystem::path& path, bool dry_run) {
  const RevealCommand command = reveal_command(path);
  if (dry_run) return base::json::Value{{"program", command.program}, {"args", command.args}};
  Launcher launch;
  {
    std::lock_guard lock(launcher_lock());
    launch = launcher_slot();
  }
  auto started =
      launch ? launch(command.program, command.args) : spawn_detached(command.program, command.args);
  if (!started) return fail(EngineError::failed(fmt::format("{}: {}", command.program, started.error())));
  return base::json::Value{{"path", path.string()}};
}

}  // namespace ostrel::engine::reveal
