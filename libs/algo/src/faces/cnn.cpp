/*
 * Runs a small convolutional network over a BGR image and returns four output maps at each of
 * three scales. parse turns a binary blob into the layer list, and network takes the layers by
 * fixed position, so their order in the blob is part of the contract. The image goes through
 * patch_gather, a chain of convolutions and poolings, and a coarse-to-fine merge before the output
 * heads. Blobs are stored row by row with the channels of a pixel side by side. A shape that does
 * not fit yields nullopt, which is passed up to the caller.
 */
#include "ostrel/algo/faces/cnn.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::faces::cnn {

namespace {

constexpr char MAGIC[8] = {'Q', 'V', 'F', 'A', 'C', 'E', '1', '\0'};
// Number of output values above which conv spreads its rows over threads.
constexpr std::size_t PARALLEL_VALUES = 65536;

// Expands a 16-bit half float: 0x3C00 gives 1 and 0xC000 gives -2. Exponent 0 has no implicit
// leading 1, and exponent 31 stands for infinity or NaN.
float half_to_float(std::uint16_t h) {
  const float sign = (h & 0x8000u) ? -1.0f : 1.0f;
  const unsigned e = (h >> 10) & 31u, m = h & 1023u;
  if (e == 0) return sign * std::ldexp(static_cast<float>(m), -24);
  if (e == 31) return m == 0 ? sign * std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  return sign * std::ldexp(1.0f + static_cast<float>(m) / 1024.0f, static_cast<int>(e) - 15);
}

// Little-endian reader. pos_ never passes the end, so the size subtractions cannot wrap, and a
// failed read leaves the position unchanged.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> b) : bytes_(b) {}
  bool u16(std::uint16_t& v) {
    if (bytes_.size() - pos_ < 2) return false;
    v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool u8(std::uint8_t& v) {
    if (bytes_.size() - pos_ < 1) return false;
    v = bytes_[pos_++];
    return true;
  }
  bool halves(std::size_t n, std::vector<float>& out) {
    // Dividing the remaining bytes avoids an overflow of 2 * n, and testing before resize stops a
    // false count from causing a large allocation.
    if ((bytes_.size() - pos_) / 2 < n) return false;
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = half_to_float(static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8)));
      pos_ += 2;
    }
    return true;
  }
  bool skip(std::size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<Layer>> parse(std::span<const std::uint8_t> blob) {
  if (blob.size() < sizeof MAGIC || std::memcmp(blob.data(), MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  Cursor c(blob);
  c.skip(sizeof MAGIC);
  std::uint16_t count = 0;
  if (!c.u16(count) || count != LAYER_COUNT) return std::nullopt;
  std::vector<Layer> layers(count);
  for (Layer& l : layers) {
    std::uint16_t in = 0, out = 0;
    std::uint8_t kind = 0;
    if (!c.u16(in) || !c.u16(out) || !c.u8(kind)) return std::nullopt;
    l.inputs = in;
    l.outputs = out;
    l.depthwise = kind == 1;
    // A depthwise layer filters each channel separately, so it cannot change their number.
    if (l.depthwise && in != out) return std::nullopt;
    // Depthwise layers hold a 3 by 3 kernel per channel, pointwise ones a weight per input and
    // output: 64 channels need 576 values, 64 to 32 need 2048.
    const std::size_t n = l.depthwise ? 9 * l.inputs : l.outputs * l.inputs;
    if (!c.halves(n, l.weights) || !c.halves(l.outputs, l.bias)) return std::nullopt;
  }
  // Leftover bytes mean the layout was misread, so the whole blob is refused.
  if (!c.at_end()) return std::nullopt;
  return layers;
}

// Applies a 1 by 1 or a depthwise 3 by 3 convolution, keeping width and height. in.data must hold
// height * width * channels values.
std::optional<Blob> conv(const Blob& in, const Layer& layer, bool relu) {
  if (in.channels != layer.inputs) return std::nullopt;
  const std::size_t ci = in.channels, co = layer.outputs, w = in.width, h = in.height;
  if (layer.bias.size() < co || layer.weights.size() < (layer.depthwise ? 9 * ci : co * ci)) return std::nullopt;
  Blob out{std::vector<float>(h * w * co), h, w, co};
  // Pointwise weights input-major, so that each input value updates all outputs in one contiguous
  // run the compiler vectorises; every output still sums its inputs in order before the bias.
  std::vector<float> by_input;
  if (!layer.depthwise) {
    // With 2 inputs and 3 outputs, the weight from input 1 to output 0 moves from index 1 to index
    // 3.
    by_input.resize(ci * co);
    for (std::size_t k = 0; k < co; ++k)
      for (std::size_t c = 0; c < ci; ++c) by_input[c * co + k] = layer.weights[k * ci + c];
  }
  const float* bias = layer.bias.data();
  // Each row writes only its own slice of out, so ranges of rows can run at the same time.
  const auto rows = [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      float* __restrict o = out.data.data() + y * w * co;
      if (!layer.depthwise) {
        const float* px = in.data.data() + y * w * ci;
        for (std::size_t x = 0; x < w; ++x, o += co, px += ci) {
          std::fill(o, o + co, 0.0f);
          for (std::size_t c = 0; c < ci; ++c) {
            const float v = px[c];
            const float* __restrict wt = by_input.data() + c * co;
            for (std::size_t k = 0; k < co; ++k) o[k] += v * wt[k];
          }
          for (std::size_t k = 0; k < co; ++k) o[k] = bias[k] + o[k];
        }
      } else {
        // Taps outside the input are skipped: zero padding of one pixel.
        const std::size_t ky0 = y == 0 ? 1 : 0, ky1 = y + 1 == h ? 2 : 3;
        for (std::size_t x = 0; x < w; ++x, o += co) {
          // In a blob one pixel wide both limits apply and only the middle column of taps is used.
          const std::size_t kx0 = x == 0 ? 1 : 0, kx1 = x + 1 == w ? 2 : 3;
          std::copy(bias, bias + co, o);
          for (std::size_t ky = ky0; ky < ky1; ++ky) {
            for (std::size_t kx = kx0; kx < kx1; ++kx) {
              const float* __restrict px = in.data.data() + ((y + ky - 1) * w + (x + kx - 1)) * ci;
              // Depthwise weights are ordered by tap, then channel, so one tap covers all channels
              // in a contiguous run.
              const float* __restrict tap = layer.weights.data() + (ky * 3 + kx) * ci;
              for (std::size_t c = 0; c < co; ++c) o[c] += px[c] * tap[c];
            }
          }
        }
      }
      if (relu) {
        float* r = out.data.data() + y * w * co;
        // max(v, 0) that also turns a NaN into 0.
        for (std::size_t i = 0; i < w * co; ++i) r[i] = r[i] > 0.0f ? r[i] : 0.0f;
      }
    }
  };
  if (out.data.size() > PARALLEL_VALUES) {
    base::parallel_for_ranges(h, 1, rows);
  } else {
    rows(0, h);
  }
  return out;
}

// Chains four layers, with relu after the second and fourth only. l must hold at least four.
std::optional<Blob> unit(const Blob& input, std::span<const Layer> l) {
  auto a = conv(input, l[0], false);
  if (!a) return std::nullopt;
  auto b = conv(*a, l[1], true);
  if (!b) return std::nullopt;
  auto c = conv(*b, l[2], false);
  if (!c) return std::nullopt;
  return conv(*c, l[3], true);
}

std::optional<Blob> conv_dp(const Blob& input, std::span<const Layer> l) {
  auto a = conv(input, l[0], false);
  if (!a) return std::nullopt;
  return conv(*a, l[1], true);
}

// Doubles small by repeating pixels and adds it to a copy of big: pixel (5, 3) receives (2, 1).
// Sizes must match exactly.
std::optional<Blob> up_add(const Blob& small, const Blob& big) {
  if (big.height != 2 * small.height || big.width != 2 * small.width || big.channels != small.channels)
    return std::nullopt;
  Blob out = big;
  const std::size_t c = big.channels;
  for (std::size_t y = 0; y < big.height; ++y)
    for (std::size_t x = 0; x < big.width; ++x)
      for (std::size_t k = 0; k < c; ++k)
        out.data[(y * big.width + x) * c + k] += small.data[((y / 2) * small.width + x / 2) * c + k];
  return out;
}

// Takes the maximum of 2 by 2 blocks. An odd last row or column is dropped, except that a size of
// 1 stays 1 and the absent neighbour is skipped.
Blob max_pool(const Blob& in) {
  Blob out;
  out.height = std::max<std::size_t>(1, in.height / 2);
  out.width = std::max<std::size_t>(1, in.width / 2);
  out.channels = in.channels;
  // Starting from minus infinity lets any ordinary value replace it; NaN inputs compare false and
  // are passed over.
  out.data.assign(out.height * out.width * out.channels, -std::numeric_limits<float>::infinity());
  for (std::size_t y = 0; y < out.height; ++y)
    for (std::size_t x = 0; x < out.width; ++x)
      for (std::size_t dy = 0; dy < 2; ++dy)
        for (std::size_t dx = 0; dx < 2; ++dx) {
          const std::size_t sy = 2 * y + dy, sx = 2 * x + dx;
          if (sy >= in.height || sx >= in.width) continue;
          for (std::size_t c = 0; c < in.channels; ++c) {
            const float v = in.data[(sy * in.width + sx) * in.channels + c];
            float& o = out.data[(y * out.width + x) * out.channels + c];
            if (v > o || (std::isnan(o) && !std::isnan(v))) o = v;
          }
        }
  return out;
}

// Gathers the 3 by 3 BGR neighbourhood of every second pixel into 27 channels; the other 5 stay 0.
Blob patch_gather(std::span<const std::array<float, 3>> bgr, std::size_t hs, std::size_t ws) {
  Blob out;
  // Half the height after rounding up to a multiple of 32: 100 becomes 128 and gives 64. Multiples
  // of 16 survive the four later halvings without remainder, which up_add depends on.
  out.height = (hs + 31) / 32 * 16;
  out.width = (ws + 31) / 32 * 16;
  out.channels = 32;
  out.data.assign(out.height * out.width * 32, 0.0f);
  for (std::size_t y = 0; y < out.height; ++y) {
    for (std::size_t x = 0; x < out.width; ++x) {
      float* o = out.data.data() + (y * out.width + x) * 32;
      for (int dy = -1; dy <= 1; ++dy) {
        const std::int64_t sy = 2 * static_cast<std::int64_t>(y) + dy;
        // Neighbours outside the image are left at 0, which also fills the area added by rounding
        // up.
        if (sy < 0 || sy >= static_cast<std::int64_t>(hs)) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int64_t sx = 2 * static_cast<std::int64_t>(x) + dx;
          if (sx < 0 || sx >= static_cast<std::int64_t>(ws)) continue;
          const auto& p = bgr[static_cast<std::size_t>(sy) * ws + static_cast<std::size_t>(sx)];
          // Channels run by row, column, then colour: dy = 0 and dx = 1 start at 3 * (3 * 1 + 2) =
          // 15.
          const std::size_t base = 3 * (3 * static_cast<std::size_t>(dy + 1) + static_cast<std::size_t>(dx + 1));
          for (int c = 0; c < 3; ++c) o[base + c] = p[c];
        }
      }
    }
  }
  return out;
}

std::optional<std::array<LevelHeads, 3>> network(std::span<const Layer> l, std::span<const std::array<float, 3>> bgr,
                                                 std::size_t hs, std::size_t ws) {
  if (l.size() != LAYER_COUNT || bgr.size() < hs * ws) return std::nullopt;
  // Once a step fails, x stays empty and the steps after it are skipped.
  std::optional<Blob> x = conv(patch_gather(bgr, hs, ws), l[0], true);
  if (x) x = conv(*x, l[1], false);
  if (x) x = conv(*x, l[2], true);
  if (x) x = unit(max_pool(*x), l.subspan(3, 4));
  if (x) x = unit(*x, l.subspan(7, 4));
  // These three are kept apart because the finer two are needed again in the merge below.
  std::optional<Blob> c8, c16, c32;
  if (x) c8 = unit(max_pool(*x), l.subspan(11, 4));
  if (c8) c16 = unit(max_pool(*c8), l.subspan(15, 4));
  if (c16) c32 = unit(max_pool(*c16), l.subspan(19, 4));
  if (!c32) return std::nullopt;
  // The merge must run from coarse to fine, since each result is enlarged and added to the next
  // finer map.
  std::optional<Blob> p32 = conv_dp(*c32, l.subspan(27, 2));
  if (!p32) return std::nullopt;
  std::optional<Blob> s16 = up_add(*p32, *c16);
  std::optional<Blob> p16 = s16 ? conv_dp(*s16, l.subspan(25, 2)) : std::nullopt;
  if (!p16) return std::nullopt;
  std::optional<Blob> s8 = up_add(*p16, *c8);
  std::optional<Blob> p8 = s8 ? conv_dp(*s8, l.subspan(23, 2)) : std::nullopt;
  if (!p8) return std::nullopt;
  // Finest first; the heads are returned in this order.
  const Blob* levels[3] = {&*p8, &*p16, &*p32};
  std::array<LevelHeads, 3> heads;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto head = [&](std::size_t first, std::size_t channels) -> std::optional<Blob> {
      // Each scale has its own pair of layers in a head: first = 29 uses 29 and 30 for k = 0, and
      // 31 and 32 for k = 1.
      auto a = conv(*levels[k], l[first + 2 * k], false);
      if (!a) return std::nullopt;
      auto b = conv(*a, l[first + 1 + 2 * k], false);
      // Checking the channel count here guarantees callers maps with 1, 4, 1 and 10 values per
      // position.
      if (!b || b->channels != channels) return std::nullopt;
      return b;
    };
    auto sa = head(29, 1), box = head(35, 4), sb = head(41, 1), lm = head(47, 10);
    if (!sa || !box || !sb || !lm) return std::nullopt;
    heads[k] = {std::move(*sa), std::move(*box), std::move(*sb), std::move(*lm)};
  }
  return heads;
}

}  // namespace ostrel::algo::faces::cnn
