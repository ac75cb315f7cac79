// Runs fuzzed modules that validate: each is linked against stand-ins for its imports, in a store
// with small limits, and every exported function is called with zero arguments under a small fuel
// budget, resumed a few times when it runs out. Nothing may crash; every end is a value.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/store.hpp"

using namespace ostrel;

namespace {

wasm::Value zero(wasm::ValType t) { return {t, 0}; }

std::vector<wasm::Extern> stand_ins(wasm::Store& store, const wasm::Module& m) {
  std::vector<wasm::Extern> out;
  std::uint32_t funcs = 0;  // imported functions come first among the functions
  for (const auto& im : m.imports()) {
    switch (im.kind) {
      case wasm::ExternKind::Func: {
        const wasm::FuncType& t = m.func_type(funcs++);
        const bool traps = im.name.size() % 2 == 1;
        out.push_back(store.add_host_function(t, [traps](std::span<const std::uint64_t>, std::span<std::uint64_t> r)
                                                     -> std::optional<std::string> {
          if (traps) return std::string("host trap");
          for (auto& v : r) v = 0;
          return std::nullopt;
        }));
        break;
      }
      case wasm::ExternKind::Table: {
        auto e = store.add_table(im.table);
        if (!e) return {};
        out.push_back(*e);
        break;
      }
      case wasm::ExternKind::Memory: {
        auto e = store.add_memory(im.memory);
        if (!e) return {};
        out.push_back(*e);
        break;
      }
      case wasm::ExternKind::Global:
        out.push_back(store.add_global(im.global, zero(im.global.type)));
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = wasm::Module::compile({data, size});
  if (!m) return 0;
  wasm::StoreConfig config;
  config.limits.memory_bytes = 64 * wasm::PAGE_BYTES;
  config.limits.table_elements = 10'000;
  config.max_call_depth = 200;
  config.stack_slots_max = 100'000;
  wasm::Store store(config);
  const std::vector<wasm::Extern> imports = stand_ins(store, **m);
  if (imports.size() != (*m)->imports().size()) return 0;
  store.set_fuel(100'000);
  auto inst = store.instantiate(*m, imports);
  if (!inst) return 0;
  for (const auto& [name, e] : store.exports(*inst)) {
    if (e.kind != wasm::ExternKind::Func) continue;
    const wasm::FuncType& t = store.func_type(e);
    std::vector<wasm::Value> args;
    for (wasm::ValType p : t.params) args.push_back(zero(p));
    store.set_fuel(50'000);
    wasm::Outcome out = store.call(e, args);
    for (int round = 0; round < 3 && out.status == wasm::Outcome::Status::OutOfFuel; ++round) {
      if (out.fuel_needed == 0) throw base::Panic("out of fuel, needing none");
      store.set_fuel(std::max<std::uint64_t>(out.fuel_needed, 20'000));
      out = store.resume();
    }
    if (store.suspended()) store.abandon();
    if (out.status == wasm::Outcome::Status::Finished && out.results.size() != t.results.size())
      throw base::Panic("a finished call with the wrong number of results");
  }
  return 0;
}
