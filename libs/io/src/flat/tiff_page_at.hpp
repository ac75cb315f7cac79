#pragma once
// One TIFF page opened where the caller found it: by its number, or at its directory's offset.

#include <expected>
#include <span>
#include <string_view>

#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io::flat {

// import_tiff_page of the page `at` names.
std::expected<ImportResult, IoError> import_tiff_page_at(std::string_view path,
                                                         std::span<const std::uint8_t> bytes,
                                                         const codecs::tiff::PageAt& at,
                                                         const ExportCallbacks& callbacks);

}  // namespace ostrel::io::flat
