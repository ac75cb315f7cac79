#pragma once
// The checks every drawing passes before its XML is read: a gzip layer (and a second one inside
// it) inflated under the cap, the nesting depth counted in one pass, the text UTF-8.

#include <expected>
#include <span>

#include "inflate.hpp"
#include "nesting.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::io::svg::detail {

// `data` becomes the plain text, held by `store` when it was inflated.
std::expected<Nesting, IoError> check_layers(std::span<const std::uint8_t>& data, Inflated& store);

}  // namespace ostrel::io::svg::detail
