/*
 * Registers the filter, plugin and render commands with the engine, along with the services other
 * families call. Each command gets a test for being enabled and a handler, and many also get a
 * parameter check and a list of keys whose errors they word themselves. The order of
 * `checked_rows` ties this together: pipeline rows first, then Relight, then the Filter Gallery,
 * then the single effects. `CHECKED_ROWS` and the loops in `install` count on that order, so it
 * must change in all of these places at once.
 */
#include "ostrel/cmds/filters.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bare_surface.hpp"
#include "distort_band.hpp"
#include "filter_cmds.hpp"
#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "pipeline.hpp"
#include "plugin_cmds.hpp"
#include "render_cmds.hpp"
#include "validation.hpp"

namespace ostrel::cmds::filters {
namespace {

using base::json::Value;

// The rows whose handler is the pipeline itself, with their own id.
constexpr std::array<std::string_view, 61> PIPELINE_ROWS{
    "filter.blur.gaussianBlur",      "filter.blur.blur",
    "filter.blur.blurMore",          "filter.sharpen.sharpen",
    "filter.sharpen.sharpenMore",    "filter.sharpen.sharpenEdges",
    "filter.noise.despeckle",        "filter.blur.boxBlur",
    "filter.blur.motionBlur",        "filter.blur.radialBlur",
    "filter.blur.surfaceBlur",       "filter.sharpen.unsharpMask",
    "filter.sharpen.smartSharpen",   "filter.noise.addNoise",
    "filter.noise.median",           "filter.noise.dustAndScratches",
    "filter.pixelate.mosaic",        "filter.stylize.emboss",
    "filter.stylize.findEdges",      "filter.stylize.solarize",
    "filter.distort.twirl",          "filter.distort.pinch",
    "filter.distort.spherize",       "filter.distort.wave",
    "filter.distort.ripple",         "filter.distort.polarCoordinates",
    "filter.other.highPass",         "filter.other.minimum",
    "filter.other.maximum",          "filter.other.offset",
    "filter.pixelate.colorHalftone", "filter.pixelate.crystallize",
    "filter.pixelate.facet",         "filter.pixelate.fragment",
    "filter.pixelate.mezzotint",     "filter.pixelate.pointillize",
    "filter.stylize.diffuse",        "filter.stylize.extrude",
    "filter.stylize.oilPaint",       "filter.stylize.tiles",
    "filter.stylize.traceContour",   "filter.stylize.wind",
    "filter.distort.displace",       "filter.distort.shear",
    "filter.distort.zigZag",         "filter.render.fibers",
    "filter.render.lensFlare",       "filter.render.lightingEffects",
    "filter.noise.reduceNoise",      "filter.blur.smartBlur",
    "filter.blur.lensBlur",          "filter.blur.shapeBlur",
    "filter.blurGallery.tiltShift",  "filter.blurGallery.irisBlur",
    "filter.blurGallery.fieldBlur",  "filter.blurGallery.spinBlur",
    "filter.blurGallery.pathBlur",   "filter.other.custom",
    "filter.other.hsbHsl",           "filter.video.deInterlace",
    "filter.video.ntscColors",
};

// Every row whose parameters the rule lists check at the door: the pipeline rows, Relight, the
// Filter Gallery and its 47 single-effect commands.
const std::vector<std::string>& checked_rows() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid. Relight lands at index 61, the Filter Gallery at 62, and the single effects start at
  // 63.
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> out(PIPELINE_ROWS.begin(), PIPELINE_ROWS.end());
    out.emplace_back("filter.render.relight");
    out.emplace_back("filter.filterGallery");
    for (std::size_t k = 0; k < algo::artistic::GALLERY_FILTER_COUNT; ++k) {
      const auto effect = static_cast<algo::artistic::GalleryFilter>(k);
      out.push_back(std::string(gallery_cmds::COMMAND_PREFIX) + std::string(algo::artistic::key(effect)));
    }
    return out;
  }();
  return rows;
}

// Comes to 61 + 2 + 47 = 110 and has to equal the length of `checked_rows`, which is indexed with
// it without a bounds check. The 2 stands for Relight and the Filter Gallery; another special row
// means raising it here and in the loop that binds the single effects.
constexpr std::size_t CHECKED_ROWS = PIPELINE_ROWS.size() + 2 + algo::artistic::GALLERY_FILTER_COUNT;

// The dispatch's check hook carries no id, so each row gets one instance that knows its own.
template <std::size_t I>
engine::EngineResult<void> validate_row(const engine::Session&, const Value& params) {
  // The index is fixed at compile time but the id is looked up at run time, so `validate_row<0>`
  // checks against the rules of "filter.blur.gaussianBlur".
  return validation::validate_params(checked_rows()[I], params);
}

