#pragma once
// The source files of a Photoshop document's smart objects, kept once per document in its
// linked-file blocks ("lnk2", "lnk3", "lnkD"; "lnkE" is rebuilt and copied but never searched):
// length-prefixed items, each with a unique id that the placed layers name, the file's name and,
// for an embedded item ("liFD"), the file's bytes, padded to 4 bytes from the block's start.
// Readers never fail: an item that cannot be read is skipped, a damaged tail ends the walk.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/doc/psd_block.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::io::linked {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

struct LinkedFile {
  std::string id;
  std::string name;
  doc::SharedBytes data;
};

struct ItemHeader {
  std::string id;
  std::string name;
  std::size_t data_at = 0;
  std::uint64_t data_len = 0;
};

struct Chunk {
  std::optional<std::string> id;
  Bytes bytes;  // the length field, the item and its padding
};

// The header of one item body; nothing when it cannot be read or the item holds no file.
std::optional<ItemHeader> item_header(ByteView body);
std::vector<LinkedFile> parse_linked_files(ByteView block);
// The names come back as data: folders and control characters are taken out, so that no name read
// from a file can point anywhere when it is used to name a file.
std::optional<LinkedFile> find_linked_file(std::span<const doc::PsdBlock> blocks, std::string_view id);
std::optional<std::string> embedded_file_name(std::span<const doc::PsdBlock> blocks, std::string_view id);
// The pixel size of the first file with the id, from the probe below.
std::optional<std::pair<double, double>> source_size_in_blocks(std::span<const doc::PsdBlock> blocks,
                                                               std::string_view id);
// From the file's header where its format allows; other formats are decoded within a bound of
// 64 megapixels, so a hostile file costs no more than that.
std::optional<std::pair<double, double>> source_size_probe(ByteView data);
struct Geometry {
  double width = 0, height = 0, resolution = 72;
};
// The size and resolution opening the file gives: from its header where the header tells them (a
// PSD, and the formats read a band at a time), else from the file opened whole.
std::expected<Geometry, std::string> source_geometry(std::string_view name, ByteView data);
// What a save holds to read the file for what it writes of it: for its size and resolution alone
// (source_geometry), 0 where the header tells them, else a bound of the picture opened whole; when
// it is `drawn` whole at its own size in pixels of `pixel_bytes` (a smart object with filters), that
// and the drawing. 0 for a file whose size no header tells.
std::uint64_t source_read_bytes(ByteView data, bool drawn, std::uint64_t pixel_bytes);

std::vector<Chunk> split_items(ByteView block);
std::vector<std::string> block_uuids(ByteView block);
Bytes encode_linked_file(const LinkedFile& file);
// The same item as stretches: its head and tail made here, the file's bytes shared, not copied.
std::vector<psd::SharedSpan> linked_file_spans(const LinkedFile& file);
// The block with the items `keep` refuses left out and the files appended; nothing when the block
// stays as it is.
std::optional<Bytes> rebuild_block(ByteView block, const std::function<bool(const std::string&)>& keep,
                                   const std::vector<LinkedFile>* append);
// The same as stretches of `block` and of the appended files, none of them copied.
std::optional<std::vector<psd::SharedSpan>> rebuild_block_spans(
    const doc::SharedBytes& block, const std::function<bool(const std::string&)>& keep,
    const std::vector<LinkedFile>* append);
// The items the test selects, for a copy of layers into another document; the error text of an
// item that is selected but cannot be copied whole.
std::expected<std::optional<Bytes>, std::string> select_items(
    ByteView block, const std::function<bool(const std::string&)>& select);

// A file name with every folder and control character taken out.
std::string safe_name(std::string_view name);

}  // namespace ostrel::io::linked
