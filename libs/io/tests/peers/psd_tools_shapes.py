#!/usr/bin/python3
"""Reads a PSD/PSB with psd-tools and prints its shape layers as JSON: kind, whether they have a
stroke and live-shape origination data, the stroke width and the number of knots of the outline."""
import json
import sys

from psd_tools import PSDImage


def main():
    psd = PSDImage.open(sys.argv[1])
    out = []
    for layer in psd.descendants():
        item = {"name": layer.name, "kind": layer.kind}
        if layer.kind == "shape":
            item["stroke"] = layer.has_stroke()
            if layer.has_stroke():
                item["width"] = float(layer.stroke.line_width)
                item["strokeEnabled"] = bool(layer.stroke.enabled)
            item["origination"] = [o.origin_type for o in layer.origination] if layer.has_origination() else []
            item["knots"] = [len(p) for p in layer.vector_mask.paths] if layer.has_vector_mask() else []
        out.append(item)
    json.dump(out, sys.stdout)


main()
