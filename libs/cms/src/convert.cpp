// Whole buffers through a transform: serial below 16,384 pixels, in chunks of 8,192 on the pool
// above. The core is chosen once per buffer; each loop below computes exactly what eval_fast
// computes for its core, specialised by input and output count.
#include <cstring>

#include "clut_batch.hpp"
#include "core_eval.hpp"
#include "lanes.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

// Twice CHUNK, so a buffer that goes to the pool is split into at least two chunks.
constexpr std::size_t SERIAL_BELOW = 16384;
constexpr std::size_t CHUNK = 8192;

// Strides count samples, not bytes. This has to run before extras_of, whose unsigned subtractions
// would wrap round if a stride were below its channel count.
void check_strides(const Transform& t, std::size_t source_stride, std::size_t destination_stride) {
  if (source_stride < t.in_channels || destination_stride < t.out_channels)
    base::panic("pixel stride smaller than the channel count");
}

// The number of samples after the colour channels that both pixels have room for: three channels
// to four with strides 4 and 5 gives min(5 - 4, 4 - 3) = 1, and a destination stride of 4 gives 0.
std::size_t extras_of(const Transform& t, std::size_t source_stride, std::size_t destination_stride, bool keep) {
  return keep ? std::min(destination_stride - t.out_channels, source_stride - t.in_channels) : 0;
}

using detail::quantize8;

// NaN fails the first comparison and becomes 0. Adding 0.5 before the truncating cast rounds to
// nearest: 0.5 gives 32767.5 + 0.5 = 32768, and 1 gives 65535.5, cut to 65535.
std::uint16_t quantize16(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
}

// Samples of type T in a byte buffer of any alignment, read and written through memcpy, so the
// loops run on the caller's bytes without copies.
template <class T>
struct InBytes {
  const std::uint8_t* p;
  T operator[](std::size_t i) const {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
  }
  // Advances by samples, as pointer arithmetic on T would, so one loop body serves both pointers
  // and views.
  InBytes operator+(std::size_t n) const { return {p + n * sizeof(T)}; }
};

// The writing side. A T& must refer to an aligned object, so indexing returns a small proxy whose
// assignment copies the sample's bytes; it can be written but not read.
template <class T>
struct OutBytes {
  struct Ref {
    std::uint8_t* q;
    Ref& operator=(T v) {
      std::memcpy(q, &v, sizeof(T));
      return *this;
    }
  };
  std::uint8_t* p;
  Ref operator[](std::size_t i) const { return {p + i * sizeof(T)}; }
  OutBytes operator+(std::size_t n) const { return {p + n * sizeof(T)}; }
};

// Per pixel: `colour` converts the colour channels, then the extra channels are copied. S and D
// are sample pointers or byte views.
template <class S, class D, class F>
void each_pixel(S source, std::size_t source_stride, D destination, std::size_t destination_stride,
                std::size_t pixels, std::size_t in, std::size_t out, std::size_t extras, F&& colour) {
  for (std::size_t p = 0; p < pixels; ++p) {
    const S s = source + p * source_stride;
    const D d = destination + p * destination_stride;
    colour(s, d);
    // Extras shift when the channel counts differ: with 3 in and 4 out, source sample 3 lands in
    // destination sample 4.
    for (std::size_t k = 0; k < extras; ++k) d[out + k] = s[in + k];
  }
}

// The output step in lanes: N outputs, with or without output tables.
template <std::size_t N, bool TABLES>
inline detail::V4 finish_lanes(const Transform& t, detail::V4 core) {
  // out_tables is dereferenced here, so TABLES may be true only when it is set, which run_lanes
  // sees to.
  if constexpr (TABLES) {
    return detail::out_tables_lanes<N>(*t.out_tables, core);
  } else {
    return core;
  }
}

