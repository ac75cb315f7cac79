#pragma once
// The one error of the layered import and export. Errors of the layers below (codecs, the native
// bundle, camera raw, Photoshop structures) are wrapped with their own text, so one value names the
// failing layer and carries its message; message() is what users see.

#include <cstdint>
#include <string>
#include <utility>

namespace ostrel::codecs {
class CodecError;
}
namespace ostrel::format {
class FormatError;
}
namespace ostrel::raw {
class RawError;
}

namespace ostrel::io {

class IoError {
 public:
  // In this order; the order is the kind number.
  enum class Kind : std::uint8_t {
    Pdn,
    Krita,
    OpenRaster,
    Psd,
    Codec,
    UnknownFormat,
    Unsupported,
    Native,
    Raw,
    Svg,
    Cancelled,
    OutOfMemory,
    // A coder that ran short of the memory its coding was weighed at: the detail says so, and the
    // save that meets it refuses in its own words (export_into).
    CoderMemory,
  };

  static IoError pdn(std::string text) { return IoError(Kind::Pdn, std::move(text)); }
  static IoError krita(std::string text) { return IoError(Kind::Krita, std::move(text)); }
  static IoError open_raster(std::string text) { return IoError(Kind::OpenRaster, std::move(text)); }
  // The Photoshop structures' error text.
  static IoError psd(std::string text) { return IoError(Kind::Psd, std::move(text)); }
  static IoError codec(const codecs::CodecError& error);
  // The export target path.
  static IoError unknown_format(std::string path) { return IoError(Kind::UnknownFormat, std::move(path)); }
  static IoError unsupported(std::string text) { return IoError(Kind::Unsupported, std::move(text)); }
  static IoError native(const format::FormatError& error);
  static IoError raw(const raw::RawError& error);
  static IoError svg(std::string text) { return IoError(Kind::Svg, std::move(text)); }
  static IoError cancelled() { return IoError(Kind::Cancelled, {}); }
  // What could not be held, in a sentence of its own ("not enough memory to read …").
  static IoError out_of_memory(std::string text) { return IoError(Kind::OutOfMemory, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The payload: the wrapped error's own text, or the sentence of this layer.
  const std::string& detail() const noexcept { return detail_; }
  // "PDN: …", "codec: …", "unknown file format: …", "unsupported: …", the native document's and
  // the raw decoder's texts alone (each says what it is about), "SVG: …", "cancelled", the memory
  // refusal alone, a coder's shortness alone.
  std::string message() const;

  bool operator==(const IoError&) const = default;

 private:
  IoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace ostrel::io
