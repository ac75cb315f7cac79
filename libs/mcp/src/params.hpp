#pragma once
// The parameter record of every tool that takes arguments, read strictly from a tools/call
// "arguments" object: an unknown key, a missing required key or a value of the wrong type is
// refused with the reader's standard text. Each record also has its JSON Schema (schema.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"

namespace ostrel::mcp {

using base::json::Value;

// Null or absent reads as null; any other value is kept as sent.
struct AnyJson {
  static base::json::Result<Value> read(const Value& v) { return v; }
  static void write(base::json::Writer& w, const Value& v) { w.value(v); }
  static void walk(base::json::FloatWalk&, const Value&) {}
};

// `page` and `pagesAsLayers` go to serve's doc.open and doc.place as they were sent, which refuse
// what they do not take in their own words.
struct OpenParams {
  std::string path;
  Value page;
  Value pagesAsLayers;
};

struct PlaceParams {
  std::string path;
  std::optional<std::uint64_t> index;
  std::optional<double> scale;
  std::optional<bool> fit;
  std::optional<std::array<double, 2>> center;
  std::optional<bool> smartObject;
  Value page;
  Value pagesAsLayers;
};

struct ExportLayersParams {
  std::string dir;
  std::optional<std::uint64_t> index;
  std::optional<std::string> format;
  std::optional<std::string> prefix;
  std::optional<bool> visible_only;
  std::optional<double> quality;
  std::optional<bool> wait;
};

struct ExportDataSetsParams {
  std::string dir;
  std::optional<std::uint64_t> index;
  std::optional<std::string> format;
  std::optional<std::vector<std::string>> data_sets;
  std::optional<std::string> naming;
  std::optional<bool> wait;
};

struct ImportDataSetsParams {
  std::string path;
  std::optional<std::uint64_t> index;
  std::optional<std::string> delimiter;
};

struct ControlParams {
  std::string method;
  Value params;  // null when absent
};

struct DocIndex {
  std::optional<std::uint64_t> index;
};

struct NewParams {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> mode;
  std::optional<std::uint32_t> depth;
  std::optional<std::string> background;
  std::optional<std::string> name;
};

struct SaveParams {
  std::optional<std::string> path;
  std::optional<std::string> format;
  std::optional<std::uint8_t> quality;
  bool tiffLayers = false;
  std::optional<std::uint8_t> tgaBits;
  std::optional<std::uint8_t> dpxBits;
  std::optional<std::uint32_t> jpegSubsampling;
  std::optional<std::uint64_t> index;
  std::optional<bool> wait;
};

struct PreviewParams {
  std::optional<std::uint64_t> index;
  std::optional<std::uint32_t> max_side;
};

struct ScreenshotParams {
  std::optional<std::uint32_t> max_side;
};

struct SelectParams {
  std::uint64_t index = 0;
};

struct ListParams {
  std::optional<std::string> filter;
  std::optional<bool> enabled_only;
};

struct RunParams {
  std::string id;
  Value params;  // null when absent
  std::optional<bool> wait;
};

struct JobCancelParams {
  std::optional<std::uint64_t> job;
};

struct BatchParams {
  std::vector<RunParams> steps;
  std::optional<bool> stop_on_error;
};

struct PointerParams {
  std::vector<Value> events;  // forwarded as written, never looked into
  Value modifiers;            // null when absent
  std::optional<std::string> button;
};

struct MenuParams {
  std::string id;
};

struct UiSetParams {
  Value fields;
};

// Reads a record from a tools/call "arguments" object (null: an empty object). An object key the
// record does not have is refused, as is a missing required key or a value of the wrong type.
template <class T>
base::json::Result<T> read_params(const Value& arguments);

}  // namespace ostrel::mcp
