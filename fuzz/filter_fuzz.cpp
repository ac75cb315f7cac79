// Filter runs with arbitrary parameters: the bytes pick a variant and fill its numbers (NaN,
// infinities and huge values included), the list records are read from JSON when the input holds
// some, and the run goes over a small surface. No run may crash or give a tile of the wrong size.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/raster/surface.hpp"

using namespace ostrel;
namespace json = ostrel::base::json;

namespace {

// Turns the input into one filter run: a cursor hands out floats and bytes from the front, and the
// entry point spends them in order on the variant, its parameters, the pixel format, the pixels
// and the area. Once the input runs dry the cursor gives zeros, so a short input still makes a
// complete run. Fewer than four bytes left give a zero float but stay available to byte reads.
// Input opening with a brace goes to the JSON record readers instead.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  float f() {
    float v = 0;
    if (n >= 4) {
      std::memcpy(&v, p, 4);
      p += 4, n -= 4;
    }
    return v;
  }
  std::uint8_t b() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Such input never reaches a filter, even when the parse fails. The brace is byte 123, which
  // would pick variant 3 (123 % 20); bytes 3, 23 or 43 still reach that one.
  if (size && data[0] == '{') {
    if (auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
      (void)json::read<algo::filters::Light>(*v);
      (void)json::read<algo::filters::IrisPin>(*v);
      (void)json::read<algo::filters::SpinPin>(*v);
      (void)json::read<algo::filters::FieldPin>(*v);
      (void)json::read<algo::filters::BlurPath>(*v);
      (void)json::read<algo::filters::LightKind>(*v);
    }
    return 0;
  }
  Bytes in{data, size};
  using namespace algo::filters;
  algo::FilterParams p;
  // Braced lists evaluate left to right, so the reads follow the order written here and the same
  // bytes rebuild the same filter.
  switch (in.b() % 20) {
    case 0: p = GaussianBlur{in.f()}; break;
    case 1: p = BoxBlur{in.f()}; break;
    case 2: p = MotionBlur{in.f(), in.f()}; break;
    case 3: p = RadialBlur{in.f(), RadialMethod(in.b() % 2), RadialQuality(in.b() % 3), in.f(), in.f()}; break;
    case 4: p = SurfaceBlur{in.f(), in.f()}; break;
    case 5: p = UnsharpMask{in.f(), in.f(), in.f()}; break;
    case 6: p = SmartSharpen{in.f(), in.f(), in.f()}; break;
    case 7: p = HighPass{in.f()}; break;
    case 8: p = AddNoise{in.f(), Distribution(in.b() % 2), in.b() % 2 == 1, in.b()}; break;
    case 9: p = Median{in.f()}; break;
    case 10: p = DustAndScratches{in.f(), in.f()}; break;
    case 11: p = ReduceNoise{in.f(), in.f(), in.f(), in.f(), in.b() % 2 == 1}; break;
    case 12: p = SmartBlur{in.f(), in.f(), BlurQuality(in.b() % 3), SmartBlurMode(in.b() % 3)}; break;
    case 13: p = LensBlur{in.f(), in.b(), in.f(), in.f(), DepthSource(in.b() % 3), in.f(), false, in.f(), in.f(), in.f()}; break;
    case 14: p = ShapeBlur{in.f(), BlurShape(in.b() % 9)}; break;
    case 15: p = TiltShift{in.f(), in.f(), in.f(), in.f(), in.f(), in.f()}; break;
    case 16: p = IrisBlur{{IrisPin{in.f(), in.f(), in.f(), in.f(), in.f(), in.f(), in.f(), in.f()}}}; break;
    case 17: p = FieldBlur{{FieldPin{in.f(), in.f(), in.f()}, FieldPin{in.f(), in.f(), in.f()}}}; break;
    case 18: p = SpinBlur{{SpinPin{in.f(), in.f(), in.f(), in.f(), in.f(), in.f()}}}; break;
    default: p = PathBlur{{BlurPath{{{in.f(), in.f()}, {in.f(), in.f()}}, in.f(), in.f()}}}; break;
  }
  const color::PixelFormat format{color::ColorMode(in.b() % 8), color::SampleType(in.b() % 3), in.b() % 2 == 1};
  raster::Surface s(format);
  const geom::Rect canvas{0, 0, 40, 24};
  std::vector<float> px(canvas.area() * format.channels());
  // Takes one byte per sample, 40 * 24 * channels in all, before the area is chosen. With the
  // input spent, sample 7 is 259 % 256 = 3, stored as 3/255.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 37 + in.b()) % 256) / 255.0f;
  s.write_region(canvas, px);
  const geom::Rect area{in.b() % 8, in.b() % 8, 40 - in.b() % 8, 24 - in.b() % 8};
  // After a short input the area equals the canvas and the optional is empty. Errors of a kind
  // other than Failed pass as ordinary refusals.
  auto r = algo::apply_in_with(s, p, area, canvas, nullptr, in.b() % 2 ? std::optional(canvas) : std::nullopt,
                               algo::FilterCallbacks{});
  // A routine built here never gives a tile of the wrong size.
  if (!r && r.error().kind == algo::FilterError::Kind::Failed) __builtin_trap();
  return 0;
}
