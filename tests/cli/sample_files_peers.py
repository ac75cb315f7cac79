#!/usr/bin/python3
"""Every sample file of the repository (testdata/) converted to PNG by ostrel-cli shows the picture
its peer reads in it, composited over white on both sides, within the bound of its family.

- A PSD or PSB is held against the merged image its writer stored, as psd-tools decodes the
  image data. A 16-bit one is compared at 16 bits; a 32-bit one holds linear light and goes
  through the sRGB curve, as our PNG does. Where Photoshop says it stored no real merged image
  (saved without Maximize Compatibility), the file is listed and only converted.
- A flat file is held against ImageMagick's or Pillow's reading, or that of the format's own
  library tool (libheif's heif-convert, libtiff's tiff2rgba, OpenCV for OpenEXR and Radiance);
  camera raw against LibRaw's development with our settings; SVG against librsvg; a CMYK file
  against littlecms through the file's profile, or through the built-in coated CMYK profile our
  program takes for a file without one; OpenRaster, Krita and Paint.NET files against the merged
  image or thumbnail they hold.
- Our reading is `ostrel-cli convert FILE out.png`: PNG holds 8- and 16-bit samples without loss,
  so a 16-bit file is compared at 16 bits, and a 32-bit document reaches it through the sRGB curve
  as every PNG export does.
- A damaged file (bad_*) our readers refuse, and a valid file of a kind they refuse, is checked
  the other way: convert exits 1 with an error message and leaves no file.
- A file no comparison can be made for says why in the table, and must still convert.
- A file the table does not name fails the run, so a new sample file gets a row.

Conversions and peers run on a pool of at most four processes.

Usage: sample_files_peers.py <ostrel-cli> <testdata> <scratch>
Fails when ImageMagick, numpy, Pillow, OpenCV, psd-tools, librsvg, libheif's tools, libtiff's
tools or LibRaw is missing.
"""
import base64
import concurrent.futures
import fnmatch
import io
import logging
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile

import peers

os.environ["OPENCV_IO_ENABLE_OPENEXR"] = "1"
try:
    import numpy as np
    from PIL import Image, ImageCms, ImageOps
    import cv2
    from psd_tools import PSDImage
    from psd_tools.constants import ColorMode, Resource
except ImportError as error:
    peers.missing_module(error)

# psd-tools logs and warns of every tagged block it does not know, which says nothing of the picture.
logging.getLogger("psd_tools").setLevel(logging.ERROR)
warnings.simplefilter("ignore")
Image.MAX_IMAGE_PIXELS = None

CLI = TESTDATA = SCRATCH = ""

# ---- families: how close our picture must be to the peer's ----

# (measure, bound, why). "max": the largest difference of a channel over white, in 8-bit levels.
# "psnr": the peak signal-to-noise ratio of all channels over white, in dB.
FAMILIES = {
    "same": ("max", 0, "the same samples: both sides decode the file exactly"),
    "rounded": ("max", 1, "samples of other bit depths scaled, colour maps narrowed, block colours interpolated "
                          "or colour divided by alpha with another rounding"),
    "float": ("max", 1, "linear light through the sRGB curve, rounded by each side"),
    "merged": ("max", 2, "Photoshop's merged image, which it rounds and dithers in its own way"),
    "merged32": ("max", 2, "a 32-bit merged image, of linear light: compared in linear light, where the dither of "
                           "a gradient fill stays under a level though the sRGB curve magnifies it near black"),
    "rendered": ("psnr", 40, "layer content our engine draws again (strokes, patterns, type, a gradient's centre): "
                             "edges anti-aliased its own way"),
    "cms": ("psnr", 35, "a colour transform by another colour engine (littlecms), which interpolates the "
                        "profile's tables, compensates the black point and clips out-of-gamut colours its own way"),
    "vector": ("psnr", 40, "vector art rasterised by another renderer: edges anti-aliased its own way"),
    "raw": ("psnr", 34, "the same development (AHD, camera white balance, ProPhoto with a 1.8 gamma) by LibRaw"),
    "preview": ("psnr", 22, "a preview the writer scaled with its own filter, against ours scaled to its size"),
    "dissolve": ("psnr", 28, "Dissolve's pattern is each program's own noise: the 16 x 16 block means are "
                             "compared"),
    "radiance": ("max", 1, "Radiance's own decoder, as ours, adds half a mantissa step to each channel (up to 1/128 "
                           "of the pixel's brightest), the peer does not: compared in linear light within that "
                           "step, in levels beyond it"),
}


# ---- peers: each returns straight RGBA in 8-bit levels (floats) ----

def planes(x):
    """An OpenCV array (grey, grey + alpha, BGR or BGRA; 8 or 16 bits) as RGBA in 8-bit levels, in
    single floats, which hold every 16-bit level exactly and halve the memory of the largest files."""
    x = x.astype(np.float32) / np.float32(257.0 if x.dtype == np.uint16 else 1.0)
    if x.ndim == 2:
        x = x[..., None]
    opaque = np.full(x.shape[:2] + (1,), 255.0, np.float32)
    if x.shape[2] == 1:
        return np.concatenate([x, x, x, opaque], axis=2)
    if x.shape[2] == 2:
        return np.concatenate([x[..., :1]] * 3 + [x[..., 1:]], axis=2)
    if x.shape[2] == 3:
        return np.concatenate([x[..., ::-1], opaque], axis=2)
    return np.concatenate([x[..., 2::-1], x[..., 3:4]], axis=2)


def read_png(file):
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    if x is None:
        raise AssertionError(f"OpenCV reads no picture from {file}")
    return planes(x)