// A table core of 3 or 4 inputs and 3 or 4 outputs: eval_fast in lanes. 8-bit pixels find their
// cells in the step tables, the others compute them; float results are stored as they come,
// integer ones quantised.
template <std::size_t INPUTS, std::size_t N, bool TABLES, class T, class S, class D>
void clut_lanes(const Transform& t, S source, std::size_t ss, D destination, std::size_t ds, std::size_t pixels,
                std::size_t extras) {
  const Clut& table = std::get<Core::Clut>(t.core.v).table;
  const float* d = table.data().data();
  const detail::Grid grid = detail::grid_lanes<INPUTS>(table);
  // The tetrahedron spans the last three inputs. With four, input 0 stays outside it and becomes a
  // blend between two slices, as in Clut::eval.
  const std::size_t steps[3] = {grid.strides[INPUTS - 3], grid.strides[INPUTS - 2], grid.strides[INPUTS - 1]};
  const GridStep* lut8[INPUTS] = {};
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    for (std::size_t i = 0; i < INPUTS; ++i) lut8[i] = t.clut_lut8[i].data();
  }
  each_pixel(source, ss, destination, ds, pixels, INPUTS, N, extras, [&](const S s, const D o) {
    std::size_t base = 0;
    float r[3], k_frac = 0.0f;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      // Each 8-bit code has its node offset and fraction worked out beforehand, so finding the
      // cell is a sum of table reads.
      for (std::size_t i = 0; i < INPUTS; ++i) base += lut8[i][s[i]].node_offset;
      for (std::size_t i = 0; i < 3; ++i) r[i] = lut8[INPUTS - 3 + i][s[INPUTS - 3 + i]].frac;
      if constexpr (INPUTS == 4) k_frac = lut8[0][s[0]].frac;
    } else {
      detail::V4 x = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                      INPUTS == 4 ? static_cast<float>(s[INPUTS - 1]) : 0.0f};
      if constexpr (std::is_same_v<T, std::uint16_t>) x = x / 65535.0f;
      const detail::Cells cells = detail::cells_lanes<INPUTS>(x, grid);
      base = cells.base;
      for (std::size_t i = 0; i < 3; ++i) r[i] = cells.frac[INPUTS - 3 + i];
      k_frac = cells.frac[0];
    }
    detail::V4 core;
    if constexpr (INPUTS == 3) {
      core = detail::tetra_lanes<N>(d, base, steps, r);
    } else {
      core = detail::tetra4_lanes<N>(d, base, grid.strides[0], k_frac, steps, r);
    }
    const detail::V4 v = finish_lanes<N, TABLES>(t, core);
    if constexpr (std::is_same_v<T, float>) {
      for (std::size_t c = 0; c < N; ++c) o[c] = v[c];
    } else {
      const detail::V4i q = detail::quantize_lanes(v, std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f);
      for (std::size_t c = 0; c < N; ++c) o[c] = static_cast<T>(q[c]);
    }
  });
}

// Runs the lane loop when the core is a table of 3 or 4 inputs and 3 or 4 outputs; false when it
// is not.
template <class T, class S, class D>
bool run_lanes(const Transform& t, S s, std::size_t ss, D d, std::size_t ds, std::size_t pixels, std::size_t extras) {
  // A core that does not fit is turned down before the destination is touched, so the caller can
  // go on to its own loop.
  const auto* c = std::get_if<Core::Clut>(&t.core.v);
  if (!c) return false;
  const std::size_t inputs = c->table.inputs(), outputs = c->table.outputs();
  if ((inputs != 3 && inputs != 4) || (outputs != 3 && outputs != 4)) return false;
  const auto run = [&]<std::size_t I, std::size_t N>() {
#if defined(OSTREL_CMS_BATCH)
    // clut_batch adds element offsets in signed 32-bit lanes, so a table of 2^31 floats or more
    // stays with clut_lanes, whose offsets are size_t.
    if (detail::has_avx2() && c->table.data().size() < (std::size_t{1} << 31)) {
      if (t.out_tables) {
        detail::clut_batch<I, N, true, T>(t, s, ss, d, ds, pixels, extras);
      } else {
        detail::clut_batch<I, N, false, T>(t, s, ss, d, ds, pixels, extras);
      }
      return;
    }
#endif
    if (t.out_tables) {
      clut_lanes<I, N, true, T>(t, s, ss, d, ds, pixels, extras);
    } else {
      clut_lanes<I, N, false, T>(t, s, ss, d, ds, pixels, extras);
    }
  };
  if (inputs == 3 && outputs == 3) run.template operator()<3, 3>();
  if (inputs == 3 && outputs == 4) run.template operator()<3, 4>();
  if (inputs == 4 && outputs == 3) run.template operator()<4, 3>();
  if (inputs == 4 && outputs == 4) run.template operator()<4, 4>();
  return true;
}

