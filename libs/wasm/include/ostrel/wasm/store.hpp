#pragma once
// Where modules run: a store holds instances and everything they own (functions, tables, linear
// memories, globals) and runs calls into them, one call at a time, on the thread that uses it.
// Calls are metered by fuel: when a call runs out it stops at a point where it can go on, says how
// much fuel it needs, and resumes once refuelled. No machine code is made; nothing outside the
// store's own memory is reachable from a module except through the host functions given to it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/types.hpp"

namespace ostrel::wasm {

struct FuncInst;
struct TableInst;
struct MemoryInst;
struct GlobalInst;
struct InstanceData;
struct StoreState;

// A function, table, memory or global of a store, as exports hand them out and imports take them.
struct Extern {
  ExternKind kind = ExternKind::Func;
  void* handle = nullptr;
};

// A host function: reads its arguments, writes its results (as value bits) and answers nothing, or
// the message of the trap it raises.
using HostFunction =
    std::function<std::optional<std::string>(std::span<const std::uint64_t> args, std::span<std::uint64_t> results)>;

struct StoreLimits {
  std::uint64_t memory_bytes = MAX_PAGES * PAGE_BYTES;  // a memory's most bytes
  std::uint64_t table_elements = 10'000'000;            // a table's most elements
  std::uint32_t instances = UINT32_MAX;
  std::uint32_t tables = UINT32_MAX;
  std::uint32_t memories = UINT32_MAX;
};

struct StoreConfig {
  StoreLimits limits;
  std::uint32_t max_call_depth = 10'000;
  std::size_t stack_slots_initial = 1'000;  // value stack, in values
  std::size_t stack_slots_max = 1'000'000;
};

// How a call ended, or where it stopped.
struct Outcome {
  enum class Status : std::uint8_t { Finished, OutOfFuel, Trap, HostTrap };
  Status status = Status::Finished;
  std::vector<Value> results;     // Finished
  std::uint64_t fuel_needed = 0;  // OutOfFuel: what the call must be given to go on
  std::string message;            // Trap, HostTrap
};

class Store {
 public:
  explicit Store(StoreConfig config = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Fuel left; a store starts with as much as a 64-bit count holds.
  void set_fuel(std::uint64_t fuel) noexcept;
  std::uint64_t fuel() const noexcept;

  // Links the imports (in the module's import order), creates what the module defines, runs its
  // element and data segments and its start function (on the store's fuel, without resuming).
  // Unlinkable, Limit, Trap or OutOfFuel; what a failing segment had written before stays written.
  std::expected<InstanceData*, Error> instantiate(std::shared_ptr<const Module> module,
                                                  std::span<const Extern> imports);
  std::optional<Extern> find_export(const InstanceData* instance, std::string_view name) const;
  const std::vector<std::pair<std::string, Extern>>& exports(const InstanceData* instance) const;

  Extern add_host_function(FuncType type, HostFunction function);
  Extern add_global(GlobalType type, Value value);
  std::expected<Extern, Error> add_table(TableType type);
  std::expected<Extern, Error> add_memory(MemoryType type);

  const FuncType& func_type(Extern func) const;
  TableType table_type(Extern table) const;
  MemoryType memory_type(Extern memory) const;
  GlobalType global_type(Extern global) const;
  Value global_value(Extern global) const;
  // The memory's bytes as they are now; a later grow may move them.
  std::span<std::uint8_t> memory_bytes(Extern memory) const;

  // Starts a call. Arguments must match the function's parameter types (a programming error
  // otherwise). A call that runs out of fuel stays suspended until `resume` or `abandon`.
  Outcome call(Extern func, std::span<const Value> args);
  Outcome resume();
  bool suspended() const noexcept;
  void abandon() noexcept;

 private:
  std::unique_ptr<StoreState> state_;
};

}  // namespace ostrel::wasm
