// The interpreter: direct threading over the compiled word stream. Every handler ends by jumping
// straight to the next instruction's handler through the label table, so there is no central
// switch; operands are frame slots, so no handler moves a stack pointer. The machine state that
// changes from call to call (the current instance's memory, globals and functions) is kept in
// locals and reloaded only when a call, a return or memory.grow may have changed it.
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ops.hpp"
#include "runtime.hpp"

namespace ostrel::wasm {

// The code a run starts on: call_entry with argument base 0, then halt. call_entry is two words
// long, so both ways out of it, the return address do_call saves for a compiled function and the
// step past a host function, land on the halt at index 2.
const std::uint32_t ENTRY_CODE[] = {op_word(Op::call_entry), 0, op_word(Op::halt)};

namespace {

// A slot holds an f32 in its low 32 bits, and the upper half is dropped here. memcpy carries the
// bit pattern over without a numeric conversion.
inline float as_f32(std::uint64_t v) {
  const std::uint32_t b = static_cast<std::uint32_t>(v);
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline double as_f64(std::uint64_t v) {
  double f;
  std::memcpy(&f, &v, 8);
  return f;
}
// The 32-bit pattern widens to 64 bits with zeros on top, so an f32 result leaves the upper half
// of its slot clear.
inline std::uint64_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline std::uint64_t bits(double f) {
  std::uint64_t b;
  std::memcpy(&b, &f, 8);
  return b;
}

// min and max: NaN in gives NaN out (a + b keeps the NaN's payload, quieted), and -0 is below +0.
template <typename F>
inline F wasm_min(F a, F b) {
  if (a != a || b != b) return a + b;
  // Equal operands may still be -0 and +0, which compare as equal. For (+0, -0) signbit(a) is
  // false and b, the -0, is returned; for (-0, +0) it is a.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename F>
inline F wasm_max(F a, F b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// The rounding operators quiet a signalling NaN, as arithmetic does; libm may hand it back as it is.
template <typename F, typename R>
inline F rounded(F x, R round) {
  if (x != x) return x + x;
  return round(x);
}

// Converts a float to an integer without a trap: NaN gives 0 and values outside the range give the
// nearest limit. The bound tests must come before the cast, because C++ leaves an out-of-range
// conversion undefined. For int32 from f32, lo is -2147483904, the next float below -2^31, so
// -2^31 itself still converts; for unsigned targets lo is -1, so -0.5 truncates to 0.
template <typename I, typename F>
inline I saturate(F x, F lo, F hi) {
  // lo and hi are the exclusive bounds of the values that truncate into I.
  if (x != x) return 0;
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// A host function: its results take the place of its arguments. True, with the message, when it
// traps. Kept out of the dispatch loop, whose handlers hold no objects with destructors.
[[gnu::noinline]] bool call_host(const FuncInst& f, std::uint64_t* slots, std::string& message) {
  // The arguments are copied out first, since the host writes its results into the same slots and
  // could otherwise overwrite an argument it has yet to read.
  const std::vector<std::uint64_t> args(slots, slots + f.type->params.size());
  std::optional<std::string> failed = f.host(args, {slots, f.type->results.size()});
  if (!failed) return false;
  message = std::move(*failed);
  return true;
}

constexpr char OOB_MEMORY[] = "out of bounds memory access";
constexpr char OOB_TABLE[] = "out of bounds table access";

}  // namespace

// Copies n references from a segment into the table, or returns false with the table untouched.
// interpret passes 32-bit values, so the 64-bit sums cannot wrap. A dropped segment is an empty
// vector: n = 0 at s = 0 passes the segment test, n = 1 does not.
bool table_init(TableInst& t, const std::vector<std::uint64_t>& elems, std::uint64_t d, std::uint64_t s,
                std::uint64_t n) {
  if (s + n > elems.size() || d + n > t.elems.size()) return false;
  std::copy_n(elems.begin() + static_cast<std::ptrdiff_t>(s), n, t.elems.begin() + static_cast<std::ptrdiff_t>(d));
  return true;
}

// The memory counterpart of table_init. Dropping is a flag here because the bytes belong to the
// module, so a dropped segment counts as size 0 whatever it still holds.
bool memory_init(MemoryInst& mem, const std::vector<std::uint8_t>& data, bool dropped, std::uint64_t d,
                 std::uint64_t s, std::uint64_t n) {
  const std::uint64_t size = dropped ? 0 : data.size();
  if (s + n > size || d + n > mem.bytes) return false;
  // With n = 0 either pointer may be null, for example for an empty segment, and memcpy does not
  // accept null even for zero bytes.
  if (n) std::memcpy(mem.data + d, data.data() + s, n);
  return true;
}

// Runs the store's machine from the saved pc, fp, instance and fuel until it halts, traps or runs
// out of fuel, so the same entry point serves a fresh call and a resumed one. Word 0 of an
// instruction is its opcode; the words after it are slot numbers, immediates, jump offsets and
// fuel costs, in an order fixed per opcode. A handler that does not jump must advance pc by
// exactly its own length before NEXT. Arguments and results pass through the slots of s.stack.
Outcome interpret(StoreState& s) {
  static const void* const LABELS[] = {
#define OSTREL_LABEL(n) &&L_##n,
#define OSTREL_LABEL_IMM(n) &&L_##n##_imm,
#define OSTREL_LABEL_BR(n) &&L_br_##n, &&L_br_##n##_imm,
#define OSTREL_LABEL_FIMM(n) &&L_##n##_imm, &&L_##n##_rimm,
#define OSTREL_LABEL_ADD_BR(n) &&L_br_add_##n, &&L_br_add_##n##_imm, &&L_br_add2_##n, &&L_br_add2_##n##_imm,
#define OSTREL_LABEL_FBR(n)                                                                       \
  &&L_br_f32_##n, &&L_br_f32_##n##_imm, &&L_br_f64_##n, &&L_br_f64_##n##_imm, &&L_br_f32_abs_##n, \
      &&L_br_f32_abs_##n##_imm, &&L_br_f64_abs_##n, &&L_br_f64_abs_##n##_imm,
#define OSTREL_LABEL_RMW(n) &&L_##n##_rmw_l, &&L_##n##_rmw_r, &&L_##n##_rmw_li, &&L_##n##_rmw_ri,
#define OSTREL_LABEL_KEPT(n) &&L_##n##_xa, &&L_##n##_xb, &&L_##n##_imm_x, &&L_##n##_rimm_x,
      OSTREL_WASM_BASIC_OPS(OSTREL_LABEL) OSTREL_WASM_LOAD_OPS(OSTREL_LABEL) OSTREL_WASM_STORE_OPS(
          OSTREL_LABEL) OSTREL_WASM_UNARY_OPS(OSTREL_LABEL) OSTREL_WASM_BINARY_OPS(OSTREL_LABEL)
          OSTREL_WASM_I32_IMM_BINARY(OSTREL_LABEL_IMM) OSTREL_WASM_I64_IMM_BINARY(OSTREL_LABEL_IMM)
              OSTREL_WASM_BRANCH_CMP(OSTREL_LABEL_BR) OSTREL_WASM_FLOAT_IMM_BINARY(OSTREL_LABEL_FIMM)
                  OSTREL_WASM_BRANCH_CMP(OSTREL_LABEL_ADD_BR) OSTREL_WASM_FBRANCH_CMP(OSTREL_LABEL_FBR)
                      OSTREL_WASM_RMW_BINARY(OSTREL_LABEL_RMW) OSTREL_WASM_F32_KEPT_BINARY(OSTREL_LABEL_KEPT)
#undef OSTREL_LABEL
#undef OSTREL_LABEL_IMM
#undef OSTREL_LABEL_BR
#undef OSTREL_LABEL_FIMM
#undef OSTREL_LABEL_ADD_BR
#undef OSTREL_LABEL_FBR
#undef OSTREL_LABEL_RMW
#undef OSTREL_LABEL_KEPT
  };
  // The table is indexed by opcode, so its order must follow the Op enumerators exactly. This
  // assertion compares the number of entries and would not notice two that changed places.
  static_assert(sizeof(LABELS) / sizeof(LABELS[0]) == static_cast<std::size_t>(Op::count_));

  // These locals stand in for fields of s while the loop runs. The exits write fuel back, but pc,
  // fp and instance are saved just when the run is suspended.
  const std::uint32_t* pc = s.pc;
  std::uint64_t* base = s.stack.data();
  std::uint64_t* fp = base + s.fp;
  std::uint64_t fuel = s.fuel;
  // The f32 the last instruction made, where the next one can take it without waiting for its slot.
  float kept = 0.0f;
  InstanceData* inst = s.instance;
  std::uint8_t* mem = nullptr;
  std::uint64_t mem_size = 0;
  GlobalInst* const* globals = nullptr;
  FuncInst* const* funcs = nullptr;
  std::uint64_t needed = 0;
  // Declared outside the handlers because NEXT is a computed goto, which runs no destructors for
  // the scope it leaves; the text moves into the Outcome at the trap exits.
  std::string trap;
  FuncInst* callee = nullptr;
  std::uint32_t argbase = 0;
  std::uint32_t call_size = 0;
  const std::uint32_t max_depth = s.config.max_call_depth;

// Refreshes the cached view of the current instance. It has to follow whatever may switch the
// instance or move its memory, or mem would point into the old buffer and mem_size would give the
// wrong bound. The view covers memory 0, and an instance without memories gets size 0, so an
// access of one byte or more fails its bounds test.
#define OSTREL_RELOAD()                                                     \
  do {                                                                      \
    if (inst) {                                                             \
      if (!inst->memories.empty()) {                                        \
        mem = inst->memories[0]->data;                                      \
        mem_size = inst->memories[0]->bytes;                                \
      } else {                                                              \
        mem = nullptr;                                                      \
        mem_size = 0;                                                       \
      }                                                                     \
      globals = inst->globals.data();                                       \
      funcs = inst->funcs.data();                                           \
    }                                                                       \
  } while (0)

#define NEXT() goto* LABELS[*pc]
#define SLOT(i) fp[pc[i]]
#define U32(i) static_cast<std::uint32_t>(fp[pc[i]])
#define S32(i) static_cast<std::int32_t>(static_cast<std::uint32_t>(fp[pc[i]]))
#define U64(i) fp[pc[i]]
#define S64(i) static_cast<std::int64_t>(fp[pc[i]])
// The low word comes first: two words holding 1 and 2 make 0x0000000200000001. A 64-bit immediate
// therefore takes two words of the instruction.
#define IMM64(i) (static_cast<std::uint64_t>(pc[i]) | (static_cast<std::uint64_t>(pc[(i) + 1]) << 32))
#define TRAP(msg)  \
  do {             \
    trap = (msg);  \
    goto do_trap;  \
  } while (0)
// Takes cost from the fuel, or stops the run with pc still on this instruction. Resuming runs the
// instruction again from its start, so a handler must not change a slot, memory or a frame before
// its charge. With 5 units left and a cost of 7, fuel stays 5 and needed becomes 7; a cost equal
// to the fuel passes and leaves 0.
#define CHARGE(cost)                 \
  do {                               \
    const std::uint64_t c_ = (cost); \
    if (c_ > fuel) [[unlikely]] {    \
      needed = c_;                   \
      goto out_of_fuel;              \
    }                                \
    fuel -= c_;                      \
  } while (0)
// The offset counts words from the start of the current instruction, not from its end, and is
// signed: the word 0xfffffffd goes back 3 words.
#define JUMP(rel) pc += static_cast<std::int32_t>(rel)

  OSTREL_RELOAD();
  NEXT();

  // ---- control
L_halt : {
  // Reads the results from the bottom of the stack. The entry call has argument base 0 and returns
  // put results in the first slots of the callee's frame, so base[0] onwards holds them, in the
  // order of the type's result list.
  s.fuel = fuel;
  s.suspended = false;
  Outcome out;
  const FuncType& t = *s.entry->type;
  out.results.reserve(t.results.size());
  for (std::size_t i = 0; i < t.results.size(); ++i) out.results.push_back({t.results[i], base[i]});
  return out;
}
L_unreachable:
  TRAP("unreachable");
L_mov:
  SLOT(1) = SLOT(2);
  pc += 3;
  NEXT();
L_const32:
  SLOT(1) = pc[2];
  pc += 3;
  NEXT();
L_const64:
  SLOT(1) = IMM64(2);
  pc += 4;
  NEXT();
L_br:
  // Fuel is paid at branches, function entries and bulk operations, not per instruction. The
  // handlers that jump charge first, so a loop cannot go round without passing a charge.
  CHARGE(pc[2]);
  JUMP(pc[1]);
  NEXT();
L_br_if:
  // The two ways have separate costs, pc[3] for the jump and pc[4] for falling through. Either is
  // charged before pc moves, so a stop repeats the test on resuming, with the same slot value.
  if (U32(1)) {
    CHARGE(pc[3]);
    JUMP(pc[2]);
  } else {
    CHARGE(pc[4]);
    pc += 5;
  }
  NEXT();
L_br_ifz:
  if (!U32(1)) {
    CHARGE(pc[3]);
    JUMP(pc[2]);
  } else {
    CHARGE(pc[4]);
    pc += 5;
  }
  NEXT();
L_br_table : {
  std::uint32_t i = U32(1);
  const std::uint32_t n = pc[2];
  // The table has n entries and a default after them at index n, so a larger index is clamped to
  // n. Entries are pairs of offset and cost from word 3 on: with n = 2, an index of 9 uses the
  // pair at pc + 7. The offset is still relative to the br_table itself.
  if (i > n) i = n;
  const std::uint32_t* e = pc + 3 + 2 * i;
  CHARGE(e[1]);
  JUMP(e[0]);
  NEXT();
}
L_ret0:
  goto do_return;
L_ret1:
  // A frame starts at the slot where the caller placed the first argument, so a result written to
  // fp[0] appears in the caller's frame at that same slot.
  fp[0] = SLOT(1);
  goto do_return;
L_retn : {
  const std::uint32_t n = pc[1];
  const std::uint64_t* src = fp + pc[2];
  // src is at or above fp, since the word is unsigned, and the copy runs upward, so an overlapping
  // source slot is read before it is overwritten.
  for (std::uint32_t i = 0; i < n; ++i) fp[i] = src[i];
  goto do_return;
}
do_return : {
  // f refers to the vector's last element, so its fields are read before pop_back ends its life.
  // The last return of a run restores the entry code's pc, which stands on halt.
  const Frame& f = s.frames.back();
  pc = f.ret;
  fp = base + f.fp;
  inst = f.instance;
  s.frames.pop_back();
  OSTREL_RELOAD();
  NEXT();
}
L_call:
  // The call handlers differ in how they find the callee. They leave it, the argument base and
  // their own length in shared locals for do_call, which uses the length to work out the return
  // address.
  callee = funcs[pc[1]];
  argbase = pc[2];
  call_size = 3;
  goto do_call;
L_call_entry:
  callee = s.entry;
  argbase = pc[1];
  call_size = 2;
  goto do_call;
L_call_indirect : {
  const TableInst* t = inst->tables[pc[1]];
  const std::uint32_t i = U32(3);
  if (i >= t->elems.size()) TRAP(fmt::format("undefined element {}", i));
  callee = reinterpret_cast<FuncInst*>(static_cast<std::uintptr_t>(t->elems[i]));
  if (!callee) TRAP(fmt::format("uninitialized element {}", i));
  // Within one module a single number settles the type check, since pc[2] is compared with the
  // callee's canonical type index. Such numbers mean nothing across modules, so a function from
  // another module is compared by its full type.
  if (callee->module == inst->m ? callee->canonical != pc[2] : *callee->type != inst->m->types[pc[2]])
    TRAP("indirect call type mismatch");
  argbase = pc[4];
  call_size = 5;
  goto do_call;
}
do_call : {
  // The callee's frame overlaps the caller's: it begins at the argument slots, so parameters need
  // no copying. With fp at slot 10 and an argument base of 4, parameter 0 is slot 14 of the stack.
  std::uint64_t* nfp = fp + argbase;
  // No compiled code marks a host function. It gets no frame and pays no entry cost, and its
  // results land where its arguments were. The caches are reloaded afterwards because the host may
  // have changed the instance's memory.
  if (!callee->code) {
    if (static_cast<std::size_t>(nfp - base) + callee->type->results.size() > s.stack.size())
      TRAP("call stack exhausted");
    if (call_host(*callee, nfp, trap)) goto host_trap;
    pc += call_size;
    OSTREL_RELOAD();
    NEXT();
  }
  const CompiledFunc* c = callee->code;
  if (s.frames.size() >= max_depth) TRAP("call stack exhausted");
  const std::size_t at = static_cast<std::size_t>(nfp - base);
  if (at + c->frame_slots > s.stack.size()) {
    const std::size_t need = at + c->frame_slots;
    // Growth doubles the stack, or goes straight to what is needed if that is more, and is then
    // cut to the configured maximum. With 1000 slots, a need of 1200 and a maximum of 1500,
    // doubling gives 2000 and the stack becomes 1500. A need above the maximum traps before the
    // resize, so the cut size still covers it.
    if (need > s.config.stack_slots_max) TRAP("call stack exhausted");
    const std::size_t fp_off = static_cast<std::size_t>(fp - base);
    std::size_t grown = std::max(need, s.stack.size() * 2);
    if (grown > s.config.stack_slots_max) grown = s.config.stack_slots_max;
    try {
      s.stack.resize(grown);
    } catch (const std::bad_alloc&) {
      TRAP("call stack exhausted");
    }
    // resize may move the slots, so base, fp and nfp are rebuilt from offsets taken before it.
    // Another pointer into the stack held across this point would dangle.
    base = s.stack.data();
    fp = base + fp_off;
    nfp = base + at;
  }
  // Charged after the depth and size tests but before the frame is pushed. If fuel runs out, pc
  // still stands on the call and the arguments are in place, so resuming makes the call again; a
  // stack that has grown stays grown.
  CHARGE(c->entry_cost);
  s.frames.push_back({pc + call_size, static_cast<std::size_t>(fp - base), inst});
  // Locals start at zero, as wasm requires. The parameters below them are left alone, and slots
  // above them keep old contents, so compiled code must write such a slot before it reads it.
  std::memset(nfp + c->params, 0, sizeof(std::uint64_t) * c->locals);
  fp = nfp;
  if (callee->instance != inst) {
    inst = callee->instance;
    OSTREL_RELOAD();
  }
  pc = callee->entry;
  NEXT();
}
L_select:
  SLOT(1) = U32(4) ? SLOT(2) : SLOT(3);
  pc += 5;
  NEXT();
L_i32_add_shl:
  // Joins a shift and an add, as in array indexing: base 100, index 3 and shift 2 give 112. The
  // sum wraps modulo 2^32.
  SLOT(1) = static_cast<std::uint32_t>(U32(2) + (U32(3) << (pc[4] & 31)));
  pc += 5;
  NEXT();
L_i32_add2:
  // The sum in words 4 to 6 is stored before the operands in words 2 and 3 are read. If one of
  // those is the slot named by word 4, the second sum uses the new value, so swapping the two
  // lines would change results.
  SLOT(4) = static_cast<std::uint32_t>(U32(5) + U32(6));
  SLOT(1) = static_cast<std::uint32_t>(U32(2) + U32(3));
  pc += 7;
  NEXT();
L_select_ia:
  // In this form and the next one a candidate is a 32-bit immediate, zero-extended to fill the
  // slot: an i32 of -1 becomes 0x00000000ffffffff.
  SLOT(1) = U32(4) ? std::uint64_t{pc[2]} : SLOT(3);
  pc += 5;
  NEXT();
L_select_ib:
  SLOT(1) = U32(4) ? SLOT(2) : std::uint64_t{pc[3]};
  pc += 5;
  NEXT();
  // The counter is written only once the branch has its fuel: a stop leaves it as it was, for the
  // resumed branch to step.
#define ADD_BRZ(name, test)                                     \
  L_br_add_##name : {                                           \
    const std::uint32_t v = U32(2) + pc[3];                     \
    if (test) {                                                 \
      CHARGE(pc[5]);                                            \
      SLOT(1) = v;                                              \
      JUMP(pc[4]);                                              \
    } else {                                                    \
      CHARGE(pc[6]);                                            \
      SLOT(1) = v;                                              \
      pc += 7;                                                  \
    }                                                           \
    NEXT();                                                     \
  }                                                             \
  L_br_add2_##name : {                                          \
    const std::uint32_t w = U32(2) + pc[3], v = U32(5) + pc[6]; \
    if (test) {                                                 \
      CHARGE(pc[8]);                                            \
      SLOT(1) = w;                                              \
      SLOT(4) = v;                                              \
      JUMP(pc[7]);                                              \
    } else {                                                    \
      CHARGE(pc[9]);                                            \
      SLOT(1) = w;                                              \
      SLOT(4) = v;                                              \
      pc += 10;                                                 \
    }                                                           \
    NEXT();                                                     \
  }
  // `nz` jumps while the stepped counter is non-zero. With a step word of 0xffffffff the addition
  // wraps to subtract 1: a counter of 2 becomes 1 and jumps, a counter of 1 becomes 0 and falls
  // through. In the add2 forms the first counter is stepped as well but does not take part in the
  // test.
  ADD_BRZ(nz, v != 0)
  ADD_BRZ(z, v == 0)
#undef ADD_BRZ
L_global_get:
  // Globals are reached through pointers, so instances that point to the same GlobalInst see each
  // other's writes. The 64 bits are moved as they are, whatever the type.
  SLOT(1) = globals[pc[2]]->value;
  pc += 3;
  NEXT();
L_global_set:
  globals[pc[1]]->value = SLOT(2);
  pc += 3;
  NEXT();

  // ---- tables
L_table_get : {
  const TableInst* t = inst->tables[pc[2]];
  const std::uint32_t i = U32(3);
  if (i >= t->elems.size()) TRAP(OOB_TABLE);
  SLOT(1) = t->elems[i];
  pc += 4;
  NEXT();
}
L_table_set : {
  TableInst* t = inst->tables[pc[1]];
  const std::uint32_t i = U32(2);
  if (i >= t->elems.size()) TRAP(OOB_TABLE);
  t->elems[i] = SLOT(3);
  pc += 4;
  NEXT();
}
L_table_size:
  SLOT(1) = static_cast<std::uint32_t>(inst->tables[pc[2]]->elems.size());
  pc += 3;
  NEXT();
L_table_grow : {
  TableInst* t = inst->tables[pc[2]];
  const std::uint64_t n = U32(4);
  const std::uint64_t old = t->elems.size();
  // One unit pays for 8 elements, rounded down, so 7 elements cost nothing here. It is charged
  // before the resize, so a resumed run does not grow the table twice.
  CHARGE(n >> 3);
  std::uint64_t result = 0xffffffffu;
  const std::uint64_t cap = std::min(t->max.value_or(UINT32_MAX), s.config.limits.table_elements);
  // The limit is the smaller of the table's own maximum and the configured one. Failure is a
  // result, not a trap: with 10 elements, n = 5 and a cap of 12, the size stays 10 and the slot
  // gets 0xffffffff. Running out of host memory gives the same result.
  if (old + n <= cap) {
    try {
      t->elems.resize(old + n, SLOT(3));
      result = old;
    } catch (const std::bad_alloc&) {
    }
  }
  SLOT(1) = result;
  pc += 5;
  NEXT();
}
L_table_fill : {
  TableInst* t = inst->tables[pc[1]];
  const std::uint64_t i = U32(2), n = U32(4);
  // Slot values are widened to 64 bits before they are added, so i + n cannot wrap and pass. The
  // test covers the full range before the first write, so a trap leaves the table as it was.
  if (i + n > t->elems.size()) TRAP(OOB_TABLE);
  CHARGE(n >> 3);
  std::fill_n(t->elems.begin() + static_cast<std::ptrdiff_t>(i), n, SLOT(3));
  pc += 5;
  NEXT();
}
L_table_copy : {
  TableInst* dt = inst->tables[pc[1]];
  const TableInst* st = inst->tables[pc[2]];
  const std::uint64_t d = U32(3), sidx = U32(4), n = U32(5);
  if (sidx + n > st->elems.size() || d + n > dt->elems.size()) TRAP(OOB_TABLE);
  CHARGE(n >> 3);
  // dt and st may be the same table with overlapping ranges, which memmove allows and memcpy does
  // not. With n = 0 the call is skipped, as an empty table may have a null data pointer.
  if (n) std::memmove(dt->elems.data() + d, st->elems.data() + sidx, n * sizeof(std::uint64_t));
  pc += 6;
  NEXT();
}
L_table_init : {
  const std::uint64_t n = U32(5);
  CHARGE(n >> 3);
  if (!table_init(*inst->tables[pc[1]], inst->elems[pc[2]], U32(3), U32(4), n)) TRAP(OOB_TABLE);
  pc += 6;
  NEXT();
}
L_elem_drop:
  // The emptied vector stays in its place so that segment indices remain valid; a later table.init
  // from it with a non-zero count then fails its size test. shrink_to_fit asks for the memory to
  // be given back.
  inst->elems[pc[1]].clear();
  inst->elems[pc[1]].shrink_to_fit();
  pc += 2;
  NEXT();
L_ref_func:
  // The address serves as the reference, which is why 0 can stand for null in L_ref_is_null and
  // L_call_indirect. The FuncInst must stay where it is for as long as a slot or table refers to
  // it.
  SLOT(1) = reinterpret_cast<std::uintptr_t>(funcs[pc[2]]);
  pc += 3;
  NEXT();
L_ref_is_null:
  SLOT(1) = SLOT(2) == 0 ? 1 : 0;
  pc += 3;
  NEXT();

  // ---- memory
L_memory_size:
  SLOT(1) = mem_size / PAGE_BYTES;
  pc += 2;
  NEXT();
L_memory_grow : {
  // The signed result is cut to 32 bits, so a -1 would reach the slot as 0xffffffff, wasm's sign
  // of a failed grow. The reload must follow, since growing may change both the buffer and its
  // size.
  const std::int64_t r = inst->memories[0]->grow(U32(2));
  SLOT(1) = static_cast<std::uint32_t>(r);
  OSTREL_RELOAD();
  pc += 3;
  NEXT();
}
L_memory_init : {
  const std::uint64_t n = U32(4);
  CHARGE(n >> 6);
  const std::uint32_t seg = pc[1];
  // The bytes come from the module, while the dropped flag belongs to the instance, so one
  // instance can drop a segment without affecting another made from the same module.
  if (!memory_init(*inst->memories[0], inst->m->datas[seg].bytes, inst->data_dropped[seg], U32(2), U32(3), n))
    TRAP(OOB_MEMORY);
  pc += 5;
  NEXT();
}
L_data_drop:
  inst->data_dropped[pc[1]] = 1;
  pc += 2;
  NEXT();
L_memory_copy : {
  const std::uint64_t d = U32(1), src = U32(2), n = U32(3);
  // The sums are 64-bit, so an address near 4 GiB plus n cannot wrap round to a small number. Both
  // ranges are tested before the first byte moves; the copy is then charged at one unit per full
  // 64 bytes.
  if (src + n > mem_size || d + n > mem_size) TRAP(OOB_MEMORY);
  CHARGE(n >> 6);
  if (n) std::memmove(mem + d, mem + src, n);
  pc += 4;
  NEXT();
}
L_memory_fill : {
  const std::uint64_t d = U32(1), n = U32(3);
  if (d + n > mem_size) TRAP(OOB_MEMORY);
  CHARGE(n >> 6);
  if (n) std::memset(mem + d, static_cast<int>(U32(2) & 0xff), n);
  pc += 4;
  NEXT();
}

// Common form of the loads apart from f32: address slot plus constant offset, summed in 64 bits so
// that 0xffffffff + 1 is 0x100000000 and not 0. With 65536 bytes, a 4-byte load at 65532 passes
// and one at 65533 traps. memcpy allows an unaligned address, and conv decides between sign and
// zero extension.
#define LOAD(name, T, conv)                                  \
  L_##name : {                                               \
    const std::uint64_t ea = std::uint64_t{U32(2)} + pc[3]; \
    if (ea + sizeof(T) > mem_size) TRAP(OOB_MEMORY);         \
    T v;                                                     \
    std::memcpy(&v, mem + ea, sizeof(T));                    \
    SLOT(1) = conv;                                          \
    pc += 4;                                                 \
    NEXT();                                                  \
  }
L_f32_load : {
  const std::uint64_t ea = std::uint64_t{U32(2)} + pc[3];
  if (ea + 4 > mem_size) TRAP(OOB_MEMORY);
  std::memcpy(&kept, mem + ea, 4);
  SLOT(1) = bits(kept);
  pc += 4;
  NEXT();
}
L_f32_store_x : {
  // Stores kept and does not look at word 2, though the offset stays in word 3 as in the other
  // stores. It is right only directly after an instruction that set kept, because handlers in
  // between may replace it.
  const std::uint64_t ea = std::uint64_t{U32(1)} + pc[3];
  if (ea + 4 > mem_size) TRAP(OOB_MEMORY);
  std::memcpy(mem + ea, &kept, 4);
  pc += 4;
  NEXT();
}
  // The signed forms extend in two steps. For i32_load8_s a byte 0x80 becomes -128 and then
  // 0xffffff80 with the upper half of the slot zero; i64_load8_s gives 0xffffffffffffff80.
  LOAD(i32_load, std::uint32_t, v)
  LOAD(i64_load, std::uint64_t, v)
  LOAD(i32_load8_s, std::int8_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
  LOAD(i32_load8_u, std::uint8_t, v)
  LOAD(i32_load16_s, std::int16_t, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
  LOAD(i32_load16_u, std::uint16_t, v)
  LOAD(i64_load8_s, std::int8_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
  LOAD(i64_load8_u, std::uint8_t, v)
  LOAD(i64_load16_s, std::int16_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
  LOAD(i64_load16_u, std::uint16_t, v)
  LOAD(i64_load32_s, std::int32_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)))
  LOAD(i64_load32_u, std::uint32_t, v)
#undef LOAD

#define STORE(name, T)                                       \
  L_##name : {                                               \
    const std::uint64_t ea = std::uint64_t{U32(1)} + pc[3]; \
    if (ea + sizeof(T) > mem_size) TRAP(OOB_MEMORY);         \
    const T v = static_cast<T>(SLOT(2));                     \
    std::memcpy(mem + ea, &v, sizeof(T));                    \
    pc += 4;                                                 \
    NEXT();                                                  \
  }
  STORE(i32_store, std::uint32_t)
  STORE(i64_store, std::uint64_t)
  STORE(i32_store8, std::uint8_t)
  STORE(i32_store16, std::uint16_t)
  STORE(i64_store32, std::uint32_t)
#undef STORE

  // ---- numeric
#define UN(name, expr)        \
  L_##name : {                \
    const std::uint64_t x = SLOT(2); \
    SLOT(1) = (expr);         \
    pc += 3;                  \
    NEXT();                   \
  }
#define UN_TRAP(name, F, lo, hi, T)                                                    \
  L_##name : {                                                                         \
    const F x = sizeof(F) == 4 ? static_cast<F>(as_f32(SLOT(2))) : static_cast<F>(as_f64(SLOT(2))); \
    if (x != x) TRAP("invalid conversion to integer");                                 \
    if (!(x > (lo) && x < (hi))) TRAP("integer overflow");                             \
    SLOT(1) = static_cast<std::make_unsigned_t<T>>(static_cast<T>(x));                  \
    pc += 3;                                                                           \
    NEXT();                                                                            \
  }
  UN(i32_eqz, static_cast<std::uint32_t>(x) == 0 ? 1u : 0u)
  UN(i32_clz, static_cast<std::uint64_t>(std::countl_zero(static_cast<std::uint32_t>(x))))
  UN(i32_ctz, static_cast<std::uint64_t>(std::countr_zero(static_cast<std::uint32_t>(x))))
  UN(i32_popcnt, static_cast<std::uint64_t>(std::popcount(static_cast<std::uint32_t>(x))))
  UN(i64_eqz, x == 0 ? 1u : 0u)
  UN(i64_clz, static_cast<std::uint64_t>(std::countl_zero(x)))
  UN(i64_ctz, static_cast<std::uint64_t>(std::countr_zero(x)))
  UN(i64_popcnt, static_cast<std::uint64_t>(std::popcount(x)))
  UN(f32_abs, x & 0x7fffffffu)
  UN(f32_neg, (x ^ 0x80000000u) & 0xffffffffu)
  UN(f32_ceil, bits(rounded(as_f32(x), [](auto v) { return std::ceil(v); })))
  UN(f32_floor, bits(rounded(as_f32(x), [](auto v) { return std::floor(v); })))
  UN(f32_trunc, bits(rounded(as_f32(x), [](auto v) { return std::trunc(v); })))
  UN(f32_nearest, bits(rounded(as_f32(x), [](auto v) { return std::nearbyint(v); })))
  UN(f32_sqrt, bits(std::sqrt(as_f32(x))))
  UN(f64_abs, x & 0x7fffffffffffffffull)
  UN(f64_neg, x ^ 0x8000000000000000ull)
  UN(f64_ceil, bits(rounded(as_f64(x), [](auto v) { return std::ceil(v); })))
  UN(f64_floor, bits(rounded(as_f64(x), [](auto v) { return std::floor(v); })))
  UN(f64_trunc, bits(rounded(as_f64(x), [](auto v) { return std::trunc(v); })))
  UN(f64_nearest, bits(rounded(as_f64(x), [](auto v) { return std::nearbyint(v); })))
  UN(f64_sqrt, bits(std::sqrt(as_f64(x))))
  UN(i32_wrap_i64, x & 0xffffffffu)
  UN_TRAP(i32_trunc_f32_s, float, -2147483904.0f, 2147483648.0f, std::int32_t)
  UN_TRAP(i32_trunc_f32_u, float, -1.0f, 4294967296.0f, std::uint32_t)
  UN_TRAP(i32_trunc_f64_s, double, -2147483649.0, 2147483648.0, std::int32_t)
  UN_TRAP(i32_trunc_f64_u, double, -1.0, 4294967296.0, std::uint32_t)
  UN(i64_extend_i32_s, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(x))))
  UN(i64_extend_i32_u, x & 0xffffffffu)
  UN_TRAP(i64_trunc_f32_s, float, -9223373136366403584.0f, 9223372036854775808.0f, std::int64_t)
  UN_TRAP(i64_trunc_f32_u, float, -1.0f, 18446744073709551616.0f, std::uint64_t)
  UN_TRAP(i64_trunc_f64_s, double, -9223372036854777856.0, 9223372036854775808.0, std::int64_t)
  UN_TRAP(i64_trunc_f64_u, double, -1.0, 18446744073709551616.0, std::uint64_t)
  UN(f32_convert_i32_s, bits(kept = static_cast<float>(static_cast<std::int32_t>(x))))
  UN(f32_convert_i32_u, bits(kept = static_cast<float>(static_cast<std::uint32_t>(x))))
  UN(f32_convert_i64_s, bits(static_cast<float>(static_cast<std::int64_t>(x))))
  UN(f32_convert_i64_u, bits(static_cast<float>(x)))
  UN(f32_demote_f64, bits(static_cast<float>(as_f64(x))))
  UN(f64_convert_i32_s, bits(static_cast<double>(static_cast<std::int32_t>(x))))
  UN(f64_convert_i32_u, bits(static_cast<double>(static_cast<std::uint32_t>(x))))
  UN(f64_convert_i64_s, bits(static_cast<double>(static_cast<std::int64_t>(x))))
  UN(f64_convert_i64_u, bits(static_cast<double>(x)))
  UN(f64_promote_f32, bits(static_cast<double>(as_f32(x))))
  UN(i32_extend8_s, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(x))))
  UN(i32_extend16_s, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(x))))
  UN(i64_extend8_s, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(x))))
  UN(i64_extend16_s, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(x))))
  UN(i64_extend32_s, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(x))))
  UN(i32_trunc_sat_f32_s,
     static_cast<std::uint32_t>(saturate<std::int32_t>(as_f32(x), -2147483904.0f, 2147483648.0f)))
  UN(i32_trunc_sat_f32_u, saturate<std::uint32_t>(as_f32(x), -1.0f, 4294967296.0f))
  UN(i32_trunc_sat_f64_s,
     static_cast<std::uint32_t>(saturate<std::int32_t>(as_f64(x), -2147483649.0, 2147483648.0)))
  UN(i32_trunc_sat_f64_u, saturate<std::uint32_t>(as_f64(x), -1.0, 4294967296.0))
  UN(i64_trunc_sat_f32_s,
     static_cast<std::uint64_t>(saturate<std::int64_t>(as_f32(x), -9223373136366403584.0f, 9223372036854775808.0f)))
  UN(i64_trunc_sat_f32_u, saturate<std::uint64_t>(as_f32(x), -1.0f, 18446744073709551616.0f))
  UN(i64_trunc_sat_f64_s,
     static_cast<std::uint64_t>(saturate<std::int64_t>(as_f64(x), -9223372036854777856.0, 9223372036854775808.0)))
  UN(i64_trunc_sat_f64_u, saturate<std::uint64_t>(as_f64(x), -1.0, 18446744073709551616.0))
