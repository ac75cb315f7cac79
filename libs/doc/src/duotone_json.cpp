/*
 * Holds the JSON codecs of duotones, including one for raw bytes that may be absent.
 */
#include "ostrel/doc/duotone_json.hpp"

namespace ostrel::base::json {

Result<DuotoneRawCodec::Bytes> DuotoneRawCodec::read(const Value& v) {
  // Null reads as an empty pointer and is written back as null, which keeps it distinct from a
  // present but empty buffer.
  if (is_null(v)) return Bytes();
  auto r = Codec<std::vector<std::uint8_t>>::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*r));
}

void DuotoneRawCodec::write(Writer& w, const Bytes& b) {
  if (b) {
    Codec<std::vector<std::uint8_t>>::write(w, *b);
  } else {
    w.null();
  }
}


template struct RecordCodec<doc::DuotoneInk>;
template struct RecordCodec<doc::Duotone>;

}  // namespace ostrel::base::json
