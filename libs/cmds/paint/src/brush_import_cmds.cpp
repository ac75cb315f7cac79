// Brush presets brought in from files: the brushes of a Photoshop brush file, parsed on a job's
// thread and merged as one group, and a sampled brush made from the painted part of an image.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/brush/abr_map.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushPreset;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view ABR = "brush.presets.importAbr";
constexpr std::string_view IMAGE = "brush.presets.importImage";
// Limits each side of the painted box, not the picture: a small mark on a huge canvas still
// passes.
constexpr std::uint32_t MAX_TIP_SIDE = 2500;
constexpr std::uint64_t BAND_PIXELS = 8'388'608;
// The comparison is strict, so a pixel at or below this value does not widen the box, though
// inside the box it keeps its faint coverage in the tip.
constexpr float PAINT_THRESHOLD = 0.0001f;

// A value of the wrong type is not an error here: it counts as absent and gives the fallback.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// A name parameter that, when given, must hold text: "`key` must be a non-empty string".
EngineResult<std::optional<std::string>> named(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = engine::params::member(params, key);
  // Absence is a success holding no value, which lets each caller choose its own default.
  if (!v) return std::optional<std::string>{};
  std::string_view text = v->is_string() ? engine::white_space::trim(v->get_ref<const std::string&>()) : "";
  if (text.empty()) return fail(bad(id, fmt::format("`{}` must be a non-empty string", key)));
  return std::optional<std::string>(std::string(text));
}

// Carries the parse result from the job to `apply_abr`. The group travels along because it may
// come from the file's name, and the merge must use the same one.
struct Parsed {
  std::string group;
  brush::abr_map::AbrImport file;
};

// Works from the parameters and the job alone and touches no session state; every change to the
// presets waits for `apply_abr`.
EngineResult<Parsed> read_abr(const engine::JobCtx& job, const Value& params) {
  job.progress(0.0f, "Importing brushes");
  auto file = engine::file_access::file_bytes(params, ABR, ".abr file");
  if (!file) return fail(std::move(file.error()));
  auto group = named(params, "group", ABR);
  if (!group) return fail(std::move(group.error()));
  std::string name = group->value_or(file->name.empty() ? std::string("Imported Brushes") : file->name);
  if (job.cancelled()) return fail(EngineError::cancelled());
  job.progress(0.05f, "Importing brushes");
  const auto cancelled = [&] { return job.cancelled(); };
  // Maps the parser's own 0 to 1 onto what is left after reading the file: 0.5 is reported as
  // 0.525.
  const auto progress = [&](float f) { job.progress(0.05f + 0.95f * f, {}); };
  auto read = brush::abr_map::read_abr_with(file->bytes, name, cancelled, progress);
  if (!read) {
    // A parse stopped by the callback also ends without a result, so the job is asked again to
    // report a cancellation rather than a bad file.
    if (job.cancelled()) return fail(EngineError::cancelled());
    return fail(bad(ABR, read.error()));
  }
  return Parsed{std::move(name), std::move(*read)};
}

