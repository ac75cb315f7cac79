// What the WebAssembly test suite's scripts do not reach: fuel and resuming, the call-depth and value-stack
// limits, the store's limits on memories, tables and instances, and the features refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/wasm/module.hpp"
#include "ostrel/wasm/store.hpp"
#include "wat_tool.hpp"

namespace ostrel::wasm {
namespace {

// Gives null both when the tool makes no bytes and when the module is refused; in the second case
// the refusal's message is recorded first. Callers check with NEED.
std::shared_ptr<const Module> compile(const std::string& text) {
  auto bytes = test::wat(OSTREL_WAT2WASM, text);
  if (!bytes) return nullptr;
  auto m = Module::compile(*bytes);
  EXPECT_TRUE(m) << m.error().message;
  return m ? *m : nullptr;
}

// GTEST_FAIL returns from the enclosing function, so this works only in a test body or another
// function returning void.
#define NEED(x) \
  if (!(x)) GTEST_FAIL() << "wat2wasm (Debian package wabt) made no module of the text"

// The name must exist, since the optional is dereferenced without a check.
Extern export_of(Store& store, InstanceData* inst, const char* name) {
  return *store.find_export(inst, name);
}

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

// Runs one call twice, first with ample fuel and then in many small slices, and requires the same
// result and the same total fuel.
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
  // The sum of 1 to 10,000 is 10,000 * 10,001 / 2 = 50,005,000, and the function adds it to
  // itself.
  EXPECT_EQ(whole.results[0].as_i64(), 2 * 50'005'000);
  const std::uint64_t used = 1'000'000'000 - store.fuel();
  // Only a lower bound: two sums of 10,000 rounds at no less than 6 units a round make 120,000.
  EXPECT_GT(used, 2 * 10'000 * 6u);

  // The same call in slices of a few units of fuel: each stop asks for what the next step costs,
  // and the slices add up to the same fuel.
  store.set_fuel(5);
  Outcome out = store.call(twice, {&arg, 1});
  // Counts every unit handed over, starting with the 5 set above.
  std::uint64_t given = 5, stops = 0;
  while (out.status == Outcome::Status::OutOfFuel) {
    ASSERT_TRUE(store.suspended());
    ASSERT_GT(out.fuel_needed, 0u);
    // A stop asks for the whole cost of the next step, not the shortfall. If 2 units are left and
    // the step needs 9, the store is set to 9 but only 7 are new, so only 7 are added.
    given += out.fuel_needed - store.fuel();
    store.set_fuel(out.fuel_needed);
    out = store.resume();
    ++stops;
  }
  ASSERT_EQ(out.status, Outcome::Status::Finished);
  EXPECT_EQ(out.results[0].as_i64(), 2 * 50'005'000);
  // The two sums make 20,000 rounds in all, and each slice pays for one step only, so the stops
  // must run into the thousands.
  EXPECT_GT(stops, 10'000u);
  // What was given less what is left is what was spent. Equality shows that stopping neither
  // charges a step twice nor lets one run unpaid.
  EXPECT_EQ(given - store.fuel(), used);
  EXPECT_FALSE(store.suspended());

  // An abandoned call leaves the store ready for the next one.
  store.set_fuel(100);
  // The full call needs more than 120,000 units, so 100 must stop it.
  EXPECT_EQ(store.call(twice, {&arg, 1}).status, Outcome::Status::OutOfFuel);
  // Without this the next call would panic, since the store is still suspended.
  store.abandon();
  store.set_fuel(UINT64_MAX);
  EXPECT_EQ(store.call(twice, {&arg, 1}).results[0].as_i64(), 2 * 50'005'000);
}

// A bulk fill is charged by its length, in one piece and before it writes anything.
TEST(WasmFuel, BulkMemoryPaysByTheByte) {
  auto m = compile(R"((module (memory (export "mem") 16)
    (func (export "fill") (param i32) (memory.fill (i32.const 0) (i32.const 7) (local.get 0)))))");
  NEED(m);
  Store store;
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst);
  const Extern fill = export_of(store, *inst, "fill");
  const Value n = Value::i32(640'000);
  // Enough to reach the fill but not to pay for it.
  store.set_fuel(5'000);
  const Outcome out = store.call(fill, {&n, 1});
  ASSERT_EQ(out.status, Outcome::Status::OutOfFuel);
  // 640,000 bytes for 10,000 units is 64 bytes a unit. The figure is the full price, although
  // almost 5,000 units are still in the store.
  EXPECT_EQ(out.fuel_needed, 10'000u);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[0], 0);  // stopped before it wrote
  store.set_fuel(out.fuel_needed);
  // Finishing on exactly the price of the fill shows that the instructions after it were already
  // paid for.
  EXPECT_EQ(store.resume().status, Outcome::Status::Finished);
  // The last byte filled, which shows that the resumed fill ran its whole length.
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[639'999], 7);
}

// Where fuel runs out, module by module. A trace steps a call through its fuel stops, each time
// giving exactly the fuel the stop asks for: "needed:word" per stop, the word being the i32 at
// address 0 of the exported memory (what the module had written by then), and at the end the
// result or the trap. Every stop comes before an instruction that has done nothing, so the trace
// fixes which instructions ran before each stop, what each stop asks for and how a call ends.
struct FuelCase {
  // Shown by SCOPED_TRACE when a check in the case fails.
  const char* name;
  // The text must export a function "run" from i32 to i32 and a memory "mem" of at least four
  // bytes, as fuel_trace looks up both and reads the first word.
  const char* wat;
  std::int32_t arg;
  // Ends in "= result" for a call that finishes, or in "! message :word" for one that traps.
  const char* trace;
};

// In the first entry, called with 3, the loop instruction and the 8 in its body cost one unit each
// and are charged together before any runs, so the first stop reads 9:0. The next two rounds ask
// for 8 and see the 3 and the 2 stored by the round before. Leaving the loop asks for 3, the
// local.get and two ends, with 1 in memory, and the result is 0.
const FuelCase FUEL_CASES[] = {
    {"a counter stepped down to zero",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param i32) (result i32)
         (loop $l
           (i32.store (i32.const 0) (local.get 0))
           (br_if $l (local.tee 0 (i32.add (local.get 0) (i32.const -1)))))
         (local.get 0))))",
     3, "9:0 8:3 8:2 3:1 = 0"},
    {"a counter stepped up to a bound, compared by the branch",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $i i32)
         (loop $l
           (i32.store (i32.const 0) (local.get $i))
           (local.set $i (i32.add (local.get $i) (i32.const 1)))
           (br_if $l (i32.ne (local.get $i) (local.get $n))))
         (local.get $i))))",
     4, "12:0 11:0 11:1 11:2 3:3 = 4"},
    {"a signed bound and an immediate bound",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $i i32) (local $j i32)
         (loop $l
           (local.set $i (i32.add (local.get $i) (i32.const 2)))
           (i32.store (i32.const 0) (local.get $i))
           (br_if $l (i32.lt_s (local.get $i) (local.get $n))))
         (loop $m
           (local.set $j (i32.add (local.get $j) (i32.const 3)))
           (br_if $m (i32.lt_u (local.get $j) (i32.const 10))))
         (i32.add (local.get $i) (local.get $j)))))",
     7, "12:0 11:2 11:4 11:6 10:8 8:8 8:8 8:8 5:8 = 20"},
    {"floats read, changed by constants and written back in place",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $p i32)
         (local.set $p (i32.const 16))
         (loop $l
           (f32.store (local.get $p) (f32.sub (f32.const 1) (f32.load (local.get $p))))
           (f32.store offset=4 (local.get $p)
             (f32.div (f32.mul (f32.add (f32.load offset=4 (local.get $p)) (f32.const 0.5)) (f32.const 3))
                      (f32.const 2)))
           (i32.store (i32.const 0) (i32.add (i32.load (i32.const 0)) (i32.const 1)))
           (local.set $p (i32.add (local.get $p) (i32.const 8)))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (i32.trunc_f32_s (f32.mul (f32.load (i32.const 16)) (f32.const 1000))))))",
     5, "34:0 31:1 31:2 31:3 31:4 7:5 = 1000"},
    {"a float bound tested by the branch, and clamps by min, max and select",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param i32) (result i32) (local $f f32) (local $g f64) (local $k i32)
         (loop $l
           (local.set $f (f32.add (local.get $f) (f32.const 0.125)))
           (local.set $g (f64.mul (f64.add (local.get $g) (f64.const 1.5)) (f64.const 0.75)))
           (local.set $k (i32.add (local.get $k) (select (i32.const 1) (i32.const 2)
             (f32.lt (f32.min (f32.max (local.get $f) (f32.const 0.25)) (f32.const 0.75)) (f32.const 0.5)))))
           (i32.store (i32.const 0) (local.get $k))
           (br_if $l (f32.lt (local.get $f) (f32.const 1)))
           (br_if $l (f64.gt (f64.const 1) (local.get $g))))
         (i32.add (local.get $k) (i32.trunc_f64_s (f64.mul (local.get $g) (f64.const 100)))))))",
     0, "31:0 30:1 30:2 30:3 30:5 30:7 30:9 30:11 4:13 8:13 = 417"},
    {"an if and else on a float compare, as a clamp to an integer compiles",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $v f32) (local $t i32) (local $acc i32)
         (loop $l
           (local.set $v (f32.mul (f32.convert_i32_s (local.get $n)) (f32.const 1e9)))
           (block $done
             (block $big
               (br_if $big (i32.eqz (f32.lt (f32.abs (local.get $v)) (f32.const 0x1p31))))
               (local.set $t (i32.trunc_f32_s (local.get $v)))
               (br $done))
             (local.set $t (i32.const 0x80000000)))
           (local.set $acc (i32.add (local.get $acc) (i32.shr_s (local.get $t) (i32.const 20))))
           (i32.store (i32.const 0) (local.get $acc))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (local.get $acc))))",
     4, "14:0 17:0 13:-2048 17:-2048 13:-4096 4:-4096 14:-4096 13:-2189 4:-2189 14:-2189 3:-1236 = -1236"},
    {"a branch table in a loop",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $acc i32)
         (loop $l
           (block $c (block $b (block $a
             (br_table $a $b $c (i32.rem_u (local.get $n) (i32.const 3))))
             (local.set $acc (i32.add (local.get $acc) (i32.const 1))) (br $c))
             (local.set $acc (i32.add (local.get $acc) (i32.const 10))))
           (i32.store (i32.const 0) (local.get $acc))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (local.get $acc))))",
     5, "8:0 8:0 7:0 13:0 7:10 5:10 8:10 7:11 8:11 7:11 13:11 3:21 = 21"},
    {"direct and indirect calls",
     R"((module (memory (export "mem") 1) (table 2 funcref) (elem (i32.const 0) $inc $dbl)
       (type $t (func (param i32) (result i32)))
       (func $inc (type $t) (i32.add (local.get 0) (i32.const 1)))
       (func $dbl (type $t) (i32.mul (local.get 0) (i32.const 2)))
       (func $fact (param i32) (result i32)
         (if (result i32) (i32.le_s (local.get 0) (i32.const 1)) (then (i32.const 1))
           (else (i32.mul (local.get 0) (call $fact (i32.sub (local.get 0) (i32.const 1)))))))
       (func (export "run") (param $n i32) (result i32) (local $acc i32)
         (loop $l
           (local.set $acc (call_indirect (type $t) (local.get $acc) (i32.and (local.get $n) (i32.const 1))))
           (i32.store (i32.const 0) (local.get $acc))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (i32.add (local.get $acc) (call $fact (i32.const 5))))))",
     4, "15:0 4:0 14:1 4:1 14:2 4:2 14:3 4:3 6:6 4:6 8:6 4:6 8:6 4:6 8:6 4:6 8:6 4:6 2:6 1:6 = 126"},
    {"stores walking off the end of memory",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $p i32) (result i32)
         (loop $l
           (i32.store (i32.const 0) (local.get $p))
           (f32.store (local.get $p) (f32.const 2))
           (local.set $p (i32.add (local.get $p) (i32.const 16384)))
           (br $l))
         (i32.const 0))))",
     16, "12:0 11:16 11:16400 11:32784 11:49168 ! out of bounds memory access :65552"},
    {"a division by zero a few rounds in",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $acc i32)
         (loop $l
           (local.set $acc (i32.add (local.get $acc) (i32.div_s (i32.const 100) (local.get $n))))
           (i32.store (i32.const 0) (local.get $acc))
           (local.set $n (i32.sub (local.get $n) (i32.const 1)))
           (br $l))
         (i32.const 0))))",
     3, "15:0 14:33 14:83 14:183 ! integer divide by zero :183"},
    {"an i64 counter and a bulk fill paid by the byte",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param i32) (result i32) (local $c i64)
         (local.set $c (i64.extend_i32_u (local.get 0)))
         (loop $l
           (memory.fill (i32.const 4) (i32.const 1) (i32.const 1000))
           (i32.store (i32.const 0) (i32.wrap_i64 (local.get $c)))
           (br_if $l (i64.ne (local.tee $c (i64.add (local.get $c) (i64.const -1))) (i64.const 0))))
         (i32.load8_u (i32.const 999)))))",
     2, "19:0 15:0 15:2 15:2 4:1 = 1"},
    {"floats read, combined and written back in place until memory ends",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $z i32) (local $g f32) (local $p i32)
         (f32.store (i32.const 0) (f32.const 1))
         (local.set $g (f32.const 1.5))
         (local.set $p (i32.const 65520))
         (loop $l
           (f32.store (local.get $z) (f32.mul (f32.load (local.get $z)) (local.get $g)))
           (f32.store (local.get $z) (f32.sub (local.get $g) (f32.load (local.get $z))))
           (f32.store (local.get $z) (f32.max (f32.load (local.get $z)) (f32.const -0.25)))
           (f64.store (local.get $p) (f64.div (f64.const 3) (f64.load (local.get $p))))
           (local.set $p (i32.add (local.get $p) (i32.const 4)))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (i32.trunc_f32_s (f32.mul (f32.load (i32.const 0)) (f32.const 1000))))))",
     5, "41:0 33:0 33:1069547520 33:-1098907648 ! out of bounds memory access :1072693248"},
    {"two counters stepped before a bound, and a select of a constant",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $i i32) (local $p i32) (local $acc i32)
         (loop $l
           (i32.store (i32.const 0) (local.get $acc))
           (local.set $acc (i32.add (local.get $acc)
             (select (local.get $i) (i32.const 7) (i32.and (local.get $i) (i32.const 1)))))
           (local.set $p (i32.add (local.get $p) (i32.const 4)))
           (local.set $i (i32.add (local.get $i) (i32.const 1)))
           (br_if $l (i32.lt_s (local.get $i) (local.get $n))))
         (i32.add (local.get $acc) (local.get $p)))))",
     5, "25:0 24:0 24:7 24:8 24:15 5:18 = 45"},
    {"elements addressed by a shifted index until one lies past the end",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $i i32) (result i32) (local $base i32)
         (local.set $base (i32.const 64))
         (loop $l
           (i32.store (i32.const 0) (local.get $i))
           (i32.store (i32.add (local.get $base) (i32.shl (local.get $i) (i32.const 12))) (local.get $i))
           (i32.store (i32.add (i32.shl (local.get $i) (i32.const 3)) (local.get $base)) (local.get $i))
           (local.set $i (i32.add (local.get $i) (i32.const 3)))
           (br $l))
         (i32.const 0))))",
     1, "25:0 22:1 22:4 22:7 22:10 22:13 ! out of bounds memory access :16"},
    {"branches on a magnitude, of either sign",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $v f32) (local $acc i32)
         (loop $l
           (local.set $v (f32.mul (f32.convert_i32_s (i32.sub (local.get $n) (i32.const 3))) (f32.const 1e9)))
           (if (f32.lt (f32.abs (local.get $v)) (f32.const 2e9))
             (then (local.set $acc (i32.add (local.get $acc) (i32.const 1))))
             (else (local.set $acc (i32.add (local.get $acc) (i32.const 100)))))
           (block $skip
             (br_if $skip (f64.ge (f64.abs (f64.promote_f32 (local.get $v))) (f64.const 1.5e9)))
             (i32.store (i32.const 0) (local.get $acc)))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (local.get $acc))))",
     6,
     "13:0 12:0 5:0 12:0 12:0 5:0 12:0 5:0 7:0 9:0 12:201 5:201 7:201 9:201 12:202 5:202 7:202 9:202 12:203 "
     "12:203 5:203 3:203 = 303"},
    {"two sums in a row, the second reading the first, before a counted branch",
     R"((module (memory (export "mem") 1)
       (func (export "run") (param $n i32) (result i32) (local $p i32) (local $q i32) (local $s i32)
         (local.set $s (i32.const 12))
         (loop $l
           (local.set $p (i32.add (local.get $p) (local.get $s)))
           (local.set $q (i32.add (local.get $q) (local.get $p)))
           (i32.store (i32.const 0) (local.get $q))
           (local.set $p (i32.add (local.get $p) (local.get $n)))
           (local.set $s (i32.add (local.get $s) (local.get $s)))
           (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
         (i32.add (local.get $p) (local.get $q)))))",
     4, "27:0 24:12 24:52 24:143 5:332 = 522"},
};

