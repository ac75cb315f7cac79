#pragma once
// Identity of documents, layers and smart-object contents: one process-wide counter hands out every
// id, so ids drawn on any thread never collide and 0 is never an id.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ostrel::doc {

// The next id to hand out; starts at 1. Exposed so that loading can raise it past stored ids.
extern std::atomic<std::uint64_t> NEXT_ID;

// A fresh id: the counter's value before one relaxed fetch-and-add (only atomicity matters).
std::uint64_t draw_id() noexcept;

// Raises NEXT_ID to at least `floor` with an atomic maximum; never lowers it.
void raise_next_id(std::uint64_t floor) noexcept;

// How far stored ids may run ahead of the counter and still be kept on load.
inline constexpr std::uint64_t MAX_STORED_ID_LEAD = 10'000'000;

// The loader's rule for the largest id stored in a native document: draws one value c; keeps the
// stored ids when the largest lies below c, or when it exceeds c by at most MAX_STORED_ID_LEAD
// (the counter is then raised past it). False: the document and every layer need fresh ids.
bool keep_stored_ids(std::uint64_t largest_stored) noexcept;

struct LayerId {
  std::uint64_t value = 0;

  // A fresh id from NEXT_ID.
  static LayerId draw() noexcept { return LayerId{draw_id()}; }

  // "LayerId(7)"
  std::string debug_string() const;
  // "LayerId(\n    7,\n)"
  std::string pretty_debug_string() const;

  friend constexpr bool operator==(LayerId, LayerId) = default;
  friend constexpr auto operator<=>(LayerId, LayerId) = default;
};

}  // namespace ostrel::doc

template <>
struct std::hash<ostrel::doc::LayerId> {
  std::size_t operator()(ostrel::doc::LayerId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
