/*
 * Tracks what a layer's samples mean (mode, depth, profile, linear light or not) and carries float
 * pixels from one such meaning to another. Methods that change a space build a new one through the
 * constructor, which works out the linear flag afresh. SampleCarry::make compares two spaces and
 * records up to three steps: out of linear light, between encoded profiles, into linear light.
 * SampleCarry::run applies the recorded steps in that order; with none recorded it copies the
 * colours and settles alpha.
 */
#include "ostrel/color/sample_space.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/mode_profile.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::color {
namespace {

// A null reference becomes an empty span. The span borrows the bytes, so the reference has to
// outlive it.
std::span<const std::uint8_t> bytes_of(const IccRef& icc) {
  return icc ? std::span<const std::uint8_t>(*icc) : std::span<const std::uint8_t>();
}

// The profile of the bytes when they parse and fit the mode's colour space.
std::shared_ptr<const cms::Profile> fitting(const IccRef& icc, ColorMode mode) {
  // Null, empty, unfitting and unparsable bytes all end as null, which encoded_profile() takes as
  // the cue for its next fallback.
  if (!icc || icc->empty() || !embedded_profile_fits(*icc, mode)) return nullptr;
  auto parsed = cms::Profile::parse(*icc);
  if (!parsed) return nullptr;
  return std::make_shared<const cms::Profile>(std::move(*parsed));
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return (h ^ v) * 0x100000001b3ull;
}

// Hashes content, not the pointer, so equal bytes in separate arrays agree. Null returns the bare
// seed, while an empty array is mixed once more.
std::uint64_t bytes_hash(const IccRef& icc) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  if (!icc) return h;
  for (std::uint8_t b : *icc) h = mix(h, b);
  return mix(h, icc->size());
}

using Light = std::expected<std::optional<std::shared_ptr<const cms::Transform>>, cms::CmsError>;

}  // namespace

SampleSpace::SampleSpace(ColorMode mode, SampleType depth, IccRef icc, IccRef entered)
    : mode_(layer_mode(mode)), depth_(depth), icc_(std::move(icc)), entered_(std::move(entered)) {
  // What the samples hold decides, not the depth alone: a 16-bit file tagged with a linear profile
  // holds linear light too.
  linear_ = light::curve_of(mode_).has_value() && light::holds_linear_light(mode_, bytes_of(icc_));
  // entered_ is the encoded profile to go back to from linear light, so it means nothing for
  // samples that are already encoded.
  if (!linear_) entered_.reset();
}

SampleSpace SampleSpace::at_depth(SampleType depth) const {
  const std::optional<light::Curve> curve = light::curve_of(mode_);
  // Encoded samples going to F32 take the mode's linear profile and remember their own as
  // entered_; leaving F32 puts it back. A space with profile P thus becomes linear with entered_
  // P, then encoded with P again.
  if (depth == SampleType::F32 && depth_ != SampleType::F32 && curve && !linear_)
    return SampleSpace(mode_, depth, light::linear_profile(*curve)->to_bytes(), icc_);
  if (depth != SampleType::F32 && depth_ == SampleType::F32 && linear_) return SampleSpace(mode_, depth, entered_);
  return SampleSpace(mode_, depth, icc_, entered_);
}

SampleSpace SampleSpace::for_mode(ColorMode mode) const {
  const ColorMode stored = layer_mode(mode);
  if (stored == mode_) return *this;
  const std::optional<light::Curve> curve = light::curve_of(stored);
  // The old mode's profile can't describe the new mode, so it is dropped. Linear samples stay
  // linear when the new mode has a curve.
  if (linear_ && curve) return SampleSpace(stored, depth_, light::linear_profile(*curve)->to_bytes());
  return SampleSpace(stored, depth_, nullptr);
}

SampleSpace SampleSpace::given_to(const SampleSpace& host) const {
  if (host.mode_ != mode_) return *this;
  // What is handed over is the host's encoded profile. A linear receiver files it under entered_
  // and keeps its own linear icc_, so its samples stay linear.
  const IccRef& profile = host.linear_ ? host.entered_ : host.icc_;
  if (linear_) return SampleSpace(mode_, depth_, icc_, profile);
  return SampleSpace(mode_, depth_, profile);
}

std::shared_ptr<const cms::Profile> SampleSpace::encoded_profile() const {
  const std::optional<light::Curve> curve = light::curve_of(mode_);
  if (linear_) {
    if (auto entered = fitting(entered_, mode_)) return entered;
    // The dereference holds because the constructor sets linear_ only for modes that have a curve.
    return light::encoded_profile(*curve);
  }
  if (auto own = fitting(icc_, mode_)) return own;
  if (curve) return light::encoded_profile(*curve);
  if (auto made = cms::builtin::default_for(profile_space(mode_))) return *made;
  return light::encoded_profile(light::Curve::Srgb);
}

