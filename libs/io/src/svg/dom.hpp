#pragma once
// The drawing's XML as the element model reads it: elements by local name with their attributes,
// the text they hold, and the style declarations each ends up with after the cascade (presentation
// attributes, then style sheets by specificity and order, then the style attribute, !important
// above all of these).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::io::svg::dom {

struct Declaration {
  std::string name;
  std::string value;
  bool important = false;
};

struct El {
  std::string tag;                                              // local name; "" for a run of character data
  std::string text;                                             // character data (tag "")
  std::vector<std::pair<std::string, std::string>> attributes;  // as written, prefixes kept
  std::vector<Declaration> style;  // the cascade's result: one entry per property
  std::vector<El*> children;
  El* parent = nullptr;
  std::size_t index = 0;          // among the parent's element children
  std::size_t element_count = 0;  // element children

  // An attribute by its name without prefix ("href" finds "xlink:href" too), or null.
  const std::string* attr(std::string_view name) const;
  const std::string* prop(std::string_view name) const;
  void set_prop(std::string_view name, std::string_view value, bool important, int strength);
  std::vector<int> strengths;  // parallel to `style`: who set it (for the cascade)
};

struct Document {
  std::vector<std::unique_ptr<El>> store;
  El* root = nullptr;
  std::unordered_map<std::string, El*> ids;
  const El* by_id(std::string_view id) const;
};

}  // namespace ostrel::io::svg::dom
