/*
 * Turns a parsed brush file into presets in two stages: the bytes are parsed, then one mapping run
 * walks the file's brushes in order and builds a settings record for each. A single Mapper lives
 * for the run; its helpers read descriptor items as optional values, so an absent or mistyped item
 * falls back to a default instead of failing the import. Tips and texture patterns go through the
 * box filter before they become 16-bit tiles. Notes and unknown keys gather in the Mapper while
 * brushes are mapped, and must be copied into the warnings after the last one. Cancellation is
 * polled between brushes and throws away the whole result.
 */
#include "ostrel/brush/abr_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <set>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::brush::abr_map {
namespace {

namespace d = psd::descriptor;
using psd::abr::AbrFile;
using psd::abr::AbrSample;

// Largest side in pixels of an imported tip. It bounds the stored tile, not the brush size, which
// comes from the unreduced sample or the descriptor.
constexpr std::uint32_t TIP_LIMIT = 2500;
constexpr std::uint32_t TEXTURE_LIMIT = 1024;
// Spacing as a fraction, used when the file gives none; the model's own default of 0.1 would place
// dabs closer together.
constexpr float DEFAULT_SPACING = 0.25f;

// The top-level preset keys that raise no warning. Being listed does not map a key: useLegacy, for
// example, is listed but not read here. A key that is newly mapped has to be added, or it is still
// reported as ignored. The comparison is exact, so the padding spaces in keys such as "Nm  "
// matter. Keys inside nested descriptors are not checked.
constexpr std::array<std::string_view, 59> KNOWN_KEYS = {"Nm  ",
                                                         "Brsh",
                                                         "useTipDynamics",
                                                         "flipX",
                                                         "flipY",
                                                         "brushProjection",
                                                         "minimumDiameter",
                                                         "minimumRoundness",
                                                         "tiltScale",
                                                         "szVr",
                                                         "angleDynamics",
                                                         "roundnessDynamics",
                                                         "useScatter",
                                                         "Spcn",
                                                         "Cnt ",
                                                         "bothAxes",
                                                         "countDynamics",
                                                         "scatterDynamics",
                                                         "dualBrush",
                                                         "brushGroup",
                                                         "useTexture",
                                                         "TxtC",
                                                         "interpretation",
                                                         "textureBlendMode",
                                                         "textureDepth",
                                                         "minimumDepth",
                                                         "textureDepthDynamics",
                                                         "Txtr",
                                                         "textureScale",
                                                         "InvT",
                                                         "protectTexture",
                                                         "textureBrightness",
                                                         "textureContrast",
                                                         "usePaintDynamics",
                                                         "prVr",
                                                         "opVr",
                                                         "wtVr",
                                                         "mxVr",
                                                         "useColorDynamics",
                                                         "clVr",
                                                         "H   ",
                                                         "Strt",
                                                         "Brgh",
                                                         "purity",
                                                         "colorDynamicsPerTip",
                                                         "Wtdg",
                                                         "Nose",
                                                         "Rpt ",
                                                         "useLegacy",
                                                         "useBrushPose",
                                                         "overridePoseAngle",
                                                         "overridePoseTiltX",
                                                         "overridePoseTiltY",
                                                         "overridePosePressure",
                                                         "brushPosePressure",
                                                         "brushPoseTiltX",
                                                         "brushPoseTiltY",
                                                         "brushPoseAngle",
                                                         "toolOptions"};

// ---- Reading descriptor items ----

using Items = std::span<const d::Item>;

// The first item whose key matches wins when a key occurs twice. The pointer leads into the
// caller's items and is null when nothing matches, which the typed readers below turn into an
// absent value.
const d::Value* find(Items items, std::string_view key) {
  for (const d::Item& item : items)
    if (item.key.matches(key)) return &item.value;
  return nullptr;
}

// Treats NaN and infinity as absent, and also a finite double too large for a float, such as
// 1e300. Callers can therefore clamp, divide and cast the result without meeting a NaN.
std::optional<float> number(Items items, std::string_view key) {
  const std::optional<double> n = d::to_number(find(items, key));
  if (!n || !std::isfinite(*n)) return std::nullopt;
  const float f = static_cast<float>(*n);
  return std::isfinite(f) ? std::optional(f) : std::nullopt;
}

// Three outcomes: true, false, or absent, the last also for a value of another type. Callers that
// write flag(...) == true treat absent as off, while value_or(true) treats it as on.
std::optional<bool> flag(Items items, std::string_view key) {
  const d::Value* v = find(items, key);
  const auto* b = v ? v->as<d::val::Boolean>() : nullptr;
  return b ? std::optional(b->v) : std::nullopt;
}

// Accepts both kinds of object value and returns the descriptor inside. It is borrowed from the
// items, so it must not outlive the parsed file.
const d::Descriptor* object(Items items, std::string_view key) {
  const d::Value* v = find(items, key);
  if (!v) return nullptr;
  if (const auto* o = v->as<d::val::Object>()) return &o->d;
  if (const auto* g = v->as<d::val::GlobalObject>()) return &g->d;
  return nullptr;
}

std::optional<std::string> text(Items items, std::string_view key) {
  const d::Value* v = find(items, key);
  const auto* t = v ? v->as<d::val::Text>() : nullptr;
  if (!t) return std::nullopt;
  return t->s.to_string_lossy();
}

// Gives the enumeration's value id alone; its bytes pass through the lossy UTF-8 conversion so
// that broken ones cannot reach later text.
std::optional<std::string> enum_value(Items items, std::string_view key) {
  const d::Value* v = find(items, key);
  const auto* e = v ? v->as<d::val::Enumerated>() : nullptr;
  if (!e) return std::nullopt;
  return base::utf8_lossy(e->value.bytes);
}

// Fixes the parameter type to float so that calls can mix whole-number bounds with float values,
// which std::clamp by itself would refuse to deduce. A NaN would pass through unchanged, so it has
// to be removed beforehand.
float clamped(float v, float lo, float hi) {
  return std::clamp(v, lo, hi);
}

// Strips the space character and the control characters from tab to carriage return at both ends;
// " \tInk \n" becomes "Ink". Bytes of multi-byte characters are left alone. A name of nothing but
// white space comes out empty, and callers then substitute a generated one.
std::string trimmed(std::string s) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t lead = 0;
  while (lead < s.size() && space(s[lead])) ++lead;
  return s.substr(lead);
}

