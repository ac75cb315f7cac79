#pragma once
// The fixed parts of a zip archive's records, as the reader checks and the writer lays them out.

#include <cstdint>

namespace ostrel::format::detail::zip_layout {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr std::uint32_t END_SIGNATURE = 0x06054B50;
// Bytes before the variable-length name, extra field and comment.
constexpr std::uint64_t LOCAL_SIZE = 30;
constexpr std::uint64_t CENTRAL_SIZE = 46;
constexpr std::uint64_t END_SIZE = 22;

}  // namespace ostrel::format::detail::zip_layout
