/*
 * Loads plug-in modules and runs their exports under a fuel and a time budget. Plugin::load
 * compiles the bytes, starts a temporary instance, asks it for its ABI version and manifest, and
 * checks the types of the remaining exports. It works through instantiate, func and call, in that
 * order: func vouches for an export's type before call runs it. call hands out fuel in slices and
 * looks at the Deadline between them, so a long-running guest is stopped by whichever budget ends
 * first.
 */
#include "runtime.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/wasm/module.hpp"

namespace ostrel::plugins {
namespace {

using wasm::ValType;

constexpr std::uint32_t ABI_VERSION = 1;

// What a plug-in module may declare.
wasm::ModuleLimits module_limits() {
  wasm::ModuleLimits l;
  l.globals = 1'000;
  l.functions = 10'000;
  l.tables = 100;
  l.element_segments = 1'000;
  l.memories = 1;
  l.data_segments = 1'000;
  l.params = 32;
  l.results = 32;
  l.min_average_body_bytes = 40;
  l.body_bytes_floor = 1'000;
  return l;
}

// Memory size and call depth follow the plug-in's limits; the other bounds are the same for all.
wasm::StoreConfig store_config(const PluginLimits& limits) {
  wasm::StoreConfig c;
  c.limits.memory_bytes = limits.max_memory_bytes;
  c.limits.table_elements = 100'000;
  c.limits.instances = 1;
  c.limits.tables = 4;
  c.limits.memories = 1;
  // Bounded before the cast to 32 bits: a limit of 2^32 becomes 4294967295, where a bare cast
  // would give 0. Anything below 16 is raised to 16.
  c.max_call_depth = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(limits.max_call_depth, 16, UINT32_MAX));
  c.stack_slots_initial = 1'000;
  c.stack_slots_max = 1'000'000;
  return c;
}

Error abi(std::string detail) { return {Error::Kind::Abi, std::move(detail)}; }

const wasm::FuncType& type_i32() {
  static const wasm::FuncType t{{}, {ValType::I32}};
  return t;
}
const wasm::FuncType& type_i64() {
  static const wasm::FuncType t{{}, {ValType::I64}};
  return t;
}

}  // namespace

// The cap of 2^40 ms, about 34 years, keeps the sum within the clock's range, so a huge value acts
// as no limit instead of overflowing.
Deadline::Deadline(std::uint64_t ms)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1ull << 40))),
      slot_(std::make_shared<Slot>()) {}

// An error already recorded is returned even if time is left. The inner block releases the lock
// before abort is called, since abort takes the same one. Running out of time is recorded too, so
// later checks give the same answer.
std::expected<void, Error> Deadline::check() const {
  {
    const std::lock_guard lock(slot_->lock);
    if (slot_->first) return std::unexpected(*slot_->first);
  }
  if (std::chrono::steady_clock::now() < deadline_) return {};
  Error e{Error::Kind::Budget, "time budget"};
  abort(e);
  return std::unexpected(std::move(e));
}

// The first error stays; later ones are dropped.
void Deadline::abort(const Error& error) const {
  const std::lock_guard lock(slot_->lock);
  if (!slot_->first) slot_->first = error;
}

// Running out of fuel is a budget matter; any other engine error counts as a trap.
Error wasm_err(const wasm::Error& error) {
  if (error.kind == wasm::Error::Kind::OutOfFuel) return {Error::Kind::Budget, "instruction budget"};
  return {Error::Kind::Trapped, error.message};
}

// Gives a fresh store and instance with the exported memory looked up. The import list is empty,
// which fits because Plugin::load refuses modules that import anything.
std::expected<Live, Error> instantiate(const Plugin& plugin, const Deadline& deadline) {
  if (auto ok = deadline.check(); !ok) return std::unexpected(ok.error());
  Live live;
  live.store = std::make_unique<wasm::Store>(store_config(plugin.limits()));
  // Fuel must be set before instantiation, because a module's start function runs during it.
  live.store->set_fuel(plugin.limits().fuel);
  auto inst = live.store->instantiate(plugin.module(), {});
  if (!inst) return std::unexpected(wasm_err(inst.error()));
  live.instance = *inst;
  const auto mem = live.store->find_export(live.instance, "memory");
  if (!mem || mem->kind != wasm::ExternKind::Memory)
    return std::unexpected(abi("the module must export its linear memory as `memory`"));
  live.memory = *mem;
  return live;
}

// Finds an exported function and demands exactly the given type. Callers depend on this when they
// pass arguments and read results by index without checking again.
std::expected<wasm::Extern, Error> func(const Live& live, std::string_view name, const wasm::FuncType& type) {
  const auto f = live.store->find_export(live.instance, name);
  if (!f) return std::unexpected(abi(fmt::format("export `{}`: the module does not export it", name)));
  if (f->kind != wasm::ExternKind::Func)
    return std::unexpected(abi(fmt::format("export `{}`: it is a {}, not a function", name, wasm::kind_name(f->kind))));
  const wasm::FuncType& have = live.store->func_type(*f);
  if (have != type)
    return std::unexpected(
        abi(fmt::format("export `{}`: its type is {}, expected {}", name, wasm::describe(have), wasm::describe(type))));
  return *f;
}

