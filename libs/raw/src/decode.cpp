/*
 * Identifies the format of the bytes and hands them to the decoder for that format, turning a
 * bad_alloc thrown on the way into an ordinary limit error.
 */
#include "ostrel/raw/decode.hpp"

#include <new>

#include "decoders.hpp"

namespace ostrel::raw {
namespace {

std::expected<Sensor, RawError> dispatch(std::span<const std::uint8_t> bytes, const Limits& limits) {
  const auto kind = identify(bytes);
  // An empty optional compares unequal to a kind, so unidentified bytes pass both tests and reach
  // the not_raw return.
  if (kind == RawKind::Cr3) return std::unexpected(RawError::unsupported("Canon CR3 (ISO BMFF / CRX) is not decoded yet"));
  // RAF takes the raw bytes, so it leaves before the TIFF parse on which the kinds below depend.
  if (kind == RawKind::Raf) return raf::decode(bytes, limits);
  if (!kind) return std::unexpected(RawError::not_raw());
  const auto t = tiff::Tiff::parse(bytes);
  if (!t) return std::unexpected(RawError::not_raw());
  switch (*kind) {
    case RawKind::Dng: {
      auto s = dng::decode(*t, limits);
      if (!s) return s;
      return lift_clipped(std::move(*s));
    }
    case RawKind::Cr2: return cr2::decode(*t, limits);
    case RawKind::Orf: return orf::decode(*t, limits);
    case RawKind::Rw2: return rw2::decode(*t, limits);
    default: return tiffep::decode(*t, *kind, limits);
  }
}

}  // namespace

std::expected<Sensor, RawError> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  try {
    return dispatch(bytes, limits);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("not enough memory to decode the raw data"));
  }
}

}  // namespace ostrel::raw
