#pragma once
// Patching kept descriptors in place and keeping whole Photoshop items as text inside JSON
// parameters: the helpers the smart-object and smart-filter mappers share with the others.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::smart_map {

// The first item keyed like `key` gets `value` in its place; without one the item is appended.
void set(psd::descriptor::Descriptor& d, std::string_view key, psd::descriptor::Value value);
std::string to_hex(psd::ByteView bytes);
// Upper or lower case digits; none for odd lengths or any other character.
std::optional<psd::Bytes> from_hex(std::string_view text);
// 8-4-4-4-12 lower-case digits of the first 16 bytes of the BLAKE3 digest of the bytes.
std::string uuid_from(psd::ByteView bytes);

}  // namespace ostrel::io::smart_map