// Runs one export on at most `budget` fuel, handed out in slices. A budget of two and a half
// slices is spent as one, one and a half; if the guest then pauses once more, nothing remains and
// the call fails. Time is checked only between slices, so one under way always runs to its end or
// its pause.
std::expected<std::vector<wasm::Value>, Error> call(const Plugin& plugin, Live& live, wasm::Extern f,
                                                    std::span<const wasm::Value> args, std::uint64_t budget,
                                                    const Deadline& deadline) {
  (void)plugin;
  wasm::Store& store = *live.store;
  std::uint64_t slice = std::min(budget, FUEL_SLICE);
  std::uint64_t remaining = budget - slice;
  store.set_fuel(slice);
  wasm::Outcome out = store.call(f, args);
  for (;;) {
    switch (out.status) {
      case wasm::Outcome::Status::Finished:
        return std::move(out.results);
      case wasm::Outcome::Status::HostTrap:
        return std::unexpected(Error{Error::Kind::Trapped, "unexpected host trap"});
      case wasm::Outcome::Status::Trap:
        return std::unexpected(Error{Error::Kind::Trapped, std::move(out.message)});
      case wasm::Outcome::Status::OutOfFuel:
        break;
    }
    // Also stops when the next step needs more than all that is left, as resuming could not get
    // past it. Both failure paths abandon the paused call, since no resume will follow.
    if (remaining == 0 || out.fuel_needed > remaining) {
      store.abandon();
      return std::unexpected(Error{Error::Kind::Budget, "instruction budget"});
    }
    if (auto ok = deadline.check(); !ok) {
      store.abandon();
      return std::unexpected(ok.error());
    }
    // A step may need more than a usual slice, so the larger of the two is taken. The test above
    // ensures that `remaining` covers that need.
    slice = std::min(std::max(out.fuel_needed, FUEL_SLICE), remaining);
    store.set_fuel(slice);
    remaining -= slice;
    out = store.resume();
  }
}

// Goes from cheap checks to costly ones and returns the first failure. The ABI version is settled
// before the manifest is requested, as the meaning of the other exports depends on it.
std::expected<Plugin, Error> Plugin::load(std::span<const std::uint8_t> bytes, const PluginLimits& limits) {
  if (bytes.size() > limits.max_module_bytes)
    return std::unexpected(
        Error{Error::Kind::InvalidModule, fmt::format("module is {} bytes (limit {})", bytes.size(), limits.max_module_bytes)});
  static constexpr std::uint8_t MAGIC[] = {0x00, 0x61, 0x73, 0x6d};
  // The length is tested first because std::equal reads four bytes without knowing where the input
  // ends.
  if (bytes.size() < 4 || !std::equal(MAGIC, MAGIC + 4, bytes.begin()))
    return std::unexpected(Error{Error::Kind::InvalidModule, "not a WebAssembly binary (missing \\0asm header)"});
  auto module = wasm::Module::compile(bytes, module_limits());
  if (!module) return std::unexpected(Error{Error::Kind::InvalidModule, module.error().message});
  if (!(*module)->imports().empty()) {
    const auto& im = (*module)->imports().front();
    return std::unexpected(abi(fmt::format(
        "the module imports `{}.{}`, but plug-ins get no host imports (no WASI, files or network)", im.module, im.name)));
  }
  Plugin p;
  p.limits_ = limits;
  p.module_bytes_ = bytes.size();
  p.module_ = std::move(*module);

  // One deadline spans the instantiation and both calls below, whereas each of them gets the full
  // fuel anew.
  const Deadline deadline(limits.time_ms);
  auto live = instantiate(p, deadline);
  if (!live) return std::unexpected(live.error());
  auto version_fn = func(*live, "qv_abi_version", type_i32());
  if (!version_fn) return std::unexpected(version_fn.error());
  auto version = call(p, *live, *version_fn, {}, limits.fuel, deadline);
  if (!version) return std::unexpected(version.error());
  // Index 0 exists because func has confirmed a single i32 result.
  if ((*version)[0].as_u32() != ABI_VERSION)
    return std::unexpected(abi(fmt::format("qv_abi_version returned {}; this host implements version {}",
                                           (*version)[0].as_i32(), ABI_VERSION)));
  auto manifest_fn = func(*live, "qv_manifest", type_i64());
  if (!manifest_fn) return std::unexpected(manifest_fn.error());
  auto located = call(p, *live, *manifest_fn, {}, limits.fuel, deadline);
  if (!located) return std::unexpected(located.error());
  // One 64-bit result carries two numbers, the offset in the low half and the length in the high
  // half: 0x0000004000000400 means 64 bytes at offset 1024.
  const std::uint64_t word = (*located)[0].bits;
  const std::uint64_t offset = word & 0xffffffffu;
  const std::uint64_t length = word >> 32;
  if (length > MAX_MANIFEST_BYTES)
    return std::unexpected(
        Error{Error::Kind::Manifest, fmt::format("manifest is {} bytes (limit {})", length, MAX_MANIFEST_BYTES)});
  // Taken after the call, since the guest may have grown its memory while running.
  const std::span<std::uint8_t> mem = live->bytes();
  // Both parts are below 2^32 and are added in 64 bits, so the sum cannot wrap around.
  if (offset + length > mem.size()) return std::unexpected(abi("qv_manifest points outside memory"));
  auto manifest = Manifest::parse(mem.subspan(offset, length));
  if (!manifest) return std::unexpected(manifest.error());
  p.manifest_ = std::move(*manifest);
  // qv_alloc and qv_filter are not run here; checking their types now makes an unsuitable module
  // fail at load instead of at first use.
  if (auto f = func(*live, "qv_alloc", {{ValType::I32}, {ValType::I32}}); !f) return std::unexpected(f.error());
  if (auto f = func(*live, "qv_filter", {std::vector<ValType>(8, ValType::I32), {ValType::I32}}); !f)
    return std::unexpected(f.error());
  // The instance used for the questions ends here; the plug-in keeps the compiled module, the
  // limits and the manifest.
  return p;
}

}  // namespace ostrel::plugins
