// Resident memory of one long `ostrel-cli serve` session, as a client sees it (its VmRSS, read from
// /proc while the server waits for the next request):
//  soak    after a warm-up of 10,000 requests, 100,000 mixed requests: documents made, edited (new,
//          duplicated and deleted layers, Invert, Gaussian Blur and Last Filter, undo and redo) and
//          closed, inspection, listings and small renders, beside one document that stays open and
//          keeps a full undo history. The goal: the end is within 10 % of the warm-up figure.
//  names   500 `layer.new.layer` requests with 900 kB names, then the document closed.
//  cycles  resident bytes gained per pair over 10,000 `file.new` and `file.close` pairs, and over
//          10,000 `doc.open` and `doc.close` pairs of a small saved document.
//
//   serve_soak [soak] [names] [cycles]     (all three without arguments)
//
// The exit code is 1 when the soak misses its goal, so a script can run it as a check.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "serve_child.hpp"

namespace {

class Server {
 public:
  explicit Server(const std::string& root = {}) : child_(root) {}

  // One request line without its line feed; the reply line. A failing reply is counted and the
  // first few are printed, since a soak of refused requests would measure nothing.
  std::string call(std::string_view method, std::string_view params) {
    std::string line = R"({"id":1,"method":")";
    line += method;
    line += R"(","params":)";
    line += params;
    line += "}\n";
    child_.send(line);
    std::string reply = child_.receive();
    if (reply.find(R"("ok":false)") != std::string::npos && ++failures_ <= 5)
      std::fprintf(stderr, "refused: %.200s\n  reply: %.300s\n", line.c_str(), reply.c_str());
    return reply;
  }
  std::string command(std::string_view id, std::string_view params = "{}") {
    std::string p = R"({"command":")";
    p += id;
    p += R"(","params":)";
    p += params;
    p += "}";
    return call("engine.execute", p);
  }

  // Resident memory in bytes, now and at its highest so far.
  long rss() const { return status_bytes("VmRSS:"); }
  long peak_rss() const { return status_bytes("VmHWM:"); }
  long failures() const { return failures_; }

 private:
  long status_bytes(std::string_view key) const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key)) return std::stol(line.substr(key.size())) * 1024;
    }
    throw std::runtime_error("no " + std::string(key));
  }

  ostrel::bench::ServeChild child_;
  long failures_ = 0;
};

double mb(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One round of ordinary work, about 24 requests; `n` makes names differ from round to round.
// Document 0 stays open throughout and gets one edit per round.
long round_of_work(Server& s, long n) {
  const std::string tag = std::to_string(n);
  long requests = 0;
  auto call = [&](std::string_view method, std::string_view params) {
    s.call(method, params);
    ++requests;
  };
  auto command = [&](std::string_view id, std::string_view params = "{}") {
    s.command(id, params);
    ++requests;
  };
  call("doc.select", R"({"index":0})");
  command("image.adjustments.invert");
  call("doc.new", R"({"width":512,"height":384,"name":"soak )" + tag + R"("})");
  command("layer.new.layer", R"({"name":"layer )" + tag + R"("})");
  command("select.all");
  command("image.adjustments.invert");
  command("layer.duplicate");
  command("layer.delete");
  command("select.deselect");
  command("layer.select", R"({"layer":"Background"})");
  command("filter.blur.gaussianBlur", R"({"radius":1.5})");
  command("filter.lastFilter");
  command("history.undo");
  command("history.redo");
  command("layer.list");
  call("doc.inspect", "{}");
  call("session.list", "{}");
  call("doc.render", R"({"maxSide":64})");
  command("layer.new.group", R"({"name":"group )" + tag + R"("})");
  command("history.undo");
  call("jobs.list", "{}");
  if (n % 2 == 0) {
    call("doc.close", "{}");
  } else {
    command("file.close");
  }
  call("methods", "{}");
  return requests;
}

bool soak() {
  Server s;
  s.call("doc.new", R"({"width":512,"height":384,"name":"kept"})");
  long n = 0;
  long requests = 0;
  while (requests < 10'000) requests += round_of_work(s, n++);
  const long warm = s.rss();
  const auto start = std::chrono::steady_clock::now();
  requests = 0;
  while (requests < 100'000) requests += round_of_work(s, n++);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long end = s.rss();
  const double growth = 100.0 * static_cast<double>(end - warm) / static_cast<double>(warm);
  std::printf("soak: RSS %.1f MB after the warm-up, %.1f MB after %ld more requests (%+.1f %%) in %.0f s; %ld refused\n",
              mb(warm), mb(end), requests, growth, seconds, s.failures());
  return growth <= 10.0;
}

void names() {
  Server s;
  s.call("doc.new", R"({"width":64,"height":64})");
  const long before = s.rss();
  const std::string name(900'000, 'n');
  for (int i = 0; i < 500; ++i) {
    s.command("layer.new.layer", R"({"name":")" + name + std::to_string(i) + R"("})");
    if ((i + 1) % 100 == 0) std::printf("names: %d requests, RSS %.1f MB\n", i + 1, mb(s.rss()));
  }
  const long full = s.rss();
  s.call("doc.close", "{}");
  std::printf("names: RSS %.1f MB before, %.1f MB after 500 requests (%.2f × the names; peak %.1f MB), %.1f MB closed\n",
              mb(before), mb(full), static_cast<double>(full - before) / (500.0 * 900'000.0), mb(s.peak_rss()),
              mb(s.rss()));
}

// A scratch folder that goes with the object.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/serve_soak.XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Resident bytes gained per pair over `pairs` repetitions of `pair`, after a warm-up of 1,000.
template <class Pair>
void per_pair(Server& s, const char* what, Pair pair) {
  for (int i = 0; i < 1'000; ++i) pair();
  const long before = s.rss();
  constexpr int PAIRS = 10'000;
  for (int i = 0; i < PAIRS; ++i) pair();
  const long after = s.rss();
  std::printf("cycles: %.1f bytes of RSS per %s over %d pairs (%.1f MB to %.1f MB)\n",
              static_cast<double>(after - before) / PAIRS, what, PAIRS, mb(before), mb(after));
}

void cycles() {
  Folder folder;
  Server s(folder.path());
  s.call("doc.new", R"({"width":64,"height":64})");
  s.call("doc.save", R"({"path":"cycle.ostrel"})");
  s.call("doc.close", "{}");
  per_pair(s, "file.new and file.close", [&] {
    s.command("file.new", R"({"width":64,"height":64})");
    s.command("file.close");
  });
  per_pair(s, "doc.open and doc.close", [&] {
    s.call("doc.open", R"({"path":"cycle.ostrel"})");
    s.call("doc.close", "{}");
  });
  if (s.failures() > 0) throw std::runtime_error("refused requests: the pairs measured nothing");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> parts(argv + 1, argv + argc);
  auto wanted = [&](std::string_view part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  try {
    bool met = true;
    if (wanted("cycles")) cycles();
    if (wanted("names")) names();
    if (wanted("soak")) met = soak();
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve_soak: %s\n", e.what());
    return 2;
  }
}