// Maps a blend mode id to a mask mode. A missing id and one not in the table both give Multiply,
// without a note.
MaskMode mask_mode(const std::optional<std::string>& id) {
  if (!id) return MaskMode::Multiply;
  struct Row {
    std::string_view id;
    MaskMode mode;
  };
  // Ids are compared with case, and two spellings lead to Height.
  static constexpr Row TABLE[] = {{"Mltp", MaskMode::Multiply},
                                  {"Sbtr", MaskMode::Subtract},
                                  {"Drkn", MaskMode::Darken},
                                  {"Ovrl", MaskMode::Overlay},
                                  {"CDdg", MaskMode::ColorDodge},
                                  {"CBrn", MaskMode::ColorBurn},
                                  {"linearBurn", MaskMode::LinearBurn},
                                  {"hardMix", MaskMode::HardMix},
                                  {"linearHeight", MaskMode::LinearHeight},
                                  {"Hght", MaskMode::Height},
                                  {"height", MaskMode::Height}};
  for (const Row& r : TABLE)
    if (r.id == *id) return r.mode;
  return MaskMode::Multiply;
}

// Scales 0..1 to the full 16-bit range, with 0.5 added so that the cast rounds to the nearest
// step: 0.5 gives 32767.5 + 0.5 = 32768. For 1.0 the sum is 65535.5, which still ends at 65535.
std::vector<std::uint16_t> to_u16(std::span<const float> values) {
  std::vector<std::uint16_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = std::min<std::uint32_t>(
        base::saturating_cast<std::uint32_t>(clamped(values[i], 0, 1) * 65535.0f + 0.5f), 65535);
  return out;
}

// Rounds a scaled side and keeps it within 1..limit. The lower bound matters for thin images: a
// 10000 × 1 tip at limit 2500 is scaled by 4, its height of 0.25 rounds to 0, and one row is kept.
std::uint32_t rounded_side(float v, std::uint32_t limit) {
  const float r = std::round(v);  // halves away from zero
  const std::uint32_t n = std::min(base::saturating_cast<std::uint32_t>(r), limit);
  return n == 0 ? 1 : n;
}

// One mapping run: the file's tips and patterns, and what the run noted.
class Mapper {
 public:
  // Holds the file by reference, so the file must outlive the mapper.
  explicit Mapper(const AbrFile& file) : file_(file) {}

  // Being a set, it shows a note once however many brushes raise it, and hands the notes out in
  // sorted order, not in the order they arose.
  std::set<std::string> notes;
  // Top-level keys outside KNOWN_KEYS, gathered over the whole run and reported together in one
  // warning.
  std::set<std::string> unmapped;

  // The tip made from a sample, and its natural size (the larger side before downsampling).
  std::pair<TipShape, float> tip(const AbrSample& sample) {
    const std::vector<float> unit = sample.to_unit();
    // The size returned below is taken from the original sample, so reducing the tile does not
    // shrink the brush: a 5000 × 3000 sample becomes a 2500 × 1500 tile with a natural size of
    // 5000.
    Fitted f = fit(sample.width, sample.height, unit, TIP_LIMIT);
    if (f.width != sample.width || f.height != sample.height)
      notes.insert(fmt::format("tips larger than {} px were downsampled", TIP_LIMIT));
    return {GrayTile(f.width, f.height, to_u16(f.tile)),
            static_cast<float>(std::max(sample.width, sample.height))};
  }

