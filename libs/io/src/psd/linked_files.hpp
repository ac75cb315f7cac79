#pragma once
// The export edits the document's linked-file blocks through the same readers and writers the
// import and the smart-object commands use.

#include "ostrel/io/psd_linked.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::psd_export::linked {

using io::linked::block_uuids;
using io::linked::encode_linked_file;
using io::linked::linked_file_spans;
using io::linked::LinkedFile;
using io::linked::rebuild_block;
using io::linked::rebuild_block_spans;
using io::linked::split_items;

// The first 16 bytes of the BLAKE3 digest of `bytes` as a hyphenated 8-4-4-4-12 hex id.
std::string uuid_from(psd::ByteView bytes);
// The 32-byte BLAKE3 digest of `bytes`.
psd::Bytes digest_of(psd::ByteView bytes);
// The digest of the parts one after the other, without joining them.
psd::Bytes digest_of(std::span<const psd::ByteView> parts);

}  // namespace ostrel::io::psd_export::linked
