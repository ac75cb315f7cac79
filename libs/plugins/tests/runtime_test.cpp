// Loading a plug-in module: the checks before compiling, the ABI, the manifest's place in memory,
// and the fuel and time budgets of a call.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "ostrel/plugins/plugin.hpp"
#include "runtime.hpp"

namespace ostrel::plugins {
namespace {

using test::WatPlugin;

// Folds the outcome of a load into one string, so a single EXPECT_EQ checks both whether the
// module was refused and the exact message. A module that is accepted gives "loaded", which the
// tables below use as the expected text of a passing row.
std::string load_error(const test::Bytes& bytes, const PluginLimits& limits = {}) {
  auto p = Plugin::load(bytes, limits);
  return p ? std::string("loaded") : p.error().display();
}

// This is a macro because GTEST_FAIL returns from the function it stands in. Inside a helper it
// would leave just the helper, and the test would go on to dereference an empty result.
#define NEED(x) \
  if (!(x)) GTEST_FAIL() << "wat2wasm (Debian package wabt) made no module of the text"

TEST(PluginLoad, RefusesBeforeCompiling) {
  EXPECT_EQ(load_error({0x00, 0x61, 0x73}), "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)");
  EXPECT_EQ(load_error({'\x7f', 'E', 'L', 'F', 1, 0, 0, 0}),
            "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)");
  // The size check comes first, at exactly the limit.
  const test::Bytes header{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  // The header alone is 8 bytes, so a limit of 7 refuses it and a limit of 8 lets it through. It
  // is then a valid module with nothing in it, and the failure moves on to the ABI check for an
  // exported memory.
  PluginLimits small;
  small.max_module_bytes = 7;
  EXPECT_EQ(load_error(header, small), "not a valid plug-in module: module is 8 bytes (limit 7)");
  small.max_module_bytes = 8;
  EXPECT_EQ(load_error(header, small), "plug-in ABI: the module must export its linear memory as `memory`");
  EXPECT_EQ(load_error({0x00, 0x61, 0x73, 0x6d, 0x02, 0x00, 0x00, 0x00}),
            "not a valid plug-in module: unknown binary version");
}

// The default wat_plugin must load first; the rows that follow mostly change one part of it, so
// the message they get belongs to that part.
TEST(PluginLoad, AbiChecks) {
  const auto good = test::wat(test::wat_plugin({}));
  NEED(good);
  auto p = Plugin::load(*good);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->manifest().id, "wat.test");
  EXPECT_EQ(p->module_bytes(), good->size());
  EXPECT_EQ(p->path(), "");

  // Padded to exactly the manifest limit: the JSON around the filler takes 46 bytes, so 65536 - 46
  // letters make 65536 in all. The assertion below catches an edit to the text that changes this
  // sum.
  const std::string manifest_65536 = R"({"id":"x","name":"X","kind":"filter","pad":")" +
                                     std::string(65536 - 46, 'p') + "\"}";
  ASSERT_EQ(manifest_65536.size(), 65536u);
  const std::string import_prefix = "(module (import \"env\" ";
  // The rows also pin the order of the checks. The modules with imports export no memory either,
  // yet the expected message names the import, so imports are looked at first; with two imports,
  // the first one is named.
  const struct {
    // A manifest_word holds the length in its high 32 bits and the offset in its low 32.
    // 0x1000100000000 is 0x10001 = 65537 bytes at offset 0, and 0x000000020000fffe is 2 bytes at
    // 65534, which end at 65536, the size of one page.
    std::string wat;
    std::string error;
  } cases[] = {
      {import_prefix + "\"f\" (func)) (memory (export \"memory\") 1))",
       "plug-in ABI: the module imports `env.f`, but plug-ins get no host imports (no WASI, files or network)"},
      {import_prefix + "\"memory\" (memory 1)))",
       "plug-in ABI: the module imports `env.memory`, but plug-ins get no host imports (no WASI, files or network)"},
      {import_prefix + "\"t\" (table 1 funcref)) (import \"wasi\" \"g\" (global i32)))",
       "plug-in ABI: the module imports `env.t`, but plug-ins get no host imports (no WASI, files or network)"},
      {"(module (func (export \"qv_abi_version\") (result i32) (i32.const 1)))",
       "plug-in ABI: the module must export its linear memory as `memory`"},
      {test::wat_plugin({.abi_version = "(i32.const 2)"}),
       "plug-in ABI: qv_abi_version returned 2; this host implements version 1"},
      {test::wat_plugin({.manifest_word = "(i64.const 0x1000100000000)"}),
       "plug-in manifest: manifest is 65537 bytes (limit 65536)"},
      // 65536 bytes pass the length check; at offset 16 they end past the one page.
      {test::wat_plugin({.manifest_word = "(i64.const 0x1000000000010)"}), "plug-in ABI: qv_manifest points outside memory"},
      {test::wat_plugin({.manifest = manifest_65536, .memory_pages = 2}), "loaded"},
      // A manifest that ends on the memory's last byte is read; one byte further is outside.
      {test::wat_plugin({.manifest_word = "(i64.const 0x000000020000fffe)"}),
       "plug-in manifest: manifest: expected value at line 1 column 1"},
      {test::wat_plugin({.manifest_word = "(i64.const 0x000000030000fffe)"}), "plug-in ABI: qv_manifest points outside memory"},
      {test::wat_plugin({.manifest = R"({"id":"x"})"}), "plug-in manifest: manifest: missing field `name` at line 1 column 10"},
      {test::wat_plugin({.extra = "(start $boom) (func $boom unreachable)"}), "plug-in trapped: unreachable"},
      {"(module (memory (export \"memory\") 1) (func (export \"qv_abi_version\") (result i64) (i64.const 1)))",
       "plug-in ABI: export `qv_abi_version`: its type is [] -> [i64], expected [] -> [i32]"},
      {"(module (memory (export \"memory\") 1) (global (export \"qv_abi_version\") i32 (i32.const 1)))",
       "plug-in ABI: export `qv_abi_version`: it is a global, not a function"},
      {"(module (memory (export \"memory\") 1))",
       "plug-in ABI: export `qv_abi_version`: the module does not export it"},
      {"(module (memory (export \"memory\") 1) (data (i32.const 0) " +
           test::wat_string(R"({"id":"x","name":"X","kind":"filter"})") +
           ") (func (export \"qv_abi_version\") (result i32) (i32.const 1))"
           "  (func (export \"qv_manifest\") (result i64) (i64.const 0x2500000000))"
           "  (func (export \"qv_alloc\") (result i32) (i32.const 0)))",
       "plug-in ABI: export `qv_alloc`: its type is [] -> [i32], expected [i32] -> [i32]"},
      {test::wat_plugin({.extra = "(global i32 (i32.const 0)) (func (drop (v128.const i64x2 0 0)))"}),
       "not a valid plug-in module: SIMD instructions are not supported"},
      {test::wat_plugin({.extra = "(func (drop (i32.add (i32.const 1))))"}), "not a valid plug-in module: type mismatch"},
  };
  for (const auto& c : cases) {
    const auto bytes = test::wat(c.wat);
    ASSERT_TRUE(bytes) << c.wat;
    // The text is cut to 200 characters in a failure message because one row carries a manifest of
    // 64 KiB.
    EXPECT_EQ(load_error(*bytes), c.error) << c.wat.substr(0, 200);
  }
}

TEST(PluginLoad, StrictModuleLimits) {
  std::string globals;
  // With the allocator's own, 1001.
  for (int i = 0; i < 1000; ++i) globals += "(global i32 (i32.const 0))";
  const auto many = test::wat(test::wat_plugin({.extra = globals}));
  NEED(many);
  EXPECT_EQ(load_error(*many), "not a valid plug-in module: the module has 1001 globals (limit 1000)");
  // Hundreds of tiny bodies are refused once they total a kilobyte.
  std::string tiny;
  for (int i = 0; i < 600; ++i) tiny += "(func)";
  const auto small = test::wat(test::wat_plugin({.extra = tiny}));
  ASSERT_TRUE(small);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test;
  // the figures later in the message are not pinned.
  EXPECT_EQ(load_error(*small).rfind("not a valid plug-in module: the function bodies average", 0), 0u) << load_error(*small);
}

TEST(PluginLoad, BudgetsOfACall) {
  // The endless loop sits in qv_abi_version, which loading itself calls, so the budgets can be
  // tested without a separate call into the plug-in.
  const auto spin = test::wat(test::wat_plugin({.abi_version = "(loop $l (br $l)) (i32.const 1)"}));
  NEED(spin);
  PluginLimits limits;
  // Fuel is the budget that runs out here. Below it is raised to UINT64_MAX, so that the 100 ms
  // limit is what stops the same loop.
  limits.fuel = 2'000'000;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(load_error(*spin, limits), "plug-in exceeded its instruction budget");
  // Past one slice, the deadline is looked at between slices.
  limits.fuel = UINT64_MAX;
  limits.time_ms = 100;
  EXPECT_EQ(load_error(*spin, limits), "plug-in exceeded its time budget");
  // The clock covers both loads. The bound is far above 100 ms to allow for slow machines, and
  // still fails if the loop is stopped much too late.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // A budget spread over several slices is honoured in full.
  const auto counted = test::wat(test::wat_plugin(
      {.abi_version = "(local $i i32) (local.set $i (i32.const 15000000)) "
                      "(loop $l (br_if $l (local.tee $i (i32.sub (local.get $i) (i32.const 1))))) (i32.const 1)"}));
  ASSERT_TRUE(counted);
  // Resetting all limits also drops the 100 ms from above, which could otherwise end the counted
  // loop before its fuel does.
  limits = {};
  limits.fuel = 100'000'000;  // the loop takes about 75 million
  EXPECT_EQ(load_error(*counted, limits), "loaded");
  // One turn of the loop is five instructions, so 15 million turns take about 75 million; 60
  // million run out after roughly 12 million turns.
  limits.fuel = 60'000'000;
  EXPECT_EQ(load_error(*counted, limits), "plug-in exceeded its instruction budget");
}

TEST(PluginDeadline, TheFirstErrorStays) {
  const Deadline d(60'000);
  EXPECT_TRUE(d.check());
  // Two errors are recorded, and the one that must survive is the first. It is read through a copy
  // made afterwards, so copying a Deadline has to carry the recorded error along.
  d.abort({Error::Kind::Trapped, "unreachable"});
  d.abort({Error::Kind::Budget, "time budget"});
  const Deadline copy = d;
  EXPECT_EQ(copy.check().error().display(), "plug-in trapped: unreachable");
  // A limit of 0 ms is over by the first check, which reports the time budget although nothing
  // called abort.
  const Deadline past(0);
  EXPECT_EQ(past.check().error().display(), "plug-in exceeded its time budget");
}

}  // namespace
}  // namespace ostrel::plugins
