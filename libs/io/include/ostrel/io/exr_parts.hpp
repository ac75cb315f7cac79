#pragma once
// The parts and channel groups of an OpenEXR file as the layers of a new document, instead of the
// one flat image the codec hub makes of it; and the list of what a file offers for that.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io::exr_parts {

struct Entry {
  enum class Kind : std::uint8_t { Part, Group, Cryptomatte };
  Kind kind = Kind::Part;
  std::string name;
  std::optional<std::string> view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t channels = 0;
  std::optional<std::uint64_t> objects;
};

// A colour layer found by channel names inside one flat part.
struct Group {
  std::string name;                   // the channels' prefix without the final "."
  std::vector<std::string> channels;  // the prefix's R, G and B, in channel-list order
  std::optional<std::string> alpha;
  std::size_t part = 0;
};

struct Selection {
  std::vector<std::string> parts;
  std::vector<std::string> groups;
  std::string view = "both";  // "both" in any case takes every view
  bool precomp = false;
};

std::expected<std::vector<Entry>, IoError> entries(std::span<const std::uint8_t> bytes);
std::expected<std::vector<Group>, IoError> groups(std::span<const std::uint8_t> bytes);
std::expected<ImportResult, IoError> import(const std::string& name, std::span<const std::uint8_t> bytes,
                                            const Selection& selection);

// ASCII letters and digits only, lower case.
std::string normalize(std::string_view text);

}  // namespace ostrel::io::exr_parts
