/*
 * Hashes a link stamp's key by mixing both fields, so one path in two documents normally hashes
 * differently.
 */
#include "ostrel/engine/session_records.hpp"

#include <functional>

namespace ostrel::engine::link_stamps {

std::size_t KeyHash::operator()(const Key& k) const noexcept {
  const std::size_t h = std::hash<std::string>{}(k.path);
  return h ^ (std::hash<std::uint64_t>{}(k.document) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

}  // namespace ostrel::engine::link_stamps
