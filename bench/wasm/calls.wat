;; Calls: the recursive Fibonacci number of 27, about 300,000 calls of 16 or 17 instructions each
;; counted as the interpreter counts them. Exported as "run", without parameters.
(module
  (func $fib (param $n i32) (result i32)
    (if (result i32) (i32.lt_u (local.get $n) (i32.const 2))
      (then (local.get $n))
      (else (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1)))
                     (call $fib (i32.sub (local.get $n) (i32.const 2)))))))
  (func (export "run") (result i32) (call $fib (i32.const 27))))
