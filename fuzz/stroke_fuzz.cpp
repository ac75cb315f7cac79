// The pen sample reader and the stroke estimate on arbitrary bytes. The input is a JSON object
// {"points": [...], "brush": {...}}: the points must read back as written, and for strokes small
// enough to walk here every dab made must lie within what the estimate promised before the walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/paint/stroke_budget.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = base::json::parse(text);
  if (!v || !base::json::is_object(*v)) return 0;
  const base::json::Value* pv = base::json::member(*v, "points");
  if (!pv) return 0;
  auto points = base::json::read<std::vector<paint::StrokePoint>>(*pv);
  if (!points) return 0;
  auto again = base::json::read_text<std::vector<paint::StrokePoint>>(base::json::text_of(*points));
  if (!again || *again != *points) throw base::Panic("stroke points do not read back");

  brush::BrushSettings b;
  if (const base::json::Value* bv = base::json::member(*v, "brush")) {
    auto r = base::json::read<brush::BrushSettings>(*bv);
    if (!r) return 0;
    b = std::move(*r);
  }
  const paint::StrokeEstimate est = paint::estimate_stroke(b, *points, 1.0f);
  // Walk only what a fuzzer can afford; the estimate is what keeps the rest from starting.
  if (est.dabs > 20000 || est.dab_area > 20'000'000) return 0;
  paint::DabGenerator g(b, 1.0f);
  std::vector<paint::Dab> main, dual;
  g.push(*points, main, dual);
  g.finish(main, dual);
  if (main.size() + dual.size() > est.dabs) throw base::Panic("more dabs than estimated");
  const paint::BrushContext ctx(b);
  std::uint64_t area = 0;
  std::vector<float> cov;
  for (int which = 0; which < 2; ++which) {
    for (const paint::Dab& d : which ? dual : main) {
      const geom::Rect r = ctx.dab_rect(d, which == 1);
      area += r.area();
      if (est.bounds.union_with(r) != est.bounds) throw base::Panic("a dab outside the estimated bounds");
      if (r.area() <= 65536) ctx.rasterize_into(d, which == 1, r, cov, nullptr);
    }
  }
  if (area > est.dab_area) throw base::Panic("more dab area than estimated");
  return 0;
}
