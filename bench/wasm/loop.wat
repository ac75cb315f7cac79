;; The interpreter's speed module: 20 million rounds of integer arithmetic, a store and a branch,
;; 25 instructions a round (500,000,000 in all, besides the 4 around the loop). Exported as "run",
;; without parameters, so that wabt's wasm-interp runs the same call with --run-all-exports.
(module
  (memory 1)
  (func $run (export "run") (result i32)
    (local $i i32) (local $acc i32) (local $x i32)
    (local.set $i (i32.const 20000000))
    (loop $l
      (local.set $x (i32.xor (local.get $i) (i32.shr_u (local.get $i) (i32.const 3))))
      (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $x)))
      (i32.store (i32.shl (i32.and (local.get $i) (i32.const 1023)) (i32.const 2)) (local.get $acc))
      (local.set $i (i32.sub (local.get $i) (i32.const 1)))
      (br_if $l (local.get $i)))
    (local.get $acc)))
