/*
 * Holds the settings of one filter run as a closed set of plain structs, one struct per filter,
 * wrapped in a variant whose active alternative says which filter runs. A caller fills one struct
 * and converts it to FilterParams; later code reads the kind from index() and fetches the struct
 * of that type. The structs hold values without checking them. Light, the pins and BlurPath are
 * list elements inside some of those structs, so they carry equality and a JSON record of their
 * own. The tables at the end give the enums and these list elements their text names, and have to
 * change together with the types above them.
 */
#pragma once
// FilterParams: one pixel filter run, which of the sixty filters and all of its settings. Positions
// in the variant list are fixed: the halo table and the kernel dispatch are indexed by them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_codec.hpp"

namespace ostrel::algo::image {
// A declaration is enough here because this header only holds the image through shared_ptr, which
// accepts an incomplete type and fixes its deleter where the pointer is created. Code that looks
// inside the image has to include image.hpp itself.
struct Image;
}

namespace ostrel::algo::filters {

using Quad = std::array<float, 4>;
using Points = std::vector<std::pair<float, float>>;

// For this enum and the ones below, the enumerator order is shared with the EnumNames arrays
// further down: Small is 0 and names[0] is "small". Reordering or inserting a value means editing
// the matching array in the same change. The first enumerator is also the default wherever a
// settings struct initialises the member with {}, so moving another value to the front changes
// what a default-built struct asks for.
enum class RippleSize : std::uint8_t { Small, Medium, Large };
// Used by two filters, AddNoise and the noise part of LensBlur, and passed as it is to the noise
// routines.
enum class Distribution : std::uint8_t { Uniform, Gaussian };
enum class RadialMethod : std::uint8_t { Spin, Zoom };
enum class SpherizeMode : std::uint8_t { Normal, HorizontalOnly, VerticalOnly };
enum class RadialQuality : std::uint8_t { Draft, Good, Best };
// The numbers do not line up with image::Edge: Wrap is 0 here while EDGE_WRAP is 2, and only
// Repeat is 1 in both. Going from one to the other needs an explicit mapping; a plain cast would
// turn Wrap into EDGE_ZERO.
enum class UndefinedAreas : std::uint8_t { Wrap, Repeat, Transparent };
enum class Preserve : std::uint8_t { Squareness, Roundness };
enum class WaveType : std::uint8_t { Sine, Triangle, Square };
enum class PolarMode : std::uint8_t { RectangularToPolar, PolarToRectangular };
enum class WindMethod : std::uint8_t { Wind, Blast, Stagger };
enum class BlurQuality : std::uint8_t { Low, Medium, High };
enum class DepthSource : std::uint8_t { None, Transparency, LayerMask };
enum class DiffuseMode : std::uint8_t { Normal, DarkenOnly, LightenOnly, Anisotropic };
enum class ExtrudeType : std::uint8_t { Blocks, Pyramids };
enum class ZigZagStyle : std::uint8_t { AroundCenter, OutFromCenter, PondRipples };
// Ten values in three groups of dots, lines and strokes. The name array repeats this exact order,
// and its length of 10 has to follow if a value is added.
enum class MezzotintType : std::uint8_t { FineDots, MediumDots, GrainyDots, CoarseDots, ShortLines, MediumLines, LongLines, ShortStrokes, MediumStrokes, LongStrokes };
enum class SmartBlurMode : std::uint8_t { Normal, EdgeOnly, OverlayEdge };
enum class TextureChannel : std::uint8_t { None, Red, Green, Blue, Alpha, Luminance };
enum class HsbModel : std::uint8_t { Rgb, Hsb, Hsl };
enum class LensType : std::uint8_t { Zoom, Prime35, Prime105, MoviePrime };
enum class TileFill : std::uint8_t { Background, Foreground, Inverse, Unaltered };
enum class BlurShape : std::uint8_t { Circle, Ring, Square, Diamond, Triangle, Hexagon, Star, Heart, Cross };
enum class LightKind : std::uint8_t { Spot, Point, Infinite };

// One element of LightingEffects::lights. All kinds share this one layout, so every field exists
// whatever kind says. A default light is a white spot of intensity 0, unlike the Quad colours in
// the filter structs, which start as four zeros.
struct Light {
  LightKind kind = LightKind::Spot;
  float x = 0, y = 0, z = 0, target_x = 0, target_y = 0, angle = 0, elevation = 0;
  std::array<float, 3> color{1, 1, 1};
  float intensity = 0, cone = 0, hotspot = 0, radius = 0;
  // Compares member by member with exact float equality, so a light holding a NaN is unequal even
  // to its own copy. A member added to the struct joins the comparison by itself, but joins the
  // JSON form only once it is listed in Record<Light>.
  friend bool operator==(const Light&, const Light&) = default;
};
// One element of IrisBlur::pins; the whole list goes to gallery::iris in a single call.
struct IrisPin {
  float x = 0, y = 0, radius_x = 0, radius_y = 0, angle = 0, roundness = 0, feather = 0, blur = 0;
  friend bool operator==(const IrisPin&, const IrisPin&) = default;
};
// One element of SpinBlur::pins. It has an angle and a separate blur_angle, both plain floats next
// to each other, so positional initialisation can swap them without a compile error.
struct SpinPin {
  float x = 0, y = 0, radius_x = 0, radius_y = 0, angle = 0, blur_angle = 0;
  friend bool operator==(const SpinPin&, const SpinPin&) = default;
};
struct FieldPin {
  float x = 0, y = 0, blur = 0;
  friend bool operator==(const FieldPin&, const FieldPin&) = default;
};
// One curve of PathBlur::paths. The points are stored by value, so copying a path, or a run that
// contains it, copies every point.
struct BlurPath {
  Points points;
  float speed = 0, taper = 0;
  friend bool operator==(const BlurPath&, const BlurPath&) = default;
};
using SharedImage = std::shared_ptr<const image::Image>;

// This and the structs below are aggregates whose members all start at zero, false, empty or the
// first enumerator. They can be filled by position, as in MotionBlur{45, 100}, so inserting or
// reordering members silently changes the meaning of such initialisers wherever the types still
// convert. Several structs have the same layout, for example GaussianBlur, BoxBlur and HighPass
// with one radius; only the type, and thus the variant position, tells them apart.
struct GaussianBlur {
  float radius{};
};
struct BoxBlur {
  float radius{};
};
// The angle is in degrees and the distance in pixels. The size of the distance also steers the
// method: motion_fft::taps yields nothing unless the angle is finite and the absolute distance
// lies between 64 and 2000, so 63 stays with direct averaging, while 64 or -64 can use the
// transform.
struct MotionBlur {
  float angle{};
  float distance{};
};
// The members are not in the order that radial() and Plan::for_area take them: there method and
// quality come before amount. Pass them by name rather than copying the order from here.
struct RadialBlur {
  float amount{};
  RadialMethod method{};
  RadialQuality quality{};
  float center_x{};
  float center_y{};
};
struct SurfaceBlur {
  float radius{};
  float threshold{};
};
struct UnsharpMask {
  float amount{};
  float radius{};
  float threshold{};
};
struct SmartSharpen {
  float amount{};
  float radius{};
  float reduce_noise{};
};
struct HighPass {
  float radius{};
};
// The seed is part of the run, and the noise is a hash of position, channel and seed, so the same
// settings give the same noise at a pixel whichever tile it falls in. noise::add takes seed and
// then amount as its last arguments; the two convert to each other implicitly, so a swapped call
// would still compile.
struct AddNoise {
  float amount{};
  Distribution distribution{};
  bool monochromatic{};
  std::uint32_t seed{};
};
struct Median {
  float radius{};
};
// Served by the same noise::median as Median, which tells the two apart by its dust flag and takes
// the threshold as a further argument.
struct DustAndScratches {
  float radius{};
  float threshold{};
};
struct Minimum {
  float radius{};
  Preserve preserve{};
};
// Same layout as Minimum but a type of its own, because the variant position (11 for Minimum, 12
// for Maximum) is what selects the operation.
struct Maximum {
  float radius{};
  Preserve preserve{};
};
// The shifts are signed whole numbers, so both directions can be expressed.
struct Offset {
  std::int32_t horizontal{};
  std::int32_t vertical{};
  UndefinedAreas undefined{};
};
struct Mosaic {
  float cell_size{};
};
struct Emboss {
  float angle{};
  float height{};
  float amount{};
};
// A filter without settings still needs its own empty type: it takes up a variant position, 16
// here, and its JSON form consists of the "filter" entry alone. The same goes for the other empty
// structs below.
struct FindEdges {
};
struct Solarize {
};
struct Invert {
};
struct Desaturate {
};
struct Twirl {
  float angle{};
};
struct Pinch {
  float amount{};
};
struct Spherize {
  float amount{};
  SpherizeMode mode{};
};
struct Wave {
  std::uint32_t generators{};
  float wavelength_min{};
  float wavelength_max{};
  float amplitude_min{};
  float amplitude_max{};
  WaveType wave_type{};
  UndefinedAreas undefined{};
  std::uint32_t seed{};
};
struct Ripple {
  float amount{};
  RippleSize size{};
};
struct PolarCoordinates {
  PolarMode mode{};
};
// Here the Quad carries four angles; in the other structs that use it, it carries a colour.
struct ColorHalftone {
  float max_radius{};
  Quad angles{};
};
struct Crystallize {
  float cell_size{};
  std::uint32_t seed{};
};
struct Facet {
};
struct Fragment {
};
struct Mezzotint {
  MezzotintType kind{};
  std::uint32_t seed{};
};
struct Pointillize {
  float cell_size{};
  std::uint32_t seed{};
  Quad background{};
};
struct Diffuse {
  DiffuseMode mode{};
  std::uint32_t seed{};
};
struct Extrude {
  ExtrudeType kind{};
  float size{};
  float depth{};
  bool level_based{};
  bool solid_front{};
  bool mask_incomplete{};
  std::uint32_t seed{};
};
struct OilPaint {
  float stylization{};
  float cleanliness{};
  float scale{};
  float bristle_detail{};
  bool lighting{};
  float angle{};
  float shine{};
};
struct Tiles {
  std::uint32_t count{};
  float max_offset{};
  TileFill fill{};
  Quad foreground{};
  Quad background{};
  std::uint32_t seed{};
};
struct TraceContour {
  float level{};
  bool upper{};
};
struct Wind {
  WindMethod method{};
  bool from_right{};
  std::uint32_t seed{};
};
// Copying this struct copies the pointer to the map and not the pixels, so copies of a run share
// one image, which is why it is const. The pointer is null by default, and since the JSON form
// leaves the map out, settings rebuilt from JSON need it attached separately.
struct Displace {
  float horizontal{};
  float vertical{};
  bool stretch{};
  UndefinedAreas undefined{};
  // Not part of the JSON form; shared, never changed once set.
  SharedImage displace_map;
};
// The curve is a plain list of float pairs, the same Points type that BlurPath uses, and is empty
// by default.
struct Shear {
  Points points;
  UndefinedAreas undefined{};
};
struct ZigZag {
  float amount{};
  float ridges{};
  ZigZagStyle style{};
};
struct Fibers {
  float variance{};
  float strength{};
  std::uint32_t seed{};
  Quad foreground{};
  Quad background{};
};
struct LensFlare {
  float brightness{};
  float center_x{};
  float center_y{};
  LensType lens{};
};
// The lights are an ordered list of any length, empty by default; the remaining members apply to
// the run as a whole and not to a single light.
struct LightingEffects {
  std::vector<Light> lights;
  float gloss{};
  float metallic{};
  float exposure{};
  float ambience{};
  TextureChannel texture{};
  float height{};
  bool white_is_high{};
};
struct Relight {
  float angle{};
  float elevation{};
  float intensity{};
  float ambient{};
  float warmth{};
  float softness{};
};
struct ReduceNoise {
  float strength{};
  float preserve_details{};
  float reduce_color_noise{};
  float sharpen_details{};
  bool remove_jpeg_artifact{};
};
struct SmartBlur {
  float radius{};
  float threshold{};
  BlurQuality quality{};
  SmartBlurMode mode{};
};
// Depth comes from two members: depth names the kind of source and starts as None, while depth_map
// holds the pixels and starts as null. Only the former is written to JSON, so a run read back can
// name a source and still have no map. The noise, distribution, monochromatic and seed members
// play the part that amount and its companions play in AddNoise.
struct LensBlur {
  float radius{};
  std::uint32_t blades{};
  float curvature{};
  float rotation{};
  DepthSource depth{};
  float focal_distance{};
  bool invert_depth{};
  float brightness{};
  float threshold{};
  float noise{};
  Distribution distribution{};
  bool monochromatic{};
  std::uint32_t seed{};
  // Not part of the JSON form; shared, never changed once set.
  SharedImage depth_map;
};
struct ShapeBlur {
  float radius{};
  BlurShape shape{};
};
// A single fixed set of values, where the iris, field, spin and path blurs take lists;
// gallery::tilt_shift receives the struct whole.
struct TiltShift {
  float blur{};
  float center_x{};
  float center_y{};
  float angle{};
  float focus{};
  float transition{};
};
struct IrisBlur {
  std::vector<IrisPin> pins;
};
struct FieldBlur {
  std::vector<FieldPin> pins;
};
struct SpinBlur {
  std::vector<SpinPin> pins;
};
struct PathBlur {
  std::vector<BlurPath> paths;
};
// The kernel is a flat vector whose length the type does not fix. By default it is empty and scale
// is 0, so a default Custom is not a neutral setting and both have to be filled in.
struct Custom {
  std::vector<float> kernel;
  float scale{};
  float offset{};
};
// Both sides use the same enum and start as Rgb.
struct HsbHsl {
  HsbModel input{};
  HsbModel output{};
};
struct ColorToAlpha {
  Quad color{};
  float transparency_threshold{};
  float opacity_threshold{};
};
struct DeInterlace {
  bool eliminate_even{};
  bool interpolate{};
};
struct NtscColors {
};
// Holds a list of effects in one run, so the whole gallery counts as one kind, position 59.
// Because label() depends on the number of effects, it needs the params and not just the kind that
// filter_id() takes.
struct FilterGallery {
  std::vector<artistic::GalleryEffect> effects;
};

}  // namespace ostrel::algo::filters

