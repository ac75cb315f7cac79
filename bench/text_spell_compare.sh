#!/usr/bin/env bash
# Suggestions for the 50 misspellings of text_spell_words.txt: text_spell_bench's rows, then
# `hunspell -a -d en_US` on the same words as one process (its time less that of a process given no
# words is its suggestion time), and how often both put the same word first.
#
#   bench/text_spell_compare.sh BUILD   (BUILD holds bench/text_spell_bench)
set -euo pipefail
build=${1:?usage: text_spell_compare.sh path/to/release-build}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
words="$here/text_spell_words.txt"
ours=$(mktemp) theirs=$(mktemp)
trap 'rm -f "$ours" "$theirs"' EXIT
OSTREL_SPELL_SUGGESTIONS="$ours" "$build/bench/text_spell_bench" --benchmark_min_time=1
command -v hunspell >/dev/null || { echo "hunspell is missing (Debian hunspell, hunspell-en-us)"; exit 0; }
# Wall and CPU seconds of one process, the mean of N; CPU time is the fair figure on a loaded machine.
n=${N:-3}
TIMEFORMAT='%R %U %S'
run() { { time hunspell -a -d en_US <"$1" >"$2"; } 2>&1; }
mean() { awk -v n="$n" '{r += $1; c += $2 + $3} END {printf "%.0f ms wall, %.0f ms CPU", 1000 * r / n, 1000 * c / n}'; }
empty=$(for _ in $(seq "$n"); do run /dev/null /dev/null; done | mean)
full=$(for _ in $(seq "$n"); do run "$words" "$theirs"; done | mean)
echo "hunspell -a, $(wc -l <"$words") words: $full; with no words: $empty"
# hunspell answers "& word n offset: a, b, c" for each misspelling.
same=0 total=0
while IFS= read -r line; do
  word=${line%%:*}
  first=$(echo "${line#*:}" | awk '{print $1}')
  theirs_first=$( (grep -m1 "^& $word " "$theirs" || true) | sed "s/^[^:]*: //; s/,.*//")
  total=$((total + 1))
  [ -n "$first" ] && [ "$first" = "$theirs_first" ] && same=$((same + 1))
done <"$ours"
echo "same first suggestion: $same of $total"
