/*
 * Builds and owns everything a WebAssembly store holds, links modules into it and starts calls.
 * Functions, tables, memories, globals and instances sit in deques in StoreState, and externs and
 * instances refer to them by plain pointer, which stays valid because elements are added only at
 * the end. Instantiation checks limits and imports first, then fills the index spaces in the order
 * later steps read them, copies the active segments and runs the start function. A call puts its
 * arguments on the value stack and enters interpret; one that runs out of fuel must be resumed or
 * abandoned before the next.
 */
#include "ostrel/wasm/store.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cstring>
#include <utility>

#include "ostrel/base/panic.hpp"
#include "runtime.hpp"

namespace ostrel::wasm {
namespace {

Error limit(std::string message) { return {Error::Kind::Limit, std::move(message)}; }
Error unlinkable(std::string message) { return {Error::Kind::Unlinkable, std::move(message)}; }

// Tells whether an extern of this present size and maximum fits what an import asks for. For a
// wanted minimum of 1 and maximum of 10, a size of 2 with maximum 10 fits, while the same size
// with maximum 11, or with none, does not. An import without a maximum accepts either.
bool limits_match(std::uint64_t size, const std::optional<std::uint64_t>& max, const Limits& want) {
  if (size < want.min) return false;
  if (want.max && (!max || *max > *want.max)) return false;
  return true;
}

// The mapping of the last memory this thread let go, kept for the next one it makes. A host that
// runs a fresh instance for every piece of work (a plug-in runs one per band) would otherwise map
// new pages each time, take a fault on every page it fills and unmap them again: zeroing what the
// last instance used costs a fraction of that. Only a mapping of a few megabytes is kept, one per
// thread, so what lies idle stays small.
constexpr std::uint64_t SPARE_MAX_BYTES = 16u << 20;

// Plain data, so that it stays usable while the thread's other objects are destroyed, whatever the
// order: a memory let go after the thread's last cleanup is unmapped at once.
struct SpareMapping {
  std::uint8_t* data = nullptr;
  std::uint64_t mapped = 0;
  std::uint64_t used = 0;  // the bytes the memory had: what must read as zero again
  // Set once the thread's cleanup has run; from then on ~MemoryInst unmaps instead of parking.
  bool closed = false;
};

thread_local SpareMapping spare;

// Unmaps the parked mapping at thread end. It must also clear the pointer and set closed, because
// a memory destroyed later on the same thread still reads spare.
struct SpareCleanup {
  ~SpareCleanup() {
    if (spare.data) munmap(spare.data, spare.mapped);
    spare = {nullptr, 0, 0, true};
  }
};

thread_local SpareCleanup spare_cleanup;

// Moves the parked mapping into mem if it is long enough. mem.data must be null, since it is
// overwritten, and the caller still has to set mem.bytes. mem.mapped may come out larger than
// asked, which lets grow extend the memory later without a system call.
bool take_spare(MemoryInst& mem, std::uint64_t bytes) {
  if (!spare.data || spare.mapped < bytes) return false;
  // From used onward the mapping already reads as zero: each owner could write only below its own
  // size, and that part is cleared here at the next handover.
  std::memset(spare.data, 0, spare.used);
  mem.data = std::exchange(spare.data, nullptr);
  mem.mapped = std::exchange(spare.mapped, 0);
  spare.used = 0;
  return true;
}

// Prepares an empty MemoryInst. A memory of zero pages gets no mapping and keeps data null until
// grow makes one; on failure data is null too, so the destructor has nothing to release.
std::expected<void, Error> make_memory(MemoryInst& mem, const MemoryType& type, std::uint64_t limit_bytes) {
  mem.max_pages = type.limits.max;
  mem.limit_bytes = limit_bytes;
  const std::uint64_t bytes = type.limits.min * PAGE_BYTES;
  if (bytes > limit_bytes)
    return std::unexpected(limit(fmt::format("a memory of {} bytes exceeds the limit of {} bytes", bytes, limit_bytes)));
  if (bytes > 0 && !take_spare(mem, bytes)) {
    // Anonymous pages read as zero, as a new memory must, and take physical memory only once
    // touched.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return std::unexpected(limit(fmt::format("cannot map a memory of {} bytes", bytes)));
    mem.data = static_cast<std::uint8_t*>(p);
    mem.mapped = bytes;
  }
  mem.bytes = bytes;
  return {};
}

// Fills a new table with 0, the same bits eval gives for a null reference.
std::expected<void, Error> make_table(TableInst& t, const TableType& type, std::uint64_t limit_elements) {
  t.element = type.element;
  t.max = type.limits.max;
  if (type.limits.min > limit_elements)
    return std::unexpected(
        limit(fmt::format("a table of {} elements exceeds the limit of {}", type.limits.min, limit_elements)));
  // A size within the store's limit can still fail to allocate, and that becomes a Limit error for
  // the caller instead of an exception.
  try {
    t.elems.assign(type.limits.min, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(limit(fmt::format("cannot allocate a table of {} elements", type.limits.min)));
  }
  return {};
}

// Gives the raw bits of a constant expression, read from its last instruction alone: the address
// of a FuncInst for a function index, the present value for a global index, 0 for a null
// reference, otherwise the literal itself. The functions and globals it names must already be in
// inst.
std::uint64_t eval(const ConstExpr& e, const InstanceData& inst) {
  const ConstInstr& in = e.back();
  switch (in.op) {
    case 0xd2: return reinterpret_cast<std::uintptr_t>(inst.funcs[in.value]);
    case 0x23: return inst.globals[in.value]->value;
    case 0xd0: return 0;
    default: return in.value;
  }
}

}  // namespace

// Parks the mapping for the thread's next memory or unmaps it. The first one parked wins: while
// the slot is taken, further memories are unmapped.
MemoryInst::~MemoryInst() {
  if (!data) return;
  // The bound compares the mapping, not the size in use. It is 16,777,216 bytes, so 256 pages of
  // 65,536 bytes are still kept and 257 are not.
  if (mapped > SPARE_MAX_BYTES || spare.data || spare.closed) {
    munmap(data, mapped);
    return;
  }
  (void)&spare_cleanup;  // makes sure the thread unmaps it at its end
  spare.data = data;
  spare.mapped = mapped;
  // Records the size in use and not the mapped length, so that take_spare clears no more than it
  // has to.
  spare.used = bytes;
}

// With a store bound of 10 pages and 2 in use, growing by 9 gives -1 and changes nothing, while
// growing by 8 returns 2 and leaves 10.
std::int64_t MemoryInst::grow(std::uint64_t pages) {
  const std::uint64_t old_pages = bytes / PAGE_BYTES;
  const std::uint64_t cap = std::min(max_pages.value_or(MAX_PAGES), limit_bytes / PAGE_BYTES);
  // Testing pages alone first keeps the sum from wrapping when a huge count is asked for.
  if (pages > cap || old_pages + pages > cap) return -1;
  const std::uint64_t want = (old_pages + pages) * PAGE_BYTES;
  if (!data && take_spare(*this, want)) {
    bytes = want;
    return static_cast<std::int64_t>(old_pages);
  }
  // A mapping taken from the spare may already be long enough; then only the size in use moves,
  // over bytes that read as zero.
  if (want > mapped) {
    // mremap may move the mapping, so a pointer or span taken before a growth can be stale after
    // it. If it fails, the old mapping and the fields stay as they were.
    void* p = data ? mremap(data, mapped, want, MREMAP_MAYMOVE)
                   : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return -1;
    data = static_cast<std::uint8_t*>(p);
    mapped = want;
  }
  bytes = want;
  return static_cast<std::int64_t>(old_pages);
}

Store::Store(StoreConfig config) : state_(std::make_unique<StoreState>()) {
  state_->config = config;
  // Reserving up front means that pushing frames up to this count does not move them.
  state_->frames.reserve(static_cast<std::size_t>(config.max_call_depth) + 2);
  state_->stack.resize(std::min(config.stack_slots_initial, config.stack_slots_max));
}

Store::~Store() = default;

void Store::set_fuel(std::uint64_t fuel) noexcept { state_->fuel = fuel; }
std::uint64_t Store::fuel() const noexcept { return state_->fuel; }

// Adds a function with no code pointer, which is how call tells a host function from a compiled
// one.
Extern Store::add_host_function(FuncType type, HostFunction function) {
  StoreState& s = *state_;
  // The type lives in a host module of its own, so that call_indirect compares it by value.
  auto& f = s.funcs.emplace_back();
  auto holder = std::make_shared<FuncType>(std::move(type));
  f.type = holder.get();
  // The closure shares ownership of the type, so the plain pointer in f.type lives as long as
  // f.host does.
  f.host = [holder, fn = std::move(function)](std::span<const std::uint64_t> a, std::span<std::uint64_t> r) {
    return fn(a, r);
  };
  return {ExternKind::Func, &f};
}

Extern Store::add_global(GlobalType type, Value value) {
  auto& g = state_->globals.emplace_back();
  g.type = type;
  g.value = value.bits;
  return {ExternKind::Global, &g};
}

std::expected<Extern, Error> Store::add_table(TableType type) {
  StoreState& s = *state_;
  if (s.table_count >= s.config.limits.tables) return std::unexpected(limit("too many tables in the store"));
  auto& t = s.tables.emplace_back();
  if (auto made = make_table(t, type, s.config.limits.table_elements); !made) return std::unexpected(made.error());
  // Counted only once made, so a refused table does not use up the limit.
  ++s.table_count;
  return Extern{ExternKind::Table, &t};
}

std::expected<Extern, Error> Store::add_memory(MemoryType type) {
  StoreState& s = *state_;
  if (s.memory_count >= s.config.limits.memories) return std::unexpected(limit("too many memories in the store"));
  auto& mem = s.memories.emplace_back();
  if (auto made = make_memory(mem, type, s.config.limits.memory_bytes); !made) return std::unexpected(made.error());
  ++s.memory_count;
  return Extern{ExternKind::Memory, &mem};
}

const FuncType& Store::func_type(Extern func) const { return *static_cast<FuncInst*>(func.handle)->type; }

// Reports the present size as the minimum, not the declared one, just as import matching in
// instantiate does. memory_type follows the same rule.
TableType Store::table_type(Extern table) const {
  const auto* t = static_cast<TableInst*>(table.handle);
  return {t->element, {t->elems.size(), t->max}};
}

MemoryType Store::memory_type(Extern memory) const {
  const auto* m = static_cast<MemoryInst*>(memory.handle);
  return {{m->bytes / PAGE_BYTES, m->max_pages}};
}

GlobalType Store::global_type(Extern global) const { return static_cast<GlobalInst*>(global.handle)->type; }

Value Store::global_value(Extern global) const {
  const auto* g = static_cast<GlobalInst*>(global.handle);
  return {g->type.type, g->value};
}

// The span covers the size in use. Take it again after anything that may grow the memory, since
// both address and length can change.
std::span<std::uint8_t> Store::memory_bytes(Extern memory) const {
  auto* m = static_cast<MemoryInst*>(memory.handle);
  return {m->data, static_cast<std::size_t>(m->bytes)};
}

std::optional<Extern> Store::find_export(const InstanceData* instance, std::string_view name) const {
  for (const auto& [n, e] : instance->exports)
    if (n == name) return e;
  return std::nullopt;
}

const std::vector<std::pair<std::string, Extern>>& Store::exports(const InstanceData* instance) const {
  return instance->exports;
}

// Refusals up to the point where the instance is added leave the store as it was. A failure after
// that keeps what was made, because an imported table may already hold addresses of the new
// functions. The returned pointer belongs to the store.
std::expected<InstanceData*, Error> Store::instantiate(std::shared_ptr<const Module> module,
                                                       std::span<const Extern> imports) {
  StoreState& s = *state_;
  if (s.suspended) base::panic("a store cannot instantiate while a call is suspended");
  const ModuleData& m = module->data();
  if (s.instance_count >= s.config.limits.instances)
    return std::unexpected(limit(fmt::format("the store holds its limit of {} instances", s.config.limits.instances)));
  if (imports.size() != m.imports.size())
    return std::unexpected(unlinkable(fmt::format("the module needs {} imports, {} given", m.imports.size(), imports.size())));
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const Module::Import& im = m.imports[i];
    const Extern& ex = imports[i];
    // The kind is compared before the handle is cast, as the handle is an untyped pointer and the
    // kind alone says what it points to.
    bool ok = ex.kind == im.kind && ex.handle;
    if (ok) {
      switch (im.kind) {
        case ExternKind::Func:
          // Compared by value, since the function may come from another module with its own list
          // of types.
          ok = *static_cast<FuncInst*>(ex.handle)->type == m.types[im.type_index];
          break;
        case ExternKind::Table: {
          const auto* t = static_cast<TableInst*>(ex.handle);
          ok = t->element == im.table.element && limits_match(t->elems.size(), t->max, im.table.limits);
          break;
        }
        case ExternKind::Memory: {
          const auto* mem = static_cast<MemoryInst*>(ex.handle);
          ok = limits_match(mem->bytes / PAGE_BYTES, mem->max_pages, im.memory.limits);
          break;
        }
        case ExternKind::Global: {
          const auto* g = static_cast<GlobalInst*>(ex.handle);
          ok = g->type.type == im.global.type && g->type.is_mutable == im.global.is_mutable;
          break;
        }
      }
    }
    if (!ok) return std::unexpected(unlinkable(fmt::format("incompatible import type for `{}.{}`", im.module, im.name)));
  }
  // Imported tables and memories already count toward the store, so only the module's own are
  // added.
  const std::size_t new_tables = m.tables.size() - m.imported_tables;
  const std::size_t new_memories = m.memories.size() - m.imported_memories;
  if (s.table_count + new_tables > s.config.limits.tables)
    return std::unexpected(limit(fmt::format("the store holds its limit of {} tables", s.config.limits.tables)));
  if (s.memory_count + new_memories > s.config.limits.memories)
    return std::unexpected(limit(fmt::format("the store holds its limit of {} memories", s.config.limits.memories)));

