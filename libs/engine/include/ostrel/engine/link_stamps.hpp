#pragma once
// What the linked-file watch remembers per session: the stamp each open document last saw of each file
// its smart objects link. The watch command reads and writes it; the session only keeps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ostrel::engine::link_stamps {

// What a file looked like: its size and its modification time in nanoseconds since 1970.
struct FileStamp {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A document id and a link path exactly as the layer writes it.
struct Key {
  std::uint64_t document = 0;
  std::string path;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};

using Stamps = std::unordered_map<Key, FileStamp, KeyHash>;

}  // namespace ostrel::engine::link_stamps
