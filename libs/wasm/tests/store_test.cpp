// What the WebAssembly test suite's scripts do not reach: fuel and resuming, the call-depth and value-stack
// limits, the store's limits on memories, tables and instances, and the features refused by name.
#include <gtest/gtest.h>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/store.hpp"
#include "wat_tool.hpp"

namespace ostrel::wasm {
namespace {

std::shared_ptr<const Module> compile(const std::string& text) {
  auto bytes = test::wat(OSTREL_WAT2WASM, text);
  if (!bytes) return nullptr;
  auto m = Module::compile(*bytes);
  EXPECT_TRUE(m) << m.error().message;
  return m ? *m : nullptr;
}

#define NEED(x) \
  if (!(x)) GTEST_FAIL() << "wat2wasm (Debian package wabt) made no module of the text"

Extern export_of(Store& store, InstanceData* inst, const char* name) { return *store.find_export(inst, name); }

// Sums 1..n in a loop: 6 wasm instructions per round, and a call.
const char* SUM = R"((module
  (func $sum (export "sum") (param $n i32) (result i64) (local $acc i64)
    (block $done (loop $l
      (br_if $done (i32.eqz (local.get $n)))
      (local.set $acc (i64.add (local.get $acc) (i64.extend_i32_u (local.get $n))))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $l)))
    (local.get $acc))
  (func (export "twice") (param i32) (result i64)
    (i64.add (call $sum (local.get 0)) (call $sum (local.get 0)))))
)";

TEST(WasmFuel, ACallStoppedForFuelResumesWhereItStopped) {
  auto m = compile(SUM);
  NEED(m);
  Store store;
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst);
  const Extern twice = export_of(store, *inst, "twice");
  const Value arg = Value::i32(10'000);
  store.set_fuel(1'000'000'000);
  Outcome whole = store.call(twice, {&arg, 1});
  ASSERT_EQ(whole.status, Outcome::Status::Finished);
  EXPECT_EQ(whole.results[0].as_i64(), 2 * 50'005'000);
  const std::uint64_t used = 1'000'000'000 - store.fuel();
  EXPECT_GT(used, 2 * 10'000 * 6u);

  // The same call in slices of a few units of fuel: each stop asks for what the next step costs,
  // and the slices add up to the same fuel.
  store.set_fuel(5);
  Outcome out = store.call(twice, {&arg, 1});
  std::uint64_t given = 5, stops = 0;
  while (out.status == Outcome::Status::OutOfFuel) {
    ASSERT_TRUE(store.suspended());
    ASSERT_GT(out.fuel_needed, 0u);
    given += out.fuel_needed - store.fuel();
    store.set_fuel(out.fuel_needed);
    out = store.resume();
    ++stops;
  }
  ASSERT_EQ(out.status, Outcome::Status::Finished);
  EXPECT_EQ(out.results[0].as_i64(), 2 * 50'005'000);
  EXPECT_GT(stops, 10'000u);
  EXPECT_EQ(given - store.fuel(), used);
  EXPECT_FALSE(store.suspended());

  // An abandoned call leaves the store ready for the next one.
  store.set_fuel(100);
  EXPECT_EQ(store.call(twice, {&arg, 1}).status, Outcome::Status::OutOfFuel);
  store.abandon();
  store.set_fuel(UINT64_MAX);
  EXPECT_EQ(store.call(twice, {&arg, 1}).results[0].as_i64(), 2 * 50'005'000);
}

TEST(WasmFuel, BulkMemoryPaysByTheByte) {
  auto m = compile(R"((module (memory (export "mem") 16)
    (func (export "fill") (param i32) (memory.fill (i32.const 0) (i32.const 7) (local.get 0)))))");
  NEED(m);
  Store store;
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst);
  const Extern fill = export_of(store, *inst, "fill");
  const Value n = Value::i32(640'000);
  store.set_fuel(5'000);
  const Outcome out = store.call(fill, {&n, 1});
  ASSERT_EQ(out.status, Outcome::Status::OutOfFuel);
  EXPECT_EQ(out.fuel_needed, 10'000u);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[0], 0);  // stopped before it wrote
  store.set_fuel(out.fuel_needed);
  EXPECT_EQ(store.resume().status, Outcome::Status::Finished);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[639'999], 7);
}

TEST(WasmLimits, CallDepthAndValueStack) {
  auto m = compile(R"((module
    (func $down (export "down") (param i32) (result i32)
      (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 0))
        (else (i32.add (i32.const 1) (call $down (i32.sub (local.get 0) (i32.const 1)))))))
    (func $wide (export "wide") (param i32) (result i32)
      (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
      (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 0))
        (else (call $wide (i32.sub (local.get 0) (i32.const 1))))))))");
  NEED(m);
  StoreConfig config;
  config.max_call_depth = 100;
  Store store(config);
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst);
  const auto call = [&](const char* name, std::uint32_t n) {
    const Value v = Value::i32(n);
    Outcome o = store.call(export_of(store, *inst, name), {&v, 1});
    return o.status == Outcome::Status::Finished ? std::to_string(o.results[0].as_u32()) : o.message;
  };
  EXPECT_EQ(call("down", 99), "99");
  EXPECT_EQ(call("down", 100), "call stack exhausted");
  EXPECT_EQ(call("down", 5), "5");  // the store works on after the trap
  // About 25 values a frame: the stack grows from its first 1,000 values to the most it may hold.
  config.max_call_depth = 100'000;
  config.stack_slots_max = 50'000;
  Store deep(config);
  auto wide = deep.instantiate(m, {});
  ASSERT_TRUE(wide);
  const Value ok = Value::i32(1'500), over = Value::i32(3'000);
  EXPECT_EQ(deep.call(export_of(deep, *wide, "wide"), {&ok, 1}).status, Outcome::Status::Finished);
  EXPECT_EQ(deep.call(export_of(deep, *wide, "wide"), {&over, 1}).message, "call stack exhausted");
}

