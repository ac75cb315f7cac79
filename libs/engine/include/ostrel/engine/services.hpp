#pragma once
// The services the session core and the command families ask of families they do not know: one slot
// each, filled at start-up by the family that provides the service (see install.hpp). A slot is
// replaced, never wrapped. Before that a slot holds a default, for processes that link the engine
// alone: nothing to do where that is a sound answer, else a programming error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::algo::blur {
struct OpaqueRows;
}

namespace ostrel::doc {
struct Document;
struct Layer;
struct Metadata;
struct Pattern;
struct SmartFilter;
struct TextLayer;
namespace adjust {
class Adjustment;
}
namespace effects {
class Effect;
}
}  // namespace ostrel::doc

namespace ostrel::raster {
class Surface;
}

namespace ostrel::codecs {
class BandEncoder;
}

namespace ostrel::color::light {
class ColorIntake;
}

namespace ostrel::geom {
struct Rect;
struct Affine;
}

namespace ostrel::engine {

class Session;
struct PresetState;

// What a band change that gives the picture another size makes of it (see BandFilter::resize).
struct BandResize {
  std::uint32_t width = 0, height = 0;  // the picture after the change
  std::optional<float> resolution;      // the document's resolution after it, where the change sets one
  // The source rows [first, last) that the output rows [y0, y1) read, within the source's height.
  // Neither end moves up from one band to the next (the source is read once from the top; the road
  // is given up otherwise).
  std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t y0, std::uint32_t y1)> source_rows;
};

// A command made on a layer a band of rows at a time (see Services::band_filters).
struct BandFilter {
  // Rows above and below a band that the change of the band reads.
  std::uint32_t reach = 0;
  // A change that gives the picture another size (Image Size, a turn of the canvas). Called once with
  // the source picture's size and resolution (pixels per inch, as the import gives the document)
  // before the first band; none gives the band road up (the session road then runs as before).
  // When set, `reach` is unused: `rows` gets source rows from `in.first` on (at least
  // source_rows(y0, y1)) with `in.width`/`in.height` the source's size and writes the output rows
  // [y0, y1), each `width * colours` samples; `change` gets the source layer's pixels of at least
  // those source rows (whole tile rows of them, at their places) and the source canvas, and answers
  // the output pixels of `band` = {0, y0, width, y1} at output coordinates.
  std::function<std::optional<BandResize>(std::uint32_t width, std::uint32_t height, float resolution)>
      resize;
  // The layer's pixels of the band once filtered, given its pixels of the band and of the rows within
  // reach (nothing elsewhere) and the canvas.
  std::function<EngineResult<raster::Surface>(const raster::Surface& rows, const geom::Rect& band,
                                              const geom::Rect& canvas)>
      change;
  // The same change made straight on an opaque layer's stored rows (see
  // algo::blur::opaque_gaussian_rows), where the filter has such a road: the band's rows [y0, y1)
  // into `out`; false gives it up.
  std::function<bool(const algo::blur::OpaqueRows& rows, std::uint32_t y0, std::uint32_t y1,
                     std::span<std::uint8_t> out)>
      rows;
  // What the command answers for the layer it filtered.
  std::function<base::json::Value(doc::LayerId layer)> result;
};

// A command that only writes a file of the document, made from the rows of a flat file as they are
// read (see Services::band_exports).
struct BandExport {
  // Hands every row of the picture to the encoder the command begins, top to bottom, a band at a
  // time; an error ends the command with it.
  using Feed = std::function<EngineResult<void>(codecs::BandEncoder& encoder)>;
  // Whether the command writes its file of `document` so: a document as opening a flat file gives
  // it, its one layer an opaque 8-bit RGB Background whose pixels are not held (its surface is
  // empty), the rows those the layer would hold.
  std::function<bool(const doc::Document& document)> takes;
  // The command on `document`, as it answers it on the session road: its rows come from `feed`, in
  // the encoder's own form (8-bit RGB).
  std::function<EngineResult<base::json::Value>(Session& session, const doc::Document& document,
                                                const Feed& feed)>
      run;
};