std::uint64_t SampleSpace::key() const {
  std::uint64_t h = mix(mix(mix(0x9e3779b97f4a7c15ull, static_cast<std::uint64_t>(mode_)),
                            static_cast<std::uint64_t>(depth_)),
                        linear_ ? 1 : 0);
  return mix(mix(h, bytes_hash(icc_)), bytes_hash(entered_));
}

light::ColorIntake light::ColorIntake::of(const SampleSpace& space) {
  return of(space.mode(), space.depth(), bytes_of(space.icc()), bytes_of(space.entered()));
}

std::expected<SampleCarry, cms::CmsError> SampleCarry::make(const SampleSpace& from, const SampleSpace& to,
                                                            cms::Intent intent, bool bpc) {
  SampleCarry out;
  out.colours_in_ = channels(from.mode());
  out.colours_out_ = channels(to.mode());
  const bool same_mode = from.mode() == to.mode();
  // A carry without steps is a plain copy. Two linear spaces of one mode need none, even when
  // their entered profiles differ.
  if (same_mode && from.linear() && to.linear()) return out;
  const std::shared_ptr<const cms::Profile> source = from.encoded_profile();
  const std::shared_ptr<const cms::Profile> destination = to.encoded_profile();
  const bool same_colours = same_mode && cms::Profile::same_colors(*source, *destination);
  if (same_colours && !from.linear() && !to.linear()) return out;

  // Stores one linear-light step in one of two forms: a transform if profile_light returned one,
  // otherwise the mode's own curve. Errors pass straight out.
  const auto take = [](Light made, std::optional<light::Curve>& curve,
                       std::shared_ptr<const cms::Transform>& through,
                       light::Curve own) -> std::expected<void, cms::CmsError> {
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made)
      through = std::move(**made);
    else
      curve = own;
    return {};
  };
  if (from.linear()) {
    const light::Curve curve = *light::curve_of(from.mode());
    auto left = take(light::profile_light(curve, bytes_of(from.entered()), false), out.leave_,
                     out.leave_through_, curve);
    if (!left) return std::unexpected(std::move(left.error()));
  }
  // With equal colours but only one linear side, this step is skipped and just the leave or enter
  // step remains.
  if (!same_colours) {
    auto made = cms::transform::cached(*source, *destination, cms::TransformOptions{intent, bpc, true});
    if (!made) return std::unexpected(std::move(made.error()));
    out.through_ = std::move(*made);
  }
  if (to.linear()) {
    const light::Curve curve = *light::curve_of(to.mode());
    auto entered = take(light::profile_light(curve, bytes_of(to.entered()), true), out.enter_,
                        out.enter_through_, curve);
    if (!entered) return std::unexpected(std::move(entered.error()));
  }
  return out;
}

void SampleCarry::run(const float* in, std::size_t in_stride, float* out, std::size_t out_stride,
                      std::size_t pixels) const {
  const std::size_t ci = colours_in_, co = colours_out_;
  const bool alpha_in = in_stride > ci, alpha_out = out_stride > co;
  // The colours on their way, a piece at a time in room on the stack: every step is pixel by pixel,
  // so the pieces give what one pass over all the pixels gives.
  constexpr std::size_t piece = 256;
  // Sized for the widest pixel, so either buffer can hold a piece before or after the channel
  // count changes.
  std::array<float, piece * MAX_CHANNELS> first, second;
  for (std::size_t done = 0; done < pixels; done += piece) {
    // The last piece may be short: 600 pixels go as 256, 256 and 88.
    const std::size_t n = std::min(piece, pixels - done);
    const float* from = in + done * in_stride;
    float* to = out + done * out_stride;
    float* a = first.data();
    float* b = second.data();
    for (std::size_t p = 0; p < n; ++p) std::memcpy(a + p * ci, from + p * in_stride, ci * sizeof(float));
    const auto through = [&](const cms::Transform& t, std::size_t n_in, std::size_t n_out) {
      t.convert_f32(std::span<const float>(a, n * n_in), n_in, std::span<float>(b, n * n_out), n_out, false);
      // After the swap `a` again points at the newest colours. The curve steps work in place and
      // need no swap.
      std::swap(a, b);
    };
    if (leave_through_)
      through(*leave_through_, ci, ci);
    else if (leave_)
      light::encode_samples(*leave_, std::span<float>(a, n * ci), ci, ci, false);
    if (through_) through(*through_, ci, co);
    if (enter_through_)
      through(*enter_through_, co, co);
    else if (enter_)
      light::decode_samples(*enter_, std::span<float>(a, n * co), co, co);
    for (std::size_t p = 0; p < n; ++p) {
      float* o = to + p * out_stride;
      std::memcpy(o, a + p * co, co * sizeof(float));
      // Alpha is the float right after the colours and skips the colour steps; it becomes 1 when
      // the input has none.
      if (alpha_out) o[co] = alpha_in ? from[p * in_stride + ci] : 1.0f;
    }
  }
}

}  // namespace ostrel::color
