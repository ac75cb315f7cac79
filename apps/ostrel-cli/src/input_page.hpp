#pragma once
// A page of a TIFF input named as ImageMagick names it: `scan.tif[2]` is the file scan.tif, its
// page 2 counted from 0. A file whose name really ends so is read by its name.

#include <string>

#include "ostrel/io/io.hpp"

namespace ostrel::cli {

struct InputPage {
  std::string path;
  io::Pages pages;
};

// The file to read and the page it names; the name as it is when that file exists, when it has no
// such ending, or when the file before the ending does not exist either.
InputPage input_page(const std::string& name);

}  // namespace ostrel::cli
