#pragma once
// The output flags shared by convert, run and batch.

#include <expected>
#include <string>

#include "args.hpp"
#include "ostrel/automation/export_options.hpp"

namespace ostrel::cli {

// --quality, --tga-bits, --dpx-bits, --jpeg-subsampling (in this order, the first bad one reported)
// and --tiff-layers.
std::expected<automation::ExportOptions, std::string> export_opts(const Args& args);

}  // namespace ostrel::cli
