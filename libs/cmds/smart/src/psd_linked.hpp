#pragma once
// The files a Photoshop document carries in its linked-file blocks ("lnk2", "lnk3", "lnkD"): each
// item names a unique id, the source file's name and, for an embedded item ("liFD"), the file's
// bytes. Reading never fails: an item that cannot be read is skipped, a damaged tail ends the walk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/psd_block.hpp"

namespace ostrel::cmds::psd_linked {

struct LinkedFile {
  std::string id;
  std::string name;
  std::vector<std::uint8_t> data;
  friend bool operator==(const LinkedFile&, const LinkedFile&) = default;
};

// Every readable embedded item of one block's data, in order.
std::vector<LinkedFile> parse_linked_files(std::span<const std::uint8_t> block);

// The first embedded item with this id over the blocks keyed "lnk2", "lnk3" and "lnkD", in order;
// nothing for an empty id.
std::optional<LinkedFile> find_linked_file(std::span<const doc::PsdBlock> blocks, std::string_view id);

}  // namespace ostrel::cmds::psd_linked
