#pragma once
// What a compiled module holds: its sections as decoded, and the instruction stream of every
// function body.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/types.hpp"

namespace ostrel::wasm {

// One instruction of a constant expression: the opcode and its immediate (the constant's bits, the
// reference type of ref.null, or the function or global index).
struct ConstInstr {
  std::uint32_t op = 0;
  std::uint64_t value = 0;
};
using ConstExpr = std::vector<ConstInstr>;

enum class SegmentMode : std::uint8_t { Passive, Active, Declarative };

struct GlobalDef {
  GlobalType type;
  ConstExpr init;
};

struct ElemSegment {
  SegmentMode mode = SegmentMode::Passive;
  ValType type = ValType::FuncRef;
  std::uint32_t table = 0;
  ConstExpr offset;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  SegmentMode mode = SegmentMode::Passive;
  std::uint32_t memory = 0;
  ConstExpr offset;
  std::vector<std::uint8_t> bytes;
};

struct FuncBody {
  std::vector<ValType> locals;  // declared locals, parameters not included
  std::size_t start = 0;        // the body's instructions in the module bytes
  std::size_t end = 0;
  std::size_t size = 0;  // the whole entry, locals included
};

// A function body made ready to run.
struct CompiledFunc {
  std::uint32_t type_index = 0;
  std::uint32_t params = 0;
  std::uint32_t results = 0;
  std::uint32_t locals = 0;       // declared locals, zeroed on entry
  std::uint32_t frame_slots = 0;  // parameters, locals and the deepest operand stack
  std::uint64_t entry_cost = 0;   // fuel charged on entry
  std::uint32_t code = 0;         // offset in ModuleData::code
};

struct ModuleData {
  std::vector<FuncType> types;
  std::vector<std::uint32_t> canonical;  // per type: the first type index equal to it
  std::vector<Module::Import> imports;
  std::vector<Module::Export> exports;
  std::vector<std::uint32_t> func_types;  // every function, imports first
  std::vector<TableType> tables;
  std::vector<MemoryType> memories;
  std::vector<GlobalType> globals;
  std::uint32_t imported_funcs = 0;
  std::uint32_t imported_tables = 0;
  std::uint32_t imported_memories = 0;
  std::uint32_t imported_globals = 0;
  std::vector<GlobalDef> global_defs;
  std::optional<std::uint32_t> start;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  std::optional<std::uint32_t> data_count;
  std::vector<FuncBody> bodies;
  std::vector<bool> declared;  // functions that ref.func may name
  bool uses_data_index = false;

  std::vector<CompiledFunc> funcs;  // defined functions
  std::vector<std::uint32_t> code;
};

}  // namespace ostrel::wasm
