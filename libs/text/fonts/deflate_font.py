"""Stores a font file as a raw deflate stream (no zlib or gzip header), the form the program inflates
once on first use. Usage: deflate_font.py <font file> <output>"""
import sys
import zlib

with open(sys.argv[1], "rb") as f:
    data = f.read()
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
with open(sys.argv[2], "wb") as f:
    f.write(packer.compress(data) + packer.flush())
