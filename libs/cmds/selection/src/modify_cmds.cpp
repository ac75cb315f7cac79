// Select > Modify: Border, Smooth, Expand, Contract and Feather of the whole selection.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "frame.hpp"
#include "handlers.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using engine::EngineError;
using engine::fail;
using geom::Rect;

namespace {

// The same limit holds for the canvas and for its padded copy. It is inclusive: 32768 x 32768 is
// exactly 2^30 pixels and passes, and one more column fails.
constexpr std::uint64_t MAX_MODIFY_PIXELS = std::uint64_t{1} << 30;
constexpr std::string_view TOO_LARGE = "the selection is too large to modify";

struct Operation {
  std::string_view name;
  std::string_view id;
  // Both ends are allowed. The text in range is a separate copy of these numbers, so a change here
  // needs the same change there.
  float lo, hi;
  std::string_view range;  // the limits as the message writes them
  // Margin needed around the canvas, counted in radii: three for feather, one for the rest.
  float margin_factor;
  std::string_view label;
};

// modify looks a row up by name and run branches on the same names, so a new operation needs both
// a row here and a branch there.
constexpr Operation OPERATIONS[] = {
    {"border", "select.modify.border", 1.0f, 200.0f, "1..200", 1, "Border Selection"},
    {"smooth", "select.modify.smooth", 1.0f, 500.0f, "1..500", 1, "Smooth Selection"},
    {"expand", "select.modify.expand", 1.0f, 500.0f, "1..500", 1, "Expand Selection"},
    {"contract", "select.modify.contract", 1.0f, 500.0f, "1..500", 1, "Contract Selection"},
    {"feather", "select.modify.feather", 0.1f, 1000.0f, "0.1..1000", 3, "Feather Selection"},
};

// True when any pixel of the outermost rows or columns has some coverage, however faint. An empty
// canvas answers false, so modify calls padded only with at least one row and one column.
bool touches_edge(const std::vector<float>& mask, std::size_t w, std::size_t h) {
  if (w == 0 || h == 0) return false;
  for (std::size_t x = 0; x < w; ++x) {
    if (mask[x] > 0 || mask[(h - 1) * w + x] > 0) return true;
  }
  for (std::size_t y = 0; y < h; ++y) {
    if (mask[y * w] > 0 || mask[y * w + w - 1] > 0) return true;
  }
  return false;
}

// The mask inside a margin of m pixels: zeros, or the nearest canvas pixel's value when the
// selection is to run on past the canvas edge.
std::vector<float> padded(const std::vector<float>& mask, std::size_t w, std::size_t h, std::size_t m, bool zero) {
  // The margin lies on both sides: a 100 x 80 mask with m = 32 becomes 164 x 144.
  const std::size_t pw = w + 2 * m, ph = h + 2 * m;
  std::vector<float> out(pw * ph, 0.0f);
  base::parallel_for_ranges(ph, 16, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t py = r0; py < r1; ++py) {
      float* dst = out.data() + py * pw;
      const bool inner = py >= m && py < m + h;
      // Margin rows are already zero from the vector's construction, so nothing is written to
      // them.
      if (zero && !inner) continue;
      // Rows outside the canvas borrow its first or last row. With m = 2 and h = 3, the padded
      // rows 0 to 6 read source rows 0, 0, 0, 1, 2, 2, 2.
      const std::size_t sy = py < m ? 0 : std::min(py - m, h - 1);
      const float* src = mask.data() + sy * w;
      std::memcpy(dst + m, src, w * sizeof(float));
      // The side margins repeat the row's own first and last pixel; corners follow from the row
      // clamp above. Reading src[w - 1] relies on w being at least 1.
      if (!zero) {
        std::fill(dst, dst + m, src[0]);
        std::fill(dst + m + w, dst + pw, src[w - 1]);
      }
    }
  });
  return out;
}

