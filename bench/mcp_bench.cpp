// The MCP server over a pair of pipes, as a client on standard streams meets it: tool-call round
// trips (one request in flight, and a window of 32), and a flattened preview of a 24 MP photo
// opened through doc_open from a read root on a RAM disk. At a longest side of 2048 this photo's
// PNG passes the 5 MiB image cap, so the preview is refused; the sides measured stay below it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "mosaic_photo.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/mcp/server.hpp"

namespace {

class Server {
 public:
  explicit Server(std::optional<std::string> read_root = std::nullopt) {
    ostrel::cmds::catalog::install();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    to_ = in[1];
    from_ = out[0];
    auto ws = ostrel::automation::AuthorizedWorkspace::open(read_root, std::nullopt);
    thread_ = std::thread([ws = std::move(*ws), rd = in[0], wr = out[1]]() mutable {
      auto server = ostrel::mcp::OstrelMcp::headless_with_workspace(std::move(ws));
      (void)server.serve_io(rd, wr);
      ::close(rd);
      ::close(wr);
    });
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    line();
  }
  ~Server() {
    ::close(to_);
    thread_.join();
    ::close(from_);
  }
  void send(std::string_view request) {
    std::string l(request);
    l += '\n';
    std::string_view rest = l;
    while (!rest.empty()) {
      const ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::string line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::thread thread_;
};

constexpr std::string_view SESSION_LIST =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"session_list","arguments":{}}})";

void BM_SessionListRoundTrip(benchmark::State& state) {
  Server server;
  for (auto _ : state) {
    server.send(SESSION_LIST);
    benchmark::DoNotOptimize(server.line());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionListRoundTrip)->UseRealTime();

void BM_SessionListWindow32(benchmark::State& state) {
  Server server;
  constexpr int window = 32;
  for (auto _ : state) {
    for (int i = 0; i < window; ++i) server.send(SESSION_LIST);
    for (int i = 0; i < window; ++i) benchmark::DoNotOptimize(server.line());
  }
  state.SetItemsProcessed(state.iterations() * window);
}
BENCHMARK(BM_SessionListWindow32)->UseRealTime();

// The photo as a PNG file in a folder of its own on the RAM disk, written once per run.
const std::filesystem::path& photo_dir() {
  static const ostrel::test_support::TempFolder dir("ostrel-mcp-bench", "/dev/shm");
  return dir.path();
}

const std::string& photo_root() {
  static const std::string root = [] {
    std::filesystem::create_directories(photo_dir());
    std::atexit([] { std::filesystem::remove_all(photo_dir()); });
    auto png = ostrel::codecs::encode(ostrel::bench::mosaic_photo(OSTREL_TESTDATA), ostrel::codecs::Format::Png,
                                      ostrel::codecs::EncodeOptions{});
    if (!png) std::abort();
    std::FILE* f = std::fopen((photo_dir() / "photo.png").c_str(), "wb");
    if (f == nullptr || std::fwrite(png->data(), 1, png->size(), f) != png->size()) std::abort();
    std::fclose(f);
    return photo_dir().string();
  }();
  return root;
}

void BM_RenderPreview24MP(benchmark::State& state) {
  Server server(photo_root());
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"doc_open","arguments":{"path":"photo.png"}}})");
  if (const std::string opened = server.line(); opened.find(R"("isError":false)") == std::string::npos) {
    state.SkipWithError(opened.substr(0, 200).c_str());
    return;
  }
  const std::string request = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"doc_render_preview","arguments":{"max_side":)" +
                              std::to_string(state.range(0)) + "}}}";
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    server.send(request);
    const std::string reply = server.line();
    if (reply.find(R"("isError":false)") == std::string::npos) {
      state.SkipWithError(reply.substr(0, 200).c_str());
      break;
    }
    reply_bytes = reply.size();
  }
  // What the client receives: the reply line with the PNG in Base64.
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}
BENCHMARK(BM_RenderPreview24MP)->Arg(512)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
