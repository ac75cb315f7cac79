// The JSON-lines server as clients see it: round trips over standard streams to a running
// `ostrel-cli serve` (one request at a time, and 64 in flight), a reply of about 7 MB through the
// same pipe, and encoding an 8 MB reply under the reply cap in process.

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/automation/budgets.hpp"
#include "ostrel/base/json.hpp"
#include "serve_child.hpp"

namespace {

// One serve process for the whole run, with a small document open.
class Server {
 public:
  Server() { round_trip(R"({"method":"doc.new","params":{"width":64,"height":64}})" "\n"); }

  void send(std::string_view bytes) { child_.send(bytes); }
  // The next reply line's length.
  std::size_t receive() { return child_.skip(); }
  std::size_t round_trip(std::string_view request) {
    send(request);
    return receive();
  }

 private:
  ostrel::bench::ServeChild child_;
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
