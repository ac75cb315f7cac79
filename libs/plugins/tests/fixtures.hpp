#pragma once
// Test plug-ins: the C ones built with the tests, and WAT ones assembled on the spot.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::plugins::test {

using Bytes = std::vector<std::uint8_t>;

inline std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A C test plug-in by name (invert, spin, grow, trap, probe).
inline std::optional<Bytes> fixture(const std::string& name) {
  return read_file(std::filesystem::path(OSTREL_PLUGIN_FIXTURES) / (name + ".wasm"));
}

// WAT text assembled by wat2wasm; nothing without the tool or when it refuses the text.
inline std::optional<Bytes> wat(const std::string& text) {
  const std::string tool = OSTREL_WAT2WASM;
  if (tool.empty()) return std::nullopt;
  static std::atomic<int> serial{0};
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = "ostrel-plugin-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  const auto in = dir / (stem + ".wat"), out = dir / (stem + ".wasm");
  std::ofstream(in) << text;
  // Unchecked: the tests give the validator modules that wabt would refuse itself.
  std::vector<std::string> args{tool, "--no-check", in.string(), "-o", out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  auto bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read_file(out) : std::nullopt;
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  return bytes;
}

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
