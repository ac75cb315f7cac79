/*
 * Binds the manifest's structs to JSON at compile time. A Record table pairs keys with members,
 * and the toolkit's RecordCodec goes through that one table to read, to write and to visit floats,
 * so the three agree on names and order. TaggedEnum does the same for a variant, whose tag chooses
 * the Record of the chosen alternative. Where a table is not enough, a Codec specialization
 * replaces one or more of the three operations. The tables nest from Manifest to DocM, LayerM,
 * ContentM and GroupM, whose children are LayerM again. Specializations stand before the explicit
 * instantiations at the end, which depend on them.
 */
#pragma once
// JSON forms of the manifest records. Reading follows the toolkit's rules (keys in any order,
// unknown keys skipped, a record also accepted as the array of its values); writing gives every key
// in record order with none as null, except the keys a record leaves out:
//   LayerM: "excluded_channels" when 0, "blend_if" when it holds only full ranges, "advanced" when
//   it is the default;
//   DocM: "quick_mask_unselected" when false, "file_encoding" when it holds nothing, "slices" when
//   there are no slices;
//   VideoDataM: "original_frames" when none; MetadataM: "text" when empty; the smart content:
//   "perspective" when none.
//
// The content of a layer is tagged by "kind". Its values are read as buffered content, the way the
// effects model reads the effect lists of the layers of a group (see doc/effects/json.hpp).

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_keys.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/adjust/json.hpp"
#include "ostrel/doc/advanced_blending_json.hpp"
#include "ostrel/doc/analysis/json.hpp"
#include "ostrel/doc/artboard_json.hpp"
#include "ostrel/doc/blend_if_json.hpp"
#include "ostrel/doc/color_table_json.hpp"
#include "ostrel/doc/duotone_json.hpp"
#include "ostrel/doc/effects/json.hpp"
#include "ostrel/doc/file_encoding_json.hpp"
#include "ostrel/doc/guides_json.hpp"
#include "ostrel/doc/json.hpp"
#include "ostrel/doc/locks_json.hpp"
#include "ostrel/doc/slices/json.hpp"
#include "ostrel/doc/smart_object_json.hpp"
#include "ostrel/doc/stack_mode_json.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/timeline_json.hpp"
#include "ostrel/doc/variables/json.hpp"
#include "ostrel/doc/vector/json.hpp"
#include "ostrel/doc/video_json.hpp"
#include "ostrel/format/manifest/comp.hpp"
#include "ostrel/format/manifest/document.hpp"
#include "ostrel/format/manifest/effects.hpp"
#include "ostrel/format/manifest/fill_cache.hpp"
#include "ostrel/format/manifest/layer.hpp"
#include "ostrel/format/manifest/mask.hpp"
#include "ostrel/format/manifest/metadata.hpp"
#include "ostrel/format/manifest/named_path.hpp"
#include "ostrel/format/manifest/pattern.hpp"
#include "ostrel/format/manifest/smart_source.hpp"
#include "ostrel/format/manifest/surface.hpp"
#include "ostrel/format/manifest/video.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::format::manifest {

// The codec of a record with a defaulted key before a required one. In the array form a missing
// required value is reported with the number of values given, as for every other manifest record,
// not with the position of the missing key.
template <class T>
struct CountingRecordCodec : base::json::RecordCodec<T> {
  // Hides RecordCodec's read by name, while write and walk are inherited; nothing here is virtual,
  // so a call through RecordCodec<T> gets the plain reader. Example with VideoDataM: given the
  // array [frames], "original_frames" falls back to none and "source", at index 2, is the first
  // value missing; the error speaks of 1 value given, not of 2. The body is not in the header, so
  // a new T also needs an explicit instantiation.
  static base::json::Result<T> read(const base::json::Value& v);
};

}  // namespace ostrel::format::manifest

