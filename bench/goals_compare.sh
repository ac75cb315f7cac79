#!/usr/bin/env bash
# Every speed and memory goal of the command-line program beside its peer and beside a baseline build,
# in one run, with ONE table at the end: row | cores | ours | peer | ratio | goal | met? | baseline |
# ours ÷ baseline | load.
#
# Each group of rows is measured by the comparison script that holds its method (the script runs
# with a few of its options to take just those rows, and hands its figures back through RESULTS):
#   batch_one_process.sh      `batch` of the five-step action, one process: 25 photos on one core
#                             beside one mogrify of one thread; 200 photos on eight threads beside one
#                             mogrify of eight, and beside ours on one core (peak memory too)
#   batch_compare.sh          the same 200 photos in eight `batch` processes beside eight mogrify
#                             processes of one thread, on CPUs 0-7
#   adjust_compare.sh         Invert, Levels and New Layer per command in a `serve` session (256 × 256), and
#                             `run --new 1024x1024 … levels`, beside OLD_BUILD (wall time and
#                             callgrind's instructions, which the load does not change)
#   startup_compare.sh        `--version`, `info` of a 64 × 64 PNG and a one-command `run --new
#                             64x64 … levels`, beside OLD_BUILD and ImageMagick's `identify` (run by
#                             run in turns; wall time and callgrind's instructions)
#   hdr_tone_compare.sh       HDR merge and tone map of 3 × 6 MP on eight threads, luminance-hdr-cli
#   geometry_cores_compare.sh rotate 15° of 24 MP on eight threads, vips
#   stream_compare.sh         PNG → JPEG, PNG → TIFF, PNG → WebP (Q 80) and PNG with a text chunk
#                             after the image data → JPEG of the 24 MP photo, the Gaussian (σ 1 and
#                             σ 4) and Image Size 50 % (bicubic) from TIFF, on eight threads, vips;
#                             PNG → JPEG on one core too
#   jpeg_size_compare.sh      JPEG sizes of a photo and of red text on white at qualities 85–100,
#                             4:2:0 and 4:4:4, beside ImageMagick's: at the same PSNR (its integer
#                             DCT, the same coefficients) and as it comes (its float DCT)
#   jpeg_speed_compare.sh     PNG → JPEG at 6, 24 and 96 MP, Save for Web's JPEG of 24 MP and a serve
#                             session's open and JPEG save of 24 and 96 MP beside the baseline build
#                             and libvips, on one core and eight, each file checked against libjpeg's
#                             optimised one (Save for Web's against convert's)
#   psd_info_compare.sh       `info` of a 1.5 GB 20-layer PSD, a 2.2 GB 40-layer PSB and a 1.6 GB
#                             16-bit PSB beside `identify` on CPU 0, and of a PSD of three 30000²
#                             zip-compressed layers
#   panorama_speed_compare.py the two panoramas of four crops of a photo (600 × 1000, and 450 × 1000
#                             at 30 %) beside OpenCV's Stitcher in SCANS mode, one thread, on CPU 3,
#                             and the panoramas' widths
#   lossless_effort_compare.sh lossless WebP of a 4000² photo and of a 1000² checkerboard beside
#                             `cwebp -lossless`, on CPU 2
#   exr_save_compare.sh       `convert` of a 24 MP float TIFF to OpenEXR beside OpenCV's imread +
#                             imwrite, on CPU 2: time and peak memory
#   tiff_pages_compare.sh     a TIFF of 1,700 pages and one of 10,000 opened with every page a layer
#                             through `serve`, on CPU 1: processor time and memory past a bare serve's
#   focus_compare.sh          focus stacks of 3 × 24 MP (time) and 3 × 6 MP (peak memory) on eight
#                             threads, and of 3 × 6 MP (time) on one core, enfuse
#   avif_compare.sh           AVIF decode on one and eight threads, vips; the quality-60 encode on
#                             one and eight, vips and heif-enc (aom at speed 6 on every side)
#   web_compare.sh            PNG-8 (Selective) of two 24 MP photos, pngquant (pinned to CPUs 0-7),
#                             and of one on CPU 1
#   gif_animation_compare.sh  an animated GIF of 60 frames on one and eight threads, ImageMagick
#   psd_compare.sh            a 20-layer 24 MP PSD opened and saved as PSD on one and eight
#                             threads, psd-tools (peak memory as a multiple of the decoded layers)
#   psd_bands_compare.sh      24 MP PSDs of 5 and 40 layers converted to PNG on eight threads
#                             (wall time and anonymous memory), ImageMagick (once: a minute and
#                             about 8 GB at 40 layers), and OLD_BUILD in the same rounds
#   png_write_compare.sh      PPM → PNG and JPEG → PNG of the 24 MP photo on one core and eight,
#                             beside OLD_BUILD (alternated run by run, the same bytes out) and vips;
#                             the text page (run --new … type.create) beside pango-view on one
#                             core and eight (time, peak memory, bytes at colour type 2, and
#                             pango-view's page written by ours), and a screenshot's PNG beside
#                             libvips' RGB file
# Every script but web_compare.sh (which takes a tool's runs one after another) alternates ours and
# the peer run by run; all take medians. One core is CPU 1, eight threads CPUs 0-7, the serve rows
# CPUs 2-3 (client and server). The goals of the rows that met theirs before are the figures found
# then with 10 % for the machine's noise. Each group's load (/proc/loadavg, one-minute figure)
# before → after is shown on its rows; the whole run's before and after head the table.
#
#   bench/goals_compare.sh BUILD [OLD_BUILD] [WORK_DIR]
#
# BUILD and OLD_BUILD are release builds (both with OSTREL_BENCH: bench/photo_bench feeds the HDR
# row). The baseline is the build of commit 9f8fe46c: without OLD_BUILD it is made the first time
# under BUILD/round-ago/9f8fe46c (`git archive` of that commit, configured with -DCMAKE_BUILD_TYPE=Release
# -DOSTREL_BENCH=ON, ostrel-cli and photo_bench built, JOBS (4) at once); BASELINE_COMMIT names
# another commit, OLD_BUILD=none leaves the baseline out. Each group's script runs a second time,
# right after, on OLD_BUILD (the scripts of this checkout, so the method is the same), and its
# figure for each row stands in the baseline column; adjust_compare.sh and startup_compare.sh take
# OLD_BUILD's program into their own rounds instead (their rows beside it are left out without it),
# and psd_bands_compare.sh does too, its baseline figures standing in the baseline column.
# The two builds do not alternate run by run there: for a row whose ratio to the baseline is near 1,
# take alternated runs by hand. QUICK=1 takes fewer runs (a trial, a few minutes); ONLY picks the
# groups ("batch adjust startup hdr rotate stream jpeg info focus avif web gif psd png pano lossless
# exr pages"; a name takes its variants too: batch-8, web-1, stream-4, stream-1, focus-1, psd-png).
# Each group's own output goes to WORK_DIR/logs/GROUP.log, the only thing left in WORK_DIR after the
# run (each group's scratch folder WORK_DIR/GROUP is removed when it ends). Holds about 2.2 GB on the
# RAM disk at its largest (the info group's PSB; the PSD group about 2 GB). Needs the peers of
# tools/deps --tests, hyperfine, valgrind and GNU parallel. At default settings the run takes about
# 37 minutes with the baseline (about half that with OLD_BUILD=none), QUICK=1 about 8.
set -uo pipefail
build=$(cd "${1:?usage: goals_compare.sh BUILD [OLD_BUILD] [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
old=${2:-}
if [[ $old == none ]]; then
  old=""
elif [[ -n $old ]]; then
  old=$(cd "$old" && pwd)
else
  commit=$(git -C "$here/.." rev-parse --short "${BASELINE_COMMIT:-9f8fe46c}")
  old=$build/round-ago/$commit/build
  if [[ ! -x $old/apps/ostrel-cli/ostrel-cli || ! -x $old/bench/photo_bench ]]; then
    echo "making the baseline build of $commit under $old …" >&2
    mkdir -p "$build/round-ago/$commit/src"
    git -C "$here/.." archive "$commit" | tar -x -C "$build/round-ago/$commit/src"
    # The tree lies inside this checkout, whose commit its --version would show as its own: git
    # stops at the tree, and the build tells no commit.
    export GIT_CEILING_DIRECTORIES=$build/round-ago/$commit
    cmake -S "$build/round-ago/$commit/src" -B "$old" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF \
      -DOSTREL_BENCH=ON >/dev/null
    ninja -C "$old" -j"${JOBS:-4}" ostrel-cli photo_bench >/dev/null
    unset GIT_CEILING_DIRECTORIES
  fi
fi
work=${3:-/dev/shm/ostrel-goals-compare}
quick=${QUICK:-0}
groups=" ${ONLY:-batch adjust startup hdr rotate stream jpeg info focus avif web gif psd png pano lossless exr pages} "
old_cli=${old:+$old/apps/ostrel-cli/ostrel-cli}
[[ -x $build/apps/ostrel-cli/ostrel-cli ]] || { echo "no ostrel-cli in $build" >&2; exit 1; }
[[ -z $old_cli || -x $old_cli ]] || { echo "no ostrel-cli in $old" >&2; exit 1; }
mkdir -p "$work/results" "$work/logs"
rm -f "$work"/results/*
# The group running now, whose scratch folder an interrupted run leaves behind.
current=""
cleanup() { rm -rf "$work/results" ${current:+"$work/$current"}; }
trap cleanup EXIT

# n FULL QUICK: the count for this run.
n() { [[ $quick == 1 ]] && echo "$2" || echo "$1"; }
load1() { cut -d' ' -f1 /proc/loadavg; }
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# group NAME SCRIPT [VAR=VALUE…] -- [PREFIX…]: the script run on BUILD in its own scratch folder,
# its figures in results/NAME.tsv, its load before and after in results/NAME.load. PREFIX (a
# taskset, say) runs the script under it.
group() {
  local name=$1 script=$2 vars=() prefix=() t0 rc
  shift 2
  while (($#)) && [[ $1 != -- ]]; do vars+=("$1"); shift; done
  (($#)) && shift
  prefix=("$@")
  [[ $groups == *" ${name%%-*} "* ]] || return 0
  t0=$(date +%s)
  printf '%-10s %s … ' "$name" "$script" >&2
  echo "$(load1)" >"$work/results/$name.load"
  current=$name
  # A Python script takes the build alone (its second argument would be another build).
  local run=(bash "$here/$script") scratch=("$work/$name")
  [[ $script != *.py ]] || run=(/usr/bin/python3 "$here/$script") scratch=()
  env RESULTS="$work/results/$name.tsv" "${vars[@]}" "${prefix[@]}" "${run[@]}" "$build" "${scratch[@]}" \
    >"$work/logs/$name.log" 2>&1
  rc=$?
  # The same method on the baseline build, right after: its figures under the same keys in
  # results/NAME.base.tsv. The groups that run the baseline themselves (BASELINE) are left out.
  local base_rc=0
  if [[ -n $old && " ${vars[*]}" != *" BASELINE="* ]]; then
    env RESULTS="$work/results/$name.base.tsv" "${vars[@]}" "${prefix[@]}" "${run[@]}" "$old" "${scratch[@]}" \
      >"$work/logs/$name.base.log" 2>&1 || base_rc=$?
  fi
  echo "$(load1)" >>"$work/results/$name.load"
  rm -rf "${work:?}/$name"
  current=""
  if ((rc)); then echo "failed ($rc), see $work/logs/$name.log" >&2; else echo "$(($(date +%s) - t0)) s" >&2; fi
  # A baseline build without the group's benchmarks (bench/photo_bench, say) leaves its column empty.
  ((base_rc == 0)) || echo "  the baseline's run failed ($base_rc), see $work/logs/$name.base.log" >&2
}

echo "load before: $load_before on $(nproc) processors; $(date -u '+%F %T') UTC; QUICK=$quick" >&2

group batch batch_one_process.sh CORE=1 EIGHT=0-7 REPS="$(n 3 1)"
group batch-8 batch_compare.sh FILES=200 PROCESSES=8 REPS="$(n 3 1)" -- taskset -c 0-7
group adjust adjust_compare.sh ${old_cli:+BASELINE=$old_cli} CPUS=2-3 ROUNDS="$(n 5 2)" COMMANDS="$(n 2000 500)" \
  INSTR="$(n 1 0)"
group startup startup_compare.sh ${old_cli:+BASELINE=$old_cli} CPU=1 ROUNDS="$(n 300 60)" WARMUP="$(n 20 5)" \
  PEAKS="$(n 11 3)" INSTR="$(n 1 0)"
group hdr hdr_tone_compare.sh THREADS=8 REPS="$(n 5 1)"
group rotate geometry_cores_compare.sh ROWS=rotate CORE_SETS=0-7 REPS="$(n 5 1)"
group stream stream_compare.sh JOBS="png-jpeg png-tiff png-webp tiff-blur tiff-half late-text" CORES=0-7 PEERS=vips \
  SIGMA=1 RUNS="$(n 5 1)"
group stream-4 stream_compare.sh JOBS=tiff-blur CORES=0-7 PEERS=vips SIGMA=4 RUNS="$(n 5 1)"
group stream-1 stream_compare.sh JOBS=png-jpeg CORES=1 PEERS=vips RUNS="$(n 5 1)"
group jpeg-size jpeg_size_compare.sh
group jpeg-speed jpeg_speed_compare.sh ${old:+BASELINE=$old} RUNS="$(n 5 1)"
group info psd_info_compare.sh ROUNDS="$(n 21 5)"
group focus focus_compare.sh SIZES="6 24" CORES=0-7 RUNS="$(n 3 1)"
group focus-1 focus_compare.sh SIZES=6 CORES=1 RUNS="$(n 3 1)"
group avif-decode avif_compare.sh THREADS="1 8" ROWS=decode REPS="$(n 3 1)"
group avif-encode avif_compare.sh THREADS="1 8" ROWS=q60 HEIF_ENC=1 REPS="$(n 3 1)"
group web web_compare.sh INPUTS="photo landscape" PALETTES=selective GIF=0 REPS="$(n 3 1)" -- taskset -c 0-7
group web-1 web_compare.sh INPUTS=photo PALETTES=selective GIF=0 REPS="$(n 3 1)" -- taskset -c 1
group gif gif_animation_compare.sh THREADS="1 8" REPS="$(n 5 1)"
group psd psd_compare.sh SIDES="ostrel psdtools" ROWS=save CPU=1 CPUS=0-7 REPS="$(n 3 1)"
group psd-png psd_bands_compare.sh ${old_cli:+BASELINE=$old_cli} BASE_RESULTS="$work/results/psd-png.base.tsv" \
  CPUS=0-7 ROUNDS="$(n 5 2)" PEER_ROUNDS=1
group png png_write_compare.sh ${old_cli:+BASELINE=$old_cli} RUNS="$(n 7 2)"
group pano panorama_speed_compare.py REPS="$(n 7 2)" -- taskset -c 3
group lossless lossless_effort_compare.sh ROWS="webp4000 webp1000" CPU=2 RUNS="$(n 5 1)"
group exr exr_save_compare.sh CPU=2 RUNS="$(n 5 1)"
group pages tiff_pages_compare.sh CPU=1 ROUNDS="$(n 5 1)" LIMIT=60

LC_ALL=C.UTF-8
# The table, its widths counted in characters. val GROUP KEY: the figure the group recorded under KEY (empty when none).
# In the baseline pass (suffix .base) the same keys are read from the baseline build's figures.
suffix=""
val() { [[ -f $work/results/$1$suffix.tsv ]] && awk -F'\t' -v k="$2" '$1 == k { v = $2 } END { print v }' "$work/results/$1$suffix.tsv"; }
num() { [[ $1 =~ ^[0-9]*\.?[0-9]+$ ]]; }
loads() { [[ -f $work/results/$1.load ]] && paste -sd'>' "$work/results/$1.load" | sed 's/>/→/' || echo -; }
met_count=0 short_count=0 missing_count=0
# pad TEXT WIDTH: TEXT and spaces to WIDTH characters (printf counts bytes, and the labels hold
# multi-byte characters); rpad puts the spaces first.
pad() { printf '%s%*s' "$1" $(($2 > ${#1} ? $2 - ${#1} : 0)) ""; }
rpad() { printf '%*s%s' $(($2 > ${#1} ? $2 - ${#1} : 0)) "" "$1"; }
line() {
  echo "$(pad "$1" 44) $(pad "$2" 6) $(rpad "$3" 11) $(rpad "$4" 11) $(rpad "$5" 6) $(pad "$6" 20) $(pad "$7" 4)" \
    "$(rpad "$8" 11) $(rpad "$9" 6) ${10}"
}
# row LABEL CORES GROUP UNIT OURS PEER OP GOAL [NOTE]: OURS and PEER are figures (keys looked up
# already); OP is "<=" or "<"; GOAL the bound of ours ÷ peer; OP "-" (and any GOAL) for a row held
# against the baseline build alone. The rows are made twice: first from the baseline build's
# figures (OURS is kept as the row's baseline), then from BUILD's, with the baseline beside.
declare -A base_of
row_no=0
# A ÷ B to two places, where both are numbers and B is above 0; fails otherwise.
ratio_of() { num "$1" && num "$2" && awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) exit 1; printf "%.2f", a / b }'; }
row() {
  local label=$1 cores=$2 grp=$3 unit=$4 ours=$5 peer=$6 op=$7 goal=$8 note=${9:-} ratio=- met=- base vs_base=-
  row_no=$((row_no + 1))
  if [[ -n $suffix ]]; then
    base_of[$row_no]=$ours
    return
  fi
  base=${base_of[$row_no]:-}
  vs_base=$(ratio_of "$ours" "$base") || vs_base=-
  if [[ $op == - ]]; then
    # No goal beside the peer: the row is held against the baseline alone.
    ratio=$(ratio_of "$ours" "$peer") || ratio=-
  elif ratio=$(ratio_of "$ours" "$peer"); then
    if awk -v a="$ours" -v b="$peer" -v g="$goal" -v op="$op" 'BEGIN { r = a / b; exit !(op == "<" ? r < g : r <= g) }'; then
      met=yes met_count=$((met_count + 1))
    else
      met=NO short_count=$((short_count + 1))
    fi
  else
    ratio=- missing_count=$((missing_count + 1))
  fi
  fmt() {
    num "$1" || { echo "${1:--}"; return; }
    awk -v v="$1" -v u="$unit" 'BEGIN { printf (v >= 100 ? "%.0f %s" : v >= 1 ? "%.2f %s" : "%.3f %s"), v, u }'
  }
  [[ $op == - ]] && op="" goal=""
  line "$label" "$cores" "$(fmt "$ours")" "$(fmt "$peer")" "$ratio" "$op $goal${note:+ $note}" "$met" "$(fmt "$base")" \
    "$vs_base" "$(loads "$grp")"
}
s2ms() { num "$1" && awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }' || echo "$1"; }

echo
echo "load before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors;" \
  "$((($(date +%s) - started) / 60)) min; QUICK=$quick"
# The rows, made once per pass.
table_rows() {
# batch
row "batch 25 photos, 1 process, vs mogrify" "cpu 1" batch ms "$(val batch 1core/ours/ms)" "$(val batch 1core/mogrify/ms)" "<=" 0.60
row "  peak memory of the process" "cpu 1" batch MiB "$(val batch 1core/ours/MiB)" "$(val batch 1core/mogrify/MiB)" "<=" 1.50
row "batch 200 photos, 1 process, vs mogrify" "0-7" batch ms "$(val batch 8threads/ours/ms)" "$(val batch 8threads/mogrify/ms)" "<=" 0.50
row "  peak memory of the process" "0-7" batch MiB "$(val batch 8threads/ours/MiB)" "$(val batch 8threads/mogrify/MiB)" "<=" 1.50
row "batch 200 photos, 8 threads vs ours on 1" "0-7/1" batch ms "$(val batch 8threads/ours/ms)" \
  "$(val batch 1core200/ours/ms)" "<" 1.00
row "batch 200 photos, 8 processes vs 8 mogrify" "0-7" batch-8 ms "$(val batch-8 ours/ms)" \
  "$(val batch-8 theirs_sets/ms)" "<=" 0.50
# tables once per command, Invert in serve, start-up
if [[ -n $old_cli ]]; then
  row "run --new 1024² levels vs baseline" "2-3" adjust ms "$(val adjust "ours/run --new 1024x1024 levels/ms")" \
    "$(val adjust "baseline/run --new 1024x1024 levels/ms")" "<" 1.00
  row "  instructions" "-" adjust M "$(val adjust "ours/run --new 1024x1024 levels/Minstr")" \
    "$(val adjust "baseline/run --new 1024x1024 levels/Minstr")" "<" 1.00
  row "serve Invert 256² vs baseline" "2-3" adjust ms "$(val adjust "ours/serve invert/ms")" \
    "$(val adjust "baseline/serve invert/ms")" "<" 1.00
  row "  instructions a command" "-" adjust M "$(val adjust "ours/serve invert/Minstr")" \
    "$(val adjust "baseline/serve invert/Minstr")" "<" 1.00
  row "serve Levels 256² vs baseline" "2-3" adjust ms "$(val adjust "ours/serve levels/ms")" \
    "$(val adjust "baseline/serve levels/ms")" "<=" 1.00
  row "  instructions a command" "-" adjust M "$(val adjust "ours/serve levels/Minstr")" \
    "$(val adjust "baseline/serve levels/Minstr")" "<=" 1.00
  row "serve New Layer 256² vs baseline" "2-3" adjust ms "$(val adjust "ours/serve new layer/ms")" \
    "$(val adjust "baseline/serve new layer/ms")" "<=" 1.00
  row "  instructions a command" "-" adjust M "$(val adjust "ours/serve new layer/Minstr")" \
    "$(val adjust "baseline/serve new layer/Minstr")" "<=" 1.00
fi
row "serve Invert vs Levels, 256²" "2-3" adjust ms "$(val adjust "ours/serve invert/ms")" \
  "$(val adjust "ours/serve levels/ms")" "<=" 1.00
row "run --new 64² levels vs --version" "cpu 1" startup ms "$(val startup "ours run levels/ms")" \
  "$(val startup "ours --version/ms")" "<=" 1.60
row "info small.png vs identify" "cpu 1" startup ms "$(val startup "ours info/ms")" "$(val startup "identify/ms")" \
  "<=" 0.80
if [[ -n $old_cli ]]; then
  row "--version vs baseline" "cpu 1" startup ms "$(val startup "ours --version/ms")" \
    "$(val startup "baseline --version/ms")" "<=" 1.05
  row "  instructions" "-" startup M "$(val startup "ours --version/Minstr")" \
    "$(val startup "baseline --version/Minstr")" "<=" 1.05
  row "info small.png vs baseline" "cpu 1" startup ms "$(val startup "ours info/ms")" \
    "$(val startup "baseline info/ms")" "<=" 1.05
  row "  instructions" "-" startup M "$(val startup "ours info/Minstr")" "$(val startup "baseline info/Minstr")" \
    "<=" 1.05
  row "run --new 64² levels vs baseline" "cpu 1" startup ms "$(val startup "ours run levels/ms")" \
    "$(val startup "baseline run levels/ms")" "<" 1.00
  row "  baseline's: run levels vs --version" "cpu 1" startup ms "$(val startup "baseline run levels/ms")" \
    "$(val startup "baseline --version/ms")" "<=" 1.60
fi
# eight threads
row "HDR merge + tone map 3×6 MP vs LHDR-cli" "0-7" hdr ms "$(val hdr "merge + tone map/8/ours/ms")" \
  "$(val hdr "merge + tone map/8/peer/ms")" "<=" 0.50
row "rotate 15° 24 MP vs vips" "0-7" rotate ms "$(s2ms "$(val rotate "rotate 15deg bicubic/0-7/ours/s")")" \
  "$(s2ms "$(val rotate "rotate 15deg bicubic/0-7/vips/s")")" "<=" 0.50
row "Gaussian σ 1 from TIFF 24 MP vs vips" "0-7" stream ms "$(s2ms "$(val stream tiff-blur/0-7/ours/s)")" \
  "$(s2ms "$(val stream tiff-blur/0-7/vips/s)")" "<=" 0.50
row "Gaussian σ 4 from TIFF 24 MP vs vips" "0-7" stream-4 ms "$(s2ms "$(val stream-4 tiff-blur/0-7/ours/s)")" \
  "$(s2ms "$(val stream-4 tiff-blur/0-7/vips/s)")" - -
row "focus stack 3×24 MP vs enfuse" "0-7" focus ms "$(s2ms "$(val focus focus-24mp/0-7/ours/s)")" \
  "$(s2ms "$(val focus focus-24mp/0-7/enfuse/s)")" "<=" 0.50
row "focus stack 3×6 MP peak memory vs enfuse" "0-7" focus MiB "$(val focus focus-6mp/0-7/ours/MiB)" \
  "$(val focus focus-6mp/0-7/enfuse/MiB)" "<=" 1.30
row "focus stack 3×6 MP vs enfuse" "cpu 1" focus-1 ms "$(s2ms "$(val focus-1 focus-6mp/1/ours/s)")" \
  "$(s2ms "$(val focus-1 focus-6mp/1/enfuse/s)")" - -
row "PNG → JPEG 24 MP vs vips" "0-7" stream ms "$(s2ms "$(val stream png-jpeg/0-7/ours/s)")" \
  "$(s2ms "$(val stream png-jpeg/0-7/vips/s)")" "<=" 0.50
row "PNG → JPEG 24 MP vs vips" "cpu 1" stream-1 ms "$(s2ms "$(val stream-1 png-jpeg/1/ours/s)")" \
  "$(s2ms "$(val stream-1 png-jpeg/1/vips/s)")" "<=" 1.00
# JPEG sizes beside ImageMagick's: at the same PSNR, where both hold the same coefficients and differ
# by their Huffman coding alone, and as ImageMagick comes (another DCT, another PSNR)
for case in "photo Q90 4:4:4:photo/90/444" "red text Q90 4:4:4:text/90/444" "red text Q85 4:2:0:text/85/420"; do
  key=jpeg/${case##*:}
  row "JPEG ${case%:*} vs ImageMagick, same dB" "-" jpeg-size B "$(val jpeg-size "$key/ours/bytes")" \
    "$(val jpeg-size "$key/islow/bytes")" "<=" 1.00
  row "  vs ImageMagick as it comes" "-" jpeg-size B "$(val jpeg-size "$key/ours/bytes")" \
    "$(val jpeg-size "$key/im/bytes")" - -
done
row "JPEG Q85–100 × 4:2:0/4:4:4, largest, same dB" "-" jpeg-size B "$(val jpeg-size jpeg/worst/ours/bytes)" \
  "$(val jpeg-size jpeg/worst/islow/bytes)" "<=" 1.00
# PNG → JPEG and Save for Web's JPEG beside the baseline build and libvips (the script's log says
# whether each file is libjpeg's optimised one, and Save for Web's convert's)
for job in png-jpeg-6mp png-jpeg-24mp png-jpeg-24mp-444 png-jpeg-96mp sfw-jpeg-24mp; do
  for cores in 0 0-7; do
    label="${job/png-jpeg-/PNG → JPEG }"
    label="${label/sfw-jpeg-/Save for Web JPEG }"
    row "$label vs baseline" "$cores" jpeg-speed ms "$(s2ms "$(val jpeg-speed "$job/$cores/ours/s")")" \
      "$(s2ms "$(val jpeg-speed "$job/$cores/base/s")")" "<=" 1.05
    row "  peak memory vs baseline" "$cores" jpeg-speed MiB "$(val jpeg-speed "$job/$cores/ours/MiB")" \
      "$(val jpeg-speed "$job/$cores/base/MiB")" - -
    goal=$([[ $cores == 0 ]] && echo 1.00 || echo 0.50)
    row "  vs vips" "$cores" jpeg-speed ms "$(s2ms "$(val jpeg-speed "$job/$cores/ours/s")")" \
      "$(s2ms "$(val jpeg-speed "$job/$cores/vips/s")")" "<=" "$goal"
  done
done
# info of large layered files: the content bounds of every layer, as fast as their structure
row "info 1.5 GB 20-layer PSD vs identify" "cpu 0" info ms "$(val info psd20/ours/ms)" "$(val info psd20/identify/ms)" \
  "<=" 0.50
row "info 2.2 GB 40-layer PSB vs identify" "cpu 0" info ms "$(val info psb40/ours/ms)" "$(val info psb40/identify/ms)" \
  "<=" 0.50
row "info 1.6 GB 16-bit PSB vs identify" "cpu 0" info ms "$(val info psb16/ours/ms)" "$(val info psb16/identify/ms)" \
  - -
row "info 3 zip layers of 30000² vs 1 s" "all" info ms "$(val info zip3/ours/ms)" "$(val info zip3/ours/ms >/dev/null && echo 1000)" \
  "<=" 1.00
row "PNG → TIFF 24 MP vs vips" "0-7" stream ms "$(s2ms "$(val stream png-tiff/0-7/ours/s)")" \
  "$(s2ms "$(val stream png-tiff/0-7/vips/s)")" "<=" 0.50
row "PNG → WebP Q 80 24 MP vs vips" "0-7" stream ms "$(s2ms "$(val stream png-webp/0-7/ours/s)")" \
  "$(s2ms "$(val stream png-webp/0-7/vips/s)")" - -
row "PNG with text after IDAT → JPEG vs vips" "0-7" stream ms "$(s2ms "$(val stream late-text/0-7/ours/s)")" \
  "$(s2ms "$(val stream late-text/0-7/vips/s)")" "<=" 0.50
row "Image Size 50 % bicubic from TIFF vs vips" "0-7" stream ms "$(s2ms "$(val stream tiff-half/0-7/ours/s)")" \
  "$(s2ms "$(val stream tiff-half/0-7/vips/s)")" - -
# kept from before (found figure + 10 %)
row "AVIF decode 24 MP vs vips" "cpu 1" avif-decode ms "$(val avif-decode decode/1/ours/ms)" \
  "$(val avif-decode decode/1/peer/ms)" "<=" 0.98 "(was 0.89)"
row "AVIF decode 24 MP vs vips" "0-7" avif-decode ms "$(val avif-decode decode/8/ours/ms)" \
  "$(val avif-decode decode/8/peer/ms)" "<=" 0.44 "(was 0.40)"
row "AVIF encode q60 24 MP vs vips" "0-7" avif-encode ms "$(val avif-encode "encode q60/8/ours/ms")" \
  "$(val avif-encode "encode q60/8/peer/ms")" "<=" 1.10 "(was 1.0)"
row "AVIF encode q60 24 MP vs heif-enc" "cpu 1" avif-encode ms "$(val avif-encode "encode q60 heif-enc/1/ours/ms")" \
  "$(val avif-encode "encode q60 heif-enc/1/peer/ms")" "<=" 1.00
row "AVIF encode q60 24 MP vs heif-enc" "0-7" avif-encode ms "$(val avif-encode "encode q60 heif-enc/8/ours/ms")" \
  "$(val avif-encode "encode q60 heif-enc/8/peer/ms")" "<=" 1.00
for input in photo landscape; do
  row "PNG-8 Selective 24 MP $input vs pngquant" "0-7" web ms \
    "$(s2ms "$(val web "$input/ostrel Save for Web PNG-8 selective/s")")" \
    "$(s2ms "$(val web "$input/pngquant 256 (dithered)/s")")" "<=" 0.56 "(was 0.51)"
done
row "PNG-8 Selective 24 MP photo vs pngquant" "cpu 1" web-1 ms \
  "$(s2ms "$(val web-1 "photo/ostrel Save for Web PNG-8 selective/s")")" \
  "$(s2ms "$(val web-1 "photo/pngquant 256 (dithered)/s")")" - -
row "GIF 60 frames 640×480 vs ImageMagick" "cpu 1" gif ms "$(val gif "IM (dithered)/1/ours/ms")" \
  "$(val gif "IM (dithered)/1/peer/ms")" "<=" 0.34 "(was 0.31)"
row "GIF 60 frames 640×480 vs ImageMagick" "0-7" gif ms "$(val gif "IM (dithered)/8/ours/ms")" \
  "$(val gif "IM (dithered)/8/peer/ms")" "<=" 0.24 "(was 0.22)"
row "PSD → PSD 20 layers 24 MP vs psd-tools" "cpu 1" psd ms "$(s2ms "$(val psd ostrel-save-1/s)")" \
  "$(s2ms "$(val psd psdtools-save-1/s)")" "<=" 0.54 "(was 0.49)"
row "PSD → PSD 20 layers 24 MP vs psd-tools" "0-7" psd ms "$(s2ms "$(val psd ostrel-save-all/s)")" \
  "$(s2ms "$(val psd psdtools-save-all/s)")" "<=" 0.20 "(was 0.18)"
decoded=$(val psd ostrel-save-all/decoded)
row "  peak memory vs the decoded layers" "0-7" psd x "$decoded" "${decoded:+1}" "<=" 1.31 "(was 1.19)"
for layers in 5 40; do
  row "PSD → PNG $layers layers 24 MP vs ImageMagick" "0-7" psd-png ms "$(val psd-png "$layers/ours/ms")" \
    "$(val psd-png "$layers/im/ms")" - -
  row "  anonymous memory" "0-7" psd-png MiB "$(val psd-png "$layers/ours/anon_MiB")" \
    "$(val psd-png "$layers/im/anon_MiB")" - -
done
row "PSD → PNG anonymous memory, 40 vs 5 layers" "0-7" psd-png MiB "$(val psd-png 40/ours/anon_MiB)" \
  "$(val psd-png 5/ours/anon_MiB)" "<=" 1.25
# the PNG writer: photographs as fast as before the shared libraries and the same bytes, graphics
# in the picture's layout (colour type 2) as small as the peers' RGB files
for job in ppm-png jpeg-png; do
  label="PPM → PNG 24 MP"
  [[ $job == ppm-png ]] || label="JPEG → PNG 24 MP"
  for cores in 1 0-7; do
    shown=$cores
    [[ $cores != 1 ]] || shown="cpu 1"
    if [[ -n $old_cli ]]; then
      row "$label vs baseline" "$shown" png ms "$(s2ms "$(val png "$job/$cores/ours/s")")" \
        "$(s2ms "$(val png "$job/$cores/baseline/s")")" "<=" 1.02
    fi
    row "$label vs vips" "$shown" png ms "$(s2ms "$(val png "$job/$cores/ours/s")")" \
      "$(s2ms "$(val png "$job/$cores/vips/s")")" - -
  done
done
if [[ -n $old_cli ]]; then
  row "  photo's PNG size vs baseline" "-" png B "$(val png ppm-png/ours/bytes)" "$(val png ppm-png/baseline/bytes)" \
    "<=" 1.00
fi
row "  photo's PNG size vs vips" "-" png B "$(val png ppm-png/ours/bytes)" "$(val png ppm-png/vips/bytes)" - -
row "text page PNG (type 2) size vs pango-view" "-" png B "$(val png page/ours/bytes)" "$(val png page/pango/bytes)" \
  "<=" 1.05
row "  pango-view's page written by ours" "-" png B "$(val png page-pango/ours/bytes)" \
  "$(val png page/pango/bytes)" "<=" 1.05 "(its pixels)"
row "  text page vs ImageMagick's PNG24 of it" "-" png B "$(val png page/ours/bytes)" "$(val png page/im/bytes)" - -
row "  text page vs vips' PNG of it" "-" png B "$(val png page/ours/bytes)" "$(val png page/vips/bytes)" - -
for cores in 1 0-7; do
  shown=$cores
  [[ $cores != 1 ]] || shown="cpu 1"
  goal=(- - "") mem_goal=(- -)
  [[ $cores != 1 ]] || goal=("<=" 0.88 "(was 0.80)") mem_goal=("<=" 1.50)
  row "text page vs pango-view" "$shown" png ms "$(s2ms "$(val png "page/$cores/ours/s")")" \
    "$(s2ms "$(val png "page/$cores/pango/s")")" "${goal[@]}"
  row "  peak memory" "$shown" png MiB "$(val png "page/$cores/ours/MiB")" "$(val png "page/$cores/pango/MiB")" \
    "${mem_goal[@]}"
done
row "screenshot PNG (type 2) size vs vips RGB" "-" png B "$(val png screen/ours/bytes)" "$(val png screen/vips/bytes)" \
  "<=" 1.00
row "  with smoothed text" "-" png B "$(val png screen-aa/ours/bytes)" "$(val png screen-aa/vips/bytes)" - -
# panoramas of four crops, one thread, and their widths (the photo's 1800 and 1395)
for width in 600 450; do
  label="panorama 4 × ${width}×1000"
  [[ $width == 600 ]] || label="$label at 30 %"
  row "$label vs Stitcher SCANS" "cpu 3" pano ms "$(s2ms "$(val pano "pano$width/ostrel/s")")" \
    "$(s2ms "$(val pano "pano$width/OpenCV SCANS/s")")" "<=" 1.00
  want=$([[ $width == 600 ]] && echo 1800 || echo 1395)
  got=$(val pano "pano$width/ostrel/width")
  row "  its width vs the photo's" "-" pano px "$got" "${got:+$want}" "<=" 1.00
done
# lossless WebP beside cwebp
row "lossless WebP 4000² photo vs cwebp" "cpu 2" lossless ms "$(s2ms "$(val lossless "webp4000 ours/s")")" \
  "$(s2ms "$(val lossless "webp4000 cwebp/s")")" "<=" 1.00
row "lossless WebP 1000² checkerboard vs cwebp" "cpu 2" lossless ms "$(s2ms "$(val lossless "webp1000 ours/s")")" \
  "$(s2ms "$(val lossless "webp1000 cwebp/s")")" "<=" 1.00
# the float convert
row "float TIFF → OpenEXR 24 MP vs OpenCV" "cpu 2" exr ms "$(s2ms "$(val exr ours/s)")" "$(s2ms "$(val exr opencv/s)")" \
  "<=" 1.00
row "  peak memory" "cpu 2" exr MiB "$(val exr ours/MiB)" "$(val exr opencv/MiB)" "<=" 1.20
# pages as layers, against the time and memory they are to stay under
for pages in 1700 10000; do
  seconds=$([[ $pages == 1700 ]] && echo 1 || echo 5)
  got=$(val pages "pages-$pages/cpu-s")
  row "pages as layers, $pages pages, vs $seconds s" "cpu 1" pages ms "$(s2ms "$got")" "${got:+$((seconds * 1000))}" \
    "<" 1.00
  got=$(val pages "pages-$pages/added-mb")
  row "  memory added vs 50 MB" "cpu 1" pages MB "$got" "${got:+50}" "<" 1.00
done
}
[[ -z $old ]] || { suffix=.base; table_rows; suffix="" row_no=0; }
line row cores ours peer ratio goal met? baseline /base "load (1 min)"
line "---" "---" "---" "---" "---" "---" "---" "---" "---" "---"
table_rows
echo "met: $met_count, short: $short_count, not measured: $missing_count; logs in $work/logs"
