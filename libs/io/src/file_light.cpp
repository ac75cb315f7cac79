/*
 * Moves a 32-bit document whose profile holds light in a linear form onto the program's own linear
 * profile. The entry point, adopt_file_light, decides from the depth, mode and profile whether
 * anything changes, then walks the layer tree and replaces its colour surfaces through carried.
 * Pixels and profile change together: the layers are carried first, then the document is tagged
 * anew and the entered profile stored beside it.
 */
#include "file_light.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/raster/finite.hpp"

namespace ostrel::io {
namespace {

// The colour samples of a float surface through the transform, tile by tile; a tile shared by
// several positions is carried once and stays shared. Masks and other surfaces hold no colours.
void carry(raster::Surface& surface, const cms::Transform& transform) {
  surface = carried(surface, transform);
}

}  // namespace

raster::Surface carried(const raster::Surface& surface, const cms::Transform& transform) {
  const color::PixelFormat format = surface.format();
  if (format.sample != color::SampleType::F32) return surface;
  const std::size_t channels = format.channels();
  // Positions without a tile read as the default pixel, so it goes through the transform too;
  // otherwise empty areas would keep the old colours beside carried tiles.
  std::vector<float> pixel = surface.default_pixel();
  transform.apply(pixel, channels);
  raster::Surface out = raster::Surface::with_default(format, pixel);
  std::map<const raster::Tile*, std::shared_ptr<raster::Tile>> made;
  // Every key is inserted before the workers start, so the map's structure is fixed while they
  // run. A tile used at three positions makes one entry, is transformed once, and its result is
  // shared by all three.
  for (const auto& [coord, tile] : surface.tiles()) made.emplace(tile.get(), nullptr);
  std::vector<std::pair<const raster::Tile* const, std::shared_ptr<raster::Tile>>*> list;
  for (auto& entry : made) list.push_back(&entry);
  base::parallel_for(list.size(), [&](std::size_t i) {
    const std::vector<std::uint8_t>& data = list[i]->first->data;
    std::vector<float> values(data.size() / sizeof(float));
    std::memcpy(values.data(), data.data(), values.size() * sizeof(float));
    transform.apply(values, channels);
    auto tile = std::make_shared<raster::Tile>();
    tile->data.resize(data.size());
    std::memcpy(tile->data.data(), values.data(), values.size() * sizeof(float));
    // The largest float a reader made of an infinity, carried, is an infinity again.
    raster::make_finite(tile, format);
    // Each worker writes only the entry at its own index, so no lock is needed.
    list[i]->second = std::move(tile);
  });
  std::vector<raster::TileEntry> entries;
  entries.reserve(surface.tiles().size());
  for (const auto& [coord, tile] : surface.tiles()) entries.emplace_back(coord, made.at(tile.get()));
  out.put_tiles(std::move(entries));
  return out;
}

namespace {

void carry_layers(std::vector<doc::Layer>& layers, const cms::Transform& transform) {
  for (doc::Layer& layer : layers) {
    doc::LayerContent& content = layer.content;
    if (raster::Surface* s = content.raster()) carry(*s, transform);
    // Rendered caches hold colours as well, and left alone they would no longer match the
    // document's new profile.
    if (layer.fill_cache) carry(layer.fill_cache->surface, transform);
    if (doc::TextLayer* text = content.text(); text && text->cache) carry(*text->cache, transform);
    if (auto* shape = content.shape(); shape && shape->cache) carry(*shape->cache, transform);
    if (doc::SmartObject* smart = content.smart(); smart && smart->cache) carry(*smart->cache, transform);
    if (doc::GroupContent* group = content.group()) carry_layers(group->children, transform);
  }
}

}  // namespace

void adopt_file_light(doc::Document& document, std::vector<std::string>& warnings) {
  if (document.depth != color::SampleType::F32 || !document.icc_profile) return;
  const color::ColorMode mode = color::layer_mode(document.mode);
  const std::optional<color::light::Curve> curve = color::light::curve_of(mode);
  if (!curve) return;
  const std::optional<color::light::ReadLight> light = color::light::read_light(mode, *document.icc_profile);
  // Without a readable form the document stays untouched; only a profile that is carried but
  // cannot be used earns a warning.
  if (!light) {
    if (color::light::carries_entered_profile(*document.icc_profile)) {
      const auto kept = cms::Profile::parse(*document.icc_profile);
      warnings.push_back(fmt::format(
          "the colour profile the file carries for the document at 8 and 16 bits is damaged; ignored: the document "
          "keeps the file's profile \"{}\", which its 32-bit samples are in",
          kept ? kept->description : std::string()));
    }
    return;
  }
  // With no transform the samples stay as they are, and only the profiles below change.
  if (light->out) carry_layers(document.layers, *light->out);
  document.icc_profile = color::light::linear_profile(*curve)->to_bytes();
  document.profile_before_linear = doc::share_bytes(light->entered);
}

}  // namespace ostrel::io
