#pragma once
// The document's data-driven variables and their data sets. Plain values: copies are deep,
// equality is field by field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/variables/data_set.hpp"
#include "ostrel/doc/variables/var_kind.hpp"

namespace ostrel::doc::variables {

struct VariableDef {
  std::string name;
  LayerId layer;  // the layer the variable acts on
  VarKind kind;
  friend bool operator==(const VariableDef&, const VariableDef&) = default;
};

struct Variables {
  std::vector<VariableDef> defs;
  std::vector<DataSet> data_sets;  // in user order
  // Index into data_sets; not checked against its length (the commands decide what an index past
  // the end means).
  std::optional<std::uint64_t> active;
  friend bool operator==(const Variables&, const Variables&) = default;
};

}  // namespace ostrel::doc::variables
