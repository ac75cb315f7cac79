#pragma once
// How the rest of the system recognises, opens and saves native bundles. Saving to a path is
// QelpakWriter::save_path (store/writer.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/store/writer.hpp"

namespace ostrel::format {

// "qelpak" or "ostrel" without the dot, ASCII case ignored.
bool is_native_extension(std::string_view extension) noexcept;

// A ZIP archive holding "manifest.json".
bool is_qelpak(std::span<const std::uint8_t> bytes);

// An archive file or a bundle folder (also through a link to one).
std::expected<doc::Document, FormatError> load_path_with(const std::filesystem::path& path,
                                                         const LoadOptions& options);
std::expected<doc::Document, FormatError> load_from_bytes_with(std::span<const std::uint8_t> bytes,
                                                               const LoadOptions& options);

// A bundle's document for a description of it: every record, blob and check of a whole load, and
// every tile read and checked in the load's order a few at a time, for where its surface holds
// something, and let go. A bundle a whole load refuses is refused with its message.
struct Described {
  doc::Document document;  // its surfaces hold no tiles
  // Each layer whose own pixels (Layer::surface) store tiles, and their content bounds.
  std::vector<std::pair<doc::LayerId, geom::Rect>> layer_bounds;
  std::optional<geom::Rect> selection_bounds;  // of a selection that stores tiles
};
// `batch_done` hears when the bytes read so far (the archive's index, tiles) are done with, for a
// mapping to let their pages go.
std::expected<Described, FormatError> describe_from_bytes_with(std::span<const std::uint8_t> bytes,
                                                               const LoadOptions& options,
                                                               const std::function<void()>& batch_done = {});
// A bundle folder.
std::expected<Described, FormatError> describe_folder_with(const std::filesystem::path& folder,
                                                           const LoadOptions& options);

// An archive in memory made by a writer of its own; nothing touches the disk.
std::expected<std::vector<std::uint8_t>, FormatError> save_to_bytes(const doc::Document& document,
                                                                    const store::SaveOptions& options);

}  // namespace ostrel::format