  // The tip a tip descriptor names; nothing when its sampled tip is not in the file.
  std::optional<std::pair<TipShape, std::optional<float>>> tip_shape(const d::Descriptor& brsh) {
    // Either sign is enough: the class of the descriptor or the presence of a sample reference. A
    // descriptor with neither becomes a round tip, without a natural size, so the caller takes the
    // diameter or the default.
    const bool sampled = brsh.class_id.matches("sampledBrush") || find(brsh.items, "sampledData");
    if (!sampled) return std::pair{TipShape(RoundTip{}), std::optional<float>()};
    const std::string id = text(brsh.items, "sampledData").value_or("");
    const AbrSample* found = nullptr;
    for (const AbrSample& s : file_.samples)
      if (s.id == id) {
        found = &s;
        break;
      }
    // With a single sample in the file there is no doubt which one is meant, so it is used even
    // when the id does not match.
    if (!found && file_.samples.size() == 1) found = &file_.samples.front();
    if (!found) return std::nullopt;
    auto [shape, natural] = tip(*found);
    return std::pair{std::move(shape), std::optional<float>(natural)};
  }

  // Converts one set of dynamics values. A null descriptor gives the default Dynamic, with the
  // control off and no jitter, so callers may pass the result of object() straight in.
  Dynamic dynamic(const d::Descriptor* var) {
    Dynamic out;
    if (!var) return out;
    const int control = base::saturating_cast<int>(number(var->items, "bVTy").value_or(0.0f));
    // Indexed by the file's control number, whose order differs from the Control enumeration: 5 is
    // InitialDirection here, while the enumerator with value 5 is Rotation. A plain cast would
    // therefore pick wrong controls.
    static constexpr Control CONTROLS[] = {
        Control::Off,       Control::Fade,        Control::PenPressure,
        Control::PenTilt,   Control::StylusWheel, Control::InitialDirection,
        Control::Direction, Control::Rotation,    Control::Rotation};
    // A number outside the table switches the control off.
    out.control = control >= 0 && control <= 8 ? CONTROLS[control] : Control::Off;
    if (control == 7) notes.insert("\"Initial Rotation\" control mapped to Rotation");
    // A percentage turned into a fraction, with a floor of 0 but no ceiling: 150 is stored as 1.5.
    // Dynamic::fraction limits the jitter to 0..1 when it uses it.
    out.jitter = std::max(number(var->items, "jitter").value_or(0.0f) / 100, 0.0f);
    // The clamp keeps at least one step, because a fade of 0 steps counts as already over in
    // Dynamic. Without the item the default of 25 steps stays.
    if (const auto steps = number(var->items, "fStp"))
      out.fadeSteps = base::saturating_cast<std::uint32_t>(clamped(*steps, 1, 9999));
    out.minimum = clamped(number(var->items, "Mnm ").value_or(0.0f) / 100, 0, 1);
    return out;
  }

  // Builds the settings of one preset. Nothing is returned when its main tip refers to a sample
  // that cannot be found; other missing items fall back to defaults.
  std::optional<BrushSettings> preset(const d::Descriptor& p) {
    // Runs before the tip is resolved, so a preset that is skipped further down still reports its
    // unknown keys.
    for (const d::Item& item : p.items) {
      const std::string key = base::utf8_lossy(item.key.bytes);
      if (std::ranges::find(KNOWN_KEYS, key) == KNOWN_KEYS.end()) unmapped.insert(key);
    }
    BrushSettings b = defaults();
    const Items items = p.items;
    if (const d::Descriptor* brsh = object(items, "Brsh")) {
      auto shape = tip_shape(*brsh);
      if (!shape) return std::nullopt;
      b.tip = std::move(shape->first);
      const Items t = brsh->items;
      // The diameter in the descriptor comes first, then the sample's natural size, then the
      // default of 20. The clamp applies to whichever was chosen, so a diameter of 0 gives a 1 px
      // brush.
      b.size = clamped(number(t, "Dmtr").value_or(shape->second.value_or(b.size)), 1, 5000);
      if (const auto h = number(t, "Hrdn")) b.hardness = clamped(*h / 100, 0, 1);
      b.angle = number(t, "Angl").value_or(0.0f);
      // The floor of 0.01 keeps the tip from collapsing to zero height.
      b.roundness = clamped(number(t, "Rndn").value_or(100.0f) / 100, 0.01f, 1);
      // Percent to fraction: 25 gives 0.25, while 0 is raised to 0.01 so that the distance between
      // dabs does not vanish.
      b.spacing = number(t, "Spcn") ? clamped(*number(t, "Spcn") / 100, 0.01f, 10) : DEFAULT_SPACING;
      b.spacingEnabled = flag(t, "Intr").value_or(true);
      b.flipX = flag(t, "flipX").value_or(false);
      b.flipY = flag(t, "flipY").value_or(false);
    }
    if (flag(items, "useTipDynamics") == true) shape_dynamics(items, b.shapeDynamics);
    if (flag(items, "useScatter") == true) scattering(items, b.scattering);
    if (flag(items, "useTexture") == true) texture(items, b.texture);
    b.protectTexture = flag(items, "protectTexture").value_or(false);
    // The descriptor can be present while its own switch is off, so both are tested; otherwise the
    // default, disabled dual brush stays.
    if (const d::Descriptor* dual = object(items, "dualBrush");
        dual && flag(dual->items, "useDualBrush") == true)
      dual_brush(*dual, b.dualBrush);
    if (flag(items, "useColorDynamics") == true) color_dynamics(items, b.colorDynamics);
    // Without this switch the four dynamics are not read and the transfer section keeps its
    // disabled defaults.
    if (flag(items, "usePaintDynamics") == true) {
      b.transfer.enabled = true;
      b.transfer.opacity = dynamic(object(items, "opVr"));
      b.transfer.flow = dynamic(object(items, "prVr"));
      b.transfer.wetness = dynamic(object(items, "wtVr"));
      b.transfer.mix = dynamic(object(items, "mxVr"));
    }
    if (flag(items, "useBrushPose") == true) pose(items, b.pose);
    b.noise = flag(items, "Nose").value_or(false);
    b.wetEdges = flag(items, "Wtdg").value_or(false);
    b.buildUp = flag(items, "Rpt ").value_or(false);
    // Runs after the sections above and overwrites opacity, flow, pressure buttons and smoothing.
    // Without tool options these keep the values from defaults().
    if (const d::Descriptor* options = object(items, "toolOptions")) tool_options(options->items, b);
    return b;
  }

