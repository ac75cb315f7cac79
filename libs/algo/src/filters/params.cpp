/*
 * Names the filters and writes their parameters as JSON. The variant index of a FilterParams picks
 * a row in one shared table, which supplies the id for the output and the label for display.
 * write_json puts the id first and then lets std::visit choose the fields overload that adds the
 * filter's own settings. to_json takes the same path into an in-memory value, so both forms carry
 * the same keys. A new filter needs a table row at its variant position and a fields overload.
 */
#include "ostrel/algo/filters/params.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::base::json {
// These explicit instantiations generate the codec members for the record types here. They have to
// sit in a namespace that encloses RecordCodec, which is why this block stands apart from the code
// below.
template struct RecordCodec<algo::filters::Light>;
template struct RecordCodec<algo::filters::IrisPin>;
template struct RecordCodec<algo::filters::SpinPin>;
template struct RecordCodec<algo::filters::FieldPin>;
template struct RecordCodec<algo::filters::BlurPath>;
}  // namespace ostrel::base::json

namespace ostrel::algo {
namespace {

using namespace filters;
namespace json = base::json;

// Both views point at string literals in the table below, so they stay valid for the whole run and
// can be returned to callers freely.
struct Names {
  std::string_view id;
  std::string_view label;
};
// Row order must match the order of the alternatives in FilterParams, because index() is used
// directly as the row number. Swapping two rows still compiles but gives both filters the wrong id
// and label. Too many rows fail to compile, while too few leave empty names at the end. Changing
// an id changes the JSON that is written.
constexpr std::array<Names, FILTER_KINDS> kNames{{
    {"gaussianBlur", "Gaussian Blur"},
    {"boxBlur", "Box Blur"},
    {"motionBlur", "Motion Blur"},
    {"radialBlur", "Radial Blur"},
    {"surfaceBlur", "Surface Blur"},
    {"unsharpMask", "Unsharp Mask"},
    {"smartSharpen", "Smart Sharpen"},
    {"highPass", "High Pass"},
    {"addNoise", "Add Noise"},
    {"median", "Median"},
    {"dustAndScratches", "Dust & Scratches"},
    {"minimum", "Minimum"},
    {"maximum", "Maximum"},
    {"offset", "Offset"},
    {"mosaic", "Mosaic"},
    {"emboss", "Emboss"},
    {"findEdges", "Find Edges"},
    {"solarize", "Solarize"},
    {"invert", "Invert"},
    {"desaturate", "Desaturate"},
    {"twirl", "Twirl"},
    {"pinch", "Pinch"},
    {"spherize", "Spherize"},
    {"wave", "Wave"},
    {"ripple", "Ripple"},
    {"polarCoordinates", "Polar Coordinates"},
    {"colorHalftone", "Color Halftone"},
    {"crystallize", "Crystallize"},
    {"facet", "Facet"},
    {"fragment", "Fragment"},
    {"mezzotint", "Mezzotint"},
    {"pointillize", "Pointillize"},
    {"diffuse", "Diffuse"},
    {"extrude", "Extrude"},
    {"oilPaint", "Oil Paint"},
    {"tiles", "Tiles"},
    {"traceContour", "Trace Contour"},
    {"wind", "Wind"},
    {"displace", "Displace"},
    {"shear", "Shear"},
    {"zigZag", "ZigZag"},
    {"fibers", "Fibers"},
    {"lensFlare", "Lens Flare"},
    {"lightingEffects", "Lighting Effects"},
    {"relight", "Relight"},
    {"reduceNoise", "Reduce Noise"},
    {"smartBlur", "Smart Blur"},
    {"lensBlur", "Lens Blur"},
    {"shapeBlur", "Shape Blur"},
    {"tiltShift", "Tilt-Shift"},
    {"irisBlur", "Iris Blur"},
    {"fieldBlur", "Field Blur"},
    {"spinBlur", "Spin Blur"},
    {"pathBlur", "Path Blur"},
    {"custom", "Custom"},
    {"hsbHsl", "HSB/HSL"},
    {"colorToAlpha", "Color to Alpha"},
    {"deInterlace", "De-Interlace"},
    {"ntscColors", "NTSC Colors"},
    {"filterGallery", "Filter Gallery"},
}};

// Writes the key and its value together, so the two cannot get out of step. The type of x selects
// the json::write overload, which lets numbers, flags, choices and lists share this one helper.
template <class T>
void put(json::Writer& w, std::string_view key, const T& x) {
  w.key(key);
  json::write(w, x);
}

// The effect stack goes through its own codec instead of put, so its layout is decided there.
void fields(json::Writer& w, const FilterGallery& f) {
  w.key("effects");
  artistic::GalleryStackCodec::write(w, f.effects);
}

// This overload set has one function per filter, and std::visit needs a match for each
// alternative, or write_json does not compile. Keys are the camelCase form of the member names,
// and the order of the put calls is the order of the output. Values are written as stored, without
// checks and without leaving out defaults. The maybe_unused marks matter for the overloads with
// empty bodies.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const GaussianBlur& f) {
  put(w, "radius", f.radius);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const BoxBlur& f) {
  put(w, "radius", f.radius);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const MotionBlur& f) {
  put(w, "angle", f.angle);
  put(w, "distance", f.distance);
}
// The centre is written as two flat keys, not as a nested point.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const RadialBlur& f) {
  put(w, "amount", f.amount);
  put(w, "method", f.method);
  put(w, "quality", f.quality);
  put(w, "centerX", f.center_x);
  put(w, "centerY", f.center_y);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const SurfaceBlur& f) {
  put(w, "radius", f.radius);
  put(w, "threshold", f.threshold);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const UnsharpMask& f) {
  put(w, "amount", f.amount);
  put(w, "radius", f.radius);
  put(w, "threshold", f.threshold);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const SmartSharpen& f) {
  put(w, "amount", f.amount);
  put(w, "radius", f.radius);
  put(w, "reduceNoise", f.reduce_noise);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const HighPass& f) {
  put(w, "radius", f.radius);
}
// The seed is written with the other settings, so a record keeps the value that was in use.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const AddNoise& f) {
  put(w, "amount", f.amount);
  put(w, "distribution", f.distribution);
  put(w, "monochromatic", f.monochromatic);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Median& f) {
  put(w, "radius", f.radius);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const DustAndScratches& f) {
  put(w, "radius", f.radius);
  put(w, "threshold", f.threshold);
}
// Minimum and Maximum write the same keys, so only the filter id tells their records apart.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Minimum& f) {
  put(w, "radius", f.radius);
  put(w, "preserve", f.preserve);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Maximum& f) {
  put(w, "radius", f.radius);
  put(w, "preserve", f.preserve);
}
// Here "undefined" is an ordinary key holding the edge choice that other::offset switches on:
// wrap, repeat or transparent.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Offset& f) {
  put(w, "horizontal", f.horizontal);
  put(w, "vertical", f.vertical);
  put(w, "undefined", f.undefined);
}
// This is the size as set, before mosaic raises it to at least 1 and rounds it; 0.4 is written as
// 0.4.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Mosaic& f) {
  put(w, "cellSize", f.cell_size);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Emboss& f) {
  put(w, "angle", f.angle);
  put(w, "height", f.height);
  put(w, "amount", f.amount);
}
// A filter without settings still needs its empty overload for std::visit. Its record holds the
// "filter" key alone.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const FindEdges& f) {
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Solarize& f) {
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Invert& f) {
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Desaturate& f) {
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Twirl& f) {
  put(w, "angle", f.angle);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Pinch& f) {
  put(w, "amount", f.amount);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Spherize& f) {
  put(w, "amount", f.amount);
  put(w, "mode", f.mode);
}
// The minimum and maximum pairs go out as they are; nothing here puts them in order.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Wave& f) {
  put(w, "generators", f.generators);
  put(w, "wavelengthMin", f.wavelength_min);
  put(w, "wavelengthMax", f.wavelength_max);
  put(w, "amplitudeMin", f.amplitude_min);
  put(w, "amplitudeMax", f.amplitude_max);
  put(w, "waveType", f.wave_type);
  put(w, "undefined", f.undefined);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Ripple& f) {
  put(w, "amount", f.amount);
  put(w, "size", f.size);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const PolarCoordinates& f) {
  put(w, "mode", f.mode);
}
// The angles go out as one value under a single key.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const ColorHalftone& f) {
  put(w, "maxRadius", f.max_radius);
  put(w, "angles", f.angles);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Crystallize& f) {
  put(w, "cellSize", f.cell_size);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Facet& f) {
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Fragment& f) {
}
// "kind" is a setting of this filter and is separate from the "filter" key, which names the filter
// itself.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Mezzotint& f) {
  put(w, "kind", f.kind);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Pointillize& f) {
  put(w, "cellSize", f.cell_size);
  put(w, "seed", f.seed);
  put(w, "background", f.background);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Diffuse& f) {
  put(w, "mode", f.mode);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Extrude& f) {
  put(w, "kind", f.kind);
  put(w, "size", f.size);
  put(w, "depth", f.depth);
  put(w, "levelBased", f.level_based);
  put(w, "solidFront", f.solid_front);
  put(w, "maskIncomplete", f.mask_incomplete);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const OilPaint& f) {
  put(w, "stylization", f.stylization);
  put(w, "cleanliness", f.cleanliness);
  put(w, "scale", f.scale);
  put(w, "bristleDetail", f.bristle_detail);
  put(w, "lighting", f.lighting);
  put(w, "angle", f.angle);
  put(w, "shine", f.shine);
}
// Both colours are written whatever fill is chosen, so changing the fill later does not lose them.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Tiles& f) {
  put(w, "count", f.count);
  put(w, "maxOffset", f.max_offset);
  put(w, "fill", f.fill);
  put(w, "foreground", f.foreground);
  put(w, "background", f.background);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const TraceContour& f) {
  put(w, "level", f.level);
  put(w, "upper", f.upper);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Wind& f) {
  put(w, "method", f.method);
  put(w, "fromRight", f.from_right);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Displace& f) {
  put(w, "horizontal", f.horizontal);
  put(w, "vertical", f.vertical);
  put(w, "stretch", f.stretch);
  put(w, "undefined", f.undefined);
}
// The whole list of points goes under one key, in stored order.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Shear& f) {
  put(w, "points", f.points);
  put(w, "undefined", f.undefined);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const ZigZag& f) {
  put(w, "amount", f.amount);
  put(w, "ridges", f.ridges);
  put(w, "style", f.style);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Fibers& f) {
  put(w, "variance", f.variance);
  put(w, "strength", f.strength);
  put(w, "seed", f.seed);
  put(w, "foreground", f.foreground);
  put(w, "background", f.background);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const LensFlare& f) {
  put(w, "brightness", f.brightness);
  put(w, "centerX", f.center_x);
  put(w, "centerY", f.center_y);
  put(w, "lens", f.lens);
}
// The lights are nested under one key, while the remaining settings apply to the filter as a
// whole. height and whiteIsHigh are written whatever texture holds.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const LightingEffects& f) {
  put(w, "lights", f.lights);
  put(w, "gloss", f.gloss);
  put(w, "metallic", f.metallic);
  put(w, "exposure", f.exposure);
  put(w, "ambience", f.ambience);
  put(w, "texture", f.texture);
  put(w, "height", f.height);
  put(w, "whiteIsHigh", f.white_is_high);
}
// Unlike LightingEffects, this describes its light with flat keys, so there is no list to write.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Relight& f) {
  put(w, "angle", f.angle);
  put(w, "elevation", f.elevation);
  put(w, "intensity", f.intensity);
  put(w, "ambient", f.ambient);
  put(w, "warmth", f.warmth);
  put(w, "softness", f.softness);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const ReduceNoise& f) {
  put(w, "strength", f.strength);
  put(w, "preserveDetails", f.preserve_details);
  put(w, "reduceColorNoise", f.reduce_color_noise);
  put(w, "sharpenDetails", f.sharpen_details);
  put(w, "removeJpegArtifact", f.remove_jpeg_artifact);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const SmartBlur& f) {
  put(w, "radius", f.radius);
  put(w, "threshold", f.threshold);
  put(w, "quality", f.quality);
  put(w, "mode", f.mode);
}
// The noise settings, seed included, are written even when noise is 0, and the depth settings are
// likewise unconditional.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const LensBlur& f) {
  put(w, "radius", f.radius);
  put(w, "blades", f.blades);
  put(w, "curvature", f.curvature);
  put(w, "rotation", f.rotation);
  put(w, "depth", f.depth);
  put(w, "focalDistance", f.focal_distance);
  put(w, "invertDepth", f.invert_depth);
  put(w, "brightness", f.brightness);
  put(w, "threshold", f.threshold);
  put(w, "noise", f.noise);
  put(w, "distribution", f.distribution);
  put(w, "monochromatic", f.monochromatic);
  put(w, "seed", f.seed);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const ShapeBlur& f) {
  put(w, "radius", f.radius);
  put(w, "shape", f.shape);
}
// One set of flat values describes the whole effect, in contrast to the pin lists of the next
// three overloads.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const TiltShift& f) {
  put(w, "blur", f.blur);
  put(w, "centerX", f.center_x);
  put(w, "centerY", f.center_y);
  put(w, "angle", f.angle);
  put(w, "focus", f.focus);
  put(w, "transition", f.transition);
}
// The iris, field and spin blurs all use the key "pins", so a reader has to look at the filter id
// before decoding the list.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const IrisBlur& f) {
  put(w, "pins", f.pins);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const FieldBlur& f) {
  put(w, "pins", f.pins);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const SpinBlur& f) {
  put(w, "pins", f.pins);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const PathBlur& f) {
  put(w, "paths", f.paths);
}
// The kernel is written whole, including the zero weights and any entries past 25 that
// other2::custom passes over. A scale of 0 stays 0 here, although the filter then divides by 1,
// and offset stays in its 0..255 steps.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const Custom& f) {
  put(w, "kernel", f.kernel);
  put(w, "scale", f.scale);
  put(w, "offset", f.offset);
}
// Equal input and output models are written like any other pair, though hsb_hsl then returns the
// image unchanged.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const HsbHsl& f) {
  put(w, "input", f.input);
  put(w, "output", f.output);
}
// The thresholds are compared with a distance that color_to_alpha clamps to 0..1, so they are on
// that scale and not in 0..255 steps.
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const ColorToAlpha& f) {
  put(w, "color", f.color);
  put(w, "transparencyThreshold", f.transparency_threshold);
  put(w, "opacityThreshold", f.opacity_threshold);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const DeInterlace& f) {
  put(w, "eliminateEven", f.eliminate_even);
  put(w, "interpolate", f.interpolate);
}
void fields([[maybe_unused]] json::Writer& w, [[maybe_unused]] const NtscColors& f) {
}

}  // namespace

