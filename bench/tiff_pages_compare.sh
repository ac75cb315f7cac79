#!/usr/bin/env bash
# Every page of a TIFF opened as a layer (serve's doc.open with "pagesAsLayers": true), beside a
# baseline build in the same rounds: the hostile fixture's 1,700 minimal 1 × 1 grey pages over one
# strip (tiff_pages_1700_as_layers.tif, made again here byte for byte), 10,000 such pages, and 1,700
# 1 × 1 pages of 16 bits that all differ, each read from its own strip (no two pages alike: what a
# small page costs when it shares nothing). The goals: 1,700 pages in under a second with under 50 MB
# added, 10,000 in under 5 s.
#
#   bench/tiff_pages_compare.sh BUILD [WORK_DIR]
#
# BUILD is a release build. BASELINE names another ostrel-cli, run in the same rounds, one after the
# other on CPU (1); ROUNDS (5) rounds; a run past LIMIT seconds (60) is stopped and shown as past
# it (the baseline's 10,000 pages take minutes). Each row's figures are medians: the CPU time (user
# and system) of the whole serve run, and its peak resident memory beyond that of a serve that
# answers `methods` alone, taken in the same round. With RESULTS set, each figure is also recorded
# ("pages-1700/cpu-s", "pages-1700/added-mb", …, "base/" before the key for the baseline's).
set -uo pipefail
build=$(cd "${1:?usage: tiff_pages_compare.sh BUILD [WORK_DIR]}" && pwd)
work=${2:-/dev/shm/ostrel-tiff-pages}
cli=$build/apps/ostrel-cli/ostrel-cli
base=${BASELINE:-}
rounds=${ROUNDS:-5}
cpu=${CPU:-1}
limit=${LIMIT:-60}
source "$(dirname "${BASH_SOURCE[0]}")/record.sh"
mkdir -p "$work"
cd "$work" || exit 1

# The files: N pages of 1 × 1 grey, one strip for all (8 bits) or a strip each (16 bits, page k's
# sample k).
/usr/bin/python3 - <<'EOF'
import struct
def pages(name, n, distinct):
    entry = 2 + 9 * 12 + 4
    data = 8 + n * entry
    out = bytearray(b'II*\x00' + struct.pack('<I', 8))
    for i in range(n):
        bits, strip, count = (16, data + 2 * i, 2) if distinct else (8, data, 1)
        tags = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, strip),
                (277, 3, 1, 1), (278, 3, 1, 1), (279, 4, 1, count)]
        out += struct.pack('<H', 9) + b''.join(struct.pack('<HHII', *t) for t in tags)
        out += struct.pack('<I', 8 + (i + 1) * entry if i < n - 1 else 0)
    out += b''.join(struct.pack('<H', 37 * i % 65536) for i in range(n)) if distinct else b'\x80'
    open(name, 'wb').write(out)
pages('pages-1700.tif', 1700, False)
pages('pages-10000.tif', 10000, False)
pages('distinct-1700.tif', 1700, True)
EOF

rows="pages-1700 pages-10000 distinct-1700"
echo '{"id":1,"method":"methods"}' >bare.jsonl
for row in $rows; do
  echo "{\"id\":1,\"method\":\"doc.open\",\"params\":{\"path\":\"$row.tif\",\"pagesAsLayers\":true}}" >"$row.jsonl"
done

declare -A cpu_s mem_kb
# run KEY PROGRAM REQUESTS: one serve run pinned to the CPU; its CPU seconds and peak KB appended,
# "past" for a run stopped at the limit or one that did not open the pages.
run() {
  local key=$1 program=$2 requests=$3 e m u s
  if ! /usr/bin/time -f '%e %M %U %S' -o time.txt timeout "$limit" taskset -c "$cpu" "$program" serve \
    --automation-read-root . <"$requests" >reply.txt 2>/dev/null || ! grep -q '"ok":true' reply.txt; then
    cpu_s[$key]+=" past"
    mem_kb[$key]+=" past"
    return
  fi
  read -r e m u s <time.txt
  cpu_s[$key]+=" $(echo "$u + $s" | bc)"
  mem_kb[$key]+=" $m"
}

median() {
  printf '%s\n' "$@" | grep -v past | sort -g |
    awk '{a[NR]=$1} END {if (NR == 0) print "past"; else print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

tools="ours"
[[ -n $base ]] && tools="ours base"
program() { [[ $1 == ours ]] && echo "$cli" || echo "$base"; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors; CPU $cpu; $rounds rounds"
for ((r = 0; r < rounds; r++)); do
  for row in $rows; do
    for tool in $tools; do
      run "$tool/bare" "$(program "$tool")" bare.jsonl
      run "$tool/$row" "$(program "$tool")" "$row.jsonl"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-14s %-5s %10s %10s %12s\n' row tool "cpu s" "added MB" "ours/base"
for row in $rows; do
  for tool in $tools; do
    t=$(median ${cpu_s[$tool/$row]})
    m=$(median ${mem_kb[$tool/$row]})
    bare=$(median ${mem_kb[$tool/bare]})
    added=past
    [[ $m == past ]] || added=$(echo "scale=1; ($m - $bare) / 1024" | bc)
    ratio=-
    if [[ $tool == ours && -n $base ]]; then
      b=$(median ${cpu_s[base/$row]})
      [[ $b == past || $t == past ]] || ratio=$(echo "scale=3; $t / $b" | bc)
      [[ $b != past ]] || ratio="<$(echo "scale=3; $t / $limit" | bc)"
    fi
    printf '%-14s %-5s %10s %10s %12s\n' "$row" "$tool" "$t" "$added" "$ratio"
    prefix=""
    [[ $tool == base ]] && prefix="base/"
    record "$prefix$row/cpu-s" "$t"
    record "$prefix$row/added-mb" "$added"
  done
done
