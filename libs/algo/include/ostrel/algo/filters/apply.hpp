#pragma once
// Running a FilterParams value over a rectangle of a surface: halos, the tiled driver with its
// whole-area fast paths, the per-variant kernel dispatch and the selection mix.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::algo {

// What a routine gets besides its window and tile: the reference rectangle of the run, the colour
// mode's ordinal (Bitmap 0 … Duotone 7) and the alpha flag.
struct FilterContext {
  geom::Rect bounds;
  std::uint8_t mode = 3;
  bool alpha = false;
};

// The cancel query and the progress report; both may be called from several workers at once.
struct FilterCallbacks {
  base::FunctionRef<bool()> cancel = raster::interrupt::never;
  base::FunctionRef<void(float)> progress = raster::interrupt::ignore;
};

// Why a run gave no surface.
struct FilterError {
  enum class Kind : std::uint8_t {
    // The cancel query answered yes.
    Cancelled,
    // The parameters or rectangles are beyond what the filter accepts (Unsharp Mask's limits).
    Refused,
    // A routine gave no result or a result of the wrong length; nothing was written.
    Failed,
    // The working memory of one tile or window would pass the allocation limit.
    OutOfMemory,
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::uint64_t bytes = 0;

  // "cancelled", the refusal naming its limit, the failure, or "not enough memory to allocate N
  // bytes".
  std::string message() const;
  friend bool operator==(const FilterError&, const FilterError&) = default;
};

using FilterResult = std::expected<raster::Surface, FilterError>;

struct Halo {
  bool global = false;
  std::int32_t margin = 0;
  friend bool operator==(const Halo&, const Halo&) = default;
};

// Gives back the tile buffers a run passes from tile to tile (at most 512 MiB), as every run does
// when it ends; they are made again when needed. Safe while filters run: only idle buffers go.
void release_pooled_buffers();

Halo halo(const FilterParams& params);
// `halo`, except Relight with a non-zero intensity, whose margin follows the bounds.
Halo halo_for(const FilterParams& params, const geom::Rect& bounds);
// The rectangle whose pixels running the filter can change.
geom::Rect output_area(const FilterParams& params, const geom::Rect& content, const geom::Rect& bounds,
                       const std::optional<geom::Rect>& clip);
// The tile side the entries use for these params and bounds.
std::int32_t tile_side(const FilterParams& params, const geom::Rect& bounds);

// Smart filters and resampling: a cancelled or refused run gives an unchanged copy; a failed one is
// an error, never an unchanged success.
FilterResult apply(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                   const geom::Rect& bounds, const raster::Surface* selection);
FilterResult apply_in(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                      const geom::Rect& bounds, const raster::Surface* selection, const std::optional<geom::Rect>& clip);
// The command path: every run that gives no surface says why.
FilterResult apply_in_with(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                           const geom::Rect& bounds, const raster::Surface* selection,
                           const std::optional<geom::Rect>& clip, const FilterCallbacks& callbacks);
FilterResult apply_tiled(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                         const geom::Rect& bounds, const raster::Surface* selection, std::int32_t tile_side,
                         const std::optional<geom::Rect>& clip);
FilterResult apply_tiled_with(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                              const geom::Rect& bounds, const raster::Surface* selection, std::int32_t tile_side,
                              const std::optional<geom::Rect>& clip, const FilterCallbacks& callbacks);

// The per-variant routine on one window; an empty result means the routine declined.
std::vector<float> kernel(const FilterParams& params, const image::Image& window, const geom::Rect& tile,
                          const FilterContext& context);

// Blends filtered samples with the unfiltered window by the selection (0 keeps the original, 255
// the filtered pixel), in place.
void mix_selection(std::span<float> samples, const geom::Rect& tile, const raster::Surface& selection,
                   const image::Image& source, bool alpha);

}  // namespace ostrel::algo
