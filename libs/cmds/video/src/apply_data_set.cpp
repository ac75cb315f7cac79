// Applying a data set: visibility, text and pixels written into the layers the variables name.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ostrel/algo/resample.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/doc_path.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;
using namespace doc::variables;

constexpr std::string_view APPLY = "image.applyDataSet";
// The largest side a scaled replacement image may have: the largest canvas a document can have.
constexpr std::int64_t MAX_PLACED_SIDE = doc::MAX_CANVAS_SIDE;

// Share of the free space that goes left of the image (FX) and above it (FY), indexed by the
// numeric value of the alignment, row by row from the top left. Index 5 gives 1 and 0.5: against
// the right edge, at half height. The enum's order and these tables must change together.
constexpr double FX[9] = {0, 0.5, 1, 0, 0.5, 1, 0, 0.5, 1};
constexpr double FY[9] = {0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1};

// Gives nothing when there is no current document path; `resolve_image` passes that absence on to
// the resolver.
std::optional<std::filesystem::path> document_folder() {
  const std::optional<std::filesystem::path> path = engine::doc_path::current();
  if (!path) return std::nullopt;
  return path->parent_path();
}

// A pixel file as the data set names it, followed from the document's folder.
EngineResult<std::filesystem::path> resolve_image(std::string_view text) {
  auto resolved = io::doc_path::resolve(text, document_folder());
  if (!resolved) return fail(EngineError::failed(fmt::format("the image {} is not opened: {}", text, resolved.error().message())));
  return std::move(*resolved);
}

// Halves go away from zero, so -2.5 becomes -3, and a value outside the 32-bit range stops at its
// limit instead of overflowing the cast.
std::int32_t rounded(double v) {
  return base::saturating_cast<std::int32_t>(std::round(v));
}

// Replaces the whole text but keeps its look: the styles of the first character run and first
// paragraph run are stretched over the new text, and later runs are lost. A layer that is missing
// or holds no text counts as success and is left alone.
EngineResult<void> apply_text(doc::Document& document, doc::LayerId id, const std::string& text) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer || !layer->content.text()) return {};
  // The refresh at the end takes the document as it was before the change together with the
  // changed layer, so the copy must be made before the text is touched.
  const doc::Document before = document;
  layer = document.layer_mut(id);
  doc::TextLayer& t = *layer->content.text();
  doc::text::CharStyle style;
  doc::text::ParagraphStyle paragraph;
  if (!t.text.empty()) {
    const auto runs = t.char_runs();
    if (!runs.empty()) style = runs.front().style;
    const auto paragraphs = t.paragraph_runs();
    if (!paragraphs.empty()) paragraph = paragraphs.front().style;
  }
  t.text = text;
  // Run lengths are in bytes of the string, not characters. They have to match the new text, which
  // is why the old runs cannot stay.
  t.runs = {doc::text::TextRun{text.size(), style}};
  t.paragraphs = {doc::text::ParagraphRun{text.size(), paragraph}};
  // The layer's own font, size and colour repeat the style of its single run, so both must be set
  // together.
  t.font_family = style.font_family;
  t.size_pt = style.size_pt;
  t.color = style.color;
  return engine::services().refresh_text(before, *layer);
}

