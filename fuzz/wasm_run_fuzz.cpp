// Runs fuzzed modules that validate: each is linked against stand-ins for its imports, in a store
// with small limits, and every exported function is called with zero arguments under a small fuel
// budget, resumed a few times when it runs out. Nothing may crash; every end is a value. And a call
// given exactly the fuel each stop asks for ends as the same call given all of it at once, with the
// same memory and globals: a stop comes before anything of the instruction it stops at is done.

#include <cstdint>
#include <memory>
#include <optional>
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

wasm::StoreConfig small_config() {
  wasm::StoreConfig config;
  config.limits.memory_bytes = 64 * wasm::PAGE_BYTES;
  config.limits.table_elements = 10'000;
  config.max_call_depth = 200;
  config.stack_slots_max = 100'000;
  return config;
}

// How a call into a fresh instance ends, and what the instance then holds, as text; nothing when the
// call runs out of the fuel `whole` grants in all, or the module does not instantiate.
std::optional<std::string> end_of(const std::shared_ptr<const wasm::Module>& m, std::size_t export_index,
                                  std::uint64_t whole, bool stepped) {
  wasm::Store store(small_config());
  const std::vector<wasm::Extern> imports = stand_ins(store, *m);
  if (imports.size() != m->imports().size()) return std::nullopt;
  store.set_fuel(100'000);
  auto inst = store.instantiate(m, imports);
  if (!inst) return std::nullopt;
  const auto& [name, e] = store.exports(*inst)[export_index];
  std::vector<wasm::Value> args;
  for (wasm::ValType p : store.func_type(e).params) args.push_back(zero(p));
  std::uint64_t given = stepped ? 0 : whole;
  store.set_fuel(given);
  wasm::Outcome out = store.call(e, args);
  while (out.status == wasm::Outcome::Status::OutOfFuel && stepped && given + out.fuel_needed <= whole) {
    given += out.fuel_needed;
    store.set_fuel(out.fuel_needed);
    out = store.resume();
  }
  if (out.status == wasm::Outcome::Status::OutOfFuel) {
    store.abandon();
    return std::nullopt;
  }
  std::string text = std::to_string(static_cast<int>(out.status)) + out.message + " used " +
                     std::to_string(given - store.fuel());
  for (const wasm::Value& v : out.results) text += " " + std::to_string(v.bits);
  for (const auto& [n, x] : store.exports(*inst)) {
    if (x.kind == wasm::ExternKind::Memory) {
      const auto bytes = store.memory_bytes(x);
      text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (x.kind == wasm::ExternKind::Global) text += " " + std::to_string(store.global_value(x).bits);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = wasm::Module::compile({data, size});
  if (!m) return 0;
  wasm::Store store(small_config());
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
  const std::size_t exports = store.exports(*inst).size();
  for (std::size_t i = 0; i < exports; ++i) {
    if (store.exports(*inst)[i].second.kind != wasm::ExternKind::Func) continue;
    const auto whole = end_of(*m, i, 5'000, false);
    if (!whole) continue;
    if (end_of(*m, i, 5'000, true) != whole)
      throw base::Panic(
          "a call stepped through its fuel stops ended otherwise than the call given its fuel at once");
  }
  return 0;
}
