# What the whole-process comparisons share: their inputs, the rounds that alternate the tools, the
# table of medians, and pairs of one peer command beside ours. The scripts that take the rounds
# (stream_compare.sh and fixed_compare.sh, for instance) define `measure` (key cores job tool:
# appends to secs[key] and mem[key] and sets size[key]) and `tools_of` (job: the tools, ours
# first), and set `runs`, `jobs` and `core_sets`; those that take the pairs are described there.

# photo_24mp WORK TESTDATA: WORK/photo.png, a sample photo enlarged to 6,000 × 4,000 with sensor-like
# grain added, so that the PNG is as hard to decode as a real one (about 36 MB).
photo_24mp() { photo_sized "$1/photo.png" "$2" 6000 4000; }

# photo_sized OUT TESTDATA WIDTH HEIGHT: the same photo at another size (3,000 × 2,000 is about 9.5 MB
# of PNG, 12,000 × 8,000 about 139 MB); kept when it is there.
photo_sized() {
  local out=$1 testdata=$2 w=$3 h=$4
  [[ -f $out ]] && return 0
  vips resize "$testdata/jpeg/iptc.jpg" "$out.big.v" "$(echo "$w / 640" | bc -l)"
  vips crop "$out.big.v" "$out.cut.v" 0 0 "$w" "$h"
  vips gaussnoise "$out.noise.v" "$w" "$h" --sigma 6 --mean 0
  vips add "$out.cut.v" "$out.noise.v" "$out.sum.v"
  vips cast "$out.sum.v" "$out" uchar
  rm -f "$out.big.v" "$out.cut.v" "$out.noise.v" "$out.sum.v"
}

# landscape_24mp OUT TESTDATA: OUT (PPM, or another format vips writes), 6,000 × 4,000 pixels of the
# sample jpeg/orientation/Landscape_1.jpg laid side by side; kept when it is there.
landscape_24mp() {
  local out=$1 testdata=$2
  [[ -f $out ]] && return 0
  vips replicate "$testdata/jpeg/orientation/Landscape_1.jpg" "$out.tiles.v" 4 4
  vips crop "$out.tiles.v" "$out" 0 0 6000 4000
  rm -f "$out.tiles.v"
}

# flatten_inputs BUILD WORK: the 10-layer 6,000 × 4,000 document of compose_bench as a native bundle
# (WORK/doc.ostrel), and its layers for the peers: vips_inputs/vips_modes for `vips composite` (.v
# files) and im_args for ImageMagick -flatten (PAMs, masks multiplied into alpha).
flatten_inputs() {
  local build=$1 work=$2 i modes
  if [[ ! -f $work/doc.ostrel ]]; then
    "$build/bench/compose_bench" --write-layers="$work"
    "$build/bench/compose_bench" --write-bundle="$work/doc.ostrel"
  fi
  mapfile -t modes <"$work/modes.txt"
  vips_inputs=() vips_modes=() im_args=()
  for i in "${!modes[@]}"; do
    [[ -f $work/layer$i.v ]] || vips copy "$work/layer$i.pam" "$work/layer$i.v"
    vips_inputs+=("$work/layer$i.v")
    if ((i == 0)); then im_args+=("$work/layer$i.pam"); continue; fi
    case ${modes[$i]} in
      Normal) vips_modes+=(2) ;; Multiply) vips_modes+=(14) ;; Screen) vips_modes+=(15) ;; Overlay) vips_modes+=(16) ;;
    esac
    im_args+=("(" "$work/layer$i.pam" -set compose "${modes[$i]}" ")")
  done
}

source "$(dirname "${BASH_SOURCE[0]}")/record.sh"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A secs mem size

