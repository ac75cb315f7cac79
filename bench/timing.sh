# Sourced by the comparison scripts, which set `work` (a scratch folder) and `reps` first.

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
largest() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }

# Runs "$@" REPS times; prints "seconds peak_MiB" (the median time, the largest peak), or the failure.
measure() {
  local times="" peaks=""
  for _ in $(seq "$reps"); do
    if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1; then
      echo "failed: $(tail -c 300 "$work/out.txt")"
      return
    fi
    read -r t m <"$work/time.txt"
    times+=" $t"
    peaks+=" $((m / 1024))"
  done
  echo "$(echo "$times" | median) $(echo "$peaks" | largest)"
}
