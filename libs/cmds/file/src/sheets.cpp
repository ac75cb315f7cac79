// Contact Sheet II (thumbnails of a set of images in a grid on new documents, with their names as
// captions) and Statistics (a stack of images combined pixel by pixel by a stack mode). Both build
// their result with ordinary commands; each thumbnail is made in a private session of its own, so
// the user's session gains only the finished sheets.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "batch.hpp"
#include "file_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::bad;

// Pictures are laid out on pages by one command and combined into a smart object by the other. For
// a contact sheet, layout_of first turns the parameters into pixel measures shared by all pages;
// thumbnail then prepares each picture, and contact_sheet adds it to the active sheet as a layer
// with an optional caption. A picture that cannot be prepared is listed in the reply, while a
// failure on the sheet itself ends the command. Statistics leaves loading to the Load Files into
// Stack command and sets the stack mode on the layer it produces.
constexpr std::string_view SHEET = "file.automate.contactSheetII";
constexpr std::string_view STATISTICS = "file.scripts.statistics";

// The spelling matters: a matched name becomes the last part of a stackMode command id.
constexpr std::array<std::string_view, 11> STACK_MODES = {"entropy", "kurtosis", "maximum", "mean",
                                                          "median",  "minimum",  "range",   "skewness",
                                                          "standardDeviation", "summation", "variance"};

const Value* member(const Value& params, std::string_view key) { return engine::params::member(params, key); }