// Runs worker(first pixel, pixel count) over the buffer, serially below 16,384 pixels and in
// chunks of 8,192 on the pool above.
template <class F>
void par_rows(std::size_t pixels, F&& worker) {
  if (pixels < SERIAL_BELOW) {
    worker(std::size_t{0}, pixels);
    return;
  }
  // Rounds up so that the remainder gets a chunk: 20,000 pixels make three, of 8,192, 8,192 and
  // 3,616. Workers may run at the same time, so each must write only to its own pixel range.
  const std::size_t chunks = (pixels + CHUNK - 1) / CHUNK;
  base::parallel_for(chunks, [&](std::size_t i) {
    const std::size_t first = i * CHUNK;
    worker(first, std::min(CHUNK, pixels - first));
  });
}

// A shaper core of three inputs and outputs on 8-bit pixels through its byte steps: the input
// tables, the matrix as apply_matrix computes it (each lane a row, its terms added in column
// order), then each output's byte looked up.
void shaper_bytes(const Transform& t, const std::uint8_t* source, std::size_t ss, std::uint8_t* destination,
                  std::size_t ds, std::size_t pixels, std::size_t extras) {
  using detail::V4;
  using V4i = detail::V4i;
  // Three entries are read, one per channel, so the caller checks first that byte_steps is not
  // empty.
  const ByteSteps* st = t.byte_steps.data();
  const auto& matrix = std::get<Core::Shaper>(t.core.v).matrix;
  V4 col[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, off = {0, 0, 0, 0};
  const bool mixed = matrix.has_value();
  if (mixed) {
    const std::vector<float>& m = matrix->m;
    // The matrix is stored by rows, so column c is m[c], m[3 + c], m[6 + c]; as a vector it can be
    // scaled by one input and added to all three outputs at once.
    for (std::size_t c = 0; c < 3; ++c) col[c] = V4{m[c], m[3 + c], m[6 + c], 0.0f};
    off = V4{matrix->offset[0], matrix->offset[1], matrix->offset[2], 0.0f};
  }
  const V4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  const V4 span = {static_cast<float>(ByteSteps::SPAN), static_cast<float>(ByteSteps::SPAN),
                   static_cast<float>(ByteSteps::SPAN), static_cast<float>(ByteSteps::SPAN)};
  // Starts from the stretch's byte and adds one if x has reached e.next: with byte 10 and next
  // 0.2, x = 0.19 gives 10 and x = 0.2 gives 11. Where more is set it climbs on through from,
  // whose entry q + 1 is the least x for byte q + 1, and ends at the first threshold above x.
  const auto out = [](const ByteSteps& s, float x, std::int32_t i) -> std::uint8_t {
    const ByteSteps::Stretch& e = s.stretch[static_cast<std::size_t>(i)];
    unsigned q = e.byte + (x >= e.next ? 1u : 0u);
    // A stretch of more than one step: only the darkest of a steep output.
    if (e.more) [[unlikely]]
      while (x >= s.from[q + 1]) ++q;
    return static_cast<std::uint8_t>(q);
  };
  each_pixel(source, ss, destination, ds, pixels, 3, 3, extras, [&](const std::uint8_t* px, std::uint8_t* o) {
    const float i0 = st[0].input[px[0]], i1 = st[1].input[px[1]], i2 = st[2].input[px[2]];
    V4 v = {i0, i1, i2, 0.0f};
    if (mixed) {
      v = off;
      // Float addition depends on its order, so the terms must be added to the offset in this
      // sequence to match apply_matrix; a last-bit difference at a threshold could change the
      // output byte.
      v = v + i0 * col[0];
      v = v + i1 * col[1];
      v = v + i2 * col[2];
    }
    // Clamped to 0..1 (the values are finite), then the stretch each falls in.
    v = v > zero ? v : zero;
    v = v < one ? v : one;
    // The conversion truncates, so v = 1 yields index SPAN itself and stretch needs an entry
    // there.
    const V4i at = __builtin_convertvector(v * span, V4i);
    o[0] = out(st[0], v[0], at[0]);
    o[1] = out(st[1], v[1], at[1]);
    o[2] = out(st[2], v[2], at[2]);
  });
}

}  // namespace

