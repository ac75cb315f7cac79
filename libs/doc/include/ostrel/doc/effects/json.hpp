#pragma once
// JSON forms of the layer-effect records, shared by the native manifest, style presets and the
// layer-style commands.
//
// Records take the keyed or the positional form; the data of the struct-like variants (the three
// overlays, the custom contour and the pattern paint) only the keyed form, any other value being
// refused as not a "struct variant". Keywords are the variant name, or a one-key object whose value
// is null.
//
// The manifest reads the records below a tagged union (the layers of a group, with their effects)
// from its own buffered copy of the value, and that copy reads a little differently: struct-like
// data may also be positional, a keyword's object form may hold {} as well as null, and an array
// with surplus values is "invalid length 4, expected 3 elements in sequence" instead of "expected
// fewer elements in array". BufferedCodec<T> reads that way; the plain codecs read parsed JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/adjust/json.hpp"
#include "ostrel/doc/effects/bevel.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects/fx_common.hpp"
#include "ostrel/doc/effects/global_light.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/gradient.hpp"
#include "ostrel/doc/effects/paint.hpp"
#include "ostrel/doc/effects/satin.hpp"
#include "ostrel/doc/effects/shadow.hpp"
#include "ostrel/doc/effects/stroke.hpp"

namespace ostrel::doc::effects::json_detail {

namespace json = base::json;

// Whether the current thread is reading buffered content (see BufferedCodec).
bool buffered() noexcept;

class BufferedScope {
 public:
  BufferedScope();
  ~BufferedScope();
  BufferedScope(const BufferedScope&) = delete;
  BufferedScope& operator=(const BufferedScope&) = delete;

 private:
  bool previous_;
};

// Buffered content's refusal of an array with more than `taken` values.
json::Error surplus(std::size_t len, std::size_t taken);

// Reads a fixed-size array form (record or pair): in buffered content the surplus is reported only
// after the first `n` values read well, in the buffered wording.
template <class T, class F>
json::Result<T> read_fixed(const json::Value& v, std::size_t n, F&& read) {
  if (!buffered() || !json::is_array(v) || json::length(v) <= n) return read(v);
  std::optional<json::Result<T>> r;
  json::with_prefix(v, n, [&](const json::Value& head) { r.emplace(read(head)); });
  if (!*r) return std::move(*r);
  return std::unexpected(surplus(json::length(v), n));
}

template <json::IsRecord T, bool KeyedOnly = false>
struct RecordCodec : json::RecordCodec<T> {
  static constexpr std::size_t N = json::field_count<T>;

  static json::Result<T> read(const json::Value& v) {
    if (KeyedOnly && !json::is_object(v) && !(buffered() && json::is_array(v))) {
      return std::unexpected(json::invalid_type(v, "struct variant"));
    }
    return read_fixed<T>(v, N,
                         [](const json::Value& x) { return json::read_record<T>(x, json::Record<T>::name); });
  }
};

// A pair [a, b] (offsets, phases, opacity stops, colour stops).
template <class A, class B, class CA = json::Codec<A>, class CB = json::Codec<B>>
struct PairCodec : json::PairCodec<A, B, CA, CB> {
  using P = std::pair<A, B>;
  static json::Result<P> read(const json::Value& v) {
    return read_fixed<P>(v, 2, json::PairCodec<A, B, CA, CB>::read);
  }
};

template <class T, class C>
using ListCodec = json::ListCodec<T, C>;

// An enumeration without data; buffered content also takes {"Name": {}}.
template <base::NamedEnum E>
struct KeywordCodec {
  static json::Result<E> read(const json::Value& v) {
    if (buffered() && json::is_object(v) && json::length(v) == 1) {
      const json::Member m = json::first_member(v);
      if (json::is_object(*m.value) && json::length(*m.value) == 0) {
        if (auto e = base::enum_from_name<E>(m.key)) return *e;
      }
    }
    return json::Codec<E>::read(v);
  }
  static void write(json::Writer& w, E e) { json::Codec<E>::write(w, e); }
  static void walk(json::FloatWalk&, E) {}
};

struct ColorCodec {
  static json::Result<color::Color> read(const json::Value& v);
  static void write(json::Writer& w, const color::Color& c) { json::Codec<color::Color>::write(w, c); }
  static void walk(json::FloatWalk& w, const color::Color& c) { json::Codec<color::Color>::walk(w, c); }
};

struct CurveCodec {
  using Curve = std::vector<adjust::CurvePoint>;
  static json::Result<Curve> read(const json::Value& v);
  static void write(json::Writer& w, const Curve& c) { json::Codec<Curve>::write(w, c); }
  static void walk(json::FloatWalk& w, const Curve& c) { json::Codec<Curve>::walk(w, c); }
};

using FloatPair = PairCodec<float, float>;
using ColorStop = PairCodec<float, color::Color, json::Codec<float>, ColorCodec>;
using ColorStops = ListCodec<std::pair<float, color::Color>, ColorStop>;
using OpacityStops = ListCodec<std::pair<float, float>, FloatPair>;

}  // namespace ostrel::doc::effects::json_detail

