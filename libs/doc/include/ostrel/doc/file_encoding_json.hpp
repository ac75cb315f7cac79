#pragma once
// JSON form of the remembered encoder settings: an object holding only the present values
// ("jpegQuality", "webpLossless", "webpQuality"), {} when none is. Heavy: include from .cpp files
// only.

#include "ostrel/base/json.hpp"
#include "ostrel/doc/file_encoding.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::FileEncoding> {
  using F = doc::FileEncoding;
  static constexpr std::string_view name = "FileEncoding";
  static constexpr auto fields = std::make_tuple(field("jpegQuality", &F::jpeg_quality, Presence::Default),
                                                 field("webpLossless", &F::webp_lossless, Presence::Default),
                                                 field("webpQuality", &F::webp_quality, Presence::Default));
};

template <>
struct Codec<doc::FileEncoding> {
  static Result<doc::FileEncoding> read(const Value& v) {
    return read_record<doc::FileEncoding>(v, Record<doc::FileEncoding>::name);
  }
  static Ordered write(const doc::FileEncoding& f, FloatStyle s);
  static void walk(FloatWalk&, const doc::FileEncoding&) {}
};

}  // namespace ostrel::base::json