def srgb_curve(linear):
    x = np.clip(linear, 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def magick(*options, frames=False, upright=True):
    """ImageMagick's first frame (coalesced when `frames`), turned upright by its orientation when
    `upright`, read through a 16-bit RGBA PNG."""
    def read(file, out):
        source = [file, "-coalesce", "-delete", "1--1"] if frames else [file + "[0]"]
        done = subprocess.run(["convert", *source, *(["-auto-orient"] if upright else []), *options, "PNG64:" + out],
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"ImageMagick reads no picture: {done.stderr.strip()[:200]}")
        return read_png(out)
    return read


def pillow(file, out):
    image = ImageOps.exif_transpose(Image.open(file))
    if image.mode in ("I;16", "I;16B", "I;16L", "I"):
        grey = np.asarray(image).astype(np.float64) / 257.0
        return np.stack([grey, grey, grey, np.full_like(grey, 255.0)], axis=2)
    return np.asarray(image.convert("RGBA")).astype(np.float64)


def colour_only(read):
    """The peer's colour, opaque: for a file whose transparency no reader agrees on."""
    def only(file, out):
        x = read(file, out).copy()
        x[..., 3] = 255
        return x
    only.opaque = True
    return only


def turned(read, quarters):
    return lambda file, out: np.rot90(read(file, out), quarters)


def fields_rescaled(read, bits):
    """A reader that puts a short bit field v in the top bits (v << (8 - n)), brought to the full
    scale v * 255 / (2^n - 1); `bits` per channel, RGBA."""
    def rescaled(file, out):
        x = read(file, out).copy()
        for c, n in enumerate(bits):
            if n < 8:
                x[..., c] = np.floor(np.round(x[..., c]) / 2 ** (8 - n)) * 255 / (2 ** n - 1)
        return x
    return rescaled


def rle_bmp(file):
    """An RLE4 or RLE8 BMP decoded by the operations of its run-length coding, in Python, top row
    first, and the mask of the pixels its stream never sets (a delta or an early end of line or of
    the bitmap passes over them): the file leaves those undefined, and each reader fills them in its
    own way."""
    with open(file, "rb") as f:
        b = f.read()
    at, header = struct.unpack_from("<II", b, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", b, 18)
    used, = struct.unpack_from("<I", b, 46)
    palette = [b[14 + header + 4 * i:14 + header + 4 * i + 3][::-1] for i in range(used or 1 << bits)]
    picture = np.zeros((height, width, 4), np.float64)
    skipped = np.ones((height, width), dtype=bool)
    four = compression == 2
    x = y = 0
    p = at

    def put(index):
        nonlocal x
        if y < height and x < width:
            row = height - 1 - y
            picture[row, x] = (*palette[index], 255) if index < len(palette) else (0, 0, 0, 255)
            skipped[row, x] = False
        x += 1

    while y < height and p + 2 <= len(b):
        count, value = b[p], b[p + 1]
        p += 2
        if count:
            for i in range(count):
                put((value >> 4 if i % 2 == 0 else value & 15) if four else value)
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            break
        elif value == 2:
            x, y = x + b[p], y + b[p + 1]
            p += 2
        else:
            for i in range(value):
                put((b[p + i // 2] >> 4 if i % 2 == 0 else b[p + i // 2] & 15) if four else b[p + i])
            size = (value + 1) // 2 if four else value
            p += size + (size & 1)
    return picture, skipped


def rle_decode(file, out):
    return rle_bmp(file)[0]


def rle_skipped(file):
    return rle_bmp(file)[1]


def repaired_png(file, out):
    """ImageMagick's reading of a PNG cut inside a chunk after its complete image data, with the
    chunk it was cut in dropped and IEND put back."""
    with open(file, "rb") as f:
        data = f.read()
    end = 8
    while end + 12 <= len(data) and end + 12 + struct.unpack(">I", data[end:end + 4])[0] <= len(data):
        end += 12 + struct.unpack(">I", data[end:end + 4])[0]
    with open(out + ".png", "wb") as f:
        f.write(data[:end] + b"\0\0\0\0IEND\xaeB`\x82")
    return magick()(out + ".png", out)


def reference(name, opaque=False):
    """The reference rendering shipped beside a file (a path relative to testdata)."""
    def read(file, out):
        x = read_png(os.path.join(TESTDATA, name)).copy()
        if opaque:
            x[..., 3] = 255
        return x
    return read


def member(*names):
    """The first of the named archive members that the zip file holds."""
    def read(file, out):
        with zipfile.ZipFile(file) as archive:
            name = next(n for n in names if n in archive.namelist())
            data = np.frombuffer(archive.read(name), np.uint8)
        return planes(cv2.imdecode(data, cv2.IMREAD_UNCHANGED))
    return read


def pdn_thumbnail(file, out):
    """The PNG thumbnail a Paint.NET file keeps in its header."""
    with open(file, "rb") as f:
        data = f.read()
    header = data[7:7 + int.from_bytes(data[4:7], "little")].decode("utf-8")
    png = base64.b64decode(re.search(r'<thumb png="([^"]+)"', header).group(1))
    return planes(cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_UNCHANGED))


def rsvg(file, out):
    subprocess.run(["rsvg-convert", file, "-o", out], check=True, capture_output=True, timeout=300)
    return read_png(out)


def heif_convert(file, out):
    subprocess.run(["heif-convert", file, out + ".png"], check=True, capture_output=True, timeout=300)
    return read_png(out + ".png")


def tiff2rgba(file, out):
    subprocess.run(["tiff2rgba", file, out + ".tif"], check=True, capture_output=True, timeout=300)
    return np.asarray(Image.open(out + ".tif").convert("RGBA")).astype(np.float64)


def libraw(file, out):
    """LibRaw's development asked for ours: AHD, camera white balance, ProPhoto RGB with a pure 1.8
    power, 16 bits, no automatic brightening."""
    copy = out + os.path.splitext(file)[1]
    shutil.copy(file, copy)
    subprocess.run(["dcraw_emu", "-T", "-6", "-q", "3", "-w", "-o", "4", "-g", "1.8", "0", "-W", "-Z", out + ".tif",
                    copy], check=True, capture_output=True, timeout=300)
    return planes(cv2.imread(out + ".tif", cv2.IMREAD_UNCHANGED))


def raw_preview(file, out):
    """The JPEG preview dcraw finds in a raw file whose sensor data was stripped, as ImageMagick reads it."""
    done = subprocess.run(["dcraw", "-e", "-c", file], capture_output=True, timeout=300, check=True)
    with open(out + ".jpg", "wb") as f:
        f.write(done.stdout)
    return magick()(out + ".jpg", out)


def opencv_float(grey=False):
    """OpenCV's float samples (OpenEXR stores colour times alpha: divided back) through the sRGB
    curve. `grey`: a file of one channel, which OpenCV puts in green and our reader takes as grey."""
    def read(file, out):
        x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
        if x is None:
            raise AssertionError("OpenCV reads no picture")
        x = x.astype(np.float64)
        if x.ndim == 2:
            x = np.repeat(x[..., None], 3, axis=2)
        elif grey:
            x = np.repeat(x[..., 1:2], 3, axis=2)
        # Not a number reads as 0, an infinity as the largest value, as our reader takes them.
        x = np.nan_to_num(x, nan=0.0, posinf=np.finfo(np.float32).max, neginf=-np.finfo(np.float32).max)
        colour, alpha = x[..., 2::-1], np.ones(x.shape[:2] + (1,))
        if x.shape[2] == 4:
            alpha = x[..., 3:4]
            colour = np.where(alpha > 0, colour / np.where(alpha > 0, alpha, 1), 0)
        return np.concatenate([srgb_curve(colour) * 255, np.clip(alpha, 0, 1) * 255], axis=2)
    return read


def radiance_linear(file, out):
    """OpenCV's linear light of a Radiance file, unclipped (the family compares in linear light)."""
    x = cv2.imread(file, cv2.IMREAD_UNCHANGED)
    if x is None:
        raise AssertionError("OpenCV reads no picture")
    return x[..., ::-1].astype(np.float64)


def dds_masks(file, out):
    """An uncompressed DDS read by the bit masks of its pixel format: each field v of n bits is
    v * 255 / (2^n - 1); no alpha mask is opaque."""
    with open(file, "rb") as f:
        data = f.read()
    height, width = struct.unpack("<II", data[12:20])
    bits, *masks = struct.unpack("<IIIII", data[88:108])
    kind = {8: "<u1", 16: "<u2", 32: "<u4"}[bits]
    pixels = np.frombuffer(data[128:128 + width * height * bits // 8], kind).reshape(height, width).astype(np.uint64)
    out_planes = []
    for mask in masks:
        if mask == 0:
            out_planes.append(np.full((height, width), 255.0))
            continue
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        out_planes.append(((pixels & mask) >> shift).astype(np.float64) * 255 / top)
    return np.stack(out_planes, axis=2)


def fits_physical(file):
    """The physical values (BZERO + BSCALE x stored, BLANK missing) of the first FITS image of two
    axes or more, as planes of rows, read as the FITS standard lays it out."""
    with open(file, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        cards, ended = {}, False
        while not ended:
            if pos >= len(data):
                raise AssertionError("a header without END")
            block = data[pos:pos + 2880].decode("ascii")
            pos += 2880
            for i in range(0, len(block), 80):
                key, _, value = block[i:i + 80].partition("=")
                ended = key.strip() == "END"
                if ended:
                    break
                cards.setdefault(key.strip(), value.split("/")[0].strip().strip("'").strip())
        axes = [int(cards[f"NAXIS{n}"]) for n in range(1, int(cards.get("NAXIS", 0)) + 1)]
        bitpix = int(float(cards["BITPIX"]))
        size = abs(bitpix) // 8 * int(np.prod(axes)) if axes else 0
        if len(axes) >= 2 and cards.get("XTENSION", "IMAGE") == "IMAGE" and "ZIMAGE" not in cards:
            kind = {8: ">u1", 16: ">i2", 32: ">i4", 64: ">i8", -32: ">f4", -64: ">f8"}[bitpix]
            raw = np.frombuffer(data[pos:pos + size], kind).reshape(-1, axes[1], axes[0])
            values = float(cards.get("BZERO", 0)) + float(cards.get("BSCALE", 1)) * raw.astype(np.float64)
            if bitpix > 0 and "BLANK" in cards:
                values[raw == int(cards["BLANK"])] = np.nan
            return values[:, ::-1]  # the first row of the data is the bottom of the picture
        pos += (size + int(cards.get("PCOUNT", 0)) + 2879) // 2880 * 2880
    raise AssertionError("no image of two axes")


def fits_image(file, out):
    """A FITS image's physical values, three planes as RGB and otherwise the first plane as grey.
    FITS holds no display scale, so the values are taken at the one of the readers' scales (1,
    1/255, 1/65535 or 1/the largest value) that lies nearest our picture, missing values as 0."""
    values = np.nan_to_num(fits_physical(file))
    rgb = np.moveaxis(values, 0, 2) if values.shape[0] == 3 else np.repeat(values[0][..., None], 3, axis=2)
    ours = read_png(out[:-len(".peer")] + ".png")[..., :3]
    top = max(float(rgb.max()), 1e-30)
    candidates = [np.clip(rgb * k, 0, 1) * 255 for k in (1, 1 / 255, 1 / 65535, 1 / top)]
    best = min(candidates, key=lambda c: float(np.abs(c - ours).max()) if c.shape == ours.shape else math.inf)
    return np.concatenate([best, np.full(best.shape[:2] + (1,), 255.0)], axis=2)


def qoi_decode(file, out):
    """A QOI file decoded by the operations of the QOI format, in Python (the sample files left to
    it are a few pixels)."""
    with open(file, "rb") as f:
        data = f.read()
    width, height = struct.unpack(">II", data[4:12])
    seen = [(0, 0, 0, 0)] * 64
    pixel, pixels, pos = (0, 0, 0, 255), [], 14
    while len(pixels) < width * height:
        op = data[pos] if pos < len(data) else 0
        pos += 1
        run = 1
        if op == 0xFE:
            pixel = (*data[pos:pos + 3], pixel[3])
            pos += 3
        elif op == 0xFF:
            pixel = tuple(data[pos:pos + 4])
            pos += 4
        elif op >> 6 == 0:
            pixel = seen[op]
        elif op >> 6 == 1:
            pixel = ((pixel[0] + (op >> 4 & 3) - 2) % 256, (pixel[1] + (op >> 2 & 3) - 2) % 256,
                     (pixel[2] + (op & 3) - 2) % 256, pixel[3])
        elif op >> 6 == 2:
            green, second = (op & 0x3F) - 32, data[pos]
            pos += 1
            pixel = ((pixel[0] + green - 8 + (second >> 4)) % 256, (pixel[1] + green) % 256,
                     (pixel[2] + green - 8 + (second & 15)) % 256, pixel[3])
        else:
            run = (op & 0x3F) + 1
        seen[(pixel[0] * 3 + pixel[1] * 5 + pixel[2] * 7 + pixel[3] * 11) % 64] = pixel
        pixels += [pixel] * run
    return np.array(pixels[:width * height], np.float64).reshape(height, width, 4)


def to_srgb(cmyk_image, profile):
    """A Pillow CMYK image through a CMYK profile into sRGB by littlecms, relative colorimetric with
    black-point compensation, as our CMYK to sRGB conversion asks."""
    source = ImageCms.ImageCmsProfile(io.BytesIO(profile))
    srgb = ImageCms.profileToProfile(cmyk_image, source, ImageCms.createProfile("sRGB"), renderingIntent=1,
                                     outputMode="RGB", flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])
    return np.asarray(srgb.convert("RGBA")).astype(np.float64)


def coated_cmyk():
    """The built-in coated CMYK profile our program converts an untagged CMYK picture through, as it
    embeds it in a CMYK TIFF once assigned."""
    out = os.path.join(SCRATCH, "coated_cmyk.tif")
    if not os.path.exists(out):
        subprocess.run([CLI, "run", "--new", '{"width":1,"height":1,"mode":"cmyk"}', "--cmd", "edit.assignProfile",
                        "--params", '{"profile":"coated-cmyk"}', "--out", out], check=True, capture_output=True,
                       timeout=300)
    return Image.open(out).info["icc_profile"]


def cmyk_through_profile(file, out):
    """The file's CMYK samples, as Pillow reads them (Adobe's inverted JPEG CMYK undone), or where
    Pillow reads none as ImageMagick writes them to an 8-bit CMYK TIFF, through the file's profile,
    or the coated CMYK profile when it has none."""
    try:
        image = Image.open(file)
        image.seek(0)
    except OSError:
        subprocess.run(["convert", file + "[0]", "-depth", "8", out + ".tif"], check=True, capture_output=True,
                       timeout=300)
        image = Image.open(out + ".tif")
    if image.mode != "CMYK":
        raise AssertionError(f"read as {image.mode}, not CMYK")
    return to_srgb(image, image.info.get("icc_profile") or coated_cmyk())


def lab_to_srgb(lightness, a, b):
    """CIE Lab (D50) to sRGB: the Lab formula backwards, Bradford-adapted to D65, the sRGB matrix
    and curve."""
    fy = (lightness + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200

    def inverse(t):
        return np.where(t > 6 / 29, t ** 3, 3 * (6 / 29) ** 2 * (t - 4 / 29))
    xyz = np.stack([0.9642 * inverse(fx), inverse(fy), 0.8249 * inverse(fz)], axis=-1)
    to_rgb = np.array([[3.1338561, -1.6168667, -0.4906146], [-0.9787684, 1.9161415, 0.0334540],
                       [0.0719453, -0.2289914, 1.4052427]])
    return srgb_curve(np.einsum("ij,...j->...i", to_rgb, xyz))


def lab_tiff(file, out):
    """Pillow's L*, a* and b* samples of a CIE Lab TIFF (a* and b* signed bytes) by the Lab formula."""
    lab = np.asarray(Image.open(file)).astype(np.float64)
    signed = np.where(lab[..., 1:] > 127, lab[..., 1:] - 256, lab[..., 1:])
    rgb = lab_to_srgb(lab[..., 0] * 100 / 255, signed[..., 0], signed[..., 1])
    return np.concatenate([rgb * 255, np.full(rgb.shape[:2] + (1,), 255.0)], axis=2)


COLOUR_CHANNELS = {ColorMode.BITMAP: 1, ColorMode.GRAYSCALE: 1, ColorMode.DUOTONE: 1, ColorMode.INDEXED: 1,
                   ColorMode.RGB: 3, ColorMode.CMYK: 4, ColorMode.LAB: 3}


def merged(straight_alpha=False):
    """The merged image a PSD or PSB stores, as psd-tools decodes its image data. The first channel
    past the colour channels is the merged transparency only where the layer count is negative, and
    Photoshop then stores the colour matted over white; `straight_alpha` reads a writer that stored
    the transparency there with straight colour instead."""
    def read(file, out):
        psd = PSDImage.open(file)
        header = psd._record.header
        data = psd._record.image_data.get_data(header)
        width, height, depth = header.width, header.height, header.depth

        def plane(i):
            if depth == 1:
                bits = np.unpackbits(np.frombuffer(data[i], np.uint8).reshape(height, -1), axis=1)[:, :width]
                return 1.0 - bits
            kind, top = {8: (">u1", 255), 16: (">u2", 65535), 32: (">f4", 1)}[depth]
            return np.frombuffer(data[i], kind).reshape(height, width).astype(np.float64) / top

        mode = header.color_mode
        if mode in (ColorMode.BITMAP, ColorMode.GRAYSCALE, ColorMode.DUOTONE):
            rgb = np.repeat(plane(0)[..., None], 3, axis=2)
        elif mode == ColorMode.INDEXED:
            table = np.frombuffer(psd._record.color_mode_data.value, np.uint8).reshape(3, 256).T / 255.0
            rgb = table[np.frombuffer(data[0], np.uint8).reshape(height, width)]
        elif mode == ColorMode.RGB:
            rgb = np.stack([plane(i) for i in range(3)], axis=2)
            if depth == 32:
                rgb = srgb_curve(rgb)
        elif mode == ColorMode.LAB:
            rgb = lab_to_srgb(plane(0) * 100, plane(1) * 255 - 128, plane(2) * 255 - 128)
        elif mode == ColorMode.CMYK:
            ink = np.round((1 - np.stack([plane(i) for i in range(4)], axis=2)) * 255).astype(np.uint8)
            profile = psd.image_resources.get_data(Resource.ICC_PROFILE) or coated_cmyk()
            rgb = to_srgb(Image.fromarray(ink, "CMYK"), profile)[..., :3] / 255
        else:
            raise AssertionError(f"no merged-image reading for {mode.name}")
        # Over white the stored colour is the picture either way: an alpha channel leaves the colour
        # opaque, and the merged transparency comes with its colour matted over white.
        opacity = np.ones((height, width, 1))
        if straight_alpha:
            opacity = plane(COLOUR_CHANNELS[mode])[..., None]
        return np.concatenate([rgb * 255, opacity * 255], axis=2)
    return read


def placeholder(file):
    """Whether Photoshop says it stored no real merged image (saved without Maximize Compatibility)."""
    info = PSDImage.open(file).image_resources.get_data(Resource.VERSION_INFO)
    return info is not None and not info.has_composite


# ---- the table ----

def compare(peer, family, why="", undefined=None):
    """Our PNG against the peer's reading; `why` says why the peer is not the folder's own.
    `undefined(file)`, where given, is the mask of the pixels the file leaves undefined: left out of
    the comparison, and ours must be one colour there, as our reader fills them alike."""
    return {"kind": "compare", "peer": peer, "family": family, "why": why, "undefined": undefined}


def refused(why):
    return {"kind": "refused", "why": why}


def unchecked(why, warns=None):
    """Converted but not compared; `warns`: the warning convert must give for what it does not keep."""
    return {"kind": "unchecked", "why": why, "warns": warns}


def not_a_picture(why):
    return {"kind": "skip", "why": why}


IM = magick()
# ImageMagick takes a PNG's gAMA, cHRM and sRGB chunks, and a DPX or Cineon file's log transfer,
# as a colour space it converts from; our readers keep the samples as stored, so ImageMagick's
# samples are compared.
IM_SAMPLES = magick("-set", "colorspace", "sRGB")
NO_PEER = "no peer here: "
DAMAGED = "damaged, read leniently: "
IM_BMP_ALPHA = "ImageMagick 6.9 takes the unused fourth byte of a 32-bit BMP for alpha (all transparent): its colour"
IM_SHIFTS = ("ImageMagick 6.9 shifts short bit fields up instead of scaling them (rgba16-4444: 16 for 17), Pillow "
             "reads none: its field values, scaled")
IM_TGA = ("ImageMagick 6.9 reads a bottom-origin Targa upside down (the 200x32 *_bl files against their "
          "reference PNGs) and ignores the right-origin bit (rgb32rle_top_right.tga against Pillow)")
PIL_TGA16 = "Pillow drops the 1-bit alpha of a 16-bit Targa (rgba16.tga against ImageMagick)"
NOT_READ = "which our reader does not read"
TGA_NO_ALPHA = ("its extension area says the alpha bits hold no alpha (attributes type 2), which ImageMagick 6.9 "
                "and Pillow 9.4 pass over, reading it transparent: their colour, opaque")
SVG_GRADIENT = "SVG: gradient paints keep their stops and direction, not their exact geometry"
QOI_BY_HAND = ("Pillow 9.4 and ImageMagick 6.9 read no QOI and no reference came with it: the QOI operations "
               "decoded here")

# (pattern relative to testdata, rule); the first pattern that matches a file is its row.
TABLE = [
    ("SOURCES.md", not_a_picture("the sources of the sample files")),
    ("icc/*", not_a_picture("colour profiles")),
    ("lut/*", not_a_picture("colour lookup tables")),
    ("presets/*", not_a_picture("brushes, swatches, gradients and actions")),
    ("wasm/*", not_a_picture("WebAssembly test scripts")),

    # Reference renderings shipped beside the files are PNG files too.
    ("*/ref/*.png", compare(IM_SAMPLES, "same")),
    ("psd/*.png", compare(IM_SAMPLES, "same")),
    ("tga/*.png", compare(IM_SAMPLES, "same")),
    ("qoi/*.png", compare(IM_SAMPLES, "same")),
    ("dds/*.png", compare(IM_SAMPLES, "same")),
    ("pdn/*.png", compare(IM_SAMPLES, "same")),

    # PSD and PSB: the merged image.
    ("psd/bad_*.psd", refused("damaged or hostile")),
    ("psd/saved_by_third_party.psd",
     compare(merged(straight_alpha=True), "merged",
             "its writer (not Photoshop) stored the merged transparency in the fourth channel under a positive "
             "layer count, with straight colour, black where transparent: read as that writer meant")),
    ("psd/bitmap_rle.psd", compare(IM, "same", "psd-tools 1.9 cannot decode its RLE merged image (Invalid RLE "
                                               "compression); ImageMagick reads it")),
    ("psd/blend_dissolve.psd", compare(merged(), "dissolve")),
    ("psd/colormode_cmyk_8bit.psd", compare(merged(), "cms")),
    ("psd/fx_stroke.psd", compare(merged(), "rendered")),
    ("psd/pattern_resource.psd", compare(merged(), "rendered")),
    ("psd/text_layers.psd", compare(merged(), "rendered")),
    ("psd/colormode_rgb_32bit.psd", compare(merged(), "merged32")),
    ("psd/colormode_multichannel_16bit.psd",
     unchecked(NO_PEER + "psd-tools and ImageMagick show a Multichannel merged image as one grey channel, not as "
                         "its inks")),
    ("psd/*.psd", compare(merged(), "merged")),
    ("psb/32bit5x5.psb", compare(merged(), "merged32")),
    ("psb/*.psb", compare(merged(), "merged")),

    # Layered files of other programs: the merged image or preview they store.
    ("ora/*.ora", compare(member("Thumbnails/thumbnail.png"), "preview",
                          "the merged image of mypaint_fill_outlines.ora is a 64 x 64 stand-in, the others have "
                          "none: the thumbnail")),
    ("kra/player_animation.kra",
     unchecked("animated: the layer opens with the frame Krita saved in it (time 0, red), while the merged image "
               "shows the current time (frame 2, blue)",
               warns='animated layers open with the frame Krita saved in the layer ("player")')),
    ("kra/*.kra", compare(member("mergedimage.png"), "merged")),
    ("pdn/oldPDN3510.pdn", compare(reference("pdn/oldPDN3510.png"), "merged")),
    ("pdn/*.pdn", compare(pdn_thumbnail, "preview")),
    ("affinity/*", unchecked(NO_PEER + "no program here reads Affinity files")),
    ("svg/not_utf8_encoding.svg", refused("not in UTF-8, which the SVG reader refuses")),
    ("svg/radial_gradient_fr.svg",
     unchecked("undefined: its focal radius equals its radius (the suite's reference shows 'UB'); librsvg draws "
               "nothing", warns=SVG_GRADIENT)),
    ("svg/linear_gradient_transform.svg",
     unchecked("the import makes its gradient a gradient fill of the same stops and direction, not of its "
               "geometry (a 30 degree turn in its box), and says so", warns=SVG_GRADIENT)),
    ("svg/*.svg", compare(rsvg, "vector")),

    # Camera raw.
    ("raw/canon_eos_6d_lossy.dng", compare(libraw, "raw")),
    ("raw/exiftool_FujiFilm_stripped.raf", compare(raw_preview, "same")),
    ("raw/*", refused("sensor data stripped or of a kind the raw decoders do not read")),

    # Flat files.
    ("png/bad_truncated_end_chunk.png",
     compare(repaired_png, "same", "cut inside a chunk after its complete image data, which ImageMagick and Pillow "
                                   "refuse: the file with that chunk dropped")),
    ("png/bad_bomb.png", refused("hostile: 46340 x 46340 with tiny data")),
    ("png/bad_broken_data_stream.png", refused("damaged data stream")),
    ("png/pngsuite/x*.png", refused("PngSuite's corrupted files")),
    ("png/*", compare(IM_SAMPLES, "same")),

    ("jpeg/cmyk-*.jpg", compare(cmyk_through_profile, "cms")),
    ("jpeg/pil_sample_cmyk.jpg", compare(cmyk_through_profile, "cms")),
    ("jpeg/ycck*.jpg", compare(cmyk_through_profile, "cms")),
    ("jpeg/lossless_sel1.jpg", refused("lossless JPEG (SOF3), " + NOT_READ)),
    ("jpeg/monkey12.jpg", refused("12-bit JPEG, " + NOT_READ)),
    ("jpeg/ultrahdr.jpg", refused("cut before its scan data (ImageMagick shows flat grey, Pillow says it is cut)")),
    ("jpeg/bad_bomb_65500.jpg", refused("hostile: 65500 x 65500")),
    ("jpeg/bad_empty.jpg", refused("empty")),
    ("jpeg/bad_invalid-dimensions.jpg", refused("a height of 0")),
    ("jpeg/bad_missing-so[fs].jpg", refused("no frame or scan header")),
    ("jpeg/*", compare(IM, "same")),

    ("tiff/depth/flower-separated-*.tif", compare(cmyk_through_profile, "cms")),
    ("tiff/seq-4c-16b-cmyk.tiff", compare(cmyk_through_profile, "cms")),
    ("tiff/tiff_*_cmyk_jpeg.tif", compare(cmyk_through_profile, "cms")),
    ("tiff/hopper.Lab.tif", compare(lab_tiff, "cms", "ImageMagick 6.9 converts CIE Lab with its own white point: "
                                                     "Pillow's Lab samples by the Lab formula")),
    ("tiff/minisblack-2c-8b-alpha.tiff",
     compare(tiff2rgba, "rounded", "ImageMagick 6.9 reads this planar grey with alpha as opaque black and Pillow "
                                   "reads none: libtiff's tiff2rgba")),
    ("tiff/layered/photoshop-predictor3-gray-f32.tif", compare(IM, "rendered")),
    ("tiff/depth/flower-minisblack-32.tif", compare(IM, "float")),
    ("tiff/layered/photoshop-predictor3-rgb-f32.tif", compare(IM, "float")),
    ("tiff/bad_corrupt1.tif", refused("damaged")),
    ("tiff/bad_libtiff_segfault.tif", refused("65535 samples per pixel")),
    ("tiff/bad_seek_too_large.tif", refused("first directory past the end")),
    ("tiff/bad_crash-0da013a1.tif", unchecked(DAMAGED + "ImageMagick and Pillow refuse it")),
    ("tiff/bad_strip_offset_past_eof.tif", unchecked(DAMAGED + "ImageMagick and Pillow refuse it")),
    ("tiff/child_ifd.tiff", refused("YCbCr JPEG, " + NOT_READ)),
    ("tiff/depth/*-1[02].tif", refused("10- and 12-bit samples, " + NOT_READ)),
    ("tiff/libtiffpic/off_*.tif", refused("signed integer and LogLuv samples, " + NOT_READ)),
    ("tiff/seq-1c-i16.tiff", refused("signed integer samples, " + NOT_READ)),
    ("tiff/libtiffpic/quad-jpeg.tif", refused("YCbCr JPEG, " + NOT_READ)),
    ("tiff/libtiffpic/smallliz.tif", refused("YCbCr JPEG, " + NOT_READ)),
    ("tiff/libtiffpic/ycbcr-cat.tif", refused("YCbCr, " + NOT_READ)),
    ("tiff/libtiffpic/zackthecat.tif", refused("YCbCr JPEG, " + NOT_READ)),
    ("tiff/tiled-jpeg-ycbcr.tif", refused("YCbCr JPEG, " + NOT_READ)),
    ("tiff/libtiffpic/quad-tile.tif", refused("tiles its tables do not list")),
    ("tiff/libtiffpic/text.tif", refused("strip data cut short")),
    ("tiff/*", compare(IM, "rounded")),

    ("webp/bad_bomb_16383.webp", refused("hostile: 16383 x 16383 with tiny data")),
    ("webp/bad_palette_index.webp", compare(pillow, "same", "ImageMagick 6.9 draws its out-of-range palette "
                                                            "indices in another colour than libwebp")),
    ("webp/*", compare(IM, "same")),

    ("gif/bad_decompression_bomb.gif", refused("hostile")),
    ("gif/bad_zero_width.gif", refused("a width of 0")),
    ("gif/bad_idx_overflow.gif",
     unchecked("hostile: a 32768 x 16385 screen around a 1 x 1 frame, which ImageMagick refuses and Pillow calls a "
               "decompression bomb; ours is the screen")),
    ("gif/*", compare(magick(frames=True), "same")),

    ("bmp/bmpsuite/bad/badbitcount.bmp", refused("a bit count of 30000")),
    ("bmp/bmpsuite/bad/badheadersize.bmp", refused("a header size of 66")),
    ("bmp/bmpsuite/bad/badplanes.bmp", refused("planes other than 1")),
    ("bmp/bmpsuite/bad/badwidth.bmp", refused("a negative width")),
    ("bmp/bmpsuite/bad/reallybig.bmp", refused("past the size limit")),
    ("bmp/bmpsuite/bad/rletopdown.bmp", refused("a top-down RLE bitmap")),
    ("bmp/bmpsuite/bad/shortfile.bmp", refused("cut short")),
    ("bmp/bmpsuite/bad/badpalettesize.bmp", unchecked(DAMAGED + "ImageMagick and Pillow refuse it")),
    ("bmp/bmpsuite/bad/badrle.bmp", unchecked(DAMAGED + "its RLE runs past its rows, and each reader stops "
                                                        "elsewhere")),
    ("bmp/bmpsuite/bad/pal8badindex.bmp",
     unchecked(DAMAGED + "indices past its palette show black; Pillow pads its palette with greys, ImageMagick "
                         "refuses it")),
    ("bmp/bmpsuite/questionable/rgb24jpeg.bmp", refused("JPEG inside a BMP, " + NOT_READ)),
    ("bmp/bmpsuite/questionable/rgb24png.bmp", refused("PNG inside a BMP, " + NOT_READ)),
    ("bmp/bmpsuite/questionable/pal[48]rletrns.bmp",
     compare(rle_decode, "same",
             "the pixels its RLE skips are undefined (bmpsuite's questionable set), left out: we read them "
             "transparent, which the palette PNG of an indexed document without a transparent entry shows black. "
             "ImageMagick 6.9 also clears one pixel of the top row, another for each count of processors and "
             "length of its output's name, and Pillow 9.4 misplaces the runs after a delta: the runs as the "
             "format lays them out",
             undefined=rle_skipped)),
    ("bmp/bmpsuite/good/pal4rle.bmp", compare(IM, "same", "Pillow 9.4 misplaces the runs of a 4-bit RLE BMP")),
    ("bmp/bmpsuite/good/rgb32bf.bmp", compare(colour_only(IM), "same", IM_BMP_ALPHA)),
    ("bmp/bmpsuite/questionable/rgb32-111110.bmp", compare(colour_only(IM), "rounded", IM_BMP_ALPHA)),
    ("bmp/bmpsuite/questionable/rgb32h52.bmp", compare(colour_only(IM), "same", IM_BMP_ALPHA)),
    ("bmp/bmpsuite/questionable/rgb16-231.bmp", compare(fields_rescaled(IM, (2, 3, 1, 8)), "rounded", IM_SHIFTS)),
    ("bmp/bmpsuite/questionable/rgba16-4444.bmp", compare(fields_rescaled(IM, (4, 4, 4, 4)), "rounded",
                                                          IM_SHIFTS)),
    ("bmp/bmpsuite/questionable/pal8os2v2-16.bmp", compare(IM, "same", "Pillow reads no 16-byte OS/2 header")),
    ("bmp/bmpsuite/questionable/rgba32.bmp", compare(IM, "same", "Pillow reads no alpha bit field")),
    ("bmp/bmpsuite/questionable/rgba32h56.bmp", compare(IM, "same", "Pillow reads no 56-byte header")),
    ("bmp/bmpsuite/questionable/rgba32abf.bmp",
     unchecked(NO_PEER + "neither ImageMagick 6.9 nor Pillow 9.4 reads alpha bit fields (compression 6)")),
    ("bmp/bmpsuite/questionable/pal2.bmp", unchecked(NO_PEER + "neither ImageMagick 6.9 nor Pillow 9.4 reads 2-bit "
                                                               "BMPs")),
    ("bmp/bmpsuite/questionable/pal8oversizepal.bmp",
     unchecked(NO_PEER + "neither ImageMagick 6.9 nor Pillow 9.4 reads a palette longer than 256")),
    ("bmp/extra/rgb24rle24.bmp", unchecked(NO_PEER + "neither ImageMagick 6.9 nor Pillow 9.4 reads OS/2 RLE24")),
    ("bmp/extra/bad_*", refused("hostile")),
    ("bmp/*", compare(pillow, "rounded")),

    ("tga/bad_*", refused("hostile or damaged")),
    ("tga/bottom_right.tga", compare(turned(magick(upright=False), 2), "same",
                                     IM_TGA + ", and Pillow reads none: ImageMagick's reading turned 180 degrees")),
    ("tga/rgba16.tga", compare(IM, "rounded", PIL_TGA16)),
    ("tga/truevision/utc16.tga", compare(colour_only(IM), "rounded", TGA_NO_ALPHA)),
    ("tga/truevision/utc32.tga", compare(colour_only(IM), "same", TGA_NO_ALPHA)),
    ("tga/*", compare(pillow, "same")),

    ("ico/bad_*", refused("hostile or damaged")),
    ("ico/deerstalker.cur", refused("a cursor, " + NOT_READ)),
    ("ico/bmp_v5_with_icc.ico",
     compare(colour_only(pillow), "same", "its AND mask is missing (the ICC profile lies where it would be), so no "
                                          "two readers agree on its transparency: the colour")),
    ("ico/*", compare(pillow, "same")),

    ("qoi/basic-test.qoi", compare(qoi_decode, "same", QOI_BY_HAND)),
    ("qoi/op_index.qoi", compare(qoi_decode, "same", QOI_BY_HAND)),
    ("qoi/*.qoi", "reference PNG"),

    ("pnm/bad_*", refused("hostile or damaged")),
    ("pnm/*", compare(IM, "same")),

    ("pcx/01r_00.pcx", refused("cut short (ImageMagick and Pillow stop at its end too)")),
    ("pcx/bad_*", refused("damaged")),
    ("pcx/hopper.dcx", refused("a DCX page container, " + NOT_READ)),
    ("pcx/pil184.pcx", compare(pillow, "same", "ImageMagick 6.9 swaps the two colours of a 1-bit PCX")),
    ("pcx/*", compare(IM, "same")),

    ("xpm/*", compare(IM, "same")),

    ("dds/bad_*", refused("damaged or hostile")),
    ("dds/a8.dds", refused("alpha only, " + NOT_READ)),
    ("dds/bc[4-7]*.dds", refused("BC4 to BC7, " + NOT_READ)),
    ("dds/dxgi_bc7_srgb.dds", refused("BC7, " + NOT_READ)),
    ("dds/dxgi_r16.dds", refused("16-bit red, " + NOT_READ)),
    ("dds/dxgi_rgb10a2.dds", refused("10-bit DXGI, " + NOT_READ)),
    ("dds/palette.dds", refused("a palette, " + NOT_READ)),
    ("dds/uncompressed_l.dds", refused("a luminance mask outside its 8-bit pixel")),
    ("dds/dxgi_bgrx8_srgb.dds", compare(reference("dds/_src.png", opaque=True), "same",
                                        "neither Pillow 9.4 nor ImageMagick 6.9 reads DXGI format 93: the colour of "
                                        "dds/_src.png it was made from")),
    ("dds/r5g6b5.dds", compare(dds_masks, "rounded", "Pillow 9.4 reads no 16-bit masks")),
    ("dds/rgb5a1.dds", compare(dds_masks, "rounded", "Pillow 9.4 reads no 16-bit masks")),
    ("dds/rgba4.dds", compare(dds_masks, "rounded", "Pillow 9.4 reads no 16-bit masks")),
    ("dds/rgb10a2.dds", compare(dds_masks, "rounded", "Pillow 9.4 reads no 10-bit masks, ImageMagick 6.9 reads "
                                                      "noise")),
    ("dds/rgb332.dds", compare(dds_masks, "rounded", "Pillow 9.4 reads no 8-bit masks, ImageMagick 6.9 reads grey")),
    ("dds/*", compare(pillow, "rounded")),

    ("hdr/bad_*", refused("damaged or hostile")),
    ("hdr/old-rle.hdr", unchecked(NO_PEER + "neither OpenCV nor ImageMagick 6.9 reads old-style run lengths")),
    ("hdr/*", compare(radiance_linear, "radiance")),
    ("exr/bad_scanline_with_deeptiled_type.exr", compare(opencv_float(), "float")),
    ("exr/bad_*", refused("damaged or hostile")),
    ("exr/deep_tiny.exr", refused("deep data of no colour channel")),
    ("exr/sample_G_Z.exr", refused("no colour channel of a group (G and Z)")),
    ("exr/WideFloatRange.exr", compare(opencv_float(grey=True), "float")),
    # OpenCV, as our reader, takes the data window; ImageMagick shows the display window.
    ("exr/*", compare(opencv_float(), "float")),
    ("heif/bad_*", refused("damaged")),
    ("heif/lightning_mini.heif", refused("a low-overhead 'mini' box, which libheif here cannot read either")),
    ("heif/uncompressed_rgb.heif", refused("uncompressed (unci), which libheif here cannot read either")),
    ("heif/*", compare(heif_convert, "same")),
    ("avif/simple_osm_tile_alpha.avif", refused("a low-overhead 'mini' box, which libheif here cannot read either")),
    ("avif/star.avifs", refused("an image sequence, " + NOT_READ)),
    ("avif/*", compare(heif_convert, "rounded")),
    ("fits/bad_*", refused("damaged or hostile")),
    ("fits/*_tile*.fits", refused("tile-compressed (fpack), " + NOT_READ)),
    ("fits/*", compare(fits_image, "rounded", "ImageMagick here reads no FITS and Pillow 9.4 misreads BSCALE, "
                                              "BZERO and planes: the data as the FITS standard lays it out")),
    ("dpx/bad_1chan_10bit_filled.dpx", unchecked(DAMAGED + "ImageMagick refuses it")),
    ("dpx/bad_*", refused("damaged or hostile")),
    ("dpx/float32_rgb_le.dpx", refused("32-bit float samples, " + NOT_READ)),
    ("dpx/stereo_2elements.dpx", unchecked(NO_PEER + "ImageMagick 6.9 fails on its second image element")),
    ("dpx/*", compare(IM_SAMPLES, "rounded")),
    ("cineon/bad_*", refused("damaged or hostile")),
    ("cineon/*", compare(IM_SAMPLES, "rounded")),
]


def rule_of(name):
    for pattern, rule in TABLE:
        if fnmatch.fnmatchcase(name, pattern):
            if rule == "reference PNG":
                return compare(reference(name[:-4] + ".png"), "same")
            return rule
    return None


# ---- one file ----

def white(x, precision=np.float64):
    """Composited over white, in double floats where a family asks for exact samples."""
    x = x.astype(precision)
    a = x[..., 3:4] / 255
    return x[..., :3] * a + 255 * (1 - a)


def block_means(x, n):
    h, w = x.shape[0] // n * n, x.shape[1] // n * n
    return x[:h, :w].reshape(h // n, n, w // n, n, -1).mean(axis=(1, 3))


def linear_light(encoded):
    """sRGB-encoded 8-bit levels back to linear light, in 8-bit levels."""
    x = encoded / 255
    return np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4) * 255


def radiance_excess(ours, linear):
    """How far, in 8-bit levels, our picture is beyond the half mantissa step from the peer's linear
    light: nothing within the step, the distance in the sRGB curve past it."""
    step = linear.max(axis=2, keepdims=True) / 128
    low, high = np.clip(linear, 0, 1), np.clip(linear + step, 0, 1)
    nearest = np.clip(linear_light(ours) / 255, low, high)
    return np.abs(srgb_curve(nearest) * 255 - ours)


def measure(ours, theirs, family):
    """(passes, text) for our picture against the peer's, over white."""
    if ours.shape[:2] != theirs.shape[:2] and family != "preview":
        return False, f"{ours.shape[1]} x {ours.shape[0]}, the peer {theirs.shape[1]} x {theirs.shape[0]}"
    kind, bound, _ = FAMILIES[family]
    if family == "radiance":
        diff = radiance_excess(ours[..., :3], theirs)
    else:
        precision = np.float32 if family == "preview" else np.float64
        a, b = white(ours, precision), white(theirs, precision)
        if family == "preview" and a.shape != b.shape:
            if a.shape[0] * a.shape[1] > b.shape[0] * b.shape[1]:
                a = cv2.resize(a, (b.shape[1], b.shape[0]), interpolation=cv2.INTER_AREA)
            else:
                b = cv2.resize(b, (a.shape[1], a.shape[0]), interpolation=cv2.INTER_AREA)
        if family == "dissolve":
            a, b = block_means(a, 16), block_means(b, 16)
        if family == "merged32":
            a, b = linear_light(a), linear_light(b)
        diff = a - b
    largest = float(np.abs(diff).max())
    mse = float(np.mean(diff ** 2))
    psnr = math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)
    ok = largest <= bound + 1e-9 if kind == "max" else psnr >= bound
    limit = f"at most {bound} levels" if kind == "max" else f"at least {bound} dB"
    return ok, f"max {largest:.2f} levels, {psnr:.1f} dB ({family}: {limit})"


def check_file(name):
    """(name, failure or None, note) for one sample file."""
    rule = rule_of(name)
    if rule is None:
        return name, "no row in the table: add one", ""
    if rule["kind"] == "skip":
        return name, None, ""
    source = os.path.join(TESTDATA, name)
    stem = os.path.join(SCRATCH, name.replace("/", "__"))
    out = stem + ".png"
    done = subprocess.run([CLI, "convert", source, out], capture_output=True, text=True, timeout=300)
    said = done.stderr.strip()
    if rule["kind"] == "refused":
        if done.returncode != 1 or not said.startswith("error:") or os.path.exists(out):
            return name, (f"expected a refusal ({rule['why']}): exit {done.returncode}, "
                          f"{'a file written' if os.path.exists(out) else 'no file'}, {said[:200]!r}"), ""
        return name, None, f"refused: {rule['why']}"
    if done.returncode != 0 or not os.path.exists(out):
        return name, f"convert exited {done.returncode}: {said[:300]}", ""
    if rule["kind"] == "unchecked":
        if rule["warns"] and f"warning: {rule['warns']}" not in said:
            return name, f"no warning {rule['warns']!r}: {said[:300]!r}", ""
        return name, None, f"unchecked: {rule['why']}"
    try:
        if name.endswith((".psd", ".psb")) and placeholder(source):
            return name, None, ("unchecked: placeholder merged image (saved without Maximize Compatibility: "
                                "Photoshop's version record says the stored image is not the document's)")
        theirs = rule["peer"](source, stem + ".peer")
    except Exception as error:  # whatever stops a peer's reader, the comparison was not made
        return name, f"the peer reads nothing: {type(error).__name__}: {error}", ""
    ours = read_png(out)
    if getattr(rule["peer"], "opaque", False):
        ours[..., 3] = 255
    if rule["undefined"] and ours.shape[:2] == theirs.shape[:2]:
        undefined = rule["undefined"](source)
        if len(np.unique(ours[undefined].reshape(-1, ours.shape[2]), axis=0)) > 1:
            return name, "the pixels the file leaves undefined are not all one colour in our picture", ""
        ours, theirs = ours.copy(), theirs.copy()
        ours[undefined] = 0
        theirs[undefined] = 0
    ok, text = measure(ours, theirs, rule["family"])
    why = f"; {rule['why']}" if rule["why"] else ""
    return name, None if ok else text + why, text + why


def set_paths(cli, testdata, scratch):
    global CLI, TESTDATA, SCRATCH
    CLI, TESTDATA, SCRATCH = cli, testdata, scratch


def main():
    paths = [os.path.abspath(a) for a in sys.argv[1:4]]
    set_paths(*paths)
    peers.require(("convert", "imagemagick"), ("rsvg-convert", "librsvg2-bin"), ("dcraw_emu", "libraw-bin"),
                  ("dcraw", "dcraw"), ("heif-convert", "libheif-examples"), ("tiff2rgba", "libtiff-tools"))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    coated_cmyk()
    names = sorted(os.path.relpath(os.path.join(root, f), TESTDATA)
                   for root, _, files in os.walk(TESTDATA) for f in files)
    failures = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(4, len(os.sched_getaffinity(0))),
                                                initializer=set_paths, initargs=paths) as pool:
        for name, failure, note in pool.map(check_file, names, chunksize=4):
            if failure:
                failures.append(f"{name}: {failure}")
                print("FAIL:", failures[-1])
            elif note:
                print(f"ok: {name}: {note}")
    if failures:
        sys.exit(1)
    shutil.rmtree(SCRATCH)
    print("sample_files_peers: every sample file shows the picture its peer reads")


if __name__ == "__main__":
    main()
