// The text engine's fonts: start-up with the built-in faces only (cold, in a fresh child process, and
// warm, once the compressed faces are inflated) and with the system font scan; the font reader
// drawing 10,000 glyph outlines of Inter beside FreeType decomposing the same unhinted outlines; and
// the same 10,000 glyphs rasterised (outline read, flattened, coverage of its box) beside FreeType
// loading and rendering them unhinted with its smooth rasteriser (ftbench -b c does that work too:
// text_raster_compare.sh runs it).
//
// The cold start is timed around fork(), the child building the database and exiting, so each
// iteration pays the one-per-process inflation again; BM_ForkOnly is the floor of that measurement.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "embedded.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/raster.hpp"

namespace {

using namespace ostrel::text;

// CPU seconds the finished children have used, so that a loaded machine's waits stay out of the
// start-up figure.
double children_cpu() {
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a child's time
  // shows up here once run_in_child has returned.
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  // User and system time are added, and microseconds are brought to seconds: 1 s and 250,000 µs of
  // user time with no system time give 1.25.
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The child starts with a copy of the parent's memory, including any face the parent has already
// inflated. The cold benchmark is therefore registered ahead of those that inflate faces in this
// process. A plain function pointer takes only lambdas without captures.
void run_in_child(void (*work)()) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    // _exit skips static destructors and the flushing of stdio buffers, so output the parent had
    // buffered before fork() is not printed a second time by the child.
    _exit(0);
  }
  int status = 0;
  // Waiting makes the iteration last as long as the child and adds the child's CPU time to what
  // children_cpu() reads.
  waitpid(pid, &status, 0);
}

void BM_ForkOnly(benchmark::State& state) {
  const double cpu = children_cpu();
  for (auto _ : state) run_in_child([] {});
  // Subtracting the starting total leaves out the children of earlier benchmarks. A growth of 1.5
  // s over 100 iterations gives 15 ms.
  state.counters["child_cpu_ms"] = 1e3 * (children_cpu() - cpu) / double(state.iterations());
}
// The work happens in another process, which this process's own CPU time does not include, so
// iterations are timed by the wall clock.
BENCHMARK(BM_ForkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartBuiltInFontsCold(benchmark::State& state) {
  const double cpu = children_cpu();
  for (auto _ : state)
    run_in_child([] {
      FontDb db;
      benchmark::DoNotOptimize(db.families());
    });
  state.counters["child_cpu_ms"] = 1e3 * (children_cpu() - cpu) / double(state.iterations());
}
BENCHMARK(BM_StartBuiltInFontsCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartBuiltInFontsWarm(benchmark::State& state) {
  FontDb first;  // inflates the compressed faces once
  for (auto _ : state) {
    FontDb db;
    benchmark::DoNotOptimize(db.families());
  }
}
BENCHMARK(BM_StartBuiltInFontsWarm)->Unit(benchmark::kMillisecond);

void BM_InflateBuiltInFonts(benchmark::State& state) {
  using ostrel::text::embedded::Blob;
  // Runs on across iterations, because SetBytesProcessed takes the total for the whole run. It
  // counts inflated bytes, so the rate is one of output.
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (auto b : {Blob::inter_regular, Blob::inter_medium, Blob::inter_semibold, Blob::jetbrains_mono})
      bytes += fonts::inflate_font(embedded::blob(b)).size();
  }
  state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_InflateBuiltInFonts)->Unit(benchmark::kMillisecond);

void BM_StartWithSystemFonts(benchmark::State& state) {
  std::size_t families = 0;
  for (auto _ : state) {
    TextEngine engine = TextEngine::with_system_fonts();
    families = engine.fonts.families().size();
  }
  state.counters["families"] = double(families);
}
BENCHMARK(BM_StartWithSystemFonts)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- outlines ---------------------------------------------------------------------------------------

struct CountingPen : Pen {
  // Shared measure of both outline benchmarks: one for each callback, whichever kind it is.
  std::size_t ops = 0;
  float sum = 0;
  void move_to(float x, float y) override { ++ops, sum += x + y; }
  void line_to(float x, float y) override { ++ops, sum += x + y; }
  // Only the end point enters the sum; control points are ignored here and in curve_to.
  void quad_to(float, float, float x, float y) override { ++ops, sum += x + y; }
  void curve_to(float, float, float, float, float x, float y) override { ++ops, sum += x + y; }
  void close() override { ++ops; }
};

constexpr unsigned kGlyphs = 10000;

// Inflated on the first call and kept until the process ends. Callers fetch it before their timed
// loops, so inflation stays out of their figures.
const FontData& inter_data() {
  static FontData data = FontData::take(fonts::inflate_font(embedded::blob(embedded::Blob::inter_regular)));
  return data;
}

void BM_OutlinesOurReader(benchmark::State& state) {
  auto face = Face::open(inter_data(), 0);
  SizedFont font(*face, 64);
  unsigned count = face->glyph_count();
  // One pen serves the whole run, so its count must be divided by iterations as well as glyphs.
  CountingPen pen;
  for (auto _ : state)
    for (unsigned i = 0; i < kGlyphs; ++i) font.draw(1 + i % (count - 1), pen);
  state.counters["ops/glyph"] = double(pen.ops) / double(state.iterations()) / kGlyphs;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kGlyphs);
}
BENCHMARK(BM_OutlinesOurReader)->Unit(benchmark::kMillisecond);

