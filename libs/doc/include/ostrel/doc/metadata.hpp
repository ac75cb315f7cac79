#pragma once
// Metadata carried through from files: the readers fill it and the writers use it; the document
// model only keeps it. Byte payloads are shared between copies.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/psd_block.hpp"
#include "ostrel/doc/shared_bytes.hpp"

namespace ostrel::doc {

// A Photoshop image resource kept for the round trip.
struct PsdResource {
  std::uint16_t id = 0;
  std::string name;
  SharedBytes data;

  friend bool operator==(const PsdResource& a, const PsdResource& b) noexcept {
    return a.id == b.id && a.name == b.name && same_bytes(a.data, b.data);
  }
};

struct Metadata {
  std::optional<std::string> xmp;  // the XMP packet
  SharedBytes exif;
  std::vector<std::pair<std::string, std::string>> text;  // key, value
  std::vector<PsdResource> psd_resources;
  std::vector<PsdBlock> psd_global_blocks;  // document-level tagged blocks

  friend bool operator==(const Metadata& a, const Metadata& b) noexcept {
    return a.xmp == b.xmp && same_bytes(a.exif, b.exif) && a.text == b.text &&
           a.psd_resources == b.psd_resources && a.psd_global_blocks == b.psd_global_blocks;
  }
};

// IPTC-IIM records (captions, keywords, places) are kept as the Photoshop resource that holds them,
// so that a document from a JPEG or TIFF file and one from a PSD carry them alike, and every writer
// of kept resources writes them back.
inline constexpr std::uint16_t IPTC_RESOURCE = 1028;

// The records, or null.
inline SharedBytes iptc_records(const Metadata& m) {
  for (const PsdResource& r : m.psd_resources)
    if (r.id == IPTC_RESOURCE && r.data && !r.data->empty()) return r.data;
  return nullptr;
}

// Replaces the records the metadata keeps.
inline void set_iptc_records(Metadata& m, SharedBytes records) {
  std::erase_if(m.psd_resources, [](const PsdResource& r) { return r.id == IPTC_RESOURCE; });
  if (records && !records->empty()) m.psd_resources.push_back(PsdResource{IPTC_RESOURCE, {}, std::move(records)});
}

}  // namespace ostrel::doc
