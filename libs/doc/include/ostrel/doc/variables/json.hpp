/*
 * Turns the data-driven variable types into JSON and back through compile-time tables that pair
 * each key with a member pointer; the shared record and tagged codecs do the reading and writing.
 * Variables is the root: its definitions reach VarKind, where a tag selects one of three payload
 * tables, and its data sets reach DataValue, which has a codec of its own. The extern template
 * lines come last because a specialisation must be declared before anything that would instantiate
 * it.
 */
#pragma once
// JSON form of the variables and data sets (the manifest's "variables"). VarKind is internally
// tagged under "type"; a data value keeps its tag under "kind" and its payload under "value", in the
// same object as "variable".

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/doc/ids_json.hpp"
#include "ostrel/doc/variables/variables.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::variables::Visibility> {
  static constexpr std::string_view name = "variant VarKind::Visibility";
  static constexpr auto fields = field_list();
};

template <>
struct Record<doc::variables::TextReplacement> {
  static constexpr std::string_view name = "variant VarKind::TextReplacement";
  // An empty list: for this kind the tag alone carries all the information.
  static constexpr auto fields = field_list();
};

template <>
struct Record<doc::variables::PixelReplacement> {
  using P = doc::variables::PixelReplacement;
  static constexpr std::string_view name = "variant VarKind::PixelReplacement";
  // Each key may be left out and then takes the struct's own initialiser, so
  // {"type":"pixelReplacement","clip":true} reads as Fit, Center, clipped.
  static constexpr auto fields = field_list(field("method", &P::method, Presence::Default),
                                                 field("align", &P::align, Presence::Default),
                                                 field("clip", &P::clip, Presence::Default));
};

template <>
struct TaggedEnum<doc::variables::VarKind> {
  static constexpr std::string_view name = "VarKind";
  // Position is the variant index: entry 2 here, entry 2 of `kinds` and the third alternative of
  // VarKind belong together. Reordering one without the others would write a payload under the
  // wrong tag.
  static constexpr std::array<std::string_view, 3> names{"visibility", "textReplacement", "pixelReplacement"};
  static constexpr std::array<VariantKind, 3> kinds{VariantKind::Struct, VariantKind::Struct,
                                                    VariantKind::Struct};
  // Shares the object with the payload's keys, so no payload record may have a field called
  // "type".
  static constexpr std::string_view tag_key = "type";
};

template <>
struct Record<doc::variables::VariableDef> {
  using D = doc::variables::VariableDef;
  static constexpr std::string_view name = "VariableDef";
  // No field has a default: a definition lacking "layer" or "kind" is an error rather than a
  // variable bound to nothing.
  static constexpr auto fields =
      field_list(field("name", &D::name), field("layer", &D::layer), field("kind", &D::kind));
};

// Only the object form: the tag and payload share the object with "variable".
template <>
struct Codec<doc::variables::DataValue> {
  static Result<doc::variables::DataValue> read(const Value& v);
  static void write(Writer& w, const doc::variables::DataValue& x);
  // Visits nothing because the alternatives of a data value hold a bool or a string, never a
  // float. An alternative with a float would need a real walk.
  static void walk(FloatWalk&, const doc::variables::DataValue&) {}
};

template <>
struct Record<doc::variables::DataSet> {
  using D = doc::variables::DataSet;
  static constexpr std::string_view name = "DataSet";
  static constexpr auto fields =
      field_list(field("name", &D::name), field("values", &D::values, Presence::Default));
};

template <>
struct Record<doc::variables::Variables> {
  using V = doc::variables::Variables;
  static constexpr std::string_view name = "Variables";
  // An empty object reads as no definitions, no data sets and no active one. "active" is taken as
  // given, without comparison to the number of data sets.
  static constexpr auto fields = field_list(field("defs", &V::defs, Presence::Default),
                                                 field("data_sets", &V::data_sets, Presence::Default),
                                                 field("active", &V::active, Presence::Default));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::variables::Visibility>;
// Each extern line needs a matching explicit instantiation in the source file, or users fail to
// link. DataValue has none, since its codec is a full specialisation with ordinary member
// functions.
extern template struct RecordCodec<doc::variables::TextReplacement>;
extern template struct RecordCodec<doc::variables::PixelReplacement>;
extern template struct RecordCodec<doc::variables::VariableDef>;
extern template struct RecordCodec<doc::variables::DataSet>;
extern template struct RecordCodec<doc::variables::Variables>;
extern template struct TaggedCodec<doc::variables::VarKind>;

}  // namespace ostrel::base::json
