#pragma once
// Pixels and records carried into another sample space (color/sample_space.hpp), with the errors a
// command reports. The depth change, copies into another document, pastes, smart-object contents,
// history states and the sources of Apply Image and Match Color all come here, so that no road
// takes another space's samples as its own.

#include "ostrel/cms/types.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {

struct ColorSettings;

// How colours go from one profile into another where the two spaces' profiles differ.
struct CarryOptions {
  cms::Intent intent = cms::Intent::RelativeColorimetric;
  bool bpc = true;
};
// The session's colour settings' intent (relative colorimetric when it names none) and
// black-point compensation.
CarryOptions carry_options(const ColorSettings& settings);

// Failed "colour management: {why}" when the profiles cannot be linked.
EngineResult<color::SampleCarry> sample_carry(const color::SampleSpace& from, const color::SampleSpace& to,
                                              const CarryOptions& options = {});

// The surface's samples, which mean what `from` says, as `to` holds them: in `to`'s mode and depth,
// with the surface's alpha flag. A refused allocation is the "not enough memory" error of a colour
// conversion naming its size.
EngineResult<raster::Surface> carry_surface(const raster::Surface& surface, const color::SampleSpace& from,
                                            const color::SampleSpace& to, const CarryOptions& options = {});
EngineResult<raster::Surface> carry_surface(const raster::Surface& surface, const color::SampleCarry& carry,
                                            const color::SampleSpace& to);

// The whole document carried into `to`: every colour surface of the layers through the carry, masks,
// alpha channels and the Quick Mask to the depth alone, and the colours the records keep as a depth
// change and a profile conversion carry them; the document then takes `to`'s mode, depth, profile
// and entered profile. On failure the document may be half changed: the caller works on a copy.
// A Bitmap, Duotone, Indexed or Multichannel document keeps its mode when `to` is of the mode its
// pixels are stored in.
EngineResult<void> carry_document(doc::Document& document, const color::SampleSpace& to,
                                  const CarryOptions& options = {});

}  // namespace ostrel::engine
