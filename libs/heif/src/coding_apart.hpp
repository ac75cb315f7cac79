#pragma once
// The AV1 encoder codes a picture in one call that reports nothing and cannot be stopped, for
// minutes on some pictures. A picture whose coding may have to stop is coded in a process of its
// own, which is ended at once when it must stop; one whose coding is only watched is coded here,
// its estimated progress told meanwhile from another thread.

#include <cstdint>
#include <expected>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif::detail {

using Coded = std::expected<std::vector<std::uint8_t>, HeifError>;

// Runs `code` (the whole file made from the picture) as `watch` asks; `expected_seconds` is how long
// the coding is reckoned to take, for the estimate of its share done.
Coded code_watched(base::FunctionRef<Coded()> code, const AvifWriter::Watch& watch, double expected_seconds);

// The estimate told after `elapsed` seconds of a coding reckoned at `expected` seconds: near the
// time itself at first (0.45 at half the reckoning, 0.6 at it), then ever slower toward 0.9, which
// it never reaches however long the coding takes: a share that is only estimated leaves the rest of
// the work its own, and never says that the work is nearly done.
float coding_share(double elapsed, double expected) noexcept;

}  // namespace ostrel::heif::detail