// Runs the case in a store of its own, so neither fuel nor memory carries over between cases, and
// returns the trace as text to compare.
std::string fuel_trace(const std::shared_ptr<const Module>& m, std::int32_t arg) {
  Store store;
  auto inst = store.instantiate(m, {});
  // An error becomes part of the text, so the comparison fails with the reason in view.
  if (!inst) return "instantiate: " + inst.error().message;
  const Extern run = export_of(store, *inst, "run");
  const Extern mem = export_of(store, *inst, "mem");
  // Fetches the memory's bytes anew on each use, because the span can go stale when a memory
  // grows. Copying the four bytes avoids reading them through a pointer of another type.
  const auto word = [&] {
    std::int32_t w;
    std::memcpy(&w, store.memory_bytes(mem).data(), 4);
    return std::to_string(w);
  };
  const Value a = Value::i32(static_cast<std::uint32_t>(arg));
  // With no fuel at all even the first block stops, so its price is in the trace as well.
  store.set_fuel(0);
  Outcome out = store.call(run, {&a, 1});
  std::string trace;
  while (out.status == Outcome::Status::OutOfFuel) {
    trace += std::to_string(out.fuel_needed) + ":" + word() + " ";
    // Setting the exact price leaves nothing over after the step is paid, so the next charge stops
    // again and no stop is skipped.
    store.set_fuel(out.fuel_needed);
    out = store.resume();
    // Keeps a module that never ends from looping here for good; the dots then make the comparison
    // fail.
    if (trace.size() > 4'000) return trace + "...";
  }
  if (out.status == Outcome::Status::Finished) return trace + "= " + std::to_string(out.results[0].as_i32());
  // The word is read once more after a trap, since code may have stored between the last stop and
  // the trap. The case that walks off the end of memory shows 49168 at its last stop and 65552
  // here, because the store to address 0 comes before the one that fails.
  return trace + "! " + out.message + " :" + word();
}

// Checks each case in two ways: stepped from stop to stop, and in single calls whose fuel is
// chosen to end just short of each stop.
TEST(WasmFuel, EachModuleStopsWhereItDidAndAsksForWhatItDid) {
  for (const FuelCase& c : FUEL_CASES) {
    SCOPED_TRACE(c.name);
    auto m = compile(c.wat);
    NEED(m);
    const std::string trace = fuel_trace(m, c.arg);
    EXPECT_EQ(trace, c.trace);

    // One call given the fuel of the first k stops and one unit short of the next stops where the
    // stepped trace stopped the (k+1)th time, with that unit left; given all of it, it ends as the
    // trace ends, with none left.
    std::vector<std::uint64_t> needs;
    std::istringstream words(trace);
    // Reads the leading number of each "needed:word" and ends at the first word without a colon,
    // the "=" or "!" before the outcome. stoull itself stops at the colon, so 12:0 gives 12.
    for (std::string w; words >> w && w.find(':') != std::string::npos;) needs.push_back(std::stoull(w));
    // The sum of the prices of the stops already passed.
    std::uint64_t before = 0;
    for (std::size_t k = 0; k < needs.size(); ++k) {
      Store store;
      auto inst = store.instantiate(m, {});
      ASSERT_TRUE(inst);
      const Value a = Value::i32(static_cast<std::uint32_t>(c.arg));
      // For prices 9, 8, 8 and 3, the second pass gives 9 + 8 - 1 = 16 units: the first block
      // takes 9, and the 7 left are one short of the 8 asked for next.
      store.set_fuel(before + needs[k] - 1);
      const Outcome out = store.call(export_of(store, *inst, "run"), {&a, 1});
      ASSERT_EQ(out.status, Outcome::Status::OutOfFuel) << "stop " << k;
      EXPECT_EQ(out.fuel_needed, needs[k]) << "stop " << k;
      // The units left are untouched, so a step that cannot be paid for takes nothing.
      EXPECT_EQ(store.fuel(), needs[k] - 1) << "stop " << k;
      before += needs[k];
    }
    Store store;
    auto inst = store.instantiate(m, {});
    ASSERT_TRUE(inst);
    const Value a = Value::i32(static_cast<std::uint32_t>(c.arg));
    // Here before is the sum of all the prices, 28 in that example, which pays for the whole call
    // and leaves nothing.
    store.set_fuel(before);
    const Outcome out = store.call(export_of(store, *inst, "run"), {&a, 1});
    // Finishing and trapping both pass, since some cases end in a trap; only another stop for fuel
    // would be wrong.
    EXPECT_NE(out.status, Outcome::Status::OutOfFuel);
    EXPECT_EQ(store.fuel(), 0u);
  }
}

// Tests the two bounds on recursion apart: the number of frames with small frames, then the number
// of stack values with wide ones.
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
  // Gives the result as text, or the trap's message, so both outcomes compare with one string.
  const auto call = [&](const char* name, std::uint32_t n) {
    const Value v = Value::i32(n);
    Outcome o = store.call(export_of(store, *inst, name), {&v, 1});
    return o.status == Outcome::Status::Finished ? std::to_string(o.results[0].as_u32()) : o.message;
  };
  // An argument of 99 makes 100 nested calls, from 99 down to 0, which is exactly the depth
  // allowed. The next line needs 101.
  EXPECT_EQ(call("down", 99), "99");
  EXPECT_EQ(call("down", 100), "call stack exhausted");
  EXPECT_EQ(call("down", 5), "5");  // the store works on after the trap
  // About 25 values a frame: the stack grows from its first 1,000 values to the most it may hold.
  config.max_call_depth = 100'000;
  // The depth limit is now far out of reach, so the value stack is what gives out. The first store
  // keeps its own copy of the settings and is not affected.
  config.stack_slots_max = 50'000;
  Store deep(config);
  auto wide = deep.instantiate(m, {});
  ASSERT_TRUE(wide);
  // At about 25 values a frame, 1,501 frames need some 37,500 values and fit in 50,000, while
  // 3,001 frames need some 75,000 and do not.
  const Value ok = Value::i32(1'500), over = Value::i32(3'000);
  EXPECT_EQ(deep.call(export_of(deep, *wide, "wide"), {&ok, 1}).status, Outcome::Status::Finished);
  EXPECT_EQ(deep.call(export_of(deep, *wide, "wide"), {&over, 1}).message, "call stack exhausted");
}

