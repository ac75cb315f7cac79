#pragma once
// What a store holds, and the interpreter's entry.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module_data.hpp"
#include "ostrel/wasm/store.hpp"

namespace ostrel::wasm {

struct FuncInst {
  const FuncType* type = nullptr;
  const ModuleData* module = nullptr;  // null for a host function
  InstanceData* instance = nullptr;
  const CompiledFunc* code = nullptr;
  const std::uint32_t* entry = nullptr;  // the first instruction
  std::uint32_t canonical = 0;           // the module's canonical index of its type
  HostFunction host;
};

struct TableInst {
  ValType element = ValType::FuncRef;
  std::vector<std::uint64_t> elems;
  std::optional<std::uint64_t> max;
};

// Linear memory lives in its own anonymous mapping, readable and writable, never executable; it
// grows by remapping, and the pages it gains read as zero.
struct MemoryInst {
  std::uint8_t* data = nullptr;
  std::uint64_t bytes = 0;
  std::uint64_t mapped = 0;
  std::optional<std::uint64_t> max_pages;
  std::uint64_t limit_bytes = 0;  // the store's bound
  MemoryInst() = default;
  MemoryInst(const MemoryInst&) = delete;
  MemoryInst& operator=(const MemoryInst&) = delete;
  ~MemoryInst();
  // The old size in pages, or -1 when the memory cannot grow that far.
  std::int64_t grow(std::uint64_t pages);
};

struct GlobalInst {
  GlobalType type;
  std::uint64_t value = 0;
};

struct InstanceData {
  std::shared_ptr<const Module> module;
  const ModuleData* m = nullptr;
  std::vector<FuncInst*> funcs;
  std::vector<TableInst*> tables;
  std::vector<MemoryInst*> memories;
  std::vector<GlobalInst*> globals;
  std::vector<std::vector<std::uint64_t>> elems;  // a dropped segment is empty
  std::vector<char> data_dropped;
  std::vector<std::pair<std::string, Extern>> exports;
};

struct Frame {
  const std::uint32_t* ret = nullptr;
  std::size_t fp = 0;  // offset in the value stack
  InstanceData* instance = nullptr;
};

struct StoreState {
  StoreConfig config;
  std::uint64_t fuel = UINT64_MAX;
  std::deque<FuncInst> funcs;
  std::deque<TableInst> tables;
  std::deque<MemoryInst> memories;
  std::deque<GlobalInst> globals;
  std::deque<InstanceData> instances;
  std::uint32_t instance_count = 0;
  std::uint32_t table_count = 0;
  std::uint32_t memory_count = 0;

  // The call in progress.
  std::vector<std::uint64_t> stack;
  std::vector<Frame> frames;
  FuncInst* entry = nullptr;
  bool suspended = false;
  const std::uint32_t* pc = nullptr;
  std::size_t fp = 0;
  InstanceData* instance = nullptr;
};

// Runs from the state's pc until the entry function returns, traps or runs out of fuel.
Outcome interpret(StoreState& s);

// The bulk operations, shared by the interpreter and instantiation; false when out of bounds.
bool table_init(TableInst& t, const std::vector<std::uint64_t>& elems, std::uint64_t d, std::uint64_t s,
                std::uint64_t n);
bool memory_init(MemoryInst& mem, const std::vector<std::uint8_t>& data, bool dropped, std::uint64_t d,
                 std::uint64_t s, std::uint64_t n);

extern const std::uint32_t ENTRY_CODE[];

}  // namespace ostrel::wasm
