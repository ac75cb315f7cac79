/*
 * Reads and writes layer effects as JSON. A per-thread flag, raised by BufferedScope, switches the
 * colour, curve and contour readers to the rules for buffered content. Paints dispatch on their
 * tag to the reader of the matching kind, and effects pass through the codec of their underlying
 * variant.
 */
#include "ostrel/doc/effects/json.hpp"

#include <fmt/format.h>

namespace ostrel::doc::effects::json_detail {
namespace {

// Per thread, so a buffered read here leaves readers on other threads under the ordinary rules.
thread_local bool t_buffered = false;

// A colour as buffered content holds it: the colour record's keys, with the buffered keyword and
// surplus rules applied to its mode and its channel array.
struct ColorForm {
  color::ColorMode mode = color::ColorMode::Rgb;
  std::array<float, 4> c{};
  float alpha = 1;
};

struct Channels {
  using A = std::array<float, 4>;
  // Only reading differs from the plain array codec: read_fixed is also told the expected length
  // of 4.
  static json::Result<A> read(const json::Value& v) { return read_fixed<A>(v, 4, json::Codec<A>::read); }
  static void write(json::Writer& w, const A& a) { json::Codec<A>::write(w, a); }
  static void walk(json::FloatWalk& w, const A& a) { json::Codec<A>::walk(w, a); }
};

}  // namespace
}  // namespace ostrel::doc::effects::json_detail

namespace ostrel::base::json {

template <>
struct Record<doc::effects::json_detail::ColorForm> {
  using F = doc::effects::json_detail::ColorForm;
  static constexpr std::string_view name = "Color";
  static constexpr auto fields =
      field_list(field_as<doc::effects::json_detail::KeywordCodec<color::ColorMode>>("mode", &F::mode),
                      field_as<doc::effects::json_detail::Channels>("c", &F::c), field("alpha", &F::alpha));
};

}  // namespace ostrel::base::json

namespace ostrel::doc::effects::json_detail {

bool buffered() noexcept {
  return t_buffered;
}

// Remembers the earlier value instead of assuming it was off, so the end of a nested scope leaves
// the outer one in force. Scopes must therefore end in reverse order, on the thread that opened
// them.
BufferedScope::BufferedScope() : previous_(t_buffered) {
  t_buffered = true;
}
BufferedScope::~BufferedScope() {
  t_buffered = previous_;
}

// With len 6 and taken 4 the expectation reads "4 elements in sequence"; with taken 1 the plural
// ending is dropped.
json::Error surplus(std::size_t len, std::size_t taken) {
  return json::invalid_length(len, fmt::format("{} element{} in sequence", taken, taken == 1 ? "" : "s"));
}

json::Result<color::Color> ColorCodec::read(const json::Value& v) {
  // Outside a buffered scope the ordinary codec does the work; inside one, ColorForm reads the
  // keys and its values are then assembled into a colour.
  if (!buffered()) return json::Codec<color::Color>::read(v);
  auto form = RecordCodec<ColorForm>::read(v);
  if (!form) return std::unexpected(std::move(form.error()));
  return color::Color{form->mode, form->c, form->alpha};
}

json::Result<CurveCodec::Curve> CurveCodec::read(const json::Value& v) {
  return buffered() ? adjust::StoredCurveCodec::read(v) : json::Codec<Curve>::read(v);
}

}  // namespace ostrel::doc::effects::json_detail

namespace ostrel::base::json {

Result<doc::effects::Contour> Codec<doc::effects::Contour>::read(const Value& v) {
  // Buffered content may hold the linear contour as an object whose single key, Linear, maps to an
  // empty object. Other shapes, including a Linear with content, go on to the tagged codec.
  if (doc::effects::json_detail::buffered() && is_object(v) && length(v) == 1) {
    const Member m = first_member(v);
    if (m.key == "Linear" && is_object(*m.value) && length(*m.value) == 0) return doc::effects::Contour();
  }
  return TaggedCodec<doc::effects::Contour>::read(v);
}

Result<doc::effects::FxPaint> Codec<doc::effects::FxPaint>::read(const Value& v) {
  using doc::effects::FxPaint;
  auto tagged = read_externally_tagged(v, TaggedEnum<FxPaint>::names);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const Value* data = tagged->payload;
  const bool is_struct = TaggedEnum<FxPaint>::kinds[tagged->index] == VariantKind::Struct;
  // A bare tag is an error for each paint kind, since they all carry data; the message depends on
  // whether the kind is a struct or a newtype variant.
  if (!data)
    return std::unexpected(
        invalid_type_text("unit variant", is_struct ? "struct variant" : "newtype variant"));
  // Generic over the result type, so the three readers share one way to forward an error or build
  // the paint.
  auto wrap = [](auto r) -> Result<FxPaint> {
    if (!r) return std::unexpected(std::move(r.error()));
    return FxPaint(std::move(*r));
  };
  // These indices must match the order of the names the tag was looked up in.
  switch (tagged->index) {
    case 0:
      return wrap(doc::effects::json_detail::ColorCodec::read(*data));
    case 1:
      return wrap(Codec<doc::effects::Gradient>::read(*data));
    default:
      return wrap(Codec<doc::effects::PatternPaint>::read(*data));
  }
}

// The effect codec works on the variant itself: two kinds share each of the shadow and glow
// records, so only the variant index can tell them apart when an effect is built.
template <>
struct TaggedEnum<doc::effects::Effect::Variant> {
  static constexpr std::string_view name = "Effect";
  static constexpr auto names = EnumNames<doc::effects::EffectKind>::names;
  // Listed in the order of EffectKind: entries 5 to 7 are the overlays, whose fields belong to the
  // variant itself, and the others wrap a record.
  static constexpr std::array<VariantKind, 10> kinds{
      VariantKind::Newtype, VariantKind::Newtype, VariantKind::Newtype, VariantKind::Newtype,
      VariantKind::Newtype, VariantKind::Struct,  VariantKind::Struct,  VariantKind::Struct,
      VariantKind::Newtype, VariantKind::Newtype};
  static constexpr std::string_view tag_key = "";
};

using EffectVariantCodec = Codec<doc::effects::Effect::Variant>;

Result<doc::effects::Effect> Codec<doc::effects::Effect>::read(const Value& v) {
  auto r = EffectVariantCodec::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  // Built from the whole variant, so the index that was read decides the kind.
  return doc::effects::Effect(std::move(*r));
}

void Codec<doc::effects::Effect>::write(Writer& w, const doc::effects::Effect& x) {
  EffectVariantCodec::write(w, x.variant());
}

// Uses the same variant codec as write, so both work on the same alternative.
void Codec<doc::effects::Effect>::walk(FloatWalk& w, const doc::effects::Effect& x) {
  EffectVariantCodec::walk(w, x.variant());
}

}  // namespace ostrel::base::json
