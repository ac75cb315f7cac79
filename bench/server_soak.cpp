// The servers under misbehaving clients for a long stretch (60 s by default; the first argument
// gives seconds), as the end-to-end tests check them for a few seconds:
//   serve --port   twenty clients, then five hundred, connect without a token, never finish a line
//                  and connect again as soon as they are cut off (five hundred keep the waiting room
//                  turning over), while an honest client connects once a second: how many honest
//                  attempts get in, and how long authenticating takes them;
//   serve --port   loris_flood.py beside it: 900, 1100 and 2000 clients hold half a line each and
//                  connect again when cut off, while an honest client authenticates and lists the
//                  session every half second for half the stretch (the goal: every attempt served,
//                  60 of 60 at 2000 with the default stretch); the server's threads and resident
//                  memory at the end;
//   serve, mcp     a client pipelines requests and never reads a reply: the server's resident memory
//                  each second, and how many bytes it took before it stopped reading.
// The open-file limit is raised to 8192 first (as far as the hard limit allows), for the clients'
// sockets; the server inherits it. Prints one table; the machine's load is worth quoting beside it
// (uptime).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"
// The half-line crowd the soak sets against the honest client.
#define LORIS_FLOOD ::ostrel::base::testing::build_path("LORIS_FLOOD")

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string TOKEN(64, 'b');

struct Process {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;

  explicit Process(std::vector<std::string> words) {
    int i[2], o[2], e[2];
    if (::pipe2(i, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, i[0], 0);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    std::vector<char*> argv{const_cast<char*>(OSTREL_CLI_PATH)};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(i[0]);
    ::close(o[1]);
    ::close(e[1]);
    in = i[1];
    out = o[0];
    err = e[0];
  }
  ~Process() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (int fd : {in, out, err})
      if (fd >= 0) ::close(fd);
  }
  bool send(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(in, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string error_line() const {
    std::string line;
    char c;
    while (::read(err, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  long status_figure(const std::string& wanted) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == wanted) {
        long figure = 0;
        status >> figure;
        return figure;
      }
      status.ignore(1 << 20, '\n');
    }
    return -1;
  }
  long rss_kib() const { return status_figure("VmRSS:"); }
  long threads() const { return status_figure("Threads:"); }
  std::uint16_t serving_port() const {
    for (std::string l = error_line(); !l.empty(); l = error_line())
      if (l.starts_with("ostrel-cli serving on 127.0.0.1:"))
        return static_cast<std::uint16_t>(std::stoi(l.substr(l.rfind(':') + 1)));
    return 0;
  }
};

// What a program prints on its standard output, run to its end.
std::string output_of(std::vector<std::string> words) {
  int o[2];
  if (::pipe2(o, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, o[1], 1);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(o[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(o[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(o[0]);
  ::waitpid(pid, nullptr, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::string talk(int fd, const std::string& line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return {};
  std::string reply;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
  return reply;
}

void tcp_flood(int seconds, int attackers) {
  Process server({"serve", "--port", "0", "--control-token", TOKEN});
  const std::uint16_t port = server.serving_port();
  std::atomic<long> cut_offs{0};
  std::vector<std::jthread> squatters;
  for (int i = 0; i < attackers; ++i) {
    squatters.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        (void)::send(fd, R"({"id":1,"method":"auth","params":{"tok)", 38, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        while (!stop.stop_requested() && ::poll(&p, 1, 50) == 0) {
        }
        if (!stop.stop_requested()) ++cut_offs;
        ::close(fd);
      }
    });
  }
  std::this_thread::sleep_for(1s);
  std::vector<double> ms;
  int refused = 0;
  const std::string auth = R"({"id":1,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n";
  for (int k = 0; k < seconds; ++k) {
    std::this_thread::sleep_for(1s);
    const auto begun = Clock::now();
    const int fd = connect_to(port);
    const std::string reply = fd >= 0 ? talk(fd, auth) : std::string();
    if (reply.find("\"authenticated\":true") != std::string::npos) {
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    } else {
      ++refused;
    }
    if (fd >= 0) ::close(fd);
  }
  squatters.clear();
  std::ranges::sort(ms);
  const auto at = [&](double q) { return ms.empty() ? 0.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("serve --port, %d clients without a token: %zu of %d honest attempts in, %d refused; "
              "authentication took median %.2f ms, max %.2f ms; %ld squatter connections cut off\n",
              attackers, ms.size(), seconds, refused, at(0.5), at(1.0), cut_offs.load());
}

// The hostile-client script against a fresh server: its line of honest successes.
void loris_flood(int seconds, int attackers) {
  Process server({"serve", "--port", "0", "--control-token", TOKEN});
  const std::uint16_t port = server.serving_port();
  long threads = 0, rss = 0;
  std::jthread watch([&](std::stop_token stop) {
    // Sampled near the end, while the crowd still waits.
    const auto sample_at = Clock::now() + std::chrono::seconds(3 + seconds) - 2s;
    while (!stop.stop_requested() && Clock::now() < sample_at) std::this_thread::sleep_for(50ms);
    threads = server.threads();
    rss = server.rss_kib();
  });
  const std::string result = output_of({"python3", LORIS_FLOOD, std::to_string(port), TOKEN,
                                        std::to_string(attackers), std::to_string(seconds)});
  watch.join();
  std::printf("serve --port, loris_flood.py: %s; the server held %ld threads and %ld KiB near the end\n",
              result.c_str(), threads, rss);
}

void unread_flood(const char* label, std::vector<std::string> words, const std::string& start,
                  const std::string& request, int seconds) {
  std::signal(SIGPIPE, SIG_IGN);
  Process server(std::move(words));
  server.send(start);
  std::atomic<std::size_t> taken{0};
  std::jthread sender([&](std::stop_token stop) {
    while (!stop.stop_requested() && server.send(request)) taken += request.size();
  });
  std::vector<long> rss;
  for (int k = 0; k <= seconds; ++k) {
    rss.push_back(server.rss_kib());
    if (k < seconds) std::this_thread::sleep_for(1s);
  }
  const std::size_t took = taken;
  ::kill(server.pid, SIGKILL);
  sender.request_stop();
  sender.join();
  std::printf("%s: resident memory %ld KiB at 1 s, %ld KiB at %d s (highest %ld KiB); took %.1f MiB of requests\n",
              label, rss.size() > 1 ? rss[1] : rss[0], rss.back(), seconds, *std::ranges::max_element(rss),
              took / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string init =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"soak","version":"1"}}})"
      "\n";
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192) {
    files.rlim_cur = std::min<rlim_t>(8192, files.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  tcp_flood(seconds, 20);
  tcp_flood(seconds, 500);
  for (const int attackers : {900, 1100, 2000}) loris_flood(std::max(1, seconds / 2), attackers);
  unread_flood("serve, engine.commands never read", {"serve"}, "", R"({"id":1,"method":"engine.commands"})" "\n",
               seconds);
  unread_flood("mcp, command_list never read", {"mcp"}, init,
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"command_list","arguments":{}}})" "\n",
               seconds);
  unread_flood("mcp, session_list never read", {"mcp"}, init,
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"session_list","arguments":{}}})" "\n",
               seconds);
}
