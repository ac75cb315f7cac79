/*
 * Blends channel sources into an existing target or into a new grey result, going through the
 * canvas part by part so that float planes are needed for one part at a time. Both commands first
 * parse their parameters and resolve their sources, so bad input is refused before anything is
 * edited. They then weigh the stored result and one part's planes against memory, and only after
 * that read planes, blend them and write the outcome. Changes to the open document happen inside a
 * session edit, while a new document is built on the side and added once complete.
 */
#include "apply_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "alpha_cmds.hpp"
#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "ostrel/algo/channel_blend.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::apply_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::Blending;
using channel_cmds::Plane;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::EditTarget;
namespace channel_blend = algo::channel_blend;

// Ids named in parameter errors and passed along when sources are resolved. `install` binds the
// same two strings spelled out, so an id has to change in both places.
constexpr std::string_view APPLY = "image.applyImage";
constexpr std::string_view CALCULATIONS = "image.calculations";

// Nothing here cancels a pass, so a stop is the memory its tiles needed; the edit step then leaves
// the document as it was.
EngineError stopped(const raster::tile_driver::Stop& stop) {
  // Running out of memory keeps its own message; any other stop becomes a plain cancellation.
  if (const auto* memory = std::get_if<raster::AllocationError>(&stop)) return EngineError::failed(memory->message());
  return EngineError::cancelled();
}

// Turns percent into a factor from 0 to 1: 35 gives 0.35, 250 is clamped to 1 and -5 to 0. A
// missing or non-numeric value means full opacity.
float opacity_of(const Value& params) {
  const Value* v = engine::params::member(params, "opacity");
  const double o = v && v->is_number() ? v->get<double>() : 100.0;
  // NaN is replaced before the clamp because its comparisons are all false, so std::clamp would
  // hand it straight through.
  return static_cast<float>(std::clamp(std::isnan(o) ? 100.0 : o, 0.0, 100.0) / 100.0);
}

// The source under `key`, or the active document's merged composite.
Value spec_of(const Value& params, std::string_view key) {
  return channel_cmds::source_spec(params, key, key).value_or(Value::object());
}

// Memory the blend of one part of the canvas takes beside its sources' planes: the mask's and the
// selection's planes.
constexpr std::uint64_t COVERAGE_BYTES_PER_PIXEL = 2 * sizeof(float);

