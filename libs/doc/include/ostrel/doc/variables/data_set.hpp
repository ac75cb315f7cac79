#pragma once
// One row of data: a value for some of the document's variables.

#include <string>
#include <variant>
#include <vector>

namespace ostrel::doc::variables {

// Payloads of a data value; each matches one variable kind, in the same order.
struct VisibilityValue {
  bool visible = false;
  friend bool operator==(const VisibilityValue&, const VisibilityValue&) = default;
};
struct TextValue {
  std::string text;  // the replacement text
  friend bool operator==(const TextValue&, const TextValue&) = default;
};
struct PixelsValue {
  std::string path;  // the replacement image file
  friend bool operator==(const PixelsValue&, const PixelsValue&) = default;
};

// Alternatives in this order: visibility, text, pixels.
using Value = std::variant<VisibilityValue, TextValue, PixelsValue>;

// Names and kinds are not checked against the definitions here: applying a data set uses a value
// only for the first definition of that name, and only when the kinds correspond.
struct DataValue {
  std::string variable;  // the name of a VariableDef
  Value value;
  friend bool operator==(const DataValue&, const DataValue&) = default;
};

struct DataSet {
  std::string name;
  std::vector<DataValue> values;
  friend bool operator==(const DataSet&, const DataSet&) = default;
};

}  // namespace ostrel::doc::variables
