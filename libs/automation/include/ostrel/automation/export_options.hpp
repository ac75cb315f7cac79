#pragma once
// The export options record of the document writers, as the command line and "doc.save" fill it.

#include "ostrel/io/io.hpp"

namespace ostrel::automation {

using ExportOptions = io::ExportOptions;

}  // namespace ostrel::automation
