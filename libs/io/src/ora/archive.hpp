#pragma once
// The ZIP side of the OpenRaster and Krita readers: the archive's own error text (without the
// bundle's prefix) and the mimetype check both formats make.

#include <expected>
#include <string>
#include <string_view>

#include "ostrel/format/error.hpp"
#include "ostrel/format/zip/zip_reader.hpp"

namespace ostrel::io::ora {

// "truncated zip", "missing `stack.xml`": what the archive reader says, as its own sentence.
std::string archive_text(const format::FormatError& error);

// The "mimetype" entry, trimmed, is exactly `expected`; else the archive's error or `refusal`.
std::expected<void, std::string> check_mimetype(const format::zip::ZipReader& zip, std::string_view expected,
                                                std::string_view refusal);

}  // namespace ostrel::io::ora
