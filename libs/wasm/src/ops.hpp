#pragma once
// The interpreter's instruction set. A compiled function is a stream of 32-bit words: an opcode
// from this list followed by its operands, which are frame slots (indices from the frame pointer),
// immediates, or branch offsets relative to the instruction's first word. WebAssembly's operand
// stack is resolved at compile time, so no instruction pushes or pops: each names the slots it
// reads and the one it writes. The groups below fix each opcode's operand layout. Common sequences
// are single instructions: a comparison and the branch on it, a counter's step and the branch that
// tests it, a float loaded, combined and stored back; and an f32 the instruction before made can be
// taken from where it was kept rather than from its slot.

#include <cstdint>

// X(name): control, calls, variables, tables and memory, with their own layouts.
#define OSTREL_WASM_BASIC_OPS(X)                                                                    \
  X(halt)                                                                                           \
  X(unreachable)                                                                                    \
  X(mov)      /* dst src */                                                                         \
  X(const32)  /* dst imm */                                                                         \
  X(const64)  /* dst lo hi */                                                                       \
  X(br)       /* rel cost */                                                                        \
  X(br_if)    /* cond rel cost_taken cost_not */                                                    \
  X(br_ifz)   /* cond rel cost_taken cost_not */                                                    \
  X(br_table) /* index count (rel cost)*(count+1) */                                                \
  X(ret0)                                                                                           \
  X(ret1)          /* src */                                                                        \
  X(retn)          /* n first */                                                                    \
  X(call)          /* func argbase */                                                               \
  X(call_entry)    /* argbase: the host's call into the store */                                    \
  X(call_indirect) /* table type index argbase */                                                   \
  X(select)        /* dst a b cond */                                                               \
  X(global_get)    /* dst global */                                                                 \
  X(global_set)    /* global src */                                                                 \
  X(table_get)     /* dst table index */                                                            \
  X(table_set)     /* table index value */                                                          \
  X(table_size)    /* dst table */                                                                  \
  X(table_grow)    /* dst table value n */                                                          \
  X(table_fill)    /* table index value n */                                                        \
  X(table_copy)    /* dst_table src_table d s n */                                                  \
  X(table_init)    /* table elem d s n */                                                           \
  X(elem_drop)     /* elem */                                                                       \
  X(ref_func)      /* dst func */                                                                   \
  X(ref_is_null)   /* dst src */                                                                    \
  X(memory_size)   /* dst */                                                                        \
  X(memory_grow)   /* dst n */                                                                      \
  X(memory_init)   /* data d s n */                                                                 \
  X(data_drop)     /* data */                                                                       \
  X(memory_copy)   /* d s n */                                                                      \
  X(memory_fill)   /* d value n */                                                                  \
  X(select_ia)     /* dst imm b cond: a 32-bit immediate in place of a */                           \
  X(select_ib)     /* dst a imm cond */                                                             \
  X(br_add_nz)     /* dst src imm rel cost_taken cost_not: dst = src + imm, branch when not zero */ \
  X(br_add_z)      /* dst src imm rel cost_taken cost_not: the same, branch when zero */            \
  X(br_add2_nz)    /* dst2 src2 imm2 dst src imm rel cost_taken cost_not: two counters stepped */   \
  X(br_add2_z)     /* dst2 src2 imm2 dst src imm rel cost_taken cost_not */                         \
  X(i32_add_shl)   /* dst a x k: dst = a + (x << k), an element's address */                        \
  X(i32_add2)      /* dst a b dst0 a0 b0: dst0 = a0 + b0, then dst = a + b */                       \
  X(f32_load)      /* dst addr offset */                                                            \
  X(f32_store_x)   /* addr value offset: stores the f32 the instruction before made */

// X(name): dst addr offset
#define OSTREL_WASM_LOAD_OPS(X) \
  X(i32_load) X(i64_load) X(i32_load8_s) X(i32_load8_u) X(i32_load16_s) X(i32_load16_u) X(i64_load8_s) \
  X(i64_load8_u) X(i64_load16_s) X(i64_load16_u) X(i64_load32_s) X(i64_load32_u)

// X(name): addr value offset
#define OSTREL_WASM_STORE_OPS(X) X(i32_store) X(i64_store) X(i32_store8) X(i32_store16) X(i64_store32)

