#pragma once
// Pieces of the debug texts of the document records. The texts feed cache fingerprints, so every
// piece must keep distinct values distinct (strings are quoted and escaped, floats in shortest
// round-trip digits).

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/number_format.hpp"

namespace ostrel::doc::detail {

inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

inline std::string num(float v) {
  return base::format_debug(v);
}
inline std::string num(double v) {
  return base::format_debug(v);
}
inline std::string flag(bool b) {
  return b ? "true" : "false";
}

template <class C, class F>
std::string list_text(const C& xs, F&& each) {
  std::string out = "[";
  bool first = true;
  for (const auto& x : xs) {
    if (!first) out += ", ";
    first = false;
    out += each(x);
  }
  return out + "]";
}

template <class C>
std::string num_list(const C& xs) {
  return list_text(xs, [](auto v) { return num(v); });
}

inline std::string pair_text(std::pair<float, float> p) {
  return "(" + num(p.first) + ", " + num(p.second) + ")";
}

template <class T, class F>
std::string optional_text(const T& x, F&& each) {
  return x ? "Some(" + each(*x) + ")" : std::string("None");
}

}  // namespace ostrel::doc::detail