// Goes from the most specialised loop to the most general: table lanes, byte steps, a shaper in
// floats, then eval_fast. Strides, extras and pixel count are settled by the caller.
void Transform::run_u8(const std::uint8_t* source, std::size_t ss, std::uint8_t* destination, std::size_t ds,
                       std::size_t pixels, std::size_t extras) const {
  // A table core of other output counts computes from code / 255 exactly what its step tables give.
  if (run_lanes<std::uint8_t>(*this, source, ss, destination, ds, pixels, extras)) return;
  if (!byte_steps.empty()) {
    shaper_bytes(*this, source, ss, destination, ds, pixels, extras);
    return;
  }
  if (const auto* s = std::get_if<Core::Shaper>(&core.v)) {
    const MatrixF32* matrix = s->matrix ? &*s->matrix : nullptr;
    each_pixel(source, ss, destination, ds, pixels, in_channels, out_channels, extras,
               [&](const std::uint8_t* px, std::uint8_t* o) {
                 // The buffers hold 16 values, which caps the channel counts; in is zeroed so that
                 // entries past in_channels are defined.
                 float in[16] = {}, mid[16], out[16];
                 for (std::size_t i = 0; i < in_channels; ++i) {
                   in[i] = s->lut8.empty() ? static_cast<float>(px[i]) / 255.0f : s->lut8[i][px[i]];
                 }
                 transform::apply_matrix(matrix, in, mid, in_channels);
                 finish(mid, out);
                 for (std::size_t c = 0; c < out_channels; ++c) o[c] = quantize8(out[c]);
               });
    return;
  }
  each_pixel(source, ss, destination, ds, pixels, in_channels, out_channels, extras,
             [&](const std::uint8_t* px, std::uint8_t* o) {
               float in[16] = {}, out[16];
               for (std::size_t i = 0; i < in_channels; ++i) in[i] = static_cast<float>(px[i]) / 255.0f;
               eval_fast(in, out);
               for (std::size_t c = 0; c < out_channels; ++c) o[c] = quantize8(out[c]);
             });
}

// Has no shaper shortcut as run_u8 does: a core that run_lanes turns down goes through eval_fast
// one pixel at a time.
void Transform::run_u16(const std::uint16_t* source, std::size_t ss, std::uint16_t* destination, std::size_t ds,
                        std::size_t pixels, std::size_t extras) const {
  if (run_lanes<std::uint16_t>(*this, source, ss, destination, ds, pixels, extras)) return;
  each_pixel(source, ss, destination, ds, pixels, in_channels, out_channels, extras,
             [&](const std::uint16_t* px, std::uint16_t* o) {
               float in[16] = {}, out[16];
               for (std::size_t i = 0; i < in_channels; ++i) in[i] = static_cast<float>(px[i]) / 65535.0f;
               eval_fast(in, out);
               for (std::size_t c = 0; c < out_channels; ++c) o[c] = quantize16(out[c]);
             });
}

void Transform::run_f32(const float* source, std::size_t ss, float* destination, std::size_t ds, std::size_t pixels,
                        std::size_t extras) const {
  // This test has to come before run_lanes, or a table core would take the fast path although full
  // precision was asked for. The pipeline reads and writes the caller's samples directly, and its
  // results are not clamped here.
  if (options.full_precision || std::holds_alternative<Core::Pipeline>(core.v)) {
    each_pixel(source, ss, destination, ds, pixels, in_channels, out_channels, extras,
               [&](const float* px, float* o) { pipeline.eval(px, o); });
    return;
  }
  if (run_lanes<float>(*this, source, ss, destination, ds, pixels, extras)) return;
  each_pixel(source, ss, destination, ds, pixels, in_channels, out_channels, extras,
             [&](const float* px, float* o) {
               float in[16] = {}, out[16];
               std::copy_n(px, in_channels, in);
               eval_fast(in, out);
               std::copy_n(out, out_channels, o);
             });
}

// Converts in place: the first out_channels samples of each pixel are overwritten with the result,
// so the stride must fit the larger channel count. Samples beyond them keep their old values; with
// 3 in, 1 out and stride 4, samples 1 to 3 stay. A trailing partial pixel is left alone.
void Transform::apply(std::span<float> pixels, std::size_t stride) const {
  if (stride < std::max(in_channels, out_channels)) base::panic("stride too small");
  const bool exact = options.full_precision || std::holds_alternative<Core::Pipeline>(core.v);
  const std::size_t count = pixels.size() / stride;
  float* data = pixels.data();
  par_rows(count, [&](std::size_t first, std::size_t n) {
    for (std::size_t p = first; p < first + n; ++p) {
      float* px = data + p * stride;
      float in[16] = {}, out[16];
      std::copy_n(px, in_channels, in);
      if (exact) {
        pipeline.eval(in, out);
      } else {
        eval_fast(in, out);
      }
      std::copy_n(out, out_channels, px);
    }
  });
}

