/*
 * Reads single instructions from the byte stream: InstrReader::next takes the opcode, then the
 * immediates that opcode calls for, and leaves them in an Instr the caller reuses. Fields the
 * opcode does not use keep their earlier values, so a caller must look at op before it reads the
 * rest. Unknown encodings end in malformed and known but unsupported features in invalid; indices
 * and types are not checked against the module here.
 */
#include "instr.hpp"

#include <fmt/format.h>

namespace ostrel::wasm {
namespace {

void zero_byte(Reader& r) {
  if (r.byte() != 0) malformed("zero byte expected");
}

// One byte covers the empty type and the value types; otherwise the bytes are a signed 33-bit type
// index. The first byte is peeked because it belongs to that number. The short forms would read as
// small negative numbers (0x7f is -1), so a negative result here is none of the known types.
void read_block_type(Reader& r, BlockType& bt) {
  const std::uint8_t b = r.peek();
  if (b == 0x40) {
    r.byte();
    bt = {BlockType::Kind::Empty};
    return;
  }
  switch (b) {
    case 0x7f:
    case 0x7e:
    case 0x7d:
    case 0x7c:
    case 0x7b:
    case 0x70:
    case 0x6f:
      bt = {BlockType::Kind::Value, read_value_type(r)};
      return;
    default:
      break;
  }
  const std::int64_t index = r.s33();
  if (index < 0) malformed("malformed block type");
  bt = {BlockType::Kind::Index, ValType::I32, static_cast<std::uint32_t>(index)};
}

}  // namespace

ValType read_value_type(Reader& r) {
  const std::uint8_t b = r.byte();
  switch (b) {
    case 0x7f:
    case 0x7e:
    case 0x7d:
    case 0x7c:
    case 0x70:
    case 0x6f:
      return static_cast<ValType>(b);
    case 0x7b:
      invalid("SIMD (the v128 type) is not supported");
    default:
      malformed("malformed value type");
  }
}

ValType read_ref_type(Reader& r) {
  const std::uint8_t b = r.byte();
  if (b == 0x70 || b == 0x6f) return static_cast<ValType>(b);
  malformed("malformed reference type");
}

void InstrReader::next(Instr& in) {
  Reader& r = r_;
  const std::uint8_t op = r.byte();
  in.op = op;
  switch (op) {
    case 0x00: case 0x01: case 0x05: case 0x0b: case 0x0f: case 0x1a: case 0x1b: case 0xd1:
      return;
    case 0x02: case 0x03: case 0x04:
      read_block_type(r, in.block);
      return;
    case 0x0c: case 0x0d: case 0x10: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:
    case 0x26: case 0xd2:
      in.a = r.u32();
      return;
    case 0x0e: {
      const std::uint32_t n = r.count();
      targets_.clear();
      targets_.reserve(n + 1);
      // n labels plus the default make n + 1 reads, hence `<=`. The list stays until the next
      // br_table replaces it.
      for (std::uint32_t i = 0; i <= n; ++i) targets_.push_back(r.u32());
      return;
    }
    case 0x11:
      in.a = r.u32();
      in.b = r.u32();
      return;
    case 0x1c: {
      in.type_count = r.count();
      // Keeps the last type alone; type_count lets a caller tell when there was not exactly one.
      for (std::uint32_t i = 0; i < in.type_count; ++i) in.type = read_value_type(r);
      return;
    }
    case 0x3f: case 0x40:
      zero_byte(r);
      return;
    case 0x41:
      // Going through uint32 zero-extends the value: -1 is stored as 0x00000000ffffffff.
      in.imm = static_cast<std::uint32_t>(r.s32());
      return;
    case 0x42:
      in.imm = static_cast<std::uint64_t>(r.s64());
      return;
    case 0x43:
      in.imm = r.fixed32();
      return;
    case 0x44:
      in.imm = r.fixed64();
      return;
    case 0xd0:
      in.type = read_ref_type(r);
      return;
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x18: case 0x19:
      invalid("exception handling is not supported");
    case 0xfd:
      invalid("SIMD instructions are not supported");
    case 0xfe:
      invalid("threads (atomic memory instructions) are not supported");
    case 0xfc: {
      const std::uint32_t sub = r.u32();
      // The switch tests sub itself, so a large sub-opcode whose bits run into the prefix is still
      // refused.
      in.op = PREFIX_FC | sub;
      switch (sub) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
          return;
        case 8:
          in.a = r.u32();
          zero_byte(r);
          return;
        case 9: case 13: case 15: case 16: case 17:
          in.a = r.u32();
          return;
        case 10:
          zero_byte(r);
          zero_byte(r);
          return;
        case 11:
          zero_byte(r);
          return;
        case 12: case 14:
          in.a = r.u32();
          in.b = r.u32();
          return;
        default:
          malformed(fmt::format("illegal opcode fc {:02x}", sub));
      }
    }
    default:
      if (op >= 0x28 && op <= 0x3e) {
        in.a = r.u32();
        in.b = r.u32();
        return;
      }
      if (op >= 0x45 && op <= 0xc4) return;
      malformed(fmt::format("illegal opcode {:02x}", op));
  }
}

}  // namespace ostrel::wasm
