// Segmentation: max-flow on a 2048 × 2048 grid (about 4 Mpx) beside Boost Graph's
// boykov_kolmogorov_max_flow on the same graph, and the segmentation of Select Subject and Quick
// Selection on 6 and 48 megapixel pictures. Peak memory: run one benchmark per process under
// /usr/bin/time -v (bench/segment_compare.sh does).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/algo/segment/maxflow.hpp"
#include "ostrel/algo/segment/quick.hpp"
#include "ostrel/algo/segment/subject.hpp"
#include "ostrel/raster/surface.hpp"

#ifdef OSTREL_BENCH_BOOST
// GCC 12 reads the edge iterators in Boost's max-flow constructor, which hold a boost::optional, as
// used unset: a finding in the peer's code, not in ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#pragma GCC diagnostic pop
#endif

namespace {

using namespace ostrel;
using algo::segment::maxflow::Graph;

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A noisy grey picture: a bright ellipse with a few darker blotches on a darker backdrop with a
// brighter band, so that the cut has a long, rough boundary and both terminals matter.
struct GridProblem {
  std::uint32_t w, h;
  std::vector<float> source, sink;  // terminal capacities per pixel
  std::vector<float> right, down;   // n-link weights to the right and lower neighbour
};

const GridProblem& grid_problem() {
  static const GridProblem p = [] {
    GridProblem g{2048, 2048, {}, {}, {}, {}};
    const std::size_t n = std::size_t{g.w} * g.h;
    std::vector<float> grey(n);
    for (std::uint32_t y = 0; y < g.h; ++y)
      for (std::uint32_t x = 0; x < g.w; ++x) {
        const float dx = (x - 1024.0f) / 700.0f, dy = (y - 1024.0f) / 520.0f;
        float v = dx * dx + dy * dy < 1.0f ? 0.7f : 0.3f;
        if ((x / 97 + y / 131) % 7 == 0) v += 0.25f;
        v += static_cast<float>(hash(x, y) % 1000) / 1000.0f * 0.5f - 0.25f;
        grey[std::size_t{y} * g.w + x] = v;
      }
    g.source.resize(n);
    g.sink.resize(n);
    g.right.resize(n);
    g.down.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      g.source[i] = std::max(grey[i] - 0.5f, 0.0f) * 4.0f;
      g.sink[i] = std::max(0.5f - grey[i], 0.0f) * 4.0f;
      const std::size_t x = i % g.w, y = i / g.w;
      const auto link = [&](std::size_t j) {
        const float d = grey[i] - grey[j];
        return 0.6f * std::exp(-8.0f * d * d);
      };
      g.right[i] = x + 1 < g.w ? link(i + 1) : 0.0f;
      g.down[i] = y + 1 < g.h ? link(i + g.w) : 0.0f;
    }
    return g;
  }();
  return p;
}

Graph build_ours(const GridProblem& p) {
  const std::size_t n = p.source.size();
  Graph g = Graph::with_capacity(n, 2 * n);
  for (std::size_t i = 0; i < n; ++i) g.add_terminal_caps(i, p.source[i], p.sink[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % p.w + 1 < p.w) g.add_edge(i, i + 1, p.right[i], p.right[i]);
    if (i / p.w + 1 < p.h) g.add_edge(i, i + p.w, p.down[i], p.down[i]);
  }
  return g;
}

void BM_MaxFlowGrid4Mpx(benchmark::State& state) {
  const GridProblem& p = grid_problem();
  const bool bk_only = state.range(0) == 1;
  double flow = 0;
  for (auto _ : state) {
    Graph g = build_ours(p);
    const bool done = bk_only ? g.bk([] { return false; }) : g.maxflow_with([] { return false; });
    if (!done) state.SkipWithError("cancelled");
    flow = g.flow();
    benchmark::DoNotOptimize(g.is_source_side(0));
  }
  state.counters["flow"] = flow;
  state.SetLabel(bk_only ? "ours, Boykov-Kolmogorov" : "ours, solver chosen by maxflow_with (push-relabel)");
}
BENCHMARK(BM_MaxFlowGrid4Mpx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

#ifdef OSTREL_BENCH_BOOST
void BM_MaxFlowGrid4MpxBoost(benchmark::State& state) {
  using namespace boost;
  using Traits = adjacency_list_traits<vecS, vecS, directedS>;
  using BGraph = adjacency_list<
      vecS, vecS, directedS,
      property<vertex_index_t, long,
               property<vertex_color_t, default_color_type,
                        property<vertex_distance_t, long, property<vertex_predecessor_t, Traits::edge_descriptor>>>>,
      property<edge_capacity_t, float,
               property<edge_residual_capacity_t, float, property<edge_reverse_t, Traits::edge_descriptor>>>>;
  const GridProblem& p = grid_problem();
  const std::size_t n = p.source.size();
  double flow = 0;
  for (auto _ : state) {
    BGraph g(n + 2);
    auto cap = get(edge_capacity, g);
    auto rev = get(edge_reverse, g);
    const auto pair = [&](std::size_t u, std::size_t v, float cuv, float cvu) {
      const auto e = add_edge(u, v, g).first;
      const auto r = add_edge(v, u, g).first;
      cap[e] = cuv;
      cap[r] = cvu;
      rev[e] = r;
      rev[r] = e;
    };
    const std::size_t s = n, t = n + 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (p.source[i] > 0) pair(s, i, p.source[i], 0.0f);
      if (p.sink[i] > 0) pair(i, t, p.sink[i], 0.0f);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i % p.w + 1 < p.w) pair(i, i + 1, p.right[i], p.right[i]);
      if (i / p.w + 1 < p.h) pair(i, i + p.w, p.down[i], p.down[i]);
    }
    flow = boykov_kolmogorov_max_flow(g, s, t);
  }
  state.counters["flow"] = flow;
  state.SetLabel("Boost Graph boykov_kolmogorov_max_flow");
}
BENCHMARK(BM_MaxFlowGrid4MpxBoost)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