namespace ostrel::algo {

using FilterVariant = std::variant<filters::GaussianBlur,
                                   filters::BoxBlur,
                                   filters::MotionBlur,
                                   filters::RadialBlur,
                                   filters::SurfaceBlur,
                                   filters::UnsharpMask,
                                   filters::SmartSharpen,
                                   filters::HighPass,
                                   filters::AddNoise,
                                   filters::Median,
                                   filters::DustAndScratches,
                                   filters::Minimum,
                                   filters::Maximum,
                                   filters::Offset,
                                   filters::Mosaic,
                                   filters::Emboss,
                                   filters::FindEdges,
                                   filters::Solarize,
                                   filters::Invert,
                                   filters::Desaturate,
                                   filters::Twirl,
                                   filters::Pinch,
                                   filters::Spherize,
                                   filters::Wave,
                                   filters::Ripple,
                                   filters::PolarCoordinates,
                                   filters::ColorHalftone,
                                   filters::Crystallize,
                                   filters::Facet,
                                   filters::Fragment,
                                   filters::Mezzotint,
                                   filters::Pointillize,
                                   filters::Diffuse,
                                   filters::Extrude,
                                   filters::OilPaint,
                                   filters::Tiles,
                                   filters::TraceContour,
                                   filters::Wind,
                                   filters::Displace,
                                   filters::Shear,
                                   filters::ZigZag,
                                   filters::Fibers,
                                   filters::LensFlare,
                                   filters::LightingEffects,
                                   filters::Relight,
                                   filters::ReduceNoise,
                                   filters::SmartBlur,
                                   filters::LensBlur,
                                   filters::ShapeBlur,
                                   filters::TiltShift,
                                   filters::IrisBlur,
                                   filters::FieldBlur,
                                   filters::SpinBlur,
                                   filters::PathBlur,
                                   filters::Custom,
                                   filters::HsbHsl,
                                   filters::ColorToAlpha,
                                   filters::DeInterlace,
                                   filters::NtscColors,
                                   filters::FilterGallery>;

// The variant's position is its kind: FilterParams::index().
class FilterParams : public FilterVariant {
 public:
  using FilterVariant::FilterVariant;
  using FilterVariant::operator=;
  // Gives a GaussianBlur with radius 0, since a variant starts with its first alternative. Other
  // kinds come in through the inherited converting constructor, which picks the alternative by
  // type: FilterParams(filters::Median{3}) has index() 9.
  FilterParams() = default;
  // Returns this same object as its base type, for code that needs the exact std::variant type. It
  // is a reference into the object, so it must not outlive it, and it shows the new alternative
  // after an assignment.
  const FilterVariant& variant() const noexcept { return *this; }
};

// Counted from the list itself, 60 at present, so valid kinds run from 0 to 59 and tables sized by
// it follow when a filter is added. It has to ask FilterVariant, because std::variant_size is not
// defined for the derived FilterParams.
inline constexpr std::size_t FILTER_KINDS = std::variant_size_v<FilterVariant>;

// The JSON id ("gaussianBlur") and the display label ("Gaussian Blur") of a variant position.
std::string_view filter_id(std::size_t kind);
// A Filter Gallery holding exactly one effect is labelled with that effect's name ("Cutout").
std::string_view label(const FilterParams& params);

// The JSON form of a run: {"filter": id, fields...}, floats widened (non-finite ones null), keys
// sorted; the two image maps are left out.
base::json::Value to_json(const FilterParams& params);
// The same streamed into a writer, keys in declaration order after "filter".
void write_json(base::json::Writer& w, const FilterParams& params);

}  // namespace ostrel::algo

