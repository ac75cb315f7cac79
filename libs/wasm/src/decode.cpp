/*
 * Turns a wasm binary into ModuleData in one forward pass. decode walks the section headers and
 * gives each payload a Reader confined to that section, through which the helpers read the entries
 * in the order the bytes come. Constant expressions and function bodies both go through
 * InstrReader, so one opcode switch serves the two. Bodies are checked for their encoding and
 * recorded as byte offsets, not compiled. Facts that depend on a later section, such as the number
 * of declared functions or the use of a data index, are held until that section turns up or the
 * pass ends.
 */
#include "decode.hpp"

#include <fmt/format.h>

#include "instr.hpp"
#include "reader.hpp"

namespace ostrel::wasm {
namespace {

constexpr char SECTION_END[] = "unexpected end of section or function";

Limits read_limits(Reader& r) {
  const std::uint8_t flags = r.byte();
  Limits l;
  switch (flags) {
    case 0x00:
      l.min = r.u32();
      return l;
    case 0x01:
      l.min = r.u32();
      l.max = r.u32();
      return l;
    default:
      malformed("integer too large");
  }
}

TableType read_table_type(Reader& r) {
  TableType t;
  t.element = read_ref_type(r);
  t.limits = read_limits(r);
  return t;
}

GlobalType read_global_type(Reader& r) {
  GlobalType g;
  g.type = read_value_type(r);
  const std::uint8_t m = r.byte();
  if (m > 1) malformed("malformed mutability");
  g.is_mutable = m == 1;
  return g;
}

// A constant expression: instructions up to the `end` that closes it. Anything but the constant
// instructions is kept by opcode alone, for the validator to refuse.
ConstExpr read_const_expr(Reader& r, ModuleData& m) {
  // The `end` at depth 0 finishes the expression and is not stored. Nested blocks are counted so
  // that their own `end` does not stop the read early: `block, i32.const 1, end, end` yields the
  // entries 02, 41 with value 1, and 0b. The constant and index cases use `continue` to skip the
  // push at the bottom, which stores a bare opcode.
  ConstExpr out;
  InstrReader ir(r);
  Instr in;
  std::uint32_t depth = 0;
  for (;;) {
    ir.next(in);
    switch (in.op) {
      case 0x0b:
        if (depth == 0) return out;
        --depth;
        break;
      case 0x02: case 0x03: case 0x04:
        ++depth;
        break;
      case 0x41: case 0x42: case 0x43: case 0x44:
        out.push_back({in.op, in.imm});
        continue;
      case 0xd0:
        out.push_back({in.op, static_cast<std::uint64_t>(in.type)});
        continue;
      case 0xd2:
      case 0x23:
        out.push_back({in.op, in.a});
        continue;
      case PREFIX_FC | 8:
      case PREFIX_FC | 9:
        m.uses_data_index = true;
        break;
      default:
        break;
    }
    out.push_back({in.op, 0});
  }
}

std::vector<ConstExpr> read_func_indices(Reader& r) {
  const std::uint32_t n = r.count();
  std::vector<ConstExpr> items;
  items.reserve(n);
  // A plain index becomes a one-instruction expression with ref.func (0xd2), so both encodings of
  // an element segment end up in the same form in e.items.
  for (std::uint32_t i = 0; i < n; ++i) items.push_back({{0xd2, r.u32()}});
  return items;
}

void read_elem_kind(Reader& r) {
  if (r.byte() != 0x00) malformed("malformed elements segment kind");
}

void read_element(Reader& r, ModuleData& m) {
  const std::uint32_t flags = r.u32();
  ElemSegment e;
  if (flags > 7) malformed("malformed elements segment kind");
  // Bit 0 clear means active. With bit 0 set, bit 1 tells declarative from passive; otherwise bit
  // 1 says a table index follows. Bit 2 picks expressions over function indices. Flags 6, for
  // example, reads a table index, an offset, a reference type and then expressions.
  const bool explicit_table = flags & 2;
  const bool expressions = flags & 4;
  if (flags & 1) {
    e.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
  } else {
    e.mode = SegmentMode::Active;
    if (explicit_table) e.table = r.u32();
    e.offset = read_const_expr(r, m);
  }
  if (!expressions) {
    // Flags 0 and 4 carry no kind or type byte, so their elements are taken as funcref; the other
    // six values carry one.
    if (flags & 3) read_elem_kind(r);
    e.type = ValType::FuncRef;
    e.items = read_func_indices(r);
  } else {
    e.type = (flags & 3) ? read_ref_type(r) : ValType::FuncRef;
    const std::uint32_t n = r.count();
    e.items.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) e.items.push_back(read_const_expr(r, m));
  }
  m.elems.push_back(std::move(e));
}

void read_data(Reader& r, ModuleData& m) {
  const std::uint32_t flags = r.u32();
  DataSegment d;
  switch (flags) {
    case 0:
      d.mode = SegmentMode::Active;
      d.offset = read_const_expr(r, m);
      break;
    case 1:
      d.mode = SegmentMode::Passive;
      break;
    case 2:
      d.mode = SegmentMode::Active;
      d.memory = r.u32();
      d.offset = read_const_expr(r, m);
      break;
    default:
      malformed("malformed data segment kind");
  }
  const std::uint32_t n = r.u32();
  // The copy below works on raw pointers, so the length has to be tested first or it would read
  // beyond the section. The segment then owns its bytes.
  if (n > r.left()) malformed("unexpected end of section or function");
  d.bytes.assign(r.pos(), r.pos() + n);
  r.skip(n);
  m.datas.push_back(std::move(d));
}

// Checks the encoding of a body's instructions: every opcode and immediate reads, blocks nest, and
// the `end` that closes the function is the body's last byte.
void check_body(Reader& r, ModuleData& m) {
  InstrReader ir(r);
  Instr in;
  std::vector<std::uint8_t> open;  // 1 for an `if` still without `else`
  open.push_back(0);
  for (;;) {
    if (r.at_end()) malformed("END opcode expected");
    ir.next(in);
    switch (in.op) {
      case 0x02: case 0x03:
        open.push_back(0);
        break;
      case 0x04:
        open.push_back(1);
        break;
      case 0x05:
        // The bottom entry stands for the function itself and is 0, so an `else` outside a block
        // fails here. Setting the entry to 0 makes a second `else` in the same `if` fail too. `if
        // else end end` takes the stack through [0,1], [0,0], [0] and empty.
        if (open.size() < 2 || open.back() != 1) malformed("else without if");
        open.back() = 0;
        break;
      case 0x0b:
        open.pop_back();
        if (open.empty()) {
          if (!r.at_end()) malformed("section size mismatch");
          return;
        }
        break;
      case PREFIX_FC | 8:
      case PREFIX_FC | 9:
        m.uses_data_index = true;
        break;
      default:
        break;
    }
  }
}

void read_code(Reader& r, ModuleData& m, const std::uint8_t* origin) {
  const std::uint32_t size = r.u32();
  Reader body = r.sub(size, SECTION_END);
  FuncBody f;
  const std::uint32_t groups = body.u32();
  std::uint64_t total = 0;
  std::vector<std::pair<std::uint32_t, ValType>> decl;
  for (std::uint32_t i = 0; i < groups; ++i) {
    const std::uint32_t n = body.u32();
    // The sum is 64-bit and tested for each group before the group is kept, so 32-bit counts
    // cannot wrap it, and a few bytes asking for billions of locals fail before the list is
    // expanded below.
    total += n;
    if (total > MAX_LOCALS) malformed("too many locals");
    decl.emplace_back(n, read_value_type(body));
  }
  f.locals.reserve(total);
  for (const auto& [n, t] : decl) f.locals.insert(f.locals.end(), n, t);
  // Offsets are relative to the module's first byte and start after the local declarations. They
  // must be taken before check_body, which moves body's position to the end.
  f.start = static_cast<std::size_t>(body.pos() - origin);
  f.end = static_cast<std::size_t>(body.end() - origin);
  f.size = size;
  check_body(body, m);
  m.bodies.push_back(std::move(f));
}

// The order non-custom sections must come in; the data count section sits between the element
// and code sections.
int section_rank(std::uint8_t id) {
  switch (id) {
    // Elements, data count, code and data (ids 9, 12, 10, 11) thus rank 9, 10, 11, 12, which
    // decode can test as a plain increase.
    case 12: return 10;
    case 10: return 11;
    case 11: return 12;
    default: return id;
  }
}

}  // namespace

