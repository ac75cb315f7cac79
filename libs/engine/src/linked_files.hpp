#pragma once
// What the layer view needs of the Photoshop linked-file blocks: the name of an embedded source file
// by its unique id. Until the PSD readers are built no block is read and no name is found, so a
// linked smart object shows as linked.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::doc {
struct Metadata;
}

namespace ostrel::engine::linked_files {

// The file name of the embedded file record with this unique id among the document's raw
// Photoshop global blocks; nothing for an empty id or no such record.
std::optional<std::string> embedded_file_name(const doc::Metadata& metadata, std::string_view id);

}  // namespace ostrel::engine::linked_files