// A photo-like picture of w × h: a textured subject (an ellipse of warm colours) on a textured
// backdrop of cool colours with a horizon, in an 8-bit RGB surface. The textures scale with the
// picture, so that every size shows the same scene.
raster::Surface picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = (x - w * 0.5f) / (w * 0.22f), dy = (y - h * 0.55f) / (h * 0.3f);
      const int noise = static_cast<int>(hash(x, y) % 21) - 10;
      std::uint8_t* o = &px[(std::size_t{y} * w + x) * 3];
      int r, g, b;
      if (dx * dx + dy * dy < 1.0f) {
        r = 200 - static_cast<int>(40 * dy);
        g = 90 + ((x * 75 / w + y * 50 / h) % 2) * 20;
        b = 60;
      } else if (y < h * 0.4f) {
        r = 110;
        g = 150;
        b = 210 - static_cast<int>(60.0f * y / h);
      } else {
        r = 70;
        g = 110 + ((x * 130 / w) % 3) * 10;
        b = 80;
      }
      o[0] = static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255));
      o[1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255));
      o[2] = static_cast<std::uint8_t>(std::clamp(b + noise, 0, 255));
    }
  return raster::Surface::from_interleaved({color::ColorMode::Rgb, color::SampleType::U8, false}, {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, px);
}

const raster::Surface& picture_mp(int mp) {
  static const raster::Surface six = picture(3000, 2000);
  if (mp == 6) return six;
  static const raster::Surface big = picture(8000, 6000);
  return big;
}

void BM_SelectSubject(benchmark::State& state) {
  const auto mp = static_cast<int>(state.range(0));
  const raster::Surface& s = picture_mp(mp);
  const algo::segment::SurfaceSampler sampler(s);
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(s.content_bounds().x1), static_cast<std::int32_t>(s.content_bounds().y1)};
  std::uint64_t covered = 0;
  geom::Rect found;
  for (auto _ : state) {
    const auto r = algo::segment::subject::select_subject_with(sampler, rect, [] { return false; });
    if (!r || !*r) {
      state.SkipWithError("no subject");
      break;
    }
    covered = static_cast<std::uint64_t>(std::count_if((*r)->mask.begin(), (*r)->mask.end(), [](auto v) { return v >= 128; }));
    found = (*r)->rect;
  }
  state.counters["selected_px"] = static_cast<double>(covered);
  state.SetLabel("region " + found.debug_string());
}
BENCHMARK(BM_SelectSubject)->Arg(6)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_QuickSelection(benchmark::State& state) {
  const auto mp = static_cast<int>(state.range(0));
  const raster::Surface& s = picture_mp(mp);
  const algo::segment::SurfaceSampler sampler(s);
  const geom::Rect b = s.content_bounds();
  // A short stroke across the subject, with a brush of 1 % of the picture's width.
  const float w = static_cast<float>(b.x1), h = static_cast<float>(b.y1);
  const std::vector<algo::segment::quick::Point> stroke{{w * 0.45f, h * 0.5f}, {w * 0.55f, h * 0.6f}};
  std::uint64_t covered = 0;
  for (auto _ : state) {
    const auto r = algo::segment::quick::quick_select_with(sampler, b, stroke, {}, w * 0.01f);
    if (!r) {
      state.SkipWithError("nothing selected");
      break;
    }
    covered = r->mask.size();
  }
  state.counters["region_px"] = static_cast<double>(covered);
}
BENCHMARK(BM_QuickSelection)->Arg(6)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