// The specialisations from here on stand outside the namespaces above, hence the fully qualified
// names. Each one has to be visible before anything instantiates EnumNames for its enum.
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::RippleSize> {
  // The array length is written by hand. Too many names fail to compile, but too few do not: with
  // a length of 3 and two strings, the third entry would be an empty string_view. Raise the length
  // and add the string together.
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::Distribution> {
  static constexpr std::array<std::string_view, 2> names{"uniform", "gaussian"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::RadialMethod> {
  static constexpr std::array<std::string_view, 2> names{"spin", "zoom"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::SpherizeMode> {
  static constexpr std::array<std::string_view, 3> names{"normal", "horizontalOnly", "verticalOnly"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::RadialQuality> {
  static constexpr std::array<std::string_view, 3> names{"draft", "good", "best"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::UndefinedAreas> {
  static constexpr std::array<std::string_view, 3> names{"wrap", "repeat", "transparent"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::Preserve> {
  static constexpr std::array<std::string_view, 2> names{"squareness", "roundness"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::WaveType> {
  static constexpr std::array<std::string_view, 3> names{"sine", "triangle", "square"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::PolarMode> {
  static constexpr std::array<std::string_view, 2> names{"rectangularToPolar", "polarToRectangular"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::WindMethod> {
  static constexpr std::array<std::string_view, 3> names{"wind", "blast", "stagger"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::BlurQuality> {
  static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::DepthSource> {
  static constexpr std::array<std::string_view, 3> names{"none", "transparency", "layerMask"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::DiffuseMode> {
  // "normal" is also a name in SpherizeMode and SmartBlurMode, so a string can only be turned back
  // into a value when the enum type is known.
  static constexpr std::array<std::string_view, 4> names{"normal", "darkenOnly", "lightenOnly", "anisotropic"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::ExtrudeType> {
  static constexpr std::array<std::string_view, 2> names{"blocks", "pyramids"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::ZigZagStyle> {
  static constexpr std::array<std::string_view, 3> names{"aroundCenter", "outFromCenter", "pondRipples"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::MezzotintType> {
  static constexpr std::array<std::string_view, 10> names{"fineDots", "mediumDots", "grainyDots", "coarseDots", "shortLines", "mediumLines", "longLines", "shortStrokes", "mediumStrokes", "longStrokes"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::SmartBlurMode> {
  static constexpr std::array<std::string_view, 3> names{"normal", "edgeOnly", "overlayEdge"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::TextureChannel> {
  static constexpr std::array<std::string_view, 6> names{"none", "red", "green", "blue", "alpha", "luminance"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::HsbModel> {
  static constexpr std::array<std::string_view, 3> names{"rgb", "hsb", "hsl"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::LensType> {
  static constexpr std::array<std::string_view, 4> names{"zoom", "prime35", "prime105", "moviePrime"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::TileFill> {
  static constexpr std::array<std::string_view, 4> names{"background", "foreground", "inverse", "unaltered"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::BlurShape> {
  static constexpr std::array<std::string_view, 9> names{"circle", "ring", "square", "diamond", "triangle", "hexagon", "star", "heart", "cross"};
};
template <>
struct ostrel::base::EnumNames<ostrel::algo::filters::LightKind> {
  static constexpr std::array<std::string_view, 3> names{"spot", "point", "infinite"};
};

namespace ostrel::base::json {
// The list records are read by name: a value that is no object or array is refused as
// "struct Light", "struct IrisPin" and so on.
template <>
struct Record<algo::filters::Light> {
  using T = algo::filters::Light;
  // This is the part after "struct " in the message for a value of the wrong shape, so changing it
  // changes the error text.
  static constexpr std::string_view name = "Light";
  // Pairs each JSON key with a pointer to its member. Keys are camelCase while members are
  // snake_case, as with "targetX" and target_x, so renaming a member leaves stored data readable
  // as long as the key stays. A member missing from this list would take part in equality but
  // never reach the JSON form.
  static constexpr auto fields =
      field_list(field("kind", &T::kind), field("x", &T::x), field("y", &T::y), field("z", &T::z),
                 field("targetX", &T::target_x), field("targetY", &T::target_y), field("angle", &T::angle),
                 field("elevation", &T::elevation), field("color", &T::color), field("intensity", &T::intensity),
                 field("cone", &T::cone), field("hotspot", &T::hotspot), field("radius", &T::radius));
};
template <>
struct Record<algo::filters::IrisPin> {
  using T = algo::filters::IrisPin;
  static constexpr std::string_view name = "IrisPin";
  static constexpr auto fields =
      field_list(field("x", &T::x), field("y", &T::y), field("radiusX", &T::radius_x), field("radiusY", &T::radius_y),
                 field("angle", &T::angle), field("roundness", &T::roundness), field("feather", &T::feather),
                 field("blur", &T::blur));
};
template <>
struct Record<algo::filters::SpinPin> {
  using T = algo::filters::SpinPin;
  static constexpr std::string_view name = "SpinPin";
  static constexpr auto fields =
      field_list(field("x", &T::x), field("y", &T::y), field("radiusX", &T::radius_x), field("radiusY", &T::radius_y),
                 field("angle", &T::angle), field("blurAngle", &T::blur_angle));
};
template <>
struct Record<algo::filters::FieldPin> {
  using T = algo::filters::FieldPin;
  static constexpr std::string_view name = "FieldPin";
  static constexpr auto fields = field_list(field("x", &T::x), field("y", &T::y), field("blur", &T::blur));
};
template <>
struct Record<algo::filters::BlurPath> {
  using T = algo::filters::BlurPath;
  static constexpr std::string_view name = "BlurPath";
  // The points are a nested list, so this record relies on the codec handling a vector of float
  // pairs as well as plain floats.
  static constexpr auto fields =
      field_list(field("points", &T::points), field("speed", &T::speed), field("taper", &T::taper));
};
// These five lines keep files that include this header from instantiating the codecs themselves.
// One source file has to contain the matching explicit instantiations, otherwise uses fail at link
// time. A new list record needs a line here only if it also gets such an instantiation, and its
// Record specialisation must come first.
extern template struct RecordCodec<algo::filters::Light>;
extern template struct RecordCodec<algo::filters::IrisPin>;
extern template struct RecordCodec<algo::filters::SpinPin>;
extern template struct RecordCodec<algo::filters::FieldPin>;
extern template struct RecordCodec<algo::filters::BlurPath>;
}  // namespace ostrel::base::json
