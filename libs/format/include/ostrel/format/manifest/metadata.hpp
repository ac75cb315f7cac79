#pragma once
// The manifest form of the document's metadata. Byte contents (EXIF, resource and block data) are
// blobs of the bundle; the record holds their hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::format::manifest {

// Stored as the array [id, name, blob].
struct PsdResourceM {
  std::uint16_t id = 0;
  std::string name;
  std::string blob;

  friend bool operator==(const PsdResourceM&, const PsdResourceM&) = default;
};

// Stored as the array [signature, key, blob]; signature and key are four bytes each as eight
// hexadecimal digits.
struct PsdBlockM {
  std::string signature;
  std::string key;
  std::string blob;

  friend bool operator==(const PsdBlockM&, const PsdBlockM&) = default;
};

struct MetadataM {
  std::optional<std::string> xmp;
  std::optional<std::string> exif;                        // blob hash
  std::vector<std::pair<std::string, std::string>> text;  // keyword, text
  std::vector<PsdResourceM> psd_resources;
  std::vector<PsdBlockM> psd_global_blocks;

  friend bool operator==(const MetadataM&, const MetadataM&) = default;
};

}  // namespace ostrel::format::manifest
