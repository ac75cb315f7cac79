// Turning one kind of region into another: a path into the selection, the selection into the work
// path or into a new shape layer.

#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/trace.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Returns one float per pixel of the rectangle, row after row, so pixel (x, y) sits at (y - y0) *
// width + (x - x0). Fill Path uses it for its working rectangle, Make Selection for the whole
// canvas. Running out of room comes back as an error carrying the caller's description.
EngineResult<std::vector<float>> coverage(const ostrel::vector::raster::Rasterizer& rasterizer,
                                          const geom::Rect& rect, std::string_view what) {
  auto out = engine::allocation::filled(static_cast<std::size_t>(rect.area()), 0.0f, what);
  if (!out) return fail(std::move(out.error()));
  // Bands of rows on the pool, each written straight into its part of the one checked buffer.
  constexpr std::size_t ROWS = 32;
  const std::size_t w = rect.width();
  const std::size_t h = rect.height();
  // The division rounds up so that a short last band is not lost: 70 rows give (70 + 31) / 32 = 3
  // bands of 32, 32 and 6 rows.
  base::parallel_for((h + ROWS - 1) / ROWS, [&](std::size_t band) {
    const auto y0 = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(band * ROWS));
    // The sum is made in 64 bits so that a rectangle near the 32-bit limit cannot overflow. For
    // rows 10 to 80, band 2 starts at 74 and ends at min(80, 106) = 80.
    const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, std::int64_t{y0} + ROWS));
    const geom::Rect part{rect.x0, y0, rect.x1, y1};
    // Each band gets its own stretch of the buffer, so the workers need no lock. At width 100,
    // band 2 starts at 2 * 32 * 100 = 6,400, and its 6 rows take 600 values.
    rasterizer.render_into(part, std::span<float>(*out).subspan(band * ROWS * w, part.area()));
  });
  return out;
}

// Works in place. Exactly 0.5 counts as covered, 0.49 does not.
void hard_edges(std::vector<float>& mask) {
  for (float& v : mask) v = v >= 0.5f ? 1.0f : 0.0f;
}

