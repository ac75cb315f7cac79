// The manifest records other than layers and the document: surfaces, masks, channels, effects,
// video, metadata, smart-object sources, fill caches, comps, saved paths and patterns.

#include <tuple>

#include "manifest/counting.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace ostrel::base::json {
namespace {

// Names the expected shape in both the wrong-type and the too-short errors.
constexpr std::string_view kTriple = "a tuple of size 3";

// [a, b, c], exactly three values, each read by its own codec.
template <class A, class B, class C>
Result<std::tuple<A, B, C>> read_triple(const Value& v) {
  // Without this check, length and element below would be asked about a value that is not an
  // array.
  if (!is_array(v)) return std::unexpected(invalid_type(v, kTriple));
  const std::size_t n = length(v);
  // Length is checked step by step, not up front, so errors come in reading order: a lone "x"
  // where a number belongs is reported as a bad first value, not as an array of length 1. Each
  // length error gives the number of values that were present.
  if (n < 1) return std::unexpected(invalid_length(0, kTriple));
  auto a = Codec<A>::read(element(v, 0));
  if (!a) return std::unexpected(std::move(a.error()));
  if (n < 2) return std::unexpected(invalid_length(1, kTriple));
  auto b = Codec<B>::read(element(v, 1));
  if (!b) return std::unexpected(std::move(b.error()));
  if (n < 3) return std::unexpected(invalid_length(2, kTriple));
  auto c = Codec<C>::read(element(v, 2));
  if (!c) return std::unexpected(std::move(c.error()));
  // Surplus is looked at last: four values are refused as surplus once the first three have read
  // well, while a bad value among those three is reported first.
  if (n > 3) return std::unexpected(detail::surplus_error(n));
  return std::tuple<A, B, C>(std::move(*a), std::move(*b), std::move(*c));
}

}  // namespace

// The record is stored as an array without keys, so the order of the template arguments is the
// format: id, name, blob. It has to match the order in write below.
Result<format::manifest::PsdResourceM> Codec<format::manifest::PsdResourceM>::read(const Value& v) {
  auto r = read_triple<std::uint16_t, std::string, std::string>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  // The names refer into the tuple held by r, so the moves below take the strings out of it
  // without copying.
  auto& [id, name, blob] = *r;
  return format::manifest::PsdResourceM{id, std::move(name), std::move(blob)};
}

void Codec<format::manifest::PsdResourceM>::write(Writer& w, const format::manifest::PsdResourceM& x) {
  w.begin_array();
  w.u64(x.id);
  w.string(x.name);
  w.string(x.blob);
  w.end_array();
}

Result<format::manifest::PsdBlockM> Codec<format::manifest::PsdBlockM>::read(const Value& v) {
  // All three values are strings, so swapping two of them would still read without an error.
  // Position alone tells signature, key and blob apart.
  auto r = read_triple<std::string, std::string, std::string>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  auto& [signature, key, blob] = *r;
  return format::manifest::PsdBlockM{std::move(signature), std::move(key), std::move(blob)};
}

void Codec<format::manifest::PsdBlockM>::write(Writer& w, const format::manifest::PsdBlockM& x) {
  w.begin_array();
  w.string(x.signature);
  w.string(x.key);
  w.string(x.blob);
  w.end_array();
}

// Explicit instantiations: the members of these codecs are compiled in this source for each record
// named.
template struct RecordCodec<format::manifest::TileRef>;
template struct RecordCodec<format::manifest::SurfaceM>;
template struct RecordCodec<format::manifest::MaskM>;
template struct RecordCodec<format::manifest::ChannelM>;
template struct RecordCodec<format::manifest::EffectsM>;
template struct RecordCodec<format::manifest::VideoDataM>;
template struct RecordCodec<format::manifest::MetadataM>;
template struct RecordCodec<format::manifest::EmbeddedSourceM>;
template struct RecordCodec<format::manifest::LinkedSourceM>;
template struct TaggedCodec<format::manifest::SmartSourceM>;
template struct RecordCodec<format::manifest::FillCacheM>;
template struct RecordCodec<format::manifest::CompAppearanceM>;
template struct RecordCodec<format::manifest::CompStateM>;
template struct RecordCodec<format::manifest::LayerCompM>;
template struct RecordCodec<format::manifest::NamedPathM>;
template struct RecordCodec<format::manifest::PatternM>;

}  // namespace ostrel::base::json

namespace ostrel::format::manifest {

// The read of this template is defined in counting.hpp, so its instantiations belong in a source
// that includes that header.
template struct CountingRecordCodec<VideoDataM>;
template struct CountingRecordCodec<MetadataM>;
template struct CountingRecordCodec<LayerCompM>;

}  // namespace ostrel::format::manifest
