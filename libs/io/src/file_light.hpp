#pragma once
// A 32-bit document read from a file that holds its light in the linear form of another profile
// (color::light::read_light): its colour pixels taken into the program's linear profile and tagged
// with it, and the carried profile kept to leave 32 bits through, so that the document is the one
// that wrote the file.

#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"

namespace ostrel::cms {
class Transform;
}

namespace ostrel::io {

// A form whose carried profile is damaged leaves the document in the file's own profile, which
// describes its samples, with a warning that says so.
void adopt_file_light(doc::Document& document, std::vector<std::string>& warnings);

// A copy of a float surface whose colour samples went through the transform, tiles shared as they
// were; a surface of another sample type as it is.
raster::Surface carried(const raster::Surface& surface, const cms::Transform& transform);

}  // namespace ostrel::io