namespace {

// The words are matched exactly, case included: "Add" or any unknown word replaces the selection
// instead of failing.
std::uint8_t mode_of(const Value& params) {
  const Value* v = engine::params::member(params, "mode");
  if (!v || !v->is_string()) return algo::selection::REPLACE;
  const auto& word = v->get_ref<const std::string&>();
  if (word == "add") return algo::selection::ADD;
  if (word == "subtract") return algo::selection::SUBTRACT;
  if (word == "intersect") return algo::selection::INTERSECT;
  return algo::selection::REPLACE;
}

// Coverage is made for the whole canvas rather than the path's bounds, because replacing or
// intersecting also changes pixels far from the path. The slow work runs before the edit, which
// only combines the finished mask with the current selection.
EngineResult<Value> to_selection(Session& session, const Value& params) {
  const std::optional<std::string> name = name_param(params);
  const double feather = f64p(params, "feather").value_or(0);
  const Value* aa = engine::params::member(params, "antiAlias");
  const bool anti_alias = !aa || !aa->is_boolean() || aa->get<bool>();
  const std::uint8_t mode = mode_of(params);
  auto path = resolve_path(session, name);
  if (!path) return fail(std::move(path.error()));
  const geom::Rect canvas = canvas_of(session.active_doc()->document());
  const auto rasterizer = ostrel::vector::fill_rasterizer(*path, 0.01);
  auto mask = coverage(rasterizer, canvas, "making a selection from the path");
  if (!mask) return fail(std::move(mask.error()));
  // The threshold runs before the feather, which then softens the hard edge; the other way round
  // it would undo the feather.
  if (!anti_alias) hard_edges(*mask);
  if (feather > 0) {
    *mask = algo::selection::feather(*mask, canvas.width(), canvas.height(), static_cast<float>(feather));
  }
  bool selected = false;
  auto done = session.edit(
      "Make Selection", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Points into the document's own selection. The combination reads it in full before the
        // assignment replaces what it points to.
        const raster::Surface* current = document.selection ? &*document.selection : nullptr;
        document.selection = algo::selection::combine(current, *mask, canvas, mode);
        // Read back from the document after the combination, so the answer tells whether a
        // selection exists now, not whether one was asked for.
        selected = document.selection.has_value();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", selected}};
}

// Holds the value between 0.5 and 10: 0.1 becomes 0.5, 50 becomes 10, and no value gives 2. The
// second key is consulted only when the first yields no number.
double tolerance_of(const Value& params, bool simplify_too) {
  std::optional<double> t = f64p(params, "tolerance");
  if (!t && simplify_too) t = f64p(params, "simplifyTolerance");
  return std::clamp(t.value_or(2.0), 0.5, 10.0);
}

// The selection's outline at half coverage, fitted with curves; nothing outside the canvas counts
// as selected. No selection traces to a path without subpaths.
EngineResult<doc::vector::Path> trace_selection(const doc::Document& document, double tolerance) {
  const geom::Rect canvas = canvas_of(document);
  // The mask's size is checked before it is built, at four bytes a pixel: a canvas of 4000 by 3000
  // asks for 48,000,000 bytes. The mask function still makes its own allocation, so bad_alloc is
  // caught as well and reported with the same description.
  auto room = engine::allocation::admit_bytes(canvas.area() * sizeof(float), "tracing the selection");
  if (!room) return fail(std::move(room.error()));
  std::vector<float> mask;
  try {
    mask = algo::selection::mask_from_surface(document.selection ? &*document.selection : nullptr, canvas);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("tracing the selection"));
  }
  return ostrel::vector::trace::trace_mask(mask, canvas, 0.0f, tolerance);
}

// Tracing happens before the edit, so a failed trace leaves the old work path in place.
EngineResult<Value> to_work_path(Session& session, const Value& params) {
  const double tolerance = tolerance_of(params, false);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->document().selection) return fail(EngineError::failed("no selection"));
  auto traced = trace_selection(state->document(), tolerance);
  if (!traced) return fail(std::move(traced.error()));
  // Both counts must be taken before the edit, which moves the traced path into the document and
  // leaves nothing reliable to count.
  std::size_t knots = 0;
  for (const auto& s : traced->subpaths) knots += s.knots.size();
  const std::size_t subpaths = traced->subpaths.size();
  auto done = session.edit("Make Work Path",
                           [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             document.work_path = std::move(*traced);
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"knots", knots}, {"subpaths", subpaths}};
}

// Makes no edit of its own: the traced path is turned into JSON parameters and passed to the
// shape-creation handler.
EngineResult<Value> convert_to_shape(Session& session, const Value& params) {
  const double tolerance = tolerance_of(params, true);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto traced = trace_selection(state->document(), tolerance);
  if (!traced) return fail(std::move(traced.error()));
  Value create{{"kind", "path"}, {"path", doc::vector::path_json(*traced)}};
  // Only these three parameters are passed on, unchanged and unchecked; one that is absent stays
  // absent in the new request.
  for (const char* key : {"fill", "name", "stroke"}) {
    if (const Value* v = engine::params::member(params, key)) create[key] = *v;
  }
  // The shape comes from the shape-creation command itself, with its history step and its answer.
  const engine::CommandSpec* spec = engine::commands::find("shape.create");
  // The command is looked up by name at run time, so a missing entry or handler has to become an
  // error before the call.
  if (!spec || !spec->handler) return fail(EngineError::failed("New Shape Layer is unavailable"));
  return spec->handler(session, "shape.create", create);
}

}  // namespace

// Only the conversions that start from a selection are bound with has_selection. Making one from a
// path also works without a current selection, which to_selection passes on as a null pointer.
void install_conversions(engine::Installer& in) {
  in.bind("path.toSelection", engine::commands::has_doc, to_selection);
  in.bind("select.toWorkPath", engine::commands::has_selection, to_work_path);
  in.bind("select.convertToShape", engine::commands::has_selection, convert_to_shape);
}

}  // namespace ostrel::cmds::vector_cmds
