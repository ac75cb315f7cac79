#!/usr/bin/env bash
# Runs tiff_webp_bench beside libvips and cwebp on this machine, on the same inputs in a RAM disk:
#  - TIFF LZW strip decoding of a 24-megapixel RGB photo: tiff_webp_bench at 1 to 8 threads against
#    `vips avg` on our LZW file (all of vips's threads);
#  - TIFF writing: tiff_webp_bench against `vips tiffsave` from a .v input (mapped, not decoded);
#  - lossy WebP: our encoder at one thread, then file size against PSNR for us and `cwebp -m 0` over
#    qualities, on the synthetic photo and on real photos, sizes compared at equal PSNR.
#
#   bench/tiff_webp_compare.sh BUILD/bench/tiff_webp_bench [WORK_DIR]
#
# Needs libvips-tools, webp, imagemagick and hyperfine (for this comparison only).
set -euo pipefail

bench=${1:?usage: tiff_webp_compare.sh path/to/tiff_webp_bench [work dir]}
work=${2:-/dev/shm/ostrel-tiff-webp-compare}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for tool in vips cwebp dwebp hyperfine convert-im6.q16 compare-im6.q16; do
  command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
mkdir -p "$work"
"$bench" --write-inputs="$work"
vips copy "$work/photo.ppm" "$work/photo.v"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== TIFF LZW decode, 24 MP RGB =="
hyperfine -w 1 -r 5 -N "vips avg $work/photo_lzw.tif" 2>&1 | grep -E 'Time|±' | head -2
"$bench" --benchmark_filter=TiffLzwDecode 2>/dev/null | grep -E 'BM_'

echo "== TIFF write, 24 MP RGB (none, LZW) =="
hyperfine -w 1 -r 5 -N "vips tiffsave $work/photo.v $work/vips.tif" \
  "vips tiffsave $work/photo.v $work/vips_lzw.tif --compression lzw --predictor horizontal" 2>&1 | grep -E 'Benchmark|Time'
"$bench" --benchmark_filter=TiffWrite 2>/dev/null | grep -E 'BM_'
ls -l "$work/vips_lzw.tif" | awk '{print "vips LZW file bytes:", $5}'

echo "== WebP lossy encode, one thread =="
"$bench" --benchmark_filter=WebpLossy 2>/dev/null | grep -E 'BM_'
hyperfine -w 1 -r 3 -N "cwebp -quiet -m 0 -q 80 $work/photo.ppm -o $work/cwebp.webp" 2>&1 | grep -E 'Time'

psnr() {  # source.ppm decoded.webp -> PSNR over RGB
  dwebp -quiet "$2" -ppm -o "$work/dec.ppm"
  compare-im6.q16 -metric PSNR "$1" "$work/dec.ppm" null: 2>&1 | cut -d" " -f1 || true
}
sweep() {  # image.ppm
  local src=$1 name
  name=$(basename "$src" .ppm)
  : >"$work/$name.curve"
  for q in 30 40 50 60 70 80 90; do
    "$bench" --webp="$src,$work/ours.webp,$q"
    cwebp -quiet -m 0 -q $q "$src" -o "$work/cwebp.webp"
    echo "ours $(stat -c %s "$work/ours.webp") $(psnr "$src" "$work/ours.webp")" >>"$work/$name.curve"
    echo "cwebp $(stat -c %s "$work/cwebp.webp") $(psnr "$src" "$work/cwebp.webp")" >>"$work/$name.curve"
  done
  python3 - "$work/$name.curve" "$name" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
curve = {k: sorted((float(p), int(s)) for t, s, p in rows if t == k) for k in ("ours", "cwebp")}
def size_at(k, psnr):
    pts = curve[k]
    for (p0, s0), (p1, s1) in zip(pts, pts[1:]):
        if p0 <= psnr <= p1:
            return s0 + (s1 - s0) * (psnr - p0) / (p1 - p0) if p1 > p0 else s0
    return None
lo = max(curve["ours"][0][0], curve["cwebp"][0][0]); hi = min(curve["ours"][-1][0], curve["cwebp"][-1][0])
print(f"{sys.argv[2]}: PSNR range compared {lo:.2f}..{hi:.2f} dB")
for i in range(5):
    p = lo + (hi - lo) * i / 4
    a, b = size_at("ours", p), size_at("cwebp", p)
    if a and b:
        print(f"  at {p:.2f} dB: ours {a:.0f} bytes, cwebp -m 0 {b:.0f} bytes, ratio {a / b:.3f}")
PY
}
sweep "$work/photo.ppm"
for f in jpeg/rgb_components.jpg jpeg/progressive3.jpg webp/lossless1.webp; do
  name=$(basename "$f" | sed 's/\..*//')
  convert-im6.q16 "$root/testdata/$f" -strip "$work/$name.ppm"
  sweep "$work/$name.ppm"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