namespace ostrel::doc::effects {

// Reads T as the manifest's buffered copy of a record holds it (see the top of this file); writes
// and walks T as its own codec does. For the effect list of a layer read below a tagged union:
// field_as<effects::BufferedCodec<std::vector<Effect>>>("items", ...).
template <class T>
struct BufferedCodec {
  static base::json::Result<T> read(const base::json::Value& v) {
    json_detail::BufferedScope scope;
    return base::json::Codec<T>::read(v);
  }
  static void write(base::json::Writer& w, const T& x) { base::json::Codec<T>::write(w, x); }
  static void walk(base::json::FloatWalk& w, const T& x) { base::json::Codec<T>::walk(w, x); }
};

}  // namespace ostrel::doc::effects

namespace ostrel::base::json {

template <>
struct Record<doc::effects::FxCommon> {
  using F = doc::effects::FxCommon;
  static constexpr std::string_view name = "FxCommon";
  static constexpr auto fields = field_list(
      field("enabled", &F::enabled),
      field_as<doc::effects::json_detail::KeywordCodec<color::blend::BlendMode>>("blend", &F::blend),
      field("opacity", &F::opacity));
};
template <>
struct Codec<doc::effects::FxCommon> : doc::effects::json_detail::RecordCodec<doc::effects::FxCommon> {};

template <>
struct Record<doc::effects::Gradient> {
  using G = doc::effects::Gradient;
  static constexpr std::string_view name = "Gradient";
  static constexpr auto fields = field_list(
      field_as<doc::effects::json_detail::ColorStops>("stops", &G::stops),
      field_as<doc::effects::json_detail::OpacityStops>("opacity_stops", &G::opacity_stops),
      field_as<doc::effects::json_detail::KeywordCodec<doc::GradientStyle>>("style", &G::style),
      field("angle", &G::angle), field("scale", &G::scale), field("reverse", &G::reverse),
      field("align", &G::align), field_as<doc::effects::json_detail::FloatPair>("offset", &G::offset));
};
template <>
struct Codec<doc::effects::Gradient> : doc::effects::json_detail::RecordCodec<doc::effects::Gradient> {};

template <>
struct Record<doc::effects::CustomContour> {
  using C = doc::effects::CustomContour;
  static constexpr std::string_view name = "variant Contour::Custom";
  static constexpr auto fields = field_list(
      field("name", &C::name), field_as<doc::effects::json_detail::CurveCodec>("points", &C::points),
      field("corners", &C::corners, Presence::Default));
};
template <>
struct Codec<doc::effects::CustomContour>
    : doc::effects::json_detail::RecordCodec<doc::effects::CustomContour, true> {};

template <>
struct TaggedEnum<doc::effects::Contour> {
  static constexpr std::string_view name = "Contour";
  static constexpr std::array<std::string_view, 2> names{"Linear", "Custom"};
  static constexpr std::array<VariantKind, 2> kinds{VariantKind::Unit, VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};
// Buffered content also takes {"Linear": {}}.
template <>
struct Codec<doc::effects::Contour> : TaggedCodec<doc::effects::Contour> {
  static Result<doc::effects::Contour> read(const Value& v);
};

template <>
struct Record<doc::effects::PatternPaint> {
  using P = doc::effects::PatternPaint;
  static constexpr std::string_view name = "variant FxPaint::Pattern";
  static constexpr auto fields =
      field_list(field("name", &P::name), field("id", &P::id), field("scale", &P::scale));
};
template <>
struct Codec<doc::effects::PatternPaint>
    : doc::effects::json_detail::RecordCodec<doc::effects::PatternPaint, true> {};

template <>
struct TaggedEnum<doc::effects::FxPaint> {
  static constexpr std::string_view name = "FxPaint";
  static constexpr std::array<std::string_view, 3> names{"Color", "Gradient", "Pattern"};
  static constexpr std::array<VariantKind, 3> kinds{VariantKind::Newtype, VariantKind::Newtype,
                                                    VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};
// The colour is read by the colour reader of the effects (buffered content reads it differently).
template <>
struct Codec<doc::effects::FxPaint> : TaggedCodec<doc::effects::FxPaint> {
  static Result<doc::effects::FxPaint> read(const Value& v);
};

template <>
struct Record<doc::effects::Shadow> {
  using S = doc::effects::Shadow;
  static constexpr std::string_view name = "Shadow";
  static constexpr auto fields = field_list(
      field("common", &S::common), field_as<doc::effects::json_detail::ColorCodec>("color", &S::color),
      field("angle", &S::angle), field("use_global_light", &S::use_global_light),
      field("distance", &S::distance), field("spread", &S::spread), field("size", &S::size),
      field("contour", &S::contour), field("anti_alias", &S::anti_alias), field("noise", &S::noise),
      field("knocks_out", &S::knocks_out));
};
template <>
struct Codec<doc::effects::Shadow> : doc::effects::json_detail::RecordCodec<doc::effects::Shadow> {};

template <>
struct Record<doc::effects::Glow> {
  using G = doc::effects::Glow;
  static constexpr std::string_view name = "Glow";
  static constexpr auto fields = field_list(
      field("common", &G::common), field("paint", &G::paint),
      field_as<doc::effects::json_detail::KeywordCodec<doc::effects::GlowTechnique>>("technique",
                                                                                     &G::technique),
      field("spread", &G::spread), field("size", &G::size), field("contour", &G::contour),
      field("anti_alias", &G::anti_alias), field("range", &G::range), field("jitter", &G::jitter),
      field("noise", &G::noise),
      field_as<doc::effects::json_detail::KeywordCodec<doc::effects::GlowSource>>("source", &G::source));
};
template <>
struct Codec<doc::effects::Glow> : doc::effects::json_detail::RecordCodec<doc::effects::Glow> {};

template <>
struct Record<doc::effects::StrokeFx> {
  using S = doc::effects::StrokeFx;
  static constexpr std::string_view name = "StrokeFx";
  static constexpr auto fields =
      field_list(field("common", &S::common), field("size", &S::size),
                      field_as<doc::effects::json_detail::KeywordCodec<doc::effects::StrokePosition>>(
                          "position", &S::position),
                      field("paint", &S::paint));
};
template <>
struct Codec<doc::effects::StrokeFx> : doc::effects::json_detail::RecordCodec<doc::effects::StrokeFx> {};

template <>
struct Record<doc::effects::Satin> {
  using S = doc::effects::Satin;
  static constexpr std::string_view name = "Satin";
  static constexpr auto fields = field_list(
      field("common", &S::common), field_as<doc::effects::json_detail::ColorCodec>("color", &S::color),
      field("angle", &S::angle), field("distance", &S::distance), field("size", &S::size),
      field("contour", &S::contour), field("anti_alias", &S::anti_alias), field("invert", &S::invert));
};
template <>
struct Codec<doc::effects::Satin> : doc::effects::json_detail::RecordCodec<doc::effects::Satin> {};

template <>
struct Record<doc::effects::BevelContour> {
  using C = doc::effects::BevelContour;
  static constexpr std::string_view name = "BevelContour";
  static constexpr auto fields = field_list(field("contour", &C::contour), field("range", &C::range),
                                                 field("anti_alias", &C::anti_alias));
};
template <>
struct Codec<doc::effects::BevelContour>
    : doc::effects::json_detail::RecordCodec<doc::effects::BevelContour> {};

template <>
struct Record<doc::effects::BevelTexture> {
  using T = doc::effects::BevelTexture;
  static constexpr std::string_view name = "BevelTexture";
  static constexpr auto fields =
      field_list(field("name", &T::name), field("id", &T::id), field("scale", &T::scale),
                      field("depth", &T::depth), field("invert", &T::invert), field("link", &T::link),
                      field_as<doc::effects::json_detail::FloatPair>("phase", &T::phase));
};
template <>
struct Codec<doc::effects::BevelTexture>
    : doc::effects::json_detail::RecordCodec<doc::effects::BevelTexture> {};

// An absent contour or texture is written as null; a positional bevel may stop after its 15th or
// 16th value.
template <>
struct Record<doc::effects::Bevel> {
  using B = doc::effects::Bevel;
  static constexpr std::string_view name = "Bevel";
  static constexpr auto fields = field_list(
      field("enabled", &B::enabled),
      field_as<doc::effects::json_detail::KeywordCodec<doc::effects::BevelStyle>>("style", &B::style),
      field_as<doc::effects::json_detail::KeywordCodec<doc::effects::BevelTechnique>>("technique",
                                                                                      &B::technique),
      field("depth", &B::depth), field("up", &B::up), field("size", &B::size), field("soften", &B::soften),
      field("angle", &B::angle), field("altitude", &B::altitude),
      field("use_global_light", &B::use_global_light), field("gloss_contour", &B::gloss_contour),
      field("highlight", &B::highlight),
      field_as<doc::effects::json_detail::ColorCodec>("highlight_color", &B::highlight_color),
      field("shadow", &B::shadow),
      field_as<doc::effects::json_detail::ColorCodec>("shadow_color", &B::shadow_color),
      field("contour", &B::contour, Presence::Default), field("texture", &B::texture, Presence::Default));
};
template <>
struct Codec<doc::effects::Bevel> : doc::effects::json_detail::RecordCodec<doc::effects::Bevel> {};

// Read from parsed JSON only.
template <>
struct Record<doc::effects::GlobalLight> {
  using L = doc::effects::GlobalLight;
  static constexpr std::string_view name = "GlobalLight";
  static constexpr auto fields = field_list(field("angle", &L::angle), field("altitude", &L::altitude));
};

template <>
struct Record<doc::effects::ColorOverlay> {
  using O = doc::effects::ColorOverlay;
  static constexpr std::string_view name = "variant Effect::ColorOverlay";
  static constexpr auto fields = field_list(
      field("common", &O::common), field_as<doc::effects::json_detail::ColorCodec>("color", &O::color));
};
template <>
struct Codec<doc::effects::ColorOverlay>
    : doc::effects::json_detail::RecordCodec<doc::effects::ColorOverlay, true> {};

template <>
struct Record<doc::effects::GradientOverlay> {
  using O = doc::effects::GradientOverlay;
  static constexpr std::string_view name = "variant Effect::GradientOverlay";
  static constexpr auto fields = field_list(field("common", &O::common), field("gradient", &O::gradient),
                                                 field("dither", &O::dither));
};
template <>
struct Codec<doc::effects::GradientOverlay>
    : doc::effects::json_detail::RecordCodec<doc::effects::GradientOverlay, true> {};

// A missing angle reads as 0, link as true, phase as [0, 0]; all three are always written.
template <>
struct Record<doc::effects::PatternOverlay> {
  using O = doc::effects::PatternOverlay;
  static constexpr std::string_view name = "variant Effect::PatternOverlay";
  static constexpr auto fields = field_list(
      field("common", &O::common), field("name", &O::name), field("id", &O::id), field("scale", &O::scale),
      field("angle", &O::angle, Presence::Default), field("link", &O::link, Presence::Default),
      field_as<doc::effects::json_detail::FloatPair>("phase", &O::phase, Presence::Default));
};
template <>
struct Codec<doc::effects::PatternOverlay>
    : doc::effects::json_detail::RecordCodec<doc::effects::PatternOverlay, true> {};

// {"DropShadow": {...}}: a one-key object whose key is the variant name; every variant carries data.
// The float walk steps through the variant name ("DropShadow.common.opacity").
template <>
struct Codec<doc::effects::Effect> {
  static Result<doc::effects::Effect> read(const Value& v);
  static void write(Writer& w, const doc::effects::Effect& x);
  static void walk(FloatWalk& w, const doc::effects::Effect& x);
};

}  // namespace ostrel::base::json
