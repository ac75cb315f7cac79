#!/usr/bin/python3
"""Reads a PSD with psd-tools and prints, per layer, its kind and its layer style as JSON: the
master switch and each effect's class and enabled flag, in psd-tools' order."""
import json
import sys

from psd_tools import PSDImage


def layers(group):
    out = []
    for layer in group:
        effects = layer.effects
        item = {
            "name": layer.name,
            "kind": layer.kind,
            "style_on": bool(effects.enabled) if len(effects) else None,
            "effects": [[type(e).__name__, bool(e.enabled)] for e in effects],
        }
        out.append(item)
        if layer.is_group():
            out.extend(layers(layer))
    return out


json.dump(layers(PSDImage.open(sys.argv[1])), sys.stdout)
