#pragma once
// What Auto-Align and Auto-Blend share: the layers they work on, reduced luminance planes of layer
// pixels, the feature registration and the warp of a layer through a placement.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/algo/panorama/alignment.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::align_cmds {

inline constexpr std::string_view ALIGN_ID = "edit.autoAlignLayers";
inline constexpr std::string_view BLEND_ID = "edit.autoBlendLayers";
inline constexpr std::string_view NO_DETAIL = "Auto-Align couldn't find enough matching detail between the layers";

// The selected layers (bottom first) that exist and hold a raster surface.
std::vector<doc::LayerId> pixel_layers(const engine::Session& session);
std::expected<void, std::string> two_layers(const engine::Session& session);

// A registered pair of images and its count of matches.
struct AlignPair {
  std::size_t i = 0, j = 0;
  std::uint64_t matches = 0;
};
struct Alignment {
  std::vector<std::optional<algo::panorama::Placement>> placements;
  std::vector<AlignPair> pairs;
  std::size_t reference = 0;
  double focal = 0;
  double distortion = 0;
  double rms = 0;
  algo::panorama::Layout layout = algo::panorama::Layout::Perspective;
};

struct Image {
  const raster::Surface* surface = nullptr;
  geom::Rect rect;
};

using algo::panorama::coverage_mask;
using algo::panorama::luma_alpha;
using algo::panorama::LumaAlpha;

// The feature registration at a working size whose longest side is at most 1200 pixels; none when
// the images share too little detail.
std::optional<Alignment> register_features(std::span<const Image> images, algo::panorama::Layout layout,
                                           std::optional<std::size_t> reference, bool geometric_correction,
                                           std::optional<double> focal_mm);

// The source's pixels inside `bounds` where the placement puts them; `mask` keeps a single-channel
// mask's own default where nothing lands.
engine::EngineResult<raster::Surface> warp_placed(const raster::Surface& source, const geom::Rect& bounds,
                                                  const algo::panorama::Placement& placement, std::uint8_t interp,
                                                  bool mask);
// What warp_placed(source, bounds, placement, …, mask) stores at most: a tile of its own at every
// position the placement reaches, and for a mask over a default of its own the moved pixels as
// well as the mask they are laid on.
std::uint64_t placed_bytes(const raster::Surface& source, const geom::Rect& bounds,
                           const algo::panorama::Placement& placement, bool mask);

// The canvas rectangle of the document, sides clamped to 2^31 − 1.
geom::Rect canvas_rect(const doc::Document& document);

}  // namespace ostrel::cmds::align_cmds
