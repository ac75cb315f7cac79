#pragma once
// The output flags shared by convert, run and batch.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "ostrel/automation/export_options.hpp"

namespace ostrel::cli {

// --quality, --tga-bits, --dpx-bits, --jpeg-subsampling (in this order, the first bad one reported)
// and --tiff-layers.
std::expected<automation::ExportOptions, std::string> export_opts(const Args& args);

// A warning for each of those flags given for an output whose writer does not read it (--quality for
// a PNG, --tga-bits for a JPEG), or given with no output at all (`target` none). The output's format
// is `format` (a format text) when given, else the extension of `target`.
std::vector<std::string> unused_output_flags(const Args& args, std::optional<std::string_view> format,
                                             std::optional<std::string_view> target);

}  // namespace ostrel::cli
