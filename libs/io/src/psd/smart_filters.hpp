#pragma once
// Smart filters as Photoshop keeps them: the "filterFX" descriptor of a smart object holds the
// stack's switches and one filter item per filter. Filters with a known Photoshop form map to the
// engine's filter commands both ways; any other item is kept whole as hexadecimal text, so that a
// save writes it back as it came.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::smart_map {

namespace desc = psd::descriptor;
using Json = nlohmann::json;

struct FilterStack {
  std::vector<doc::SmartFilter> filters;  // bottom first, as Photoshop lists them
  bool enabled = true;
  bool mask_enabled = true;
  bool mask_linked = false;
  friend bool operator==(const FilterStack&, const FilterStack&) = default;
};

FilterStack filter_stack(const desc::Descriptor& d);
// Filters without a Photoshop form are left out, one warning each.
desc::Descriptor filter_fx(const FilterStack& stack, std::string_view layer_name,
                           std::vector<std::string>& warnings);

// One filter item; the reason otherwise.
std::expected<desc::Descriptor, std::string> item_for_filter(const doc::SmartFilter& filter);
// Always a filter: what is not understood comes back as "psd.unsupportedFilter" with its bytes.
doc::SmartFilter filter_from_item(const desc::Descriptor& item);

// Levels and Curves as smart filters: the "Adjs" list, kind 0 Levels, 1 Curves.
std::expected<desc::Value, std::string> adjustments(const Json& params, int kind);
std::optional<Json> levels_params(std::span<const desc::Item> items);
std::optional<Json> curves_params(std::span<const desc::Item> items);
std::optional<std::vector<const desc::Descriptor*>> adjustment_list(std::span<const desc::Item> items);
// "" for the composite, "red", "green", "blue".
std::optional<std::string> channel_key(std::span<const desc::Item> items);
std::expected<desc::Value, std::string> colour_rgbc(const Json* colour, double component);

// A double, unit double or integer that is finite.
std::optional<double> px(std::span<const desc::Item> items, std::string_view key);

namespace displace {
// The Photoshop item a Displace filter was read from, checked.
std::expected<desc::Descriptor, std::string> template_item(const Json& params);
struct Map {
  std::span<const std::uint8_t> plane1, plane2;
  std::uint32_t width = 0, height = 0;
};
std::optional<Map> fltr_map(std::span<const desc::Item> items);
// The embedded map as interleaved float samples, one channel when both planes agree, else three.
struct Image {
  std::vector<float> data;
  std::uint32_t width = 0, height = 0;
  unsigned channels = 1;
};
std::optional<Image> embedded_map(const Json& params);
}  // namespace displace

namespace camera_raw {
std::optional<Json> descriptor_params(const desc::Descriptor& d);
std::optional<Json> default_params();
std::pair<double, double> number_range(std::string_view key);
std::optional<double> read_number(std::span<const desc::Item> items, std::string_view key);
std::expected<void, std::string> write_number(desc::Descriptor& d, std::string_view key, const Json& value);
std::optional<Json> read_curve(const desc::Value& value);
std::expected<void, std::string> validate_splits(const Json& params);
const Json* get_param(const Json& params, std::string_view path);
Json* get_param_mut(Json& params, std::string_view path);
std::expected<desc::Descriptor, std::string> export_item(const doc::SmartFilter& filter);
// The filter of an item whose settings are an "Adobe Camera Raw Filter" descriptor; none when it
// cannot be represented exactly.
std::optional<doc::SmartFilter> import_item(const desc::Descriptor& item);
}  // namespace camera_raw

// The filter-effects cache item of one smart object: its unfiltered pixels on the canvas and its
// filter mask.
std::optional<psd::filter_effects::FilterEffectsItem> feid_item(const std::string& id,
                                                                const raster::Surface& unfiltered,
                                                                const doc::LayerMask* mask,
                                                                const geom::Rect& cover,
                                                                color::PixelFormat format);
std::optional<raster::Surface> unfiltered_from_item(const psd::filter_effects::FilterEffectsItem& item,
                                                    color::PixelFormat format);
std::expected<std::optional<doc::LayerMask>, std::string> mask_from_item(
    const psd::filter_effects::FilterEffectsItem& item, color::SampleType sample, const FilterStack& stack);

}  // namespace ostrel::io::smart_map
