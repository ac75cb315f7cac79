#pragma once
// JSON forms of the layer-effect records, shared by the native manifest, style presets and the
// layer-style commands. Heavy: include from .cpp files only.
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
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/json.hpp"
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
  if (!buffered() || !v.is_array() || v.size() <= n) return read(v);
  const json::Value head(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  auto r = read(head);
  if (!r) return r;
  return std::unexpected(surplus(v.size(), n));
}

template <json::IsRecord T, bool KeyedOnly = false>
struct RecordCodec {
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(json::Record<T>::fields)>>;

  static json::Result<T> read(const json::Value& v) {
    if (KeyedOnly && !v.is_object() && !(buffered() && v.is_array())) {
      return std::unexpected(json::invalid_type(v, "struct variant"));
    }
    return read_fixed<T>(v, N,
                         [](const json::Value& x) { return json::read_record<T>(x, json::Record<T>::name); });
  }

  static json::Ordered write(const T& x, json::FloatStyle s) {
    json::Ordered o = json::Ordered::object();
    json::detail::for_each_field(json::Record<T>::fields, [&](auto, const auto& f) {
      o[std::string(f.key)] = std::remove_cvref_t<decltype(f)>::Coder::write(x.*(f.member), s);
    });
    return o;
  }

  static void walk(json::FloatWalk& w, const T& x) {
    json::detail::for_each_field(json::Record<T>::fields, [&](auto, const auto& f) {
      if (w.failed()) return;
      w.push_key(f.key);
      std::remove_cvref_t<decltype(f)>::Coder::walk(w, x.*(f.member));
      w.pop();
    });
  }
};

// A pair [a, b] (offsets, phases, opacity stops, colour stops).
template <class A, class B, class CA = json::Codec<A>, class CB = json::Codec<B>>
struct PairCodec {
  using P = std::pair<A, B>;
  static json::Result<P> read(const json::Value& v) {
    return read_fixed<P>(v, 2, [](const json::Value& x) -> json::Result<P> {
      constexpr std::string_view expected = "a tuple of size 2";
      if (!x.is_array()) return std::unexpected(json::invalid_type(x, expected));
      if (x.empty()) return std::unexpected(json::invalid_length(0, expected));
      auto a = CA::read(x[0]);
      if (!a) return std::unexpected(std::move(a.error()));
      if (x.size() < 2) return std::unexpected(json::invalid_length(1, expected));
      auto b = CB::read(x[1]);
      if (!b) return std::unexpected(std::move(b.error()));
      if (x.size() > 2) return std::unexpected(json::invalid_length(x.size(), "fewer elements in array"));
      return P(std::move(*a), std::move(*b));
    });
  }
  static json::Ordered write(const P& p, json::FloatStyle s) {
    json::Ordered a = json::Ordered::array();
    a.push_back(CA::write(p.first, s));
    a.push_back(CB::write(p.second, s));
    return a;
  }
  static void walk(json::FloatWalk& w, const P& p) {
    w.push_index(0);
    CA::walk(w, p.first);
    w.pop();
    if (w.failed()) return;
    w.push_index(1);
    CB::walk(w, p.second);
    w.pop();
  }
};

template <class T, class C>
struct ListCodec {
  static json::Result<std::vector<T>> read(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = C::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static json::Ordered write(const std::vector<T>& xs, json::FloatStyle s) {
    json::Ordered a = json::Ordered::array();
    for (const auto& x : xs) a.push_back(C::write(x, s));
    return a;
  }
  static void walk(json::FloatWalk& w, const std::vector<T>& xs) {
    for (std::size_t i = 0; i < xs.size() && !w.failed(); ++i) {
      w.push_index(i);
      C::walk(w, xs[i]);
      w.pop();
    }
  }
};

// An enumeration without data; buffered content also takes {"Name": {}}.
template <base::NamedEnum E>
struct KeywordCodec {
  static json::Result<E> read(const json::Value& v) {
    if (buffered() && v.is_object() && v.size() == 1) {
      const auto it = v.begin();
      if (it.value().is_object() && it.value().empty()) {
        if (auto e = base::enum_from_name<E>(it.key())) return *e;
      }
    }
    return json::Codec<E>::read(v);
  }
  static json::Ordered write(E e, json::FloatStyle s) { return json::Codec<E>::write(e, s); }
  static void walk(json::FloatWalk&, E) {}
};

struct ColorCodec {
  static json::Result<color::Color> read(const json::Value& v);
  static json::Ordered write(const color::Color& c, json::FloatStyle s) {
    return json::Codec<color::Color>::write(c, s);
  }
  static void walk(json::FloatWalk& w, const color::Color& c) { json::Codec<color::Color>::walk(w, c); }
};

struct CurveCodec {
  using Curve = std::vector<adjust::CurvePoint>;
  static json::Result<Curve> read(const json::Value& v);
  static json::Ordered write(const Curve& c, json::FloatStyle s) { return json::Codec<Curve>::write(c, s); }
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
  static base::json::Ordered write(const T& x, base::json::FloatStyle s) {
    return base::json::Codec<T>::write(x, s);
  }
  static void walk(base::json::FloatWalk& w, const T& x) { base::json::Codec<T>::walk(w, x); }
};

}  // namespace ostrel::doc::effects

namespace ostrel::base::json {

template <>
struct Record<doc::effects::FxCommon> {
  using F = doc::effects::FxCommon;
  static constexpr std::string_view name = "FxCommon";
  static constexpr auto fields = std::make_tuple(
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
  static constexpr auto fields = std::make_tuple(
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
  static constexpr auto fields = std::make_tuple(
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
      std::make_tuple(field("name", &P::name), field("id", &P::id), field("scale", &P::scale));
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
  static constexpr auto fields = std::make_tuple(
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
  static constexpr auto fields = std::make_tuple(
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
      std::make_tuple(field("common", &S::common), field("size", &S::size),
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
  static constexpr auto fields = std::make_tuple(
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
  static constexpr auto fields = std::make_tuple(field("contour", &C::contour), field("range", &C::range),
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
      std::make_tuple(field("name", &T::name), field("id", &T::id), field("scale", &T::scale),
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
  static constexpr auto fields = std::make_tuple(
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
  static constexpr auto fields = std::make_tuple(field("angle", &L::angle), field("altitude", &L::altitude));
};

template <>
struct Record<doc::effects::ColorOverlay> {
  using O = doc::effects::ColorOverlay;
  static constexpr std::string_view name = "variant Effect::ColorOverlay";
  static constexpr auto fields = std::make_tuple(
      field("common", &O::common), field_as<doc::effects::json_detail::ColorCodec>("color", &O::color));
};
template <>
struct Codec<doc::effects::ColorOverlay>
    : doc::effects::json_detail::RecordCodec<doc::effects::ColorOverlay, true> {};

template <>
struct Record<doc::effects::GradientOverlay> {
  using O = doc::effects::GradientOverlay;
  static constexpr std::string_view name = "variant Effect::GradientOverlay";
  static constexpr auto fields = std::make_tuple(field("common", &O::common), field("gradient", &O::gradient),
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
  static constexpr auto fields = std::make_tuple(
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
  static Ordered write(const doc::effects::Effect& x, FloatStyle s);
  static void walk(FloatWalk& w, const doc::effects::Effect& x);
};

}  // namespace ostrel::base::json