TEST(WasmLimits, StoreBoundsOnMemoriesTablesAndInstances) {
  auto m = compile(R"((module (memory (export "mem") 2) (table (export "t") 1 funcref)
    (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
    (func (export "tgrow") (param i32) (result i32) (table.grow 0 (ref.null func) (local.get 0)))))");
  auto big = compile("(module (memory 20))");
  NEED(m && big);
  StoreConfig config;
  config.limits.memory_bytes = 10 * PAGE_BYTES;
  config.limits.table_elements = 1'000;
  config.limits.instances = 1;
  Store store(config);
  auto over = store.instantiate(big, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Error::Kind::Limit);
  EXPECT_EQ(over.error().message, "a memory of 1310720 bytes exceeds the limit of 655360 bytes");
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst) << inst.error().message;
  const auto grow = [&](const char* name, std::uint32_t n) {
    const Value v = Value::i32(n);
    return store.call(export_of(store, *inst, name), {&v, 1}).results[0].as_i32();
  };
  EXPECT_EQ(grow("grow", 9), -1);  // growth past the store's bound fails without a trap
  EXPECT_EQ(grow("grow", 8), 2);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem")).size(), 10 * PAGE_BYTES);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[10 * PAGE_BYTES - 1], 0);
  EXPECT_EQ(grow("tgrow", 1'000), -1);
  EXPECT_EQ(grow("tgrow", 999), 1);
  EXPECT_EQ(store.instantiate(m, {}).error().message, "the store holds its limit of 1 instances");
}

TEST(WasmRefusals, FeaturesOutsideTheCoreByName) {
  const struct {
    const char* wat;
    const char* message;
  } cases[] = {
      {"(module (func (drop (v128.const i64x2 0 0))))", "SIMD instructions are not supported"},
      {"(module (func (param v128)))", "SIMD (the v128 type) is not supported"},
      {"(module (memory 1 1) (func (drop (i32.atomic.load (i32.const 0)))))",
       "threads (atomic memory instructions) are not supported"},
      {"(module (func (try (do) (catch_all))))", "exception handling is not supported"},
  };
  for (const auto& c : cases) {
    auto bytes = test::wat(OSTREL_WAT2WASM, std::string(c.wat));
    ASSERT_TRUE(bytes) << "wat2wasm made no module of " << c.wat;
    auto m = Module::compile(*bytes);
    ASSERT_FALSE(m) << c.wat;
    EXPECT_EQ(m.error().kind, Error::Kind::Invalid) << c.wat;
    EXPECT_EQ(m.error().message, c.message) << c.wat;
  }
}

}  // namespace
}  // namespace ostrel::wasm
