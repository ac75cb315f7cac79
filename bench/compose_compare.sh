#!/usr/bin/env bash
# Flattens the layers of compose_bench with libvips (`vips composite`) and ImageMagick (`-flatten`
# with each layer's compose mode) on this machine, timed by hyperfine, on all cores and on one.
# The peers read uncompressed inputs (libvips its own .v format, ImageMagick PAM) from a RAM disk,
# with the masks already multiplied into alpha, and write uncompressed outputs there.
#
#   bench/compose_compare.sh BUILD/bench/compose_bench [WORK_DIR]
#
# Needs the Debian packages libvips-tools, imagemagick and hyperfine (used for this comparison only).
set -euo pipefail

bench=${1:?usage: compose_compare.sh path/to/compose_bench [work dir]}
work=${2:-/dev/shm/ostrel-compose-compare}
im=$(command -v convert-im6.q16 || command -v magick || true)
command -v vips >/dev/null || { echo "vips not found (apt-get install libvips-tools)" >&2; exit 1; }
[[ -n $im ]] || { echo "ImageMagick not found (apt-get install imagemagick)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine not found (apt-get install hyperfine)" >&2; exit 1; }

mkdir -p "$work"
"$bench" --write-layers="$work"
# Debian's ImageMagick policy caps the pixel cache at 1 GiB of disk, less than ten 24-megapixel
# layers need; a policy of our own lifts the caps for this run.
mkdir -p "$work/im-policy"
cat >"$work/im-policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/im-policy
mapfile -t modes <"$work/modes.txt"

vips_inputs=() vips_modes=() im_args=()
for i in "${!modes[@]}"; do
  [[ -f $work/layer$i.v ]] || vips copy "$work/layer$i.pam" "$work/layer$i.v"
  vips_inputs+=("$work/layer$i.v")
  if ((i == 0)); then
    im_args+=("$work/layer$i.pam")
    continue
  fi
  case ${modes[$i]} in
    Normal) vips_modes+=(2) ;;
    Multiply) vips_modes+=(14) ;;
    Screen) vips_modes+=(15) ;;
    Overlay) vips_modes+=(16) ;;
    *) echo "no peer mode for ${modes[$i]}" >&2; exit 1 ;;
  esac
  im_args+=("(" "$work/layer$i.pam" -set compose "${modes[$i]}" ")")
done

vips_cmd="vips composite '${vips_inputs[*]}' $work/out-vips.v '${vips_modes[*]}'"
im_cmd=$(printf '%q ' "$im" "${im_args[@]}" -flatten "$work/out-im.pam")
im_load="$im $work/layer?.pam null:"

for threads in all 1; do
  if [[ $threads == 1 ]]; then
    env=(VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1)
  else
    env=()
  fi
  echo "== peers on $threads core(s)"
  env "${env[@]}" hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/peers-$threads.md" \
    -n "vips composite" "$vips_cmd" \
    -n "ImageMagick -flatten" "$im_cmd" \
    -n "ImageMagick reading the layers only" "$im_load"
done
