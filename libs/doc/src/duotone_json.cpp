#include "ostrel/doc/duotone_json.hpp"

namespace ostrel::base::json {

Result<DuotoneRawCodec::Bytes> DuotoneRawCodec::read(const Value& v) {
  if (v.is_null()) return Bytes();
  auto r = Codec<std::vector<std::uint8_t>>::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*r));
}

Ordered DuotoneRawCodec::write(const Bytes& b, FloatStyle s) {
  if (!b) return Ordered();
  return Codec<std::vector<std::uint8_t>>::write(*b, s);
}

}  // namespace ostrel::base::json
