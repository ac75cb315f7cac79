#pragma once
// Levels and Curves as tables: one per colour channel of the adjustment's tone space plus one for
// the black channel of CMYK space. Levels also has its single-value forms here.

#include <array>

#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/lut.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {

// Tables for channels 0, 1, 2 of the tone space and for black.
using ToneLuts = std::array<Lut, 4>;

// One Levels channel at x: input range, gamma (with a toe of slope 2^gamma below the point where
// it meets x^(1/gamma), for gamma above 1) and output range. With `quantise` and a finite `steps`
// of at least 1, input, gamma result and output are rounded to that many steps.
float levels_q(const doc::adjust::LevelsChannel& channel, bool quantise, float steps, float x);

// One Levels channel at x without clamping or quantisation, values beyond 0..1 passing through: the
// form of 32-bit RGB documents.
float levels_exact(const doc::adjust::LevelsChannel& channel, float x);

// The four tables of Levels or Curves (per channel first, then the master), four identity ramps
// for every other kind.
ToneLuts tone_luts_q(const doc::adjust::Adjustment& adjustment, bool quantise, float steps);

// The tables with the quantisation of the depth; 32-bit RGB Levels take the exact form, clamped.
ToneLuts tone_luts_depth(const doc::adjust::Adjustment& adjustment, Depth depth);

// For 32-bit RGB Curves with an identity master: which of the three channel curves are the
// identity, so that their values (also those beyond 0..1) are left alone. All false otherwise.
std::array<bool, 3> float_tone_identity(const doc::adjust::Adjustment& adjustment, Depth depth);

}  // namespace ostrel::compose::adjust
