// The legacy 'lrFX' block of older files: fixed-layout records for shadows, glows and the solid
// fill. Read only; layers with effects are saved with the layer-style descriptor.

#include <cstdint>
#include <cstring>

#include "psd/effects_map.hpp"

namespace ostrel::io::effects_map {
namespace {

namespace fx = doc::effects;
using fx::Effect;
using fx::EffectKind;

struct Record {
  psd::ByteView block;
  std::size_t at;  // the record's "8BIM"

  // `end` is an exclusive offset from the record start, so has(53) must hold before u8(52) is
  // read; the readers below do no bounds checks themselves.
  bool has(std::size_t end) const { return at + end <= block.size(); }
  std::uint8_t u8(std::size_t off) const { return block[at + off]; }
  // Big-endian; the bytes are widened to unsigned first so that a set top bit does not shift into
  // a signed value.
  std::int32_t i32(std::size_t off) const {
    return static_cast<std::int32_t>(std::uint32_t{block[at + off]} << 24 |
                                     std::uint32_t{block[at + off + 1]} << 16 |
                                     std::uint32_t{block[at + off + 2]} << 8 | block[at + off + 3]);
  }
  // Signed 16.16 fixed point: the bytes 00 78 00 00 are 0x780000 / 65536 = 120.
  float fixed(std::size_t off) const { return static_cast<float>(static_cast<double>(i32(off)) / 65536.0); }
  // Only the high byte of each 16-bit component counts.
  color::Color rgb(std::size_t off) const {
    return color::Color{
        color::ColorMode::Rgb, {u8(off) / 255.0f, u8(off + 2) / 255.0f, u8(off + 4) / 255.0f, 0}, 1};
  }
  // Checks its own four bytes, so callers may ask for the mode before they have checked the full
  // record length. A short record and an unknown key both give Normal.
  BlendMode blend(std::size_t off) const {
    if (!has(off + 4)) return BlendMode::Normal;
    return blend_from_layer_key(std::string_view(reinterpret_cast<const char*>(block.data() + at + off), 4));
  }
};

// Offsets count from the record's "8BIM". The furthest byte read is the opacity at 52, hence the
// final has(53); fields not set here keep the defaults of fx::Shadow.
std::optional<fx::Shadow> shadow(const Record& r, bool drop) {
  if (!r.has(40)) return std::nullopt;
  const BlendMode mode = r.blend(46);
  if (!r.has(53)) return std::nullopt;
  fx::Shadow s;
  s.common = fx::FxCommon{r.u8(50) != 0, mode, r.u8(52) / 255.0f};
  s.color = r.rgb(34);
  s.angle = r.fixed(24);
  s.use_global_light = r.u8(51) != 0;
  s.distance = r.fixed(28);
  s.size = r.fixed(16);
  s.knocks_out = drop;
  return s;
}

std::optional<fx::Glow> glow(const Record& r) {
  if (!r.has(32)) return std::nullopt;
  const BlendMode mode = r.blend(38);
  if (!r.has(44)) return std::nullopt;
  fx::Glow g;
  g.common = fx::FxCommon{r.u8(42) != 0, mode, r.u8(43) / 255.0f};
  g.paint = r.rgb(26);
  g.size = r.fixed(16);
  // The range is not read from the record; one half equals the fallback parse_glow uses when
  // "Inpr" is absent.
  g.range = 0.5f;
  g.source = fx::GlowSource::Edge;
  return g;
}

std::optional<fx::ColorOverlay> solid(const Record& r) {
  const BlendMode mode = r.blend(20);
  if (!r.has(32) || !r.has(36)) return std::nullopt;
  return fx::ColorOverlay{fx::FxCommon{r.u8(35) != 0, mode, r.u8(34) / 255.0f}, r.rgb(26)};
}

}  // namespace

// The record count is the big-endian number in bytes 2 and 3. One bad signature or truncated known
// record rejects the whole block, while records with other keys are stepped over. The returned
// switch is true because no master switch is read here.
std::optional<std::pair<bool, std::vector<Effect>>> parse_lrfx(psd::ByteView block) {
  if (block.size() < 4) return std::nullopt;
  const std::size_t count = std::size_t{block[2]} << 8 | block[3];
  std::vector<Effect> out;
  std::size_t at = 4;
  for (std::size_t i = 0; i < count; ++i) {
    const Record r{block, at};
    if (!r.has(12) || std::memcmp(block.data() + at, "8BIM", 4) != 0) return std::nullopt;
    const std::string_view sig(reinterpret_cast<const char*>(block.data() + at + 4), 4);
    const auto size = static_cast<std::uint32_t>(r.i32(8));
    if (sig == "dsdw" || sig == "isdw") {
      auto s = shadow(r, sig == "dsdw");
      if (!s) return std::nullopt;
      out.push_back(sig == "dsdw" ? Effect::make<EffectKind::DropShadow>(std::move(*s))
                                  : Effect::make<EffectKind::InnerShadow>(std::move(*s)));
    } else if (sig == "oglw" || sig == "iglw") {
      auto g = glow(r);
      if (!g) return std::nullopt;
      out.push_back(sig == "oglw" ? Effect::make<EffectKind::OuterGlow>(std::move(*g))
                                  : Effect::make<EffectKind::InnerGlow>(std::move(*g)));
    } else if (sig == "sofi") {
      auto c = solid(r);
      if (!c) return std::nullopt;
      out.push_back(Effect::make<EffectKind::ColorOverlay>(std::move(*c)));
    }
    // The stored size leaves out the 12-byte header: a size of 51 moves `at` by 63. Stepping by
    // it, rather than by what a reader used, is what lets unknown records be skipped.
    at += 12 + std::size_t{size};
  }
  return std::pair{true, std::move(out)};
}

}  // namespace ostrel::io::effects_map
