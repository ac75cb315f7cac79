#pragma once
// Where Displace gets its map: an image file, or an open document (one layer of it or its
// composite), copied into four-channel float samples that no longer depend on their source.

#include <optional>
#include <string>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
struct DocState;
}  // namespace ostrel::engine

namespace ostrel::cmds::filters::displace_map {

// The file opened as a document, as File > Open would, then made a map as `map_from_document` makes
// one. The path comes from a command or from a document's smart filter, so it is read through the
// session's file-access policy, never through a link, only when it is a regular file within the size
// a decode may take: a crafted document must not read a device or hang on a pipe.
engine::EngineResult<std::optional<algo::image::Image>> map_from_path(const std::string& path,
                                                                      std::optional<doc::LayerId> layer);
// That layer rendered alone over its drawn pixels (or the canvas), else the composite; nothing
// when the rectangle is empty.
engine::EngineResult<std::optional<algo::image::Image>> map_from_document(const doc::Document& document,
                                                                          std::optional<doc::LayerId> layer);
// The first open document whose name, else whose file path, is exactly the text.
const engine::DocState* resolve(const engine::Session& session, const std::string& text);

}  // namespace ostrel::cmds::filters::displace_map
