// The brush sections besides the texture: their JSON forms and the few values they give a dab.

#include "ostrel/brush/sections.hpp"

#include <algorithm>
#include <cmath>

#include "read.hpp"
#include "write.hpp"

namespace ostrel::brush {

namespace {
// A NaN would pass straight through std::clamp, since its comparisons with the bounds are false,
// so it is turned into lo first. Infinite values need no such step and land on the nearer bound.
float within(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }
}  // namespace

// Roundness falls in a straight line from 1 for an upright pen to 1 - scale / 2 at 90 degrees.
// With tiltScale 1 and a tilt of 45 it gives 1 - 0.5 * 45 / 90 = 0.75. A NaN scale or tilt counts
// as 0 and so leaves the dab fully round.
float ShapeDynamics::tilt_roundness(float tilt_degrees) const noexcept {
  const float scale = within(tiltScale, 0.0f, 2.0f);
  const float tilt = within(tilt_degrees, 0.0f, 90.0f);
  // The lower bound matters at the far end: scale 2 at 90 degrees comes to exactly 0, and 0.01
  // keeps the roundness above zero.
  return std::clamp(1.0f - scale * 0.5f * tilt / 90.0f, 0.01f, 1.0f);
}

// Scales the count by the control and the random jitter, and returns a whole number from 1 to
// MAX_COUNT. With count 4, jitter 0.5, minimum 0 and the control off, a random of 0 gives 4 and a
// random of 1 gives (1 - 0.5) * 4 = 2.
std::uint32_t Scattering::step_count(float random, float input) const noexcept {
  // The stored count comes from JSON with no range check, so a 0 becomes 1 here and a huge one is
  // cut to MAX_COUNT before the arithmetic.
  const std::uint32_t n = std::clamp<std::uint32_t>(count, 1, MAX_COUNT);
  // Written as a negated comparison so that a NaN jitter counts as no jitter. With neither jitter
  // nor control the formula below would come back to n, so the curve and the rounding are skipped.
  if (!(countJitter.jitter > 0.0f) && countJitter.control == Control::Off) return n;
  const float r = within(random, 0.0f, 1.0f);
  const float j = within(countJitter.jitter, 0.0f, 1.0f);
  const float m = within(countJitter.minimum, 0.0f, 1.0f);
  // A control that is off acts as full input. The curve is evaluated only for a control that is
  // on, and it gets the input as passed in, not limited to 0..1 as random is.
  const float c = countJitter.control == Control::Off ? 1.0f : countJitter.curve.eval(input);
  // The curve's value moves the factor between the minimum and 1, jitter then lowers it, and the
  // max holds it at the minimum. With n 8, minimum 0.5, c 0 and r * j 0.5 the factor is 0.5 * 0.5
  // = 0.25, raised to 0.5, so k is 4. Halves round away from zero.
  const float k = std::round(std::max((1.0f - r * j) * (m + (1.0f - m) * c), m) * static_cast<float>(n));
  // Clamped while still a float, so that a small factor cannot round the result down to 0 and the
  // cast stays within range.
  return static_cast<std::uint32_t>(std::clamp(k, 1.0f, static_cast<float>(MAX_COUNT)));
}

namespace detail {
namespace {

// These three hand the value to the type's own codec in the plain function form that set takes as
// its reader. An error from the codec goes up through set and read_struct unchanged.
Result<Dynamic> read_section_dynamic(const Value& v) { return base::json::Codec<Dynamic>::read(v); }
Result<MaskMode> read_section_mode(const Value& v) { return base::json::Codec<MaskMode>::read(v); }
Result<TipShape> read_section_tip(const Value& v) { return base::json::Codec<TipShape>::read(v); }

// One row of the tables below. The slots run from 0 in the order of the array form, so moving a
// member to another slot changes the meaning of array records. A slot also indexes read_struct's
// array of seen flags, which is as long as the table, so it must stay below the number of rows.
template <class T>
using Fs = FieldReader<T>;

// In the array form [true, false] sets enabled and perTip and leaves the other five members at
// their defaults. The third value is a whole nested Dynamic, not a number.
constexpr std::array<Fs<ColorDynamics>, 7> color_dynamics_fields{{
    {"enabled", 0, &set<ColorDynamics, &ColorDynamics::enabled, &read_bool>},
    {"perTip", 1, &set<ColorDynamics, &ColorDynamics::perTip, &read_bool>},
    {"fgBg", 2, &set<ColorDynamics, &ColorDynamics::fgBg, &read_section_dynamic>},
    {"hueJitter", 3, &set<ColorDynamics, &ColorDynamics::hueJitter, &read_f32>},
    {"saturationJitter", 4, &set<ColorDynamics, &ColorDynamics::saturationJitter, &read_f32>},
    {"brightnessJitter", 5, &set<ColorDynamics, &ColorDynamics::brightnessJitter, &read_f32>},
    {"purity", 6, &set<ColorDynamics, &ColorDynamics::purity, &read_f32>},
}};

// Apart from the flag, these members are Dynamics, so a failure inside one of them fails the whole
// section.
constexpr std::array<Fs<Transfer>, 5> transfer_fields{{
    {"enabled", 0, &set<Transfer, &Transfer::enabled, &read_bool>},
    {"opacity", 1, &set<Transfer, &Transfer::opacity, &read_section_dynamic>},
    {"flow", 2, &set<Transfer, &Transfer::flow, &read_section_dynamic>},
    {"wetness", 3, &set<Transfer, &Transfer::wetness, &read_section_dynamic>},
    {"mix", 4, &set<Transfer, &Transfer::mix, &read_section_dynamic>},
}};

// Slot 1 is the one number among five flags, so an array record with its values shifted by one
// place fails on a type instead of being read wrongly.
constexpr std::array<Fs<Smoothing>, 6> smoothing_fields{{
    {"enabled", 0, &set<Smoothing, &Smoothing::enabled, &read_bool>},
    {"amount", 1, &set<Smoothing, &Smoothing::amount, &read_f32>},
    {"pulledString", 2, &set<Smoothing, &Smoothing::pulledString, &read_bool>},
    {"catchUp", 3, &set<Smoothing, &Smoothing::catchUp, &read_bool>},
    {"catchUpOnEnd", 4, &set<Smoothing, &Smoothing::catchUpOnEnd, &read_bool>},
    {"adjustForZoom", 5, &set<Smoothing, &Smoothing::adjustForZoom, &read_bool>},
}};

// tiltScale is stored as read, even outside 0..2; tilt_roundness limits it at the time of use, so
// the original number survives a read and a write.
constexpr std::array<Fs<ShapeDynamics>, 8> shape_dynamics_fields{{
    {"enabled", 0, &set<ShapeDynamics, &ShapeDynamics::enabled, &read_bool>},
    {"size", 1, &set<ShapeDynamics, &ShapeDynamics::size, &read_section_dynamic>},
    {"tiltScale", 2, &set<ShapeDynamics, &ShapeDynamics::tiltScale, &read_f32>},
    {"angle", 3, &set<ShapeDynamics, &ShapeDynamics::angle, &read_section_dynamic>},
    {"roundness", 4, &set<ShapeDynamics, &ShapeDynamics::roundness, &read_section_dynamic>},
    {"flipXJitter", 5, &set<ShapeDynamics, &ShapeDynamics::flipXJitter, &read_bool>},
    {"flipYJitter", 6, &set<ShapeDynamics, &ShapeDynamics::flipYJitter, &read_bool>},
    {"brushProjection", 7, &set<ShapeDynamics, &ShapeDynamics::brushProjection, &read_bool>},
}};

// count accepts what read_u32 accepts, 0 included. The limit of 1 to MAX_COUNT is applied by
// step_count, not here.
constexpr std::array<Fs<Scattering>, 5> scattering_fields{{
    {"enabled", 0, &set<Scattering, &Scattering::enabled, &read_bool>},
    {"scatter", 1, &set<Scattering, &Scattering::scatter, &read_section_dynamic>},
    {"bothAxes", 2, &set<Scattering, &Scattering::bothAxes, &read_bool>},
    {"count", 3, &set<Scattering, &Scattering::count, &read_u32>},
    {"countJitter", 4, &set<Scattering, &Scattering::countJitter, &read_section_dynamic>},
}};

// Here scatter is a bare number, unlike the Dynamic of the same name in Scattering. The mode and
// the tip go through their own codecs, so the tip may be the text "round" or a one-key object.
constexpr std::array<Fs<DualBrush>, 12> dual_brush_fields{{
    {"enabled", 0, &set<DualBrush, &DualBrush::enabled, &read_bool>},
    {"mode", 1, &set<DualBrush, &DualBrush::mode, &read_section_mode>},
    {"tip", 2, &set<DualBrush, &DualBrush::tip, &read_section_tip>},
    {"size", 3, &set<DualBrush, &DualBrush::size, &read_f32>},
    {"hardness", 4, &set<DualBrush, &DualBrush::hardness, &read_f32>},
    {"roundness", 5, &set<DualBrush, &DualBrush::roundness, &read_f32>},
    {"angle", 6, &set<DualBrush, &DualBrush::angle, &read_f32>},
    {"spacing", 7, &set<DualBrush, &DualBrush::spacing, &read_f32>},
    {"scatter", 8, &set<DualBrush, &DualBrush::scatter, &read_f32>},
    {"bothAxes", 9, &set<DualBrush, &DualBrush::bothAxes, &read_bool>},
    {"count", 10, &set<DualBrush, &DualBrush::count, &read_u32>},
    {"flip", 11, &set<DualBrush, &DualBrush::flip, &read_bool>},
}};

// The four values and their three override flags are read independently: a record may hold a tilt
// with overrideTilt off, and both are kept.
constexpr std::array<Fs<Pose>, 8> pose_fields{{
    {"enabled", 0, &set<Pose, &Pose::enabled, &read_bool>},
    {"tiltX", 1, &set<Pose, &Pose::tiltX, &read_f32>},
    {"tiltY", 2, &set<Pose, &Pose::tiltY, &read_f32>},
    {"rotation", 3, &set<Pose, &Pose::rotation, &read_f32>},
    {"pressure", 4, &set<Pose, &Pose::pressure, &read_f32>},
    {"overrideTilt", 5, &set<Pose, &Pose::overrideTilt, &read_bool>},
    {"overrideRotation", 6, &set<Pose, &Pose::overrideRotation, &read_bool>},
    {"overridePressure", 7, &set<Pose, &Pose::overridePressure, &read_bool>},
}};

// These flags are what BrushSettings::picked_over looks at when a preset is picked. The smoothing
// flag is read and written like the rest, though picked_over keeps the current smoothing whatever
// it says.
constexpr std::array<Fs<SectionLocks>, 12> locks_fields{{
    {"shapeDynamics", 0, &set<SectionLocks, &SectionLocks::shapeDynamics, &read_bool>},
    {"scattering", 1, &set<SectionLocks, &SectionLocks::scattering, &read_bool>},
    {"texture", 2, &set<SectionLocks, &SectionLocks::texture, &read_bool>},
    {"dualBrush", 3, &set<SectionLocks, &SectionLocks::dualBrush, &read_bool>},
    {"colorDynamics", 4, &set<SectionLocks, &SectionLocks::colorDynamics, &read_bool>},
    {"transfer", 5, &set<SectionLocks, &SectionLocks::transfer, &read_bool>},
    {"pose", 6, &set<SectionLocks, &SectionLocks::pose, &read_bool>},
    {"noise", 7, &set<SectionLocks, &SectionLocks::noise, &read_bool>},
    {"wetEdges", 8, &set<SectionLocks, &SectionLocks::wetEdges, &read_bool>},
    {"buildUp", 9, &set<SectionLocks, &SectionLocks::buildUp, &read_bool>},
    {"smoothing", 10, &set<SectionLocks, &SectionLocks::smoothing, &read_bool>},
    {"protectTexture", 11, &set<SectionLocks, &SectionLocks::protectTexture, &read_bool>},
}};

// This record has no enabled flag, so slot 0 is already a number, unlike the sections above that
// begin with a flag.
constexpr std::array<Fs<MixerSettings>, 5> mixer_fields{{
    {"wet", 0, &set<MixerSettings, &MixerSettings::wet, &read_f32>},
    {"load", 1, &set<MixerSettings, &MixerSettings::load, &read_f32>},
    {"mix", 2, &set<MixerSettings, &MixerSettings::mix, &read_f32>},
    {"flow", 3, &set<MixerSettings, &MixerSettings::flow, &read_f32>},
    {"sampleAllLayers", 4, &set<MixerSettings, &MixerSettings::sampleAllLayers, &read_bool>},
}};

}  // namespace
}  // namespace detail
}  // namespace ostrel::brush