// A finite number above zero, or nothing (the parameter then takes its default).
std::optional<double> valid(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->get<double>();
  if (!std::isfinite(x) || x <= 0) return std::nullopt;
  return x;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double half_away(double v) { return std::round(v); }

// Only a JSON boolean counts; 1 or "true" yields the fallback.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// A JSON number, or null where a coordinate is not finite.
Value coordinate(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

// Lengths are in sheet pixels, apart from font_size, which is in points. A cell holds the picture
// area, image_h high, with the caption strip below it.
struct Layout {
  double resolution = 300;
  std::uint32_t width = 0, height = 0;
  std::uint32_t columns = 5, rows = 6;
  // Gaps between cells, also kept along the sheet's edges.
  double hs = 0, vs = 0;
  double caption = 0;
  double cell_w = 0, cell_h = 0, image_h = 0;
  bool across = true, rotate = false, captions = true, flatten = false;
  std::string font = "Inter";
  double font_size = 12;
  Value mode = "rgb";
  std::int64_t depth = 8;

  // Each column moves on by one cell and one gap: with a gap of 10 and cells 100 wide, column 2
  // starts at 10 + 2 * 110 = 230.
  double left(std::uint32_t column) const { return hs + column * (hs + cell_w); }
  double top(std::uint32_t row) const { return vs + row * (vs + cell_h); }
};

Layout layout_of(const Value& params) {
  Layout l;
  const Value* units_v = member(params, "units");
  const std::string units = units_v && units_v->is_string() ? units_v->get<std::string>() : "inches";
  // Settled first, since the unit conversion below multiplies by it.
  l.resolution = std::clamp(valid(params, "resolution").value_or(300.0), 1.0, 10000.0);
  // Any unit not named here is read as inches. At 300 pixels per inch, 21 cm becomes 300 * 21 /
  // 2.54, about 2480 pixels.
  const auto pixels = [&](double v) {
    if (units == "pixels" || units == "px") return v;
    if (units == "cm") return l.resolution * v / 2.54;
    if (units == "mm") return l.resolution * v / 25.4;
    return l.resolution * v;
  };
  const auto side = [&](std::string_view key, double fallback) {
    // The clamp comes before the cast, so the value fits the unsigned type and a sheet side is
    // never zero.
    return static_cast<std::uint32_t>(std::clamp(half_away(pixels(valid(params, key).value_or(fallback))), 16.0, 30000.0));
  };
  l.width = side("width", 8);
  l.height = side("height", 10);
  const auto count = [&](std::string_view key, double fallback) {
    // At least 1, because the cell sizes divide by these counts and the page loop advances by
    // their product.
    return static_cast<std::uint32_t>(std::clamp(half_away(valid(params, key).value_or(fallback)), 1.0, 100.0));
  };
  l.columns = count("columns", 5);
  l.rows = count("rows", 6);
  // 1.4 percent of the shorter side: a sheet of 2400 by 3000 pixels gets gaps of 33.6.
  const double automatic = std::max(0.014 * std::min(l.width, l.height), 2.0);
  l.hs = l.vs = automatic;
  // Own gaps are read only when autoSpacing is exactly false; a direction that is not given keeps
  // the automatic gap.
  if (const Value* a = member(params, "autoSpacing"); a && a->is_boolean() && !a->get<bool>()) {
    if (const Value* h = member(params, "horizontal"); h && h->is_number()) l.hs = pixels(h->get<double>());
    if (const Value* v = member(params, "vertical"); v && v->is_number()) l.vs = pixels(v->get<double>());
  }
  l.across = flag(params, "placeAcrossFirst", true);
  l.rotate = flag(params, "rotateForBestFit", false);
  l.captions = flag(params, "caption", true);
  if (const Value* f = member(params, "font"); f && f->is_string()) l.font = f->get<std::string>();
  l.font_size = valid(params, "fontSize").value_or(12.0);
  l.flatten = flag(params, "flatten", false);
  if (const Value* m = member(params, "mode"); m && m->is_string()) l.mode = *m;
  // A number that is not finite is dropped because it cannot be cast to an integer. The range is
  // not checked here.
  if (const Value* d = member(params, "depth"); d && d->is_number() && std::isfinite(d->get<double>()))
    l.depth = static_cast<std::int64_t>(half_away(d->get<double>()));
  // Points are 1/72 inch, so 12 points at 300 pixels per inch are 50 pixels, and the strip is one
  // and a half times that, 75. Without captions the picture gets the whole cell.
  l.caption = l.captions ? l.resolution * l.font_size / 72.0 * 1.5 : 0.0;
  // There is one gap more than there are columns. For 2400 pixels, 5 columns and gaps of 33.6 this
  // is (2400 - 201.6) / 5 = 439.68. The floor of 1 keeps the cell positive when wide gaps use up
  // the sheet.
  l.cell_w = std::max((l.width - l.hs * (l.columns + 1)) / l.columns, 1.0);
  l.cell_h = std::max((l.height - l.vs * (l.rows + 1)) / l.rows, 1.0);
  l.image_h = std::max(l.cell_h - l.caption, 1.0);
  return l;
}

// Accepts both kinds of slash; a path that ends in one gives an empty name.
std::string last_component(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The thumbnail of one file at its place on the sheet, in the sheet's layer format.
EngineResult<raster::Surface> thumbnail(const Session& session, const std::string& path, const Layout& l,
                                        double left, double top, const doc::Document& sheet) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto imported = import(session, last_component(path), *bytes);
  if (!imported) return fail(std::move(imported.error()));
  // The picture enters the sheet in its colours, as a placed file does.
  if (auto kept = engine::carry_picture(imported->document, doc::sample_space(sheet)); !kept)
    return fail(std::move(kept.error()));
  // Taken from the sheet, so the surface matches the raster layer that contact_sheet makes for it.
  const color::PixelFormat format = working_format(sheet);
  Session scratch;
  scratch.add_document(std::move(imported->document), std::nullopt);
  // Called again after a rotation, which swaps the sides. Without an active document it gives 1 by
  // 1, which keeps the divisions below defined.
  const auto size = [&] {
    const engine::DocState* s = scratch.active_doc();
    return s ? std::pair<double, double>(s->document().size.width, s->document().size.height)
             : std::pair<double, double>(1, 1);
  };
  auto [dw, dh] = size();
  if (l.rotate) {
    // Compares the scale with the sides swapped to the plain one. A 600 by 800 picture in an area
    // of 400 by 300 fits at 0.375 upright and at 0.5 turned, so it is turned.
    const double turned = std::min(l.cell_w / dh, l.image_h / dw);
    const double plain = std::min(l.cell_w / dw, l.image_h / dh);
    // Demands a gain of more than 0.1 percent, so a square picture is not turned over a rounding
    // difference.
    if (turned > 1.001 * plain) {
      if (auto r = scratch.execute("image.imageRotation.90cw", Value::object()); !r) return fail(std::move(r.error()));
      std::tie(dw, dh) = size();
    }
  }
  // The smaller ratio keeps the whole picture inside the area; small pictures are enlarged by the
  // same rule.
  const double s = std::min(l.cell_w / dw, l.image_h / dh);
  const double nw = std::max(half_away(dw * s), 1.0);
  // A very flat picture keeps one row: 10000 by 10 at scale 0.04 would round to a height of 0.
  const double nh = std::max(half_away(dh * s), 1.0);
  if (auto r = scratch.execute("image.imageSize", Value{{"width", nw}, {"height", nh}, {"resample", "bicubic"}}); !r)
    return fail(std::move(r.error()));
  // Fetched after the resize, so the flattening below reads the finished picture.
  const engine::DocState* state = scratch.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto flat = flattened(state->document(), format);
  if (!flat) return fail(std::move(flat.error()));
  // Centres the thumbnail on whole pixels: a cell at 10 that is 100 wide puts a 50 wide picture at
  // 35. Vertically it is centred in image_h, which leaves the caption strip free.
  const auto x0 = static_cast<std::int32_t>(half_away(left + (l.cell_w - nw) / 2));
  const auto y0 = static_cast<std::int32_t>(half_away(top + (l.image_h - nh) / 2));
  return flat->translated(x0, y0, geom::Rect{0, 0, static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh)});
}

EngineResult<Value> contact_sheet(Session& session, const Value& params) {
  const Value* input = member(params, "input");
  // "files" is only looked at when "input" is missing. A string goes to list_images, and an array
  // gives its strings in order, skipping other values.
  if (!input) input = member(params, "files");
  std::vector<std::string> files;
  if (input && input->is_string()) {
    auto listed = list_images(input->get_ref<const std::string&>());
    if (!listed) return fail(std::move(listed.error()));
    files = std::move(*listed);
  } else if (input && input->is_array()) {
    for (const Value& v : *input)
      if (v.is_string()) files.push_back(v.get<std::string>());
  } else {
    return fail(bad(SHEET, "missing \"input\" (a folder or an array of files)"));
  }
  if (files.empty()) return fail(bad(SHEET, "no images to place"));
  const Layout l = layout_of(params);
  const std::size_t per_sheet = std::size_t{l.columns} * l.rows;
  Value documents = Value::array();
  Value errors = Value::array();
  std::uint64_t placed = 0;
  std::size_t pages = 0;
  // With 65 files and 30 to a sheet the pages start at files 0, 30 and 60, and the last one holds
  // 5.
  for (std::size_t first = 0; first < files.size(); first += per_sheet) {
    ++pages;
    auto made = session.execute("file.new", Value{{"width", l.width},
                                                  {"height", l.height},
                                                  {"mode", l.mode},
                                                  {"depth", l.depth},
                                                  {"background", "white"},
                                                  {"name", fmt::format("ContactSheet-{:03}", pages)}});
    if (!made) return fail(std::move(made.error()));
    engine::DocState* sheet = session.active_doc();
    if (!sheet) return fail(EngineError::no_document());
    // The index of the new sheet, noted while it is the active document.
    documents.push_back(*session.active);
    {
      // The document is shared as const, so the resolution is set on a copy that then replaces it.
      doc::Document d = sheet->document();
      d.resolution_dpi = static_cast<float>(l.resolution);
      d.resolution_given = true;
      sheet->doc = std::make_shared<const doc::Document>(std::move(d));
    }
    const color::PixelFormat format = working_format(sheet->document());
    const std::size_t last = std::min(files.size(), first + per_sheet);
    for (std::size_t i = 0; i < last - first; ++i) {
      const std::string& path = files[first + i];
      const auto slot = static_cast<std::uint32_t>(i);
      // Slots start at 0 on each page. With 5 columns and 6 rows, slot 7 is row 1, column 2 when
      // filling across, and row 1, column 1 when filling down.
      const std::uint32_t row = l.across ? slot / l.columns : slot % l.rows;
      const std::uint32_t column = l.across ? slot % l.columns : slot / l.rows;
      auto surface = thumbnail(session, path, l, l.left(column), l.top(row), sheet->document());
      // The slot comes from the file's position in the list, so a failed picture leaves its cell
      // blank and the others keep their places.
      if (!surface) {
        errors.push_back(Value{{"file", path}, {"error", surface.error().message()}});
        continue;
      }
      const std::string name = stem(path);
      auto committed = session.edit("Contact Sheet", [&](doc::Document& d, std::optional<doc::LayerId>& active)
                                                         -> EngineResult<void> {
        doc::Layer layer = doc::Layer::raster(name, format);
        *layer.content.raster() = std::move(*surface);
        // The id is read before the layer is moved into the document, and makes the new layer the
        // active one.
        active = layer.id;
        d.layers.push_back(std::move(layer));
        return {};
      });
      if (!committed) return fail(std::move(committed.error()));
      if (l.captions) {
        const double x = l.left(column) + l.cell_w / 2;
        // Places the text 0.72 of the way down the strip: 54 pixels below the picture area for a
        // strip of 75. The x above is the middle of the cell, to suit centred text.
        const double y = l.top(row) + l.image_h + 0.72 * l.caption;
        auto text = session.execute("type.create", Value{{"x", coordinate(x)},
                                                         {"y", coordinate(y)},
                                                         {"text", name},
                                                         {"font", l.font},
                                                         {"size", l.font_size},
                                                         {"align", "center"},
                                                         {"color", Value::array({0.0, 0.0, 0.0})},
                                                         {"name", name}});
        if (!text) return fail(std::move(text.error()));
      }
      ++placed;
    }
    // Has to run before the next page is made, because the command works on the active document.
    if (l.flatten) {
      if (auto flat = session.execute("layer.flattenImage", Value::object()); !flat) return fail(std::move(flat.error()));
    }
  }
  return Value{{"documents", std::move(documents)}, {"pages", pages},   {"images", placed},
               {"errors", std::move(errors)},       {"width", l.width}, {"height", l.height}};
}

EngineResult<Value> statistics(Session& session, const Value& params) {
  const Value* mode_v = member(params, "mode");
  if (!mode_v) mode_v = member(params, "stackMode");
  const std::string text = mode_v && mode_v->is_string() ? mode_v->get<std::string>() : "median";
  // Case is ignored, so "MEDIAN" finds "median"; from here on the table's own spelling is used.
  const auto mode = std::ranges::find_if(STACK_MODES, [&](std::string_view name) {
    return ascii_lower(name) == ascii_lower(text);
  });
  // Refused before any file is loaded, so a mistyped mode leaves no new document behind.
  if (mode == STACK_MODES.end()) return fail(bad(STATISTICS, fmt::format("unknown stack mode `{}`", base::echoed(text))));
  const Value* input = member(params, "input");
  if (!input) input = member(params, "paths");
  if (!input) return fail(bad(STATISTICS, "missing \"input\" (files or a folder)"));
  const bool align = flag(params, "align", false);
  // The input is passed on as it is, since that command takes a folder or an array too. The smart
  // object is always asked for, because the stack mode is set on that layer.
  auto loaded = session.execute("file.scripts.loadFilesIntoStack",
                                Value{{"paths", *input}, {"align", align}, {"createSmartObject", true}});
  if (!loaded) return fail(std::move(loaded.error()));
  // The count reported by the loader is that of the layers stacked before wrapping; the finished
  // document no longer shows it.
  std::uint64_t images = 0;
  if (loaded->is_object())
    if (const auto layers = loaded->find("layers"); layers != loaded->end())
      images = engine::params::non_negative(*layers).value_or(0);
  const engine::DocState* state = session.active_doc();
  if (!state || state->document().layers.empty()) return fail(EngineError::no_document());
  // The id is copied out, so it does not depend on the state pointer during the calls that follow.
  const doc::LayerId layer = state->document().layers.front().id;
  if (auto selected = session.select_layer(layer); !selected) return fail(std::move(selected.error()));
  if (auto set = session.execute(fmt::format("layer.smartObjects.stackMode.{}", *mode), Value{{"layer", layer.value}});
      !set)
    return fail(std::move(set.error()));
  return Value{{"document", session.active ? Value(*session.active) : Value(nullptr)},
               {"layer", layer.value},
               {"images", images},
               {"mode", *mode}};
}

}  // namespace

void install_sheets(engine::Installer& in) {
  using engine::commands::always;
  in.bind(SHEET, always, contact_sheet).own_words(SHEET, {"input"});
  in.bind(STATISTICS, always, statistics);
}

}  // namespace ostrel::cmds::file_cmds