// Finds the box to fill, reads and flattens the image, scales it by the chosen method, aligns it
// in the box and only then stores it. The layer is not written before the last step, so a failure
// on the way leaves its pixels as they were.
EngineResult<void> apply_pixels(const Session& session, doc::Document& document, doc::LayerId id, const PixelReplacement& how,
                                const std::string& text) {
  const doc::Layer* layer = document.layer(id);
  geom::Rect box;
  if (layer) {
    if (const raster::Surface* s = layer->surface()) box = s->content_bounds();
  }
  // A layer without visible content has no box of its own and takes the whole canvas. If that is
  // empty too, the call succeeds without opening the file.
  if (box.is_empty()) box = doc::canvas_of(document);
  if (box.is_empty()) return {};

  auto path = resolve_image(text);
  if (!path) return fail(std::move(path.error()));
  auto bytes = file_routines::read_file_as(*path, text);
  if (!bytes) return fail(std::move(bytes.error()));
  auto opened = file_routines::import(session, text, *bytes);
  if (!opened) return fail(std::move(opened.error()));
  // The image enters the document in its colours, as a placed file does.
  if (auto kept = engine::carry_picture(opened->document, doc::sample_space(document)); !kept)
    return fail(std::move(kept.error()));
  auto flat = file_routines::flattened(opened->document, doc::layer_format(document));
  if (!flat) return fail(std::move(flat.error()));

  // The subtraction is done in double, because the difference of two far-apart 32-bit edges might
  // not fit in 32 bits.
  const double bw = static_cast<double>(box.x1) - box.x0, bh = static_cast<double>(box.y1) - box.y0;
  // A side of at least 1 keeps the divisions below from dividing by zero.
  const double sw = std::max<double>(opened->document.size.width, 1);
  const double sh = std::max<double>(opened->document.size.height, 1);
  double sx = 1, sy = 1;
  // For a 200 × 100 box and a 100 × 100 image the ratios are 2 and 1: Fit scales by 1, Fill by 2,
  // Conform by 2 across and 1 down, and AsIs keeps the image's size.
  switch (how.method) {
    case PixelMethod::Fit:
      sx = sy = std::min(bw / sw, bh / sh);
      break;
    case PixelMethod::Fill:
      sx = sy = std::max(bw / sw, bh / sh);
      break;
    case PixelMethod::AsIs:
      break;
    case PixelMethod::Conform:
      sx = bw / sw;
      sy = bh / sh;
      break;
  }
  raster::Surface placed = std::move(*flat);
  // An image that already has the right size skips resampling, so its pixels are not filtered for
  // nothing.
  if (std::abs(sx - 1) > 1e-9 || std::abs(sy - 1) > 1e-9) {
    // The scaled picture is made whole before anything is clipped: its size is bounded first, so a
    // thin image filling a wide box cannot ask for billions of pixels.
    const double w = std::ceil(sx * sw), h = std::ceil(sy * sh);
    // The test is written as a negation so that a NaN size, for which both comparisons are false,
    // is refused as well.
    if (!(w <= double(MAX_PLACED_SIDE) && h <= double(MAX_PLACED_SIDE))) {
      return fail(EngineError::failed(fmt::format(
          "the image {} scaled into the layer would be {} × {} pixels; at most {} pixels a side can be placed", text,
          base::format_number(w), base::format_number(h), MAX_PLACED_SIDE)));
    }
    // Sixteen bytes are counted per pixel, so 4000 × 3000 asks for 192,000,000. The side limit
    // comes first, which keeps these casts in range.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (auto room = engine::allocation::admit_bytes(pixels * 16, "placing a data-set image"); !room)
      return fail(std::move(room.error()));
    placed = algo::resample::resize(placed, algo::resample::Bicubic, doc::canvas_of(opened->document), sx, sy);
  }
  const auto align = static_cast<std::size_t>(how.align);
  // With a box from x = 10 to 110, an image scaled to 60 wide and FX 0.5, this is (100 - 60) × 0.5
  // + 10 = 30. For an image 200 wide the free space is negative and the result is -40, so it
  // overhangs both sides equally.
  const std::int32_t dx = rounded((bw - sx * sw) * FX[align] + box.x0);
  const std::int32_t dy = rounded((bh - sy * sh) * FY[align] + box.y0);
  placed = algo::resample::translate_surface(placed, dx, dy);
  // Fill and AsIs can reach past the box; without clipping that overhang stays in the layer.
  if (how.clip) placed = algo::resample::crop_surface(placed, box);
  doc::Layer* target = document.layer_mut(id);
  if (target && target->content.raster()) *target->content.raster() = std::move(placed);
  return {};
}

}  // namespace

