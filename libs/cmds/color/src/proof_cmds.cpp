// Proof Setup, Proof Colors and Gamut Warning: per-document proof state in the session's colour
// state, and the measurement of what the proof profile cannot print.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/gamut.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "profile_cmds.hpp"

namespace ostrel::cmds::color_cmds {

using base::json::Value;

namespace {

// Rows rendered at once: the composite is never held whole, only the one-byte mask.
constexpr std::int32_t BAND_ROWS = 256;

// An explicit boolean `on` sets the state; anything else flips it, so a call without parameters
// works as a menu toggle.
bool toggled(const Value& params, bool current) {
  const Value* on = params::member(params, "on");
  return on && on->is_boolean() ? on->get<bool>() : !current;
}

}  // namespace

// Compares the rendered composite with the proof profile band by band. `setup.profile` must be
// set, since it is dereferenced at once; of the setup only this profile is used, not its intent or
// paper flags.
EngineResult<GamutMask> gamut_mask(const doc::Document& document, const ProofSetup& setup, float threshold) {
  const auto source = composite_profile(document);
  auto check = cms::GamutCheck::new_check(*source, *setup.profile, threshold);
  if (!check) return fail(EngineError::failed(fmt::format("colour management: {}", check.error().message())));
  // The render rectangle uses signed 32-bit coordinates, so each side is capped at INT32_MAX. The
  // product of two such sides still fits in 64 bits.
  const std::int32_t width = static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.width, INT32_MAX));
  const std::int32_t height = static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.height, INT32_MAX));
  GamutMask out;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // An empty document is a success with an empty mask and a count of zero.
  if (pixels == 0) return out;
  try {
    // The mask takes one byte per pixel and can be very large, so running out of memory here
    // becomes an ordinary command error.
    out.mask.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed(fmt::format(
        "not enough memory for the gamut warning ({} bytes); the document was not changed", pixels)));
  }
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Declared outside the loop so that each band is rendered into the same buffer object.
  compose::Buffer band;
  for (std::int32_t y0 = 0; y0 < height; y0 += BAND_ROWS) {
    const std::int32_t y1 = std::min(height, y0 + BAND_ROWS);
    auto rendered = compose::render_tiled_into(document, geom::Rect{0, y0, width, y1}, 256, ctx, band);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    const std::size_t rows = static_cast<std::size_t>(y1 - y0);
    const std::size_t w = static_cast<std::size_t>(width);
    // Each row has its own counter, written once by the worker that handles the row. The workers
    // therefore share no total, and the sum is taken after parallel_for has finished.
    std::vector<std::uint64_t> counts(rows, 0);
    // The mask covers the whole image while `band` starts again at row 0. With a width of 10, the
    // band at row 256 writes from mask offset 2560 but reads from pixel 0.
    std::uint8_t* mask = out.mask.data() + static_cast<std::size_t>(y0) * w;
    base::parallel_for(rows, [&](std::size_t r) {
      std::uint64_t n = 0;
      for (std::size_t x = 0; x < w; ++x) {
        const auto& px = band.pixels[r * w + x];
        // Fully transparent pixels have no visible colour and are skipped before the costlier
        // colour difference. A difference equal to the threshold still counts as in gamut.
        if (px[3] > 0.0f && check->delta_e(std::span<const float>(px.data(), 3)) > threshold) {
          mask[r * w + x] = 255;
          ++n;
        }
      }
      counts[r] = n;
    });
    for (std::uint64_t n : counts) out.count += n;
  }
  return out;
}

// Resolves the profile and intent before touching the proof state, so a bad parameter keeps the
// previous setup. A missing or non-string `profile` means the working CMYK profile.
EngineResult<Value> proof_setup(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* given = params::member(params, "profile");
  const std::string id = given && given->is_string() ? given->get<std::string>() : std::string("working-cmyk");
  auto profile = session.color.resolve(id, &state->document(), color::ColorMode::Cmyk);
  if (!profile) return fail(std::move(profile.error()));
  // The default is fixed to relative colorimetric here, not taken from the colour settings as
  // convert_to_profile does.
  auto intent = intent_param(params, cms::Intent::RelativeColorimetric);
  if (!intent) return fail(std::move(intent.error()));
  ProofSetup setup;
  setup.profile_id = id;
  setup.profile = std::move(*profile);
  setup.intent = *intent;
  setup.bpc = bool_param(params, "bpc", true);
  setup.simulate_paper = bool_param(params, "simulatePaper", false);
  ProofView& view = session.color.proof_mut(state->document().id);
  // Only the setup is replaced; the view's `proof_colors` flag survives. The local `setup` is
  // moved from, which is why the reply reads `view.setup`.
  view.setup = std::move(setup);
  return Value{{"profile", view.setup.profile->description},
               {"intent", std::string(intent_word(view.setup.intent))},
               {"bpc", view.setup.bpc},
               {"simulatePaper", view.setup.simulate_paper},
               {"proofColors", view.proof_colors}};
}

EngineResult<Value> proof_colors(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  ProofView& view = session.color.proof_mut(state->document().id);
  view.proof_colors = toggled(params, view.proof_colors);
  return Value{{"on", view.proof_colors}, {"profile", view.setup.profile->description}};
}

// Sets or flips the warning and reports how much of the composite is out of gamut. The measurement
// also runs when the warning is being switched off, so the reply has the same members either way.
EngineResult<Value> gamut_warning(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const ProofView current = session.color.proof(document.id);
  const bool on = toggled(params, current.gamut_warning);
  float threshold = current.threshold;
  if (const Value* t = params::member(params, "threshold"); t && t->is_number()) {
    const double d = std::max(t->get<double>(), 0.0);
    // A finite double beyond the float range becomes infinity explicitly, and negative input was
    // raised to 0 above. With an infinite threshold no pixel counts as out of gamut, and the reply
    // shows the threshold as null.
    threshold = d > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity() : static_cast<float>(d);
  }
  ProofSetup setup = current.setup;
  if (const Value* p = params::member(params, "profile"); p && p->is_string()) {
    auto resolved = resolve_profile(p->get<std::string>(), &document, color::ColorMode::Cmyk);
    if (!resolved) return fail(std::move(resolved.error()));
    // Overrides the profile in the local copy, for this measurement and its reply. The stored view
    // receives just the flag and the threshold below.
    setup.profile = std::move(*resolved);
  }
  // Measured before anything is stored: a command that fails leaves the warning as it was.
  auto measured = gamut_mask(document, setup, threshold);
  if (!measured) return fail(std::move(measured.error()));
  ProofView& view = session.color.proof_mut(document.id);
  view.gamut_warning = on;
  view.threshold = threshold;
  // At least 1, so an empty document reports a fraction of 0 instead of dividing by zero.
  const std::uint64_t area = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(document.size.width) * static_cast<std::uint64_t>(document.size.height), 1);
  return Value{{"on", on},
               {"profile", setup.profile->description},
               {"threshold", std::isfinite(threshold) ? Value(static_cast<double>(threshold)) : Value()},
               {"outOfGamut", measured->count},
               {"fraction", static_cast<double>(measured->count) / static_cast<double>(area)}};
}

}  // namespace ostrel::cmds::color_cmds