#undef UN
#undef UN_TRAP

  // Integer operators with their immediate forms: a and b as unsigned, sa and sb signed.
#define BIN32(name, expr)                                                          \
  L_i32_##name : {                                                                 \
    const std::uint32_t a = U32(2), b = U32(3);                                    \
    const std::int32_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b); \
    (void)sa;                                                                      \
    (void)sb;                                                                      \
    SLOT(1) = static_cast<std::uint32_t>(expr);                                    \
    pc += 4;                                                                       \
    NEXT();                                                                        \
  }                                                                                \
  L_i32_##name##_imm : {                                                           \
    const std::uint32_t a = U32(2), b = pc[3];                                     \
    const std::int32_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b); \
    (void)sa;                                                                      \
    (void)sb;                                                                      \
    SLOT(1) = static_cast<std::uint32_t>(expr);                                    \
    pc += 4;                                                                       \
    NEXT();                                                                        \
  }
#define BIN64(name, expr)                                                          \
  L_i64_##name : {                                                                 \
    const std::uint64_t a = U64(2), b = U64(3);                                    \
    const std::int64_t sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b); \
    (void)sa;                                                                      \
    (void)sb;                                                                      \
    SLOT(1) = static_cast<std::uint64_t>(expr);                                    \
    pc += 4;                                                                       \
    NEXT();                                                                        \
  }                                                                                \
  L_i64_##name##_imm : {                                                           \
    const std::uint64_t a = U64(2), b = IMM64(3);                                  \
    const std::int64_t sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b); \
    (void)sa;                                                                      \
    (void)sb;                                                                      \
    SLOT(1) = static_cast<std::uint64_t>(expr);                                    \
    pc += 5;                                                                       \
    NEXT();                                                                        \
  }
  BIN32(add, a + b)
  BIN32(sub, a - b)
  BIN32(mul, a * b)
  BIN32(and, a & b)
  BIN32(or, a | b)
  BIN32(xor, a ^ b)
  BIN32(shl, a << (b & 31))
  BIN32(shr_s, sa >> (b & 31))
  BIN32(shr_u, a >> (b & 31))
  BIN32(rotl, std::rotl(a, static_cast<int>(b & 31)))
  BIN32(rotr, std::rotr(a, static_cast<int>(b & 31)))
  BIN32(eq, a == b)
  BIN32(ne, a != b)
  BIN32(lt_s, sa < sb)
  BIN32(lt_u, a < b)
  BIN32(gt_s, sa > sb)
  BIN32(gt_u, a > b)
  BIN32(le_s, sa <= sb)
  BIN32(le_u, a <= b)
  BIN32(ge_s, sa >= sb)
  BIN32(ge_u, a >= b)
  BIN64(add, a + b)
  BIN64(sub, a - b)
  BIN64(mul, a * b)
  BIN64(and, a & b)
  BIN64(or, a | b)
  BIN64(xor, a ^ b)
  BIN64(shl, a << (b & 63))
  BIN64(shr_s, sa >> (b & 63))
  BIN64(shr_u, a >> (b & 63))
  BIN64(rotl, std::rotl(a, static_cast<int>(b & 63)))
  BIN64(rotr, std::rotr(a, static_cast<int>(b & 63)))
  BIN64(eq, a == b)
  BIN64(ne, a != b)
  BIN64(lt_s, sa < sb)
  BIN64(lt_u, a < b)
  BIN64(gt_s, sa > sb)
  BIN64(gt_u, a > b)
  BIN64(le_s, sa <= sb)
  BIN64(le_u, a <= b)
  BIN64(ge_s, sa >= sb)
  BIN64(ge_u, a >= b)
