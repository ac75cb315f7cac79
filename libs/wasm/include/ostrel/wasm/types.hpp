#pragma once
// The types and values of WebAssembly modules as the interpreter's callers see them.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::wasm {

// Value types by their binary codes. V128 is decoded only so that it can be refused by name.
enum class ValType : std::uint8_t {
  I32 = 0x7f,
  I64 = 0x7e,
  F32 = 0x7d,
  F64 = 0x7c,
  V128 = 0x7b,
  FuncRef = 0x70,
  ExternRef = 0x6f,
};

std::string_view type_name(ValType type) noexcept;
inline bool is_ref(ValType type) noexcept { return type == ValType::FuncRef || type == ValType::ExternRef; }

struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  friend bool operator==(const FuncType&, const FuncType&) = default;
};

// "[i32 i64] -> [f32]"
std::string describe(const FuncType& type);

// Sizes of tables (elements) and memories (64 KiB pages).
struct Limits {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct TableType {
  ValType element = ValType::FuncRef;
  Limits limits;
};

struct MemoryType {
  Limits limits;
};

struct GlobalType {
  ValType type = ValType::I32;
  bool is_mutable = false;
};

enum class ExternKind : std::uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };
std::string_view kind_name(ExternKind kind) noexcept;

constexpr std::uint64_t PAGE_BYTES = 65536;
constexpr std::uint64_t MAX_PAGES = 65536;

// A value with its type. Floats travel as their bits, so NaN payloads survive; a reference is a
// null bit pattern (0) or an opaque handle: the function of a funcref, the host's number of an
// externref.
struct Value {
  ValType type = ValType::I32;
  std::uint64_t bits = 0;

  static Value i32(std::uint32_t v) noexcept { return {ValType::I32, v}; }
  static Value i64(std::uint64_t v) noexcept { return {ValType::I64, v}; }
  static Value f32(float v) noexcept {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return {ValType::F32, b};
  }
  static Value f64(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return {ValType::F64, b};
  }
  std::uint32_t as_u32() const noexcept { return static_cast<std::uint32_t>(bits); }
  std::int32_t as_i32() const noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); }
  std::int64_t as_i64() const noexcept { return static_cast<std::int64_t>(bits); }
  float as_f32() const noexcept {
    const std::uint32_t b = static_cast<std::uint32_t>(bits);
    float v;
    std::memcpy(&v, &b, 4);
    return v;
  }
  double as_f64() const noexcept {
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
};

// Why a module was refused or a run stopped.
struct Error {
  enum class Kind : std::uint8_t {
    Malformed,   // the bytes are not a module
    Invalid,     // a module that does not validate, or uses a feature this interpreter refuses
    Unlinkable,  // an import that is missing or of the wrong type
    Limit,       // a store limit refuses a memory, table or instance
    Trap,        // a trap while instantiating or running
    OutOfFuel,   // a start function ran out of fuel
  };
  Kind kind = Kind::Trap;
  std::string message;
};

}  // namespace ostrel::wasm