  // Sizes the store refuses are found before anything is made, so that a refusal costs nothing.
  for (std::size_t i = m.imported_memories; i < m.memories.size(); ++i) {
    const std::uint64_t bytes = m.memories[i].limits.min * PAGE_BYTES;
    if (bytes > s.config.limits.memory_bytes)
      return std::unexpected(limit(
          fmt::format("a memory of {} bytes exceeds the limit of {} bytes", bytes, s.config.limits.memory_bytes)));
  }
  for (std::size_t i = m.imported_tables; i < m.tables.size(); ++i) {
    if (m.tables[i].limits.min > s.config.limits.table_elements)
      return std::unexpected(limit(fmt::format("a table of {} elements exceeds the limit of {}",
                                               m.tables[i].limits.min, s.config.limits.table_elements)));
  }

  InstanceData& inst = s.instances.emplace_back();
  ++s.instance_count;
  // The functions made below point into the module's types and code, so the instance has to keep
  // the module alive.
  inst.module = module;
  inst.m = &m;
  // Imports go in first because WebAssembly numbers them before the module's own definitions in
  // each index space.
  for (std::size_t i = 0; i < imports.size(); ++i) {
    void* h = imports[i].handle;
    switch (m.imports[i].kind) {
      case ExternKind::Func: inst.funcs.push_back(static_cast<FuncInst*>(h)); break;
      case ExternKind::Table: inst.tables.push_back(static_cast<TableInst*>(h)); break;
      case ExternKind::Memory: inst.memories.push_back(static_cast<MemoryInst*>(h)); break;
      case ExternKind::Global: inst.globals.push_back(static_cast<GlobalInst*>(h)); break;
    }
  }
  for (std::size_t i = 0; i < m.funcs.size(); ++i) {
    const CompiledFunc& c = m.funcs[i];
    FuncInst& f = s.funcs.emplace_back();
    f.type = &m.types[c.type_index];
    f.module = &m;
    f.instance = &inst;
    f.code = &c;
    f.entry = m.code.data() + c.code;
    f.canonical = m.canonical[c.type_index];
    inst.funcs.push_back(&f);
  }
  for (std::size_t i = m.imported_tables; i < m.tables.size(); ++i) {
    TableInst& t = s.tables.emplace_back();
    if (auto made = make_table(t, m.tables[i], s.config.limits.table_elements); !made) return std::unexpected(made.error());
    ++s.table_count;
    inst.tables.push_back(&t);
  }
  for (std::size_t i = m.imported_memories; i < m.memories.size(); ++i) {
    MemoryInst& mem = s.memories.emplace_back();
    if (auto made = make_memory(mem, m.memories[i], s.config.limits.memory_bytes); !made)
      return std::unexpected(made.error());
    ++s.memory_count;
    inst.memories.push_back(&mem);
  }
  // Globals are added one at a time, so an initializer can read those before it. Functions must
  // already be in place, as an initializer may refer to one.
  for (const GlobalDef& g : m.global_defs) {
    GlobalInst& gi = s.globals.emplace_back();
    gi.type = g.type;
    gi.value = eval(g.init, inst);
    inst.globals.push_back(&gi);
  }
  for (const Module::Export& e : m.exports) {
    void* h = nullptr;
    switch (e.kind) {
      case ExternKind::Func: h = inst.funcs[e.index]; break;
      case ExternKind::Table: h = inst.tables[e.index]; break;
      case ExternKind::Memory: h = inst.memories[e.index]; break;
      case ExternKind::Global: h = inst.globals[e.index]; break;
    }
    inst.exports.emplace_back(e.name, Extern{e.kind, h});
  }
  // Each instance gets its own copy of the element values, since references are addresses that
  // belong to this instance.
  inst.elems.resize(m.elems.size());
  for (std::size_t i = 0; i < m.elems.size(); ++i) {
    auto& items = inst.elems[i];
    items.reserve(m.elems[i].items.size());
    for (const ConstExpr& item : m.elems[i].items) items.push_back(eval(item, inst));
  }
  inst.data_dropped.assign(m.datas.size(), 0);