// Converts as many whole pixels as both buffers hold: 4,000 source samples at stride 4 and 2,700
// destination samples at stride 3 give min(900, 1,000) = 900.
void Transform::convert_u8(std::span<const std::uint8_t> source, std::size_t ss, std::span<std::uint8_t> destination,
                           std::size_t ds, bool keep_extras) const {
  check_strides(*this, ss, ds);
  const std::size_t extras = extras_of(*this, ss, ds, keep_extras);
  const std::size_t pixels = std::min(destination.size() / ds, source.size() / ss);
  par_rows(pixels, [&](std::size_t first, std::size_t n) {
    run_u8(source.data() + first * ss, ss, destination.data() + first * ds, ds, n, extras);
  });
}

void Transform::convert_f32(std::span<const float> source, std::size_t ss, std::span<float> destination,
                            std::size_t ds, bool keep_extras) const {
  check_strides(*this, ss, ds);
  const std::size_t extras = extras_of(*this, ss, ds, keep_extras);
  const std::size_t pixels = std::min(destination.size() / ds, source.size() / ss);
  // run_f32 chooses between the pipeline and the fast loops inside each chunk, from options and
  // core alone, so all chunks take the same route.
  par_rows(pixels, [&](std::size_t first, std::size_t n) {
    run_f32(source.data() + first * ss, ss, destination.data() + first * ds, ds, n, extras);
  });
}

// Converts each source and destination pair as one task; a pair is not split further. Span sizes
// are in bytes, strides in samples of the given type. Destinations must not overlap, since the
// tasks may run at the same time.
void Transform::convert_bytes_many(
    SampleType type, std::vector<std::pair<std::span<const std::uint8_t>, std::span<std::uint8_t>>> pairs,
    std::size_t ss, std::size_t ds, bool keep_extras) const {
  check_strides(*this, ss, ds);
  const std::size_t extras = extras_of(*this, ss, ds, keep_extras);
  base::parallel_for(pairs.size(), [&](std::size_t i) {
    const auto [source, destination] = pairs[i];
    const auto run = [&]<class T>(T*) {
      // Bytes become samples, then whole pixels: 1,000 bytes of 16-bit samples at stride 3 are 500
      // samples and 166 pixels.
      const std::size_t pixels = std::min(destination.size() / sizeof(T) / ds, source.size() / sizeof(T) / ss);
      const bool exact = std::is_same_v<T, float> && options.full_precision;
      if (!exact && run_lanes<T>(*this, InBytes<T>{source.data()}, ss, OutBytes<T>{destination.data()}, ds, pixels,
                                 extras))
        return;
      // The other cores read their samples from aligned copies, kept per worker thread so that
      // tile after tile reuses the same memory.
      thread_local std::vector<T> in, out;
      // resize keeps the capacity, so a tile no larger than earlier ones on this thread needs no
      // allocation.
      in.resize(source.size() / sizeof(T));
      out.resize(destination.size() / sizeof(T));
      std::memcpy(in.data(), source.data(), in.size() * sizeof(T));
      // The destination is loaded first because the whole of out is copied back: padding and
      // extras that the loops do not write must return with their old values.
      std::memcpy(out.data(), destination.data(), out.size() * sizeof(T));
      if constexpr (std::is_same_v<T, float>) {
        run_f32(in.data(), ss, out.data(), ds, pixels, extras);
      } else {
        run_u16(in.data(), ss, out.data(), ds, pixels, extras);
      }
      std::memcpy(destination.data(), out.data(), out.size() * sizeof(T));
    };
    switch (type) {
      case SampleType::U8:
        // Bytes need no alignment, so the loops work on the caller's buffers directly.
        run_u8(source.data(), ss, destination.data(), ds, std::min(destination.size() / ds, source.size() / ss),
               extras);
        break;
      case SampleType::U16:
        run(static_cast<std::uint16_t*>(nullptr));
        break;
      case SampleType::F32:
        run(static_cast<float*>(nullptr));
        break;
    }
  });
}

}  // namespace ostrel::cms
