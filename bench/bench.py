#!/usr/bin/python3
"""Times build/convert beside ImageMagick, GraphicsMagick and netpbm doing the same jobs
on the same inputs, with hyperfine (warm-up, repeated runs), and measures the peak
resident memory of each command once with /usr/bin/time.

    bench/bench.py [--sizes 640x480,2000x1500,6000x4000] [--runs N] [--jobs a,b,...]

Prints a table of median wall times with the min-max spread, the ratio of every peer to
convert (above 1: the peer is slower), and the peak resident memory in MB."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CONVERT = os.path.join(ROOT, "build", "convert")
IM = "/usr/bin/convert"  # ImageMagick by full path: our program has the same name
GM = "/usr/bin/gm"


def sh(cmd, cwd):
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_inputs(work, w, h):
    """Photo-like 24-bit content (smooth gradients, texture, edges) and 8-bit versions."""
    d = os.path.join(work, "%dx%d" % (w, h))
    os.makedirs(d, exist_ok=True)
    sh("%s -size %dx%d plasma:fractal -blur 0x1 +noise Gaussian -attenuate 0.3 "
       "-fill '#2050c0' -draw 'circle %d,%d %d,%d' -depth 8 -type TrueColor in.ppm"
       % (IM, w, h, w // 3, h // 2, w // 3 + h // 5, h // 2), d)
    sh("%s in.ppm -compress None BMP3:in24.bmp" % IM, d)
    sh("%s in.ppm -compress None -define tiff:rows-per-strip=%d TIFF:in24.tif" % (IM, h), d)
    sh("%s in.ppm +dither -colors 256 -compress None -type Palette BMP3:in8.bmp" % IM, d)
    sh("%s in.ppm +dither -colors 256 GIF:in8.gif" % IM, d)
    return d


def jobs(w, h):
    """name: (what, {tool: command}). Commands run in the inputs' folder; 'out.*' is removed before each run."""
    ours = CONVERT + " %s </dev/null >/dev/null"
    hw, hh = w // 2, h // 2
    return {
        "a": ("24-bit TIFF -> 24-bit BMP", {
            "convert": ours % "in24.tif out.bmp",
            "imagemagick": IM + " in24.tif BMP3:out.bmp",
            "graphicsmagick": GM + " convert in24.tif BMP3:out.bmp",
            "netpbm": "tifftopnm -quiet in24.tif | ppmtobmp -bpp 24 > out.bmp 2>/dev/null",
            "cp": "cp in24.tif out.tif"}),
        "b": ("24-bit BMP -> 8-bit GIF, optimised palette", {
            "convert": ours % "in24.bmp out.gif bits 8 palette optimize",
            "imagemagick": IM + " in24.bmp +dither -colors 256 out.gif",
            "graphicsmagick": GM + " convert in24.bmp +dither -colors 256 out.gif",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet 256 2>/dev/null | pamtogif -quiet > out.gif"}),
        "c": ("the same with Floyd-Steinberg dithering", {
            "convert": ours % "in24.bmp out.gif bits 8 palette optimize dither",
            "imagemagick": IM + " in24.bmp -dither FloydSteinberg -colors 256 out.gif",
            "graphicsmagick": GM + " convert in24.bmp -dither -colors 256 out.gif",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet -floyd 256 2>/dev/null | pamtogif -quiet > out.gif"}),
        "d": ("24-bit BMP -> 1-bit BMP, dithered", {
            "convert": ours % "in24.bmp out.bmp bits 1 dither",
            "imagemagick": IM + " in24.bmp -dither FloydSteinberg -monochrome BMP3:out.bmp",
            "graphicsmagick": GM + " convert in24.bmp -monochrome BMP3:out.bmp",
            "netpbm": "bmptopnm -quiet in24.bmp | ppmtopgm | pamditherbw -fs 2>/dev/null | pamtopnm | ppmtobmp > out.bmp 2>/dev/null"}),
        "e": ("8-bit BMP rotated 90 degrees -> 8-bit BMP", {
            "convert": ours % "in8.bmp out.bmp rotate 90",
            "imagemagick": IM + " in8.bmp -rotate 90 -type Palette BMP3:out.bmp",
            "graphicsmagick": GM + " convert in8.bmp -rotate 90 -type Palette BMP3:out.bmp",
            "netpbm": "bmptopnm -quiet in8.bmp | pamflip -cw | ppmtobmp -bpp 8 > out.bmp 2>/dev/null"}),
        "f": ("24-bit TIFF resized to half, nearest neighbour -> TIFF", {
            "convert": ours % ("in24.tif out.tif resize %d %d" % (hw, hh)),
            "imagemagick": IM + " in24.tif -sample 50%% -compress None out.tif",
            "graphicsmagick": GM + " convert in24.tif -sample 50%% -compress None out.tif",
            "netpbm": "tifftopnm -quiet in24.tif | pamscale -nomix -width %d -height %d | pamtotiff > out.tif 2>/dev/null" % (hw, hh)}),
        "g": ("24-bit BMP -> 8-plane ILBM", {
            "convert": ours % "in24.bmp out.lbm outfile lbm bits 8 palette optimize",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet 256 2>/dev/null | ppmtoilbm > out.lbm 2>/dev/null"}),
        "h": ("8-bit GIF -> 8-bit PCX", {
            "convert": ours % "in8.gif out.pcx",
            "imagemagick": IM + " in8.gif out.pcx",
            "graphicsmagick": GM + " convert in8.gif out.pcx",
            "netpbm": "giftopnm -quiet in8.gif | ppmtopcx -8bit > out.pcx 2>/dev/null"}),
    }


def time_command(cmd, cwd, runs):
    out = os.path.join(cwd, "hyperfine.json")
    subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--prepare", "rm -f out.* OUT.*",
                    "--export-json", out, "--style", "none", "-i", cmd],
                   cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = json.load(open(out))["results"][0]
    return r["median"], r["min"], r["max"]


def peak_rss_mb(cmd, cwd):
    """Runs the command once, checks that it wrote its output, and returns its peak RSS."""
    sh("rm -f out.* OUT.*", cwd)
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0 or not any(n.lower().startswith("out.") for n in os.listdir(cwd)):
        raise SystemExit("bench: %r failed in %s" % (cmd, cwd))
    # For a pipeline this is the largest process of it.
    return int(p.stderr.decode().strip().splitlines()[-1]) / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="640x480,2000x1500,6000x4000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--jobs", default="abcdefgh")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="imagetools-bench-")
    rows = []
    try:
        for size in args.sizes.split(","):
            w, h = (int(v) for v in size.split("x"))
            d = make_inputs(work, w, h)
            for name, (what, tools) in jobs(w, h).items():
                if name not in args.jobs:
                    continue
                results = {}
                for tool, cmd in tools.items():
                    med, lo, hi = time_command(cmd, d, args.runs)
                    results[tool] = (med, lo, hi, peak_rss_mb(cmd, d))
                rows.append((size, name, what, results))
                print_row(rows[-1])
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def print_row(row):
    size, name, what, results = row
    ours = results["convert"][0]
    print("\n%s job %s: %s" % (size, name, what))
    print("  %-15s %10s %19s %8s %9s" % ("tool", "median s", "min-max s", "ratio", "peak MB"))
    for tool, (med, lo, hi, rss) in results.items():
        ratio = med / ours if ours > 0 else float("inf")
        print("  %-15s %10.3f %9.3f-%-9.3f %8.2f %9.1f" % (tool, med, lo, hi, ratio, rss))


if __name__ == "__main__":
    main()
