#!/usr/bin/python3
"""Reads a PSD with psd-tools and prints, per top-level layer, its kind, the settings psd-tools
decodes for adjustment layers and the outline of a vector mask, as JSON."""
import json
import sys

from psd_tools import PSDImage


def number(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return str(v)


def settings(layer):
    out = {}
    for name in ("brightness", "contrast", "use_legacy", "exposure", "offset", "gamma", "vibrance",
                 "saturation", "posterize", "threshold", "density", "luminosity", "monochrome",
                 "reversed", "dithered", "red", "yellow", "green", "cyan", "blue", "magenta", "use_tint",
                 "enable_colorization", "method"):
        try:
            value = getattr(layer, name)
        except Exception:  # the attribute belongs to another kind
            continue
        if isinstance(value, (bool, int, float)):
            out[name] = value
        elif value is not None:
            out[name] = number(value)
    for name in ("shadows", "midtones", "highlights", "master", "colorization"):
        try:
            value = getattr(layer, name)
        except Exception:
            continue
        try:
            out[name] = [number(v) for v in value]
        except TypeError:  # a record, read below for its kind
            pass
    if layer.kind == "gradientmap":
        out["stops"] = len(layer.color_stops)
    if layer.kind == "levels":
        record = layer.master
        out["master"] = [record.input_floor, record.input_ceiling, record.output_floor, record.output_ceiling,
                         record.gamma]
    if layer.kind == "curves":
        out["curves"] = len(layer.data.data)
    return out


def main():
    psd = PSDImage.open(sys.argv[1])
    layers = []
    for layer in psd:
        item = {"name": layer.name, "kind": layer.kind, "settings": settings(layer)}
        if layer.has_vector_mask():
            vm = layer.vector_mask
            item["vector_mask"] = {"inverted": bool(vm.inverted), "disabled": bool(vm.disabled),
                                   "knots": [len(p) for p in vm.paths]}
        layers.append(item)
    json.dump({"layers": layers}, sys.stdout)


main()
