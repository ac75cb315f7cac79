#pragma once
// What an OpenRaster save of a document would lose, told without writing it: the save's own
// warnings, or the refusal for a colour mode it cannot hold. Empty when the save keeps everything.

#include <string>
#include <vector>

namespace ostrel::doc {
struct Document;
}

namespace ostrel::io::ora {

std::vector<std::string> losses(const doc::Document& document);

}  // namespace ostrel::io::ora
