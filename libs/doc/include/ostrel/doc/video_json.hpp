#pragma once
// JSON form of a video source: "Blank", or {"File": {"path": …}}. The frame lists of VideoData are
// surface records of the native manifest, which writes them.

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"
#include "ostrel/doc/video.hpp"

namespace ostrel::base::json {

template <>
struct Record<doc::VideoFile> {
  static constexpr std::string_view name = "variant VideoSource::File";
  static constexpr auto fields = field_list(field("path", &doc::VideoFile::path));
};

template <>
struct TaggedEnum<doc::VideoSource> {
  static constexpr std::string_view name = "VideoSource";
  static constexpr std::array<std::string_view, 2> names{"Blank", "File"};
  static constexpr std::array<VariantKind, 2> kinds{VariantKind::Unit, VariantKind::Struct};
  static constexpr std::string_view tag_key = "";
};

// Compiled once, in video_json.cpp.
extern template struct RecordCodec<doc::VideoFile>;
extern template struct TaggedCodec<doc::VideoSource>;

}  // namespace ostrel::base::json
