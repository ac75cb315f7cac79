#pragma once
// The fenced blocks of a Markdown document in docs/, for the tests that run what the documents show.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::doc_blocks {

// One ``` block: the words after the opening fence (its language, then anything else), its lines,
// and the line of the document it starts on.
struct Block {
  std::vector<std::string> info;
  std::vector<std::string> lines;
  int line = 0;

  std::string text() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The blocks of a document, in order; an empty list when the document cannot be read.
inline std::vector<Block> blocks(const std::string& document) {
  std::vector<Block> out;
  std::istringstream in(document);
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (!line.starts_with("```")) {
      if (open) open->lines.push_back(line);
      continue;
    }
    if (open) {
      open = nullptr;
      continue;
    }
    Block& b = out.emplace_back();
    b.line = number;
    std::istringstream words(line.substr(3));
    for (std::string w; words >> w;) b.info.push_back(w);
    open = &b;
  }
  return out;
}

inline bool has_heading(const std::string& document, const std::string& heading) {
  std::istringstream in(document);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("#") && line.substr(line.find_first_not_of('#')) == " " + heading) return true;
  return false;
}

using ostrel::test_support::TempFolder;

}  // namespace ostrel::doc_blocks
