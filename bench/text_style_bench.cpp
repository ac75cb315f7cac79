// A character style changed on a document of 200 point-text layers (Inter, 24 pt, 2,000 × 2,000
// canvas), through the session: type.characterStyle.set re-lays out and draws again only the layers
// whose text uses the style. Rows by how many layers use it (0, 20, 200); the counters give the
// document's layers ("layers"), those the command reports as laid out again ("relaid", which is the
// number of layouts it ran) and the time per laid-out layer, so the cost is seen to follow the users
// of the style, not the size of the document.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrel/cmds/catalog.hpp"
#include "ostrel/doc/document.hpp"
#include "session_bench.hpp"

namespace {

using namespace ostrel::bench;

constexpr int LAYERS = 200;

void install_once() {
  static const bool done = [] {
    ostrel::cmds::catalog::install();
    return true;
  }();
  (void)done;
}

Value must(Session& session, const char* id, const Value& params) {
  auto r = session.execute(id, params);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", id, r.error().message().c_str());
    std::abort();
  }
  return *r;
}

// 200 text layers; style 1 applied to every tenth, style 2 to none, style 3 to the first word of all.
Session& document() {
  static Session* session = [] {
    install_once();
    auto* s = new Session;
    s->add_document(ostrel::doc::Document("Styles", 2000, 2000, ColorMode::Rgb, SampleType::U8),
                    std::nullopt);
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < LAYERS; ++i) {
      const Value made = must(*s, "type.create",
                              Value{{"text", "Layer " + std::to_string(i) + " of the style sheet test"},
                                    {"font", "Inter"},
                                    {"size", 24},
                                    {"x", 20 + (i % 4) * 480},
                                    {"y", 40 + (i / 4) * 38}});
      ids.push_back(made["layer"].get<std::uint64_t>());
    }
    // The styles name what the layers already have; applied without overrides, a change of the
    // style reaches every run that uses it.
    for (int k = 0; k < 3; ++k) {
      must(*s, "type.characterStyle.new",
           Value{{"fromSelection", false}, {"attrs", {{"font_family", "Inter"}, {"size_pt", 24}}}});
    }
    for (int i = 0; i < LAYERS; ++i) {
      if (i % 10 == 0) {
        must(*s, "type.characterStyle.apply", Value{{"id", 1}, {"layer", ids[i]}, {"clearOverrides", true}});
      }
      must(*s, "type.characterStyle.apply",
           Value{{"id", 3}, {"layer", ids[i]}, {"range", {0, 5}}, {"clearOverrides", true}});
    }
    return s;
  }();
  return *session;
}

void BM_StyleChange(benchmark::State& state) {
  Session& session = document();
  const int style = static_cast<int>(state.range(0));
  std::size_t relaid = 0;
  static int size = 25;
  for (auto _ : state) {
    const Value r =
        must(session, "type.characterStyle.set", Value{{"id", style}, {"attrs", {{"size_pt", size}}}});
    relaid = r["layers"].get<std::size_t>();
    if (std::getenv("STYLE_BENCH_DEBUG")) std::fprintf(stderr, "%s\n", r.dump().c_str());
    size = size == 25 ? 26 : 25;
  }
  state.counters["layers"] = static_cast<double>(LAYERS);
  state.counters["relaid"] = static_cast<double>(relaid);
  if (relaid > 0) {
    state.counters["per_layer"] =
        benchmark::Counter(static_cast<double>(relaid) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  state.SetLabel(style == 2   ? "style used by no layer"
                 : style == 1 ? "used by 20 layers"
                              : "used by all 200");
}
BENCHMARK(BM_StyleChange)->Arg(2)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