// kind is a variant index: 13 gives "offset" and 14 gives "mosaic". A number past the table yields
// an empty view instead of reading beyond the array.
std::string_view filter_id(std::size_t kind) { return kind < kNames.size() ? kNames[kind].id : std::string_view(); }

// The returned view is the effect's own name for a gallery of one; an empty gallery or one of
// several effects falls through to the table's label. Only the display text is affected, as
// write_json still writes the gallery id.
std::string_view label(const FilterParams& params) {
  // A gallery stack of one effect is that effect to the user, whichever command built it.
  if (const auto* gallery = std::get_if<FilterGallery>(&params); gallery && gallery->effects.size() == 1)
    return artistic::name(gallery->effects.front().filter);
  // There is no range check here, so the lookup relies on params holding an alternative.
  return kNames[params.index()].label;
}

// Writes one complete object, for example {"filter":"mosaic","cellSize":8}. The id comes before
// the settings, and no fields overload may use the key "filter" again.
void write_json(json::Writer& w, const FilterParams& params) {
  w.begin_object();
  w.key("filter");
  w.string(kNames[params.index()].id);
  // The overloads must be declared above this line: they sit in an unnamed namespace that
  // argument-dependent lookup does not search, so one added further down would not be found.
  std::visit([&](const auto& f) { fields(w, f); }, params.variant());
  w.end_object();
}

// Uses the streaming writer with a target that builds a value in memory. take comes last, once
// write_json has closed the object.
json::Value to_json(const FilterParams& params) {
  json::ValueWriter w;
  write_json(w, params);
  return w.take();
}

}  // namespace ostrel::algo
