#pragma once
// A whole document carried into another ICC profile: every layer surface and every colour stored in
// a layer goes through one transform, the mode follows the profile's colour space and the profile is
// embedded. Convert to Profile, the Image > Mode conversions and the open policies come here; each
// works on a document copy that it commits or drops.
//
// And pixels and records carried into another sample space (color/sample_space.hpp), with the errors
// a command reports: the depth change, copies into another document, pastes, smart-object contents,
// history states and the sources of Apply Image all come here, so that no road takes another
// space's samples as its own.

#include <memory>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/types.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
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

// Converts the copy in place. On failure the copy may be half changed: the caller drops it. A 32-bit
// document converted into an RGB or grey profile holds linear light of it, as the depth change makes
// it: its samples are carried (carry_document below) into the linear profile of the mode and it leaves
// 32 bits through the profile it was converted to.
EngineResult<void> convert_document(doc::Document& document, const std::shared_ptr<const cms::Profile>& destination,
                                    cms::Intent intent, bool bpc);

// Assign Profile on the copy: the samples are kept and said to be in `profile` (null: untagged). A
// 32-bit document of linear light keeps the light its files hold, the linear form of the profile it
// entered with (color::light::file_light), and takes it for the linear form of `profile`, which it
// then leaves 32 bits through: its samples and stored colours move to the colours that says.
EngineResult<void> assign_document_profile(doc::Document& document,
                                           const std::shared_ptr<const std::vector<std::uint8_t>>& profile);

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

// ---- Carried into another sample space ----

struct ColorSettings;
struct Clip;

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

// A colour surface of one document (a layer's pixels in a history state, in another open document)
// as the other document holds the same colours: carry_surface between the two documents' spaces.
EngineResult<raster::Surface> carry_between(const raster::Surface& surface, const doc::Document& from,
                                            const doc::Document& to, const CarryOptions& options = {});

// The whole document carried into `to`: every colour surface of the layers through the carry, masks,
// alpha channels and the Quick Mask to the depth alone, and the colours the records keep as a depth
// change and a profile conversion carry them; the document then takes `to`'s mode, depth, profile
// and entered profile. On failure the document may be half changed: the caller works on a copy.
// A Bitmap, Duotone, Indexed or Multichannel document keeps its mode when `to` is of the mode its
// pixels are stored in.
EngineResult<void> carry_document(doc::Document& document, const color::SampleSpace& to,
                                  const CarryOptions& options = {});

// A picture taken into a document (a file placed, a smart object's contents, a stack's or a contact
// sheet's file, a data set's pixels) enters it as a paste does: carried into the document's colours
// at its depth in one carry (its profile and mode into the document's, with relative colorimetric
// and black-point compensation), so that a file tagged with another profile gives the same picture
// in an 8-, 16- or 32-bit document. A palette picture becomes the RGB picture it shows first. A
// Bitmap, Duotone or Multichannel picture is only carried to the document's depth through its own
// profile, and the compositor takes it into the document's mode.
EngineResult<void> carry_picture(doc::Document& picture, const color::SampleSpace& document);
// The space the samples of a Bitmap, Duotone or Multichannel picture take in a document by that
// rule: its own at the document's depth, or its own as it is in a 32-bit document of another
// profile's values.
color::SampleSpace picture_space(const doc::Document& picture, const color::SampleSpace& document);
// The same for samples of a space (a picture drawn rather than decoded, which has no document).
color::SampleSpace picture_space(const color::SampleSpace& picture, const color::SampleSpace& document);
// Whether pictures taken into the document keep their samples as they are: a 32-bit document that
// holds another profile's values rather than linear light.
bool keeps_picture_samples(const color::SampleSpace& document);

// The space the depth change takes a document to: an RGB or grey document's crosses into or out of
// linear light (color::SampleSpace::at_depth); those of the other modes keep their values, Indexed,
// Bitmap, Duotone and Multichannel documents included.
color::SampleSpace depth_space(const doc::Document& document, color::SampleType depth);

// The clip's pixels as the document's layers hold the same colours: in the document's layer format
// (its mode for compositing, its depth, with alpha). Pixels whose format is not the one the clip
// says it holds are taken as untagged samples of their own mode.
EngineResult<raster::Surface> clip_pixels(const Clip& clip, const doc::Document& document,
                                          const CarryOptions& options = {});

}  // namespace ostrel::engine