namespace ostrel::base::json {

using brush::detail::ObjectOut;
using brush::detail::read_struct;

// The 7 must equal the number of members. Were it 8, an eighth array value would be accepted with
// nothing reading it; were it 6, a complete array would be refused as having a surplus value.
Result<brush::ColorDynamics> Codec<brush::ColorDynamics>::read(const Value& v) {
  return read_struct(v, "ColorDynamics", brush::detail::color_dynamics_fields, 7);
}
// The keys must be spelled as in color_dynamics_fields. Reading skips unknown keys without an
// error, so a key that differs would come back as the member's default.
void Codec<brush::ColorDynamics>::write(Writer& w, const brush::ColorDynamics& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .flag("perTip", x.perTip)
      .value("fgBg", x.fgBg)
      .f32("hueJitter", x.hueJitter)
      .f32("saturationJitter", x.saturationJitter)
      .f32("brightnessJitter", x.brightnessJitter)
      .f32("purity", x.purity);
}

// An empty object and an empty array both succeed and give a Transfer with its defaults.
Result<brush::Transfer> Codec<brush::Transfer>::read(const Value& v) {
  return read_struct(v, "Transfer", brush::detail::transfer_fields, 5);
}
// The four Dynamics are written by value, which nests their own JSON form under the key, matching
// read_section_dynamic on the way back.
void Codec<brush::Transfer>::write(Writer& w, const brush::Transfer& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .value("opacity", x.opacity)
      .value("flow", x.flow)
      .value("wetness", x.wetness)
      .value("mix", x.mix);
}

// A failure in one member discards the whole record; the members stored before it are not
// returned.
Result<brush::Smoothing> Codec<brush::Smoothing>::read(const Value& v) {
  return read_struct(v, "Smoothing", brush::detail::smoothing_fields, 6);
}
// The object form is written, so the order of keys here does not affect reading; it follows the
// table to keep the two easy to compare.
void Codec<brush::Smoothing>::write(Writer& w, const brush::Smoothing& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .f32("amount", x.amount)
      .flag("pulledString", x.pulledString)
      .flag("catchUp", x.catchUp)
      .flag("catchUpOnEnd", x.catchUpOnEnd)
      .flag("adjustForZoom", x.adjustForZoom);
}

// A new member needs a row in the table, a higher count here and a key in write below. Adding it
// at the end keeps existing array records readable, since missing trailing values take their
// defaults.
Result<brush::ShapeDynamics> Codec<brush::ShapeDynamics>::read(const Value& v) {
  return read_struct(v, "ShapeDynamics", brush::detail::shape_dynamics_fields, 8);
}
// tiltScale goes out unclamped, as it was read.
void Codec<brush::ShapeDynamics>::write(Writer& w, const brush::ShapeDynamics& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .value("size", x.size)
      .f32("tiltScale", x.tiltScale)
      .value("angle", x.angle)
      .value("roundness", x.roundness)
      .flag("flipXJitter", x.flipXJitter)
      .flag("flipYJitter", x.flipYJitter)
      .flag("brushProjection", x.brushProjection);
}

// Both the 5 here and the slots in the table refer to members, so a second key for a member would
// add a row but leave this number alone.
Result<brush::Scattering> Codec<brush::Scattering>::read(const Value& v) {
  return read_struct(v, "Scattering", brush::detail::scattering_fields, 5);
}
// count is 32 bits wide and is widened without loss for the 64-bit writer; read_u32 takes it back.
void Codec<brush::Scattering>::write(Writer& w, const brush::Scattering& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .value("scatter", x.scatter)
      .flag("bothAxes", x.bothAxes)
      .u64("count", x.count)
      .value("countJitter", x.countJitter);
}

// The name given to read_struct appears only in the message for a value that is neither an object
// nor an array, as "struct DualBrush".
Result<brush::DualBrush> Codec<brush::DualBrush>::read(const Value& v) {
  return read_struct(v, "DualBrush", brush::detail::dual_brush_fields, 12);
}
// The tip's codec decides between the text and the object form. A stored tip with its full tile
// loaded is written out with all its samples, so this section can be large.
void Codec<brush::DualBrush>::write(Writer& w, const brush::DualBrush& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .value("mode", x.mode)
      .value("tip", x.tip)
      .f32("size", x.size)
      .f32("hardness", x.hardness)
      .f32("roundness", x.roundness)
      .f32("angle", x.angle)
      .f32("spacing", x.spacing)
      .f32("scatter", x.scatter)
      .flag("bothAxes", x.bothAxes)
      .u64("count", x.count)
      .flag("flip", x.flip);
}

// An array of eight values fills the whole record, and a ninth is refused after the eight have
// been read, so a bad value among them is reported first.
Result<brush::Pose> Codec<brush::Pose>::read(const Value& v) {
  return read_struct(v, "Pose", brush::detail::pose_fields, 8);
}
// The values are written even where their override flag is off, so switching an override on after
// a reload finds the earlier number.
void Codec<brush::Pose>::write(Writer& w, const brush::Pose& x) {
  ObjectOut(w)
      .flag("enabled", x.enabled)
      .f32("tiltX", x.tiltX)
      .f32("tiltY", x.tiltY)
      .f32("rotation", x.rotation)
      .f32("pressure", x.pressure)
      .flag("overrideTilt", x.overrideTilt)
      .flag("overrideRotation", x.overrideRotation)
      .flag("overridePressure", x.overridePressure);
}

// A lock missing from the record stays at its default, so records written before a lock was added
// still read.
Result<brush::SectionLocks> Codec<brush::SectionLocks>::read(const Value& v) {
  return read_struct(v, "SectionLocks", brush::detail::locks_fields, 12);
}
// Locks that are off are written too, so the saved record does not lean on the defaults of
// SectionLocks.
void Codec<brush::SectionLocks>::write(Writer& w, const brush::SectionLocks& x) {
  ObjectOut(w)
      .flag("shapeDynamics", x.shapeDynamics)
      .flag("scattering", x.scattering)
      .flag("texture", x.texture)
      .flag("dualBrush", x.dualBrush)
      .flag("colorDynamics", x.colorDynamics)
      .flag("transfer", x.transfer)
      .flag("pose", x.pose)
      .flag("noise", x.noise)
      .flag("wetEdges", x.wetEdges)
      .flag("buildUp", x.buildUp)
      .flag("smoothing", x.smoothing)
      .flag("protectTexture", x.protectTexture);
}

// The numbers are stored with no range check beyond read_f32's refusal of values that are not
// finite.
Result<brush::MixerSettings> Codec<brush::MixerSettings>::read(const Value& v) {
  return read_struct(v, "MixerSettings", brush::detail::mixer_fields, 5);
}
// The floats go through f32, the counterpart of the read_f32 used for the same keys in
// mixer_fields.
void Codec<brush::MixerSettings>::write(Writer& w, const brush::MixerSettings& x) {
  ObjectOut(w)
      .f32("wet", x.wet)
      .f32("load", x.load)
      .f32("mix", x.mix)
      .f32("flow", x.flow)
      .flag("sampleAllLayers", x.sampleAllLayers);
}

}  // namespace ostrel::base::json