namespace ostrel::base::json {

// ---- surfaces ----

template <>
struct Record<format::manifest::TileRef> {
  using T = format::manifest::TileRef;
  static constexpr std::string_view name = "TileRef";
  // The order of this list is part of the format twice over: it is the order of the written keys,
  // and it gives each value its place in the array form, here [tx, ty, hash]. Swapping two entries
  // would make an array read into the wrong members.
  static constexpr auto fields =
      field_list(field("tx", &T::tx), field("ty", &T::ty), field("hash", &T::hash));
};

// Shared by everything that stores pixels: masks, channels, raster content, fill caches, patterns
// and the document's selection. A change to this table changes the stored form of all of them.
template <>
struct Record<format::manifest::SurfaceM> {
  using S = format::manifest::SurfaceM;
  static constexpr std::string_view name = "SurfaceM";
  // The key is "default" but the member is default_pixel, since default is a C++ keyword. Keys and
  // member names are independent: renaming a member leaves existing files readable, renaming a key
  // does not.
  static constexpr auto fields =
      field_list(field("format", &S::format), field("default", &S::default_pixel), field("tiles", &S::tiles));
};

// ---- masks and channels ----

template <>
struct Record<format::manifest::MaskM> {
  using M = format::manifest::MaskM;
  static constexpr std::string_view name = "MaskM";
  // No key has a presence here, so unlike in ChannelM there is no fallback written into the table
  // for a mask that lacks its density or its feather.
  static constexpr auto fields =
      field_list(field("surface", &M::surface), field("enabled", &M::enabled), field("linked", &M::linked),
                 field("density", &M::density), field("feather", &M::feather));
};

template <>
struct Record<format::manifest::ChannelM> {
  using C = format::manifest::ChannelM;
  static constexpr std::string_view name = "ChannelM";
  // Only "name" and "surface" are needed; the four defaulted keys keep the values ChannelM starts
  // with. Because they all come last, an array cut short after the surface still reads, and the
  // plain RecordCodec is enough.
  static constexpr auto fields = field_list(
      field("name", &C::name), field("surface", &C::surface), field("spot", &C::spot, Presence::Default),
      field("color", &C::color, Presence::Default), field("opacity", &C::opacity, Presence::Default),
      field("indicates", &C::indicates, Presence::Default));
};

// ---- effects ----

template <>
struct Record<format::manifest::EffectsM> {
  using E = format::manifest::EffectsM;
  static constexpr std::string_view name = "EffectsM";
  // Used for a layer's style and again inside CompAppearanceM, so both keep the same form.
  // "psd_raw" holds the hash of a blob, not the bytes.
  static constexpr auto fields = field_list(field("enabled", &E::enabled), field("items", &E::items),
                                            field("psd_raw", &E::psd_raw), field("reference", &E::reference));
};

// ---- video and metadata ----

template <>
struct Record<format::manifest::VideoDataM> {
  using V = format::manifest::VideoDataM;
  static constexpr std::string_view name = "VideoDataM";
  // OmitEmpty works in both directions: the key is not written when there are no original frames,
  // and a manifest without it reads as none. "show_altered" is only Default, so it may be missing
  // when read but is written whatever its value.
  static constexpr auto fields = field_list(
      field("frames", &V::frames), field("original_frames", &V::original_frames, Presence::OmitEmpty),
      field("source", &V::source), field("fps", &V::fps),
      field("show_altered", &V::show_altered, Presence::Default));
};
// "original_frames" may be absent yet stands before "source" and "fps", which are required; that
// is the case CountingRecordCodec exists for.
template <>
struct Codec<format::manifest::VideoDataM>
    : format::manifest::CountingRecordCodec<format::manifest::VideoDataM> {};

// [id, name, blob]: exactly three values.
template <>
struct Codec<format::manifest::PsdResourceM> {
  // There is no Record table for this type, so the three positions are the only thing that tells
  // the values apart.
  static Result<format::manifest::PsdResourceM> read(const Value& v);
  static void write(Writer& w, const format::manifest::PsdResourceM& x);
  // Visits nothing because an id, a name and a blob hash hold no float. If the record gained one,
  // it would have to be visited here, or a NaN would get past the finite check and reach the
  // writer.
  static void walk(FloatWalk&, const format::manifest::PsdResourceM&) {}
};

// [signature, key, blob]: exactly three values.
template <>
struct Codec<format::manifest::PsdBlockM> {
  static Result<format::manifest::PsdBlockM> read(const Value& v);
  static void write(Writer& w, const format::manifest::PsdBlockM& x);
  // Empty for the same reason as for PsdResourceM: signature, key and blob hash are not floats.
  static void walk(FloatWalk&, const format::manifest::PsdBlockM&) {}
};

template <>
struct Record<format::manifest::MetadataM> {
  using M = format::manifest::MetadataM;
  static constexpr std::string_view name = "MetadataM";
  // The blobs and resources come after "text", which is left out when empty. An array of two
  // values therefore takes an empty text and fails at "psd_resources", index 3, with 2 reported as
  // the number given.
  static constexpr auto fields = field_list(
      field("xmp", &M::xmp), field("exif", &M::exif), field("text", &M::text, Presence::OmitEmpty),
      field("psd_resources", &M::psd_resources), field("psd_global_blocks", &M::psd_global_blocks));
};
template <>
struct Codec<format::manifest::MetadataM>
    : format::manifest::CountingRecordCodec<format::manifest::MetadataM> {};

// ---- smart-object source and fill cache ----

template <>
struct Record<format::manifest::EmbeddedSourceM> {
  using E = format::manifest::EmbeddedSourceM;
  static constexpr std::string_view name = "variant SmartSourceM::Embedded";
  static constexpr auto fields = field_list(field("file_name", &E::file_name), field("blob", &E::blob));
};

template <>
struct Record<format::manifest::LinkedSourceM> {
  using L = format::manifest::LinkedSourceM;
  static constexpr std::string_view name = "variant SmartSourceM::Linked";
  // Unlike the embedded form, this one names no blob: the record carries where the source is, not
  // its content.
  static constexpr auto fields = field_list(field("path", &L::path));
};

template <>
struct TaggedEnum<format::manifest::SmartSourceM> {
  static constexpr std::string_view name = "SmartSourceM";
  // Entry i here and entry i of kinds describe the same variant: "linked" is index 1 in both.
  // Changing the spelling of a name makes manifests that already use it unreadable.
  static constexpr std::array<std::string_view, 2> names{"embedded", "linked"};
  static constexpr std::array<VariantKind, 2> kinds{VariantKind::Struct, VariantKind::Struct};
  static constexpr std::string_view tag_key = "kind";
};

template <>
struct Record<format::manifest::FillCacheM> {
  using F = format::manifest::FillCacheM;
  static constexpr std::string_view name = "FillCacheM";
  // The fill is stored next to the pixels rendered from it, so the two travel together and a cache
  // can be told from the fill it belongs to.
  static constexpr auto fields = field_list(field("fill", &F::fill), field("surface", &F::surface));
};

// ---- layers and their content ----

// Writes the keys of the record's table, leaving out the three that hold their defaults.
template <>
struct Codec<format::manifest::LayerM> {
  // Declared ahead of the GroupM table, whose children are layers: a specialization has to be
  // declared before a use that would instantiate the general template.
  static Result<format::manifest::LayerM> read(const Value& v);
  // The keys it may leave out are just those marked Default in Record<LayerM>, so a missing key
  // comes back as the value that was left out. Omitting another key here without marking it there
  // would write layers that do not read back.
  static void write(Writer& w, const format::manifest::LayerM& x);
  // Has to visit floats in the order write puts them out, descending into the content and so into
  // the children of groups, since the first bad value found is the one the save error names.
  static void walk(FloatWalk& w, const format::manifest::LayerM& x);
};
// It reads the record's own keys, through RecordCodec.
template <>
inline constexpr bool reads_record_keys<format::manifest::LayerM> = true;

template <>
struct Record<format::manifest::RasterM> {
  using R = format::manifest::RasterM;
  static constexpr std::string_view name = "variant ContentM::Raster";
  static constexpr auto fields = field_list(field("surface", &R::surface));
};

template <>
struct Record<format::manifest::GroupM> {
  using G = format::manifest::GroupM;
  static constexpr std::string_view name = "variant ContentM::Group";
  // The children bring the recursion: a group's content holds layers, each with content of its
  // own. The codecs themselves refer to each other in a circle through this field.
  static constexpr auto fields = field_list(field("children", &G::children), field("expanded", &G::expanded),
                                            field("artboard", &G::artboard));
};

template <>
struct Record<format::manifest::AdjustmentM> {
  using A = format::manifest::AdjustmentM;
  static constexpr std::string_view name = "variant ContentM::Adjustment";
  static constexpr auto fields = field_list(field("adjustment", &A::adjustment));
};

template <>
struct Record<format::manifest::FillM> {
  using F = format::manifest::FillM;
  static constexpr std::string_view name = "variant ContentM::Fill";
  static constexpr auto fields = field_list(field("fill", &F::fill));
};

template <>
struct Record<format::manifest::TextM> {
  using T = format::manifest::TextM;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "variant ContentM::Text";
  // The six defaulted keys follow the seven required ones, so a text record that ends at "psd_raw"
  // still reads, with no need for the counting reader.
  static constexpr auto fields = field_list(
      field("text", &T::text), field("font_family", &T::font_family), field("size_pt", &T::size_pt),
      field("color", &T::color), field("transform", &T::transform), field("cache", &T::cache),
      field("psd_raw", &T::psd_raw), field("runs", &T::runs, D), field("paragraphs", &T::paragraphs, D),
      field("shape", &T::shape, D), field("orientation", &T::orientation, D),
      field("antialias", &T::antialias, D), field("warp", &T::warp, D));
};

template <>
struct Record<format::manifest::ShapeM> {
  using S = format::manifest::ShapeM;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "variant ContentM::Shape";
  // A shape may lack its path, stroke and live data and still read; its fill, cache and raw data
  // are listed as required.
  static constexpr auto fields =
      field_list(field("fill", &S::fill), field("cache", &S::cache), field("psd_raw", &S::psd_raw),
                 field("path", &S::path, D), field("stroke", &S::stroke, D), field("live", &S::live, D));
};

template <>
struct Record<format::manifest::SmartM> {
  using S = format::manifest::SmartM;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "variant ContentM::Smart";
  // field_as makes "stack_mode" go through StackModeOrIndexCodec instead of the codec its type
  // would otherwise select; the other members use their own. "perspective" is the one key dropped
  // from the output when there is none, so smart layers without it are written without any mention
  // of it.
  static constexpr auto fields = field_list(
      field("contents_id", &S::contents_id), field("source", &S::source), field("transform", &S::transform),
      field("smart_filters", &S::smart_filters), field("cache", &S::cache), field("psd_raw", &S::psd_raw),
      field("filters_enabled", &S::filters_enabled, D), field("filter_mask", &S::filter_mask, D),
      field("warp", &S::warp, D), field_as<StackModeOrIndexCodec>("stack_mode", &S::stack_mode, D),
      field("perspective", &S::perspective, Presence::OmitEmpty));
};

template <>
struct TaggedEnum<format::manifest::ContentM> {
  static constexpr std::string_view name = "ContentM";
  // Parallel to kinds, index by index: "group" is 1 and "smart" is 6 in both. When adding a
  // variant, raise both sizes and fill both lists; an array with fewer initializers than its size
  // compiles, and the last name would silently be an empty string.
  static constexpr std::array<std::string_view, 7> names{"raster", "group", "adjustment", "fill",
                                                         "text",   "shape", "smart"};
  static constexpr std::array<VariantKind, 7> kinds{
      VariantKind::Struct, VariantKind::Struct, VariantKind::Struct, VariantKind::Struct,
      VariantKind::Struct, VariantKind::Struct, VariantKind::Struct};
  static constexpr std::string_view tag_key = "kind";
};

// Reads the variant's values as buffered content.
template <>
struct Codec<format::manifest::ContentM> : TaggedCodec<format::manifest::ContentM> {
  // Replaces only the reading; write and walk come from TaggedCodec, driven by the two arrays of
  // TaggedEnum.
  static Result<format::manifest::ContentM> read(const Value& v);
};

template <>
struct Record<format::manifest::LayerM> {
  using L = format::manifest::LayerM;
  static constexpr std::string_view name = "LayerM";
  // Three defaulted keys stand before the required "video", the last of 21. An array ending after
  // "link_group" has 17 values: "excluded_channels", "blend_if" and "advanced" fall back, then
  // "video" at index 20 is missing, and a counting read reports 17. Codec<LayerM> depends on this
  // table for its keys, so a key added here must also be considered in its write and walk.
  static constexpr auto fields = field_list(
      field("id", &L::id), field("name", &L::name), field("visible", &L::visible), field("locks", &L::locks),
      field("blend", &L::blend), field("opacity", &L::opacity), field("fill_opacity", &L::fill_opacity),
      field("clipped", &L::clipped), field("mask", &L::mask), field("vector_mask", &L::vector_mask),
      field("effects", &L::effects), field("label", &L::label), field("content", &L::content),
      field("psd_blocks", &L::psd_blocks), field("psd_id", &L::psd_id), field("fill_cache", &L::fill_cache),
      field("link_group", &L::link_group),
      field("excluded_channels", &L::excluded_channels, Presence::Default),
      field("blend_if", &L::blend_if, Presence::Default), field("advanced", &L::advanced, Presence::Default),
      field("video", &L::video));
};

// ---- layer comps ----

template <>
struct Record<format::manifest::CompAppearanceM> {
  using A = format::manifest::CompAppearanceM;
  static constexpr std::string_view name = "CompAppearanceM";
  static constexpr auto fields =
      field_list(field("blend", &A::blend), field("opacity", &A::opacity),
                 field("fill_opacity", &A::fill_opacity), field("effects", &A::effects));
};

template <>
struct Record<format::manifest::CompStateM> {
  using S = format::manifest::CompStateM;
  static constexpr Presence D = Presence::Default;
  static constexpr std::string_view name = "CompStateM";
  // Each part of a state is optional on its own. {"layer": 7} reads as a state of layer 7 with
  // nothing recorded, and is written back with "visible", "position" and "appearance" as null,
  // because Default alone does not drop a key.
  static constexpr auto fields =
      field_list(field("layer", &S::layer), field("visible", &S::visible, D),
                 field("position", &S::position, D), field("appearance", &S::appearance, D));
};

template <>
struct Record<format::manifest::LayerCompM> {
  using C = format::manifest::LayerCompM;
  static constexpr std::string_view name = "LayerCompM";
  // A comp without "states" reads as one with an empty list. The three apply flags are required,
  // so a manifest has to say which parts of the states count.
  static constexpr auto fields = field_list(
      field("id", &C::id), field("name", &C::name), field("comment", &C::comment, Presence::Default),
      field("apply_visibility", &C::apply_visibility), field("apply_position", &C::apply_position),
      field("apply_appearance", &C::apply_appearance), field("states", &C::states, Presence::Default));
};
// Needed because "comment" may be missing while the apply flags after it may not: given [id,
// name], the first value missing is "apply_visibility" at index 3, and the error reports 2.
template <>
struct Codec<format::manifest::LayerCompM>
    : format::manifest::CountingRecordCodec<format::manifest::LayerCompM> {};

// ---- saved paths and patterns ----

template <>
struct Record<format::manifest::NamedPathM> {
  using P = format::manifest::NamedPathM;
  static constexpr std::string_view name = "NamedPathM";
  // "psd_raw" may be missing, so a path given only by name and outline reads.
  static constexpr auto fields = field_list(field("name", &P::name), field("path", &P::path),
                                            field("psd_raw", &P::psd_raw, Presence::Default));
};

template <>
struct Record<format::manifest::PatternM> {
  using P = format::manifest::PatternM;
  static constexpr std::string_view name = "PatternM";
  static constexpr auto fields =
      field_list(field("id", &P::id), field("name", &P::name), field("width", &P::width),
                 field("height", &P::height), field("surface", &P::surface));
};

// ---- the document and the root ----

template <>
struct Record<format::manifest::DocM> {
  using D = format::manifest::DocM;
  static constexpr Presence Def = Presence::Default;
  static constexpr std::string_view name = "DocM";
  // Floats are checked in this order too: if both the resolution and the opacity of a layer are
  // NaN, the save error names document.resolution_dpi, since that key comes before "layers". A key
  // added at the end with Def keeps manifests without it readable and leaves the positions of the
  // array form as they are.
  static constexpr auto fields = field_list(
      field("id", &D::id), field("name", &D::name), field("size", &D::size),
      field("resolution_dpi", &D::resolution_dpi), field("mode", &D::mode), field("depth", &D::depth),
      field("icc_profile", &D::icc_profile), field("layers", &D::layers), field("channels", &D::channels),
      field("guides", &D::guides), field("ruler_origin", &D::ruler_origin, Def),
      field("selection", &D::selection), field("metadata", &D::metadata),
      field("global_light", &D::global_light), field("paths", &D::paths, Def),
      field("work_path", &D::work_path, Def), field("clipping_path", &D::clipping_path, Def),
      field("quick_mask", &D::quick_mask, Def),
      field("quick_mask_unselected", &D::quick_mask_unselected, Def), field("patterns", &D::patterns, Def),
      field("color_table", &D::color_table, Def), field("duotone", &D::duotone, Def),
      field("layer_comps", &D::layer_comps, Def), field("last_applied_comp", &D::last_applied_comp, Def),
      field("last_document_state", &D::last_document_state, Def), field("variables", &D::variables, Def),
      field("timeline", &D::timeline, Def), field("file_encoding", &D::file_encoding, Def),
      field("measurement", &D::measurement, Def), field("notes", &D::notes, Def),
      field("text_styles", &D::text_styles, Def), field("slices", &D::slices, Def),
      field("profile_before_linear", &D::profile_before_linear, Def));
};

// Writes the keys of the record's table, leaving out the four that hold nothing worth keeping.
template <>
struct Codec<format::manifest::DocM> : RecordCodec<format::manifest::DocM> {
  // Hides the inherited write; read and walk still follow the table. A key left out must carry Def
  // there, as "quick_mask_unselected", "file_encoding" and "slices" do, or the saved document
  // would not load.
  static void write(Writer& w, const format::manifest::DocM& x);
};

template <>
struct Record<format::manifest::Manifest> {
  using M = format::manifest::Manifest;
  static constexpr std::string_view name = "Manifest";
  // The two image entries may be absent, so a bundle without a thumbnail or preview reads. The key
  // "document" is also the first part of the paths in non-finite errors.
  static constexpr auto fields =
      field_list(field("format_version", &M::format_version), field("generator", &M::generator),
                 field("document", &M::document), field("thumbnail", &M::thumbnail, Presence::Default),
                 field("composite", &M::composite, Presence::Default));
};

// Compiled once, in the manifest's json sources.
extern template struct RecordCodec<format::manifest::TileRef>;
// Each of these declarations stops including sources from instantiating the codec themselves and
// relies on one matching definition elsewhere. A record added to the list without that definition
// compiles but fails to link.
extern template struct RecordCodec<format::manifest::SurfaceM>;
extern template struct RecordCodec<format::manifest::MaskM>;
extern template struct RecordCodec<format::manifest::ChannelM>;
extern template struct RecordCodec<format::manifest::EffectsM>;
extern template struct RecordCodec<format::manifest::VideoDataM>;
extern template struct RecordCodec<format::manifest::MetadataM>;
extern template struct RecordCodec<format::manifest::EmbeddedSourceM>;
extern template struct RecordCodec<format::manifest::LinkedSourceM>;
// Variants are instantiated as TaggedCodec, not RecordCodec; their alternatives are listed
// separately as records.
extern template struct TaggedCodec<format::manifest::SmartSourceM>;
extern template struct RecordCodec<format::manifest::FillCacheM>;
extern template struct RecordCodec<format::manifest::RasterM>;
extern template struct RecordCodec<format::manifest::GroupM>;
extern template struct RecordCodec<format::manifest::AdjustmentM>;
extern template struct RecordCodec<format::manifest::FillM>;
extern template struct RecordCodec<format::manifest::TextM>;
extern template struct RecordCodec<format::manifest::ShapeM>;
extern template struct RecordCodec<format::manifest::SmartM>;
extern template struct TaggedCodec<format::manifest::ContentM>;
// Codec<LayerM> does not derive from this, yet it is needed: the layer's keys are read through it.
extern template struct RecordCodec<format::manifest::LayerM>;
extern template struct RecordCodec<format::manifest::CompAppearanceM>;
extern template struct RecordCodec<format::manifest::CompStateM>;
extern template struct RecordCodec<format::manifest::LayerCompM>;
extern template struct RecordCodec<format::manifest::NamedPathM>;
extern template struct RecordCodec<format::manifest::PatternM>;
// Supplies the read and walk that Codec<DocM> inherits.
extern template struct RecordCodec<format::manifest::DocM>;
extern template struct RecordCodec<format::manifest::Manifest>;

}  // namespace ostrel::base::json

namespace ostrel::format::manifest {

// These stand in a reopened namespace because an explicit instantiation must appear in a namespace
// enclosing its template, and after the records because CountingRecordCodec derives from
// RecordCodec, which needs their tables.
extern template struct CountingRecordCodec<VideoDataM>;
extern template struct CountingRecordCodec<MetadataM>;
extern template struct CountingRecordCodec<LayerCompM>;
// The fourth counting reader has no Codec deriving from it, unlike the three above, since
// Codec<LayerM> declares all its functions itself.
extern template struct CountingRecordCodec<LayerM>;

}  // namespace ostrel::format::manifest