// Values are applied in their stored order, so a later one for the same variable wins. A value
// whose variable is not defined, or whose type does not fit the variable's kind, is skipped
// without an error.
EngineResult<void> apply_to_doc(const Session& session, doc::Document& document, const Variables& variables,
                                const DataSet& data_set) {
  if (data_set.values.empty() || variables.defs.empty()) return {};
  for (const DataValue& value : data_set.values) {
    const auto def = std::ranges::find(variables.defs, value.variable, &VariableDef::name);
    if (def == variables.defs.end()) continue;
    if (std::holds_alternative<Visibility>(def->kind)) {
      const auto* v = std::get_if<VisibilityValue>(&value.value);
      doc::Layer* layer = v ? document.layer_mut(def->layer) : nullptr;
      if (layer) layer->visible = v->visible;
    } else if (std::holds_alternative<TextReplacement>(def->kind)) {
      const auto* t = std::get_if<TextValue>(&value.value);
      if (!t) continue;
      if (auto done = apply_text(document, def->layer, t->text); !done) return done;
    } else {
      const auto* p = std::get_if<PixelsValue>(&value.value);
      if (!p) continue;
      // Pixel replacement is what remains after the two kinds tested above. A further kind added
      // to the variant would need its own branch, since `std::get` throws on a mismatch.
      if (auto done = apply_pixels(session, document, def->layer, std::get<PixelReplacement>(def->kind), p->path); !done)
        return done;
    }
  }
  return {};
}

// Asks the session's command hook about the pixel files of all the given sets before any set is
// applied, so a refusal for the last one comes before anything has changed. Without a hook nothing
// is asked. Values of undefined variables are asked about too.
EngineResult<void> authorize_pixel_files(const Session& session, std::string_view id,
                                         const std::vector<const DataSet*>& sets) {
  if (!session.command_hook) return {};
  for (const DataSet* set : sets) {
    for (const DataValue& value : set->values) {
      const auto* p = std::get_if<PixelsValue>(&value.value);
      if (!p) continue;
      // The hook is asked about the file that will be read; a path that cannot be followed is
      // refused later by the apply itself, with its reason.
      auto path = resolve_image(p->path);
      if (!path) continue;
      if (auto allowed = (*session.command_hook)(id, Value{{"path", path->string()}}); !allowed)
        return fail(std::move(allowed.error()));
    }
  }
  return {};
}

EngineResult<Value> apply_data_set(Session& session, const Value& params) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Variables variables = state->document().variables;
  std::optional<std::size_t> index;
  const Value* name = member(params, "name");
  const Value* at = member(params, "index");
  // A string `name` wins over `index`; a `name` of another type is ignored and `index` is tried
  // instead.
  if (name && name->is_string()) {
    const auto& text = name->get_ref<const std::string&>();
    const auto found = std::ranges::find(variables.data_sets, text, &DataSet::name);
    if (found == variables.data_sets.end()) return fail(bad(APPLY, fmt::format("no data set `{}`", base::echoed(text))));
    index = static_cast<std::size_t>(found - variables.data_sets.begin());
  } else if (const auto n = at ? engine::params::non_negative(*at) : std::nullopt) {
    if (*n >= variables.data_sets.size()) return fail(bad(APPLY, fmt::format("no data set at index {}", *n)));
    index = static_cast<std::size_t>(*n);
  } else {
    return fail(bad(APPLY, "need `name` or `index`"));
  }
  const DataSet chosen = variables.data_sets[*index];
  if (auto allowed = authorize_pixel_files(session, APPLY, {&chosen}); !allowed) return fail(std::move(allowed.error()));
  // The edit works with the local copies of the variables and the chosen set, so it does not read
  // them from the document it is changing.
  auto applied = session.edit(fmt::format("Apply Data Set \"{}\"", chosen.name),
                              [&](doc::Document& document, std::optional<doc::LayerId>&) {
                                return apply_to_doc(session, document, variables, chosen);
                              });
  if (!applied) return fail(std::move(applied.error()));
  // The state is looked up afresh after the edit. The set is marked active only here, so a failed
  // apply never marks it.
  state = session.active_doc();
  doc::Document marked = state->document();
  marked.variables.active = *index;
  replace_document(*state, std::move(marked));
  return Value{{"applied", chosen.name}, {"index", *index}};
}

}  // namespace ostrel::cmds::video
