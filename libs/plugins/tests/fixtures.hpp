#pragma once
// Test plug-ins: the C ones built with the tests, and WAT ones assembled on the spot.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"
#include "wat_tool.hpp"

namespace ostrel::plugins::test {

using wasm::test::Bytes;

// A C test plug-in by name (invert, spin, grow, trap, probe).
inline std::optional<Bytes> fixture(const std::string& name) {
  return wasm::test::read_file(std::filesystem::path(OSTREL_PLUGIN_FIXTURES) / (name + ".wasm"));
}

// WAT text assembled by wat2wasm; nothing without the tool or when it refuses the text.
inline std::optional<Bytes> wat(const std::string& text) { return wasm::test::wat(OSTREL_WAT2WASM, text); }

// A WAT string literal of raw text.
inline std::string wat_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      const char* hex = "0123456789abcdef";
      out += '\\';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct WatPlugin {
  std::string manifest = R"({"id":"wat.test","name":"WAT test","kind":"filter"})";
  std::string filter = "(i32.const 0)";  // the body of qv_filter, which returns an i32
  std::string extra;                      // more module fields
  std::string abi_version = "(i32.const 1)";
  std::string manifest_word;              // the body of qv_manifest; empty: the manifest above
  std::string alloc;                      // the body of qv_alloc; empty: the bump allocator
  int memory_pages = 1;
};

// A plug-in module: the manifest at offset 16, a bump allocator from 64 KiB up.
inline std::string wat_plugin(const WatPlugin& p) {
  const std::string word = p.manifest_word.empty()
                               ? "(i64.or (i64.shl (i64.const " + std::to_string(p.manifest.size()) +
                                     ") (i64.const 32)) (i64.const 16))"
                               : p.manifest_word;
  const std::string alloc = p.alloc.empty() ? R"(
      (local.set $p (global.get $top))
      (global.set $top (i32.and (i32.add (i32.add (local.get $p) (local.get $n)) (i32.const 15)) (i32.const -16)))
      (if (i32.gt_u (global.get $top) (i32.mul (memory.size) (i32.const 65536)))
        (then (if (i32.eq (memory.grow (i32.shr_u (i32.add (i32.sub (global.get $top)
                            (i32.mul (memory.size) (i32.const 65536))) (i32.const 65535)) (i32.const 16)))
                          (i32.const -1))
                (then (return (i32.const 0))))))
      (local.get $p))"
                                            : p.alloc;
  return "(module\n  (memory (export \"memory\") " + std::to_string(p.memory_pages) + ")\n" +
         "  (global $top (mut i32) (i32.const 65536))\n" + "  (data (i32.const 16) " + wat_string(p.manifest) +
         ")\n" + "  (func (export \"qv_abi_version\") (result i32) " + p.abi_version + ")\n" +
         "  (func (export \"qv_manifest\") (result i64) " + word + ")\n" +
         "  (func (export \"qv_alloc\") (param $n i32) (result i32) (local $p i32) " + alloc + ")\n" +
         "  (func (export \"qv_filter\") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32) " + p.filter + ")\n" +
         p.extra + ")\n";
}

}  // namespace ostrel::plugins::test
