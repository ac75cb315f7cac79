#pragma once
// JSON form of the remembered encoder settings: an object holding only the present values
// ("jpegQuality", "webpLossless", "webpQuality"), {} when none is.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/file_encoding.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::FileEncoding> {
  using F = doc::FileEncoding;
  static constexpr std::string_view name = "FileEncoding";
  static constexpr auto fields = field_list(field("jpegQuality", &F::jpeg_quality, Presence::OmitEmpty),
                                                 field("webpLossless", &F::webp_lossless, Presence::OmitEmpty),
                                                 field("webpQuality", &F::webp_quality, Presence::OmitEmpty));
};

// Compiled once, in file_encoding_json.cpp.
extern template struct RecordCodec<doc::FileEncoding>;

}  // namespace ostrel::base::json
