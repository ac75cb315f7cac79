/*
 * Describes the text model to the generic JSON codecs as tables instead of hand-written parsers. A
 * Record pairs keys with member pointers, and RecordCodec uses that one table for both reading and
 * writing, so the two cannot drift apart. Larger records are built from smaller ones: a character
 * style holds features and variations, a run holds a style, and the text shape picks among
 * variants whose fields have records of their own. Named styles differ: their attributes stay raw
 * JSON objects. A key string here is part of the stored form, so renaming one changes which
 * existing data can be read, while renaming a C++ member does not.
 */
#pragma once
// JSON forms of the text model: character and paragraph attributes, runs, shapes, warps and the
// named style sheet. Kerning, Caps, TextAlign, TextDirection, Orientation and AntiAlias take the
// generic enumeration form through their name tables; run lists and the optional warp take the
// generic sequence and optional forms.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"
#include "ostrel/doc/text/text_run.hpp"
#include "ostrel/doc/text/text_shape.hpp"
#include "ostrel/doc/text/text_styles.hpp"
#include "ostrel/doc/text/text_warp.hpp"
#include "ostrel/doc/vector/json.hpp"

namespace ostrel::base::json {

// Both keys are required, since neither field is given a Presence. As with the smart filter
// record, an array of the values in field order reads too, so ["liga", 1] means the same as
// {"tag": "liga", "value": 1}, and reordering the fields would change what such an array means.
template <>
struct Record<doc::text::FontFeature> {
  using F = doc::text::FontFeature;
  static constexpr std::string_view name = "FontFeature";
  static constexpr auto fields = field_list(field("tag", &F::tag), field("value", &F::value));
};

// Required keys again, but the first is "axis" where a feature has "tag", so the two kinds of
// entry cannot stand in for each other as objects.
template <>
struct Record<doc::text::FontVariation> {
  using F = doc::text::FontVariation;
  static constexpr std::string_view name = "FontVariation";
  static constexpr auto fields = field_list(field("axis", &F::axis), field("value", &F::value));
};

// Every key may be left out: it takes the default record's value. The link to a named style is
// left out when unset, never written as null.
template <>
struct Record<doc::text::CharStyle> {
  using C = doc::text::CharStyle;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "CharStyle";
  // {"size_pt": 18} reads as 18 pt with weight 400, both scales 1, metrics kerning and ligatures
  // on. The values come from the initialisers in CharStyle, so changing one of those also changes
  // how stored text that lacks the key is read. postscript_name, leading_pt and language are
  // optional members too, yet they take D; only style_sheet is dropped from the output when empty.
  static constexpr auto fields = field_list(
      field("font_family", &C::font_family, D), field("font_style", &C::font_style, D),
      field("postscript_name", &C::postscript_name, D), field("weight", &C::weight, D),
      field("italic", &C::italic, D), field("size_pt", &C::size_pt, D), field("color", &C::color, D),
      field("tracking", &C::tracking, D), field("leading_pt", &C::leading_pt, D),
      field("baseline_shift_pt", &C::baseline_shift_pt, D),
      field("horizontal_scale", &C::horizontal_scale, D), field("vertical_scale", &C::vertical_scale, D),
      field("underline", &C::underline, D), field("strikethrough", &C::strikethrough, D),
      field("faux_bold", &C::faux_bold, D), field("faux_italic", &C::faux_italic, D),
      field("kerning", &C::kerning, D), field("kern", &C::kern, D), field("caps", &C::caps, D),
      field("ligatures", &C::ligatures, D), field("discretionary_ligatures", &C::discretionary_ligatures, D),
      field("features", &C::features, D), field("variations", &C::variations, D),
      field("language", &C::language, D), field("style_sheet", &C::style_sheet, Presence::OmitEmpty));
};

// Every key may be left out: it takes the default record's value. The link to a named style is
// left out when unset, never written as null.
template <>
struct Record<doc::text::ParagraphStyle> {
  using P = doc::text::ParagraphStyle;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "ParagraphStyle";
  static constexpr auto fields = field_list(
      field("align", &P::align, D), field("first_line_indent_pt", &P::first_line_indent_pt, D),
      field("start_indent_pt", &P::start_indent_pt, D), field("end_indent_pt", &P::end_indent_pt, D),
      field("space_before_pt", &P::space_before_pt, D), field("space_after_pt", &P::space_after_pt, D),
      field("auto_leading", &P::auto_leading, D), field("direction", &P::direction, D),
      field("hyphenate", &P::hyphenate, D), field("style_sheet", &P::style_sheet, Presence::OmitEmpty));
};

// The run is strict although the style inside it is lenient: "len" and "style" must both be there,
// but {"len": 5, "style": {}} is enough for a run in the default style.
template <>
struct Record<doc::text::TextRun> {
  using R = doc::text::TextRun;
  static constexpr std::string_view name = "TextRun";
  static constexpr auto fields = field_list(field("len", &R::len), field("style", &R::style));
};

template <>
struct Record<doc::text::ParagraphRun> {
  using R = doc::text::ParagraphRun;
  static constexpr std::string_view name = "ParagraphRun";
  static constexpr auto fields = field_list(field("len", &R::len), field("style", &R::style));
};

// The fields of the Box variant alone; which variant is present is settled by the TaggedEnum
// below. The four numbers are required, so a box without "height" is refused, not read with a
// default.
template <>
struct Record<doc::text::TextShape::Box> {
  using B = doc::text::TextShape::Box;
  static constexpr std::string_view name = "variant TextShape::Box";
  static constexpr auto fields = field_list(field("x", &B::x), field("y", &B::y),
                                                 field("width", &B::width), field("height", &B::height));
};

template <>
struct Record<doc::text::TextShape::Path> {
  using P = doc::text::TextShape::Path;
  static constexpr std::string_view name = "variant TextShape::Path";
  static constexpr auto fields =
      field_list(field("path", &P::path), field("start", &P::start), field("flip", &P::flip));
};

// The two arrays run in parallel by index: 0 is Point, a unit without fields, 1 is Box and 2 is
// Path, both structs that take their fields from the records above. A new variant needs an entry
// in each array at the same position and, if it is a struct, its own Record.
template <>
struct TaggedEnum<doc::text::TextShape> {
  static constexpr std::string_view name = "TextShape";
  static constexpr std::array<std::string_view, 3> names{"Point", "Box", "Path"};
  static constexpr std::array<VariantKind, 3> kinds{VariantKind::Unit, VariantKind::Struct,
                                                    VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};

// No key has a default here, so a warp is given in full; text without a warp is expressed by the
// optional around this record.
template <>
struct Record<doc::text::TextWarp> {
  using W = doc::text::TextWarp;
  static constexpr std::string_view name = "TextWarp";
  static constexpr auto fields = field_list(field("style", &W::style), field("value", &W::value),
                                                 field("horizontal_distortion", &W::horizontal_distortion),
                                                 field("vertical_distortion", &W::vertical_distortion),
                                                 field("horizontal", &W::horizontal));
};

// Any JSON value, stored as it stands. The walk visits its numbers with their key paths.
template <>
struct Codec<doc::text_styles::JsonBox> {
  static Result<doc::text_styles::JsonBox> read(const Value& v);
  static void write(Writer& w, const doc::text_styles::JsonBox& x);
  static void walk(FloatWalk& w, const doc::text_styles::JsonBox& x);
};

// An attribute object: any JSON object, its keys and values taken without looking at them.
struct AttrObjectCodec : Codec<doc::text_styles::JsonBox> {
  // Hides the base read and narrows it: 5 or [1, 2] is a valid JsonBox but not an attribute
  // object. Writing and walking are inherited unchanged. The functions are static, so the check
  // applies only where a field names this codec through field_as; a plain field of type JsonBox
  // accepts other values too.
  static Result<doc::text_styles::JsonBox> read(const Value& v);
};

template <>
struct Record<doc::text_styles::CharacterStyleDef> {
  using C = doc::text_styles::CharacterStyleDef;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "CharacterStyleDef";
  // The object check concerns a value that is present; a missing "attrs" takes that of a default
  // CharacterStyleDef. Keys inside it are not matched against the CharStyle record, so a misspelt
  // attribute is kept and not reported here.
  static constexpr auto fields = field_list(field("id", &C::id, D), field("name", &C::name, D),
                                                 field_as<AttrObjectCodec>("attrs", &C::attrs, D));
};

template <>
struct Record<doc::text_styles::ParagraphStyleDef> {
  using P = doc::text_styles::ParagraphStyleDef;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "ParagraphStyleDef";
  // Paragraph and character attributes stay in separate objects, each checked only for being an
  // object.
  static constexpr auto fields = field_list(field("id", &P::id, D), field("name", &P::name, D),
                                                 field_as<AttrObjectCodec>("para_attrs", &P::para_attrs, D),
                                                 field_as<AttrObjectCodec>("char_attrs", &P::char_attrs, D));
};

template <>
struct Record<doc::text_styles::TextStyles> {
  using S = doc::text_styles::TextStyles;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "TextStyles";
  static constexpr auto fields =
      field_list(field("character", &S::character, D), field("paragraph", &S::paragraph, D),
                      field("basic", &S::basic, D), field("psd_raw", &S::psd_raw, D));
};

// Compiled once, in json.cpp.
extern template struct RecordCodec<doc::text::FontFeature>;
// Each of these declarations needs a matching explicit instantiation in json.cpp, or linking fails
// where the codec is used. They come after the specialisations because a specialisation must be
// declared before anything instantiates the template for that type.
extern template struct RecordCodec<doc::text::FontVariation>;
extern template struct RecordCodec<doc::text::CharStyle>;
extern template struct RecordCodec<doc::text::ParagraphStyle>;
extern template struct RecordCodec<doc::text::TextRun>;
extern template struct RecordCodec<doc::text::ParagraphRun>;
extern template struct RecordCodec<doc::text::TextShape::Box>;
extern template struct RecordCodec<doc::text::TextShape::Path>;
extern template struct RecordCodec<doc::text::TextWarp>;
extern template struct RecordCodec<doc::text_styles::CharacterStyleDef>;
extern template struct RecordCodec<doc::text_styles::ParagraphStyleDef>;
extern template struct RecordCodec<doc::text_styles::TextStyles>;
// The shape as a whole goes through TaggedCodec, while its Box and Path bodies have the
// RecordCodec instantiations above.
extern template struct TaggedCodec<doc::text::TextShape>;

}  // namespace ostrel::base::json
