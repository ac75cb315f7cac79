/*
 * Turns the JSON parameters of the core filter commands into FilterParams by looking the command
 * id up in a constant table of builder functions. params_for asks the fixed presets first, then
 * the table, then hands the id to filters_ext::params_for, so an id unknown here may still be
 * answered further along. The builders read through the helpers of readers.hpp, passing the key,
 * the fallback and, for clamped, the lower and upper bound. The table never changes, so a lookup
 * can be repeated freely.
 */
#include <array>

#include "ostrel/base/json.hpp"
#include "params.hpp"
#include "readers.hpp"

namespace ostrel::cmds::filters {
namespace {

using namespace algo::filters;
using base::json::Value;
using read::clamped;
using read::f;
using read::is;

// Wave and Offset take their edge rule from the key `wrap`. The reader needs the key passed in
// because Displace, in the extended table, keeps the same kind of value under `repeat`.
UndefinedAreas undefined_core(const Value& p) { return read::undefined(p, "wrap"); }

// Shared by Minimum and Maximum. Everything but "roundness" ends as Squareness, so a misspelt word
// does not fail.
Preserve preserve(const Value& p) { return is(p, "preserve", "roundness") ? Preserve::Roundness : Preserve::Squareness; }

using Builder = algo::FilterParams (*)(const Value&);

// The id views a string literal, so the entry owns nothing. The builder is a plain function
// pointer, which a lambda converts to only when it captures nothing: a builder can depend on its
// JSON argument alone.
struct Entry {
  std::string_view id;
  Builder build;
};

// The size is written out and must change together with the rows: a row too many does not compile,
// while a row too few would leave an entry with an empty id and a null builder. The values in each
// brace list are positional, so they must follow the field order of the filter's struct.
const std::array<Entry, 24> CORE{{
    {"filter.blur.gaussianBlur", [](const Value& p) -> algo::FilterParams { return GaussianBlur{clamped(p, "radius", 1, 0.1f, 1000)}; }},
    {"filter.blur.boxBlur", [](const Value& p) -> algo::FilterParams { return BoxBlur{clamped(p, "radius", 1, 1, 2000)}; }},
    {"filter.blur.motionBlur",
     [](const Value& p) -> algo::FilterParams { return MotionBlur{f(p, "angle", 0), clamped(p, "distance", 10, 1, 2000)}; }},
    {"filter.blur.radialBlur",
     [](const Value& p) -> algo::FilterParams {
       // Words that match no test end on the last branch: Spin for the method, Good for the
       // quality. The centre is read without clamping, so it may lie outside 0 to 1.
       return RadialBlur{clamped(p, "amount", 10, 1, 100), is(p, "method", "zoom") ? RadialMethod::Zoom : RadialMethod::Spin,
                         is(p, "quality", "draft")  ? RadialQuality::Draft
                         : is(p, "quality", "best") ? RadialQuality::Best
                                                    : RadialQuality::Good,
                         f(p, "centerX", 0.5f), f(p, "centerY", 0.5f)};
     }},
    {"filter.blur.surfaceBlur",
     [](const Value& p) -> algo::FilterParams {
       return SurfaceBlur{clamped(p, "radius", 5, 1, 100), clamped(p, "threshold", 15, 2, 255)};
     }},
    {"filter.sharpen.unsharpMask",
     [](const Value& p) -> algo::FilterParams {
       return UnsharpMask{clamped(p, "amount", 50, 1, 500), clamped(p, "radius", 1, 0.1f, 1000),
                          clamped(p, "threshold", 0, 0, 255)};
     }},
    {"filter.sharpen.smartSharpen",
     [](const Value& p) -> algo::FilterParams {
       return SmartSharpen{clamped(p, "amount", 100, 1, 500), clamped(p, "radius", 1, 0.1f, 64),
                           clamped(p, "reduceNoise", 10, 0, 100)};
     }},
    {"filter.noise.addNoise",
     [](const Value& p) -> algo::FilterParams {
       // An unknown distribution counts as uniform. The seed goes into the parameters, so it
       // travels with the filter and shows up in whatever is written out from them.
       return AddNoise{clamped(p, "amount", 12.5f, 0.1f, 400),
                       is(p, "distribution", "gaussian") ? Distribution::Gaussian : Distribution::Uniform,
                       read::boolean(p, "monochromatic", false), read::core_seed(p)};
     }},
    {"filter.noise.median", [](const Value& p) -> algo::FilterParams { return Median{clamped(p, "radius", 1, 1, 500)}; }},
    {"filter.noise.dustAndScratches",
     [](const Value& p) -> algo::FilterParams {
       return DustAndScratches{clamped(p, "radius", 1, 1, 500), clamped(p, "threshold", 0, 0, 255)};
     }},
    {"filter.pixelate.mosaic", [](const Value& p) -> algo::FilterParams { return Mosaic{clamped(p, "cellSize", 10, 2, 200)}; }},
    {"filter.stylize.emboss",
     [](const Value& p) -> algo::FilterParams {
       return Emboss{f(p, "angle", 135), clamped(p, "height", 3, 1, 100), clamped(p, "amount", 100, 1, 500)};
     }},
    {"filter.stylize.findEdges", [](const Value&) -> algo::FilterParams { return FindEdges{}; }},
    {"filter.stylize.solarize", [](const Value&) -> algo::FilterParams { return Solarize{}; }},
    {"filter.distort.twirl", [](const Value& p) -> algo::FilterParams { return Twirl{clamped(p, "angle", 50, -999, 999)}; }},
    {"filter.distort.pinch", [](const Value& p) -> algo::FilterParams { return Pinch{clamped(p, "amount", 50, -100, 100)}; }},
    {"filter.distort.spherize",
     [](const Value& p) -> algo::FilterParams {
       return Spherize{clamped(p, "amount", 100, -100, 100),
                       is(p, "mode", "horizontalOnly") ? SpherizeMode::HorizontalOnly
                       : is(p, "mode", "verticalOnly") ? SpherizeMode::VerticalOnly
                                                       : SpherizeMode::Normal};
     }},
    {"filter.distort.wave",
     [](const Value& p) -> algo::FilterParams {
       // The limits are applied while the number is still signed. A value of -3 becomes 1 here;
       // cast to unsigned first, it would turn into 4294967293 and end at 999.
       const std::int32_t generators = std::min(std::max(read::core_int(p, "generators", 5), 1), 999);
       // The wavelength ranges are shifted by one, 1 to 998 and 2 to 999, which leaves room for a
       // maximum above even the largest minimum.
       return Wave{static_cast<std::uint32_t>(generators),
                   clamped(p, "wavelengthMin", 10, 1, 998),
                   clamped(p, "wavelengthMax", 120, 2, 999),
                   clamped(p, "amplitudeMin", 5, 1, 998),
                   clamped(p, "amplitudeMax", 35, 1, 999),
                   is(p, "type", "triangle") ? WaveType::Triangle : is(p, "type", "square") ? WaveType::Square : WaveType::Sine,
                   undefined_core(p),
                   read::core_seed(p)};
     }},
    {"filter.distort.ripple",
     [](const Value& p) -> algo::FilterParams {
       return Ripple{clamped(p, "amount", 100, -999, 999),
                     is(p, "size", "small") ? RippleSize::Small : is(p, "size", "large") ? RippleSize::Large : RippleSize::Medium};
     }},
    {"filter.distort.polarCoordinates",
     [](const Value& p) -> algo::FilterParams {
       return PolarCoordinates{is(p, "mode", "polarToRectangular") ? PolarMode::PolarToRectangular
                                                                   : PolarMode::RectangularToPolar};
     }},
    {"filter.other.highPass", [](const Value& p) -> algo::FilterParams { return HighPass{clamped(p, "radius", 10, 0.1f, 1000)}; }},
    {"filter.other.minimum",
     [](const Value& p) -> algo::FilterParams { return Minimum{clamped(p, "radius", 1, 0.2f, 500), preserve(p)}; }},
    {"filter.other.maximum",
     [](const Value& p) -> algo::FilterParams { return Maximum{clamped(p, "radius", 1, 0.2f, 500), preserve(p)}; }},
    {"filter.other.offset",
     [](const Value& p) -> algo::FilterParams {
       // Both shifts are whole numbers and are passed on without a range of their own.
       return Offset{read::core_int(p, "horizontal", 0), read::core_int(p, "vertical", 0), undefined_core(p)};
     }},
}};

}  // namespace

// A preset yields ordinary parameters, for example a plain UnsharpMask, from which its own name
// can't be told. That is why the label comes along: run_filter asks here for it before falling
// back to algo::label.
std::optional<std::pair<std::string_view, algo::FilterParams>> preset(std::string_view id) {
  if (id == "filter.blur.blur") return std::pair{std::string_view("Blur"), algo::FilterParams{GaussianBlur{0.6f}}};
  if (id == "filter.blur.blurMore") {
    // A 5 by 5 kernel whose outer ring is zero. The inner weights add up to 14 (1+2+1, 2+2+2,
    // 1+2+1), the same as the scale after them, so a flat area keeps its value.
    return std::pair{std::string_view("Blur More"),
                     algo::FilterParams{Custom{{0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 2, 2, 2, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0}, 14, 0}}};
  }
  if (id == "filter.sharpen.sharpen") return std::pair{std::string_view("Sharpen"), algo::FilterParams{UnsharpMask{60, 0.5f, 0}}};
  if (id == "filter.sharpen.sharpenMore")
    return std::pair{std::string_view("Sharpen More"), algo::FilterParams{UnsharpMask{150, 0.6f, 0}}};
  // The threshold of 6 sets this one apart from the two sharpen presets above, which pass 0.
  if (id == "filter.sharpen.sharpenEdges")
    return std::pair{std::string_view("Sharpen Edges"), algo::FilterParams{UnsharpMask{100, 0.8f, 6}}};
  if (id == "filter.noise.despeckle") return std::pair{std::string_view("Despeckle"), algo::FilterParams{SurfaceBlur{2, 12}}};
  return std::nullopt;
}

// For a preset id the given parameters are ignored. The result is empty only when the whole chain
// of builders declines the id.
std::optional<algo::FilterParams> params_for(std::string_view id, const Value& params) {
  if (auto p = preset(id)) return std::move(p->second);
  // A linear search in which the first match wins, so a second row with the same id would never be
  // reached.
  for (const Entry& e : CORE) {
    if (e.id == id) return e.build(params);
  }
  return filters_ext::params_for(id, params);
}

}  // namespace ostrel::cmds::filters