#undef BIN32
#undef BIN64

#define DIV(name, T, UT, body)                            \
  L_##name : {                                            \
    const UT a = static_cast<UT>(SLOT(2)), b = static_cast<UT>(SLOT(3)); \
    if (b == 0) TRAP("integer divide by zero");           \
    body;                                                 \
    pc += 4;                                              \
    NEXT();                                               \
  }
  DIV(i32_div_s, std::int32_t, std::uint32_t, {
    if (a == 0x80000000u && b == 0xffffffffu) TRAP("integer overflow");
    SLOT(1) = static_cast<std::uint32_t>(static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b));
  })
  DIV(i32_div_u, std::uint32_t, std::uint32_t, { SLOT(1) = a / b; })
  DIV(i32_rem_s, std::int32_t, std::uint32_t, {
    SLOT(1) = b == 0xffffffffu
                  ? 0u
                  : static_cast<std::uint32_t>(static_cast<std::int32_t>(a) % static_cast<std::int32_t>(b));
  })
  DIV(i32_rem_u, std::uint32_t, std::uint32_t, { SLOT(1) = a % b; })
  DIV(i64_div_s, std::int64_t, std::uint64_t, {
    if (a == 0x8000000000000000ull && b == ~0ull) TRAP("integer overflow");
    SLOT(1) = static_cast<std::uint64_t>(static_cast<std::int64_t>(a) / static_cast<std::int64_t>(b));
  })
  DIV(i64_div_u, std::uint64_t, std::uint64_t, { SLOT(1) = a / b; })
  DIV(i64_rem_s, std::int64_t, std::uint64_t, {
    SLOT(1) = b == ~0ull ? 0u : static_cast<std::uint64_t>(static_cast<std::int64_t>(a) % static_cast<std::int64_t>(b));
  })
  DIV(i64_rem_u, std::uint64_t, std::uint64_t, { SLOT(1) = a % b; })