# measure KEY CORES JOB TOOL: one run of a job by a tool (the script's command_of JOB TOOL fills
# cmd[] and out), then the size of what it wrote. The peers size their pools by the machine's
# processors, not by the ones the run may use, so they are told how many those are. A script that
# defines checked_output JOB TOOL FILE has it called on each output.
measure() {
  local key=$1 cores=$2 job=$3 tool=$4 cmd out n=1
  command_of "$job" "$tool"
  rm -f "$out"
  [[ $cores != *-* ]] || n=$((${cores#*-} - ${cores%-*} + 1))
  timed "$key" "$cores" env VIPS_CONCURRENCY="$n" MAGICK_THREAD_LIMIT="$n" OMP_NUM_THREADS="$n" "${cmd[@]}"
  size[$key]=$(stat -c %s "$out")
  ! declare -F checked_output >/dev/null || checked_output "$job" "$tool" "$out"
}

# timed KEY CORES COMMAND…: the command pinned to the cores, its output dropped; appends its wall time
# (its CPU time, user and system, with clock=cpu) to secs[KEY] and its peak resident memory to mem[KEY].
# The wall time is taken to the millisecond around the run (/usr/bin/time gives hundredths, coarse
# for runs of a few tenths of a second).
timed() {
  local key=$1 cores=$2 e m u s start end
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" taskset -c "$cores" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  read -r e m u s <"$work/time.txt"
  e=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  [[ ${clock:-wall} != cpu ]] || e=$(echo "$u + $s" | bc)
  secs[$key]+=" $e"
  mem[$key]+=" $m"
}

# Every tool of every job on every core set once a round, so that the machine's other work falls on
# all of them alike; the load before and after.
run_rounds() {
  local r cores job tool
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  for ((r = 0; r < runs; r++)); do
    for cores in $core_sets; do
      for job in $jobs; do
        for tool in $(tools_of "$job"); do measure "$job/$cores/$tool" "$cores" "$job" "$tool"; done
      done
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The medians with the ratios the goals name (ours/peer: time, memory, file size; "-" where a job
# writes no file).
print_table() {
  local job cores tool ours_t ours_m ours_s t m s ratio
  printf '%-9s %-5s %-13s %8s %8s %8s %10s %12s %8s\n' job cores tool "${clock:-wall} s" "ours/x" "peak MB" "ours/x" \
    "file bytes" "ours/x"
  for job in $jobs; do
    for cores in $core_sets; do
      ours_t=$(median ${secs[$job/$cores/ours]})
      ours_m=$(median ${mem[$job/$cores/ours]})
      ours_s=${size[$job/$cores/ours]}
      for tool in $(tools_of "$job"); do
        t=$(median ${secs[$job/$cores/$tool]})
        m=$(median ${mem[$job/$cores/$tool]})
        s=${size[$job/$cores/$tool]}
        if ((s > 0)); then ratio=$(printf '%8.3f' "$(echo "$ours_s / $s" | bc -l)"); else ratio=$(printf '%8s' -); fi
        printf '%-9s %-5s %-13s %8.3f %8.2f %8.0f %10.2f %12d %s\n' "$job" "$cores" "$tool" "$t" \
          "$(echo "$ours_t / $t" | bc -l)" "$(echo "$m / 1024" | bc -l)" "$(echo "$ours_m / $m" | bc -l)" "$s" "$ratio"
        record "$job/$cores/$tool/s" "$t"
        record "$job/$cores/$tool/MiB" "$(echo "$m / 1024" | bc -l)"
      done
    done
  done
}

# Pairs of whole commands, the peer's and ours, for scripts that set `limit` (seconds a command may
# run), `reps` and `peer_threads` (the peers' thread variables, separated by spaces); `row` prints the
# line, in the widths below unless the script defines its own.
row() { printf '%-18s %2s %8s %6s %8s %8s %6s %8s %7s %6s %7s\n' "$@"; }
# cpus THREADS: the processors a run of THREADS threads is pinned to (CPU, default 1, for one).
cpus() { [[ $1 == 1 ]] && echo "${CPU:-1}" || echo "0-$(($1 - 1))"; }
med() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
largest() { tr ' ' '\n' | grep -v '^$' | sort -n | tail -1; }
ratio() { [[ $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ && $2 != 0 ]] && echo "scale=2; $1 / $2" | bc || echo "-"; }

# "ms MB cpu-ms" of a whole command: wall time (to the millisecond, where /usr/bin/time gives
# hundredths of a second), peak resident memory and the CPU time (user and system), which the
# machine's other work distorts less than the wall time; "X X X" when it fails or runs past the limit.
whole() {  # threads, command...
  local threads=$1 out start end v vars=()
  shift
  for v in $peer_threads; do vars+=("$v=$threads"); done
  start=$(date +%s%N)
  if out=$(env "${vars[@]}" taskset -c "$(cpus "$threads")" /usr/bin/time -f '%M %U %S' \
        timeout "$limit" "$@" 2>&1 >/dev/null); then
    end=$(date +%s%N)
    echo "$out" | tail -1 | awk -v ns=$((end - start)) '{ printf "%.0f %.0f %.0f\n", ns / 1e6, $1 / 1024, ($2 + $3) * 1000 }'
  else
    echo "X X X"
  fi
}

# The heading of compare_pair's rows, with the peer's name: `row` sets the widths.
pair_heading() { row "case" "th" "$1 ms" "MB" "cpu ms" "ours ms" "MB" "cpu ms" "time x" "mem x" "cpu x"; }

# One row: the peer's command and ours in turn, REPS times (each one quoted string, split on spaces).
compare_pair() {  # label, threads, peer command, ostrel command
  local label=$1 t=$2 pt="" pm="" pc="" ot="" om="" oc="" r a b c
  for _ in $(seq "$reps"); do
    # shellcheck disable=SC2086
    r=$(whole "$t" $3) && read -r a b c <<<"$r" && pt+=" $a" && pm+=" $b" && pc+=" $c"
    # shellcheck disable=SC2086
    r=$(whole "$t" $4) && read -r a b c <<<"$r" && ot+=" $a" && om+=" $b" && oc+=" $c"
  done
  pt=$(echo "$pt" | med) pm=$(echo "$pm" | largest) pc=$(echo "$pc" | med)
  ot=$(echo "$ot" | med) om=$(echo "$om" | largest) oc=$(echo "$oc" | med)
  row "$label" "$t" "$pt" "$pm" "$pc" "$ot" "$om" "$oc" "$(ratio "$ot" "$pt")" "$(ratio "$om" "$pm")" \
    "$(ratio "$oc" "$pc")"
  record "$label/$t/peer/ms" "$pt"
  record "$label/$t/peer/MiB" "$pm"
  record "$label/$t/ours/ms" "$ot"
  record "$label/$t/ours/MiB" "$om"
}