  // The brush record every mapping starts from: the model's defaults, with the spacing and pressure
  // buttons Photoshop presets assume when they do not say.
  static BrushSettings defaults() {
    BrushSettings b;
    b.spacing = DEFAULT_SPACING;
    // Needed because BrushSettings itself starts with pressure driving the size.
    b.pressureSize = false;
    b.pressureOpacity = false;
    return b;
  }

 private:
  // The preset carries separate minimum items beside the dynamics. They are applied after
  // dynamic(), which replaces the whole Dynamic and would otherwise wipe them out; when present
  // they override its own minimum.
  void shape_dynamics(Items items, ShapeDynamics& s) {
    s.enabled = true;
    s.size = dynamic(object(items, "szVr"));
    if (const auto m = number(items, "minimumDiameter")) s.size.minimum = clamped(*m / 100, 0, 1);
    s.roundness = dynamic(object(items, "roundnessDynamics"));
    if (const auto m = number(items, "minimumRoundness")) s.roundness.minimum = clamped(*m / 100, 0, 1);
    s.angle = dynamic(object(items, "angleDynamics"));
    // At this level the flip keys mean random flipping from dab to dab; the same keys inside the
    // tip descriptor set the fixed flip.
    s.flipXJitter = flag(items, "flipX").value_or(false);
    s.flipYJitter = flag(items, "flipY").value_or(false);
    s.tiltScale = clamped(number(items, "tiltScale").value_or(0.0f) / 100, 0, 2);
    s.brushProjection = flag(items, "brushProjection").value_or(false);
  }

  void scattering(Items items, Scattering& s) {
    s.enabled = true;
    s.scatter = dynamic(object(items, "scatterDynamics"));
    s.bothAxes = flag(items, "bothAxes").value_or(false);
    // The upper bound equals Scattering::MAX_COUNT. Clamping happens before the cast, so a
    // negative count becomes 1.
    s.count = base::saturating_cast<std::uint32_t>(clamped(number(items, "Cnt ").value_or(1.0f), 1, 16));
    s.countJitter = dynamic(object(items, "countDynamics"));
  }

  // Fills an enabled texture section. When the preset has no pattern descriptor, the default
  // procedural paper pattern stays and no note is made.
  void texture(Items items, Texture& t) {
    t.enabled = true;
    t.eachTip = flag(items, "TxtC").value_or(false);
    t.invert = flag(items, "InvT").value_or(false);
    t.scale = clamped(number(items, "textureScale").value_or(100.0f) / 100, 0.01f, 10);
    t.brightness = clamped(number(items, "textureBrightness").value_or(0.0f) / 150, -1, 1);
    const float contrast = number(items, "textureContrast").value_or(0.0f);
    // The two halves of the contrast scale have different lengths: -50 maps to -1 and 100 to 1, so
    // -25 gives -0.5 and 50 gives 0.5.
    t.contrast = clamped(contrast < 0 ? contrast / 50 : contrast / 100, -1, 1);
    t.mode = mask_mode(enum_value(items, "textureBlendMode"));
    t.depth = clamped(number(items, "textureDepth").value_or(100.0f) / 100, 0, 1);
    t.depthJitter = dynamic(object(items, "textureDepthDynamics"));
    // Comes after dynamic() because it overrides the minimum stored there.
    if (const auto m = number(items, "minimumDepth")) t.depthJitter.minimum = clamped(*m / 100, 0, 1);
    if (const d::Descriptor* txtr = object(items, "Txtr")) t.pattern = pattern(*txtr);
  }