#undef DIV

#define FBIN(name, conv, imm, width, expr)           \
  L_##name : {                                       \
    const auto a = conv(SLOT(2)), b = conv(SLOT(3)); \
    SLOT(1) = (expr);                                \
    pc += 4;                                         \
    NEXT();                                          \
  }                                                  \
  L_##name##_imm : {                                 \
    const auto a = conv(SLOT(2)), b = conv(imm(3));  \
    SLOT(1) = (expr);                                \
    pc += 3 + (width);                               \
    NEXT();                                          \
  }                                                  \
  L_##name##_rimm : {                                \
    const auto a = conv(imm(3)), b = conv(SLOT(2));  \
    SLOT(1) = (expr);                                \
    pc += 3 + (width);                               \
    NEXT();                                          \
  }
#define IMM32(i) std::uint64_t{pc[i]}
#define FBIN32(name, expr) FBIN(name, as_f32, IMM32, 1, expr)
  // The f32 arithmetic keeps its result, in every form, and has forms that take an operand kept.
#define FBIN_KEPT(label, first, second, size, expr) \
  label : {                                         \
    const float a = (first), b = (second);          \
    kept = (expr);                                  \
    SLOT(1) = bits(kept);                           \
    pc += (size);                                   \
    NEXT();                                         \
  }
