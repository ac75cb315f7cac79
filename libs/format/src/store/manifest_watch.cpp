#include "manifest_watch.hpp"

#include <fmt/format.h>

#include "ostrel/base/json_keys.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/manifest/json.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::format::store {
namespace {

using base::format_number;
using base::json::Keys;
using base::json::Value;

// Tile pixel edges, coordinate × 256 and (coordinate + 1) × 256, must fit in 32 signed bits: the
// range the conversion holds tiles to.
constexpr std::int64_t MIN_TILE = -8'388'608;
constexpr std::int64_t MAX_TILE = 8'388'606;

// The records whose lists are judged, as the manifest's keys name them.
struct Places {
  const Keys* document = nullptr;
  const Keys* layer = nullptr;
  const Keys* content = nullptr;
  const Keys* surface = nullptr;
  const Keys* metadata = nullptr;
};

const Keys* below(const Keys* keys, std::string_view key) {
  const Keys* found = nullptr;
  return keys && keys->member(key, found) ? found : nullptr;
}

const Places& places() {
  static const Places p = [] {
    Places out;
    out.document = below(manifest::keys(), "document");
    const Keys* layers = below(out.document, "layers");
    out.layer = layers ? layers->elements : nullptr;
    out.content = below(out.layer, "content");
    // Every surface record, a layer's or a mask's, a channel's or the selection's, reads as one.
    out.surface = below(out.content, "surface");
    out.metadata = below(out.document, "metadata");
    return out;
  }();
  return p;
}

// The element read as a T: the refusal reading it in its list would give, or nothing.
template <class T>
std::optional<FormatError> unreadable(const Value& element) {
  if (auto read = base::json::read<T>(element); !read) return FormatError::json(std::move(read.error()));
  return std::nullopt;
}

// `holder` holds more than Photoshop's tables take once element `index` is read.
std::optional<FormatError> past(std::size_t index, std::string_view holder, std::string_view what) {
  if (index < MAX_PSD_ENTRIES) return std::nullopt;
  return FormatError::limit(
      fmt::format("{} holds more than {} Photoshop {}", holder, format_number(MAX_PSD_ENTRIES), what));
}

}  // namespace

ManifestWatch::ManifestWatch(const LoadOptions& options) {
  const std::uint64_t side = (std::uint64_t{options.max_side} + geom::TILE_SIZE - 1) / geom::TILE_SIZE;
  max_tiles_ = side * side;
  max_side_ = options.max_side;
}

bool ManifestWatch::refuse(FormatError error) {
  refusal_ = std::move(error);
  return false;
}

bool ManifestWatch::tile(std::size_t index, const Value& element) {
  if (index == 0) positions_.clear();
  if (index >= max_tiles_)
    return refuse(FormatError::limit(
        fmt::format("a surface holds more than {} tiles, the most a canvas of {} pixels a side has",
                    format_number(max_tiles_), format_number(max_side_))));
  auto ref = base::json::read<manifest::TileRef>(element);
  if (!ref) return refuse(FormatError::json(std::move(ref.error())));
  if (ref->tx < MIN_TILE || ref->tx > MAX_TILE || ref->ty < MIN_TILE || ref->ty > MAX_TILE)
    return refuse(FormatError::corrupt(fmt::format("tile ({}, {}) is outside the coordinate range",
                                                   format_number(ref->tx), format_number(ref->ty))));
  const std::uint64_t at =
      (std::uint64_t{static_cast<std::uint32_t>(ref->tx)} << 32) | static_cast<std::uint32_t>(ref->ty);
  if (!positions_.insert(at).second)
    return refuse(FormatError::corrupt(
        fmt::format("duplicate tile ({}, {})", format_number(ref->tx), format_number(ref->ty))));
  return true;
}

bool ManifestWatch::element(const Keys* record, std::string_view key, std::size_t index,
                            const Value& element) {
  const Places& p = places();
  std::optional<FormatError> refused;
  if (record == p.surface && key == "tiles") return tile(index, element);
  if (record == p.layer && key == "psd_blocks") {
    refused = past(index, "a layer", "blocks");
    if (!refused) refused = unreadable<manifest::PsdBlockRef>(element);
  } else if (record == p.metadata && key == "psd_global_blocks") {
    refused = past(index, "the document", "global blocks");
    if (!refused) refused = unreadable<manifest::PsdBlockM>(element);
  } else if (record == p.metadata && key == "psd_resources") {
    refused = past(index, "the document", "image resources");
    if (!refused) refused = unreadable<manifest::PsdResourceM>(element);
  } else if ((record == p.document && (key == "layers" || key == "channels")) ||
             (record == p.content && key == "children")) {
    // A record is an object or the array of its values: anything else is refused by its reader
    // whatever else the file holds.
    if (!element.is_object() && !element.is_array())
      refused =
          key == "channels" ? unreadable<manifest::ChannelM>(element) : unreadable<manifest::LayerM>(element);
  }
  if (refused) return refuse(std::move(*refused));
  return true;
}

}  // namespace ostrel::format::store
