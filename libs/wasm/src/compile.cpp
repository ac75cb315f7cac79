// The validator and the compiler are one pass over each body: the operand stack that validation
// tracks by type also tracks where each value lives, so every instruction is emitted with the
// frame slots it reads and writes. A value pushed by local.get or a constant stays where it is
// (in its local, or as an immediate) until something needs it in its own slot.
//
// Fuel: the body is cut into segments at branch targets and after every branch. Control enters a
// segment only at its start, and whatever enters it (a branch, the not-taken side of a conditional,
// a call) charges its instruction count, plus that of the segments it falls through into. So each
// executed instruction is paid exactly once, before it runs, and a stop for fuel always happens at
// a branch or call that has not yet done anything.
#include "compile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "decode.hpp"
#include "instr.hpp"
#include "ops.hpp"
#include "reader.hpp"

namespace ostrel::wasm {
namespace {

// Stands for an operand whose type cannot be known, which happens after a branch or trap has made
// the stack polymorphic; `pop` lets it match whatever is expected. NumOp uses the same value to
// say "no second operand", which works because 0 is not the code of a ValType.
constexpr ValType UNKNOWN = static_cast<ValType>(0);
// The "no position" value for word offsets into the code. It doubles as "no branch to patch" in
// Ctrl::else_patch, so a real offset must not reach UINT32_MAX.
constexpr std::uint32_t NONE = UINT32_MAX;

// ---- Numeric instructions ------------------------------------------------------------------------

struct NumOp {
  // The plain form, with its operands in slots; compile_numeric may swap it for an immediate, kept
  // or fused form when it sees where the operands live.
  Op op = Op::halt;
  ValType a = UNKNOWN;  // first operand
  ValType b = UNKNOWN;  // second operand, UNKNOWN for unary operators
  ValType out = UNKNOWN;
  // Filled in from imm_form when the entry is built, so the table below and the list of immediate
  // operators cannot disagree.
  bool has_imm = false;
  // Lets an integer constant on the left move to the right, so 5 + x compiles as x + 5. Float
  // operators leave it false even for addition: a lone float constant takes an immediate form that
  // keeps its side, and compile_numeric handles that case before it looks at this flag.
  bool commutative = false;
};

constexpr ValType I32 = ValType::I32, I64 = ValType::I64, F32 = ValType::F32, F64 = ValType::F64;

// Maps an operator to the form whose right operand is an immediate. Op::halt is the answer for
// "there is none"; the callers here test for it, and it must not be emitted as if it were a form.
Op imm_form(Op op) {
  switch (op) {
#define OSTREL_IMM(n) \
  case Op::n:         \
    return Op::n##_imm;
    OSTREL_WASM_I32_IMM_BINARY(OSTREL_IMM)
    OSTREL_WASM_I64_IMM_BINARY(OSTREL_IMM)
    OSTREL_WASM_FLOAT_IMM_BINARY(OSTREL_IMM)
#undef OSTREL_IMM
    default:
      return Op::halt;
  }
}

// The float operator with its immediate first: imm op a.
Op rimm_form(Op op) {
  // Needed because subtraction, division and the orderings give something else when their sides
  // are swapped: 1.0 - a must not become a - 1.0. Integer operators fall to the default and get
  // Op::halt.
  switch (op) {
#define OSTREL_RIMM(n) \
  case Op::n:          \
    return Op::n##_rimm;
    OSTREL_WASM_FLOAT_IMM_BINARY(OSTREL_RIMM)
#undef OSTREL_RIMM
    default:
      return Op::halt;
  }
}

// Uses the existence of an immediate-first form as the mark of a float operator, since the list
// behind rimm_form holds float operators. A float operator left out of that list answers false
// here and takes its constants from slots like an ordinary operand.
bool is_float_op(Op op) {
  return rimm_form(op) != Op::halt;
}

// Turns a binary opcode into its operand types, result type and internal operator, or nothing when
// the code is not a plain numeric instruction. compile_instr asks this last, so nullopt there ends
// as an illegal opcode. Comparisons and eqz yield I32 whatever width they compare.
std::optional<NumOp> numeric(std::uint32_t code) {
  auto un = [](Op op, ValType in, ValType out) { return NumOp{op, in, UNKNOWN, out}; };
  // Both operands share one type, which holds for the shifts and rotations too: an i64 shift takes
  // an i64 count.
  auto bin = [](Op op, ValType in, ValType out, bool comm) {
    return NumOp{op, in, in, out, imm_form(op) != Op::halt, comm};
  };
  switch (code) {
    case 0x45: return un(Op::i32_eqz, I32, I32);
    case 0x46: return bin(Op::i32_eq, I32, I32, true);
    case 0x47: return bin(Op::i32_ne, I32, I32, true);
    case 0x48: return bin(Op::i32_lt_s, I32, I32, false);
    case 0x49: return bin(Op::i32_lt_u, I32, I32, false);
    case 0x4a: return bin(Op::i32_gt_s, I32, I32, false);
    case 0x4b: return bin(Op::i32_gt_u, I32, I32, false);
    case 0x4c: return bin(Op::i32_le_s, I32, I32, false);
    case 0x4d: return bin(Op::i32_le_u, I32, I32, false);
    case 0x4e: return bin(Op::i32_ge_s, I32, I32, false);
    case 0x4f: return bin(Op::i32_ge_u, I32, I32, false);
    case 0x50: return un(Op::i64_eqz, I64, I32);
    case 0x51: return bin(Op::i64_eq, I64, I32, true);
    case 0x52: return bin(Op::i64_ne, I64, I32, true);
    case 0x53: return bin(Op::i64_lt_s, I64, I32, false);
    case 0x54: return bin(Op::i64_lt_u, I64, I32, false);
    case 0x55: return bin(Op::i64_gt_s, I64, I32, false);
    case 0x56: return bin(Op::i64_gt_u, I64, I32, false);
    case 0x57: return bin(Op::i64_le_s, I64, I32, false);
    case 0x58: return bin(Op::i64_le_u, I64, I32, false);
    case 0x59: return bin(Op::i64_ge_s, I64, I32, false);
    case 0x5a: return bin(Op::i64_ge_u, I64, I32, false);
    case 0x5b: return bin(Op::f32_eq, F32, I32, false);
    case 0x5c: return bin(Op::f32_ne, F32, I32, false);
    case 0x5d: return bin(Op::f32_lt, F32, I32, false);
    case 0x5e: return bin(Op::f32_gt, F32, I32, false);
    case 0x5f: return bin(Op::f32_le, F32, I32, false);
    case 0x60: return bin(Op::f32_ge, F32, I32, false);
    case 0x61: return bin(Op::f64_eq, F64, I32, false);
    case 0x62: return bin(Op::f64_ne, F64, I32, false);
    case 0x63: return bin(Op::f64_lt, F64, I32, false);
    case 0x64: return bin(Op::f64_gt, F64, I32, false);
    case 0x65: return bin(Op::f64_le, F64, I32, false);
    case 0x66: return bin(Op::f64_ge, F64, I32, false);
    case 0x67: return un(Op::i32_clz, I32, I32);
    case 0x68: return un(Op::i32_ctz, I32, I32);
    case 0x69: return un(Op::i32_popcnt, I32, I32);
    case 0x6a: return bin(Op::i32_add, I32, I32, true);
    case 0x6b: return bin(Op::i32_sub, I32, I32, false);
    case 0x6c: return bin(Op::i32_mul, I32, I32, true);
    case 0x6d: return bin(Op::i32_div_s, I32, I32, false);
    case 0x6e: return bin(Op::i32_div_u, I32, I32, false);
    case 0x6f: return bin(Op::i32_rem_s, I32, I32, false);
    case 0x70: return bin(Op::i32_rem_u, I32, I32, false);
    case 0x71: return bin(Op::i32_and, I32, I32, true);
    case 0x72: return bin(Op::i32_or, I32, I32, true);
    case 0x73: return bin(Op::i32_xor, I32, I32, true);
    case 0x74: return bin(Op::i32_shl, I32, I32, false);
    case 0x75: return bin(Op::i32_shr_s, I32, I32, false);
    case 0x76: return bin(Op::i32_shr_u, I32, I32, false);
    case 0x77: return bin(Op::i32_rotl, I32, I32, false);
    case 0x78: return bin(Op::i32_rotr, I32, I32, false);
    case 0x79: return un(Op::i64_clz, I64, I64);
    case 0x7a: return un(Op::i64_ctz, I64, I64);
    case 0x7b: return un(Op::i64_popcnt, I64, I64);
    case 0x7c: return bin(Op::i64_add, I64, I64, true);
    case 0x7d: return bin(Op::i64_sub, I64, I64, false);
    case 0x7e: return bin(Op::i64_mul, I64, I64, true);
    case 0x7f: return bin(Op::i64_div_s, I64, I64, false);
    case 0x80: return bin(Op::i64_div_u, I64, I64, false);
    case 0x81: return bin(Op::i64_rem_s, I64, I64, false);
    case 0x82: return bin(Op::i64_rem_u, I64, I64, false);
    case 0x83: return bin(Op::i64_and, I64, I64, true);
    case 0x84: return bin(Op::i64_or, I64, I64, true);
    case 0x85: return bin(Op::i64_xor, I64, I64, true);
    case 0x86: return bin(Op::i64_shl, I64, I64, false);
    case 0x87: return bin(Op::i64_shr_s, I64, I64, false);
    case 0x88: return bin(Op::i64_shr_u, I64, I64, false);
    case 0x89: return bin(Op::i64_rotl, I64, I64, false);
    case 0x8a: return bin(Op::i64_rotr, I64, I64, false);
    case 0x8b: return un(Op::f32_abs, F32, F32);
    case 0x8c: return un(Op::f32_neg, F32, F32);
    case 0x8d: return un(Op::f32_ceil, F32, F32);
    case 0x8e: return un(Op::f32_floor, F32, F32);
    case 0x8f: return un(Op::f32_trunc, F32, F32);
    case 0x90: return un(Op::f32_nearest, F32, F32);
    case 0x91: return un(Op::f32_sqrt, F32, F32);
    case 0x92: return bin(Op::f32_add, F32, F32, false);
    case 0x93: return bin(Op::f32_sub, F32, F32, false);
    case 0x94: return bin(Op::f32_mul, F32, F32, false);
    case 0x95: return bin(Op::f32_div, F32, F32, false);
    case 0x96: return bin(Op::f32_min, F32, F32, false);
    case 0x97: return bin(Op::f32_max, F32, F32, false);
    case 0x98: return bin(Op::f32_copysign, F32, F32, false);
    case 0x99: return un(Op::f64_abs, F64, F64);
    case 0x9a: return un(Op::f64_neg, F64, F64);
    case 0x9b: return un(Op::f64_ceil, F64, F64);
    case 0x9c: return un(Op::f64_floor, F64, F64);
    case 0x9d: return un(Op::f64_trunc, F64, F64);
    case 0x9e: return un(Op::f64_nearest, F64, F64);
    case 0x9f: return un(Op::f64_sqrt, F64, F64);
    case 0xa0: return bin(Op::f64_add, F64, F64, false);
    case 0xa1: return bin(Op::f64_sub, F64, F64, false);
    case 0xa2: return bin(Op::f64_mul, F64, F64, false);
    case 0xa3: return bin(Op::f64_div, F64, F64, false);
    case 0xa4: return bin(Op::f64_min, F64, F64, false);
    case 0xa5: return bin(Op::f64_max, F64, F64, false);
    case 0xa6: return bin(Op::f64_copysign, F64, F64, false);
    case 0xa7: return un(Op::i32_wrap_i64, I64, I32);
    case 0xa8: return un(Op::i32_trunc_f32_s, F32, I32);
    case 0xa9: return un(Op::i32_trunc_f32_u, F32, I32);
    case 0xaa: return un(Op::i32_trunc_f64_s, F64, I32);
    case 0xab: return un(Op::i32_trunc_f64_u, F64, I32);
    case 0xac: return un(Op::i64_extend_i32_s, I32, I64);
    case 0xad: return un(Op::i64_extend_i32_u, I32, I64);
    case 0xae: return un(Op::i64_trunc_f32_s, F32, I64);
    case 0xaf: return un(Op::i64_trunc_f32_u, F32, I64);
    case 0xb0: return un(Op::i64_trunc_f64_s, F64, I64);
    case 0xb1: return un(Op::i64_trunc_f64_u, F64, I64);
    case 0xb2: return un(Op::f32_convert_i32_s, I32, F32);
    case 0xb3: return un(Op::f32_convert_i32_u, I32, F32);
    case 0xb4: return un(Op::f32_convert_i64_s, I64, F32);
    case 0xb5: return un(Op::f32_convert_i64_u, I64, F32);
    case 0xb6: return un(Op::f32_demote_f64, F64, F32);
    case 0xb7: return un(Op::f64_convert_i32_s, I32, F64);
    case 0xb8: return un(Op::f64_convert_i32_u, I32, F64);
    case 0xb9: return un(Op::f64_convert_i64_s, I64, F64);
    case 0xba: return un(Op::f64_convert_i64_u, I64, F64);
    case 0xbb: return un(Op::f64_promote_f32, F32, F64);
    // The reinterpretations move bits: they compile to a plain move.
    case 0xbc: return un(Op::mov, F32, I32);
    case 0xbd: return un(Op::mov, F64, I64);
    case 0xbe: return un(Op::mov, I32, F32);
    case 0xbf: return un(Op::mov, I64, F64);
    case 0xc0: return un(Op::i32_extend8_s, I32, I32);
    case 0xc1: return un(Op::i32_extend16_s, I32, I32);
    case 0xc2: return un(Op::i64_extend8_s, I64, I64);
    case 0xc3: return un(Op::i64_extend16_s, I64, I64);
    case 0xc4: return un(Op::i64_extend32_s, I64, I64);
    case PREFIX_FC | 0: return un(Op::i32_trunc_sat_f32_s, F32, I32);
    case PREFIX_FC | 1: return un(Op::i32_trunc_sat_f32_u, F32, I32);
    case PREFIX_FC | 2: return un(Op::i32_trunc_sat_f64_s, F64, I32);
    case PREFIX_FC | 3: return un(Op::i32_trunc_sat_f64_u, F64, I32);
    case PREFIX_FC | 4: return un(Op::i64_trunc_sat_f32_s, F32, I64);
    case PREFIX_FC | 5: return un(Op::i64_trunc_sat_f32_u, F32, I64);
    case PREFIX_FC | 6: return un(Op::i64_trunc_sat_f64_s, F64, I64);
    case PREFIX_FC | 7: return un(Op::i64_trunc_sat_f64_u, F64, I64);
    default: return std::nullopt;
  }
}

// A load or store as the compiler sees it: `type` is what validation pushes or pops, `op` is what
// runs. The two may differ, since several wasm instructions share one operator when they move the
// same bits.
struct MemOp {
  Op op;
  ValType type;
  std::uint32_t natural;  // log2 of the access size
  bool store;
};

// Same-width accesses share operators: f64.load runs as i64_load, f32.store as i32_store, and
// i64.store8 as i32_store8 because just the low byte is written. `natural` is the log2 of the
// bytes touched, so i64.load32_u has 2, not 3.
std::optional<MemOp> memory_op(std::uint32_t code) {
  switch (code) {
    case 0x28: return MemOp{Op::i32_load, I32, 2, false};
    case 0x29: return MemOp{Op::i64_load, I64, 3, false};
    // f32.load has its own operator rather than sharing i32_load: keeps_f32 and fuse_rmw both
    // recognise a float load by it.
    case 0x2a:
      return MemOp{Op::f32_load, F32, 2, false};
    case 0x2b: return MemOp{Op::i64_load, F64, 3, false};
    case 0x2c: return MemOp{Op::i32_load8_s, I32, 0, false};
    case 0x2d: return MemOp{Op::i32_load8_u, I32, 0, false};
    case 0x2e: return MemOp{Op::i32_load16_s, I32, 1, false};
    case 0x2f: return MemOp{Op::i32_load16_u, I32, 1, false};
    case 0x30: return MemOp{Op::i64_load8_s, I64, 0, false};
    case 0x31: return MemOp{Op::i64_load8_u, I64, 0, false};
    case 0x32: return MemOp{Op::i64_load16_s, I64, 1, false};
    case 0x33: return MemOp{Op::i64_load16_u, I64, 1, false};
    case 0x34: return MemOp{Op::i64_load32_s, I64, 2, false};
    case 0x35: return MemOp{Op::i64_load32_u, I64, 2, false};
    case 0x36: return MemOp{Op::i32_store, I32, 2, true};
    case 0x37: return MemOp{Op::i64_store, I64, 3, true};
    case 0x38: return MemOp{Op::i32_store, F32, 2, true};
    case 0x39: return MemOp{Op::i64_store, F64, 3, true};
    case 0x3a: return MemOp{Op::i32_store8, I32, 0, true};
    case 0x3b: return MemOp{Op::i32_store16, I32, 1, true};
    case 0x3c: return MemOp{Op::i32_store8, I64, 0, true};
    case 0x3d: return MemOp{Op::i32_store16, I64, 1, true};
    case 0x3e: return MemOp{Op::i64_store32, I64, 2, true};
    default: return std::nullopt;
  }
}

// The branch that tests an i32 comparison, and the comparison that is true exactly when it is not.
std::optional<std::pair<Op, Op>> branch_of(Op cmp) {
  // Each line of the macro covers the slot form and the immediate form together. For `lt_s` the
  // pair is br_lt_s and br_ge_s, for its immediate form br_lt_s_imm and br_ge_s_imm. The i64
  // comparisons are absent, so their result goes to a slot that an ordinary br_if then tests.
  switch (cmp) {
#define OSTREL_BRCMP(n, inv)    \
  case Op::i32_##n:             \
    return std::pair{Op::br_##n, Op::br_##inv}; \
  case Op::i32_##n##_imm:       \
    return std::pair{Op::br_##n##_imm, Op::br_##inv##_imm};
    OSTREL_BRCMP(eq, ne)
    OSTREL_BRCMP(ne, eq)
    OSTREL_BRCMP(lt_s, ge_s)
    OSTREL_BRCMP(lt_u, ge_u)
    OSTREL_BRCMP(gt_s, le_s)
    OSTREL_BRCMP(gt_u, le_u)
    OSTREL_BRCMP(le_s, gt_s)
    OSTREL_BRCMP(le_u, gt_u)
    OSTREL_BRCMP(ge_s, lt_s)
    OSTREL_BRCMP(ge_u, lt_u)
#undef OSTREL_BRCMP
    default:
      return std::nullopt;
  }
}

// A float comparison as a branch tests it: which comparison (in the order of
// OSTREL_WASM_FBRANCH_CMP), of which width, and whether its second operand is an immediate.
struct FloatCmp {
  // An index, 0 to 5 as float_compare returns it: eq, ne, lt, gt, le, ge. Values 6 to 9 come out
  // of float_inverse and mean "not lt", "not gt", "not le" and "not ge".
  int cmp = 0;
  bool f64 = false;
  bool imm = false;
};

std::optional<FloatCmp> float_compare(Op op) {
  // imm op a is a op' imm with the order of the comparison turned: a NaN makes both false alike.
  constexpr int TURNED[] = {0, 1, 3, 2, 5, 4};
  // Example: 2.0 < a is stored as the immediate-first form of lt, index 2. TURNED[2] is 3, so the
  // branch tests a > 2.0 with the slot operand first. Equality and inequality map to themselves.
  switch (op) {
#define OSTREL_FCMP(t, n, i, wide)   \
  case Op::t##_##n:                  \
    return FloatCmp{i, wide, false}; \
  case Op::t##_##n##_imm:            \
    return FloatCmp{i, wide, true};  \
  case Op::t##_##n##_rimm:           \
    return FloatCmp{TURNED[i], wide, true};
    OSTREL_FCMP(f32, eq, 0, false)
    OSTREL_FCMP(f32, ne, 1, false)
    OSTREL_FCMP(f32, lt, 2, false)
    OSTREL_FCMP(f32, gt, 3, false)
    OSTREL_FCMP(f32, le, 4, false)
    OSTREL_FCMP(f32, ge, 5, false)
    OSTREL_FCMP(f64, eq, 0, true)
    OSTREL_FCMP(f64, ne, 1, true)
    OSTREL_FCMP(f64, lt, 2, true)
    OSTREL_FCMP(f64, gt, 3, true)
    OSTREL_FCMP(f64, le, 4, true)
    OSTREL_FCMP(f64, ge, 5, true)
#undef OSTREL_FCMP
    default:
      return std::nullopt;
  }
}

// The branch of a float comparison; with `abs`, of the comparison of a's magnitude.
Op float_branch(int cmp, bool f64, bool imm, bool abs = false) {
  // The table is laid out in groups of eight per comparison, and the index formula below must
  // follow the order the macro writes: bit 0 immediate, bit 1 f64, bit 2 magnitude. For cmp 2
  // (lt), f64 and immediate, 8 * 2 + 2 + 1 = 19 selects br_f64_lt_imm.
  static constexpr Op OPS[] = {
#define OSTREL_FBR(n)                                                                             \
  Op::br_f32_##n, Op::br_f32_##n##_imm, Op::br_f64_##n, Op::br_f64_##n##_imm, Op::br_f32_abs_##n, \
      Op::br_f32_abs_##n##_imm, Op::br_f64_abs_##n, Op::br_f64_abs_##n##_imm,
      OSTREL_WASM_FBRANCH_CMP(OSTREL_FBR)
#undef OSTREL_FBR
  };
  return OPS[8 * cmp + (abs ? 4 : 0) + (f64 ? 2 : 0) + (imm ? 1 : 0)];
}

// The comparison true exactly when `cmp` is false: eq and ne, lt and "not less than", and so on.
int float_inverse(int cmp) {
  // The opposite of a < b is not a >= b for floats, because both are false when either side is a
  // NaN. So lt (2) maps to the separate "not less than" (6), and 6 maps back to 2; eq and ne are
  // true opposites and just swap.
  constexpr int INVERSE[] = {1, 0, 6, 7, 8, 9, 2, 3, 4, 5};
  return INVERSE[cmp];
}

// The branch that steps a counter before it tests what `branch` tests.
Op add_branch(Op branch) {
  // Answers Op::halt for a branch with no stepping form, which includes the float branches;
  // fuse_counter then leaves the add where it is.
  switch (branch) {
    case Op::br_if:
      return Op::br_add_nz;
    case Op::br_ifz:
      return Op::br_add_z;
#define OSTREL_ADDBR(n)    \
  case Op::br_##n:         \
    return Op::br_add_##n; \
  case Op::br_##n##_imm:   \
    return Op::br_add_##n##_imm;
      OSTREL_WASM_BRANCH_CMP(OSTREL_ADDBR)
#undef OSTREL_ADDBR
    default:
      return Op::halt;
  }
}

// The same branch stepping a second counter first.
Op add2_branch(Op branch) {
  // Takes the result of add_branch, not the original branch: br_lt_s becomes br_add_lt_s there and
  // br_add2_lt_s here.
  switch (branch) {
    case Op::br_add_nz:
      return Op::br_add2_nz;
    case Op::br_add_z:
      return Op::br_add2_z;
#define OSTREL_ADD2BR(n)     \
  case Op::br_add_##n:       \
    return Op::br_add2_##n;  \
  case Op::br_add_##n##_imm: \
    return Op::br_add2_##n##_imm;
      OSTREL_WASM_BRANCH_CMP(OSTREL_ADD2BR)
#undef OSTREL_ADD2BR
    default:
      return Op::halt;
  }
}

// The read-modify-write form of a float operator, by where the loaded value stands: a (first) or b
// (second) of the plain operator, the slot operand of the immediate forms.
struct RmwForms {
  // Addition would need one form, but for x - b and b - x the side on which the loaded value x
  // stands changes the result, hence one form for each side.
  Op first = Op::halt, second = Op::halt;         // the other operand a slot
  Op first_imm = Op::halt, imm_first = Op::halt;  // x op imm, imm op x
  // Compared with the type of the store, so an f32 operator's result cannot be fused into an f64
  // store.
  bool f64 = false;
};

std::optional<std::pair<RmwForms, int>> rmw_of(Op op) {
  // The int says which form `op` is: 0 plain, 1 x op imm, 2 imm op x.
  switch (op) {
// `#n[1]` is the second character of the operator's name: '6' in f64_add, '3' in f32_add. That is
// how one macro sets the width for both, so the operator names in the list must keep starting with
// f32 or f64.
#define OSTREL_RMW(n)                                                                                      \
  case Op::n:                                                                                              \
  case Op::n##_imm:                                                                                        \
  case Op::n##_rimm:                                                                                       \
    return std::pair{RmwForms{Op::n##_rmw_l, Op::n##_rmw_r, Op::n##_rmw_li, Op::n##_rmw_ri, #n[1] == '6'}, \
                     op == Op::n         ? 0                                                               \
                     : op == Op::n##_imm ? 1                                                               \
                                         : 2};
    OSTREL_WASM_RMW_BINARY(OSTREL_RMW)
#undef OSTREL_RMW
    // The forms that take the loaded value where the load kept it name its slot all the same.
#define OSTREL_RMW_KEPT(n)                                                                          \
  case Op::n##_xa:                                                                                  \
  case Op::n##_xb:                                                                                  \
  case Op::n##_imm_x:                                                                               \
  case Op::n##_rimm_x:                                                                              \
    return std::pair{RmwForms{Op::n##_rmw_l, Op::n##_rmw_r, Op::n##_rmw_li, Op::n##_rmw_ri, false}, \
                     op == Op::n##_imm_x    ? 1                                                     \
                     : op == Op::n##_rimm_x ? 2                                                     \
                                            : 0};
    OSTREL_WASM_F32_KEPT_BINARY(OSTREL_RMW_KEPT)
#undef OSTREL_RMW_KEPT
    default:
      return std::nullopt;
  }
}

// The instructions that keep the f32 they make at hand for the next (f32_load, the f32 arithmetic
// in every form, the conversions of an i32): its slot is their first operand.
bool keeps_f32(Op op) {
  // The answer also promises where the slot is: kept_slot reads the word right after the opcode.
  // An operator added here must therefore put its result slot first.
  switch (op) {
    case Op::f32_load:
    case Op::f32_convert_i32_s:
    case Op::f32_convert_i32_u:
      return true;
#define OSTREL_KEEPS(n) \
  case Op::n:           \
  case Op::n##_imm:     \
  case Op::n##_rimm:    \
  case Op::n##_xa:      \
  case Op::n##_xb:      \
  case Op::n##_imm_x:   \
  case Op::n##_rimm_x:
      OSTREL_WASM_F32_KEPT_BINARY(OSTREL_KEEPS)
#undef OSTREL_KEEPS
      return true;
    default:
      return false;
  }
}

// The form of an f32 operator that takes operand a (`first`) or its one slot operand where the
// instruction before kept it.
Op kept_form(Op op, bool first) {
  // The immediate forms have a single slot operand, so `first` plays no part in them. The kept
  // forms take the same operand words as the plain ones, which lets compare_words, rmw_of and the
  // branch fusion read either kind in the same way.
  switch (op) {
#define OSTREL_KEPT(n)                      \
  case Op::n:                               \
    return first ? Op::n##_xa : Op::n##_xb; \
  case Op::n##_imm:                         \
    return Op::n##_imm_x;                   \
  case Op::n##_rimm:                        \
    return Op::n##_rimm_x;
    OSTREL_WASM_F32_KEPT_BINARY(OSTREL_KEPT)
#undef OSTREL_KEPT
    default:
      return Op::halt;
  }
}

bool is_num(ValType t) { return t == I32 || t == I64 || t == F32 || t == F64; }

// ---- Constant expressions ------------------------------------------------------------------------

void check_const_expr(const ModuleData& m, const ConstExpr& e, ValType expect) {
  // Runs the expression on a stack of types. Every accepted instruction pushes one type and none
  // pops, so the size check at the end means the expression must be exactly one instruction.
  std::vector<ValType> stack;
  for (const ConstInstr& in : e) {
    switch (in.op) {
      case 0x41: stack.push_back(I32); break;
      case 0x42: stack.push_back(I64); break;
      case 0x43: stack.push_back(F32); break;
      case 0x44: stack.push_back(F64); break;
      // For ref.null the decoded value is the code of the reference type itself, not a reference.
      case 0xd0: stack.push_back(static_cast<ValType>(in.value)); break;
      case 0xd2:
        if (in.value >= m.func_types.size()) invalid(fmt::format("unknown function {}", in.value));
        stack.push_back(ValType::FuncRef);
        break;
      case 0x23: {
        // An index below imported_globals is an imported global, so an initialiser cannot read a
        // global the module defines itself, not even an earlier one.
        if (in.value >= m.imported_globals) invalid(fmt::format("unknown global {}", in.value));
        const GlobalType& g = m.globals[in.value];
        if (g.is_mutable) invalid("constant expression required");
        stack.push_back(g.type);
        break;
      }
      default:
        invalid("constant expression required");
    }
  }
  if (stack.size() != 1 || stack[0] != expect) invalid("type mismatch");
}

// ---- Function bodies -----------------------------------------------------------------------------

enum class Where : std::uint8_t { Stack, Local, Const };

// A value on the operand stack and where it lives now: in its own slot (its position above the
// frame's locals), still in a local, or still an immediate.
struct Entry {
  ValType type = UNKNOWN;
  Where where = Where::Stack;
  // Read just for Where::Local, as `imm` is for Where::Const. A Local entry is valid only while
  // that local keeps its value, which is why compile_local_set saves such entries before it writes
  // the local.
  std::uint32_t local = 0;
  std::uint64_t imm = 0;
};

// A popped value with the slot it owns.
struct Operand {
  Entry e;
  // The slot is fixed by the stack position the value was popped from. It is where an immediate is
  // loaded if a slot is needed, and the lowest popped operand's home becomes the slot of the
  // result.
  std::uint32_t home = 0;
};

enum class CtrlKind : std::uint8_t { Block, Loop, If, Else, Func };

struct Patch {
  // Both positions count words in the shared code vector. The stored offset is target minus
  // `from`, taken from the start of the branch instruction and not from the word that holds it.
  std::uint32_t word;  // where the offset goes
  std::uint32_t from;  // the instruction it is relative to
};

struct Ctrl {
  CtrlKind kind = CtrlKind::Block;
  std::vector<ValType> params;
  std::vector<ValType> results;
  // The operand stack's size below the block's parameters. `pop` refuses to go under it, and
  // values a branch carries to the block's label end up in the slots from base_ + height on.
  std::uint32_t height = 0;
  bool unreachable = false;  // validation: the stack is polymorphic
  bool entry_live = false;   // compilation: the block was entered on a live path
  std::uint32_t loop_pc = 0;
  std::vector<Patch> patches;  // branches to the end label
  // Set while the false side of an `if` has nowhere to go yet. NONE means that no branch was
  // emitted, because the `if` is in dead code, or that `else` has already bound it.
  Patch else_patch{NONE, 0};
  // The fuel segment that starts at the block's label. It is made on entry, since branches name it
  // before the label's position or its cost is known. The function's own block keeps -1: a branch
  // there is a return and charges nothing.
  int label_seg = -1;
  int else_seg = -1;
  const std::vector<ValType>& label_types() const { return kind == CtrlKind::Loop ? params : results; }
};

struct Segment {
  // Instructions counted in the segment itself, without those of the segments that follow it.
  std::uint64_t own = 0;
  // The segment control runs on into without a branch, or -1. Whoever enters this segment pays for
  // that one too, because no charge is made at the boundary.
  int falls_into = -1;
};

// A code word waiting for a fuel charge. Totals depend on segments that may still be growing, so
// the word is written as a placeholder and filled in at the end of `run`.
struct CostSite {
  std::uint32_t word;
  int seg;
};

// A condition a branch tests: the branch op that jumps when it holds, the one that jumps when it
// does not, and the operand words both take before their offset and costs.
struct Cond {
  Op taken = Op::br_if;
  Op not_taken = Op::br_ifz;
  // Seven is the largest case: a test that steps two counters takes slot, source and step for each
  // of the two, and one more operand to compare with.
  std::array<std::uint32_t, 7> words{};
  std::uint32_t count = 1;
};

// Compiles one function body and is used once: construct it, then call `run`. Slots 0 to base_ - 1
// of the frame hold the parameters and then the declared locals; the operand at stack position i
// owns slot base_ + i. Validation goes on in dead code while emission stops, so methods that emit
// either test dead_ or go through `emit`, which does. It appends to a code vector shared by the
// module's functions and keeps references to the module, body and code, which must outlive it.
class BodyCompiler {
 public:
  BodyCompiler(const ModuleData& m, std::uint32_t func, const FuncBody& body, std::span<const std::uint8_t> bytes,
               std::vector<std::uint32_t>& code)
      : m_(m), type_(m.types[m.func_types[func]]), body_(body), bytes_(bytes), code_(code) {
    // With two parameters and one declared local, base_ is 3: the local is slot 2 and the first
    // operand on the stack owns slot 3. A slot at or above base_ is therefore a temporary, a test
    // the fusions below rely on.
    locals_.assign(type_.params.begin(), type_.params.end());
    locals_.insert(locals_.end(), body.locals.begin(), body.locals.end());
    base_ = static_cast<std::uint32_t>(locals_.size());
  }

  CompiledFunc run(std::uint32_t func);

 private:
  // ---- emission
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
  bool live() const { return !dead_; }
  // Forgets the last result, because once another instruction follows it can no longer be
  // retargeted or absorbed; emit_result sets it again after emitting. The opcode word is cast
  // straight back to Op by the fusions, so op_word must keep the operator readable in that way.
  void begin(Op op) {
    last_start_ = NONE;
    starts_.push_back(here());
    code_.push_back(op_word(op));
  }
  // Drops the instructions from `at` on, which a fused one replaces.
  void truncate(std::uint32_t at) {
    code_.resize(at);
    while (!starts_.empty() && starts_.back() >= at) starts_.pop_back();
    if (last_start_ != NONE && last_start_ >= at) last_start_ = NONE;
  }
  // The start of the instruction that ends where `end` is, when no label lies between.
  std::uint32_t start_before(std::uint32_t end) const {
    for (std::size_t i = starts_.size(); i-- > 0;) {
      if (starts_[i] < end) return starts_[i] >= barrier_ ? starts_[i] : NONE;
    }
    return NONE;
  }
  void word(std::uint64_t w) { code_.push_back(static_cast<std::uint32_t>(w)); }
  void emit(Op op, std::initializer_list<std::uint32_t> operands) {
    if (dead_) return;
    begin(op);
    for (std::uint32_t w : operands) code_.push_back(w);
  }
  // Emits an instruction whose first operand is the slot of the value it pushes.
  void emit_result(Op op, std::initializer_list<std::uint32_t> operands) {
    if (dead_) return;
    const std::uint32_t start = here();
    emit(op, operands);
    // Set after `emit`, since `begin` has just cleared it.
    last_start_ = start;
    last_height_ = stack_.size() - 1;
  }
  void emit_const(std::uint32_t dst, ValType type, std::uint64_t bits) {
    // Types of 32 bits take one immediate word. The rest, references included, take two with the
    // low half first, so the null reference is a 64-bit zero.
    if (type == I32 || type == F32) {
      emit(Op::const32, {dst, static_cast<std::uint32_t>(bits)});
    } else {
      emit(Op::const64, {dst, static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)});
    }
  }
  // Call this wherever control can arrive by a branch, after the patches to that place are made.
  // From then on no fusion may reach back over the position, because code dropped or merged there
  // would change what the branching path runs.
  void bind_label() {
    barrier_ = here();
    last_start_ = NONE;
    starts_.clear();
  }
  // Example: a branch that starts at word 100 and is bound when the code is 140 words long gets
  // the offset 40.
  void patch_to_here(const Patch& p) { code_[p.word] = here() - p.from; }
  void cost_site(std::uint32_t word, int seg) { sites_.push_back({word, seg}); }
  int new_segment() {
    segs_.push_back({});
    return static_cast<int>(segs_.size()) - 1;
  }
  // Each decoded instruction costs one unit, block, end and nop included, whatever code it turns
  // into. Fusing or dropping emitted instructions therefore does not change the fuel a body uses.
  // Dead code is not counted.
  void count() {
    if (!dead_) ++segs_[cur_].own;
  }

  // ---- the operand stack
  void grow_check() {
    if (base_ + stack_.size() > max_slots_) max_slots_ = base_ + static_cast<std::uint32_t>(stack_.size());
  }
  // Pushes a value that the instruction about to be emitted, or just emitted, leaves in its own
  // slot.
  void push(ValType t) {
    stack_.push_back({t});
    grow_check();
  }
  void push_entry(const Entry& e) {
    stack_.push_back(e);
    grow_check();
  }
  std::uint32_t top_home() const { return base_ + static_cast<std::uint32_t>(stack_.size()) - 1; }
  Operand pop() {
    // Two limits meet here: an ordinary block cannot take values that belong to the blocks around
    // it, while one past an unconditional branch yields UNKNOWN as often as asked. The stack does
    // not shrink in that case, so repeated pops report the same home.
    Ctrl& c = ctrls_.back();
    if (stack_.size() == c.height) {
      if (c.unreachable) return {{UNKNOWN}, base_ + static_cast<std::uint32_t>(stack_.size())};
      invalid("type mismatch");
    }
    Operand o{stack_.back(), top_home()};
    stack_.pop_back();
    return o;
  }
  Operand pop(ValType expect) {
    Operand o = pop();
    // An UNKNOWN on either side passes: an operand from the polymorphic stack fits any type, and
    // an instruction without an annotated type, such as a plain select, expects none.
    if (o.e.type != expect && o.e.type != UNKNOWN && expect != UNKNOWN) invalid("type mismatch");
    return o;
  }
  // The slot an operand can be read from, loading an immediate into its own slot first.
  std::uint32_t use(const Operand& o) {
    switch (o.e.where) {
      case Where::Local: return o.e.local;
      case Where::Const: emit_const(o.home, o.e.type, o.e.imm); return o.home;
      case Where::Stack: return o.home;
    }
    return o.home;
  }
  // Gives the value at stack position i a slot that no longer depends on a local or on this
  // record. With base_ 3, a local.get 0 at position 1 becomes a move from slot 0 to slot 4.
  void materialize(std::size_t i) {
    Entry& e = stack_[i];
    const std::uint32_t home = base_ + static_cast<std::uint32_t>(i);
    if (e.where == Where::Local) {
      emit(Op::mov, {home, e.local});
    } else if (e.where == Where::Const) {
      emit_const(home, e.type, e.imm);
    }
    e.where = Where::Stack;
  }
  void materialize_from(std::size_t from) {
    for (std::size_t i = from; i < stack_.size(); ++i) materialize(i);
  }
  // Saves the copies of a local still waiting on the stack before the local is written. In
  // `local.get 0, local.get 0, i32.const 1, i32.add, local.set 0` the first value must stay the
  // old one, so it is moved to its slot first.
  void materialize_local(std::uint32_t local, std::size_t below) {
    for (std::size_t i = 0; i < below; ++i)
      if (stack_[i].where == Where::Local && stack_[i].local == local) materialize(i);
  }

  // ---- control
  void push_ctrl(CtrlKind kind, std::vector<ValType> params, std::vector<ValType> results) {
    Ctrl c;
    c.kind = kind;
    // The parameters are already on the stack and count as being inside the block. Their number
    // has to be read before the vector is moved from on the next line.
    c.height = static_cast<std::uint32_t>(stack_.size() - params.size());
    c.params = std::move(params);
    c.results = std::move(results);
    // Remembered because the first arm of an `if` may end dead; the `else` arm is still reachable
    // when the `if` itself was.
    c.entry_live = !dead_;
    ctrls_.push_back(std::move(c));
  }
  // Used after an instruction that does not go on to the next one. The rest of the block is
  // validated against a polymorphic stack and emits nothing, until an `else` or `end` that control
  // can reach brings emission back.
  void set_unreachable() {
    Ctrl& c = ctrls_.back();
    stack_.resize(c.height);
    c.unreachable = true;
    dead_ = true;
  }
  std::pair<std::vector<ValType>, std::vector<ValType>> block_sig(const BlockType& bt) {
    switch (bt.kind) {
      case BlockType::Kind::Empty: return {};
      case BlockType::Kind::Value: return {{}, {bt.value}};
      case BlockType::Kind::Index:
        if (bt.index >= m_.types.size()) invalid(fmt::format("unknown type {}", bt.index));
        return {m_.types[bt.index].params, m_.types[bt.index].results};
    }
    return {};
  }
  // Depth 0 is the innermost block and the largest valid depth is the function itself, whose label
  // means return.
  Ctrl& label(std::uint32_t depth) {
    if (depth >= ctrls_.size()) invalid(fmt::format("unknown label {}", depth));
    return ctrls_[ctrls_.size() - 1 - depth];
  }
  // Pops from the last type to the first, so `out` receives the top of the stack first. Callers
  // that only wanted the check push the operands back in reverse, which keeps each value's place
  // and its local or immediate.
  void pop_types(const std::vector<ValType>& types, std::vector<Operand>* out = nullptr) {
    for (std::size_t i = types.size(); i-- > 0;) {
      Operand o = pop(types[i]);
      if (out) out->push_back(o);
    }
  }
  // Puts back values taken by pop_types (in `out` order), with the types they were checked against
  // where the polymorphic stack gave none.
  void push_back_as(std::vector<Operand>& vals, const std::vector<ValType>& types) {
    for (std::size_t i = vals.size(); i-- > 0;) {
      Entry e = vals[i].e;
      // `vals` is in pop order and `types` in push order: for types [i32, i64], vals[0] is the i64
      // and vals[1] the i32, so vals[1] takes types[2 - 1 - 1], the i32.
      if (e.type == UNKNOWN) e.type = types[types.size() - 1 - i];
      push_entry(e);
    }
  }

  // Moves the top `n` values (which the caller has checked) into the label's slots.
  // A branch to the function's own label is a return: it leaves the values where they are.
  void copy_to_label(const Ctrl& target, std::size_t n) {
    if (dead_ || target.kind == CtrlKind::Func) return;
    const std::size_t h = stack_.size();
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = h - n + j;
      const std::uint32_t dst = base_ + target.height + static_cast<std::uint32_t>(j);
      const Entry& e = stack_[i];
      if (e.where == Where::Const) {
        emit_const(dst, e.type, e.imm);
      } else {
        const std::uint32_t src = e.where == Where::Local ? e.local : base_ + static_cast<std::uint32_t>(i);
        if (src != dst) emit(Op::mov, {dst, src});
      }
    }
  }
  // True when a plain jump would not do: a value is still in a local or an immediate, or it sits
  // at another height than the label expects. The function's label counts as well, since leaving
  // needs a return instruction and not an offset.
  bool needs_copy(const Ctrl& target, std::size_t n) const {
    if (target.kind == CtrlKind::Func) return true;
    const std::size_t h = stack_.size();
    for (std::size_t j = 0; j < n; ++j) {
      const Entry& e = stack_[h - n + j];
      if (e.where != Where::Stack || h - n + j != target.height + j) return true;
    }
    return false;
  }
  // Writes the branch offset to `target` at `word` (relative to `from`), now for a loop, once
  // bound for a block; and its fuel.
  void branch_to(Ctrl& target, std::uint32_t word, std::uint32_t from, std::uint32_t cost_word) {
    if (target.kind == CtrlKind::Loop) {
      // The distance is negative and wraps in 32 bits: a loop at word 100 reached from a branch at
      // 130 stores 0xFFFFFFE2, which is -30 as a signed word.
      code_[word] = target.loop_pc - from;
    } else {
      target.patches.push_back({word, from});
    }
    // The segment's number is recorded and not its cost, as the body of the target may still be
    // growing.
    cost_site(cost_word, target.label_seg);
  }
  void emit_br(Ctrl& target) {
    if (dead_) return;
    if (target.kind == CtrlKind::Func) {
      emit_return();
      return;
    }
    const std::uint32_t at = here();
    // Three words: the opcode, the offset and the fuel of the target.
    emit(Op::br, {0, 0});
    branch_to(target, at + 1, at, at + 2);
  }
  // A conditional branch: to `target` when `when` holds for `c`, else on to a new segment.
  void emit_cond_branch(const Cond& c, bool when, Ctrl* target, Patch* forward, int taken_seg) {
    const Op op = when ? c.taken : c.not_taken;
    const std::uint32_t at = here();
    begin(op);
    for (std::uint32_t i = 0; i < c.count; ++i) word(c.words[i]);
    const std::uint32_t rel = here();
    word(0);
    word(0);
    word(0);
    if (target) {
      branch_to(*target, rel, at, rel + 1);
    } else {
      *forward = {rel, at};
      cost_site(rel + 1, taken_seg);
    }
    // The code after the branch must be a segment of its own: it runs on only one of the two
    // outcomes, so neither the code before nor the jump may pay for it.
    const int next = new_segment();
    cost_site(rel + 2, next);
    cur_ = next;
  }
  // The condition of a br_if or if: the popped i32, or the comparison that made it when that was
  // the instruction just emitted, which the branch then takes over (through an i32.eqz, tested the
  // other way round); and a counter stepped by an immediate just before is stepped by the branch.
  Cond take_condition() {
    // The condition can be taken over only if the last emitted instruction made exactly the value
    // on top of the stack and no label came since. A local.tee in between clears last_start_, so a
    // comparison whose result is also wanted in a local stays in the code.
    const bool fusable = !stack_.empty() && last_start_ != NONE && last_start_ >= barrier_ &&
                         last_height_ == stack_.size() - 1 && stack_.back().where == Where::Stack;
    const Operand o = pop(I32);
    Cond c;
    if (dead_) return c;
    if (!fusable) {
      c.words[0] = use(o);
      fuse_counter(c);
      return c;
    }
    std::uint32_t at = last_start_;
    bool negate = false;
    if (static_cast<Op>(code_[at]) == Op::i32_eqz) {
      // An eqz of a comparison that was emitted just before it, into a slot of its own.
      const std::uint32_t prev = start_before(at);
      // The eqz must read the result of the instruction right before it, and that result must be a
      // temporary. A comparison that writes a local has to remain, since later code may read the
      // local.
      if (prev != NONE && code_[prev + 1] == code_[at + 2] && code_[prev + 1] >= base_ &&
          compare_words(prev) != 0) {
        truncate(at);
        at = prev;
        negate = true;
      } else {
        c.words[0] = code_[at + 2];
        // With no comparison to fold into, an eqz still costs no instruction: the branch tests the
        // eqz's source and the two branch operators trade places.
        c.taken = Op::br_ifz;
        c.not_taken = Op::br_if;
        truncate(at);
        fuse_counter(c);
        return c;
      }
    }
    const std::uint32_t n = compare_words(at);
    if (n == 0) {
      c.words[0] = use(o);
      fuse_counter(c);
      return c;
    }
    const Op last = static_cast<Op>(code_[at]);
    // float_inverse and not the mirrored comparison, so that a NaN operand sends control down the
    // false side just as the separate comparison would have.
    if (auto fc = float_compare(last)) {
      // The magnitude of a value taken just before into a slot of its own: the branch takes it.
      const std::uint32_t prev = start_before(at);
      const std::uint32_t a = code_[at + 2];
      // Folding an abs needs all of this: it is the instruction right before, of the same width,
      // its result is a temporary, and the comparison does not read that result a second time as
      // its other operand. For `abs(x) < 1.0` the branch then tests x's own slot, and both
      // instructions are dropped.
      const bool abs = prev != NONE && prev + 3 == at &&
                       static_cast<Op>(code_[prev]) == (fc->f64 ? Op::f64_abs : Op::f32_abs) &&
                       code_[prev + 1] == a && a >= base_ && (fc->imm || code_[at + 3] != a);
      c.taken = float_branch(fc->cmp, fc->f64, fc->imm, abs);
      c.not_taken = float_branch(float_inverse(fc->cmp), fc->f64, fc->imm, abs);
      if (abs) {
        if (negate) std::swap(c.taken, c.not_taken);
        c.count = n - 2;
        for (std::uint32_t i = 0; i < c.count; ++i) c.words[i] = code_[at + 2 + i];
        // The abs result's slot is replaced by the slot abs read from, as the former is no longer
        // written.
        c.words[0] = code_[prev + 2];
        truncate(prev);
        return c;
      }
    } else {
      const auto br = branch_of(last);
      c.taken = br->first;
      c.not_taken = br->second;
    }
    if (negate) std::swap(c.taken, c.not_taken);
    // The opcode and the result slot are left out. A comparison of two slots has 4 words and gives
    // 2 operands; an f64 one with an immediate has 5 and gives 3, the slot and the two halves.
    c.count = n - 2;
    for (std::uint32_t i = 0; i < c.count; ++i) c.words[i] = code_[at + 2 + i];
    truncate(at);
    fuse_counter(c);
    return c;
  }
  // The length of the comparison at `at` (an opcode, its result slot and its operands), 0 when it
  // is no comparison a branch can take over.
  std::uint32_t compare_words(std::uint32_t at) const {
    const Op op = static_cast<Op>(code_[at]);
    // All i32 comparisons take 4 words, as an i32 immediate fills the same single word as a slot
    // does.
    if (branch_of(op)) return 4;
    if (auto fc = float_compare(op)) return fc->f64 && fc->imm ? 5 : 4;
    return 0;
  }
  // The step of `i = i + k` (or `i = i - k`, the same as adding -k) emitted at `at`, if it is one.
  std::optional<std::uint32_t> counter_step(std::uint32_t at) const {
    if (at == NONE) return std::nullopt;
    if (static_cast<Op>(code_[at]) == Op::i32_add_imm) return code_[at + 3];
    // Subtraction wraps in 32 bits: a step of -1 from `i - 1` is stored as 0xFFFFFFFF, and adding
    // that gives the same result modulo 2^32.
    if (static_cast<Op>(code_[at]) == Op::i32_sub_imm) return 0u - code_[at + 3];
    return std::nullopt;
  }
  // `i = i + k` just before a branch that tests i: the branch steps it, once it has its fuel.
  void fuse_counter(Cond& c) {
    // Example with i in slot 2 and n in slot 0: `i = i + 1` followed by a branch on i < n has the
    // condition words {2, 0}. The add is dropped and the words become {2, 2, 1, 0}: destination,
    // source, step and the slot to compare with.
    const std::uint32_t at = start_before(here());
    const auto step = counter_step(at);
    if (!step || at + 4 != here()) return;
    const Op taken = add_branch(c.taken), not_taken = add_branch(c.not_taken);
    // Both directions need a stepping form, because the caller decides only afterwards whether to
    // jump when the condition holds or when it fails.
    if (taken == Op::halt || not_taken == Op::halt) return;
    const std::uint32_t dst = code_[at + 1];
    // Tells whether words[1] is a slot. It is absent for a plain br_if or br_ifz and a constant
    // for the immediate forms, and a constant that happens to equal a slot number must not block
    // the fusion.
    const bool slot_b = c.taken != Op::br_if && c.taken != Op::br_ifz && !is_imm_branch(c.taken);
    // The branch must test the counter that was stepped as its first operand. A test that has the
    // counter on its other side is left alone.
    if (c.words[0] != dst || (slot_b && c.words[1] == dst)) return;
    Cond f;
    f.taken = taken;
    f.not_taken = not_taken;
    f.words = {dst, code_[at + 2], *step, c.count > 1 ? c.words[1] : 0};
    f.count = c.count + 2;
    truncate(at);
    // A second counter stepped just before, into a slot the first step and the test do not read.
    const std::uint32_t at2 = start_before(at);
    const auto step2 = counter_step(at2);
    if (step2 && at2 + 4 == at) {
      const std::uint32_t dst2 = code_[at2 + 1];
      // The second counter must not be the one already folded in, nor the source of its step, nor
      // the slot it is compared with. If it is any of these, the single-step branch is kept and
      // the earlier add stays in the code.
      if (dst2 != f.words[0] && dst2 != f.words[1] && !(slot_b && dst2 == f.words[3])) {
        Cond g;
        g.taken = add2_branch(f.taken);
        g.not_taken = add2_branch(f.not_taken);
        // The counter that was stepped earlier comes first, followed by the words of the
        // single-step form unchanged, so the code's order of steps can be read off the operands.
        g.words = {dst2, code_[at2 + 2], *step2, f.words[0], f.words[1], f.words[2], f.words[3]};
        g.count = f.count + 3;
        truncate(at2);
        f = g;
      }
    }
    c = f;
  }
  static bool is_imm_branch(Op op) {
    switch (op) {
#define OSTREL_IMMBR(n) case Op::br_##n##_imm:
      OSTREL_WASM_BRANCH_CMP(OSTREL_IMMBR)
#undef OSTREL_IMMBR
      return true;
      default:
        return false;
    }
  }

  void compile_branch_if(std::uint32_t depth) {
    // Comes before the carried values are checked because the condition is on top of them, and
    // because it has to look at the last instruction before anything else is emitted.
    Cond c = take_condition();
    Ctrl& target = label(depth);
    const std::vector<ValType> types = target.label_types();
    // Check the values the branch carries without moving them: they stay if it is not taken.
    std::vector<Operand> vals;
    pop_types(types, &vals);
    push_back_as(vals, types);
    if (dead_) return;
    // The cheap case: the values already lie where the label wants them, so one conditional jump
    // does it all.
    if (!needs_copy(target, types.size())) {
      emit_cond_branch(c, true, &target, nullptr, -1);
      return;
    }
    // Otherwise the test is turned round: when the condition fails, jump over the moves; when it
    // holds, run the moves and then an unconditional branch or a return. Moving the values before
    // the test would disturb the slots of the path that stays.
    Patch skip;
    const int skip_cost_seg = new_segment();
    emit_cond_branch(c, false, nullptr, &skip, skip_cost_seg);
    // The taken side moves the values, then branches: the branch charges the target, and the moves
    // are no wasm instructions, so that side's segment costs nothing.
    copy_to_label(target, types.size());
    emit_br(target);
    patch_to_here(skip);
    bind_label();
    cur_ = skip_cost_seg;
  }

  void compile_br_table(const std::vector<std::uint32_t>& targets) {
    const Operand idx = pop(I32);
    // Loads a constant index before the table instruction starts. The index was on top of the
    // carried values, so its slot is not one of theirs.
    const std::uint32_t index_slot = dead_ ? 0 : use(idx);
    Ctrl& def = label(targets.back());
    const std::size_t arity = def.label_types().size();
    for (std::uint32_t t : targets) {
      Ctrl& c = label(t);
      if (c.label_types().size() != arity) invalid("type mismatch");
      // Each target may name different types for values from a polymorphic stack, so the operands
      // go back just as they were popped, without taking on the types of this target.
      std::vector<Operand> vals;
      pop_types(c.label_types(), &vals);
      for (std::size_t i = vals.size(); i-- > 0;) push_entry(vals[i].e);
    }
    if (!dead_) {
      const std::uint32_t at = here();
      const std::uint32_t n = static_cast<std::uint32_t>(targets.size());
      begin(Op::br_table);
      word(index_slot);
      // The last entry is the default target, so this word is both the default's number and the
      // count of ordinary targets. Entry i has its offset at at + 3 + 2 * i and its fuel in the
      // word after.
      word(n - 1);
      for (std::uint32_t i = 0; i < n; ++i) {
        word(0);
        word(0);
      }
      // Targets that need their values moved cannot be jumped to directly. Their table entries
      // lead to small pieces of code after the table which move the values and then branch or
      // return.
      std::vector<std::pair<std::uint32_t, std::uint32_t>> stubs;  // entry, target depth
      for (std::uint32_t i = 0; i < n; ++i) {
        Ctrl& c = label(targets[i]);
        const std::uint32_t entry = at + 3 + 2 * i;
        if (needs_copy(c, arity)) {
          stubs.emplace_back(entry, targets[i]);
        } else {
          branch_to(c, entry, at, entry + 1);
        }
      }
      for (const auto& [entry, depth] : stubs) {
        code_[entry] = here() - at;
        // The entry itself charges nothing, as the branch at the end of the stub pays for the
        // target; charging here too would count it twice.
        code_[entry + 1] = 0;
        Ctrl& c = label(depth);
        copy_to_label(c, arity);
        emit_br(c);
      }
    }
    pop_types(def.label_types());
    set_unreachable();
  }

  void emit_return() {
    if (dead_) return;
    const std::size_t n = type_.results.size();
    if (n == 0) {
      emit(Op::ret0, {});
    } else if (n == 1) {
      Operand o{stack_.back(), top_home()};
      // A single result can be returned straight from a local's slot, without a move into its own.
      emit(Op::ret1, {use(o)});
    } else {
      // A return may sit on one side of a branch: it moves the values into their own slots without
      // recording that they are there.
      const std::size_t first = stack_.size() - n;
      for (std::size_t i = first; i < stack_.size(); ++i) {
        const Entry& e = stack_[i];
        const std::uint32_t home = base_ + static_cast<std::uint32_t>(i);
        if (e.where == Where::Local) emit(Op::mov, {home, e.local});
        if (e.where == Where::Const) emit_const(home, e.type, e.imm);
      }
      emit(Op::retn, {static_cast<std::uint32_t>(n), base_ + static_cast<std::uint32_t>(first)});
    }
  }

  // Serves direct and indirect calls: `head` holds the words that differ, and the slot of the
  // first argument always comes last. The arguments are laid out in consecutive slots from there.
  void compile_call(const FuncType& callee, std::initializer_list<std::uint32_t> head, Op op) {
    const std::size_t np = callee.params.size();
    // Check the arguments' types where they are, then move them into place.
    std::vector<Operand> args;
    pop_types(callee.params, &args);
    for (std::size_t i = args.size(); i-- > 0;) push_entry(args[i].e);
    const std::uint32_t argbase = base_ + static_cast<std::uint32_t>(stack_.size() - std::min(np, stack_.size()));
    if (!dead_) {
      // Done before `begin`, because a move or constant load emitted later would land in the
      // middle of the call's words.
      materialize_from(stack_.size() - np);
      begin(op);
      for (std::uint32_t w : head) word(w);
      word(argbase);
    }
    pop_types(callee.params);
    // The results take over the stack positions the arguments had, so the first one is expected in
    // the slot the call names as its argument base.
    for (ValType t : callee.results) push(t);
  }

  void check_memory() {
    if (m_.memories.empty()) invalid("unknown memory 0");
  }
  const TableType& table(std::uint32_t index) {
    if (index >= m_.tables.size()) invalid(fmt::format("unknown table {}", index));
    return m_.tables[index];
  }
  ValType local_type(std::uint32_t index) {
    if (index >= locals_.size()) invalid(fmt::format("unknown local {}", index));
    return locals_[index];
  }
  // The count comes from the module's data count when it has one, else from the segments
  // themselves.
  void check_data(std::uint32_t index) {
    const std::size_t n = m_.data_count ? *m_.data_count : m_.datas.size();
    if (index >= n) invalid(fmt::format("unknown data segment {}", index));
  }
  const ElemSegment& elem(std::uint32_t index) {
    if (index >= m_.elems.size()) invalid(fmt::format("unknown elem segment {}", index));
    return m_.elems[index];
  }

  // A float stored where it was just loaded from, after one operator: the three become one
  // instruction that checks the bounds once. The loaded value and the operator's result are
  // values on the stack that the store takes, so nothing else reads their slots.
  bool fuse_rmw(const MemOp& store, const Operand& addr, std::uint32_t offset) {
    if (store.type != F32 && store.type != F64) return false;
    const std::uint32_t at = last_start_;
    // last_start_ must be valid here, which the caller has checked along with the stored value
    // being that instruction's result.
    const auto rmw = rmw_of(static_cast<Op>(code_[at]));
    if (!rmw || rmw->first.f64 != (store.type == F64)) return false;
    const std::uint32_t load = start_before(at);
    const Op load_op = store.type == F64 ? Op::i64_load : Op::f32_load;
    // A load has 4 words: opcode, result, address slot and offset. The f64 case looks for
    // i64_load, the operator that f64.load compiles to.
    if (load == NONE || load + 4 != at || static_cast<Op>(code_[load]) != load_op) return false;
    const std::uint32_t x = code_[load + 1];
    // Works on the address without emitting anything, so that a refusal leaves the code as it was.
    // The caller keeps out constant addresses, whose home slot has not been written.
    const std::uint32_t addr_slot = addr.e.where == Where::Local ? addr.e.local : addr.home;
    // Load and store must use the same slot and the same constant offset. A loaded value below
    // base_ went into a local, which later code may read, so that load has to stay.
    if (x < base_ || code_[load + 2] != addr_slot || code_[load + 3] != offset) return false;
    const RmwForms& f = rmw->first;
    Op op = Op::halt;
    std::vector<std::uint32_t> rest;
    if (rmw->second == 0) {
      const std::uint32_t a = code_[at + 2], b = code_[at + 3];
      // Exactly one side may be the loaded value. In x + x both are, and the fused form has room
      // for just one slot besides the memory operand, so that case is refused.
      if (a == x && b != x) {
        op = f.first;
        rest = {b};
      } else if (b == x && a != x) {
        op = f.second;
        rest = {a};
      }
    } else if (code_[at + 2] == x) {
      op = rmw->second == 1 ? f.first_imm : f.imm_first;
      // The constant takes one word for f32 and two for f64, copied here because truncate is about
      // to drop them.
      rest.assign(code_.begin() + at + 3, code_.begin() + at + (f.f64 ? 5 : 4));
    }
    if (op == Op::halt) return false;
    truncate(load);
    begin(op);
    // The fused instruction holds the address slot, the offset and then the other operand. It has
    // no result slot, so it goes through `begin` and cannot be retargeted by a later local.set.
    word(addr_slot);
    word(offset);
    for (std::uint32_t w : rest) word(w);
    return true;
  }

  // The slot the instruction just emitted made an f32 in and kept it, if it did.
  std::uint32_t kept_slot() const {
    const std::uint32_t at = start_before(here());
    return at != NONE && keeps_f32(static_cast<Op>(code_[at])) ? code_[at + 1] : NONE;
  }

  void compile_instr(const Instr& in, InstrReader& ir);
  void compile_numeric(const NumOp& op);
  void compile_local_set(std::uint32_t index, bool tee);

  const ModuleData& m_;
  const FuncType& type_;
  const FuncBody& body_;
  std::span<const std::uint8_t> bytes_;
  std::vector<std::uint32_t>& code_;
  std::vector<ValType> locals_;
  // Number of parameters and locals together, and so the slot of the first operand.
  std::uint32_t base_ = 0;
  // The highest slot count reached so far. `push` and `push_entry` both update it, so an operand's
  // home is inside the frame even if the value spends its life in a local.
  std::uint32_t max_slots_ = 0;
  std::vector<Entry> stack_;
  std::vector<Ctrl> ctrls_;
  // No code can be reached at this point. It is not the same as Ctrl::unreachable: a block opened
  // in dead code starts with an ordinary, fully checked stack, yet emits nothing.
  bool dead_ = false;
  // Segment 0 is the function's entry and the others are numbered as they are made, which is not
  // always the order in which control meets them.
  std::vector<Segment> segs_;
  std::vector<CostSite> sites_;
  int cur_ = 0;
  // Start of the last instruction if it made a value on the stack and may still be changed, else
  // NONE. last_height_ says which stack position that value has, and both must match before the
  // instruction is touched.
  std::uint32_t last_start_ = NONE;
  std::size_t last_height_ = 0;
  // Position of the last bound label; instructions that start before it are out of reach for
  // fusion.
  std::uint32_t barrier_ = 0;
  std::vector<std::uint32_t> starts_;  // of the instructions emitted since the last label
};

void BodyCompiler::compile_numeric(const NumOp& op) {
  if (op.b == UNKNOWN) {
    const Operand a = pop(op.a);
    if (op.op == Op::mov) {
      // A reinterpretation changes nothing but the type, wherever the value lives.
      Entry e = a.e;
      e.type = op.out;
      push_entry(e);
      return;
    }
    // Pushed before the operand is loaded so that emit_result sees the result's stack position;
    // the operand keeps its home, which is the same slot.
    push(op.out);
    if (dead_) return;
    const std::uint32_t src = use(a);
    emit_result(op.op, {a.home, src});
    return;
  }
  Operand b = pop(op.b);
  Operand a = pop(op.a);
  push(op.out);
  if (dead_) return;
  const std::uint32_t dst = a.home;
  // With constants on both sides neither immediate form fits; both are then loaded into slots
  // further down, and no folding is done here.
  if (is_float_op(op.op) && (a.e.where == Where::Const) != (b.e.where == Where::Const)) {
    // A float constant on either side is an immediate, its side kept.
    const bool right = b.e.where == Where::Const;
    const Operand& k = right ? b : a;
    const std::uint32_t sx = use(right ? a : b);
    Op form = right ? imm_form(op.op) : rimm_form(op.op);
    // kept_form is asked about the immediate form, so f32_mul_imm becomes f32_mul_imm_x when its
    // slot operand is what the last instruction produced.
    if (op.a == F32 && sx == kept_slot() && kept_form(form, false) != Op::halt) form = kept_form(form, false);
    if (op.a == F32) {
      emit_result(form, {dst, sx, static_cast<std::uint32_t>(k.e.imm)});
    } else {
      emit_result(form,
                  {dst, sx, static_cast<std::uint32_t>(k.e.imm), static_cast<std::uint32_t>(k.e.imm >> 32)});
    }
    return;
  }
  // A constant on the right is carried in the instruction, as one word for i32 and two for i64. If
  // both sides are constant the left one still needs a slot, so the general path loads the two.
  if (op.has_imm && b.e.where == Where::Const && a.e.where != Where::Const) {
    const std::uint32_t sa = use(a);
    if (op.a == I32) {
      emit_result(imm_form(op.op), {dst, sa, static_cast<std::uint32_t>(b.e.imm)});
    } else {
      emit_result(imm_form(op.op), {dst, sa, static_cast<std::uint32_t>(b.e.imm), static_cast<std::uint32_t>(b.e.imm >> 32)});
    }
    return;
  }
  // For x + 5 and 5 + x alike the emitted words are the slot of x and 5. A shift or subtraction
  // with a constant on the left falls through, and its constant is loaded into a slot.
  if (op.has_imm && op.commutative && a.e.where == Where::Const && b.e.where != Where::Const) {
    const std::uint32_t sb = use(b);
    if (op.a == I32) {
      emit_result(imm_form(op.op), {dst, sb, static_cast<std::uint32_t>(a.e.imm)});
    } else {
      emit_result(imm_form(op.op), {dst, sb, static_cast<std::uint32_t>(a.e.imm), static_cast<std::uint32_t>(a.e.imm >> 32)});
    }
    return;
  }
  const std::uint32_t sa = use(a);
  const std::uint32_t sb = use(b);
  // Asked after both operands are in slots: had one been a constant, its load would now be the
  // last instruction and nothing would count as kept.
  if (const std::uint32_t k = kept_slot();
      k != NONE && kept_form(op.op, true) != Op::halt && (sa == k || sb == k)) {
    emit_result(kept_form(op.op, sa == k), {dst, sa, sb});
    return;
  }
  if (op.op == Op::i32_add) {
    const std::uint32_t at = start_before(here());
    // One side shifted just before into a slot of its own, as an element's address is made.
    if (at != NONE && at + 4 == here() && static_cast<Op>(code_[at]) == Op::i32_shl_imm) {
      const std::uint32_t t = code_[at + 1], x = code_[at + 2], k = code_[at + 3];
      // Exactly one side may be the shifted value, and it must be a temporary, as the shift is
      // dropped and its slot no longer written. For base + (i << 2) the words are the result,
      // base, i and 2.
      if (t >= base_ && (sa == t) != (sb == t)) {
        truncate(at);
        emit_result(Op::i32_add_shl, {dst, sa == t ? sb : sa, x, k});
        return;
      }
    }
    // Another sum just before, as a loop steps its pointers: both in one instruction, in their
    // order, this one's slot first so that a local.set after it retargets it.
    if (at != NONE && at + 4 == here() && static_cast<Op>(code_[at]) == Op::i32_add) {
      // The earlier sum's words are copied before truncate removes them. Unlike the shift, its
      // result is still written, so it may be a local or a value this sum reads.
      const std::uint32_t first[] = {code_[at + 1], code_[at + 2], code_[at + 3]};
      truncate(at);
      emit_result(Op::i32_add2, {dst, sa, sb, first[0], first[1], first[2]});
      return;
    }
  }
  emit_result(op.op, {dst, sa, sb});
}

void BodyCompiler::compile_local_set(std::uint32_t index, bool tee) {
  const ValType t = local_type(index);
  if (dead_) {
    const Operand o = pop(t);
    if (tee) push(o.e.type);
    return;
  }
  // Values still reading the local must be saved before it changes.
  const std::size_t below = stack_.empty() ? 0 : stack_.size() - 1;
  bool pending = false;
  for (std::size_t i = 0; i < below; ++i)
    if (stack_[i].where == Where::Local && stack_[i].local == index) pending = true;
  // Instead of a move, the instruction that made the value can write the local directly. That is
  // ruled out when an older copy of the local is still waiting on the stack, since the instruction
  // would overwrite the local before the copy is saved.
  const bool retarget = !pending && last_start_ != NONE && last_start_ >= barrier_ &&
                        last_height_ + 1 == stack_.size() && stack_.back().where == Where::Stack &&
                        stack_.size() > ctrls_.back().height;
  if (retarget) {
    const Operand o = pop(t);
    (void)o;
    // The word after the opcode is the result slot: an i32_add into slot 5 followed by local.set 1
    // becomes an i32_add into slot 1.
    code_[last_start_ + 1] = index;
    // The result now belongs to a local, so a following branch or store must not absorb the
    // instruction.
    last_start_ = NONE;
    // After a tee the value is read from the local, so its own slot need not be written.
    if (tee) push_entry({t, Where::Local, index});
    return;
  }
  if (pending) materialize_local(index, below);
  const Operand o = pop(t);
  if (o.e.where == Where::Const) {
    emit_const(index, t, o.e.imm);
  } else {
    const std::uint32_t src = o.e.where == Where::Local ? o.e.local : o.home;
    if (src != index) emit(Op::mov, {index, src});
  }
  last_start_ = NONE;
  if (tee) push_entry({t, Where::Local, index});
}

void BodyCompiler::compile_instr(const Instr& in, InstrReader& ir) {
  // Counted before the instruction is compiled, so a branch, `else` or `end` is paid in the
  // segment it closes and not in the one it opens.
  count();
  switch (in.op) {
    case 0x00:  // unreachable
      emit(Op::unreachable, {});
      set_unreachable();
      return;
    case 0x01:
      return;
    case 0x02: case 0x03: {  // block, loop
      auto [params, results] = block_sig(in.block);
      std::vector<Operand> args;
      pop_types(params, &args);
      // A parameter of unknown type takes the declared one here, so the body of the block is
      // checked against real types.
      push_back_as(args, params);
      // Everything is put in its slot, including the values below the block. A value first saved
      // inside could be saved on one path only, while the record on the stack would claim it for
      // the code after all paths.
      if (!dead_) materialize_from(0);
      push_ctrl(in.op == 0x02 ? CtrlKind::Block : CtrlKind::Loop, std::move(params), std::move(results));
      Ctrl& c = ctrls_.back();
      // Entering a plain block starts no new segment: this one is kept for the label at the
      // block's end, and counting goes on in the current one.
      c.label_seg = new_segment();
      if (in.op == 0x03) {
        c.loop_pc = here();
        bind_label();
        // Falling into the loop is not a branch and has no charge of its own, so the segment
        // before pays for the first round; each jump back pays for the loop's segment again.
        if (!dead_) segs_[cur_].falls_into = c.label_seg;
        cur_ = c.label_seg;
      }
      return;
    }
    case 0x04: {  // if
      auto [params, results] = block_sig(in.block);
      Cond cond = take_condition();
      std::vector<Operand> args;
      pop_types(params, &args);
      push_back_as(args, params);
      if (!dead_) materialize_from(0);
      const bool was_dead = dead_;
      push_ctrl(CtrlKind::If, std::move(params), std::move(results));
      Ctrl& c = ctrls_.back();
      c.label_seg = new_segment();
      c.else_seg = new_segment();
      // Jumps when the condition fails, to the `else` arm or past the whole block, and otherwise
      // runs straight on into the first arm. Which of the two it is becomes known at `else` or
      // `end`, so the offset waits in else_patch.
      if (!was_dead) emit_cond_branch(cond, false, nullptr, &c.else_patch, c.else_seg);
      return;
    }
    case 0x05: {  // else
      Ctrl& c = ctrls_.back();
      if (c.kind != CtrlKind::If) invalid("else without if");
      std::vector<Operand> res;
      pop_types(c.results, &res);
      // A value left over beyond the declared results is an error, even though the results
      // themselves fit.
      if (stack_.size() != c.height) invalid("type mismatch");
      for (std::size_t i = res.size(); i-- > 0;) push_entry(res[i].e);
      // Both arms must leave their results in the same slots, since the code after the block is
      // compiled once for the two.
      if (!dead_) materialize_from(c.height);
      stack_.resize(c.height);
      if (!dead_) {
        const std::uint32_t at = here();
        // The first arm must jump over the second. The jump charges the segment at the end label,
        // as `else` itself has been counted in the arm it ends.
        emit(Op::br, {0, 0});
        c.patches.push_back({at + 1, at});
        cost_site(at + 2, c.label_seg);
      }
      if (c.else_patch.word != NONE) patch_to_here(c.else_patch);
      c.else_patch.word = NONE;
      bind_label();
      c.kind = CtrlKind::Else;
      c.unreachable = false;
      // Reachable whenever the `if` was, even if the first arm ended in a return or a branch.
      dead_ = !c.entry_live;
      cur_ = c.else_seg;
      // The parameters are in their slots on this path too: the false side jumped here before the
      // first arm could overwrite them.
      for (ValType t : c.params) push(t);
      return;
    }
    case 0x0b: {  // end
      Ctrl& c = ctrls_.back();
      // Without an `else` the false side hands the parameters on as the results, so the two lists
      // have to be the same.
      if (c.kind == CtrlKind::If && c.params != c.results) invalid("type mismatch");
      std::vector<Operand> res;
      pop_types(c.results, &res);
      if (stack_.size() != c.height) invalid("type mismatch");
      for (std::size_t i = res.size(); i-- > 0;) push_entry(res[i].e);
      if (c.kind == CtrlKind::Func) {
        emit_return();
        return;
      }
      // Puts the results in the slots from the block's height up, the places where branches to
      // this label leave theirs.
      if (!dead_) materialize_from(c.height);
      const bool fell = !dead_;
      stack_.resize(c.height);
      for (ValType t : c.results) push(t);
      if (c.kind == CtrlKind::Loop) {
        // The label of a loop is its start; its end is no branch target.
        dead_ = !fell;
        ctrls_.pop_back();
        return;
      }
      // Code after the block is live if control ran off its end or a branch went to its label.
      // Otherwise it stays dead, even though the block was entered live.
      bool reached = fell || !c.patches.empty();
      for (const Patch& p : c.patches) patch_to_here(p);
      if (c.kind == CtrlKind::If) {
        // No else: the false side comes straight here, through an empty segment.
        if (c.else_patch.word != NONE) {
          patch_to_here(c.else_patch);
          reached = true;
        }
        // The false side's branch charges else_seg, which has no instructions here; this link
        // makes that charge cover the code after the block.
        segs_[c.else_seg].falls_into = c.label_seg;
      }
      bind_label();
      // Must come before cur_ moves on. Branches pay for the label's segment on their own, while
      // the path that runs off the end has it included in the charge for the segment it is in.
      if (fell) segs_[cur_].falls_into = c.label_seg;
      cur_ = c.label_seg;
      dead_ = !reached;
      ctrls_.pop_back();
      return;
    }
    case 0x0c: {  // br
      Ctrl& target = label(in.a);
      const std::vector<ValType> types = target.label_types();
      std::vector<Operand> vals;
      pop_types(types, &vals);
      // The values go back on the stack because copy_to_label and emit_return look for them there;
      // set_unreachable then clears them.
      for (std::size_t i = vals.size(); i-- > 0;) push_entry(vals[i].e);
      copy_to_label(target, types.size());
      emit_br(target);
      set_unreachable();
      return;
    }
    case 0x0d:
      compile_branch_if(in.a);
      return;
    case 0x0e:
      compile_br_table(ir.targets());
      return;
    case 0x0f: {  // return
      std::vector<Operand> vals;
      pop_types(type_.results, &vals);
      for (std::size_t i = vals.size(); i-- > 0;) push_entry(vals[i].e);
      emit_return();
      set_unreachable();
      return;
    }
    case 0x10: {  // call
      if (in.a >= m_.func_types.size()) invalid(fmt::format("unknown function {}", in.a));
      const FuncType& callee = m_.types[m_.func_types[in.a]];
      compile_call(callee, {in.a}, Op::call);
      return;
    }
    case 0x11: {  // call_indirect
      const TableType& t = table(in.b);
      if (t.element != ValType::FuncRef) invalid("type mismatch");
      if (in.a >= m_.types.size()) invalid(fmt::format("unknown type {}", in.a));
      const Operand idx = pop(I32);
      // The index lies above the arguments, so putting them in place afterwards does not overwrite
      // its slot.
      const std::uint32_t slot = dead_ ? 0 : use(idx);
      // Carries the canonical number of the type, so that two equal types declared under different
      // indices are named alike in the code.
      compile_call(m_.types[in.a], {in.b, m_.canonical[in.a], slot}, Op::call_indirect);
      return;
    }
    case 0x1a:  // drop
      pop();
      return;
    case 0x1b:
    case 0x1c: {  // select
      ValType want = UNKNOWN;
      if (in.op == 0x1c) {
        if (in.type_count != 1) invalid("invalid result arity");
        want = in.type;
      }
      const Operand c = pop(I32);
      const Operand b = pop(want);
      const Operand a = pop(want);
      ValType t = want;
      if (in.op == 0x1b) {
        // The select without a type is limited to numbers; references need the form that names its
        // type. An operand of unknown type passes, and the other operand then decides the result's
        // type.
        if ((a.e.type != UNKNOWN && !is_num(a.e.type)) || (b.e.type != UNKNOWN && !is_num(b.e.type)))
          invalid("type mismatch");
        if (a.e.type != UNKNOWN && b.e.type != UNKNOWN && a.e.type != b.e.type) invalid("type mismatch");
        t = a.e.type != UNKNOWN ? a.e.type : b.e.type;
      }
      push(t);
      if (dead_) return;
      // A 32-bit constant on one side is an immediate (32-bit values sit in their slots zero-extended).
      const bool narrow = t == I32 || t == F32;
      // Words for a constant first operand are result, constant, slot, condition; for a constant
      // second one the middle two change places. With two constants, or a 64-bit type, the
      // operands are loaded into slots.
      if (narrow && (a.e.where == Where::Const) != (b.e.where == Where::Const)) {
        const bool first = a.e.where == Where::Const;
        const std::uint32_t sx = use(first ? b : a), sc = use(c);
        const std::uint32_t k = static_cast<std::uint32_t>((first ? a : b).e.imm);
        if (first) {
          emit_result(Op::select_ia, {a.home, k, sx, sc});
        } else {
          emit_result(Op::select_ib, {a.home, sx, k, sc});
        }
        return;
      }
      const std::uint32_t sa = use(a), sb = use(b), sc = use(c);
      emit_result(Op::select, {a.home, sa, sb, sc});
      return;
    }
    case 0x20:  // local.get
      // Emits nothing: the entry just points at the local until something needs the value
      // elsewhere.
      push_entry({local_type(in.a), Where::Local, in.a});
      return;
    case 0x21:
      compile_local_set(in.a, false);
      return;
    case 0x22:
      compile_local_set(in.a, true);
      return;
    case 0x23: {  // global.get
      if (in.a >= m_.globals.size()) invalid(fmt::format("unknown global {}", in.a));
      push(m_.globals[in.a].type);
      emit_result(Op::global_get, {top_home(), in.a});
      return;
    }
    case 0x24: {  // global.set
      if (in.a >= m_.globals.size()) invalid(fmt::format("unknown global {}", in.a));
      if (!m_.globals[in.a].is_mutable) invalid("global is immutable");
      const Operand v = pop(m_.globals[in.a].type);
      if (!dead_) emit(Op::global_set, {in.a, use(v)});
      return;
    }
    case 0x25: {  // table.get
      const TableType& t = table(in.a);
      const Operand i = pop(I32);
      push(t.element);
      // `use` runs while the operand list is built, so a constant index is loaded before the
      // instruction starts and its words are not split.
      if (!dead_) emit_result(Op::table_get, {i.home, in.a, use(i)});
      return;
    }
    case 0x26: {  // table.set
      const TableType& t = table(in.a);
      const Operand v = pop(t.element);
      const Operand i = pop(I32);
      if (!dead_) {
        const std::uint32_t si = use(i), sv = use(v);
        emit(Op::table_set, {in.a, si, sv});
      }
      return;
    }
    case 0x3f:  // memory.size
      check_memory();
      push(I32);
      emit_result(Op::memory_size, {top_home()});
      return;
    case 0x40: {  // memory.grow
      check_memory();
      const Operand n = pop(I32);
      push(I32);
      if (!dead_) emit_result(Op::memory_grow, {n.home, use(n)});
      return;
    }
    case 0x41: push_entry({I32, Where::Const, 0, in.imm}); return;
    case 0x42: push_entry({I64, Where::Const, 0, in.imm}); return;
    case 0x43: push_entry({F32, Where::Const, 0, in.imm}); return;
    case 0x44: push_entry({F64, Where::Const, 0, in.imm}); return;
    case 0xd0:  // ref.null
      push_entry({in.type, Where::Const, 0, 0});
      return;
    case 0xd1: {  // ref.is_null
      const Operand r = pop();
      if (r.e.type != UNKNOWN && !is_ref(r.e.type)) invalid("type mismatch");
      push(I32);
      if (!dead_) emit_result(Op::ref_is_null, {r.home, use(r)});
      return;
    }
    case 0xd2: {  // ref.func
      if (in.a >= m_.func_types.size()) invalid(fmt::format("unknown function {}", in.a));
      // A body may take a reference only to a function that validate_module has marked, so this
      // relies on that pass having filled `declared` for every function.
      if (!m_.declared[in.a]) invalid("undeclared function reference");
      push(ValType::FuncRef);
      emit_result(Op::ref_func, {top_home(), in.a});
      return;
    }
    case PREFIX_FC | 8: {  // memory.init
      check_memory();
      check_data(in.a);
      // Popped in reverse: the count is on top, then the source, then the destination. The emitted
      // words go back to destination, source, count.
      const Operand n = pop(I32), s = pop(I32), d = pop(I32);
      if (!dead_) {
        const std::uint32_t sd = use(d), ss = use(s), sn = use(n);
        emit(Op::memory_init, {in.a, sd, ss, sn});
      }
      return;
    }
    case PREFIX_FC | 9:
      check_data(in.a);
      emit(Op::data_drop, {in.a});
      return;
    case PREFIX_FC | 10:
    case PREFIX_FC | 11: {  // memory.copy, memory.fill
      check_memory();
      const bool fill = in.op == (PREFIX_FC | 11);
      const Operand n = pop(I32), s = pop(I32), d = pop(I32);
      if (!dead_) {
        const std::uint32_t sd = use(d), ss = use(s), sn = use(n);
        emit(fill ? Op::memory_fill : Op::memory_copy, {sd, ss, sn});
      }
      return;
    }
    case PREFIX_FC | 12: {  // table.init elem table
      const ElemSegment& e = elem(in.a);
      const TableType& t = table(in.b);
      if (e.type != t.element) invalid("type mismatch");
      const Operand n = pop(I32), s = pop(I32), d = pop(I32);
      if (!dead_) {
        const std::uint32_t sd = use(d), ss = use(s), sn = use(n);
        emit(Op::table_init, {in.b, in.a, sd, ss, sn});
      }
      return;
    }
    case PREFIX_FC | 13:
      elem(in.a);
      emit(Op::elem_drop, {in.a});
      return;
    case PREFIX_FC | 14: {  // table.copy dst src
      const TableType& dt = table(in.a);
      const TableType& st = table(in.b);
      if (dt.element != st.element) invalid("type mismatch");
      const Operand n = pop(I32), s = pop(I32), d = pop(I32);
      if (!dead_) {
        const std::uint32_t sd = use(d), ss = use(s), sn = use(n);
        emit(Op::table_copy, {in.a, in.b, sd, ss, sn});
      }
      return;
    }
    case PREFIX_FC | 15: {  // table.grow
      const TableType& t = table(in.a);
      const Operand n = pop(I32);
      const Operand v = pop(t.element);
      push(I32);
      if (!dead_) {
        const std::uint32_t sv = use(v), sn = use(n);
        emit_result(Op::table_grow, {v.home, in.a, sv, sn});
      }
      return;
    }
    case PREFIX_FC | 16:  // table.size
      table(in.a);
      push(I32);
      emit_result(Op::table_size, {top_home(), in.a});
      return;
    case PREFIX_FC | 17: {  // table.fill
      const TableType& t = table(in.a);
      const Operand n = pop(I32);
      const Operand v = pop(t.element);
      const Operand i = pop(I32);
      if (!dead_) {
        const std::uint32_t si = use(i), sv = use(v), sn = use(n);
        emit(Op::table_fill, {in.a, si, sv, sn});
      }
      return;
    }
    default:
      break;
  }
  if (auto mop = memory_op(in.op)) {
    check_memory();
    // in.a is the log2 of the alignment, so an i32.load may claim up to 2, which is 4 bytes. The
    // hint is checked here and then dropped, as no emitted word carries it.
    if (in.a > mop->natural) invalid("alignment must not be larger than natural");
    if (mop->store) {
      // Judged before the pops, while the stored value is still on the stack and its position can
      // be compared with last_height_.
      const bool fusable = !stack_.empty() && last_start_ != NONE && last_start_ >= barrier_ &&
                           last_height_ == stack_.size() - 1 && stack_.back().where == Where::Stack;
      const Operand v = pop(mop->type);
      const Operand addr = pop(I32);
      // A constant address is kept from fuse_rmw, because it has not been loaded into a slot that
      // could be compared with the load's. When the fusion succeeds, load, operator and store are
      // one instruction and nothing more is emitted.
      if (!dead_ && !(fusable && addr.e.where != Where::Const && fuse_rmw(*mop, addr, in.b))) {
        const std::uint32_t sa = use(addr), sv = use(v);
        // Comes after both `use` calls, since loading a constant address makes that load the last
        // instruction.
        const bool kept = mop->type == F32 && sv == kept_slot();
        emit(kept ? Op::f32_store_x : mop->op, {sa, sv, in.b});
      }
    } else {
      const Operand addr = pop(I32);
      push(mop->type);
      if (!dead_) emit_result(mop->op, {addr.home, use(addr), in.b});
    }
    return;
  }
  if (auto num = numeric(in.op)) {
    compile_numeric(*num);
    return;
  }
  malformed(fmt::format("illegal opcode {:x}", in.op));
}

CompiledFunc BodyCompiler::run(std::uint32_t func) {
  CompiledFunc out;
  out.type_index = m_.func_types[func];
  out.params = static_cast<std::uint32_t>(type_.params.size());
  out.results = static_cast<std::uint32_t>(type_.results.size());
  out.locals = static_cast<std::uint32_t>(body_.locals.size());
  // Where this function begins in the code shared by the whole module. Branch offsets inside the
  // body are relative, so they do not depend on it.
  out.code = here();
  max_slots_ = base_;
  segs_.push_back({});
  cur_ = 0;
  Ctrl f;
  f.kind = CtrlKind::Func;
  f.results = type_.results;
  f.entry_live = true;
  // The function's own label has no segment, because branches to it are compiled as returns.
  f.label_seg = -1;
  ctrls_.push_back(std::move(f));

  Reader r(bytes_.data() + body_.start, bytes_.data() + body_.end, bytes_.data());
  InstrReader ir(r);
  Instr in;
  while (!ctrls_.empty()) {
    ir.next(in);
    // Decided beforehand, since compile_instr pops the other blocks itself but leaves the
    // function's on the list; popping it here is what ends the loop.
    const bool closes_function = in.op == 0x0b && ctrls_.size() == 1;
    compile_instr(in, ir);
    if (closes_function) ctrls_.pop_back();
  }

  // Fuel: each segment's charge includes the segments it falls into.
  std::vector<std::uint64_t> totals(segs_.size(), 0);
  std::vector<char> done(segs_.size(), 0);
  // Follows the fall-through links to a segment that is already totalled or has no successor, then
  // adds up on the way back. If segment 0 has 3 instructions and falls into a loop segment with 4,
  // their totals are 7 and 4: entering the function costs 7, each jump back 4. Done with a list
  // and not by recursion, so long chains cannot exhaust the native stack.
  for (std::size_t s = 0; s < segs_.size(); ++s) {
    if (done[s]) continue;
    std::vector<int> chain;
    int at = static_cast<int>(s);
    while (at >= 0 && !done[at]) {
      chain.push_back(at);
      // The 2 marks a segment as being on the current chain, whose total is not ready yet; 1 means
      // that it is.
      done[at] = 2;
      at = segs_[at].falls_into;
    }
    std::uint64_t tail = at >= 0 ? totals[at] : 0;
    for (std::size_t k = chain.size(); k-- > 0;) {
      tail += segs_[chain[k]].own;
      totals[chain[k]] = tail;
      done[chain[k]] = 1;
    }
  }
  for (const CostSite& site : sites_) {
    const std::uint64_t cost = site.seg >= 0 ? totals[site.seg] : 0;
    // Now every segment is final and the placeholders can be filled. A charge is one code word, so
    // a larger total is cut to the 32-bit maximum; entry_cost below keeps its 64 bits.
    code_[site.word] = static_cast<std::uint32_t>(std::min<std::uint64_t>(cost, UINT32_MAX));
  }
  out.entry_cost = totals[0];
  out.frame_slots = max_slots_ + 1;
  return out;
}

// ---- The module ----------------------------------------------------------------------------------

void check_limits(const Limits& l, std::uint64_t bound, const char* what) {
  // `bound` applies to the minimum and the maximum alike and is itself allowed; the order of the
  // two is tested last, so an oversized limit is reported as such.
  if (l.min > bound) invalid(fmt::format("{} size must be at most {}", what, bound));
  if (l.max && *l.max > bound) invalid(fmt::format("{} size must be at most {}", what, bound));
  if (l.max && l.min > *l.max) invalid("size minimum must not be greater than maximum");
}

// Has its own check so that the message can speak of pages; exactly 65536 pages is accepted.
void check_memory_type(const MemoryType& t) {
  if (t.limits.min > MAX_PAGES || (t.limits.max && *t.limits.max > MAX_PAGES))
    invalid("memory size must be at most 65536 pages (4GiB)");
  if (t.limits.max && t.limits.min > *t.limits.max) invalid("size minimum must not be greater than maximum");
}

void check_module_limits(const ModuleData& m, const ModuleLimits& limits) {
  // A missing cap means no limit, and reaching the cap exactly is allowed. The counts of functions
  // and globals include the imported ones, as both lists hold imports and definitions.
  auto over = [](std::size_t n, const std::optional<std::uint32_t>& cap, const char* what) {
    if (cap && n > *cap) invalid(fmt::format("the module has {} {} (limit {})", n, what, *cap));
  };
  over(m.globals.size(), limits.globals, "globals");
  over(m.func_types.size(), limits.functions, "functions");
  over(m.tables.size(), limits.tables, "tables");
  over(m.memories.size(), limits.memories, "memories");
  std::size_t active_elems = 0, active_datas = 0;
  // Adds the comparison itself, which is 1 for an active segment and 0 otherwise; passive and
  // other segments do not count towards the limit.
  for (const ElemSegment& e : m.elems) active_elems += e.mode == SegmentMode::Active;
  for (const DataSegment& d : m.datas) active_datas += d.mode == SegmentMode::Active;
  over(active_elems, limits.element_segments, "active element segments");
  over(active_datas, limits.data_segments, "active data segments");
  for (const FuncType& t : m.types) {
    if (limits.params && t.params.size() > *limits.params)
      invalid(fmt::format("a function type has {} parameters (limit {})", t.params.size(), *limits.params));
    if (limits.results && t.results.size() > *limits.results)
      invalid(fmt::format("a function type has {} results (limit {})", t.results.size(), *limits.results));
  }
  if (limits.min_average_body_bytes && !m.bodies.empty()) {
    std::uint64_t total = 0;
    for (const FuncBody& b : m.bodies) total += b.size;
    // Meant for modules with a great many tiny bodies, so small modules under the floor are let
    // through. The average is a whole-number division: 10 bodies of 95 bytes in all average 9 and
    // fail a minimum of 10.
    if (total >= limits.body_bytes_floor && total / m.bodies.size() < *limits.min_average_body_bytes)
      invalid(fmt::format("the function bodies average {} bytes (at least {} required)", total / m.bodies.size(),
                          *limits.min_average_body_bytes));
  }
}

// Checks everything outside the function bodies and fills `canonical` and `declared`, which
// compiling the bodies needs. It has to finish before a BodyCompiler is made.
void validate_module(ModuleData& m, const ModuleLimits& limits) {
  check_module_limits(m, limits);
  // Comes before any other use of func_types: the start function's check and BodyCompiler index
  // m.types through it without looking again.
  for (const std::uint32_t t : m.func_types)
    if (t >= m.types.size()) invalid(fmt::format("unknown type {}", t));
  for (const TableType& t : m.tables) check_limits(t.limits, UINT32_MAX, "table");
  for (const MemoryType& t : m.memories) check_memory_type(t);
  if (m.memories.size() > 1) invalid("multiple memories");

  // Gives each type the index of the first one equal to it. If types 0 and 2 are both [i32] -> []
  // and type 1 differs, the result is 0, 1, 0.
  m.canonical.resize(m.types.size());
  for (std::size_t i = 0; i < m.types.size(); ++i) {
    m.canonical[i] = static_cast<std::uint32_t>(i);
    for (std::size_t k = 0; k < i; ++k)
      if (m.types[k] == m.types[i]) {
        m.canonical[i] = static_cast<std::uint32_t>(k);
        break;
      }
  }

  // Functions that ref.func may name in bodies: those named anywhere outside the bodies.
  m.declared.assign(m.func_types.size(), false);
  auto declare = [&](const ConstExpr& e) {
    for (const ConstInstr& in : e)
      if (in.op == 0xd2 && in.value < m.declared.size()) m.declared[in.value] = true;
  };
  for (const GlobalDef& g : m.global_defs) declare(g.init);
  for (const ElemSegment& e : m.elems)
    for (const ConstExpr& item : e.items) declare(item);
  for (const Module::Export& e : m.exports)
    if (e.kind == ExternKind::Func && e.index < m.declared.size()) m.declared[e.index] = true;

  // Runs after the types are known good, and for the module's own globals only; imported ones have
  // no initialiser.
  for (const GlobalDef& g : m.global_defs) check_const_expr(m, g.init, g.type.type);

  for (std::size_t i = 0; i < m.exports.size(); ++i) {
    const Module::Export& e = m.exports[i];
    for (std::size_t k = 0; k < i; ++k)
      if (m.exports[k].name == e.name) invalid("duplicate export name");
    // The index space depends on the kind of the export, so index 0 may be valid for a function
    // and unknown for a memory in the same module.
    const std::size_t count = e.kind == ExternKind::Func     ? m.func_types.size()
                              : e.kind == ExternKind::Table  ? m.tables.size()
                              : e.kind == ExternKind::Memory ? m.memories.size()
                                                             : m.globals.size();
    if (e.index >= count) invalid(fmt::format("unknown {} {}", kind_name(e.kind), e.index));
  }
  if (m.start) {
    if (*m.start >= m.func_types.size()) invalid(fmt::format("unknown function {}", *m.start));
    const FuncType& t = m.types[m.func_types[*m.start]];
    // The start function is run without arguments and nobody takes its results, so its type must
    // be [] -> [].
    if (!t.params.empty() || !t.results.empty()) invalid("start function");
  }
  for (const ElemSegment& e : m.elems) {
    if (e.mode == SegmentMode::Active) {
      // Tested before the element type is compared, as that comparison indexes the table. Segments
      // that are not active skip both tests, but their items are checked like the others.
      if (e.table >= m.tables.size()) invalid(fmt::format("unknown table {}", e.table));
      check_const_expr(m, e.offset, I32);
      if (m.tables[e.table].element != e.type) invalid("type mismatch");
    }
    for (const ConstExpr& item : e.items) check_const_expr(m, item, e.type);
  }
  for (const DataSegment& d : m.datas) {
    if (d.mode == SegmentMode::Active) {
      if (d.memory >= m.memories.size()) invalid(fmt::format("unknown memory {}", d.memory));
      check_const_expr(m, d.offset, I32);
    }
  }
}

}  // namespace

void validate_and_compile(std::span<const std::uint8_t> bytes, ModuleData& m, const ModuleLimits& limits) {
  // Goes first because the body compiler trusts the module's type indices and reads the tables
  // built here.
  validate_module(m, limits);
  m.funcs.reserve(m.bodies.size());
  for (std::size_t i = 0; i < m.bodies.size(); ++i) {
    // Imported functions come first in the function index space, so body i belongs to function
    // imported_funcs + i, while its compiled form is stored in m.funcs at position i.
    const std::uint32_t func = m.imported_funcs + static_cast<std::uint32_t>(i);
    BodyCompiler c(m, func, m.bodies[i], bytes, m.code);
    m.funcs.push_back(c.run(func));
  }
  // The decoded bodies are needed no longer once compiled. Each BodyCompiler holds a reference to
  // its body, so they can be released only after the loop.
  m.bodies.clear();
  m.bodies.shrink_to_fit();
  m.code.shrink_to_fit();
}

}  // namespace ostrel::wasm
