// The built-in brush presets, made in code from one base brush, and looking presets up by name.

#include "ostrel/brush/presets.hpp"

#include "ostrel/brush/procedural.hpp"

namespace ostrel::brush::presets {
namespace {

BrushSettings base_brush() {
  BrushSettings b;
  b.spacing = 0.25f;
  b.pressureSize = false;
  return b;
}

// Leaves jitter at its default, so a caller can add jitter to the result afterwards, as
// "Watercolor Wash" does for flow and "Grass" for size.
Dynamic pressure(float minimum = 0.0f) {
  Dynamic d;
  d.control = Control::PenPressure;
  d.minimum = minimum;
  return d;
}
Dynamic direction() {
  Dynamic d;
  d.control = Control::Direction;
  return d;
}
// Random variation only: the control stays at the default of Dynamic. In jitter(0.6f, 0.2f) the
// first number is the jitter and the second the minimum.
Dynamic jitter(float j, float minimum = 0.0f) {
  Dynamic d;
  d.jitter = j;
  d.minimum = minimum;
  return d;
}
Dynamic fade(std::uint32_t steps, float minimum) {
  Dynamic d;
  d.control = Control::Fade;
  d.fadeSteps = steps;
  d.minimum = minimum;
  return d;
}

// Stores only the recipe (style, tile size, seed) and draws no pixels. Scale, depth, invert and
// mode are left as they were, so callers may set them before or after this call.
void paper(Texture& t, PatternStyle style, std::uint32_t size, std::uint32_t seed) {
  t.enabled = true;
  t.pattern = ProceduralPattern{style, size, seed};
}

// Holds references, not copies, so the base brush and the output list must outlive it. In
// builtin() all three are locals of the same call.
struct Maker {
  const BrushSettings& base;
  std::vector<BrushPreset>& out;

