/*
 * Reads live shapes through the tagged codec, adjusting one error text on the way, and emits the
 * JSON codecs of the vector types.
 */
#include "ostrel/doc/vector/json.hpp"

namespace ostrel::base::json {

Result<doc::vector::LiveShape> Codec<doc::vector::LiveShape>::read(const Value& v) {
  auto r = TaggedCodec<doc::vector::LiveShape>::read(v);
  if (!r && is_array(v)) {
    const std::string& m = r.error().message();
    constexpr std::string_view singular = " with 1 element";
    // For array input, a length error that ends in `with 1 element` gets a final `s` and so ends
    // in `with 1 elements`; other errors pass through unchanged.
    if (m.starts_with("invalid length ") && m.ends_with(singular)) return std::unexpected(Error(m + "s"));
  }
  return r;
}


template struct RecordCodec<doc::vector::Knot>;
template struct RecordCodec<doc::vector::Subpath>;
template struct RecordCodec<doc::vector::Path>;
template struct RecordCodec<doc::vector::ShapeStroke>;
template struct RecordCodec<doc::vector::LiveRect>;
template struct RecordCodec<doc::vector::LiveEllipse>;
template struct RecordCodec<doc::vector::LivePolygon>;
template struct RecordCodec<doc::vector::LiveLine>;
template struct RecordCodec<doc::vector::VectorMask>;
template struct RecordCodec<doc::vector::ClippingPath>;
template struct TaggedCodec<doc::vector::LiveShape>;

}  // namespace ostrel::base::json
