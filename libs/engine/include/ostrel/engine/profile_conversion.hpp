#pragma once
// A whole document carried into another ICC profile: every layer surface and every colour stored in
// a layer goes through one transform, the mode follows the profile's colour space and the profile is
// embedded. Convert to Profile, the Image > Mode conversions, the open policies and the colour
// adaptation of copied layers all come here; each works on a document copy that it commits or drops.

#include <memory>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/types.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::doc {
struct Document;
struct Layer;
struct Duotone;
}  // namespace ostrel::doc

namespace ostrel::engine {

// The mode whose pixels a profile of this space describes; none for spaces no mode has.
std::optional<color::ColorMode> mode_of_space(cms::ColorSpace space);
// The mode a document's surfaces and colours are stored in: Bitmap and Duotone as Grayscale,
// Indexed and Multichannel as RGB.
color::ColorMode source_mode(color::ColorMode mode);

// Converts the copy in place. On failure the copy may be half changed: the caller drops it.
EngineResult<void> convert_document(doc::Document& document, const std::shared_ptr<const cms::Profile>& destination,
                                    cms::Intent intent, bool bpc);

// The surface's pixels in `target` mode through the transform; tiles shared by several coordinates
// stay shared. A surface the transform does not fit (another stored mode, other channel counts, a
// different alpha flag) takes the plain conversion through sRGB instead. A refused allocation is the
// "not enough memory" error naming its size, checked before anything is allocated.
EngineResult<raster::Surface> convert_surface(const raster::Surface& surface, color::ColorMode source,
                                              const color::PixelFormat& target, const cms::Transform& transform);

// Every pixel surface of the layers (pixels, fill caches, rendered text, shape and smart-object
// pixels), groups included; masks are not visited.
void for_each_layer_surface(std::vector<doc::Layer>& layers, base::FunctionRef<void(raster::Surface&)> visit);

// A Grayscale surface printed through the duotone inks, as RGB.
raster::Surface ink_surface(const raster::Surface& surface, const doc::Duotone& duotone);

}  // namespace ostrel::engine