struct Services {
  // Floating selections: runs before the admission of every dispatched command. Commits a pending
  // floating selection, except for the commands that keep it; a value answers the command at once.
  // Default: nothing can float, so nothing is ever pending.
  std::expected<std::optional<base::json::Value>, EngineError> (*before_command)(Session& session,
                                                                                 std::string_view id);
  // Brush settings: a call carrying a "coalesce" key merges into the journal entry with the same key;
  // true when it did, and the new entry is then not appended. Default: never.
  bool (*coalesce_journal)(Session& session, std::string_view id, const base::json::Value& params);
  // Patterns: the library a new session starts with. Default: empty.
  std::vector<doc::Pattern> (*builtin_patterns)();
  // Presets: fills the built-in gradient, style, shape, pattern-group and tool-preset libraries of a
  // new preset state. Default: they start empty.
  void (*builtin_presets)(PresetState& state);
  // Layer styles: the effect of a kind key ("dropShadow") with the keys of the layer-style command of
  // that kind applied; none for a kind it does not know. Default: none.
  std::optional<doc::effects::Effect> (*effect_from_params)(std::string_view kind, const base::json::Value& params);
  // Smart objects: writes the open Edit-Contents child at `index` back into its parent's smart
  // object(s). Default: a programming error.
  EngineResult<void> (*commit_child)(Session& session, std::size_t index);
  // Smart objects: renders the layer again from its source (a linked file read anew, relative to the
  // current document path) and stores the result as its cache; false, with the layer unchanged, when
  // the render yields no pixels. Default: a programming error.
  EngineResult<bool> (*refresh_smart)(doc::Document& document, doc::LayerId layer);
  // Smart objects: the file name of the embedded file record with this unique id among the
  // document's raw Photoshop linked-file blocks, so that the layer view shows a smart object linked
  // to it as embedded; nothing for an empty id or no such record. Default: nothing.
  std::optional<std::string> (*embedded_file_name)(const doc::Metadata& metadata, std::string_view id);
  // Smart objects: moves a smart-object layer's cached pixels and placement by whole pixels.
  // Default: the layer stays as it is.
  void (*shift_smart)(doc::Layer& layer, std::int32_t dx, std::int32_t dy);
  // Smart objects: carries a smart-object layer's placement through an affine map of the canvas
  // (the render is made again afterwards). Default: the layer stays as it is.
  void (*transform_smart)(doc::Layer& layer, const geom::Affine& affine);
  // Type: lays a text layer out again (its rendered cache and stored type data); a raster the machine
  // cannot hold is the memory error, with the layer as it was. Default: nothing, no error.
  EngineResult<void> (*refresh_text)(const doc::Document& document, doc::Layer& layer);
  // Type: writes a text layer's colours into the type data kept from its file, which a change of the
  // colours alone (a depth change) leaves as it was; the layout and the rendered cache stay.
  // Default: nothing.
  void (*recolor_type_data)(const doc::Document& document, doc::TextLayer& layer);
  // Type: the font families the document's text layers name that no installed face answers, once
  // each, in walk order; what convert, info and run report. Default: none.
  std::vector<std::string> (*missing_fonts)(const doc::Document& document);
  // Type: whether text set in a font that lacks a glyph takes it from the fallback fonts; the session
  // passes its preference each time it applies preferences. Default: nothing to switch.
  void (*missing_glyph_protection)(bool on);
  // Adjustments: an adjustment written back as the parameters of its command. Default: {} for every
  // kind, until the adjustment family installs its writer.
  base::json::Value (*adjustment_params)(const doc::adjust::Adjustment& adjustment);
  // Adjustments: a smart-filter stage "image.adjustments.<kind>": the adjustment built from the
  // params for the surface's colour mode (or Shadows/Highlights' own pixel work), applied to a copy
  // of the surface without a selection; nothing when the kind or the params are refused. The
  // params' colours are given as at 8 bits and `colours` (the document's intake) takes them into
  // the surface's samples. Default: nothing.
  std::optional<raster::Surface> (*adjust_stage)(std::string_view kind, const base::json::Value& params,
                                                 const raster::Surface& surface,
                                                 const color::light::ColorIntake& colours);
  // Filters: runs the filter command `id` through the filter pipeline (its target, locks, smart
  // objects, one history step), for a command of another family whose pixel work is a filter.
  // Default: a programming error.
  EngineResult<base::json::Value> (*run_filter)(Session& session, std::string_view id,
                                                const base::json::Value& params);
  // Filters: one filter, adjustment, distortion, lens or plug-in command run on a bare surface,
  // outside any document, history or job (the stage of a smart filter): the filtered surface, or
  // nothing for a command that cannot run this way. `mask` limits the change, `frame` is the area
  // distorting filters are defined over. The colours the params hold are given as at 8 bits, as the
  // command took them: `colours`, the intake of the document the surface belongs to, takes them
  // into its samples where the stage paints them. Default: nothing, for every command.
  EngineResult<std::optional<raster::Surface>> (*filter_surface)(std::string_view id, const base::json::Value& params,
                                                                 const raster::Surface& surface,
                                                                 const geom::Rect& area, const raster::Surface* mask,
                                                                 const geom::Rect& frame,
                                                                 const color::light::ColorIntake& colours);
  // Photography filters: a Lens Correction, Adaptive Wide Angle or Camera Raw Filter stage re-made
  // on a bare surface over `area` from its stored params alone (no document, camera facts or
  // history): the filtered surface, or nothing for another command, params that do not read or
  // work the machine cannot hold; its colours taken in through `colours` as filter_surface's are.
  // Default: nothing.
  std::optional<raster::Surface> (*photo_stage)(std::string_view id, const base::json::Value& params,
                                                const raster::Surface& surface, const geom::Rect& area,
                                                const color::light::ColorIntake& colours);
  // Smart objects: a filter or adjustment command run on a smart-object layer adds itself at the top
  // of its filter stack and the layer is rendered again (its cached pixels are filtered when the
  // contents cannot be had); `mask` becomes the filter mask when the layer has none. Default:
  // a programming error.
  EngineResult<void> (*add_smart_filter)(doc::Document& document, doc::LayerId layer, const doc::SmartFilter& filter,
                                         const raster::Surface* mask);
  // Distortions: a smart-filter stage of Liquify, Puppet Warp or Perspective Warp, the stored params
  // replayed on a bare surface over the canvas; nothing for another command or params it refuses.
  // Default: nothing.
  std::optional<raster::Surface> (*distort_stage)(std::string_view id, const base::json::Value& params,
                                                  const raster::Surface& surface, const geom::Rect& canvas);
  // Smart objects: the rectangle the decoded contents of the smart-object layer occupy, [0, 0,
  // width, height]; nothing when they cannot be had. Default: nothing.
  std::optional<geom::Rect> (*smart_source_frame)(const doc::Document& document, doc::LayerId layer);
  // Plug-in filters: loads every plug-in module of the folder into the plug-in registry; a report of
  // the folder and the modules that failed, or of why the folder could not be read. Does not fail.
  // Default: a programming error.
  base::json::Value (*load_plugin_folder)(const std::string& folder);
  // Channels: the params of a routed command with the active document's Channels panel target added
  // as "target" when they name none (a null params becomes an object holding only the target).
  // Default: the params as they are.
  base::json::Value (*inject_target)(const Session& session, std::string_view id, base::json::Value params);
  // Channels: the one colour channel a routed command on the layer's pixels may change while the
  // panel targets a single colour channel. Default: none.
  std::optional<std::size_t> (*color_restriction)(const Session& session, std::string_view id,
                                                  const base::json::Value& params);
  // Band commands: the command `id` on the Background of a document just opened from a flat file,
  // in a fresh session with nothing selected, made a band of rows at a time: what `run` uses to write
  // such a file straight out again, without holding its picture. Nothing for a command or params
  // that need the whole layer, the session, or that the command refuses (it then runs as usual and
  // says why). Each family that has such commands adds its own; the first to answer a value wins.
  // Default: none.
  std::vector<std::optional<BandFilter> (*)(std::string_view id, const base::json::Value& params)>
      band_filters;
  // Band exports: the command `id`, which only writes a file of the active document, on a document
  // just opened from a flat file in a fresh session, its file made from the file's rows as they are
  // read: what `run` uses for one such command without holding the picture. Nothing for a command
  // or params that need more (it then runs as usual). Each family that has such commands adds its
  // own; the first to answer a value wins. Default: none.
  std::vector<std::optional<BandExport> (*)(std::string_view id, const base::json::Value& params)>
      band_exports;
  // Layer copies: whole layers held in `copies` made fit for the destination (link groups and
  // smart-object contents renumbered, colour mode, profile and depth converted) and then moved by
  // whole pixels, pixels and vector data alike. Default: a programming error.
  EngineResult<void> (*place_copies)(Session& session, doc::Document& copies, const doc::Document& destination,
                                     std::int32_t dx, std::int32_t dy);
  // Type: the bytes [start, end) of the layer's text (clamped) replaced by `text`, line breaks
  // normalised, the character and paragraph runs kept consistent. Default: a programming error.
  EngineResult<void> (*replace_text)(doc::TextLayer& layer, std::uint64_t start, std::uint64_t end,
                                     std::string_view text);
  // Smart objects: the bytes the smart-filter stage cache holds, or, with `purge`, the bytes its
  // emptying freed. Default: nothing is cached, 0.
  std::uint64_t (*smart_stage_cache)(bool purge);
  // Clipboard: the clip's grey values pasted through `mask` (canvas coordinates) as one step
  // `label`, into colour channel `channel` of the active layer when given, else into the mask, Quick
  // Mask or alpha channel the params' "target" names; placed as a paste, not in place. Default:
  // a programming error.
  EngineResult<base::json::Value> (*paste_through_mask)(Session& session, const base::json::Value& params,
                                                        std::optional<std::size_t> channel,
                                                        const raster::Surface& mask, std::string_view label);
  // Layer exports: the layer alone, as it shows by itself, cropped to its visible pixels as a
  // one-layer document ("the layer is empty" when none shows). Default: a programming error.
  EngineResult<doc::Document> (*layer_document)(const doc::Document& source, doc::LayerId layer);
  // Script events: runs the session's bindings of the event (unless events are off or one is
  // running already). Default: no binding runs.
  void (*fire_event)(Session& session, std::string_view event);
  // Folder runs: every file of "input" (else "files": a folder's images sorted by name, or a list of
  // paths) opened in a fresh session of its own that answers to the caller's command hook, changed
  // there by `step`, and saved under the folder "output" as "format" ("same": each input's own
  // extension) with the export options of params. The {"files", "errors"} report; a failing file is
  // listed and the run goes on. Parameter errors are InvalidParams for `id`. Default: a programming
  // error.
  EngineResult<base::json::Value> (*process_files)(Session& session, std::string_view id,
                                                   const base::json::Value& params,
                                                   const std::function<EngineResult<void>(Session&)>& step);
};

// The services of this process: the defaults, with whatever the families installed over them.
const Services& services() noexcept;
// The slots no family has filled, by name; empty once every family is installed.
std::vector<std::string_view> unfilled_services();

}  // namespace ostrel::engine