EngineResult<Value> apply_abr(Session& session, const Value& params, Parsed parsed) {
  auto& presets = session.tools.brush_presets();
  // Old presets of the group go before the taken names are gathered. Done later, importing the
  // same file again would rename its brushes, "Soft" becoming "Soft 2".
  if (flag(params, "replace", true))
    std::erase_if(presets, [&](const BrushPreset& p) { return p.group == parsed.group && !p.builtin; });
  std::vector<std::string> taken;
  taken.reserve(presets.size() + parsed.file.presets.size());
  for (const BrushPreset& p : presets) taken.push_back(p.name);
  Value imported = Value::array();
  for (BrushPreset& p : parsed.file.presets) {
    // Each new name joins `taken` at once, so two brushes called "Soft" in one file come out as
    // "Soft" and "Soft 2".
    p.name = unique(p.name, taken);
    taken.push_back(p.name);
    imported.push_back(p.name);
    presets.push_back(std::move(p));
  }
  ++session.tools.presets_generation;

  Value warnings = Value::array();
  for (std::string& w : parsed.file.warnings) warnings.push_back(std::move(w));
  if (flag(params, "select", false) && !imported.empty()) {
    // The import has happened whatever the selection does: a failed selection is told as a warning
    // beside the result, so that a client retrying does not import the file a second time.
    const BrushPreset* first = brush::presets::find(presets, imported[0].get_ref<const std::string&>());
    brush::BrushSettings picked = brush::BrushSettings::picked_over(first->brush, session.tools.brush);
    // Tips are loaded on a separate copy of the settings, so a failure leaves the current brush
    // and its generation as they were.
    if (auto loaded = session.load_brush_tips(picked); !loaded) {
      warnings.push_back(fmt::format("the first imported brush was not selected: {}", loaded.error()));
    } else {
      session.tools.brush = std::move(picked);
      ++session.tools.brush_generation;
    }
  }
  // Counts distinct folder paths including their parents: presets in A/B and A/C give A, A/B and
  // A/C, so 3. With `replace` off, presets the group already had are counted too.
  std::set<std::vector<std::string>> folders;
  for (const BrushPreset& p : presets) {
    if (p.group != parsed.group || p.builtin) continue;
    for (std::size_t n = 1; n <= p.folder.size(); ++n) folders.emplace(p.folder.begin(), p.folder.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Braced initializers run in order, so `count` is read before `imported` is moved away.
  return Value{{"count", imported.size()},
               {"folders", folders.size()},
               {"group", parsed.group},
               {"imported", std::move(imported)},
               {"version", parsed.file.version},
               {"warnings", std::move(warnings)}};
}

// Both lambdas hold their own copy of the parameters, so neither depends on the caller's reference
// staying alive.
EngineResult<Value> import_abr(Session& session, const Value& params) {
  return session.run(
      "Import Brushes", false, [params](const engine::JobCtx& job) { return read_abr(job, params); },
      [params](Session& s, Parsed parsed) { return apply_abr(s, params, std::move(parsed)); });
}

// Paint of one straight-alpha pixel: its alpha times how dark it is.
float coverage(const std::array<float, 4>& p) {
  // The weights add up to 1, so opaque black gives 1, white gives 0, black at half alpha gives 0.5
  // and opaque pure red gives 0.7.
  const float v = p[3] * (1.0f - (0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]));
  // NaN is tested first because `clamp` would let it through.
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Rows needed to reach BAND_PIXELS, rounded up to a multiple of 256, the tile size given to the
// renderer. Width 4000 needs 2098 rows and gets 2304. The width must not be 0, which
// `import_image` rules out before rendering.
std::int32_t rows_per_band(std::uint32_t width) {
  if (width > BAND_PIXELS) return 256;
  const std::uint64_t rows = (BAND_PIXELS + width - 1) / width;
  return static_cast<std::int32_t>(std::min<std::uint64_t>((rows + 255) / 256 * 256, INT32_MAX));
}

// Renders `area` band by band and hands each band with its rectangle to `use`.
template <class Use>
EngineResult<void> for_bands(const doc::Document& document, const geom::Rect& area, Use&& use) {
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Held in 64 bits so that `y + step` cannot overflow near the bottom of a very tall area.
  const std::int64_t step = rows_per_band(area.width());
  // One buffer serves all bands, so `use` must take what it needs before returning.
  compose::Buffer band;
  for (std::int64_t y = area.y0; y < area.y1; y += step) {
    const geom::Rect rows{area.x0, static_cast<std::int32_t>(y), area.x1,
                          static_cast<std::int32_t>(std::min<std::int64_t>(y + step, area.y1))};
    if (auto rendered = compose::render_tiled_into(document, rows, 256, ctx, band); !rendered)
      return fail(EngineError::failed(rendered.error().message()));
    use(rows, band);
  }
  return {};
}

std::string stem_of(std::string_view name) {
  return base::utf8_lossy(std::filesystem::path(std::string(name)).filename().stem().string());
}

// Renders the picture twice, first to find the painted box and then to fill a tip of just that
// size. The preset list is changed only after the last step that can fail.
EngineResult<Value> import_image(Session& session, const Value& params) {
  auto file = engine::file_access::file_bytes(params, IMAGE, "image file");
  if (!file) return fail(std::move(file.error()));
  auto file_name = named(params, "fileName", IMAGE);
  if (!file_name) return fail(std::move(file_name.error()));
  const Value* path = engine::params::member(params, "path");
  // The name handed to the image reader keeps its extension and any folders; the preset's name is
  // worked out separately below.
  const std::string reader_name = path && path->is_string() ? path->get<std::string>() : file_name->value_or("image");
  // The file's own name comes first, then the stem of `fileName`, trimmed again because "Leaf
  // .png" leaves "Leaf ". A `name` parameter overrides both.
  std::string name = !file->name.empty() ? file->name
                     : *file_name        ? std::string(engine::white_space::trim(stem_of(**file_name)))
                                         : std::string();
  auto given = named(params, "name", IMAGE);
  if (!given) return fail(std::move(given.error()));
  if (*given) name = std::move(**given);
  if (name.empty()) name = "Imported Brush";

  auto imported = file_routines::import(session, reader_name, file->bytes);
  if (!imported) return fail(std::move(imported.error()));
  const doc::Document& document = imported->document;
  constexpr std::string_view no_paint = "the image contains no paint (all white or transparent)";
  if (document.size.width == 0 || document.size.height == 0) return fail(bad(IMAGE, no_paint));
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.width, INT32_MAX)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.height, INT32_MAX))};
  // First pass: only the box of the paint is kept, never the whole picture.
  std::int32_t x0 = canvas.x1, y0 = canvas.y1, x1 = canvas.x0, y1 = canvas.y0;
  // The box starts inside out, so the first painted pixel sets all four edges, and a picture
  // without paint leaves it inside out for the check below.
  auto found = for_bands(document, canvas, [&](const geom::Rect& rows, const compose::Buffer& band) {
    const std::size_t w = rows.width();
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) {
      const auto* row = band.pixels.data() + static_cast<std::size_t>(y - rows.y0) * w;
      for (std::size_t x = 0; x < w; ++x) {
        if (!(coverage(row[x]) > PAINT_THRESHOLD)) continue;
        const auto px = static_cast<std::int32_t>(x) + rows.x0;
        x0 = std::min(x0, px);
        // Right and bottom edges are exclusive: a single painted pixel at (10, 20) gives the box
        // 10, 20, 11, 21.
        x1 = std::max(x1, px + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
  });
  if (!found) return fail(std::move(found.error()));
  if (x1 <= x0 || y1 <= y0) return fail(bad(IMAGE, no_paint));
  const geom::Rect box{x0, y0, x1, y1};
  // Checked before the tip is allocated, which bounds it to 2500 × 2500 floats.
  if (box.width() > MAX_TIP_SIDE || box.height() > MAX_TIP_SIDE) {
    return fail(bad(IMAGE, fmt::format("the painted part of the image is too large for a brush tip ({}×{}; max {} px)",
                                       box.width(), box.height(), MAX_TIP_SIDE)));
  }
  auto tip = engine::allocation::filled(static_cast<std::size_t>(box.area()), 0.0f, "importing a brush tip");
  if (!tip) return fail(std::move(tip.error()));
  auto filled = for_bands(document, box, [&](const geom::Rect& rows, const compose::Buffer& band) {
    // Finds the band's first row within the tip. At the largest allowed width of 2500 a band holds
    // 3584 rows, so a tip now fits in one band; the offset matters if either limit changes.
    float* out = tip->data() + static_cast<std::size_t>(rows.y0 - box.y0) * box.width();
    for (std::size_t i = 0; i < band.pixels.size(); ++i) out[i] = coverage(band.pixels[i]);
  });
  if (!filled) return fail(std::move(filled.error()));
  auto sampled = sampled_brush(IMAGE, *tip, box.width(), box.height());
  if (!sampled) return fail(std::move(sampled.error()));

  auto& presets = session.tools.brush_presets();
  std::vector<std::string> taken;
  for (const BrushPreset& p : presets) taken.push_back(p.name);
  name = unique(name, taken);
  BrushPreset preset;
  preset.name = name;
  // Copied, not moved, because the selection below may still need the brush.
  preset.brush = sampled->brush;
  presets.push_back(std::move(preset));
  ++session.tools.presets_generation;
  if (flag(params, "select", true)) {
    session.tools.brush = std::move(sampled->brush);
    session.tools.current_preset = name;
    ++session.tools.brush_generation;
  }
  return Value{{"height", sampled->height}, {"name", name}, {"width", sampled->width}};
}

}  // namespace

// Compares with `same_name` rather than `==`. With "Leaf" and "Leaf 2" taken, "Leaf" becomes "Leaf
// 3". The result is not added to `taken`; a caller naming several things must do that itself.
std::string unique(const std::string& name, const std::vector<std::string>& taken) {
  const auto free = [&](std::string_view candidate) {
    return std::ranges::none_of(taken, [&](const std::string& t) { return same_name(t, candidate); });
  };
  if (free(name)) return name;
  // Ends because `taken` is finite. A number already in the name is kept, so a taken "Leaf 2"
  // becomes "Leaf 2 2".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", name, n);
    if (free(candidate)) return candidate;
  }
}

void install_imports(engine::Installer& in) {
  using engine::commands::always;
  // These ids repeat the text of ABR and IMAGE, which the handlers pass on for their error
  // messages, so each pair must change together.
  in.bind("brush.presets.importAbr", always, import_abr);
  in.bind("brush.presets.importImage", always, import_image)
      .own_words("brush.presets.importImage", {"fileName", "name"});
}

}  // namespace ostrel::cmds::brush_cmds
