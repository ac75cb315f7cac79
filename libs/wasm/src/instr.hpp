#pragma once
// One instruction of a function body or constant expression as the binary format writes it: the
// opcode (prefixed ones as 0xFC00 | sub-opcode) and its immediates. The same reader serves the
// decoding pass, which only checks the encoding, and the compiling pass.

#include <cstdint>
#include <vector>

#include "ostrel/wasm/types.hpp"
#include "reader.hpp"

namespace ostrel::wasm {

struct BlockType {
  enum class Kind : std::uint8_t { Empty, Value, Index } kind = Kind::Empty;
  ValType value = ValType::I32;
  std::uint32_t index = 0;
};

struct Instr {
  std::uint32_t op = 0;
  std::uint32_t a = 0;  // an index, a label, the alignment of a memory access, a type
  std::uint32_t b = 0;  // a second index, the offset of a memory access
  std::uint64_t imm = 0;
  BlockType block;
  ValType type = ValType::I32;  // ref.null's type, a typed select's type
  std::uint32_t type_count = 0;  // the number of types a typed select names
};

constexpr std::uint32_t PREFIX_FC = 0xfc00;

// Reads one value type; v128 is refused as an unsupported feature, anything else unknown is
// malformed.
ValType read_value_type(Reader& r);
ValType read_ref_type(Reader& r);

class InstrReader {
 public:
  explicit InstrReader(Reader& r) : r_(r) {}
  // Reads the next instruction; br_table's labels (the default last) land in `targets()`.
  void next(Instr& in);
  const std::vector<std::uint32_t>& targets() const noexcept { return targets_; }

 private:
  Reader& r_;
  std::vector<std::uint32_t> targets_;
};

}  // namespace ostrel::wasm
