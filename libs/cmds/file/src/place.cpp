// Place Embedded and Place Linked.
#include "ostrel/cmds/file/place.hpp"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>

#include "file_cmds.hpp"
#include "open_bytes.hpp"
#include "ostrel/algo/resample.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

bool pref_bool(const Value& prefs, std::string_view key, bool fallback) {
  const Value* v = engine::prefs::get_path(prefs, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

Value json_float(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

EngineResult<Value> place_file(Session& session, const Value& params, std::string_view id, bool linked) {
  auto path = str_param(params, "path", id);
  if (!path) return fail(std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::optional<std::string> link;
  if (linked) {
    std::error_code ec;
    const std::filesystem::path given(*path);
    const std::filesystem::path absolute = given.is_absolute() ? given : std::filesystem::absolute(given, ec);
    link = ec ? *path : absolute.string();
  }
  return place_bytes(session, *path, *bytes, link, params);
}

EngineResult<Value> place_embedded(Session& session, const Value& params) {
  return place_file(session, params, "file.placeEmbedded", false);
}

EngineResult<Value> place_linked(Session& session, const Value& params) {
  return place_file(session, params, "file.placeLinked", true);
}

// Where a picture of w × h lands on a canvas of W × H: its scale ("scale" as a percentage, else
// fitted into a canvas it is larger than where "fit" or the preference says so) and its top left
// corner, its centre at "center" or at the canvas's.
struct Placement {
  double scale = 1, x = 0, y = 0;
};
Placement placement(const Value& params, const Value& prefs, double W, double H, double w, double h) {
  Placement out;
  if (const Value* scale = engine::params::member(params, "scale");
      scale && scale->is_number() && std::isfinite(scale->get<double>())) {
    out.scale = std::max(scale->get<double>() / 100.0, 0.0001);
  } else if (flag(params, "fit", pref_bool(prefs, "general.resizeImageDuringPlace", true)) &&
             (w > W || h > H)) {
    out.scale = std::min(W / w, H / h);
  }
  double cx = W / 2, cy = H / 2;
  if (const Value* c = engine::params::member(params, "center"); c && c->is_array() && c->size() == 2) {
    if ((*c)[0].is_number()) cx = (*c)[0].get<double>();
    if ((*c)[1].is_number()) cy = (*c)[1].get<double>();
  }
  out.x = std::round(cx - out.scale * w / 2);
  out.y = std::round(cy - out.scale * h / 2);
  return out;
}

// The depth a page of these samples opens at, in bits.
std::uint32_t page_bits(const io::flat::TiffPageSize& page) {
  if (page.float_samples) return 32;
  return page.bits > 8 ? 16 : 8;
}

std::uint32_t depth_bits(color::SampleType depth) {
  return depth == color::SampleType::F32 ? 32 : depth == color::SampleType::U16 ? 16 : 8;
}

// What a document of `bits` a sample makes of the deeper pages placed into it, or nothing.
std::optional<std::string> reduced_pages(const std::vector<io::flat::TiffPageSize>& pages, std::uint32_t bits,
                                         bool smart) {
  std::vector<std::string> deeper;
  for (std::size_t k = 0; k < pages.size(); ++k)
    if (page_bits(pages[k]) > bits) deeper.push_back(fmt::format("{} ({} bits)", k + 1, page_bits(pages[k])));
  if (deeper.empty()) return std::nullopt;
  constexpr std::size_t SHOWN = 8;
  std::string list =
      fmt::format("{}", fmt::join(deeper.begin(), deeper.begin() + std::min(deeper.size(), SHOWN), ", "));
  if (deeper.size() > SHOWN) list += fmt::format(" and {} more", deeper.size() - SHOWN);
  return fmt::format("{} {} {} more than {} bits a sample: this {}-bit document holds {} at {} bits{}",
                     deeper.size() == 1 ? "page" : "pages", list, deeper.size() == 1 ? "has" : "have", bits,
                     bits, deeper.size() == 1 ? "it" : "them", bits,
                     smart ? "; each smart object keeps its page at the page's own depth" : "");
}

// The tiles of a surface by their places: pages alike hold the same ones (the import of every page
// as a layer shares one tile among small pages that show the same pixels).
using TileSignature = std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, const raster::Tile*>>;
TileSignature tile_signature(const raster::Surface& surface) {
  TileSignature out;
  for (const auto& [coord, tile] : surface.tiles()) out.push_back({{coord.tx, coord.ty}, tile.get()});
  return out;
}

// Every page of a TIFF file placed as a layer of its own, as Load Files into Stack takes a file's
// pages: "Page 1" at the bottom, the pages over one another at the file's origin, scaled and
// centred together as the one picture of all of them would be. Placed as smart objects, each holds
// its own page as its contents, at the page's depth. Pages alike are carried, scaled and moved once,
// and their layers share the result.
EngineResult<Value> place_pages(Session& session, std::string_view path, std::span<const std::uint8_t> bytes,
                                const Value& params, bool smart, std::uint32_t svg_depth) {
  const doc::Document& target = session.active_doc()->document();
  const double W = target.size.width, H = target.size.height;
  const Value prefs = session.prefs_view();
  auto listed = io::flat::tiff_pages(bytes);
  if (!listed) return fail(EngineError::failed(fmt::format("{}: {}", path, listed.error().message())));
  io::ExportCallbacks callbacks = import_callbacks(session);
  callbacks.pages.as_layers = true;
  // Every page is held beside its placed layer until the last is placed: a refusal of the pages
  // names the preference that would hold both.
  callbacks.budget_words = [&session](std::uint64_t needed) {
    return engine::allocation::preference_words(session, base::sat_add(needed, needed));
  };
  auto imported = io::import_with_svg_group_depth_and_interrupt(path, bytes, svg_depth, callbacks);
  if (!imported) return fail(EngineError::failed(fmt::format("{}: {}", path, imported.error().message())));
  doc::Document& placed = imported->document;
  std::vector<std::string> warnings = std::move(imported->warnings);
  if (placed.layers.empty()) return fail(EngineError::failed(fmt::format("{}: the file has no pages", path)));
  ops::SeenSet seen;
  if (auto room = engine::allocation::admit_document(session, placed, "placing a file",
                                                     ops::held_bytes(placed, seen));
      !room)
    return fail(std::move(room.error()));
  // The pages alike, and the document of one page of each kind.
  std::vector<doc::Layer> pages = std::move(placed.layers);
  placed.layers.clear();
  std::map<TileSignature, std::size_t> kinds;
  std::vector<std::size_t> kind_of;
  doc::Document distinct = placed;
  for (const doc::Layer& page : pages) {
    const raster::Surface* pixels = page.content.raster();
    if (!pixels) return fail(EngineError::failed(fmt::format("{}: a page holds no pixels", path)));
    const auto [at, added] = kinds.try_emplace(tile_signature(*pixels), distinct.layers.size());
    if (added) distinct.layers.push_back(page);
    kind_of.push_back(at->second);
  }
  // Each page's contents: a document of that page alone, at its own size and the pages' depth.
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> contents(pages.size());
  if (smart) {
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t>,
             std::shared_ptr<const std::vector<std::uint8_t>>>
        made;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const geom::Size size =
          k < listed->size() ? geom::Size{std::max(1u, (*listed)[k].width), std::max(1u, (*listed)[k].height)}
                             : placed.size;
      auto& one = made[{kind_of[k], size.width, size.height}];
      if (!one) {
        doc::Document alone = placed;
        alone.size = size;
        alone.layers = {pages[k]};
        auto saved = io::export_with(alone, "contents.ostrel", {}, {});
        if (!saved) return fail(EngineError::failed(fmt::format("{}: {}", path, saved.error().message())));
        one = std::make_shared<const std::vector<std::uint8_t>>(std::move(saved->bytes));
      }
      contents[k] = one;
    }
  }
  if (auto reduced = reduced_pages(*listed, depth_bits(target.depth), smart))
    warnings.push_back(std::move(*reduced));
  if (auto kept = engine::carry_picture(distinct, doc::sample_space(target)); !kept)
    return fail(std::move(kept.error()));
  const double w = placed.size.width, h = placed.size.height;
  const Placement at = placement(params, prefs, W, H, w, h);
  const double s = at.scale, x = at.x, y = at.y;
  const color::PixelFormat format = working_format(target);
  std::vector<raster::Surface> placed_kinds;
  for (const doc::Layer& kind : distinct.layers) {
    raster::Surface surface = *kind.content.raster();
    if (surface.format() != format) {
      auto converted = surface.try_convert(format);
      if (!converted) return fail(EngineError::failed(converted.error().message()));
      surface = std::move(*converted);
    }
    if (std::fabs(s - 1) > 1e-9)
      surface = algo::resample::resize(surface, algo::resample::Bicubic, std::nullopt, s, s);
    const geom::Rect content = surface.content_bounds();
    placed_kinds.push_back(
        surface.translated(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), content));
  }
  distinct.layers.clear();
  const std::string name = stem(path);
  std::vector<doc::Layer> layers;
  layers.reserve(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    raster::Surface surface = placed_kinds[kind_of[k]];
    std::string layer_name = fmt::format("{} {}", name, std::string(pages[k].name));
    if (!smart) {
      layers.emplace_back(std::move(layer_name), doc::LayerContent(std::move(surface)));
      continue;
    }
    doc::SmartObject object;
    object.contents_id = doc::draw_id();
    object.source = doc::SmartSource::Embedded{fmt::format("{} {}.ostrel", name, std::string(pages[k].name)),
                                               contents[k]};
    object.transform = geom::Affine{{s, 0, 0, s, x, y}};
    object.cache = std::move(surface);
    layers.emplace_back(std::move(layer_name), doc::LayerContent(std::move(object)));
  }
  pages.clear();
  engine::allocation::release_decoded();
  Value ids = Value::array();
  for (const doc::Layer& layer : layers) ids.push_back(layer.id.value);
  const doc::LayerId top = layers.back().id;
  auto done =
      session.edit("Place Embedded",
                   [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     for (doc::Layer& layer : layers) {
                       const doc::LayerId id = layer.id;
                       document.insert_above(active, std::move(layer));
                       active = id;
                     }
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", top.value},
               {"layers", std::move(ids)},
               {"scale", json_float(s * 100)},
               {"bounds", {json_float(x), json_float(y), json_float(x + w * s), json_float(y + h * s)}},
               {"smartObject", smart},
               {"warnings", std::move(warnings)}};
}

}  // namespace

EngineResult<Value> place_bytes(Session& session, std::string_view path, std::span<const std::uint8_t> bytes,
                                const std::optional<std::string>& link, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& target = state->document();
  const double W = target.size.width, H = target.size.height;
  const bool svg = io::is_svg_input(path, bytes);
  const Value prefs = session.prefs_view();
  std::uint32_t depth = io::SVG_GROUP_DEPTH;
  if (const Value* d = engine::prefs::get_path(prefs, "fileHandling.rasterizeSvgGroupsDeeperThan");
      d && d->is_number_unsigned())
    depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(d->get<std::uint64_t>(), UINT32_MAX));
  // Place Linked takes no page: its link is rendered again from the file, which shows its default page.
  auto pages = link ? EngineResult<Pages>(Pages{}) : pages_param(params, "file.placeEmbedded");
  if (!pages) return fail(std::move(pages.error()));
  const bool smart = link ? true
                          : flag(params, "smartObject",
                                 pref_bool(prefs, "general.alwaysCreateSmartObjectsWhenPlacing", true));
  if (pages->as_layers && codecs::format::detect(bytes) == codecs::Format::Tiff)
    return place_pages(session, path, bytes, params, smart, depth);
  // The smart object of a chosen page, or of every page, holds that document as its contents, so that
  // it renders the same pages again.
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> contents;
  // The placed file is decoded only for its composite: its layers go as soon as that is made, with
  // what the compositing caches kept of them, so that the document holds the file's bytes and the
  // placed pixels and nothing of the layers.
  double w = 0, h = 0, s = 1, x = 0, y = 0;
  const color::PixelFormat format = working_format(target);
  auto placed_pixels = [&]() -> EngineResult<raster::Surface> {
    // The file is decoded and then composited whole beside its layers: a refusal of its layers names
    // the preference that would hold both, as much again.
    io::ExportCallbacks callbacks = import_callbacks(session);
    callbacks.pages = *pages;
    callbacks.budget_words = [&session](std::uint64_t needed) {
      return engine::allocation::preference_words(session, base::sat_add(needed, needed));
    };
    auto imported = io::import_with_svg_group_depth_and_interrupt(path, bytes, depth, callbacks);
    if (!imported) return fail(EngineError::failed(fmt::format("{}: {}", path, imported.error().message())));
    if (imported->preview_only) return fail(EngineError::failed(preview_only_message(path)));
    doc::Document& placed = imported->document;
    if (smart && pages->any()) {
      auto saved = io::export_with(placed, "contents.ostrel", {}, {});
      if (!saved) return fail(EngineError::failed(fmt::format("{}: {}", path, saved.error().message())));
      contents.emplace(stem(path) + ".ostrel", std::move(saved->bytes));
    }
    if (auto kept = engine::carry_picture(placed, doc::sample_space(target)); !kept)
      return fail(std::move(kept.error()));
    w = placed.size.width;
    h = placed.size.height;
    const Placement at = placement(params, prefs, W, H, w, h);
    s = at.scale;
    x = at.x;
    y = at.y;
    // Its composite is counted at what its layers hold: the whole of a flat file, and no more than
    // layers that cover the canvas between them.
    ops::SeenSet seen;
    if (auto room = engine::allocation::admit_document(session, placed, "placing a file",
                                                       ops::held_bytes(placed, seen));
        !room)
      return fail(std::move(room.error()));
    return flattened(placed, format);
  }();
  if (!placed_pixels) {
    engine::allocation::release_decoded();
    return fail(std::move(placed_pixels.error()));
  }
  raster::Surface surface = std::move(*placed_pixels);
  if (std::fabs(s - 1) > 1e-9)
    surface = algo::resample::resize(surface, algo::resample::Bicubic, std::nullopt, s, s);
  const geom::Rect content = surface.content_bounds();
  surface = surface.translated(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), content);
  engine::allocation::release_decoded();
  std::string name = stem(path);
  doc::Layer layer = [&] {
    if (!smart) return doc::Layer(name, doc::LayerContent(std::move(surface)));
    doc::SmartObject object;
    object.contents_id = doc::draw_id();
    if (link) {
      object.source = doc::SmartSource::Linked{*link};
    } else if (contents) {
      object.source = doc::SmartSource::Embedded{
          std::move(contents->first),
          std::make_shared<const std::vector<std::uint8_t>>(std::move(contents->second))};
    } else {
      object.source = doc::SmartSource::Embedded{
          std::string(io::file_name(path)),
          std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())};
    }
    object.transform = geom::Affine{{s, 0, 0, s, x, y}};
    object.cache = std::move(surface);
    return doc::Layer(name, doc::LayerContent(std::move(object)));
  }();
  const doc::LayerId id = layer.id;
  auto done =
      session.edit(link ? "Place Linked" : "Place Embedded",
                   [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     document.insert_above(active, std::move(layer));
                     if (smart && svg) {
                       // Vector contents are drawn again at the placed size, so they stay sharp.
                       auto rendered = engine::services().refresh_smart(document, id);
                       if (!rendered) return fail(std::move(rendered.error()));
                     }
                     active = id;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", id.value},
               {"scale", json_float(s * 100)},
               {"bounds", {json_float(x), json_float(y), json_float(x + w * s), json_float(y + h * s)}},
               {"smartObject", smart}};
}

void install_place(engine::Installer& in) {
  in.bind("file.placeEmbedded", engine::commands::has_doc, place_embedded)
      .own_words("file.placeEmbedded", {"path", "page", "pagesAsLayers"});
  in.bind("file.placeLinked", engine::commands::has_doc, place_linked)
      .own_words("file.placeLinked", {"path"});
}

}  // namespace ostrel::cmds::file_cmds
