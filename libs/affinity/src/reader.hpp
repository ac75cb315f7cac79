#pragma once
// The context one read of an Affinity document hands to every reading function: the parsed stream,
// the open archive, the layers on the current path, the counted warnings and the pixel budget. Fields
// are read by one convention: the first field with the tag, anything absent or of another variant
// counting as absent, never as an error.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "ostrel/affinity/container.hpp"
#include "ostrel/affinity/model.hpp"
#include "ostrel/affinity/stream.hpp"

namespace ostrel::affinity {

struct Reader {
  stream::Stream stream;
  container::Archive* archive = nullptr;
  std::unordered_set<std::uint32_t> ancestors;
  double dpi = 72;
  std::map<std::string, std::uint64_t, std::less<>> warnings;
  std::uint64_t layers = 0;
  std::uint64_t pixel_budget = 0;

  void warn(std::string_view text);
  // The counted warnings in byte order, repeats as "{} ({}×)".
  std::vector<std::string> warning_list() const;
  // An object's 'Xfrm': six finite values stored as [a c e; b d f], else the identity.
  model::Affine xfrm(std::uint32_t index) const;
};

// The short kind name used inside warnings ("curve", "shape", "adjustment", "unknown").
std::string describe(Tag t);

}  // namespace ostrel::affinity