// Covers the store's bounds both when a module is instantiated and when running code grows a
// memory or table.
TEST(WasmLimits, StoreBoundsOnMemoriesTablesAndInstances) {
  auto m = compile(R"((module (memory (export "mem") 2) (table (export "t") 1 funcref)
    (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
    (func (export "tgrow") (param i32) (result i32) (table.grow 0 (ref.null func) (local.get 0)))))");
  auto big = compile("(module (memory 20))");
  NEED(m && big);
  StoreConfig config;
  config.limits.memory_bytes = 10 * PAGE_BYTES;
  config.limits.table_elements = 1'000;
  // Room for one instance only, so the refused module below must not use up the place.
  config.limits.instances = 1;
  Store store(config);
  auto over = store.instantiate(big, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Error::Kind::Limit);
  // 20 pages of 65,536 bytes against the 10 allowed.
  EXPECT_EQ(over.error().message, "a memory of 1310720 bytes exceeds the limit of 655360 bytes");
  // Succeeds only because the refusal came before an instance was counted.
  auto inst = store.instantiate(m, {});
  ASSERT_TRUE(inst) << inst.error().message;
  // Reads the result without looking at the status, so the growth functions must finish and not
  // trap.
  const auto grow = [&](const char* name, std::uint32_t n) {
    const Value v = Value::i32(n);
    return store.call(export_of(store, *inst, name), {&v, 1}).results[0].as_i32();
  };
  EXPECT_EQ(grow("grow", 9), -1);  // growth past the store's bound fails without a trap
  // The 2 pages of the module plus 8 reach the bound of 10 exactly, and the old size comes back.
  // The 9 tried before would have made 11.
  EXPECT_EQ(grow("grow", 8), 2);
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem")).size(), 10 * PAGE_BYTES);
  // The last byte of the grown part must be readable and zero.
  EXPECT_EQ(store.memory_bytes(export_of(store, *inst, "mem"))[10 * PAGE_BYTES - 1], 0);
  // The table starts with 1 element, so 1,000 more would make 1,001, while 999 more fill the limit
  // exactly and return the old size of 1.
  EXPECT_EQ(grow("tgrow", 1'000), -1);
  EXPECT_EQ(grow("tgrow", 999), 1);
  // The instance made above takes the only place, so this refusal is about the count and not about
  // sizes.
  EXPECT_EQ(store.instantiate(m, {}).error().message, "the store holds its limit of 1 instances");
}

TEST(WasmLimits, AFreshMemoryReadsAsZeroWhereAnEarlierOneWasWritten) {
  // Each store grows its memory by some pages, which must read as zero, then fills all of it; the
  // next store on this thread may be given the pages the last one let go.
  auto m = compile(R"((module (memory (export "mem") 1)
    (func (export "grow") (param i32) (drop (memory.grow (local.get 0))))
    (func (export "fill") (memory.fill (i32.const 0) (i32.const 0xa5) (i32.mul (memory.size) (i32.const 65536))))))");
  NEED(m);
  // Counting all the bytes, and not a sample, catches a single stale one wherever it lies.
  const auto count = [](std::span<const std::uint8_t> bytes, std::uint8_t b) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), b));
  };
  // The order makes a reused mapping both longer and shorter than needed. After the 41 pages of
  // the first round, the next two fit inside its mapping and only the size in use changes; 61
  // pages then have to extend it, 11 fit again and 71 extend it once more.
  const std::uint32_t pages[] = {40, 3, 0, 60, 10, 70};
  for (std::size_t round = 0; round < std::size(pages); ++round) {
    SCOPED_TRACE(round);
    // Destroyed at the end of each round, which is when its memory is let go for the next store to
    // pick up.
    Store store;
    auto inst = store.instantiate(m, {});
    ASSERT_TRUE(inst);
    const Extern mem = export_of(store, *inst, "mem");
    const Value n = Value::i32(pages[round]);
    ASSERT_EQ(store.call(export_of(store, *inst, "grow"), {&n, 1}).status, Outcome::Status::Finished);
    // Taken only after the growth, which may have moved the memory.
    const std::span<std::uint8_t> grown = store.memory_bytes(mem);
    // One page comes from the module itself, the others from the growth.
    ASSERT_EQ(grown.size(), (pages[round] + 1) * PAGE_BYTES);
    EXPECT_EQ(count(grown, 0), grown.size());
    ASSERT_EQ(store.call(export_of(store, *inst, "fill"), {}).status, Outcome::Status::Finished);
    // Leaves every byte nonzero, so anything not cleared shows up in the next round. The size of
    // the earlier span still holds, as the fill does not grow the memory.
    EXPECT_EQ(count(store.memory_bytes(mem), 0xa5), grown.size());
  }
}

// Each module uses one feature that the compiler refuses, and the message has to name that
// feature.
TEST(WasmRefusals, FeaturesOutsideTheCoreByName) {
  // The text must be something the tool accepts, so that the refusal comes from Module::compile.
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
    // The helper compile is not used here, since it records a failure whenever a module is
    // refused, and refusal is what these cases expect.
    auto bytes = test::wat(OSTREL_WAT2WASM, std::string(c.wat));
    ASSERT_TRUE(bytes) << "wat2wasm made no module of " << c.wat;
    auto m = Module::compile(*bytes);
    ASSERT_FALSE(m) << c.wat;
    // The kind matters as well as the text: a missing feature counts as an invalid module, not as
    // a limit reached.
    EXPECT_EQ(m.error().kind, Error::Kind::Invalid) << c.wat;
    EXPECT_EQ(m.error().message, c.message) << c.wat;
  }
}

}  // namespace
}  // namespace ostrel::wasm
