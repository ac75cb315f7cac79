/*
 * Converts adjustments to and from their stored JSON form, where a kind's name tags a body of
 * fields. Writing and the float walk go through the toolkit's tagged codec, driven by the Record
 * field tables. Reading resolves the tag in Codec<Adjustment>::read, picks the matching type in
 * read_body and reads its fields with read_stored_record. The helper codecs named in the tables
 * differ from the toolkit's mainly in how they report arrays with too many values. The tables
 * stand before read_body because a specialisation must be declared before the first use that would
 * instantiate it.
 */
#include "ostrel/doc/adjust/json.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ostrel/base/json_tagged.hpp"

namespace ostrel::doc::adjust {
namespace {

namespace json = base::json;
using json::Error;
using json::FloatWalk;
using json::Value;
using json::Writer;
template <class T>
using Result = json::Result<T>;

// The manifest's wording for an array holding more values than expected.
Error surplus(std::size_t len, std::size_t expected) {
  // A count of one takes the singular: expected 1 gives "1 element in sequence", expected 4 gives
  // "4 elements in sequence".
  return json::invalid_length(len, expected == 1 ? std::string("1 element in sequence")
                                                 : fmt::format("{} elements in sequence", expected));
}

// A record in keyed or positional form. The sequences nested in the records of this file are all
// read by the codecs below, which never use the toolkit's surplus text, so that text can only be
// this record's own.
template <class T>
Result<T> read_stored_record(const Value& v, std::string_view name) {
  constexpr std::size_t n = json::field_count<T>;
  auto r = json::read_record<T>(v, name);
  // The error is replaced only when it equals the toolkit's own surplus error for this length, so
  // a bad value inside an overlong array keeps its own message. Five values for the four-field
  // HueRange, reported by the toolkit as a surplus, become length 5 against "4 elements in
  // sequence".
  if (!r && json::is_array(v) && json::length(v) > n && r.error() == json::detail::surplus_error(json::length(v))) {
    return std::unexpected(surplus(json::length(v), n));
  }
  return r;
}

// Makes a record usable as the element codec of StoredArray, StoredList or field_as with the
// reworded surplus error. Only reading differs from the toolkit's codec, so the written form is
// the same either way.
template <class T>
struct StoredRecord {
  static Result<T> read(const Value& v) { return read_stored_record<T>(v, json::Record<T>::name); }
  static void write(Writer& w, const T& x) { json::Codec<T>::write(w, x); }
  static void walk(FloatWalk& w, const T& x) { json::Codec<T>::walk(w, x); }
};

// An array of exactly N values, each read by C.
template <class T, std::size_t N, class C = json::Codec<T>>
struct StoredArray {
  static Result<std::array<T, N>> read(const Value& v) {
    if (!json::is_array(v)) return std::unexpected(json::detail::fixed_length_error(v, N));
    const std::size_t len = json::length(v);
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      // The length is checked as each element is reached, not up front, so an unreadable value
      // ahead of the gap is reported before the missing one. With N = 3 and two values, both are
      // read first and the length error follows at i = 2.
      if (i >= len) return std::unexpected(json::detail::fixed_length_error(v, N));
      auto r = C::read(json::element(v, i));
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    // A surplus is reported only after the first N values have been read: four readable values for
    // N = 3 give length 4 against "3 elements in sequence".
    if (len > N) return std::unexpected(surplus(len, N));
    return out;
  }
  static void write(Writer& w, const std::array<T, N>& xs) {
    w.begin_array();
    for (const auto& x : xs) C::write(w, x);
    w.end_array();
  }
  static void walk(FloatWalk& w, const std::array<T, N>& xs) {
    // A failed element still has its index popped, which keeps pushes and pops paired; the loop
    // condition then stops the walk before the next element.
    for (std::size_t i = 0; i < N && !w.failed(); ++i) {
      w.push_index(i);
      C::walk(w, xs[i]);
      w.pop();
    }
  }
};

// A list of any length, each value read by C.
template <class T, class C = json::Codec<T>>
using StoredList = json::ListCodec<T, C>;

// null for none; anything else is read by C.
template <class T, class C>
using StoredOptional = json::OptionalCodec<T, C>;

using Array3 = StoredArray<float, 3>;
using Array4 = StoredArray<float, 4>;
using Array6 = StoredArray<float, 6>;
using Stop = std::pair<float, Rgb>;

// A gradient-map stop: [position, [r, g, b]].
struct StoredStop {
  static Result<Stop> read(const Value& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!json::is_array(v)) return std::unexpected(json::invalid_type(v, expected));
    const std::size_t len = json::length(v);
    // The checks follow the order of the values, so the earliest problem is the one reported: an
    // empty array fails here, a lone position fails on length 1 only once the position itself has
    // been read, and extra values are looked at last.
    if (len == 0) return std::unexpected(json::invalid_length(0, expected));
    auto at = json::Codec<float>::read(json::element(v, 0));
    if (!at) return std::unexpected(std::move(at.error()));
    if (len < 2) return std::unexpected(json::invalid_length(1, expected));
    auto colour = Array3::read(json::element(v, 1));
    if (!colour) return std::unexpected(std::move(colour.error()));
    // Too many values use the surplus wording, "2 elements in sequence", while too few use "a
    // tuple of size 2".
    if (len > 2) return std::unexpected(surplus(len, 2));
    return Stop(*at, *colour);
  }
  static void write(Writer& w, const Stop& stop) { json::Codec<Stop>::write(w, stop); }
  static void walk(FloatWalk& w, const Stop& stop) { json::Codec<Stop>::walk(w, stop); }
};

// Writes and walks the shared table; reading goes through ColorLookupForm.
struct LutCodec {
  using Lut = std::shared_ptr<const std::vector<float>>;
  static void write(Writer& w, const Lut& lut) {
    // A look without a table is written as null, which ColorLookupForm reads back as no table.
    if (lut) {
      json::Codec<std::vector<float>>::write(w, *lut);
    } else {
      w.null();
    }
  }
  static void walk(FloatWalk& w, const Lut& lut) {
    if (lut) json::Codec<std::vector<float>>::walk(w, *lut);
  }
};

// Color Lookup as it is read: the table may be left out of an object but not out of the array
// form, which is how an optional member reads; the shared table is made once the read succeeded.
struct ColorLookupForm {
  std::string name;
  // Kept optional so that an absent table and an empty one stay distinct until read_body builds
  // the shared pointer.
  std::optional<std::vector<float>> lut;
  std::uint32_t size = 0;
  bool tetrahedral = false;
  bool dither = false;
};

}  // namespace
}  // namespace ostrel::doc::adjust

