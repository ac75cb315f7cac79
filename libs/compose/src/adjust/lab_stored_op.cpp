/*
 * Turns an adjustment into an operation on stored Lab triples. `lab_stored_op` picks one of six
 * operations and fills the state it reads; the call operator and `apply` then run it on one triple
 * or on a span. The operation becomes a template argument once per call, so the loop over a span
 * has no switch inside. A kind or tone space with no operation here yields a null pointer, which
 * callers have to expect.
 */
#include "ostrel/compose/adjust/lab_stored_op.hpp"

#include <cmath>
#include <utility>

#include "adjust/float_ops.hpp"
#include "adjust/forms.hpp"
#include "adjust/stored.hpp"
#include "ostrel/compose/adjust/brightness_contrast.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {

namespace detail {

enum class LabOp { Legacy, Modern, Tables, Invert, Posterize, Threshold };

// Which fields count depends on `op`; those of the other operations keep their defaults and are
// not read.
struct LabOpState {
  LabOp op = LabOp::Invert;
  Depth depth;
  LegacyForm legacy;
  BrightnessCurve curve{0.0f};
  bool negative = false;
  bool identity_brightness = true;
  float contrast = 0.0f;
  ToneLuts luts;
  unsigned levels = 0;
  float level = 0.0f;
};

}  // namespace detail

namespace {

namespace da = doc::adjust;
using detail::LabOp;
using detail::LabOpState;
using Triple = std::array<float, 3>;

template <LabOp Op>
void one(const LabOpState& s, Triple& v) {
  if constexpr (Op == LabOp::Legacy) {
    // Brightness/Contrast touches the lightness alone; `v[1]` and `v[2]` pass through unchanged.
    v[0] = detail::clamp01(s.legacy(v[0]));
  } else if constexpr (Op == LabOp::Modern) {
    float l = s.identity_brightness ? v[0] : detail::modern_brightness_of(s.curve, s.negative, v[0]);
    // Contrast works on the result of brightness, so that result is first brought back into 0 to
    // 1.
    if (s.contrast != 0.0f) l = modern_contrast(detail::clamp01(l), s.contrast);
    v[0] = detail::clamp01(l);
  } else if constexpr (Op == LabOp::Tables) {
    for (int i = 0; i < 3; ++i) v[i] = lut_lookup(s.luts[i], v[i]);
  } else if constexpr (Op == LabOp::Invert) {
    detail::stored_invert(color::ColorMode::Lab, s.depth, v.data(), 3);
  } else if constexpr (Op == LabOp::Posterize) {
    detail::stored_posterize(s.levels, color::ColorMode::Lab, s.depth, v.data(), 3);
  } else {
    detail::stored_threshold(s.level, color::ColorMode::Lab, v.data(), 3);
  }
}

template <LabOp Op>
void many(const LabOpState& s, std::span<Triple> values) {
  for (Triple& v : values) one<Op>(s, v);
}

// Calls f with the operation as a compile-time value.
template <class F>
void with_op(LabOp op, F&& f) {
  // There is no default case: a new enumerator needs its own case here, or `f` is not called and
  // the values stay as they were.
  switch (op) {
    case LabOp::Legacy:
      return f(std::integral_constant<LabOp, LabOp::Legacy>{});
    case LabOp::Modern:
      return f(std::integral_constant<LabOp, LabOp::Modern>{});
    case LabOp::Tables:
      return f(std::integral_constant<LabOp, LabOp::Tables>{});
    case LabOp::Invert:
      return f(std::integral_constant<LabOp, LabOp::Invert>{});
    case LabOp::Posterize:
      return f(std::integral_constant<LabOp, LabOp::Posterize>{});
    case LabOp::Threshold:
      return f(std::integral_constant<LabOp, LabOp::Threshold>{});
  }
}

}  // namespace

void LabStoredOp::operator()(Triple& lab) const {
  with_op(state_->op, [&](auto op) { one<decltype(op)::value>(*state_, lab); });
}

void LabStoredOp::apply(std::span<Triple> values) const {
  with_op(state_->op, [&](auto op) { many<decltype(op)::value>(*state_, values); });
}

std::shared_ptr<const LabStoredOp> lab_stored_op(const da::Adjustment& adjustment, Depth depth) {
  auto s = std::make_shared<LabOpState>();
  s->depth = depth;
  if (const auto* k = adjustment.get_if<da::BrightnessContrast>()) {
    if (k->legacy) {
      s->op = LabOp::Legacy;
      s->legacy = detail::LegacyForm(k->brightness, k->contrast, PIVOT_128);
    } else {
      s->op = LabOp::Modern;
      // A brightness that is not finite counts as none, so the curve built from it below is not
      // consulted.
      s->identity_brightness = k->brightness == 0.0f || !std::isfinite(k->brightness);
      // The curve takes the size and `negative` the direction: -30 gives a curve for 30 with
      // `negative` set.
      s->curve = detail::BrightnessCurve(std::fabs(k->brightness));
      s->negative = k->brightness < 0.0f;
      s->contrast = k->contrast;
    }
  } else if (const auto* k = adjustment.get_if<da::Levels>()) {
    // The tables are applied to Lab values directly, so only Levels set up in Lab space qualify;
    // the same holds for Curves.
    if (k->space != da::ToneSpace::Lab) return nullptr;
    s->op = LabOp::Tables;
    s->luts = tone_luts_depth(adjustment, depth);
  } else if (const auto* k = adjustment.get_if<da::Curves>()) {
    if (k->space != da::ToneSpace::Lab) return nullptr;
    s->op = LabOp::Tables;
    s->luts = tone_luts_depth(adjustment, depth);
  } else if (adjustment.get_if<da::Invert>()) {
    s->op = LabOp::Invert;
  } else if (const auto* k = adjustment.get_if<da::Posterize>()) {
    s->op = LabOp::Posterize;
    s->levels = k->levels;
  } else if (const auto* k = adjustment.get_if<da::Threshold>()) {
    s->op = LabOp::Threshold;
    s->level = k->level;
  } else {
    return nullptr;
  }
  // From here on the state is shared as read-only.
  return std::make_shared<const LabStoredOp>(std::move(s));
}

}  // namespace ostrel::compose::adjust
