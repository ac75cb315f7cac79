# What the whole-process comparisons share: their inputs, the rounds that alternate the tools, and
# the table of medians. Sourced by stream_compare.sh and fixed_compare.sh; each defines `measure`
# (key cores job tool: appends to secs[key] and mem[key] and sets size[key]) and `tools_of` (job:
# the tools, ours first), and sets `runs`, `jobs` and `core_sets`.

# photo_24mp WORK TESTDATA: WORK/photo.png, a sample photo enlarged to 6,000 × 4,000 with sensor-like
# grain added, so that the PNG is as hard to decode as a real one (about 36 MB).
photo_24mp() {
  local work=$1 testdata=$2
  [[ -f $work/photo.png ]] && return 0
  vips resize "$testdata/jpeg/iptc.jpg" "$work/big.v" 9.375
  vips crop "$work/big.v" "$work/cut.v" 0 0 6000 4000
  vips gaussnoise "$work/noise.v" 6000 4000 --sigma 6 --mean 0
  vips add "$work/cut.v" "$work/noise.v" "$work/sum.v"
  vips cast "$work/sum.v" "$work/photo.png" uchar
  rm -f "$work/big.v" "$work/cut.v" "$work/noise.v" "$work/sum.v"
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

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A secs mem size

# timed KEY CORES COMMAND…: the command pinned to the cores, its output dropped; appends its wall time
# (its CPU time, user and system, with clock=cpu) to secs[KEY] and its peak resident memory to mem[KEY].
timed() {
  local key=$1 cores=$2 e m u s
  shift 2
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" taskset -c "$cores" "$@" >/dev/null 2>&1
  read -r e m u s <"$work/time.txt"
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
      done
    done
  done
}