void BM_OutlinesFreeType(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  // FT_New_Memory_Face does not copy the font, so these bytes must outlive the face; the static
  // data behind inter_data() does.
  const auto bytes = inter_data().bytes();
  FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
  // A width of 0 means the same as the height, giving 64 pixels per em as in BM_OutlinesOurReader.
  FT_Set_Pixel_Sizes(face, 0, 64);
  unsigned count = unsigned(face->num_glyphs);
  // Zeroing also sets shift and delta to 0, so FreeType passes coordinates through unchanged.
  FT_Outline_Funcs funcs{};
  // The comma operator counts the call and then yields 0; any other value would make
  // FT_Outline_Decompose stop early. FreeType has no callback for closing a contour, so the closes
  // CountingPen::close counts have no counterpart in this figure.
  funcs.move_to = [](const FT_Vector* to, void* u) { return ++static_cast<CountingPen*>(u)->ops, 0; };
  funcs.line_to = [](const FT_Vector* to, void* u) { return ++static_cast<CountingPen*>(u)->ops, 0; };
  funcs.conic_to = [](const FT_Vector*, const FT_Vector* to, void* u) {
    return ++static_cast<CountingPen*>(u)->ops, 0;
  };
  funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector* to, void* u) {
    return ++static_cast<CountingPen*>(u)->ops, 0;
  };
  CountingPen pen;
  for (auto _ : state)
    for (unsigned i = 0; i < kGlyphs; ++i) {
      // Glyph numbers run from 1 to count - 1 and then wrap, leaving out glyph 0: with 3,000
      // glyphs, i = 2,999 gives 1 again. The outline sits in the face's single slot, which the
      // next load overwrites, so it is decomposed at once.
      FT_Load_Glyph(face, 1 + i % (count - 1), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &pen);
    }
  state.counters["ops/glyph"] = double(pen.ops) / double(state.iterations()) / kGlyphs;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kGlyphs);
  // The face goes before the library that owns it.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_OutlinesFreeType)->Unit(benchmark::kMillisecond);

// ---- rasterised glyphs ------------------------------------------------------------------------------

void BM_RasteriseOurs(benchmark::State& state) {
  const float size = float(state.range(0));
  auto face = Face::open(inter_data(), 0);
  SizedFont font(*face, size);
  unsigned count = face->glyph_count();
  double ink = 0;
  for (auto _ : state)
    for (unsigned i = 0; i < kGlyphs; ++i) {
      const GlyphId g = 1 + i % (count - 1);
      const auto box = font.bounds(g);
      // A glyph with no box has nothing to draw, yet it still counts among the items processed, as
      // it does for FreeType.
      if (!box) continue;
      // The box is widened to whole pixels. With x from 1.3 to 9.2 and y from -2.5 to 11.4, x0 is
      // 1, y1 is 12, the width 10 - 1 = 9 and the height 12 + 3 = 15.
      const double x0 = std::floor(box->x_min), y1 = std::ceil(box->y_max);
      const auto w = std::uint32_t(std::ceil(box->x_max) - x0), h = std::uint32_t(y1 - std::floor(box->y_min));
      raster::Coverage cov(w, h);
      // Font outlines have y pointing up and coverage rows run down, so y is negated and shifted
      // by y1: in the example above y = 12 lands on row 0 and x = 1 on column 0.
      raster::Pen pen(cov, raster::Affine{1, 0, 0, -1, -x0, y1});
      font.draw(g, pen);
      pen.close();
      const auto done = std::move(cov).finish();
      // One sample per glyph is read so that the result is used; the test keeps an empty result
      // from being indexed.
      ink += done.empty() ? 0 : done[done.size() / 2];
    }
  benchmark::DoNotOptimize(ink);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kGlyphs);
}
BENCHMARK(BM_RasteriseOurs)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_RasteriseFreeType(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  const auto bytes = inter_data().bytes();
  FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  unsigned count = unsigned(face->num_glyphs);
  double ink = 0;
  for (auto _ : state)
    for (unsigned i = 0; i < kGlyphs; ++i) {
      FT_Load_Glyph(face, 1 + i % (count - 1), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      // Rendering replaces the outline in the slot with a bitmap, which is why the glyph has to be
      // loaded again every time.
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      const FT_Bitmap& b = face->glyph->bitmap;
      // Blank glyphs may have no buffer. Otherwise this is the first pixel of the middle row,
      // found by the pitch in bytes: 20 rows at a pitch of 12 give offset 120.
      ink += b.buffer ? b.buffer[std::size_t(b.rows / 2) * unsigned(b.pitch)] : 0;
    }
  benchmark::DoNotOptimize(ink);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kGlyphs);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_RasteriseFreeType)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