// The index sequence unfolds into one `validate` call per row, each with its own instance of
// `validate_row`; a plain loop could not supply the template argument.
template <std::size_t... I>
void bind_checks(engine::Installer& in, std::index_sequence<I...>) {
  (in.validate(checked_rows()[I], validate_row<I>), ...);
  // What the rule lists refuse, they refuse in their own words.
  for (const std::string& id : checked_rows()) {
    // The keys come from the rule lists themselves, so a rule that changes its wording needs no
    // second edit here. Unknown keys are claimed only for rows whose rules have words for them.
    in.own_words(id, validation::worded_keys(id));
    if (validation::worded_unknown(id)) in.own_unknown_words(id);
  }
}

// Gives the redirect of "filter.lastFilter" the id and parameters of the filter last run in the
// session.
std::optional<std::pair<std::string, Value>> replay(const engine::Session& session) { return last_filter(session); }

}  // namespace

void install(engine::Installer& in) {
  // One handler can serve all these rows because `run_row` receives the id it was called under.
  for (std::string_view id : PIPELINE_ROWS) in.bind(id, engine::paint_target::has_filterable, run_row);
  // Color to Alpha is the colour family's command; its pixel work comes through here.
  in.services().run_filter = run_row;
  in.services().filter_surface = apply_filter_to_surface;
  in.services().band_filters.push_back(&band_filter);
  // Each provider in this list answers with nothing for a command it does not handle in bands, as
  // `distort_band::band_filter` does, so several can stand side by side. The plugins add theirs
  // further down.
  in.services().band_filters.push_back(&distort_band::band_filter);
  in.bind("filter.lastFilter", last_filter_enabled, run_last_filter).redirect("filter.lastFilter", replay);
  in.keep_in_journal(names_filter);
  // Relight has its own enabled test because it also looks at the targeted channel and the layer's
  // locks. The six keys are those of the `RANGES` table in `run_relight`, which words their
  // errors; a number added there belongs here too.
  in.bind("filter.render.relight", filters_ext::relight_enabled, filters_ext::run_relight)
      .own_words("filter.render.relight",
                 {"angle", "elevation", "intensity", "ambient", "warmth", "softness"});
  in.bind("filter.filterGallery", engine::paint_target::has_filterable, gallery_cmds::run_gallery);
  // Starts at 63, past the 61 pipeline rows and the two special ones, which are bound above with
  // their own handlers or tests.
  for (std::size_t k = PIPELINE_ROWS.size() + 2; k < CHECKED_ROWS; ++k)
    in.bind(checked_rows()[k], engine::paint_target::has_filterable, run_row);
  // Covers all 110 checked rows. The plugin and render commands below are not in that list and get
  // no check from it.
  bind_checks(in, std::make_index_sequence<CHECKED_ROWS>{});
  using engine::commands::always;
  in.bind("plugin.list", always, plugin_cmds::list);
  in.bind("plugin.install", always, plugin_cmds::install).own_words("plugin.install", {"path"});
  in.bind("plugin.remove", always, plugin_cmds::remove).own_words("plugin.remove", {"id"});
  in.bind("plugin.reload", always, plugin_cmds::reload).own_words("plugin.reload", {"path"});
  // Unlike the commands that manage plugins, which are bound with `always`, running one changes
  // pixels and so needs the same target as a filter row.
  in.bind("plugin.run", engine::paint_target::has_filterable, plugin_cmds::run)
      .own_words("plugin.run", {"id"});
  in.services().load_plugin_folder = plugin_cmds::load_folder;
  in.services().band_filters.push_back(&plugin_cmds::band_filter);
  using engine::commands::has_doc;
  // A record these read that does not fit is refused in the words of the record reader.
  in.bind("filter.render.flame", has_doc, render_cmds::run_flame)
      .own_words("filter.render.flame",
                 {"layer", "flameType", "length", "randomizeLength", "width", "angle", "interval",
                  "adjustIntervalForLoops", "turbulent", "jag", "opacity", "flameLines",
                  "flameBottomAlignment", "flameStyle", "flameShape", "randomizeShapes", "seed", "quality"});
  // The render commands have handlers of their own and do not go through `run_row`. They ask for a
  // document only, not for a filterable target. The keys listed are the ones whose errors the
  // handler words itself, so a new parameter with its own message has to be added to the list.
  in.bind("filter.render.pictureFrame", has_doc, render_cmds::run_frame)
      .own_words("filter.render.pictureFrame",
                 {"layer", "frame", "margin", "size", "arrangement", "lines", "thickness", "fade", "seed"});
  in.bind("filter.render.tree", has_doc, render_cmds::run_tree)
      .own_words("filter.render.tree", {"layer", "baseTreeType", "lightDirection", "leavesAmount",
                                        "leavesSize", "branchesHeight", "branchesThickness", "defaultLeaves",
                                        "customBranchColor", "flatShading", "seed", "x", "y", "size"});
}

}  // namespace ostrel::cmds::filters