// X(name): dst src
#define OSTREL_WASM_UNARY_OPS(X)                                                                                \
  X(i32_eqz) X(i32_clz) X(i32_ctz) X(i32_popcnt) X(i64_eqz) X(i64_clz) X(i64_ctz) X(i64_popcnt) X(f32_abs)      \
  X(f32_neg) X(f32_ceil) X(f32_floor) X(f32_trunc) X(f32_nearest) X(f32_sqrt) X(f64_abs) X(f64_neg) X(f64_ceil) \
  X(f64_floor) X(f64_trunc) X(f64_nearest) X(f64_sqrt) X(i32_wrap_i64) X(i32_trunc_f32_s) X(i32_trunc_f32_u)   \
  X(i32_trunc_f64_s) X(i32_trunc_f64_u) X(i64_extend_i32_s) X(i64_extend_i32_u) X(i64_trunc_f32_s)            \
  X(i64_trunc_f32_u) X(i64_trunc_f64_s) X(i64_trunc_f64_u) X(f32_convert_i32_s) X(f32_convert_i32_u)          \
  X(f32_convert_i64_s) X(f32_convert_i64_u) X(f32_demote_f64) X(f64_convert_i32_s) X(f64_convert_i32_u)       \
  X(f64_convert_i64_s) X(f64_convert_i64_u) X(f64_promote_f32) X(i32_extend8_s) X(i32_extend16_s)             \
  X(i64_extend8_s) X(i64_extend16_s) X(i64_extend32_s) X(i32_trunc_sat_f32_s) X(i32_trunc_sat_f32_u)          \
  X(i32_trunc_sat_f64_s) X(i32_trunc_sat_f64_u) X(i64_trunc_sat_f32_s) X(i64_trunc_sat_f32_u)                 \
  X(i64_trunc_sat_f64_s) X(i64_trunc_sat_f64_u)

// The integer operators with an immediate form. X(name)
#define OSTREL_WASM_I32_IMM_BINARY(X)                                                                        \
  X(i32_add) X(i32_sub) X(i32_mul) X(i32_and) X(i32_or) X(i32_xor) X(i32_shl) X(i32_shr_s) X(i32_shr_u)      \
  X(i32_rotl) X(i32_rotr) X(i32_eq) X(i32_ne) X(i32_lt_s) X(i32_lt_u) X(i32_gt_s) X(i32_gt_u) X(i32_le_s)    \
  X(i32_le_u) X(i32_ge_s) X(i32_ge_u)
#define OSTREL_WASM_I64_IMM_BINARY(X)                                                                        \
  X(i64_add) X(i64_sub) X(i64_mul) X(i64_and) X(i64_or) X(i64_xor) X(i64_shl) X(i64_shr_s) X(i64_shr_u)      \
  X(i64_rotl) X(i64_rotr) X(i64_eq) X(i64_ne) X(i64_lt_s) X(i64_lt_u) X(i64_gt_s) X(i64_gt_u) X(i64_le_s)    \
  X(i64_le_u) X(i64_ge_s) X(i64_ge_u)

// X(name): dst a b. The immediate forms (name##_imm) are dst a imm, with a 64-bit immediate as
// two words for i64.
#define OSTREL_WASM_BINARY_OPS(X)                                                                              \
  OSTREL_WASM_I32_IMM_BINARY(X) OSTREL_WASM_I64_IMM_BINARY(X) X(i32_div_s) X(i32_div_u) X(i32_rem_s)          \
  X(i32_rem_u) X(i64_div_s) X(i64_div_u) X(i64_rem_s) X(i64_rem_u) X(f32_add) X(f32_sub) X(f32_mul) X(f32_div) \
  X(f32_min) X(f32_max) X(f32_copysign) X(f32_eq) X(f32_ne) X(f32_lt) X(f32_gt) X(f32_le) X(f32_ge) X(f64_add) \
  X(f64_sub) X(f64_mul) X(f64_div) X(f64_min) X(f64_max) X(f64_copysign) X(f64_eq) X(f64_ne) X(f64_lt)         \
  X(f64_gt) X(f64_le) X(f64_ge)

// The i32 comparisons a branch can test directly: br_<cmp> a b rel cost_taken cost_not, and
// br_<cmp>_imm a imm rel cost_taken cost_not. A counter stepped just before the test is stepped by
// the branch: br_add_<cmp> dst src imm b rel cost_taken cost_not (and _imm, b an immediate) sets
// dst = src + imm and compares dst with b; br_add2_<cmp> dst2 src2 imm2 dst src imm b rel cost_taken
// cost_not steps a second counter, stepped just before the first, as well.
#define OSTREL_WASM_BRANCH_CMP(X) \
  X(eq) X(ne) X(lt_s) X(lt_u) X(gt_s) X(gt_u) X(le_s) X(le_u) X(ge_s) X(ge_u)

// The float operators with immediate forms: name_imm is dst a imm (a op imm), name_rimm dst a imm
// (imm op a), the immediate one word for f32 and two for f64. Both orders are kept, not swapped
// into one, so that a NaN's payload comes out of the operand it always came from.
#define OSTREL_WASM_FLOAT_IMM_BINARY(X)                                                                    \
  X(f32_add)                                                                                               \
  X(f32_sub) X(f32_mul) X(f32_div) X(f32_min) X(f32_max) X(f32_eq) X(f32_ne) X(f32_lt) X(f32_gt) X(f32_le) \
      X(f32_ge) X(f64_add) X(f64_sub) X(f64_mul) X(f64_div) X(f64_min) X(f64_max) X(f64_eq) X(f64_ne)      \
          X(f64_lt) X(f64_gt) X(f64_le) X(f64_ge)

