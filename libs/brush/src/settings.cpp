// The brush record: its JSON form and picking a preset over the current brush.

#include "ostrel/brush/settings.hpp"

#include "read.hpp"
#include "write.hpp"

namespace ostrel::brush {

// Carries the current pattern and its scale into the picked preset when the current brush protects
// its texture and both brushes have theirs enabled. The rest of the picked texture, such as depth
// and mode, stays as picked. If one of the three conditions fails, the preset is returned
// untouched.
BrushSettings BrushSettings::with_protected_texture(BrushSettings picked, const BrushSettings& current) {
  if (current.protectTexture && current.texture.enabled && picked.texture.enabled) {
    picked.texture.pattern = current.texture.pattern;
    picked.texture.scale = current.texture.scale;
    // Protection is carried along with the pattern, so it still holds when the next preset is
    // picked over this result.
    picked.protectTexture = true;
  }
  return picked;
}

// Starts from the picked preset and puts back what the current brush keeps: first the protected
// texture, then the smoothing, then the locked sections. Members without a lock, such as size,
// color, mixer and seed, come from the preset. The locks of the current brush decide, not those in
// the preset.
BrushSettings BrushSettings::picked_over(BrushSettings picked, const BrushSettings& current) {
  BrushSettings out = with_protected_texture(std::move(picked), current);
  // Done without asking a lock: smoothing stays with the current brush through every pick.
  out.smoothing = current.smoothing;
  const SectionLocks& l = current.locks;
  if (l.shapeDynamics) out.shapeDynamics = current.shapeDynamics;
  if (l.scattering) out.scattering = current.scattering;
  // Must come after with_protected_texture. That step carries over just the pattern and scale,
  // while this lock replaces the whole section, including those two.
  if (l.texture) out.texture = current.texture;
  if (l.dualBrush) out.dualBrush = current.dualBrush;
  if (l.colorDynamics) out.colorDynamics = current.colorDynamics;
  if (l.transfer) out.transfer = current.transfer;
  if (l.pose) out.pose = current.pose;
  if (l.noise) out.noise = current.noise;
  if (l.wetEdges) out.wetEdges = current.wetEdges;
  // One lock covers both members, since the rate belongs to the build-up setting; restoring the
  // flag alone would pair it with the preset's rate.
  if (l.buildUp) {
    out.buildUp = current.buildUp;
    out.buildUpRate = current.buildUpRate;
  }
  // Comes after with_protected_texture, which may have set the flag to true, so that a locked flag
  // ends with the current brush's value.
  if (l.protectTexture) out.protectTexture = current.protectTexture;
  // Without this the preset's own locks would take over, and the next pick would follow them
  // instead of the current brush's.
  out.locks = current.locks;
  return out;
}

namespace detail {
namespace {

// Takes an array of exactly four numbers. Elements are read in order and the length is judged
// along the way, so [1, "x"] is reported for its text and [1, 0, 0] for having length 3.
Result<Rgba> read_rgba(const Value& v) {
  constexpr std::string_view expected = "an array of length 4";
  if (!v.is_array()) return std::unexpected(type_error(v, expected));
  const std::size_t n = v.size();
  Rgba out{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= n) return std::unexpected(length_error(i, expected));
    auto r = read_f32(v[i]);
    if (!r) return std::unexpected(std::move(r.error()));
    out[i] = *r;
  }
  // Checked after the four elements, so a bad element is reported before a surplus one.
  if (n > 4) return std::unexpected(surplus_error(n));
  return out;
}

// The position of the name becomes the enumerator's value, so EnumNames must list the names in
// enumerator order, starting from 0.
Result<BlendMode> read_blend_mode(const Value& v) {
  auto i = read_unit_variant(v, base::EnumNames<BlendMode>::names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<BlendMode>(*i);
}

// Gives a codec's read the plain function form that set needs, so one template serves the tip, the
// sections, the locks and the mixer.
template <class T>
Result<T> read_with_codec(const Value& v) {
  return base::json::Codec<T>::read(v);
}

using B = BrushSettings;
// There are 37 rows for 35 members, since the last two rows are second keys for slots 6 and 7.
// They must stay below the main rows: the array form and the duplicate message both use the first
// row found for a slot. A record with both pressureSize and pressure_size is refused with
// pressureSize named, whichever came first.
constexpr std::array<FieldReader<B>, 37> brush_fields{{
    {"size", 0, &set<B, &B::size, &read_f32>},
    {"hardness", 1, &set<B, &B::hardness, &read_f32>},
    {"spacing", 2, &set<B, &B::spacing, &read_f32>},
    {"spacingEnabled", 3, &set<B, &B::spacingEnabled, &read_bool>},
    {"opacity", 4, &set<B, &B::opacity, &read_f32>},
    {"flow", 5, &set<B, &B::flow, &read_f32>},
    {"pressureSize", 6, &set<B, &B::pressureSize, &read_bool>},
    {"pressureOpacity", 7, &set<B, &B::pressureOpacity, &read_bool>},
    {"color", 8, &set<B, &B::color, &read_rgba>},
    {"background", 9, &set<B, &B::background, &read_rgba>},
    {"erase", 10, &set<B, &B::erase, &read_bool>},
    {"mode", 11, &set<B, &B::mode, &read_blend_mode>},
    {"tip", 12, &set<B, &B::tip, &read_with_codec<TipShape>>},
    {"angle", 13, &set<B, &B::angle, &read_f32>},
    {"roundness", 14, &set<B, &B::roundness, &read_f32>},
    {"flipX", 15, &set<B, &B::flipX, &read_bool>},
    {"flipY", 16, &set<B, &B::flipY, &read_bool>},
    {"aliased", 17, &set<B, &B::aliased, &read_bool>},
    {"square", 18, &set<B, &B::square, &read_bool>},
    {"shapeDynamics", 19, &set<B, &B::shapeDynamics, &read_with_codec<ShapeDynamics>>},
    {"scattering", 20, &set<B, &B::scattering, &read_with_codec<Scattering>>},
    {"texture", 21, &set<B, &B::texture, &read_with_codec<Texture>>},
    {"dualBrush", 22, &set<B, &B::dualBrush, &read_with_codec<DualBrush>>},
    {"colorDynamics", 23, &set<B, &B::colorDynamics, &read_with_codec<ColorDynamics>>},
    {"transfer", 24, &set<B, &B::transfer, &read_with_codec<Transfer>>},
    {"pose", 25, &set<B, &B::pose, &read_with_codec<Pose>>},
    {"noise", 26, &set<B, &B::noise, &read_bool>},
    {"wetEdges", 27, &set<B, &B::wetEdges, &read_bool>},
    {"buildUp", 28, &set<B, &B::buildUp, &read_bool>},
    {"buildUpRate", 29, &set<B, &B::buildUpRate, &read_f32>},
    {"smoothing", 30, &set<B, &B::smoothing, &read_with_codec<Smoothing>>},
    {"protectTexture", 31, &set<B, &B::protectTexture, &read_bool>},
    {"locks", 32, &set<B, &B::locks, &read_with_codec<SectionLocks>>},
    {"mixer", 33, &set<B, &B::mixer, &read_with_codec<MixerSettings>>},
    {"seed", 34, &set<B, &B::seed, &read_u64>},
    // The older spellings of the two pressure buttons.
    {"pressure_size", 6, &set<B, &B::pressureSize, &read_bool>},
    {"pressure_opacity", 7, &set<B, &B::pressureOpacity, &read_bool>},
}};

}  // namespace
}  // namespace detail
}  // namespace ostrel::brush