std::vector<float> run(std::string_view name, const std::vector<float>& mask, std::uint64_t w, std::uint64_t h,
                       float radius) {
  namespace sel = algo::selection;
  if (name == "border") return sel::border(mask, w, h, radius);
  if (name == "smooth") return sel::smooth(mask, w, h, radius);
  if (name == "expand") return sel::expand(mask, w, h, radius);
  if (name == "contract") return sel::contract(mask, w, h, radius);
  // Feather has no test of its own: the name comes from OPERATIONS, so it is the one left over. A
  // row added there without a branch above would be feathered.
  return sel::feather(mask, w, h, radius);
}

}  // namespace

EngineResult<Value> modify(Session& session, const Value& params, std::string_view name) {
  // A name that matches no row keeps this first one and runs as border.
  const Operation* op = &OPERATIONS[0];
  for (const Operation& o : OPERATIONS) {
    if (o.name == name) op = &o;
  }
  const float radius = f32_param(params, "radius").value_or(1.0f);
  // Written as a negated range test so that a NaN radius fails too. The parameters are checked
  // before the document, so a bad radius is reported even when none is open.
  if (!(radius >= op->lo && radius <= op->hi)) {
    return fail(EngineError::invalid_params(std::string(op->id), fmt::format("radius must be a number in {}", op->range)));
  }
  // Border always treats the canvas edge as a selection edge.
  const bool zero_margin = op->name == "border" || bool_param(params, "applyAtCanvasBounds", false);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Rect canvas = canvas_of(document);
  if (canvas.area() > MAX_MODIFY_PIXELS) return fail(EngineError::invalid_params(std::string(op->id), std::string(TOO_LARGE)));
  const std::size_t w = canvas.width(), h = canvas.height();
  // The mask, its padded copy, the operation's passes and the result each hold about one float a
  // pixel; the new selection a byte.
  if (auto room = engine::allocation::admit_bytes(base::sat_mul(canvas.area(), 6 * sizeof(float) + 1),
                                                  op->label);
      !room)
    return fail(room.error());
  std::vector<float> result;
  try {
    std::vector<float> mask = algo::selection::mask_from_surface(document.selection ? &*document.selection : nullptr, canvas);
    std::size_t m = 0;
    // Only a mask that reaches the edge gets a margin. Otherwise m stays 0 and the operation runs
    // on the canvas-sized mask.
    if (touches_edge(mask, w, h)) {
      // Rounded up, plus two spare pixels: feather with radius 10 gives 30 + 2 = 32, expand with
      // radius 10 gives 12.
      m = static_cast<std::size_t>(std::ceil(radius * op->margin_factor)) + 2;
      const std::uint64_t pw = w + 2 * m, ph = h + 2 * m;
      std::uint64_t area = 0;
      // The canvas passed this limit earlier, but the margin can push a canvas over it, so the
      // padded area is tested again before padded allocates it.
      if (__builtin_mul_overflow(pw, ph, &area) || area > MAX_MODIFY_PIXELS) {
        return fail(EngineError::invalid_params(std::string(op->id), std::string(TOO_LARGE)));
      }
      mask = padded(mask, w, h, m, zero_margin);
    }
    const std::size_t pw = w + 2 * m;
    std::vector<float> out = run(op->name, mask, pw, h + 2 * m, radius);
    mask = {};
    if (m == 0) {
      result = std::move(out);
    } else {
      // Cuts the canvas back out of the padded result: canvas row y starts at padded row y + m,
      // column m. Each row has its own target range, so the ranges can be copied in parallel.
      result.assign(w * h, 0.0f);
      base::parallel_for_ranges(h, 16, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t y = r0; y < r1; ++y) {
          // A row that the operation's output does not fully hold is left at zero instead of being
          // read past the end.
          if (out.size() < (y + m + 1) * pw) continue;
          std::memcpy(result.data() + y * w, out.data() + (y + m) * pw + m, w * sizeof(float));
        }
      });
    }
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("modifying the selection"));
  }
  return set_selection(session, op->label, canvas, std::move(result), algo::selection::REPLACE);
}

}  // namespace ostrel::cmds::selection_cmds
