#!/usr/bin/python3
"""Reads a PSD/PSB with psd-tools and prints its smart-object layers as JSON: kind, source id, file
name and size, and the names and switches of the smart filters in the layer's "filterFX" list."""
import json
import sys

from psd_tools import PSDImage


def main():
    psd = PSDImage.open(sys.argv[1])
    out = []
    for layer in psd.descendants():
        item = {"name": layer.name, "kind": layer.kind}
        if layer.kind == "smartobject":
            so = layer.smart_object
            item.update({"id": so.unique_id, "file": so.filename, "size": so.filesize})
            fx = so._config.data.get(b"filterFX")
            if fx is not None:
                item["filtersEnabled"] = bool(fx.get(b"enab"))
                item["filters"] = [[str(f.get(b"Nm  ").value).rstrip("\x00"), bool(f.get(b"enab")),
                                    int(f.get(b"filterID"))] for f in fx.get(b"filterFXList")]
        out.append(item)
    json.dump(out, sys.stdout)


main()
