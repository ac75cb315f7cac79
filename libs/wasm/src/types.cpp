/*
 * Turns value types, extern kinds and function types into text.
 */
#include <fmt/format.h>

#include "ostrel/wasm/types.hpp"

namespace ostrel::wasm {

std::string_view type_name(ValType type) noexcept {
  switch (type) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::V128: return "v128";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
  }
  // Reached only by a value that matches no enumerator.
  return "?";
}

std::string_view kind_name(ExternKind kind) noexcept {
  switch (kind) {
    case ExternKind::Func: return "function";
    case ExternKind::Table: return "table";
    case ExternKind::Memory: return "memory";
    case ExternKind::Global: return "global";
  }
  return "?";
}

// Parameters i32 and i64 with result f32 give "[i32 i64] -> [f32]"; an empty list prints as "[]",
// so a function without either reads "[] -> []".
std::string describe(const FuncType& type) {
  auto list = [](const std::vector<ValType>& types) {
    std::string out = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (i) out += ' ';
      out += type_name(types[i]);
    }
    return out + "]";
  };
  return fmt::format("{} -> {}", list(type.params), list(type.results));
}

}  // namespace ostrel::wasm
