#pragma once
// The smart-selection caches the session holds. Each is bound to one document; the session
// empties them when an edit damages pixels and when their document closes. Their entries are the
// selection commands' own.

#include <cstdint>
#include <optional>

namespace ostrel::engine {

struct SelectionCache {
  std::optional<std::uint64_t> document;  // the document the entries describe; none when empty

  void clear() noexcept { document.reset(); }
  bool belongs_to(std::uint64_t document_id) const noexcept { return document == document_id; }
};

struct SubjectCache : SelectionCache {};
struct ObjectFinderCache : SelectionCache {};

}  // namespace ostrel::engine
