#pragma once
// How the rest of the system recognises, opens and saves native bundles. Saving to a path is
// QelpakWriter::save_path (store/writer.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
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

// An archive in memory made by a writer of its own; nothing touches the disk.
std::expected<std::vector<std::uint8_t>, FormatError> save_to_bytes(const doc::Document& document,
                                                                    const store::SaveOptions& options);

}  // namespace ostrel::format