  // Finds the pattern by id and, if that fails, by name; the first match wins in both searches.
  // Empty ids and names are not searched for, since they could match an unrelated pattern that
  // lacks one too.
  Pattern pattern(const d::Descriptor& txtr) {
    const std::string id = text(txtr.items, "Idnt").value_or("");
    const std::string name = text(txtr.items, "Nm  ").value_or("");
    const psd::patterns::PsdPattern* found = nullptr;
    if (!id.empty())
      for (const auto& p : file_.patterns)
        if (p.id == id) {
          found = &p;
          break;
        }
    if (!found && !name.empty())
      for (const auto& p : file_.patterns)
        if (p.name == name) {
          found = &p;
          break;
        }
    if (found)
      if (auto tile = grey_of(*found)) {
        Fitted f = fit(found->width, found->height, *tile, TEXTURE_LIMIT);
        return GrayTile(f.width, f.height, to_u16(f.tile));
      }
    notes.insert(fmt::format(
        "texture pattern \"{}\" is not embedded in the file; a procedural paper texture stands in",
        name.empty() ? id : name));
    return ProceduralPattern{PatternStyle::Paper, 128, 1};
  }

  // A pattern's samples as one grey value a pixel.
  static std::optional<std::vector<float>> grey_of(const psd::patterns::PsdPattern& p) {
    // Widened before multiplying, so that large sides do not wrap in 32 bits. A pattern without
    // pixels is refused.
    const std::size_t count = static_cast<std::size_t>(p.width) * p.height;
    if (count == 0) return std::nullopt;
    const auto plane = [&](std::size_t c) { return pattern_tile(p, count, c); };
    std::vector<float> out(count);
    if (p.mode == 3) {
      auto r = plane(0), g = plane(1), b = plane(2);
      if (!r || !g || !b) return std::nullopt;
      // The three weights add up to 1, so white stays 1 and the result remains within 0..1.
      for (std::size_t i = 0; i < count; ++i) out[i] = 0.299f * (*r)[i] + 0.587f * (*g)[i] + 0.114f * (*b)[i];
    } else if (p.mode == 4) {
      auto c = plane(0), k = plane(3);
      if (!c || !k) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) out[i] = clamped((*k)[i] * (*c)[i], 0, 1);
    } else if (p.mode == 2) {
      if (!p.palette || p.channels.empty()) return std::nullopt;
      const auto& pal = *p.palette;
      const auto& index = p.channels[0];
      // Reads beyond the palette give 0, so a short palette darkens the entries it lacks instead
      // of reading out of bounds.
      const auto byte = [&](std::size_t at) { return at < pal.size() ? pal[at] : std::uint8_t{0}; };
      for (std::size_t i = 0; i < count; ++i) {
        // The palette is read as consecutive triples: index 2 uses bytes 6, 7 and 8. Pixels beyond
        // the end of the index data take entry 0.
        const std::size_t k = (i < index.size() ? index[i] : 0) * 3u;
        out[i] = 0.299f * byte(k) / 255 + 0.587f * byte(k + 1) / 255 + 0.114f * byte(k + 2) / 255;
      }
    } else {
      // Modes without a branch of their own use their first channel as grey.
      auto g = plane(0);
      if (!g) return std::nullopt;
      out = std::move(*g);
    }
    return out;
  }

  // Decodes one channel to floats in 0..1. Nothing is returned for a missing channel, a depth
  // other than 8, 16 or 32, or too few bytes for `count` samples.
  static std::optional<std::vector<float>> pattern_tile(const psd::patterns::PsdPattern& p, std::size_t count,
                                                        std::size_t channel) {
    if (channel >= p.channels.size()) return std::nullopt;
    const auto& bytes = p.channels[channel];
    const std::size_t size = p.depth == 8 ? 1 : p.depth == 16 ? 2 : p.depth == 32 ? 4 : 0;
    // Dividing the byte count, instead of multiplying the sample count, leaves no room for
    // overflow.
    if (size == 0 || bytes.size() / size < count) return std::nullopt;
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* s = bytes.data() + i * size;
      if (size == 1) {
        out[i] = s[0] / 255.0f;
      } else if (size == 2) {
        // Samples are stored high byte first: 0x80 0x00 is 32768, or about 0.5.
        out[i] = static_cast<float>((s[0] << 8) | s[1]) / 65535.0f;
      } else {
        const float f = std::bit_cast<float>((std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) |
                                             (std::uint32_t{s[2]} << 8) | s[3]);
        // NaN is replaced explicitly because clamping would let it through; infinities end at 0 or
        // 1.
        out[i] = std::isnan(f) ? 0.0f : clamped(f, 0, 1);
      }
    }
    return out;
  }

  // Starts from a fresh DualBrush, so absent items keep that section's defaults. A missing sampled
  // tip does not drop the preset as it does for the main tip: the round tip stays and a note is
  // made.
  void dual_brush(const d::Descriptor& dual, DualBrush& db) {
    db = DualBrush{};
    db.enabled = true;
    const d::Descriptor* brsh = object(dual.items, "Brsh");
    if (brsh) {
      const Items t = brsh->items;
      if (auto shape = tip_shape(*brsh)) {
        db.tip = std::move(shape->first);
        db.size = clamped(number(t, "Dmtr").value_or(shape->second.value_or(db.size)), 1, 5000);
      } else {
        notes.insert("a dual brush tip is missing from the file; a round tip stands in");
      }
      db.hardness = clamped(number(t, "Hrdn").value_or(100.0f) / 100, 0, 1);
      db.roundness = clamped(number(t, "Rndn").value_or(100.0f) / 100, 0.01f, 1);
      db.angle = number(t, "Angl").value_or(0.0f);
      if (const auto s = number(t, "Spcn")) db.spacing = clamped(*s / 100, 0.01f, 10);
    }
    db.mode = mask_mode(enum_value(dual.items, "BlnM"));
    db.flip = flag(dual.items, "Flip").value_or(false);
    // The spacing in the tip descriptor has priority; the outer one is read when the tip has none
    // that is a usable number.
    if (!(brsh && number(brsh->items, "Spcn")))
      if (const auto s = number(dual.items, "Spcn")) db.spacing = clamped(*s / 100, 0.01f, 10);
    // The dual brush stores a single scatter amount instead of a Dynamic, so just the jitter
    // survives; the control, fade and minimum are dropped.
    db.scatter =
        object(dual.items, "scatterDynamics") ? dynamic(object(dual.items, "scatterDynamics")).jitter : 0.0f;
    db.bothAxes = flag(dual.items, "bothAxes").value_or(false);
    db.count =
        base::saturating_cast<std::uint32_t>(clamped(number(dual.items, "Cnt ").value_or(1.0f), 1, 16));
  }

  void color_dynamics(Items items, ColorDynamics& c) {
    c.enabled = true;
    c.perTip = flag(items, "colorDynamicsPerTip").value_or(true);
    c.hueJitter = clamped(number(items, "H   ").value_or(0.0f) / 100, 0, 1);
    c.saturationJitter = clamped(number(items, "Strt").value_or(0.0f) / 100, 0, 1);
    c.brightnessJitter = clamped(number(items, "Brgh").value_or(0.0f) / 100, 0, 1);
    // Purity is signed, unlike the jitters above: -100 gives -1 and 100 gives 1.
    c.purity = clamped(number(items, "purity").value_or(0.0f) / 100, -1, 1);
    c.fgBg = dynamic(object(items, "clVr"));
  }

  static void pose(Items items, Pose& p) {
    p.enabled = true;
    // Scales -100..100 to degrees: 50 becomes 45, and 100 becomes 90.
    p.tiltX = clamped(number(items, "brushPoseTiltX").value_or(0.0f) * 0.9f, -90, 90);
    p.tiltY = clamped(number(items, "brushPoseTiltY").value_or(0.0f) * 0.9f, -90, 90);
    // fmod keeps the sign of its argument, so negative angles are shifted by one turn: -450 leaves
    // -90, which becomes 270.
    float angle = std::fmod(number(items, "brushPoseAngle").value_or(0.0f), 360.0f);
    if (angle < 0) angle += 360.0f;
    p.rotation = angle;
    p.pressure = clamped(number(items, "brushPosePressure").value_or(100.0f) / 100, 0, 1);
    // The model has one tilt override for both axes, so either flag of the file switches it on.
    p.overrideTilt =
        flag(items, "overridePoseTiltX") == true ? true : flag(items, "overridePoseTiltY").value_or(false);
    p.overrideRotation = flag(items, "overridePoseAngle").value_or(false);
    p.overridePressure = flag(items, "overridePosePressure").value_or(false);
  }

  void tool_options(Items o, BrushSettings& b) {
    if (const auto v = number(o, "Opct")) b.opacity = clamped(*v / 100, 0, 1);
    if (const auto v = number(o, "flow")) b.flow = clamped(*v / 100, 0, 1);
    // A missing flag clears the button, whereas most other options here leave the earlier value
    // alone when absent.
    b.pressureSize = flag(o, "usePressureOverridesSize").value_or(false);
    b.pressureOpacity = flag(o, "usePressureOverridesOpacity").value_or(false);
    b.smoothing.enabled = flag(o, "smoothing").value_or(true);
    if (const auto v = number(o, "smoothingValue")) b.smoothing.amount = clamped(*v / 100, 0, 1);
    if (const auto v = flag(o, "smoothingRadiusMode")) b.smoothing.pulledString = *v;
    if (const auto v = flag(o, "smoothingCatchup")) b.smoothing.catchUp = *v;
    if (const auto v = flag(o, "smoothingCatchupAtEnd")) b.smoothing.catchUpOnEnd = *v;
    if (const auto v = flag(o, "smoothingZoomCompensation")) b.smoothing.adjustForZoom = *v;
    // Returns the first of the alternative keys that holds a usable number, as a fraction.
    // Clamping is left to the caller.
    const auto first = [&](std::initializer_list<std::string_view> keys) -> std::optional<float> {
      for (std::string_view k : keys)
        if (const auto v = number(o, k)) return *v / 100;
      return std::nullopt;
    };
    const auto wet = first({"wetness", "Wtns", "wet"});
    const auto load = first({"dryness", "load", "Ld  "});
    const auto mix = first({"mix", "mixRatio", "Mx  "});
    // The mixer is touched when at least one of its own values is present. The flow item alone is
    // no sign of a mixer preset, because it also sets the ordinary flow above.
    if (wet || load || mix) {
      b.mixer.wet = clamped(wet.value_or(b.mixer.wet), 0, 1);
      b.mixer.load = clamped(load.value_or(b.mixer.load), 0, 1);
      b.mixer.mix = clamped(mix.value_or(b.mixer.mix), 0, 1);
      b.mixer.flow = clamped(number(o, "flow") ? *number(o, "flow") / 100 : b.mixer.flow, 0, 1);
      // The search stops at the first key holding a boolean, so an explicit false also wins over
      // the keys after it.
      std::optional<bool> all;
      for (std::string_view k : {"sampleMerged", "useAllLayers", "sampleAllLayers"})
        if (!all) all = flag(o, k);
      if (!all) all = flag(o, "Mrgd");
      if (all) b.mixer.sampleAllLayers = *all;
    }
    if (const auto mode = enum_value(o, "Md  "); mode && *mode != "Nrml")
      notes.insert("tool blend modes stored with presets are not applied");
  }

  const AbrFile& file_;
};