namespace ostrel::base::json {

// Members are counted here, not rows, so this is 35 where the table has 37. Passing 37 would let
// an array with two surplus values through.
Result<brush::BrushSettings> Codec<brush::BrushSettings>::read(const Value& v) {
  return brush::detail::read_struct(v, "BrushSettings", brush::detail::brush_fields, 35);
}

// Writes the object form with the main keys, so a record read with the second pressure keys is
// saved under pressureSize and pressureOpacity.
void Codec<brush::BrushSettings>::write(Writer& w, const brush::BrushSettings& b) {
  // Held in a variable because the chain has to be broken for the one conditional key below.
  brush::detail::ObjectOut o(w);
  o.f32("size", b.size)
      .f32("hardness", b.hardness)
      .f32("spacing", b.spacing)
      .flag("spacingEnabled", b.spacingEnabled)
      .f32("opacity", b.opacity)
      .f32("flow", b.flow)
      .flag("pressureSize", b.pressureSize)
      .flag("pressureOpacity", b.pressureOpacity)
      .value("color", b.color)
      .value("background", b.background)
      .flag("erase", b.erase)
      .value("mode", b.mode)
      .value("tip", b.tip)
      .f32("angle", b.angle)
      .f32("roundness", b.roundness)
      .flag("flipX", b.flipX)
      .flag("flipY", b.flipY)
      .flag("aliased", b.aliased);
  // Left out when off. Reading the object form then leaves the member at its default, as for other
  // missing keys.
  if (b.square) o.flag("square", true);
  o.value("shapeDynamics", b.shapeDynamics)
      .value("scattering", b.scattering)
      .value("texture", b.texture)
      .value("dualBrush", b.dualBrush)
      .value("colorDynamics", b.colorDynamics)
      .value("transfer", b.transfer)
      .value("pose", b.pose)
      .flag("noise", b.noise)
      .flag("wetEdges", b.wetEdges)
      .flag("buildUp", b.buildUp)
      .f32("buildUpRate", b.buildUpRate)
      .value("smoothing", b.smoothing)
      .flag("protectTexture", b.protectTexture)
      .value("locks", b.locks)
      .value("mixer", b.mixer)
      .u64("seed", b.seed);
}

}  // namespace ostrel::base::json
