// The JSON-lines server as clients see it: round trips over standard streams to a running
// `ostrel-cli serve` (one request at a time, and 64 in flight), a reply of about 7 MB through the
// same pipe, and encoding an 8 MB reply under the reply cap in process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/automation/budgets.hpp"
#include "ostrel/base/json.hpp"

extern char** environ;

namespace {

// One serve process for the whole run, with a small document open.
class Server {
 public:
  Server() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(OSTREL_CLI_PATH), const_cast<char*>("serve"), nullptr};
    if (posix_spawn(&pid_, OSTREL_CLI_PATH, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    round_trip(R"({"method":"doc.new","params":{"width":64,"height":64}})" "\n");
  }
  ~Server() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(to_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("write");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next reply line's length.
  std::size_t receive() {
    for (;;) {
      if (const auto at = pending_.find('\n'); at != std::string::npos) {
        pending_.erase(0, at + 1);
        return at;
      }
      char buffer[1 << 16];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("serve ended");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::size_t round_trip(std::string_view request) {
    send(request);
    return receive();
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
};

Server& server() {
  static Server s;
  return s;
}

const std::string INSPECT =
    R"({"id":1,"method":"engine.execute","params":{"command":"document.inspect","params":{}}})" "\n";

void BM_StdioRoundTrip(benchmark::State& state) {
  Server& s = server();
  for (auto _ : state) benchmark::DoNotOptimize(s.round_trip(INSPECT));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdioRoundTrip)->UseRealTime();

void BM_StdioPipelined(benchmark::State& state) {
  Server& s = server();
  std::string burst;
  for (int i = 0; i < state.range(0); ++i) burst += INSPECT;
  for (auto _ : state) {
    s.send(burst);
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(s.receive());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdioPipelined)->Arg(64)->UseRealTime();

void BM_StdioLargeReply(benchmark::State& state) {
  Server& s = server();
  std::string batch = R"({"id":2,"method":"batch","params":{"steps":[)";
  for (int i = 0; i < 23; ++i) batch += std::string(i ? "," : "") + R"({"method":"engine.commands"})";
  batch += "]}}\n";
  std::size_t bytes = 0;
  for (auto _ : state) bytes = s.round_trip(batch);
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StdioLargeReply)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EncodeReply8MB(benchmark::State& state) {
  const ostrel::base::json::Value reply{{"id", 1}, {"ok", true}, {"result", std::string(8'388'000, 'x')}};
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::automation::reply_line(reply));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8'388'000);
}
BENCHMARK(BM_EncodeReply8MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
