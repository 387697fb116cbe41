#!/usr/bin/python3
"""Runs a matrix of conversions with two builds of convert and checks that every output
file (and every console text) is byte for byte the same: the guard for work that must
change speed only. A PNG file counts as the same where its header, its palette and its
pixels are (its deflated bytes may differ).

    bench/compare.py REFERENCE_PROGRAM [--program build/convert] [--large]

Inputs are made with ImageMagick: odd, non-square sizes in every input format and depth,
and with --large also 2000x1500 photo-like ones."""
import argparse
import hashlib
import itertools
import os
import shutil
import subprocess
import struct
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
IM = "/usr/bin/convert"  # ImageMagick by full path: our program has the same name


def sh(cmd, cwd):
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_inputs(d, w, h, tag):
    sh("%s -size %dx%d plasma:fractal -blur 0x1 +noise Gaussian -attenuate 0.3 -depth 8 -type TrueColor %s.ppm"
       % (IM, w, h, tag), d)
    names = []
    for fmt, opts in (("bmp", "-compress None BMP3:"), ("tif", "-compress None TIFF:"), ("tga", "-compress None TGA:"),
                      ("pcx", "PCX:")):
        sh("%s %s.ppm %s%s24.%s" % (IM, tag, opts, tag, fmt), d)
        names.append("%s24.%s" % (tag, fmt))
    for fmt, opts in (("bmp", "-compress None -type Palette BMP3:"), ("gif", "GIF:"), ("pcx", "-type Palette PCX:"),
                      ("tif", "-compress None -type Palette TIFF:")):
        sh("%s %s.ppm +dither -colors 256 %s%s8.%s" % (IM, tag, opts, tag, fmt), d)
        names.append("%s8.%s" % (tag, fmt))
    sh("%s %s.ppm +dither -colors 16 -compress None -type Palette BMP3:%s4.bmp" % (IM, tag, tag), d)
    sh("%s %s.ppm -compress RLE -type Palette +dither -colors 200 BMP3:%srle8.bmp" % (IM, tag, tag), d)
    sh("%s %s.ppm -monochrome BMP3:%s1.bmp" % (IM, tag, tag), d)
    names += ["%s4.bmp" % tag, "%srle8.bmp" % tag, "%s1.bmp" % tag]
    # IFF inputs through netpbm
    sh("%s %s.ppm +dither -colors 256 %s8.ppm && ppmtoilbm %s8.ppm > %s8.lbm 2>/dev/null" % (IM, tag, tag, tag, tag), d)
    names.append("%s8.lbm" % tag)
    return names


OPTIONS = [
    "", "bits 8 palette optimize", "bits 8 palette optimize dither", "bits 8 palette vga", "bits 8 palette gray",
    "bits 4 palette optimize dither", "bits 4", "bits 1 dither", "bits 1", "bits 24", "rotate 90", "rotate 180",
    "rotate 270", "mirror left-right", "mirror top-bottom", "resize 101 67", "resize 777 555", "clip 3 5 50 41",
    "pad 7 3 400 300", "rotate 270 mirror top-bottom bits 8 palette optimize",
]
OUTPUTS = ["bmp", "gif", "lbm", "pbm", "pcx", "tga", "tif", "png"]


def png_picture(path):
    """What a PNG file shows: its IHDR and PLTE chunks and its pixels as pngtopnm decodes them."""
    with open(path, "rb") as f:
        data = f.read()
    kept, i = [], 8
    while i + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind in (b"IHDR", b"PLTE"):
            kept.append(data[i:i + 12 + length])
        i += 12 + length
    pixels = subprocess.run(["pngtopnm", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return b"".join(kept) + pixels


def run(program, args, cwd):
    for n in os.listdir(cwd):
        if n.upper().startswith("OUT."):
            os.remove(os.path.join(cwd, n))
    p = subprocess.run([program] + args.split(), cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=300)
    digest = hashlib.sha256(p.stdout)
    digest.update(str(p.returncode).encode())
    files = sorted(n for n in os.listdir(cwd) if n.upper().startswith("OUT.") or n.startswith("c2.$$"))
    for n in files:
        digest.update(n.encode())
        if n.upper().endswith(".PNG"):
            digest.update(png_picture(os.path.join(cwd, n)))
            continue
        with open(os.path.join(cwd, n), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest(), files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("reference")
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "convert"))
    ap.add_argument("--large", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="imagetools-compare-")
    try:
        inputs = make_inputs(work, 203, 117, "s")
        if args.large:
            inputs += make_inputs(work, 2000, 1500, "l")
        runs = differ = 0
        for name, opts, out in itertools.product(inputs, OPTIONS, OUTPUTS):
            if name.startswith("l") and out not in ("bmp", "gif", "tif"):
                continue
            cmd = "%s out.%s %s" % (name, out, opts)
            a = run(os.path.abspath(args.reference), cmd, work)
            b = run(os.path.abspath(args.program), cmd, work)
            runs += 1
            if a != b:
                differ += 1
                print("DIFFERENT: convert %s (%s / %s)" % (cmd, a[1], b[1]))
        print("%d conversions, %d different" % (runs, differ))
        sys.exit(1 if differ else 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
