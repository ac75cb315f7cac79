#pragma once
// Where a smart object's contents come from: the bytes embedded in the document, a linked file
// carried in the document's Photoshop blocks, or the linked file on disk. Every reader returns the
// same pair, a file name and the shared bytes; an embedded buffer is handed out, never copied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
struct Metadata;
class SmartSource;
}  // namespace ostrel::doc

namespace ostrel::cmds::smart_cmds {

struct Contents {
  std::string file_name;
  doc::SharedBytes bytes;
};

// The piece size of one read of a linked file.
inline constexpr std::size_t READ_PIECE = 67'108'864;
// The largest linked file read for a smart object's contents.
inline constexpr std::uint64_t MAX_LINKED_BYTES = 1'073'741'824;

// The text after the last "/" or "\"; the whole text without either; empty after a final separator.
std::string_view file_name_of(std::string_view path);

// The embedded bytes, or the Photoshop-carried file whose id is the link's path. Never reads the disk.
std::optional<Contents> embedded_source_bytes(const doc::Metadata& metadata, const doc::SmartSource& source);

// The linked file on disk, resolved against the current document's folder. The file-access policy of
// the calling thread is asked with the absolute path that is then opened. Nothing for an empty or
// refused path, or a file that cannot be read; why is dropped, the caller says what is missing.
std::optional<doc::SharedBytes> read_file(std::string_view path);

// The embedded lookup first, then the disk for a linked source.
std::optional<Contents> source_bytes(const doc::Metadata& metadata, const doc::SmartSource& source);

// As source_bytes; before a linked source is read from disk, the session's command hook (when there is
// one) is asked with the command id and {"path": <the stored path>}, and its refusal is returned.
engine::EngineResult<std::optional<Contents>> authorized_source_bytes(const engine::CommandHook& hook,
                                                                      std::string_view command,
                                                                      const doc::Metadata& metadata,
                                                                      const doc::SmartSource& source);

// The contents of a smart-object layer of the document.
engine::EngineResult<Contents> contents_of(const doc::Document& document, doc::LayerId layer);

// The document as native-bundle bytes, for embedding as contents.
engine::EngineResult<std::vector<std::uint8_t>> encode_source(const doc::Document& document);

// Drops the Photoshop placement records that no longer describe the layer once its contents change:
// a smart object's raw record and the "SoLd", "SoLE" and "PlLd" blocks (of any layer).
void detach_psd(doc::Layer& layer);

}  // namespace ostrel::cmds::smart_cmds
