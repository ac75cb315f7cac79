#!/usr/bin/python3
"""Reads a PSD/PSB with psd-tools: prints its layer tree as JSON and writes the composite psd-tools
computes from the layers as raw 8-bit RGBA to the second argument."""
import json
import sys

from psd_tools import PSDImage


def tree(layers):
    out = []
    for layer in layers:
        item = {
            "name": layer.name,
            "kind": layer.kind,
            "blend": str(layer.blend_mode).split(".")[-1],
            "opacity": layer.opacity,
            "visible": layer.visible,
            "clipping": layer.clipping_layer,
            "bbox": list(layer.bbox),
            "mask": layer.mask is not None and not layer.mask.disabled,
        }
        if layer.is_group():
            item["children"] = tree(layer)
        out.append(item)
    return out


def main():
    psd = PSDImage.open(sys.argv[1])
    composite = psd.composite(force=True).convert("RGBA")
    with open(sys.argv[2], "wb") as f:
        f.write(composite.tobytes())
    json.dump({"width": psd.width, "height": psd.height, "depth": psd.depth,
               "layers": tree(psd)}, sys.stdout)


main()
