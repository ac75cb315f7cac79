/*
 * Turns a codec error's kind into one line of text, adding its detail and the format's debug name
 * where the kind uses them.
 */
#include "ostrel/codecs/error.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace ostrel::codecs {

std::string CodecError::message() const {
  switch (kind_) {
    case Kind::Unrecognized:
      return "unrecognized image format";
    case Kind::Unsupported:
      return fmt::format("{}: {}", debug_name(format_), detail_);
    case Kind::Malformed:
      return fmt::format("{}: malformed data: {}", debug_name(format_), detail_);
    case Kind::Limit:
      return "limit exceeded: " + detail_;
    case Kind::Encode:
      return fmt::format("{}: encode failed: {}", debug_name(format_), detail_);
    case Kind::Invalid:
      return "invalid image: " + detail_;
    case Kind::Memory:
      return fmt::format("not enough memory for the {} file: {}", debug_name(format_), detail_);
  }
  // Reached by a kind with no case above; returning here keeps the function defined for such
  // values.
  return detail_;
}

}  // namespace ostrel::codecs
