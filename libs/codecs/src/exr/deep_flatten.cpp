// Deep samples composited front to back with one alpha track per colour channel, un-premultiplied,
// and the result placed on the display window's stage.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "bytes/bytes.hpp"
#include "exr/deep_exr.hpp"
#include "hub/decoder_notes.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::deep_exr {
namespace {

// The IEEE total order as an integer key: −NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN.
std::int32_t total_order_key(float v) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // Flipping the magnitude bits of a negative float reverses the order among negatives: -2.0
  // (0xC0000000) becomes 0xBFFFFFFF and -1.0 (0xBF800000) becomes 0xC07FFFFF, so as signed
  // integers -2.0 sorts first.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// Borrowed pointers into the channel list of the image being flattened, valid only while that list
// stays unchanged; null means the channel is absent.
struct Roles {
  const DeepChannel *r = nullptr, *g = nullptr, *b = nullptr, *y = nullptr, *a = nullptr;
  const DeepChannel *ar = nullptr, *ag = nullptr, *ab = nullptr, *z = nullptr;
};

float at(const DeepChannel* c, std::uint64_t i, float missing) noexcept {
  return c && i < c->samples.size() ? c->samples[i] : missing;
}

}  // namespace

std::expected<Image, CodecError> flatten(const DeepImage& deep, const Limits& limits) {
  Roles roles;
  auto first = [&](const DeepChannel*& slot, const DeepChannel& c, std::string_view name) {
    // The first channel of a given name wins; later duplicates are ignored.
    if (!slot && c.name == name) slot = &c;
  };
  for (const DeepChannel& c : deep.channels) {
    first(roles.r, c, "R");
    first(roles.g, c, "G");
    first(roles.b, c, "B");
    first(roles.y, c, "Y");
    first(roles.a, c, "A");
    first(roles.ar, c, "AR");
    first(roles.ag, c, "AG");
    first(roles.ab, c, "AB");
    first(roles.z, c, "Z");
  }
  const bool rgb = roles.r && roles.g && roles.b;
  const bool any_alpha = roles.a || roles.ar || roles.ag || roles.ab;
  // A lone channel passes whatever its name and is drawn as grey.
  if (!rgb && !roles.y && deep.channels.size() != 1) {
    return std::unexpected(CodecError::unsupported(Format::OpenExr, "no R/G/B or Y channels in the deep part"));
  }
  const DeepChannel* grey = roles.y && !roles.y->samples.empty() ? roles.y : deep.channels.empty() ? nullptr : &deep.channels[0];
  const ChannelLayout layout = rgb ? (any_alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb)
                                   : (any_alpha ? ChannelLayout::GrayA : ChannelLayout::Gray);
  const std::uint32_t ch = channels(layout);
  const DeepChannel* cr = rgb ? roles.r : grey;
  const DeepChannel* cg = rgb ? roles.g : grey;
  const DeepChannel* cb = rgb ? roles.b : grey;
  // Each colour prefers its own alpha, then the shared A. With AR alone, red uses it while green
  // and blue have none and count as opaque below.
  const DeepChannel* alpha_r = roles.ar ? roles.ar : roles.a;
  const DeepChannel* alpha_g = roles.ag ? roles.ag : roles.a;
  const DeepChannel* alpha_b = roles.ab ? roles.ab : roles.a;
  const DeepChannel* depth = roles.z && !roles.z->samples.empty() ? roles.z : nullptr;

  const std::uint32_t width = deep.width, height = deep.height;
  auto buf = alloc_zeroed(std::uint64_t(width) * height * ch * 4);
  if (!buf) return std::unexpected(buf.error());
  std::atomic<std::uint32_t> most{0};
  // Each range writes only its own rows and keeps its own scratch vectors, so the sole state
  // shared for writing is `most`.
  base::parallel_for_ranges(height, 8, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> order;
    std::vector<std::int32_t> keys;
    std::uint32_t local_most = 0;
    for (std::size_t y = begin; y < end; ++y) {
      float* row = reinterpret_cast<float*>(buf->data()) + y * width * ch;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t p = std::uint64_t(y) * width + x;
        const std::uint64_t s0 = deep.sample_offsets[p], s1 = deep.sample_offsets[p + 1];
        const std::uint64_t n = s1 - s0;
        local_most = std::max<std::uint32_t>(local_most, static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFF)));
        // The buffer starts zeroed, so a pixel without samples stays at zero, alpha included if
        // the layout has one.
        if (n == 0) continue;
        order.resize(n);
        // Entries are indices into the whole image's sample arrays, not into this pixel's, which
        // is why the comparison subtracts `s0` to reach `keys`.
        for (std::uint64_t i = 0; i < n; ++i) order[i] = s0 + i;
        if (depth && n >= 2) {
          keys.resize(n);
          // A sample without a stored depth gets a NaN key and so sorts behind +∞.
          for (std::uint64_t i = 0; i < n; ++i) keys[i] = total_order_key(at(depth, s0 + i, std::numeric_limits<float>::quiet_NaN()));
          auto by_depth = [&](std::uint64_t a, std::uint64_t b) { return keys[a - s0] < keys[b - s0]; };
          // Both branches are stable: samples of equal depth keep their stored order, which
          // matters because compositing depends on order. Here depths 3, 1, 2 become 1, 3, 2 and
          // then 1, 2, 3.
          if (n < 21) {
            for (std::uint64_t i = 1; i < n; ++i) {
              const std::uint64_t v = order[i];
              std::uint64_t j = i;
              while (j > 0 && by_depth(v, order[j - 1])) {
                order[j] = order[j - 1];
                --j;
              }
              order[j] = v;
            }
          } else {
            std::stable_sort(order.begin(), order.end(), by_depth);
          }
        }
        float c[3] = {0, 0, 0}, a[3] = {0, 0, 0};
        for (const std::uint64_t s : order) {
          const float value[3] = {at(cr, s, 0), at(cg, s, 0), at(cb, s, 0)};
          const float alpha[3] = {alpha_r ? at(alpha_r, s, 0) : 1.0f, alpha_g ? at(alpha_g, s, 0) : 1.0f,
                                  alpha_b ? at(alpha_b, s, 0) : 1.0f};
          for (int k = 0; k < 3; ++k) {
            // What the nearer samples still let through. The floor at zero keeps an accumulated
            // alpha above 1 from subtracting the samples behind it.
            const float t = std::max(1.0f - a[k], 0.0f);
            // Colours are taken as already multiplied by alpha, so only `t` scales them. Value
            // 0.25 with alpha 0.5 in front of value 0.5 with alpha 1 gives 0.25 + 0.5 * 0.5 = 0.5,
            // and alpha 0.5 + 0.5 * 1 = 1.
            c[k] = c[k] + t * value[k];
            a[k] = a[k] + t * alpha[k];
          }
          // Once all three tracks are opaque `t` is zero for every colour, so deeper samples add
          // nothing. Without alpha channels this stops after the nearest sample.
          if (a[0] >= 1.0f && a[1] >= 1.0f && a[2] >= 1.0f) break;
        }
        // The output has one alpha, so the three tracks are averaged, and that average divides
        // every colour: tracks of 1, 0.5 and 0 give 0.5.
        float out_alpha = any_alpha ? (a[0] + a[1] + a[2]) / 3.0f : 1.0f;
        out_alpha = std::clamp(out_alpha, 0.0f, 1.0f);
        float* o = row + std::size_t(x) * ch;
        // At or below this alpha the colour is written as zero rather than divided by almost
        // nothing.
        const bool divide = out_alpha > 0.000001f;
        // A sum or quotient past the float range is kept at its largest value, as an infinity read is.
        const auto straight = [&](int k) {
          return divide ? std::clamp(c[k] / out_alpha, -FLT_MAX, FLT_MAX) : 0.0f;
        };
        if (rgb) {
          for (int k = 0; k < 3; ++k) o[k] = straight(k);
        } else {
          o[0] = straight(0);
        }
        if (any_alpha) o[ch - 1] = out_alpha;
      }
    }
    std::uint32_t seen = most.load();
    // A failed exchange reloads `seen`, so the loop ends once this range's count is stored or
    // another range has stored one at least as large.
    while (local_most > seen && !most.compare_exchange_weak(seen, local_most)) {
    }
  });

  std::vector<DecodeWarning> warnings;
  std::uint32_t out_w = width, out_h = height;
  // A stage the budget cannot hold is left out: the data window alone is still the picture.
  if (deep.fits_display_window && limits.check_bytes(deep.display_width, deep.display_height, ch * 4)) {
    const std::uint32_t dw = deep.display_width, dh = deep.display_height;
    auto stage = alloc_zeroed(std::uint64_t(dw) * dh * ch * 4);
    // Unlike a stage over the budget, a failed allocation here fails the whole call.
    if (!stage) return std::unexpected(stage.error());
    // The intersection of the data window with the stage, clipped on every side.
    const std::int64_t x0 = std::max<std::int64_t>(deep.offset_x, 0), y0 = std::max<std::int64_t>(deep.offset_y, 0);
    // The sum is made in 64 bits because a negative offset plus an unsigned 32-bit width could
    // wrap. With offset -10, width 100 and a stage 80 wide, x runs from 0 to 80 and the source
    // starts at column 10.
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(deep.offset_x) + width, dw);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(deep.offset_y) + height, dh);
    const std::size_t px = std::size_t(ch) * 4;
    for (std::int64_t y = y0; y < y1; ++y) {
      // Without horizontal overlap the copy length would be negative and turn into a huge size;
      // the stage then simply stays zeroed.
      if (x1 <= x0) break;
      const std::uint8_t* src =
          buf->data() + (std::size_t(y - deep.offset_y) * width + std::size_t(x0 - deep.offset_x)) * px;
      std::memcpy(stage->data() + (std::size_t(y) * dw + std::size_t(x0)) * px, src, std::size_t(x1 - x0) * px);
    }
    *buf = std::move(*stage);
    // The size must change together with the buffer, since the image is built from both.
    out_w = dw;
    out_h = dh;
    warnings.emplace_back(DecodeWarning::DisplayWindow{dw, dh, deep.offset_x, deep.offset_y});
  }
  auto img = Image::from_raw(out_w, out_h, layout, SampleType::F32, std::move(*buf));
  if (!img) return img;
  img->warnings = std::move(warnings);
  img->warnings.emplace_back(DecodeWarning::DeepComposited{Format::OpenExr, most.load()});
  note_non_finite(img->warnings, deep.non_finite, deep.non_finite_sample);
  return img;
}

}  // namespace ostrel::codecs::deep_exr