// Blends the source into the target that `params` names: a channel, a mask or the active layer's
// pixels. Source and mask are resolved before the edit starts. The edit itself yields only success
// or failure, so the command answers with a null value.
EngineResult<Value> apply_image(Session& session, const Value& params) {
  auto blending = Blending::parse(params);
  if (!blending) return fail(bad(APPLY, std::move(blending.error())));
  const float opacity = opacity_of(params);
  const Value* keep = engine::params::member(params, "preserveTransparency");
  // Anything but a literal true counts as false, and only the pixel path below reads it.
  const bool preserve = keep && keep->is_boolean() && keep->get<bool>();
  auto source = channel_cmds::resolve_source(session, spec_of(params, "source"), APPLY, false);
  if (!source) return fail(std::move(source.error()));
  auto mask = channel_cmds::mask_source(session, params, APPLY);
  if (!mask) return fail(std::move(mask.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Copied out of the state, so the edit below needs no reference into it.
  const std::optional<doc::LayerId> active = state->active;
  const EditTarget target = engine::channel_view::target_of(params);

  auto done = session.edit("Apply Image", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const geom::Rect canvas = channel_cmds::canvas_of(document);
    // What the blend reads and writes, a part of the canvas at a time: the source's planes, the
    // mask's and the selection's over the part, and the target's new tiles.
    const auto admit = [&](const raster::Surface& written) {
      // A source of three planes needs 3 * 4 + 8 = 20 bytes per pixel of a part, a one-plane
      // source 12. The written surface is counted separately, over the full canvas.
      return channel_cmds::admit_parts(canvas, sizeof(float) * source->plane_count() + COVERAGE_BYTES_PER_PIXEL,
                                       engine::allocation::surface_bytes(canvas, written.format()), "Apply Image");
    };
    channel_cmds::SourceReader reader(*source);
    std::optional<channel_cmds::SourceReader> mask_reader;
    if (*mask) mask_reader.emplace(**mask);
    // The planes of one part: the source's, and the mask's and the selection's, which keep the
    // coverage's spans alive.
    Plane mask_part, selection_part;
    // Returns the source's planes for `part` and refills the two shared coverage planes. It has to
    // run before `coverage` for the same part, or the spans would still show the previous part's
    // values.
    const auto read_part = [&](const geom::Rect& part) -> EngineResult<std::vector<Plane>> {
      auto planes = reader.planes(part);
      if (!planes) return fail(std::move(planes.error()));
      mask_part.clear();
      if (mask_reader) {
        auto m = mask_reader->planes(part);
        if (!m) return fail(std::move(m.error()));
        mask_part = std::move(m->front());
      }
      // Without a selection the plane is empty, just as a missing mask gives an empty span.
      selection_part =
          document.selection ? algo::selection::mask_from_surface(&*document.selection, part) : Plane();
      return planes;
    };
    // Built anew for each blend, since its spans point into planes that `read_part` replaces. The
    // result must not be kept past the next `read_part`.
    const auto coverage = [&] {
      return channel_blend::Coverage{opacity, mask_reader ? std::span<const float>(mask_part) : std::span<const float>(),
                                     selection_part};
    };

    if (target.kind != EditTarget::Kind::Pixels) {
      // A channel, the Quick Mask or the layer mask: one grey plane, the mean of the source's planes.
      auto written = engine::paint_target::target_surface(document, active, params);
      if (!written) return fail(std::move(written.error()));
      raster::Surface& surface = *written->surface;
      if (auto room = admit(surface); !room) return room;
      // Blended tiles gather in a second surface while the blend keeps reading the old one, so a
      // failure in a later part leaves the target surface untouched.
      raster::Surface out(surface.format());
      for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
        auto planes = read_part(part);
        if (!planes) return fail(std::move(planes.error()));
        auto blended = channel_blend::blend_into_channel(blending->kernel(), surface, part, *planes, coverage());
        if (!blended) return fail(stopped(blended.error()));
        out.put_tiles(blended->tiles());
      }
      // `out` started without tiles, so the parts have to cover the whole canvas: whatever no part
      // wrote is gone after this assignment.
      surface = std::move(out);
      return {};
    }
    // Only the pixel path insists on an active layer here; for the other targets `target_surface`
    // is given the optional id and decides for itself.
    if (!active) return fail(EngineError::failed("no active layer"));
    auto pixels = engine::paint_target::paint_surface(document, *active, Value());
    if (!pixels) return fail(std::move(pixels.error()));
    raster::Surface& surface = **pixels;
    const color::PixelFormat native = doc::layer_format(document);
    if (surface.format() != native)
      return fail(EngineError::failed("the target layer's format doesn't match the document"));
    if (auto room = admit(surface); !room) return room;
    // Unlike the channel path, this one blends into the layer's own surface as it goes. A failure
    // part way leaves the earlier parts already blended, and it is the failed edit that brings the
    // layer back.
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      auto planes = read_part(part);
      if (!planes) return fail(std::move(planes.error()));
      auto blended =
          channel_blend::blend_into_layer(blending->kernel(), surface, part, *planes, coverage(), preserve, false);
      if (!blended) return fail(stopped(blended.error()));
    }
    surface.prune();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Computes one grey plane per part from two sources and an optional mask, then stores it in one of
// three ways. The chosen result decides the stored format and whether the open document is edited
// at all; the blend is the same for each.
EngineResult<Value> calculations(Session& session, const Value& params) {
  auto blending = Blending::parse(params);
  if (!blending) return fail(bad(CALCULATIONS, std::move(blending.error())));
  const float opacity = opacity_of(params);
  auto s1 = channel_cmds::resolve_source(session, spec_of(params, "source1"), CALCULATIONS, true);
  if (!s1) return fail(std::move(s1.error()));
  auto s2 = channel_cmds::resolve_source(session, spec_of(params, "source2"), CALCULATIONS, true);
  if (!s2) return fail(std::move(s2.error()));
  auto mask = channel_cmds::mask_source(session, params, CALCULATIONS);
  if (!mask) return fail(std::move(mask.error()));
  const Value* name_value = engine::params::member(params, "name");
  // A name that isn't a string counts as missing, while an empty string is a name and is kept.
  const std::optional<std::string> name =
      name_value && name_value->is_string() ? std::optional(name_value->get<std::string>()) : std::nullopt;
  const Value* result_value = engine::params::member(params, "result");
  // A missing or non-string value falls back to a new channel, but an unknown string is refused
  // just below, before any work is done.
  const std::string result = result_value && result_value->is_string() ? result_value->get<std::string>() : "newChannel";
  if (result != "newChannel" && result != "newDocument" && result != "selection")
    return fail(bad(CALCULATIONS, fmt::format("unknown result `{}` (newChannel|newDocument|selection)", base::echoed(result))));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& current = state->document();
  const geom::Rect canvas = channel_cmds::canvas_of(current);

  // The result is made a part of the canvas at a time, from the two sources' and the mask's planes
  // over the part; what it stores and one part's planes are weighed first.
  const color::SampleType depth = current.depth;
  // Settled this early because the memory estimate needs it, and the new channel or selection
  // surface is later made in the same format.
  const color::PixelFormat stored = result == "newChannel"    ? color::PixelFormat{color::ColorMode::Grayscale, depth, false}
                                    : result == "newDocument" ? color::PixelFormat{color::ColorMode::Grayscale, depth, true}
                                                              : algo::selection::SELECTION;
  // Both sources' and the mask's planes, and the samples written of the result.
  if (auto room = channel_cmds::admit_parts(canvas, 5 * sizeof(float),
                                            engine::allocation::surface_bytes(canvas, stored), "Calculations");
      !room)
    return fail(std::move(room.error()));
  channel_cmds::SourceReader r1(*s1), r2(*s2);
  std::optional<channel_cmds::SourceReader> rm;
  if (*mask) rm.emplace(**mask);
  // Source 2 blended with Source 1 over the part, in Source 2's plane.
  const auto compute = [&](const geom::Rect& rect) -> EngineResult<Plane> {
    auto b = r1.planes(rect);
    if (!b) return fail(std::move(b.error()));
    auto a = r2.planes(rect);
    if (!a) return fail(std::move(a.error()));
    Plane m;
    if (rm) {
      auto got = rm->planes(rect);
      if (!got) return fail(std::move(got.error()));
      m = std::move(got->front());
    }
    Plane& r = a->front();
    // Source 2's plane is both input and output, which spares a fourth plane.
    channel_blend::calculate(blending->kernel(), r, b->front(), opacity, rm ? std::span<const float>(m) : std::span<const float>(), r);
    // `r` is a reference into the vector, so without the move the whole plane would be copied on
    // return.
    return std::move(r);
  };

  if (result == "newChannel") {
    // Set inside the edit and read only once it has succeeded. With two channels present, the new
    // one is appended at index 2, and 2 is returned.
    std::size_t index = 0;
    auto done = session.edit("Calculations", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
      doc::AlphaChannel made;
      // The free name is looked up in the document being edited: if "Alpha 1" is taken and "Alpha
      // 2" is not, it gives "Alpha 2". A name from the caller is used as given, even if another
      // channel already has it.
      made.name = name ? *name : alpha_cmds::next_alpha_name(document, "Alpha");
      made.surface = raster::Surface(stored);
      for (const geom::Rect& rect : channel_cmds::parts_of(canvas)) {
        auto r = compute(rect);
        if (!r) return fail(std::move(r.error()));
        channel_cmds::write_plane(made.surface, *r, rect);
      }
      made.surface.prune();
      index = document.channels.size();
      document.channels.push_back(std::move(made));
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"channel", index}};
  }
  if (result == "newDocument") {
    // The open document isn't edited here. A failed part simply discards `made`, and the session
    // gains a document only when all parts are written.
    doc::Document made = alpha_cmds::blank_gray_document(name.value_or("Untitled"), current);
    for (const geom::Rect& rect : channel_cmds::parts_of(canvas)) {
      auto r = compute(rect);
      if (!r) return fail(std::move(r.error()));
      alpha_cmds::write_gray(made, *r, rect);
    }
    // Has to wait for the last write, since it drops the tiles that are still untouched.
    alpha_cmds::prune_gray(made);
    return Value{{"document", session.add_document(std::move(made), std::nullopt)}};
  }
  bool selected = false;
  auto done = session.edit("Calculations", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    raster::Surface selection(stored);
    for (const geom::Rect& rect : channel_cmds::parts_of(canvas)) {
      auto r = compute(rect);
      if (!r) return fail(std::move(r.error()));
      selection.put_tiles(algo::selection::mask_to_surface(*r, rect).tiles());
    }
    // Worked out before the move below takes the tiles away. No tiles means nothing got selected,
    // and the document then drops its old selection instead of keeping an empty surface.
    selected = !selection.tiles().empty();
    if (selected) {
      document.selection = std::move(selection);
    } else {
      document.selection.reset();
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", selected}};
}

}  // namespace

void install(engine::Installer& in) {
  // The two differ in when they are available: Apply Image needs something to write into, while
  // Calculations needs only an open document because it makes its result from scratch.
  in.bind("image.applyImage", channel_cmds::has_apply_target, apply_image);
  in.bind("image.calculations", engine::commands::has_doc, calculations);
}

}  // namespace ostrel::cmds::apply_cmds
