#pragma once
// The items of Photoshop's document-level linked-file blocks ("lnk2", "lnk3", "lnkD", "lnkE"): each
// a length-prefixed record whose unique id the placed layers name, padded to 4 bytes. Only what the
// export edits is read: the items, their ids, and a block rebuilt without the items nobody uses.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::psd_export::linked {

struct LinkedFile {
  std::string id;
  std::string name;
  doc::SharedBytes data;
};

struct Item {
  std::optional<std::string> id;
  psd::Bytes bytes;  // the length field, the record and its padding
};

// The items in order; a damaged tail is kept as one item without id.
std::vector<Item> split_items(psd::ByteView data);
std::vector<std::string> block_uuids(psd::ByteView data);
// None when every item with an id passes `keep` and nothing is appended; otherwise the kept items
// in order, then the appended files.
std::optional<psd::Bytes> rebuild_block(psd::ByteView data, const std::function<bool(const std::string&)>& keep,
                                        const std::vector<LinkedFile>* append);
// One embedded-file ("liFD") item, length-prefixed and padded.
psd::Bytes encode_linked_file(const LinkedFile& file);

// The first 16 bytes of the BLAKE3 digest of `bytes` as a hyphenated 8-4-4-4-12 hex id.
std::string uuid_from(psd::ByteView bytes);
// The 32-byte BLAKE3 digest of `bytes`.
psd::Bytes digest_of(psd::ByteView bytes);

}  // namespace ostrel::io::psd_export::linked
