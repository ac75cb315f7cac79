# Sourced by the batch comparisons: the five-step action both sides play, and its inputs.
#   batch_photo IM OUT.jpg   the sample photo enlarged to 2,400 × 1,600 (JPEG, quality 92)
#   batch_action FILE        the action as ostrel-cli takes it
#   batch_steps              the same steps as mogrify's options, with the quality of the results
batch_photo() { "$1" "$testdata/jpeg/orientation/Landscape_1.jpg" -resize '2400x1600!' -quality 92 "$2"; }
batch_action() {
  cat >"$1" <<'ACTION'
[["image.imageSize", {"width": 1200, "height": 800, "resample": "bicubic"}],
 ["image.imageRotation.90cw", {}],
 ["image.imageRotation.flipCanvasHorizontal", {}],
 ["image.adjustments.desaturate", {}],
 ["filter.sharpen.unsharpMask", {"amount": 50, "radius": 1, "threshold": 0}]]
ACTION
}
# shellcheck disable=SC2034  # used by the scripts that source this
batch_steps=(-filter Catrom -resize '1200x800!' -rotate 90 -flop -modulate 100,0 -unsharp 0x1+0.5+0 -quality 90)