  // Appends a copy of the base with the three numbers replaced, and returns a reference to the
  // brush inside the list, so that the caller can go on editing it in place. The reference dies if
  // the list reallocates, so finish with one preset before adding the next, and never keep two of
  // these references across a call that could grow the list.
  BrushSettings& add(const char* name, const char* group, float size, float hardness, float spacing) {
    BrushPreset p;
    p.name = name;
    p.group = group;
    p.builtin = true;
    p.brush = base;
    p.brush.size = size;
    p.brush.hardness = hardness;
    p.brush.spacing = spacing;
    out.push_back(std::move(p));
    return out.back().brush;
  }
};

}  // namespace

// The list comes back in the order of the add calls, with each group's presets next to each other.
// Names should stay distinct even when case is ignored, because find() returns the first match and
// would hide a later one.
std::vector<BrushPreset> builtin() {
  const BrushSettings base = base_brush();
  std::vector<BrushPreset> out;
  // Equals the number of presets added below: 12 General, 8 Dry Media, 6 Wet Media and 10 Special
  // Effects. Raise it with each new preset, so that the list is allocated once and the references
  // from add stay valid throughout.
  out.reserve(36);
  Maker m{base, out};
  using P = PatternStyle;

  const char* g = "General";
  m.add("Hard Round", g, 30, 1, 0.25f);
  m.add("Soft Round", g, 45, 0, 0.25f);
  m.add("Hard Round Fine", g, 5, 1, 0.1f);
  m.add("Soft Round Large", g, 300, 0, 0.15f);
  // The hardness also picks the size: 1.0 gives 30 and 0.0 gives 45, the sizes of "Hard Round" and
  // "Soft Round". The exact float comparison works because the literal 1.0f arrives unchanged; a
  // third entry with hardness 0.9f would get size 45.
  for (auto [name, hardness] : {std::pair{"Hard Round Pressure Size", 1.0f}, {"Soft Round Pressure Size", 0.0f}}) {
    auto& b = m.add(name, g, hardness == 1.0f ? 30 : 45, hardness, 0.25f);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure();
  }
  for (auto [name, hardness] :
       {std::pair{"Hard Round Pressure Opacity", 1.0f}, {"Soft Round Pressure Opacity", 0.0f}}) {
    auto& b = m.add(name, g, hardness == 1.0f ? 30 : 45, hardness, 0.25f);
    b.transfer.enabled = true;
    b.transfer.opacity = pressure();
  }
  {
    auto& b = m.add("Hard Round Pressure Opacity and Flow", g, 30, 0.9f, 0.25f);
    b.transfer.enabled = true;
    b.transfer.opacity = pressure();
    // Flow has a minimum of 0.2 here while opacity keeps the default of 0, so the two do not share
    // one pressure range.
    b.transfer.flow = pressure(0.2f);
  }
  {
    auto& b = m.add("Airbrush Soft", g, 80, 0, 0.1f);
    b.flow = 0.1f;
    b.buildUp = true;
    b.buildUpRate = 25;
  }
  {
    auto& b = m.add("Airbrush Pressure Flow", g, 120, 0, 0.1f);
    b.flow = 0.15f;
    b.buildUp = true;
    b.buildUpRate = 30;
    b.transfer.enabled = true;
    b.transfer.flow = pressure();
  }
  {
    auto& b = m.add("Calligraphy Flat", g, 28, 1, 0.05f);
    // No tip tile is set: the flat nib comes from the round brush alone, through a low roundness
    // and a fixed angle. No dynamic changes the angle, unlike "Gouache Flat", which takes it from
    // the stroke direction.
    b.angle = 45;
    b.roundness = 0.2f;
  }

  g = "Dry Media";
  // A single override can be chained onto the returned reference. More than one needs a named
  // reference, as in the blocks below.
  m.add("Hard Pencil", g, 3, 1, 0.1f).aliased = true;
  {
    auto& b = m.add("Soft Pencil", g, 6, 0.6f, 0.08f);
    paper(b.texture, P::Paper, 128, 21);
    b.texture.scale = 0.5f;
    b.texture.depth = 0.8f;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.4f);
    b.transfer.enabled = true;
    b.transfer.opacity = pressure(0.15f);
  }
  {
    // The arguments are the tile's side in pixels and the seed. The 64 is separate from the brush
    // size of 40 given to add. "Pastel" calls the same generator with seed 31 and so gets a
    // different grain and outline.
    GrayTile tip = procedural::chalk_tip(64, 7);
    auto& b = m.add("Chalk", g, 40, 1, 0.2f);
    b.tip = std::move(tip);
    paper(b.texture, P::Paper, 128, 3);
    b.texture.depth = 0.6f;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = jitter(0.15f);
    b.shapeDynamics.angle = jitter(1);
  }
  {
    GrayTile tip = procedural::charcoal_tip(64, 4);
    auto& b = m.add("Charcoal", g, 45, 1, 0.12f);
    b.tip = std::move(tip);
    paper(b.texture, P::Paper, 128, 5);
    b.texture.depth = 0.7f;
    // Inversion and Subtract are set together here, in "Pastel" and in "Canvas Texture". When
    // changing one of them, look at the other, since the pair decides how the pattern cuts into
    // the mark.
    b.texture.invert = true;
    b.texture.mode = MaskMode::Subtract;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.5f);
    b.shapeDynamics.angle = direction();
    b.transfer.enabled = true;
    b.transfer.opacity = pressure(0.3f);
  }
  {
    GrayTile tip = procedural::chalk_tip(64, 31);
    auto& b = m.add("Pastel", g, 50, 1, 0.15f);
    b.tip = std::move(tip);
    paper(b.texture, P::Canvas, 64, 2);
    b.texture.depth = 0.55f;
    b.texture.invert = true;
    b.texture.mode = MaskMode::Subtract;
    b.scattering.enabled = true;
    b.scattering.scatter = jitter(0.25f);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = jitter(1);
    b.shapeDynamics.roundness = jitter(0.3f, 0.5f);
  }
  {
    auto& b = m.add("Wax Crayon", g, 22, 0.85f, 0.08f);
    b.roundness = 0.7f;
    paper(b.texture, P::Paper, 128, 17);
    b.texture.depth = 0.9f;
    b.texture.depthJitter = jitter(0.3f);
    b.texture.eachTip = true;
    b.texture.mode = MaskMode::HardMix;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = direction();
  }
  {
    GrayTile tip = procedural::bristle_tip(64, 5);
    auto& b = m.add("Dry Bristle", g, 50, 1, 0.04f);
    b.tip = std::move(tip);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = direction();
    b.transfer.enabled = true;
    // 400 is the number of fade steps and 0.1 the minimum. "Gouache Flat" uses 600 and 0.35, a
    // longer fade with a higher floor.
    b.transfer.flow = fade(400, 0.1f);
  }
  {
    // Argument order is size, seed, teeth: seed 3 and seven teeth, each with 64 / 7, about 9.1
    // pixels, of the tile's width. Swapping the last two still compiles but draws three teeth.
    GrayTile tip = procedural::rake_tip(64, 3, 7);
    auto& b = m.add("Rake", g, 60, 1, 0.03f);
    b.tip = std::move(tip);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = direction();
    b.transfer.enabled = true;
    b.transfer.opacity = pressure(0.25f);
  }

  g = "Wet Media";
  {
    auto& b = m.add("Watercolor Wet Edges", g, 60, 0.3f, 0.25f);
    b.wetEdges = true;
    paper(b.texture, P::Paper, 256, 9);
    b.texture.scale = 1.5f;
    b.texture.depth = 0.35f;
  }
  {
    auto& b = m.add("Watercolor Wash", g, 140, 0, 0.12f);
    b.flow = 0.35f;
    b.wetEdges = true;
    paper(b.texture, P::Paper, 256, 13);
    b.texture.scale = 2;
    b.texture.depth = 0.25f;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.35f);
    b.transfer.enabled = true;
    b.transfer.flow = pressure();
    // Must follow the assignment above, which replaces the whole Dynamic; in the other order the
    // jitter of 0.2 would be lost.
    b.transfer.flow.jitter = 0.2f;
  }
  {
    auto& b = m.add("Ink Pen", g, 8, 1, 0.05f);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.15f);
    b.smoothing.enabled = true;
    b.smoothing.amount = 0.35f;
  }
  {
    GrayTile tip = procedural::bristle_tip(64, 41);
    auto& b = m.add("Oil Bristle", g, 70, 1, 0.03f);
    b.tip = std::move(tip);
    paper(b.texture, P::Canvas, 64, 4);
    b.texture.depth = 0.3f;
    b.colorDynamics.enabled = true;
    b.colorDynamics.brightnessJitter = 0.05f;
    b.colorDynamics.fgBg = jitter(0.15f);
    b.colorDynamics.perTip = false;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.6f);
    b.shapeDynamics.angle = direction();
  }
  {
    auto& b = m.add("Gouache Flat", g, 40, 0.9f, 0.05f);
    b.roundness = 0.35f;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = direction();
    b.transfer.enabled = true;
    b.transfer.flow = fade(600, 0.35f);
  }
  {
    GrayTile tip = procedural::sponge_tip(96, 8);
    auto& b = m.add("Ink Wash Sponge", g, 70, 1, 0.3f);
    b.tip = std::move(tip);
    b.flow = 0.6f;
    b.wetEdges = true;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = jitter(0.2f);
    b.shapeDynamics.angle = jitter(1);
  }

  g = "Special Effects";
  {
    // Seed 11 and 14 drops. "Stipple" asks the same generator for 40 drops, which fills the tile
    // more densely.
    GrayTile tip = procedural::spatter_tip(64, 11, 14);
    auto& b = m.add("Spatter", g, 60, 1, 0.6f);
    b.tip = std::move(tip);
    b.scattering.enabled = true;
    b.scattering.count = 2;
    b.scattering.scatter = jitter(1.5f);
    b.scattering.countJitter = jitter(0.5f);
    b.scattering.bothAxes = true;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = jitter(0.6f, 0.2f);
    b.shapeDynamics.angle = jitter(1);
    b.shapeDynamics.flipXJitter = true;
    b.shapeDynamics.flipYJitter = true;
  }
  {
    GrayTile tip = procedural::spatter_tip(64, 77, 40);
    auto& b = m.add("Stipple", g, 40, 1, 0.5f);
    b.tip = std::move(tip);
    b.scattering.enabled = true;
    b.scattering.scatter = jitter(0.6f);
    b.scattering.bothAxes = true;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = jitter(1);
    b.shapeDynamics.flipXJitter = true;
    b.transfer.enabled = true;
    b.transfer.opacity = pressure();
  }
  {
    auto& b = m.add("Confetti", g, 24, 1, 1.2f);
    b.roundness = 0.5f;
    b.colorDynamics.enabled = true;
    b.colorDynamics.hueJitter = 1;
    b.colorDynamics.saturationJitter = 0.2f;
    b.colorDynamics.purity = 0.5f;
    b.scattering.enabled = true;
    b.scattering.count = 3;
    b.scattering.scatter = jitter(3);
    b.scattering.bothAxes = true;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = jitter(0.5f);
    b.shapeDynamics.angle = jitter(1);
  }
  {
    GrayTile tip = procedural::leaf_tip(64);
    auto& b = m.add("Foliage", g, 50, 1, 0.35f);
    b.tip = std::move(tip);
    b.colorDynamics.enabled = true;
    b.colorDynamics.hueJitter = 0.04f;
    b.colorDynamics.brightnessJitter = 0.12f;
    b.colorDynamics.fgBg = jitter(0.6f);
    b.scattering.enabled = true;
    b.scattering.count = 2;
    b.scattering.scatter = jitter(1.2f);
    b.scattering.countJitter = jitter(0.5f);
    b.scattering.bothAxes = true;
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = jitter(0.5f, 0.3f);
    b.shapeDynamics.angle = jitter(1);
    b.shapeDynamics.roundness = jitter(0.4f, 0.4f);
    b.shapeDynamics.flipYJitter = true;
  }
  {
    GrayTile tip = procedural::grass_tip(96, 6, 11);
    auto& b = m.add("Grass", g, 70, 1, 0.25f);
    b.tip = std::move(tip);
    b.colorDynamics.enabled = true;
    b.colorDynamics.hueJitter = 0.03f;
    b.colorDynamics.fgBg = jitter(0.7f);
    b.scattering.enabled = true;
    b.scattering.scatter = jitter(0.3f);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size = pressure(0.4f);
    b.shapeDynamics.size.jitter = 0.4f;
    // The blades in the tile grow up from its bottom edge, so the angle varies by only 0.06, where
    // other scattered tips use 1. For the same reason only the X flip is on: a Y flip would hang
    // the blades upside down.
    b.shapeDynamics.angle = jitter(0.06f);
    b.shapeDynamics.flipXJitter = true;
  }
  {
    GrayTile tip = procedural::star_tip(64);
    auto& b = m.add("Sparkle", g, 40, 1, 1.5f);
    b.tip = std::move(tip);
    b.scattering.enabled = true;
    b.scattering.scatter = jitter(2.5f);
    b.scattering.bothAxes = true;
    b.shapeDynamics.enabled = true;
    // The angle gets no dynamic, so the star's arms, drawn along the tile's axes, are not turned
    // at random as in the other scattered presets.
    b.shapeDynamics.size = jitter(0.8f, 0.15f);
    b.transfer.enabled = true;
    b.transfer.opacity = jitter(0.5f);
  }
  {
    GrayTile tip = procedural::sponge_tip(64, 19);
    auto& b = m.add("Sponge Texture", g, 60, 1, 0.45f);
    b.tip = std::move(tip);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.angle = jitter(1);
    b.transfer.enabled = true;
    b.transfer.opacity = jitter(0.3f);
  }
  {
    auto& b = m.add("Canvas Texture", g, 50, 0.8f, 0.25f);
    paper(b.texture, P::Canvas, 64, 1);
    b.texture.depth = 0.7f;
    b.texture.invert = true;
    b.texture.mode = MaskMode::Subtract;
  }
  {
    auto& b = m.add("Halftone Dots", g, 80, 0.5f, 0.25f);
    paper(b.texture, P::Dots, 64, 1);
    b.texture.mode = MaskMode::HardMix;
  }
  {
    GrayTile tip = procedural::spatter_tip(48, 23, 20);
    auto& b = m.add("Dual Grain", g, 50, 0.6f, 0.25f);
    b.noise = true;
    b.dualBrush.enabled = true;
    // This tile goes to the second brush, not to b.tip, so the main tip stays the plain one shaped
    // by size 50 and hardness 0.6. The second brush has its own size and spacing, which add does
    // not touch.
    b.dualBrush.tip = std::move(tip);
    b.dualBrush.size = 30;
    b.dualBrush.spacing = 0.3f;
    b.dualBrush.scatter = 1;
    b.dualBrush.count = 2;
    b.dualBrush.bothAxes = true;
    b.dualBrush.flip = true;
  }
  return out;
}

// Ignores ASCII case but needs the whole name: "hard round" finds "Hard Round" and not "Hard Round
// Fine". Returns null when nothing matches. The pointer refers into the caller's list, so it must
// not be used after that list is changed or destroyed; calling this on a temporary list leaves it
// dangling.
const BrushPreset* find(const std::vector<BrushPreset>& presets, std::string_view name) noexcept {
  // Adding 32 turns 'A' (65) into 'a' (97). Bytes outside A to Z, including those of multi-byte
  // UTF-8 characters, are compared as they are, and the locale plays no part.
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (const BrushPreset& p : presets) {
    // Besides being quick, this check keeps p.name[i] within bounds in the loop below, which
    // counts by the length of the searched name.
    if (p.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = lower(static_cast<unsigned char>(p.name[i])) == lower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &p;
  }
  return nullptr;
}

}  // namespace ostrel::brush::presets
