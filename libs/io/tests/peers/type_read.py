#!/usr/bin/python3
"""Prints the type layers psd-tools reads from a PSD/PSB as JSON: name, text and font names."""
import json
import sys

from psd_tools import PSDImage


def main():
    out = []
    for layer in PSDImage.open(sys.argv[1]).descendants():
        if layer.kind != "type":
            continue
        fonts = [str(f.get("Name")).strip("'\"") for f in layer.resource_dict.get("FontSet", [])]
        out.append({"name": layer.name, "text": layer.text, "fonts": fonts})
    json.dump(out, sys.stdout)


main()