void decode(std::span<const std::uint8_t> bytes, ModuleData& m) {
  const std::uint8_t* origin = bytes.data();
  Reader r(origin, origin + bytes.size(), origin);
  if (r.left() < 4) malformed("unexpected end");
  if (r.fixed32() != 0x6d736100) malformed("magic header not detected");
  if (r.left() < 4) malformed("unexpected end");
  if (r.fixed32() != 1) malformed("unknown binary version");

  int last = 0;
  std::optional<std::uint32_t> declared_funcs;
  bool code_seen = false;
  while (!r.at_end()) {
    const std::uint8_t id = r.byte();
    if (id > 12) malformed("malformed section id");
    const std::uint32_t size = r.u32();
    if (size > r.left()) malformed("length out of bounds");
    Reader s = r.sub(size, SECTION_END);
    // Custom sections (id 0) skip the rank test and may stand anywhere, more than once. For the
    // others the rank must rise strictly, so a repeated section fails as well as a misplaced one.
    if (id != 0) {
      const int rank = section_rank(id);
      if (rank <= last) malformed("unexpected content after last section");
      last = rank;
    }
    switch (id) {
      case 0: {
        (void)s.name();
        s.skip(s.left());
        break;
      }
      case 1: {
        const std::uint32_t n = s.count();
        m.types.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (s.byte() != 0x60) malformed("integer representation too long");
          FuncType t;
          const std::uint32_t np = s.count();
          for (std::uint32_t k = 0; k < np; ++k) t.params.push_back(read_value_type(s));
          const std::uint32_t nr = s.count();
          for (std::uint32_t k = 0; k < nr; ++k) t.results.push_back(read_value_type(s));
          m.types.push_back(std::move(t));
        }
        break;
      }
      case 2: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) {
          Module::Import im;
          im.module = s.name();
          im.name = s.name();
          const std::uint8_t kind = s.byte();
          switch (kind) {
            case 0:
              im.kind = ExternKind::Func;
              im.type_index = s.u32();
              // Imports come before the module's own functions in the index space, and the section
              // order makes that hold: with 2 imported and 3 declared functions, func_types has 5
              // entries and body 0 belongs to function 2. Tables, memories and globals follow the
              // same scheme.
              m.func_types.push_back(im.type_index);
              ++m.imported_funcs;
              break;
            case 1:
              im.kind = ExternKind::Table;
              im.table = read_table_type(s);
              m.tables.push_back(im.table);
              ++m.imported_tables;
              break;
            case 2:
              im.kind = ExternKind::Memory;
              im.memory.limits = read_limits(s);
              m.memories.push_back(im.memory);
              ++m.imported_memories;
              break;
            case 3:
              im.kind = ExternKind::Global;
              im.global = read_global_type(s);
              m.globals.push_back(im.global);
              ++m.imported_globals;
              break;
            default:
              malformed("malformed import kind");
          }
          m.imports.push_back(std::move(im));
        }
        break;
      }
      case 3: {
        const std::uint32_t n = s.count();
        declared_funcs = n;
        for (std::uint32_t i = 0; i < n; ++i) m.func_types.push_back(s.u32());
        break;
      }
      case 4: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) m.tables.push_back(read_table_type(s));
        break;
      }
      case 5: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) m.memories.push_back({read_limits(s)});
        break;
      }
      case 6: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) {
          GlobalDef g;
          g.type = read_global_type(s);
          g.init = read_const_expr(s, m);
          // globals lists the types of imported and defined globals together, while global_defs
          // holds the definitions alone, so global i is defined at global_defs[i -
          // imported_globals].
          m.globals.push_back(g.type);
          m.global_defs.push_back(std::move(g));
        }
        break;
      }
      case 7: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) {
          Module::Export e;
          e.name = s.name();
          const std::uint8_t kind = s.byte();
          if (kind > 3) malformed("malformed export kind");
          e.kind = static_cast<ExternKind>(kind);
          e.index = s.u32();
          m.exports.push_back(std::move(e));
        }
        break;
      }
      case 8:
        m.start = s.u32();
        break;
      case 9: {
        const std::uint32_t n = s.count();
        for (std::uint32_t i = 0; i < n; ++i) read_element(s, m);
        break;
      }
      case 10: {
        code_seen = true;
        const std::uint32_t n = s.count();
        // A missing function section counts as zero declared functions. The opposite case,
        // declared functions with no code section, is caught after the loop.
        if (n != declared_funcs.value_or(0)) malformed("function and code section have inconsistent lengths");
        m.bodies.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) read_code(s, m, origin);
        break;
      }
      case 11: {
        const std::uint32_t n = s.count();
        if (m.data_count && *m.data_count != n) malformed("data count and data section have inconsistent lengths");
        for (std::uint32_t i = 0; i < n; ++i) read_data(s, m);
        break;
      }
      case 12:
        m.data_count = s.u32();
        break;
    }
    if (!s.at_end()) malformed("section size mismatch");
  }
  if (!code_seen && declared_funcs.value_or(0) != 0)
    malformed("function and code section have inconsistent lengths");
  // Catches a non-zero count with no data section, where the comparison in case 11 did not run.
  if (m.data_count && *m.data_count != m.datas.size())
    malformed("data count and data section have inconsistent lengths");
  // Without a count, a body may not name a data segment the decoder has not seen yet; with no
  // segments at all, the validator refuses the index instead.
  if (m.uses_data_index && !m.data_count && !m.datas.empty()) malformed("data count section required");
}

}  // namespace ostrel::wasm
