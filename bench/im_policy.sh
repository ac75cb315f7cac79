# Sourced by the comparison scripts. Debian's ImageMagick policy caps the pixel cache at 1 GiB of
# disk, less than 24-megapixel layers need, pictures at 16,000 pixels a side and the time of one
# run; `im_policy DIR` writes a policy of our own into DIR that lifts the caps and points
# ImageMagick at it for the rest of the run.
im_policy() {
  mkdir -p "$1/im-policy"
  cat >"$1/im-policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="time" value="100000"/>
</policymap>
POLICY
  export MAGICK_CONFIGURE_PATH=$1/im-policy
}

# `im_scratch DIR`: DIR made, ImageMagick's policy written into it, and DIR removed when the script
# ends.
im_scratch() {
  mkdir -p "$1"
  im_policy "$1"
  # shellcheck disable=SC2064
  trap "rm -rf '$1'" EXIT
}

# ImageMagick's own programs, by their versioned names first: a `convert` or `compare` earlier on
# PATH may be some other program of that name. `pick_im NAME…` prints the first that is ImageMagick.
pick_im() {
  local name path
  for name in "$@"; do
    path=$(command -v "$name") || continue
    if "$path" -version 2>/dev/null | grep -q ImageMagick; then echo "$path"; return; fi
  done
  echo "no ImageMagick among: $*" >&2
  exit 1
}