// Puts a mapped brush into a preset record. Picking an imported preset applies its size and tool
// settings but leaves the colour alone.
BrushPreset made(std::string name, std::string_view group, std::vector<std::string> folder,
                 BrushSettings brush) {
  BrushPreset p;
  p.name = std::move(name);
  p.group = std::string(group);
  p.folder = std::move(folder);
  p.brush = std::move(brush);
  p.builtin = false;
  p.captures = PresetCaptures{true, true, false};
  return p;
}

}  // namespace

// Reduces a tile by averaging whole source pixels; one that already fits is copied unchanged. Both
// sides share one scale, so the proportions hold up to rounding: 3000 × 1000 at limit 1024 is
// divided by about 2.93 and gives 1024 × 341.
Fitted fit(std::uint32_t width, std::uint32_t height, std::span<const float> tile, std::uint32_t limit) {
  if (width <= limit && height <= limit) return Fitted{width, height, {tile.begin(), tile.end()}};
  const float s = std::max(static_cast<float>(std::max(width, height)) / static_cast<float>(limit), 1.0f);
  const std::uint32_t w = rounded_side(static_cast<float>(width) / s, limit);
  const std::uint32_t h = rounded_side(static_cast<float>(height) / s, limit);
  // The source range [first, last) that output cell i covers. Neighbouring cells meet without gap
  // or overlap: 5 pixels over 2 cells give [0, 2) and [2, 5). The 64-bit arithmetic keeps i * of
  // from wrapping.
  const auto span_of = [](std::uint64_t i, std::uint64_t n, std::uint64_t of) {
    const std::uint64_t first = i * of / n;
    const std::uint64_t last = std::min(std::max((i + 1) * of / n, first + 1), of);
    return std::pair{first, last};
  };
  Fitted out{w, h, std::vector<float>(static_cast<std::size_t>(w) * h, 0.0f)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto [y0, y1] = span_of(y, h, height);
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto [x0, x1] = span_of(x, w, width);
      double sum = 0;
      std::uint64_t n = 0;
      for (std::uint64_t r = y0; r < y1; ++r)
        for (std::uint64_t c = x0; c < x1; ++c) {
          const std::uint64_t at = r * width + c;
          // A tile shorter than width × height is tolerated: missing samples are left out of the
          // mean, and a cell with none at all becomes 0.
          if (at >= tile.size()) continue;
          sum += tile[static_cast<std::size_t>(at)];
          ++n;
        }
      out.tile[static_cast<std::size_t>(y) * w + x] =
          n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    }
  }
  return out;
}

