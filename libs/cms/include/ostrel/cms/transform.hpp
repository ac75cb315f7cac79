#pragma once
// Colour transforms: a source profile's device-to-PCS stages linked to a destination's
// PCS-to-device stages (with the PCS conversions, the absolute-colorimetric white scaling and
// black-point compensation between them), optimised into a per-pixel core: a shaper (input curve
// tables and a matrix), a precomputed lookup table, or the whole pipeline. Immutable once built
// and shared read-only between threads.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/cms/clut.hpp"
#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/pipeline.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/types.hpp"

namespace ostrel::cms {

// The sample encodings of pixel buffers: value / 255, value / 65535, or the float itself.
enum class SampleType : std::uint8_t { U8, U16, F32 };

// The f32 copy of a matrix stage, applied in f32.
struct MatrixF32 {
  std::vector<float> m;  // rows × cols, row-major
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> offset;
};

// One 8-bit code along one input of a table core: the element offset of the node below and the
// fraction towards the next.
struct GridStep {
  std::uint32_t node_offset = 0;
  float frac = 0.0f;
};

struct Core {
  // Input curves sampled for 8-bit codes and at j/4096, then an optional matrix.
  struct Shaper {
    std::vector<std::array<float, 256>> lut8;
    std::vector<std::vector<float>> curves;  // 4097 values each
    std::optional<MatrixF32> matrix;
  };
  // The whole conversion precomputed into one table.
  struct Clut {
    cms::Clut table;
  };
  // Pixels run through the pipeline.
  struct Pipeline {};
  std::variant<Shaper, Clut, Pipeline> v;
};

namespace transform {
// The shaper core of input curves (none for an identity core) and an optional matrix stage.
Core::Shaper shaper(const std::vector<Curve>& curves, std::size_t count, const Stage::Matrix* matrix);
// Without a matrix the first n values are copied; with one, every row in f32.
void apply_matrix(const MatrixF32* matrix, const float* in, float* out, std::size_t n);
}  // namespace transform

// One channel of a shaper core for 8-bit pixels: its input at each code, and the bytes of its
// output, which the output step and rounding give as a step function of the core value. That
// function never falls, so the value's byte is the number of steps it has reached: `from` holds the
// least value of each byte (from[256] is infinite), and each of 4,096 even stretches of 0..1 the
// byte at its least value with where the next begins, and whether the stretch climbs more than one
// step. A value's byte is then looked up, not computed, and is the very byte computed.
struct ByteSteps {
  static constexpr std::size_t SPAN = 4096;
  struct Stretch {
    float next = 0.0f;  // from[byte + 1]
    std::uint8_t byte = 0;
    std::uint8_t more = 0;  // a byte past byte + 1 begins inside the stretch
  };
  std::array<float, 256> input{};
  std::array<Stretch, SPAN + 1> stretch{};
  std::array<float, 257> from{};
};

class Transform {
 public:
  Pipeline pipeline;
  std::vector<std::array<GridStep, 256>> clut_lut8;
  std::optional<std::vector<std::array<float, 4096>>> out_tables;
  Core core;
  // One per output of a shaper core of three inputs and three outputs whose matrix (if any) is
  // 3 × 3, whose tables hold finite values and whose output steps never fall; empty otherwise.
  std::vector<ByteSteps> byte_steps;
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;
  TransformOptions options;

  // The source profile's colours in the destination profile.
  static std::expected<Transform, CmsError> with_options(const Profile& source, const Profile& destination,
                                                         TransformOptions options);
  // Optimises the pipeline and chooses the core.
  static Transform from_pipeline(Pipeline pipeline, TransformOptions options);

  // One pixel: in_channels source values, out_channels destination values.
  void eval_fast(const float* source, float* destination) const;
  // The output step: 16 core values through the output tables when there are any.
  void finish(const float* core_values, float* destination) const;

  // Buffers of interleaved pixels. The strides must hold the channel counts (a Panic otherwise,
  // before any pixel is touched); extra channels after them are copied when `keep_extras` is set.
  void apply(std::span<float> pixels, std::size_t stride) const;
  void convert_u8(std::span<const std::uint8_t> source, std::size_t source_stride, std::span<std::uint8_t> destination,
                  std::size_t destination_stride, bool keep_extras) const;
  void convert_f32(std::span<const float> source, std::size_t source_stride, std::span<float> destination,
                   std::size_t destination_stride, bool keep_extras) const;
  // Many buffer pairs of raw native-endian samples, one pair per work item on the pool.
  void convert_bytes_many(SampleType type,
                          std::vector<std::pair<std::span<const std::uint8_t>, std::span<std::uint8_t>>> pairs,
                          std::size_t source_stride, std::size_t destination_stride, bool keep_extras) const;

  // The serial workers over `pixels` whole pixels.
  void run_u8(const std::uint8_t* source, std::size_t source_stride, std::uint8_t* destination,
              std::size_t destination_stride, std::size_t pixels, std::size_t extras) const;
  void run_u16(const std::uint16_t* source, std::size_t source_stride, std::uint16_t* destination,
               std::size_t destination_stride, std::size_t pixels, std::size_t extras) const;
  void run_f32(const float* source, std::size_t source_stride, float* destination, std::size_t destination_stride,
               std::size_t pixels, std::size_t extras) const;
};

using TransformPtr = std::shared_ptr<const Transform>;

namespace transform {

// The source's device-to-PCS stages, the PCS adjustment, the destination's PCS-to-device stages.
std::expected<std::vector<Stage>, CmsError> link_stages(const Profile& source, const Profile& destination,
                                                        Intent intent, bool bpc);
// The luminance Y (0..0.5) of the profile's darkest colour for the intent.
std::expected<double, CmsError> black_point(const Profile& profile, Intent intent);
// The device values of paper white, for the spaces that have one.
std::optional<std::vector<float>> device_white(ColorSpace space);
// A shared transform from the process-wide cache, keyed by the two content hashes and the options.
std::expected<TransformPtr, CmsError> cached(const Profile& source, const Profile& destination,
                                             TransformOptions options);

}  // namespace transform

}  // namespace ostrel::cms
