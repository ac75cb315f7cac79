/*
 * Compares sizes that are already known with the limits in the load options and returns the first
 * breach as an error, reading and allocating no bundle data itself. The bundle check ends in the
 * canvas check, so both refuse a canvas in the same words.
 */
#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/format/load_options.hpp"

namespace ostrel::format {

using base::format_number;

// An empty canvas is reported as corrupt, an oversized one as a limit error; a value equal to its
// limit passes.
std::expected<void, FormatError> check_canvas(std::uint32_t w, std::uint32_t h, const LoadOptions& options) {
  if (w == 0 || h == 0)
    return std::unexpected(
        FormatError::corrupt(fmt::format("canvas size {}x{} is empty", format_number(w), format_number(h))));
  if (w > options.max_side || h > options.max_side)
    return std::unexpected(
        FormatError::limit(fmt::format("canvas {}x{} exceeds {} pixels per side", format_number(w),
                                       format_number(h), format_number(options.max_side))));
  // Widened before multiplying: 65,536 x 65,536 would wrap to 0 in 32 bits and pass, while the
  // product of any two 32-bit sides fits in 64.
  if (static_cast<std::uint64_t>(w) * h > options.max_pixels)
    return std::unexpected(
        FormatError::limit(fmt::format("canvas {}x{} exceeds {} pixels", format_number(w), format_number(h),
                                       format_number(options.max_pixels))));
  return {};
}

std::expected<void, FormatError> check_loadable(const BundleSizes& sizes, const LoadOptions& options) {
  if (sizes.manifest_bytes > options.max_manifest_bytes)
    return std::unexpected(FormatError::limit(fmt::format("the manifest would be at least {} bytes (max {})",
                                                          format_number(sizes.manifest_bytes),
                                                          format_number(options.max_manifest_bytes))));
  if (sizes.largest_blob > options.max_blob_bytes)
    return std::unexpected(FormatError::limit(fmt::format("a blob of {} bytes exceeds {} bytes",
                                                          format_number(sizes.largest_blob),
                                                          format_number(options.max_blob_bytes))));
  // Same bound and wording as LoadFetch::charge, which adds up tile and blob lengths during a
  // load.
  if (sizes.expanded_bytes > options.max_total_bytes)
    return std::unexpected(FormatError::limit(
        fmt::format("bundle expands beyond {} bytes", format_number(options.max_total_bytes))));
  return check_canvas(sizes.width, sizes.height, options);
}

}  // namespace ostrel::format