#define FBIN32K(name, expr)                                              \
  FBIN_KEPT(L_##name, as_f32(SLOT(2)), as_f32(SLOT(3)), 4, expr)         \
  FBIN_KEPT(L_##name##_imm, as_f32(SLOT(2)), as_f32(IMM32(3)), 4, expr)  \
  FBIN_KEPT(L_##name##_rimm, as_f32(IMM32(3)), as_f32(SLOT(2)), 4, expr) \
  FBIN_KEPT(L_##name##_xa, kept, as_f32(SLOT(3)), 4, expr)               \
  FBIN_KEPT(L_##name##_xb, as_f32(SLOT(2)), kept, 4, expr)               \
  FBIN_KEPT(L_##name##_imm_x, kept, as_f32(IMM32(3)), 4, expr)           \
  FBIN_KEPT(L_##name##_rimm_x, as_f32(IMM32(3)), kept, 4, expr)
#define FBIN64(name, expr) FBIN(name, as_f64, IMM64, 2, expr)
  FBIN32K(f32_add, a + b)
  FBIN32K(f32_sub, a - b)
  FBIN32K(f32_mul, a * b)
  FBIN32K(f32_div, a / b)
  FBIN32K(f32_min, wasm_min(a, b))
  FBIN32K(f32_max, wasm_max(a, b))
  FBIN32(f32_eq, a == b ? 1u : 0u)
  FBIN32(f32_ne, a != b ? 1u : 0u)
  FBIN32(f32_lt, a < b ? 1u : 0u)
  FBIN32(f32_gt, a > b ? 1u : 0u)
  FBIN32(f32_le, a <= b ? 1u : 0u)
  FBIN32(f32_ge, a >= b ? 1u : 0u)
  FBIN64(f64_add, bits(a + b))
  FBIN64(f64_sub, bits(a - b))
  FBIN64(f64_mul, bits(a * b))
  FBIN64(f64_div, bits(a / b))
  FBIN64(f64_min, bits(wasm_min(a, b)))
  FBIN64(f64_max, bits(wasm_max(a, b)))
  FBIN64(f64_eq, a == b ? 1u : 0u)
  FBIN64(f64_ne, a != b ? 1u : 0u)
  FBIN64(f64_lt, a < b ? 1u : 0u)
  FBIN64(f64_gt, a > b ? 1u : 0u)
  FBIN64(f64_le, a <= b ? 1u : 0u)
  FBIN64(f64_ge, a >= b ? 1u : 0u)
#undef FBIN
#undef FBIN32
#undef FBIN32K
#undef FBIN_KEPT
#undef FBIN64
L_f32_copysign:
  // Works on the bits and not on float values, so a NaN keeps its payload and takes the sign like
  // a number: 1.5 with the sign of -2.0 gives -1.5. The masks also clear the upper half of the
  // slot.
  SLOT(1) = (SLOT(2) & 0x7fffffffu) | (SLOT(3) & 0x80000000u);
  pc += 4;
  NEXT();
L_f64_copysign:
  SLOT(1) = (SLOT(2) & 0x7fffffffffffffffull) | (SLOT(3) & 0x8000000000000000ull);
  pc += 4;
  NEXT();

  // ---- compare and branch
#define BRCMP(name, expr)                                                        \
  L_br_##name : {                                                                \
    const std::uint32_t a = U32(1), b = U32(2);                                  \
    const std::int32_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b); \
    (void)sa;                                                                    \
    (void)sb;                                                                    \
    if (expr) {                                                                  \
      CHARGE(pc[4]);                                                             \
      JUMP(pc[3]);                                                               \
    } else {                                                                     \
      CHARGE(pc[5]);                                                             \
      pc += 6;                                                                   \
    }                                                                            \
    NEXT();                                                                      \
  }                                                                              \
  L_br_##name##_imm : {                                                          \
    const std::uint32_t a = U32(1), b = pc[2];                                   \
    const std::int32_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b); \
    (void)sa;                                                                    \
    (void)sb;                                                                    \
    if (expr) {                                                                  \
      CHARGE(pc[4]);                                                             \
      JUMP(pc[3]);                                                               \
    } else {                                                                     \
      CHARGE(pc[5]);                                                             \
      pc += 6;                                                                   \
    }                                                                            \
    NEXT();                                                                      \
  }
  // Both forms take six words: in `_imm`, word 2 is the right operand itself and not a slot
  // number. sa and sb are the same bits read as signed, which decides the branch for 0xffffffff
  // against 1: lt_s jumps because it reads -1, lt_u falls through.
  BRCMP(eq, a == b)
  BRCMP(ne, a != b)
  BRCMP(lt_s, sa < sb)
  BRCMP(lt_u, a < b)
  BRCMP(gt_s, sa > sb)
  BRCMP(gt_u, a > b)
  BRCMP(le_s, sa <= sb)
  BRCMP(le_u, a <= b)
  BRCMP(ge_s, sa >= sb)
  BRCMP(ge_u, a >= b)
#undef BRCMP

  // ---- read, combine and write back one float in memory
#define RMW_FORM(label, T, conv, first, second, size, expr) \
  label : {                                                 \
    const std::uint64_t ea = std::uint64_t{U32(1)} + pc[2]; \
    if (ea + sizeof(T) > mem_size) TRAP(OOB_MEMORY);        \
    T raw;                                                  \
    std::memcpy(&raw, mem + ea, sizeof(T));                 \
    const auto x = conv(raw);                               \
    const auto a = (first), b = (second);                   \
    const T out = static_cast<T>(expr);                     \
    std::memcpy(mem + ea, &out, sizeof(T));                 \
    pc += (size);                                           \
    NEXT();                                                 \
  }
#define RMW(name, T, conv, imm, width, expr)                               \
  RMW_FORM(L_##name##_rmw_l, T, conv, x, conv(SLOT(3)), 4, expr)           \
  RMW_FORM(L_##name##_rmw_r, T, conv, conv(SLOT(3)), x, 4, expr)           \
  RMW_FORM(L_##name##_rmw_li, T, conv, x, conv(imm(3)), 3 + (width), expr) \
  RMW_FORM(L_##name##_rmw_ri, T, conv, conv(imm(3)), x, 3 + (width), expr)
#define RMWS(name, expr)                                 \
  RMW(f32_##name, std::uint32_t, as_f32, IMM32, 1, expr) \
  RMW(f64_##name, std::uint64_t, as_f64, IMM64, 2, expr)
  RMWS(add, bits(a + b))
  RMWS(sub, bits(a - b))
  RMWS(mul, bits(a * b))
  RMWS(div, bits(a / b))
  RMWS(min, bits(wasm_min(a, b)))
  RMWS(max, bits(wasm_max(a, b)))
#undef RMW_FORM
#undef RMW
#undef RMWS

  // ---- step a counter, compare and branch
#define ADD_BRCMP_AT(label, first, imm_b, expr)                                              \
  label : {                                                                                  \
    const std::uint32_t w = U32(2) + pc[3];                                                  \
    const std::uint32_t a = U32((first) + 1) + pc[(first) + 2];                              \
    const std::uint32_t b = (imm_b) ? pc[(first) + 3] : U32((first) + 3);                    \
    const std::int32_t sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b); \
    (void)sa;                                                                                \
    (void)sb;                                                                                \
    if (expr) {                                                                              \
      CHARGE(pc[(first) + 5]);                                                               \
      if ((first) != 1) SLOT(1) = w;                                                         \
      SLOT(first) = a;                                                                       \
      JUMP(pc[(first) + 4]);                                                                 \
    } else {                                                                                 \
      CHARGE(pc[(first) + 6]);                                                               \
      if ((first) != 1) SLOT(1) = w;                                                         \
      SLOT(first) = a;                                                                       \
      pc += (first) + 7;                                                                     \
    }                                                                                        \
    NEXT();                                                                                  \
  }
#define ADD_BRCMP(name, expr)                        \
  ADD_BRCMP_AT(L_br_add_##name, 1, false, expr)      \
  ADD_BRCMP_AT(L_br_add_##name##_imm, 1, true, expr) \
  ADD_BRCMP_AT(L_br_add2_##name, 4, false, expr)     \
  ADD_BRCMP_AT(L_br_add2_##name##_imm, 4, true, expr)
  ADD_BRCMP(eq, a == b)
  ADD_BRCMP(ne, a != b)
  ADD_BRCMP(lt_s, sa < sb)
  ADD_BRCMP(lt_u, a < b)
  ADD_BRCMP(gt_s, sa > sb)
  ADD_BRCMP(gt_u, a > b)
  ADD_BRCMP(le_s, sa <= sb)
  ADD_BRCMP(le_u, a <= b)
  ADD_BRCMP(ge_s, sa >= sb)
  ADD_BRCMP(ge_u, a >= b)
#undef ADD_BRCMP
#undef ADD_BRCMP_AT

  // ---- float compare and branch
#define FBRCMP(label, conv, mask, imm, width, expr)           \
  label : {                                                   \
    const auto a = conv(SLOT(1) & (mask)), b = conv(SLOT(2)); \
    if (expr) {                                               \
      CHARGE(pc[4]);                                          \
      JUMP(pc[3]);                                            \
    } else {                                                  \
      CHARGE(pc[5]);                                          \
      pc += 6;                                                \
    }                                                         \
    NEXT();                                                   \
  }                                                           \
  label##_imm : {                                             \
    const auto a = conv(SLOT(1) & (mask)), b = conv(imm(2));  \
    if (expr) {                                               \
      CHARGE(pc[3 + (width)]);                                \
      JUMP(pc[2 + (width)]);                                  \
    } else {                                                  \
      CHARGE(pc[4 + (width)]);                                \
      pc += 5 + (width);                                      \
    }                                                         \
    NEXT();                                                   \
  }
#define FBRCMPS(name, expr)                                          \
  FBRCMP(L_br_f32_##name, as_f32, ~0ull, IMM32, 1, expr)             \
  FBRCMP(L_br_f64_##name, as_f64, ~0ull, IMM64, 2, expr)             \
  FBRCMP(L_br_f32_abs_##name, as_f32, 0x7fffffffull, IMM32, 1, expr) \
  FBRCMP(L_br_f64_abs_##name, as_f64, 0x7fffffffffffffffull, IMM64, 2, expr)
  FBRCMPS(eq, a == b)
  FBRCMPS(ne, a != b)
  FBRCMPS(lt, a < b)
  FBRCMPS(gt, a > b)
  FBRCMPS(le, a <= b)
  FBRCMPS(ge, a >= b)
  FBRCMPS(nlt, !(a < b))
  FBRCMPS(ngt, !(a > b))
  FBRCMPS(nle, !(a <= b))
  FBRCMPS(nge, !(a >= b))
#undef FBRCMP
#undef FBRCMPS
#undef IMM32

out_of_fuel : {
  // Saves what the loop held in locals so that a later interpret carries on at the same
  // instruction. fp becomes an offset because the stack may move, and the frames stay in place.
  // kept is not saved: the handlers that read it make no charge, so a run cannot stop on one of
  // them. fuel_needed is the full cost of the failed charge, not the shortfall.
  s.pc = pc;
  s.fp = static_cast<std::size_t>(fp - base);
  s.instance = inst;
  s.fuel = fuel;
  s.suspended = true;
  Outcome out;
  out.status = Outcome::Status::OutOfFuel;
  out.fuel_needed = needed;
  return out;
}
host_trap : {
  // Dropping the frames ends the run for good, so it cannot be resumed. The path differs from
  // do_trap in its status alone, which lets the caller tell a failure reported by a host function
  // from a wasm trap.
  s.frames.clear();
  s.suspended = false;
  s.fuel = fuel;
  Outcome out;
  out.status = Outcome::Status::HostTrap;
  out.message = std::move(trap);
  return out;
}
do_trap : {
  // Memory, table and global writes made before the trap are not undone, and fuel already spent
  // stays spent. The frames are cleared so that the next run starts with none left over.
  s.frames.clear();
  s.suspended = false;
  s.fuel = fuel;
  Outcome out;
  out.status = Outcome::Status::Trap;
  out.message = std::move(trap);
  return out;
}
#undef OSTREL_RELOAD
#undef NEXT
#undef SLOT
#undef U32
#undef S32
#undef U64
#undef S64
#undef IMM64
#undef TRAP
#undef CHARGE
#undef JUMP
}

}  // namespace ostrel::wasm