// Maps from one source, chosen in this order: legacy brushes, then preset descriptors, then bare
// samples. The later ones are not turned into presets of their own when an earlier one has
// entries.
std::optional<AbrImport> map_file_with(const AbrFile& file, std::string_view group, Cancelled cancelled,
                                       Progress progress) {
  Mapper mapper(file);
  AbrImport out;
  out.version = file.version;
  out.warnings = file.warnings;
  // The largest of the three counts, and at least 1 so that an empty file does not divide by zero.
  // With 2 descriptors and 8 samples the steps report 0 and 0.125 before the final 1.
  const float total = static_cast<float>(
      std::max({file.legacy.size(), file.samples.size(), file.brushes.size(), std::size_t{1}}));
  const auto step = [&](std::size_t i) { progress(std::min(static_cast<float>(i) / total, 1.0f)); };
  if (!file.legacy.empty()) {
    // Counts from 1 because k also numbers the fallback names; the element is k - 1.
    for (std::size_t k = 1; k <= file.legacy.size(); ++k) {
      if (cancelled()) return std::nullopt;
      step(k - 1);
      const psd::abr::LegacyBrush& legacy = file.legacy[k - 1];
      BrushSettings b = Mapper::defaults();
      // A stored spacing of 0 counts as not given.
      b.spacing = legacy.spacing ? static_cast<float>(legacy.spacing) / 100 : DEFAULT_SPACING;
      std::string fallback;
      if (const auto* c = std::get_if<psd::abr::ComputedTip>(&legacy.tip)) {
        b.size = std::max<float>(c->diameter, 1);
        b.hardness = std::min(static_cast<float>(c->hardness) / 100, 1.0f);
        b.angle = c->angle;
        b.roundness = clamped(static_cast<float>(c->roundness) / 100, 0.01f, 1);
        fallback = fmt::format("{} px Round", c->diameter);
      } else {
        auto [shape, natural] = mapper.tip(std::get<AbrSample>(legacy.tip));
        b.tip = std::move(shape);
        b.size = natural;
        // Antialiasing is carried over for sampled tips; computed ones keep the default.
        b.aliased = !legacy.antialias;
        fallback = fmt::format("Sampled Brush {}", k);
      }
      std::string name = trimmed(legacy.name);
      out.presets.push_back(made(name.empty() ? fallback : name, group, {}, std::move(b)));
    }
  } else if (!file.brushes.empty()) {
    for (std::size_t j = 0; j < file.brushes.size(); ++j) {
      if (cancelled()) return std::nullopt;
      step(j);
      const d::Descriptor& preset = file.brushes[j];
      // Settled before the mapping, because the note about a skipped brush quotes it.
      std::string name = trimmed(text(preset.items, "Nm  ").value_or(""));
      // Numbered by position in the file, so a skipped brush leaves a gap in the generated names.
      if (name.empty()) name = fmt::format("Brush {}", j + 1);
      auto settings = mapper.preset(preset);
      if (!settings) {
        mapper.notes.insert(fmt::format("\"{}\": its sampled tip is missing from the file; skipped", name));
        continue;
      }
      // Folder paths run parallel to the brushes: when there are any, entry j belongs to brush j.
      out.presets.push_back(made(std::move(name), group,
                                 file.folders.empty() ? std::vector<std::string>() : file.folders[j],
                                 std::move(*settings)));
    }
  } else {
    // A file with bare samples has no settings to read, so each tip gets the import defaults and
    // its own natural size.
    for (std::size_t n = 0; n < file.samples.size(); ++n) {
      if (cancelled()) return std::nullopt;
      step(n);
      BrushSettings b = Mapper::defaults();
      auto [shape, natural] = mapper.tip(file.samples[n]);
      b.tip = std::move(shape);
      b.size = natural;
      b.spacing = DEFAULT_SPACING;
      out.presets.push_back(made(fmt::format("Sampled Brush {}", n + 1), group, {}, std::move(b)));
    }
  }
  // Done after the loops because notes keep arriving until the last brush is mapped.
  for (const std::string& note : mapper.notes) out.warnings.push_back(note);
  if (!mapper.unmapped.empty()) {
    const std::vector<std::string> keys(mapper.unmapped.begin(), mapper.unmapped.end());
    out.warnings.push_back(
        fmt::format("settings without a Zelvora Ostrel equivalent were ignored: {}", fmt::join(keys, ", ")));
  }
  // Completion is reported on this path alone; a cancelled run stops at its last step.
  progress(1.0f);
  return out;
}

// The cancellation test is first polled once parsing has finished. The parsed file stays alive
// until mapping ends, as the mapper refers to it.
std::expected<AbrImport, std::string> read_abr_with(std::span<const std::uint8_t> bytes,
                                                    std::string_view group, Cancelled cancelled,
                                                    Progress progress) {
  auto file = psd::abr::parse(bytes);
  if (!file)
    return std::unexpected(fmt::format("not a readable brush file (.abr): {}", file.error().message()));
  progress(0.1f);
  // Parsing takes the first tenth of the bar and mapping the rest: a mapping progress of 0.5 is
  // reported as 0.1 + 0.45 = 0.55. Values that are not finite are dropped instead of being passed
  // on.
  const auto scaled = [&](float f) {
    if (std::isfinite(f)) progress(std::clamp(0.1f + 0.9f * f, 0.0f, 1.0f));
  };
  auto mapped = map_file_with(*file, group, cancelled, scaled);
  // An empty result from the mapping has one cause, cancellation, so it can be named here without
  // asking the test again.
  if (!mapped) return std::unexpected(std::string("cancelled"));
  return std::move(*mapped);
}

}  // namespace ostrel::brush::abr_map