namespace ostrel::base::json {

namespace adj = doc::adjust;

// The number of fields listed in a table is also the limit that read_stored_record applies to the
// array form, so adding a field here raises the accepted length from 4 to 5.
template <>
struct Record<adj::HueRange> {
  using H = adj::HueRange;
  static constexpr std::string_view name = "HueRange";
  static constexpr auto fields =
      field_list(field("hue", &H::hue), field("saturation", &H::saturation),
                      field("lightness", &H::lightness), field_as<adj::Array4>("bounds", &H::bounds));
};

template <>
struct Record<adj::BrightnessContrast> {
  using A = adj::BrightnessContrast;
  static constexpr std::string_view name = "variant Adjustment::BrightnessContrast";
  static constexpr auto fields = field_list(
      field("brightness", &A::brightness), field("contrast", &A::contrast), field("legacy", &A::legacy));
};

// Each channel goes through StoredRecord, both alone and inside the array of three, so a surplus
// at any depth is worded alike and counts the values of its own level.
template <>
struct Record<adj::Levels> {
  using A = adj::Levels;
  using Channel = adj::StoredRecord<adj::LevelsChannel>;
  static constexpr std::string_view name = "variant Adjustment::Levels";
  static constexpr auto fields = field_list(
      field_as<Channel>("master", &A::master),
      field_as<adj::StoredArray<adj::LevelsChannel, 3, Channel>>("per_channel", &A::per_channel),
      field("space", &A::space, Presence::Default), field_as<Channel>("black", &A::black, Presence::Default));
};

// A curve is a list of any length, but per_channel must hold exactly three of them; an empty curve
// still takes up its place in that array.
template <>
struct Record<adj::Curves> {
  using A = adj::Curves;
  using Curve = adj::StoredCurveCodec;
  static constexpr std::string_view name = "variant Adjustment::Curves";
  static constexpr auto fields = field_list(
      field_as<Curve>("master", &A::master),
      field_as<adj::StoredArray<std::vector<adj::CurvePoint>, 3, Curve>>("per_channel", &A::per_channel),
      field("space", &A::space, Presence::Default), field_as<Curve>("black", &A::black, Presence::Default),
      field("pencil", &A::pencil, Presence::Default));
};

template <>
struct Record<adj::Exposure> {
  using A = adj::Exposure;
  static constexpr std::string_view name = "variant Adjustment::Exposure";
  static constexpr auto fields = field_list(field("exposure", &A::exposure), field("offset", &A::offset),
                                                 field("gamma", &A::gamma));
};

template <>
struct Record<adj::Vibrance> {
  using A = adj::Vibrance;
  static constexpr std::string_view name = "variant Adjustment::Vibrance";
  static constexpr auto fields =
      field_list(field("vibrance", &A::vibrance), field("saturation", &A::saturation));
};

// When ranges are given there must be exactly six; seven readable ones are refused as length 7
// against "6 elements in sequence".
template <>
struct Record<adj::HueSaturation> {
  using A = adj::HueSaturation;
  using Ranges = adj::StoredArray<adj::HueRange, 6, adj::StoredRecord<adj::HueRange>>;
  static constexpr std::string_view name = "variant Adjustment::HueSaturation";
  static constexpr auto fields = field_list(
      field("hue", &A::hue), field("saturation", &A::saturation), field("lightness", &A::lightness),
      field("colorize", &A::colorize), field_as<Ranges>("ranges", &A::ranges, Presence::Default));
};

template <>
struct Record<adj::ColorBalance> {
  using A = adj::ColorBalance;
  static constexpr std::string_view name = "variant Adjustment::ColorBalance";
  static constexpr auto fields = field_list(field_as<adj::Array3>("shadows", &A::shadows),
                                                 field_as<adj::Array3>("midtones", &A::midtones),
                                                 field_as<adj::Array3>("highlights", &A::highlights),
                                                 field("preserve_luminosity", &A::preserve_luminosity));
};

// A null tint means none; anything else must be an array of exactly three numbers.
template <>
struct Record<adj::BlackWhite> {
  using A = adj::BlackWhite;
  static constexpr std::string_view name = "variant Adjustment::BlackWhite";
  static constexpr auto fields =
      field_list(field_as<adj::Array6>("weights", &A::weights),
                      field_as<adj::StoredOptional<adj::Rgb, adj::Array3>>("tint", &A::tint));
};

template <>
struct Record<adj::PhotoFilter> {
  using A = adj::PhotoFilter;
  static constexpr std::string_view name = "variant Adjustment::PhotoFilter";
  static constexpr auto fields =
      field_list(field_as<adj::Array3>("color", &A::color), field("density", &A::density),
                      field("preserve_luminosity", &A::preserve_luminosity));
};

// Three rows of four values, with both lengths enforced separately: a fourth row is reported
// against 3 elements, a fifth value in a row against 4.
template <>
struct Record<adj::ChannelMixer> {
  using A = adj::ChannelMixer;
  static constexpr std::string_view name = "variant Adjustment::ChannelMixer";
  static constexpr auto fields =
      field_list(field_as<adj::StoredArray<std::array<float, 4>, 3, adj::Array4>>("matrix", &A::matrix),
                      field("monochrome", &A::monochrome));
};

// Serves writing and the walk only, as LutCodec has no read. ColorLookupForm below reads what this
// table writes, so the keys of the two must stay the same.
template <>
struct Record<adj::ColorLookup> {
  using A = adj::ColorLookup;
  static constexpr std::string_view name = "variant Adjustment::ColorLookup";
  static constexpr auto fields = field_list(
      field("name", &A::name), field_as<adj::LutCodec>("lut", &A::lut), field("size", &A::size),
      field("tetrahedral", &A::tetrahedral), field("dither", &A::dither));
};

template <>
struct Record<adj::ColorLookupForm> {
  using A = adj::ColorLookupForm;
  static constexpr std::string_view name = "variant Adjustment::ColorLookup";
  static constexpr auto fields = field_list(
      field("name", &A::name),
      field_as<adj::StoredOptional<std::vector<float>, adj::StoredList<float>>>("lut", &A::lut),
      field("size", &A::size), field("tetrahedral", &A::tetrahedral, Presence::Default),
      field("dither", &A::dither, Presence::Default));
};

// The single field makes this one of the records where a surplus takes the singular: the array [4,
// 5] is refused as length 2 against "1 element in sequence".
template <>
struct Record<adj::Posterize> {
  using A = adj::Posterize;
  static constexpr std::string_view name = "variant Adjustment::Posterize";
  static constexpr auto fields = field_list(field("levels", &A::levels));
};

template <>
struct Record<adj::Threshold> {
  using A = adj::Threshold;
  static constexpr std::string_view name = "variant Adjustment::Threshold";
  static constexpr auto fields = field_list(field("level", &A::level));
};

// The list of stops may have any length, while each stop must be exactly a position and a colour.
template <>
struct Record<adj::GradientMap> {
  using A = adj::GradientMap;
  static constexpr std::string_view name = "variant Adjustment::GradientMap";
  static constexpr auto fields =
      field_list(field_as<adj::StoredList<adj::Stop, adj::StoredStop>>("stops", &A::stops),
                      field("reverse", &A::reverse), field("dither", &A::dither, Presence::Default));
};

template <>
struct Record<adj::SelectiveColor> {
  using A = adj::SelectiveColor;
  static constexpr std::string_view name = "variant Adjustment::SelectiveColor";
  static constexpr auto fields = field_list(
      field("relative", &A::relative),
      field_as<adj::StoredArray<std::array<float, 4>, 9, adj::Array4>>("adjustments", &A::adjustments));
};

template <>
struct Record<adj::Unsupported> {
  using A = adj::Unsupported;
  static constexpr std::string_view name = "variant Adjustment::Unsupported";
  static constexpr auto fields = field_list(field("psd_key", &A::psd_key), field("raw", &A::raw));
};

// Writing and the float walk only: reading has rules of its own (Codec<Adjustment>::read).
template <>
struct TaggedEnum<adj::Adjustment> {
  static constexpr std::string_view name = "Adjustment";
  static constexpr auto names = EnumNames<adj::Kind>::names;
  // Entries line up with the kind names by index. The one Unit stands at index 11, the place of
  // Invert, which has no fields and no Record here.
  static constexpr std::array<VariantKind, 17> kinds{
      VariantKind::Struct, VariantKind::Struct, VariantKind::Struct, VariantKind::Struct, VariantKind::Struct,
      VariantKind::Struct, VariantKind::Struct, VariantKind::Struct, VariantKind::Struct, VariantKind::Struct,
      VariantKind::Struct, VariantKind::Unit,   VariantKind::Struct, VariantKind::Struct, VariantKind::Struct,
      VariantKind::Struct, VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};

}  // namespace ostrel::base::json

namespace ostrel::doc::adjust {
namespace {

template <class A>
Result<Adjustment> read_body(const Value& body) {
  // The dispatch instantiates this function for every alternative, so Invert needs a branch
  // although the caller has already dealt with it: without one, the last branch would ask for a
  // Record it does not have.
  if constexpr (std::is_same_v<A, Invert>) {
    return Adjustment(Invert{});
  } else if constexpr (std::is_same_v<A, ColorLookup>) {
    auto r = read_stored_record<ColorLookupForm>(body, json::Record<ColorLookupForm>::name);
    if (!r) return std::unexpected(std::move(r.error()));
    ColorLookup look;
    look.name = std::move(r->name);
    // An empty array yields a non-null pointer to an empty table, which operator== treats as
    // different from no table at all.
    if (r->lut) look.lut = std::make_shared<const std::vector<float>>(std::move(*r->lut));
    look.size = r->size;
    look.tetrahedral = r->tetrahedral;
    look.dither = r->dither;
    return Adjustment(std::move(look));
  } else {
    auto r = read_stored_record<A>(body, json::Record<A>::name);
    if (!r) return std::unexpected(std::move(r.error()));
    return Adjustment(std::move(*r));
  }
}

}  // namespace

// Points are read through StoredRecord so that an overlong point array gets the manifest's
// wording; write and walk need no such change and use the toolkit's vector codec.
Result<std::vector<CurvePoint>> StoredCurveCodec::read(const Value& v) {
  return StoredList<CurvePoint, StoredRecord<CurvePoint>>::read(v);
}

void StoredCurveCodec::write(Writer& w, const std::vector<CurvePoint>& curve) {
  json::Codec<std::vector<CurvePoint>>::write(w, curve);
}

void StoredCurveCodec::walk(FloatWalk& w, const std::vector<CurvePoint>& curve) {
  json::Codec<std::vector<CurvePoint>>::walk(w, curve);
}

}  // namespace ostrel::doc::adjust

namespace ostrel::base::json {

Result<adj::ToneSpace> Codec<adj::ToneSpace>::read(const Value& v) {
  // Besides the forms read_variant takes, a space may be an object whose one member is named after
  // it and holds an empty object. An unknown name in that form falls through, so its error comes
  // from read_variant like the others.
  if (is_object(v) && length(v) == 1) {
    const Member m = first_member(v);
    if (is_object(*m.value) && length(*m.value) == 0) {
      if (auto space = enum_from_name<adj::ToneSpace>(m.key)) return *space;
    }
  }
  auto r = detail::read_variant(v, EnumNames<adj::ToneSpace>::names);
  if (!r) return std::unexpected(std::move(r.error()));
  // The index found in the names is cast straight to the enumerator, so names and enumerators must
  // be in the same order.
  return static_cast<adj::ToneSpace>(*r);
}

Result<adj::Adjustment> Codec<adj::Adjustment>::read(const Value& v) {
  constexpr auto& names = EnumNames<adj::Kind>::names;
  auto tagged = read_externally_tagged(v, names);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const Value* body = tagged->payload;
  if (static_cast<adj::Kind>(tagged->index) == adj::Kind::Invert) {
    // Invert is accepted as a bare name, with null or with an empty object. An empty array is
    // refused, though other kinds may have array bodies.
    if (body && !is_null(*body) && !(is_object(*body) && length(*body) == 0)) {
      return std::unexpected(invalid_type(*body, "unit"));
    }
    return adj::Adjustment(adj::Invert{});
  }
  if (!body) return std::unexpected(invalid_type_text("unit variant", "struct variant"));
  // Scalars and null are turned away before any field is read. For Posterize, a body of 4 stops
  // here, while {"levels": 4} and [4] go on to read_body.
  if (!is_object(*body) && !is_array(*body)) return std::unexpected(invalid_type(*body, "struct variant"));
  // Turns the run-time index into a compile-time one to select the alternative. Names and variant
  // alternatives must share one order, or a body would be read as a different adjustment.
  return detail::with_index<Result<adj::Adjustment>, names.size()>(
      tagged->index, [&](auto I) -> Result<adj::Adjustment> {
        return adj::read_body<std::variant_alternative_t<I, adj::Adjustment::Variant>>(*body);
      });
}

// Needs no rules of its own: the tag comes from the TaggedEnum names and the body from the Record
// of the alternative held.
void Codec<adj::Adjustment>::write(Writer& w, const adj::Adjustment& a) {
  TaggedCodec<adj::Adjustment>::write(w, a);
}

void Codec<adj::Adjustment>::walk(FloatWalk& w, const adj::Adjustment& a) {
  TaggedCodec<adj::Adjustment>::walk(w, a);
}


// Explicit instantiations place the code of these two codecs in this translation unit, where units
// that only declare them can link to it.
template struct RecordCodec<doc::adjust::CurvePoint>;
template struct RecordCodec<doc::adjust::LevelsChannel>;

}  // namespace ostrel::base::json