  for (std::size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& e = m.elems[i];
    if (e.mode == SegmentMode::Active) {
      // Cutting the offset to 32 unsigned bits makes an i32 of -1 mean 4,294,967,295, which then
      // fails the bounds check instead of counting backwards.
      const std::uint64_t offset = static_cast<std::uint32_t>(eval(e.offset, inst));
      if (!table_init(*inst.tables[e.table], inst.elems[i], offset, 0, inst.elems[i].size()))
        return std::unexpected(Error{Error::Kind::Trap, "out of bounds table access"});
    }
    // Clearing marks the segment as dropped. Only passive ones stay available to the code.
    if (e.mode != SegmentMode::Passive) inst.elems[i].clear();
  }
  for (std::size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& d = m.datas[i];
    if (d.mode != SegmentMode::Active) continue;
    const std::uint64_t offset = static_cast<std::uint32_t>(eval(d.offset, inst));
    if (!memory_init(*inst.memories[d.memory], d.bytes, false, offset, 0, d.bytes.size()))
      return std::unexpected(Error{Error::Kind::Trap, "out of bounds memory access"});
    // A flag is needed here, because the bytes belong to the shared constant module and cannot be
    // cleared.
    inst.data_dropped[i] = 1;
  }
  if (m.start) {
    Outcome out = call({ExternKind::Func, inst.funcs[*m.start]}, {});
    switch (out.status) {
      case Outcome::Status::Finished: break;
      case Outcome::Status::OutOfFuel:
        // The caller gets no instance to resume, so the stopped start function is given up and the
        // store can take calls again.
        abandon();
        return std::unexpected(Error{Error::Kind::OutOfFuel, "out of fuel"});
      case Outcome::Status::Trap:
      case Outcome::Status::HostTrap:
        return std::unexpected(Error{Error::Kind::Trap, std::move(out.message)});
    }
  }
  return &inst;
}

// Runs a function until it finishes, traps or stops for fuel. Misuse by the embedder, such as
// wrong argument types or a call still suspended, panics; failures of the running code come back
// in the Outcome.
Outcome Store::call(Extern func, std::span<const Value> args) {
  StoreState& s = *state_;
  if (s.suspended) base::panic("a store cannot start a call while another is suspended");
  if (func.kind != ExternKind::Func || !func.handle) base::panic("the called extern is not a function");
  FuncInst* f = static_cast<FuncInst*>(func.handle);
  const FuncType& t = *f->type;
  if (args.size() != t.params.size()) base::panic("a call gives the wrong number of arguments");
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].type != t.params[i]) base::panic("a call gives an argument of the wrong type");
  // A host function runs directly, without frames or the value stack, so it cannot leave the store
  // suspended.
  if (!f->code) {
    std::vector<std::uint64_t> a(args.size()), r(t.results.size());
    for (std::size_t i = 0; i < args.size(); ++i) a[i] = args[i].bits;
    Outcome out;
    if (auto failed = f->host(a, r)) {
      out.status = Outcome::Status::HostTrap;
      out.message = std::move(*failed);
      return out;
    }
    for (std::size_t i = 0; i < r.size(); ++i) out.results.push_back({t.results[i], r[i]});
    return out;
  }
  // Arguments and results share the bottom of the value stack, so it must hold the longer list.
  const std::size_t need = std::max(args.size(), t.results.size());
  if (need > s.stack.size()) {
    if (need > s.config.stack_slots_max) {
      Outcome out;
      out.status = Outcome::Status::Trap;
      out.message = "call stack exhausted";
      return out;
    }
    s.stack.resize(need);
  }
  for (std::size_t i = 0; i < args.size(); ++i) s.stack[i] = args[i].bits;
  s.entry = f;
  // Resetting the whole call state here is what lets a call follow one that trapped or was
  // abandoned.
  s.frames.clear();
  s.pc = ENTRY_CODE;
  s.fp = 0;
  s.instance = nullptr;
  return interpret(s);
}

Outcome Store::resume() {
  StoreState& s = *state_;
  if (!s.suspended) base::panic("no call is suspended");
  return interpret(s);
}

bool Store::suspended() const noexcept { return state_->suspended; }

// Drops a suspended call. The value stack, pc and fp may keep old contents, as call sets what it
// needs before running.
void Store::abandon() noexcept {
  state_->suspended = false;
  state_->frames.clear();
}

}  // namespace ostrel::wasm
