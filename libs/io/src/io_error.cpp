/*
 * Converts errors from the codec, format and raw libraries into one IoError, then renders it as
 * text, with a prefix chosen by its kind.
 */
#include "ostrel/io/io_error.hpp"

#include "ostrel/codecs/error.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/raw/identify.hpp"

namespace ostrel::io {

IoError IoError::codec(const codecs::CodecError& error) {
  // A memory failure keeps its own kind and the bare detail, so message() shows it without the
  // "codec: " prefix that other codec errors get.
  if (error.kind() == codecs::CodecError::Kind::Memory) return IoError(Kind::CoderMemory, error.detail());
  return IoError(Kind::Codec, error.message());
}
IoError IoError::native(const format::FormatError& error) { return IoError(Kind::Native, error.message()); }
IoError IoError::raw(const raw::RawError& error) { return IoError(Kind::Raw, error.message()); }

std::string IoError::message() const {
  switch (kind_) {
    case Kind::Pdn:
      return "PDN: " + detail_;
    case Kind::Krita:
      return "Krita: " + detail_;
    case Kind::OpenRaster:
      return "OpenRaster: " + detail_;
    case Kind::Psd:
      return "PSD: " + detail_;
    case Kind::Codec:
      return "codec: " + detail_;
    case Kind::UnknownFormat:
      return "unknown file format: " + detail_;
    case Kind::Unsupported:
      return "unsupported: " + detail_;
    case Kind::Native:
    case Kind::Raw:
    case Kind::OutOfMemory:
    case Kind::CoderMemory:
      // These details are shown as they stand, with no prefix.
      return detail_;
    case Kind::Svg:
      return "SVG: " + detail_;
    case Kind::Cancelled:
      return "cancelled";
  }
  // Reached only when kind_ holds a value outside the cases above.
  return detail_;
}

}  // namespace ostrel::io