// The float operators a read-modify-write of one memory location takes in a single instruction:
// name_rmw_<form> addr offset operand loads the float at addr + offset, combines it and stores the
// result back, its bounds checked once. Forms: _l (x op slot), _r (slot op x), _li (x op imm) and
// _ri (imm op x), the immediate one word for f32 and two for f64.
#define OSTREL_WASM_RMW_BINARY(X)                                                                    \
  X(f32_add)                                                                                         \
  X(f32_sub) X(f32_mul) X(f32_div) X(f32_min) X(f32_max) X(f64_add) X(f64_sub) X(f64_mul) X(f64_div) \
      X(f64_min) X(f64_max)

// The f32 operators that take the value the instruction before made from where it was made, not
// from its slot: name_xa (a), name_xb (b), name_imm_x and name_rimm_x (the slot operand), laid out
// as the forms they vary, the slot still named. The f32 loads, the f32 arithmetic and the
// conversions of an i32 to f32 keep what they make so.
#define OSTREL_WASM_F32_KEPT_BINARY(X) X(f32_add) X(f32_sub) X(f32_mul) X(f32_div) X(f32_min) X(f32_max)

// The float comparisons a branch tests: br_f32_<cmp> a b rel cost_taken cost_not and
// br_f32_<cmp>_imm a imm rel cost_taken cost_not (f64 likewise, its immediate two words). A NaN
// makes every ordered comparison false, so "not less than" is a test of its own, not "at least".
// br_f32_abs_<cmp> and the rest compare the magnitude of a, as a range check before a conversion
// to an integer does.
#define OSTREL_WASM_FBRANCH_CMP(X) X(eq) X(ne) X(lt) X(gt) X(le) X(ge) X(nlt) X(ngt) X(nle) X(nge)

namespace ostrel::wasm {

enum class Op : std::uint32_t {
#define OSTREL_WASM_ENUM(n) n,
#define OSTREL_WASM_ENUM_IMM(n) n##_imm,
#define OSTREL_WASM_ENUM_BR(n) br_##n, br_##n##_imm,
#define OSTREL_WASM_ENUM_FIMM(n) n##_imm, n##_rimm,
#define OSTREL_WASM_ENUM_ADD_BR(n) br_add_##n, br_add_##n##_imm, br_add2_##n, br_add2_##n##_imm,
#define OSTREL_WASM_ENUM_FBR(n)                                                                     \
  br_f32_##n, br_f32_##n##_imm, br_f64_##n, br_f64_##n##_imm, br_f32_abs_##n, br_f32_abs_##n##_imm, \
      br_f64_abs_##n, br_f64_abs_##n##_imm,
#define OSTREL_WASM_ENUM_RMW(n) n##_rmw_l, n##_rmw_r, n##_rmw_li, n##_rmw_ri,
#define OSTREL_WASM_ENUM_KEPT(n) n##_xa, n##_xb, n##_imm_x, n##_rimm_x,
  OSTREL_WASM_BASIC_OPS(OSTREL_WASM_ENUM) OSTREL_WASM_LOAD_OPS(OSTREL_WASM_ENUM) OSTREL_WASM_STORE_OPS(
      OSTREL_WASM_ENUM) OSTREL_WASM_UNARY_OPS(OSTREL_WASM_ENUM) OSTREL_WASM_BINARY_OPS(OSTREL_WASM_ENUM)
      OSTREL_WASM_I32_IMM_BINARY(OSTREL_WASM_ENUM_IMM) OSTREL_WASM_I64_IMM_BINARY(OSTREL_WASM_ENUM_IMM)
          OSTREL_WASM_BRANCH_CMP(OSTREL_WASM_ENUM_BR) OSTREL_WASM_FLOAT_IMM_BINARY(OSTREL_WASM_ENUM_FIMM)
              OSTREL_WASM_BRANCH_CMP(OSTREL_WASM_ENUM_ADD_BR) OSTREL_WASM_FBRANCH_CMP(OSTREL_WASM_ENUM_FBR)
                  OSTREL_WASM_RMW_BINARY(OSTREL_WASM_ENUM_RMW)
                      OSTREL_WASM_F32_KEPT_BINARY(OSTREL_WASM_ENUM_KEPT)
#undef OSTREL_WASM_ENUM
#undef OSTREL_WASM_ENUM_KEPT
#undef OSTREL_WASM_ENUM_IMM
#undef OSTREL_WASM_ENUM_BR
#undef OSTREL_WASM_ENUM_FIMM
#undef OSTREL_WASM_ENUM_ADD_BR
#undef OSTREL_WASM_ENUM_FBR
#undef OSTREL_WASM_ENUM_RMW
                          count_
};

constexpr std::uint32_t op_word(Op op) noexcept { return static_cast<std::uint32_t>(op); }

}  // namespace ostrel::wasm
