#!/usr/bin/python3
"""Times build/convert beside ImageMagick, GraphicsMagick, libvips and netpbm doing the
same jobs on the same inputs, with hyperfine (warm-up, repeated runs), and measures the
peak resident memory of each command with /usr/bin/time and the threads it ran on with
strace. `cp` of the same input is the floor. Every peer runs with its default threading,
as its users run it (ImageMagick, GraphicsMagick and libvips use every CPU by default).

    bench/bench.py [--sizes 640x480,2000x1500,6000x4000] [--runs N] [--jobs abcdefghijk,j24,j1]
                   [--cap SECONDS] [--work DIR] [--markdown FILE] [--convert PROGRAM]

--jobs names jobs separated by commas; a word that is no job's name stands for the jobs of
its letters (abc: a, b and c).

Every command first runs once under /usr/bin/time, limited to --cap seconds; its output
must exist and decode (PIL, or ilbmtoppm for ILBM) to the expected size, or the bench
stops. A command slower than the cap is not repeated: it shows as ">cap". The others
are timed by hyperfine (one warm-up, --runs runs, the output removed before each run).

Prints per job and size the median wall time with the min-max spread, the ratio of every
tool to convert (above 1: the tool is slower), the peak resident memory in MB and the
threads used (the most threads one process of the command started, counted from clone
calls; a pipeline's processes are counted apart); at the end a summary table (also
written as Markdown with the machine it ran on, --markdown)."""
import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CONVERT = os.path.join(ROOT, "build", "convert")
IM = "/usr/bin/convert"  # ImageMagick by full path: our program has the same name
GM = "/usr/bin/gm"
VIPS = "/usr/bin/vips"
PEERS = ("imagemagick", "graphicsmagick", "vips", "netpbm")


def sh(cmd, cwd):
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_inputs(work, w, h):
    """Photo-like 24-bit content (smooth gradients, texture, edges) and 8-bit versions.
    Inputs made completely by an earlier run with the same --work folder are kept."""
    d = os.path.join(work, "%dx%d" % (w, h))
    os.makedirs(d, exist_ok=True)
    steps = [
        ("in.ppm", "%s -size %dx%d plasma:fractal -blur 0x1 +noise Gaussian -attenuate 0.3 "
                   "-fill '#2050c0' -draw 'circle %d,%d %d,%d' -depth 8 -type TrueColor in.ppm"
         % (IM, w, h, w // 3, h // 2, w // 3 + h // 5, h // 2)),
        ("in24.bmp", "%s in.ppm -compress None BMP3:in24.bmp" % IM),
        ("in24.tif", "%s in.ppm -compress None -define tiff:rows-per-strip=%d TIFF:in24.tif" % (IM, h)),
        ("in8.bmp", "%s in.ppm +dither -colors 256 -compress None -type Palette BMP3:in8.bmp" % IM),
        ("in8.gif", "%s in.ppm +dither -colors 256 GIF:in8.gif" % IM),
        ("in24.png", "pnmtopng -force < in.ppm > in24.png"),
        ("in.jpg", "%s in.ppm -quality 90 -sampling-factor 2x2 -interlace none JPEG:in.jpg" % IM),
        # netpbm's ppmtoilbm takes minutes for the large sizes: ours writes the ILBM, and
        # ilbmtoppm must read it back.
        ("in8.lbm", "rm -f in8.lbm && %s in8.bmp in8.lbm outfile lbm </dev/null >/dev/null && "
                    "ilbmtoppm in8.lbm >/dev/null" % CONVERT),
        # A dithered 1-bit picture, as netpbm dithers it.
        ("in1.bmp", "ppmtopgm in.ppm | pamditherbw -fs 2>/dev/null | pamtopnm | ppmtobmp > in1.bmp 2>/dev/null"),
    ]
    stamp = os.path.join(d, "inputs-complete")
    complete = os.path.exists(stamp)
    for name, cmd in steps:
        if not complete or not os.path.exists(os.path.join(d, name)):
            sh(cmd, d)
    open(stamp, "w").close()
    return d


def jobs(w, h):
    """name: (what, output file, expected size, {tool: command}). Commands run in the
    inputs' folder; out.* and OUT.* are removed before each run (our program writes its
    output name in capitals and would ask before overwriting). Every job also times `cp`
    of its input to its output name: the floor."""
    table = job_table(w, h)
    for what, output, size, tools in table.values():
        source = tools["convert"].split()[1]
        tools["cp"] = "cp %s %s" % (source, output)
    return table


def job_table(w, h):
    """libvips has no 1-bit dithering (d) and no ILBM writer (g); it writes BMP and PCX
    through its ImageMagick saver."""
    ours = CONVERT + " %s </dev/null >/dev/null"
    hw, hh = w // 2, h // 2
    return {
        "a": ("24-bit TIFF -> 24-bit BMP", "out.bmp", (w, h), {
            "convert": ours % "in24.tif out.bmp",
            "imagemagick": IM + " in24.tif BMP3:out.bmp",
            "graphicsmagick": GM + " convert in24.tif BMP3:out.bmp",
            "vips": VIPS + " copy in24.tif 'out.bmp[format=BMP3]'",
            "netpbm": "tifftopnm -quiet in24.tif | ppmtobmp -bpp 24 > out.bmp 2>/dev/null"}),
        "b": ("24-bit BMP -> 8-bit GIF, optimised palette", "out.gif", (w, h), {
            "convert": ours % "in24.bmp out.gif bits 8 palette optimize",
            "imagemagick": IM + " in24.bmp +dither -colors 256 out.gif",
            "graphicsmagick": GM + " convert in24.bmp +dither -colors 256 out.gif",
            "vips": VIPS + " gifsave in24.bmp out.gif --dither 0",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet 256 2>/dev/null | pamtogif -quiet > out.gif"}),
        "c": ("the same with Floyd-Steinberg dithering", "out.gif", (w, h), {
            "convert": ours % "in24.bmp out.gif bits 8 palette optimize dither",
            "imagemagick": IM + " in24.bmp -dither FloydSteinberg -colors 256 out.gif",
            "graphicsmagick": GM + " convert in24.bmp -dither -colors 256 out.gif",
            "vips": VIPS + " gifsave in24.bmp out.gif --dither 1",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet -floyd 256 2>/dev/null | pamtogif -quiet > out.gif"}),
        "d": ("24-bit BMP -> 1-bit BMP, dithered", "out.bmp", (w, h), {
            "convert": ours % "in24.bmp out.bmp bits 1 dither",
            "imagemagick": IM + " in24.bmp -dither FloydSteinberg -monochrome BMP3:out.bmp",
            "graphicsmagick": GM + " convert in24.bmp -monochrome BMP3:out.bmp",
            "netpbm": "bmptopnm -quiet in24.bmp | ppmtopgm | pamditherbw -fs 2>/dev/null | pamtopnm "
                      "| ppmtobmp > out.bmp 2>/dev/null"}),
        "e": ("8-bit BMP rotated 90 degrees -> 8-bit BMP", "out.bmp", (h, w), {
            "convert": ours % "in8.bmp out.bmp rotate 90",
            "imagemagick": IM + " in8.bmp -rotate 90 -type Palette BMP3:out.bmp",
            "graphicsmagick": GM + " convert in8.bmp -rotate 90 -type Palette BMP3:out.bmp",
            "vips": VIPS + " rot in8.bmp 'out.bmp[format=BMP3,bitdepth=8]' d90",
            "netpbm": "bmptopnm -quiet in8.bmp | pamflip -cw | ppmtobmp -bpp 8 > out.bmp 2>/dev/null"}),
        "f": ("24-bit TIFF resized to half, nearest neighbour -> TIFF", "out.tif", (hw, hh), {
            "convert": ours % ("in24.tif out.tif resize %d %d" % (hw, hh)),
            "imagemagick": IM + " in24.tif -sample 50%% -compress None out.tif",
            "graphicsmagick": GM + " convert in24.tif -sample 50%% -compress None out.tif",
            "vips": VIPS + " resize in24.tif out.tif 0.5 --kernel nearest",
            "netpbm": "tifftopnm -quiet in24.tif | pamscale -nomix -width %d -height %d | pamtotiff > out.tif 2>/dev/null"
                      % (hw, hh)}),
        "g": ("24-bit BMP -> 8-plane ILBM", "out.lbm", (w, h), {
            "convert": ours % "in24.bmp out.lbm outfile lbm bits 8 palette optimize",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmquant -quiet 256 2>/dev/null | ppmtoilbm > out.lbm 2>/dev/null"}),
        "h": ("8-bit GIF -> 8-bit PCX", "out.pcx", (w, h), {
            "convert": ours % "in8.gif out.pcx",
            "imagemagick": IM + " in8.gif out.pcx",
            "graphicsmagick": GM + " convert in8.gif out.pcx",
            "vips": VIPS + " magicksave in8.gif out.pcx --format PCX --bitdepth 8",
            "netpbm": "giftopnm -quiet in8.gif | ppmtopcx -8bit > out.pcx 2>/dev/null"}),
        # ImageMagick and GraphicsMagick have no ILBM coder of their own: they hand ILBM to
        # netpbm, as here.
        "i": ("24-bit PNG -> 8-plane ILBM, optimised palette, dithered", "out.lbm", (w, h), {
            "convert": ours % "in24.png out.lbm outfile lbm bits 8 palette optimize dither",
            "imagemagick": IM + " in24.png -dither FloydSteinberg -colors 256 ppm:- | ppmtoilbm > out.lbm 2>/dev/null",
            "graphicsmagick": GM + " convert in24.png -dither -colors 256 ppm:- | ppmtoilbm > out.lbm 2>/dev/null",
            "netpbm": "pngtopnm in24.png | pnmquant -quiet -floyd 256 2>/dev/null | ppmtoilbm > out.lbm 2>/dev/null"}),
        "j": ("8-plane ILBM -> PNG", "out.png", (w, h), {
            "convert": ours % "in8.lbm out.png",
            "imagemagick": "ilbmtoppm in8.lbm 2>/dev/null | " + IM + " ppm:- out.png",
            "graphicsmagick": "ilbmtoppm in8.lbm 2>/dev/null | " + GM + " convert ppm:- out.png",
            "netpbm": "ilbmtoppm in8.lbm 2>/dev/null | pnmtopng > out.png 2>/dev/null"}),
        "j24": ("24-bit BMP -> PNG", "out.png", (w, h), {
            "convert": ours % "in24.bmp out.png",
            "imagemagick": IM + " in24.bmp out.png",
            "graphicsmagick": GM + " convert in24.bmp out.png",
            "vips": VIPS + " copy in24.bmp out.png",
            "netpbm": "bmptopnm -quiet in24.bmp | pnmtopng > out.png 2>/dev/null"}),
        "j1": ("1-bit dithered BMP -> PNG", "out.png", (w, h), {
            "convert": ours % "in1.bmp out.png",
            "imagemagick": IM + " in1.bmp out.png",
            "graphicsmagick": GM + " convert in1.bmp out.png",
            "vips": VIPS + " copy in1.bmp out.png",
            "netpbm": "bmptopnm -quiet in1.bmp | pnmtopng > out.png 2>/dev/null"}),
        "k": ("baseline JPEG -> 8-bit PCX, optimised palette", "out.pcx", (w, h), {
            "convert": ours % "in.jpg out.pcx bits 8 palette optimize",
            "imagemagick": IM + " in.jpg +dither -colors 256 out.pcx",
            "graphicsmagick": GM + " convert in.jpg +dither -colors 256 out.pcx",
            "netpbm": "jpegtopnm -quiet in.jpg | pnmquant -quiet 256 2>/dev/null | ppmtopcx -8bit > out.pcx 2>/dev/null"}),
    }

# Jobs whose output sizes are compared as well (bytes of every tool's output).
SIZE_JOBS = ("j", "j24", "j1")


def selected_jobs(words, names):
    """The jobs named in a comma-separated list; a word that names no job stands for the
    jobs of its letters."""
    chosen = set()
    for word in words.split(","):
        chosen.update([word] if word in names else list(word))
    return chosen


def find_output(cwd, name):
    """The output file, whatever the case of its name."""
    for n in os.listdir(cwd):
        if n.lower() == name:
            return os.path.join(cwd, n)
    return None


def decoded_size(path):
    if path.lower().endswith(".lbm"):
        p = subprocess.run("ilbmtoppm < '%s' 2>/dev/null | head -c 64" % path, shell=True, stdout=subprocess.PIPE)
        words = p.stdout.split()
        return (int(words[1]), int(words[2])) if len(words) >= 3 and words[0] in (b"P6", b"P5", b"P3") else None
    try:
        from PIL import Image
        with Image.open(path) as im:
            im.load()
            return im.size
    except Exception:
        pass
    # PIL refuses some valid files (an unencoded PCX); ImageMagick decodes those.
    p = subprocess.run(["/usr/bin/identify", "-format", "%w %h\n", path], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    words = p.stdout.split()
    return (int(words[0]), int(words[1])) if p.returncode == 0 and len(words) >= 2 else None


def probe(cmd, cwd, output, size, cap, copy):
    """One run under /usr/bin/time, at most cap seconds: (seconds, peak MB, output bytes), or Nones
    when it took longer. Stops the bench when the command failed or wrote no valid output."""
    sh("rm -f out.* OUT.*", cwd)
    p = subprocess.run(["timeout", str(cap), "/usr/bin/time", "-f", "%e %M", "sh", "-c", cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode == 124:
        return None, None, None
    path = find_output(cwd, output)
    got = None if copy else (decoded_size(path) if path else None)
    if p.returncode != 0 or not path or os.path.getsize(path) == 0 or (not copy and got != size):
        raise SystemExit("bench: %r failed in %s (status %d, output %s, size %s, expected %s)"
                         % (cmd, cwd, p.returncode, path, got, size))
    seconds, kb = p.stderr.decode().strip().splitlines()[-1].split()
    # For a pipeline this is the largest process of it.
    return float(seconds), int(kb) / 1024.0, os.path.getsize(path)


CLONE_RESULT = re.compile(r"^(\d+)\s+clone3?\((.*)\)\s*=\s*(\d+)")


def threads_used(cmd, cwd):
    """The most threads one process of the command ran on: its main thread and every
    thread it started, from the clone calls strace sees (a pipeline's processes and the
    shell count apart, so netpbm shows 1)."""
    trace = os.path.join(cwd, "strace.txt")
    sh("rm -f out.* OUT.*", cwd)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace, "sh", "-c", cmd], cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    group = {}  # thread -> the process it belongs to
    members = {}
    with open(trace) as f:
        for line in f:
            m = CLONE_RESULT.match(line)
            if not m:
                continue
            caller, flags, child = int(m.group(1)), m.group(2), int(m.group(3))
            owner = group.setdefault(caller, caller)
            members.setdefault(owner, 1)
            if "CLONE_THREAD" in flags:
                group[child] = owner
                members[owner] += 1
            else:
                group[child] = child
                members.setdefault(child, 1)
    os.remove(trace)
    return max(members.values()) if members else 1


def time_command(cmd, cwd, runs, output):
    out = os.path.join(cwd, "hyperfine.json")
    started = time.time()
    subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(runs), "--prepare", "rm -f out.* OUT.*",
                    "--export-json", out, "--style", "none", cmd],
                   cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The prepare step removed the output before every run: it must be there again.
    path = find_output(cwd, output)
    if not path or os.path.getmtime(path) < started - 1:
        raise SystemExit("bench: %r wrote no output under hyperfine" % cmd)
    with open(out) as f:
        r = json.load(f)["results"][0]
    os.remove(out)
    return r["median"], r["min"], r["max"]


def machine():
    model = ""
    try:
        for line in subprocess.run(["lscpu"], stdout=subprocess.PIPE).stdout.decode().splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "%s, %d CPUs (nproc), %s %s" % (model or platform.processor(), os.cpu_count() or 0,
                                           platform.system(), platform.release())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="640x480,2000x1500,6000x4000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--jobs", default="abcdefghij,j24,j1,k")
    ap.add_argument("--cap", type=float, default=20.0, help="seconds after which a command is not repeated")
    ap.add_argument("--work", help="folder for the inputs, kept between runs (default: a temporary one)")
    ap.add_argument("--markdown", help="also write the summary table to this file")
    ap.add_argument("--convert", help="the convert program to time (default: build/convert)")
    args = ap.parse_args()
    if args.convert:
        global CONVERT
        CONVERT = os.path.abspath(args.convert)
    work = args.work or tempfile.mkdtemp(prefix="imagetools-bench-")
    rows = []
    sizes = {}  # (size, job, tool): bytes of the output
    try:
        for size in args.sizes.split(","):
            w, h = (int(v) for v in size.split("x"))
            d = make_inputs(work, w, h)
            table = jobs(w, h)
            chosen = selected_jobs(args.jobs, table)
            for name, (what, output, expected, tools) in table.items():
                if name not in chosen:
                    continue
                results = {}
                for tool, cmd in tools.items():
                    seconds, rss, nbytes = probe(cmd, d, output, expected, args.cap, tool == "cp")
                    if seconds is None:
                        results[tool] = None
                        continue
                    sizes[(size, name, tool)] = nbytes
                    threads = threads_used(cmd, d)
                    if seconds * (args.runs + 1) > 4 * args.cap:
                        results[tool] = (seconds, seconds, seconds, rss, 1, threads)
                        continue
                    med, lo, hi = time_command(cmd, d, args.runs, output)
                    results[tool] = (med, lo, hi, rss, args.runs, threads)
                rows.append((size, name, what, results))
                print_row(rows[-1], args.cap)
                sys.stdout.flush()
            sh("rm -f out.* OUT.*", d)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    table = summary(rows, args.cap) + output_sizes(rows, sizes)
    print("\n" + table)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(table)


def print_row(row, cap):
    size, name, what, results = row
    ours = results["convert"][0]
    print("\n%s job %s: %s" % (size, name, what))
    print("  %-15s %10s %19s %8s %9s %8s" % ("tool", "median s", "min-max s", "ratio", "peak MB", "threads"))
    for tool, r in results.items():
        if r is None:
            print("  %-15s %10s %19s %8s %9s %8s" % (tool, ">%g" % cap, "", ">%.1f" % (cap / ours), "-", "-"))
            continue
        med, lo, hi, rss, runs, threads = r
        spread = "%9.3f-%-9.3f" % (lo, hi) if runs > 1 else "%-19s" % "(one run)"
        print("  %-15s %10.3f %s %8.2f %9.1f %8d" % (tool, med, spread, med / ours if ours > 0 else 0, rss,
                                                   threads))


def summary(rows, cap):
    """Markdown: one line per size and job; every tool's median, its ratio to convert in
    parentheses, the peak resident memory and the threads used."""
    tools = ["convert"] + list(PEERS) + ["cp"]
    lines = ["Machine: %s. Median wall seconds (ratio to convert; above 1 the tool is slower), "
             "peak RSS in MB, threads (\"t\"); \">%g\": stopped after %g s." % (machine(), cap, cap), "",
             "| size | job | " + " | ".join(tools) + " | fastest peer / convert | convert / cp |",
             "|---|---|" + "---|" * (len(tools) + 2)]
    for size, name, _, results in rows:
        ours = results["convert"][0]
        cells = []
        best, capped = None, False
        for tool in tools:
            if tool not in results:
                cells.append("")
                continue
            r = results[tool]
            if r is None:
                cells.append(">%g" % cap)
                if tool in PEERS and (best is None or cap < best):
                    best, capped = cap, True
                continue
            med, _, _, rss, _, threads = r
            if tool == "convert":
                cells.append("%.3f, %.1f MB, %d t" % (med, rss, threads))
            elif tool == "cp":
                cells.append("%.3f (%.2f), %.1f MB" % (med, med / ours if ours > 0 else 0, rss))
            else:
                cells.append("%.3f (%.2f), %.1f MB, %d t" % (med, med / ours if ours > 0 else 0, rss, threads))
            if tool in PEERS and (best is None or med < best):
                best, capped = med, False
        # A peer that was stopped at the cap gives only a lower bound.
        fastest = "%s%.2f" % (">" if capped else "", best / ours) if best is not None and ours > 0 else ""
        floor = results.get("cp")
        over_cp = "%.2f" % (ours / floor[0]) if floor and floor[0] > 0 else ""
        lines.append("| %s | %s | %s | %s | %s |" % (size, name, " | ".join(cells), fastest, over_cp))
    return "\n".join(lines) + "\n"


def output_sizes(rows, sizes):
    """Markdown: the bytes of every tool's output for the jobs in SIZE_JOBS, and their
    ratio to convert's (above 1: the tool's file is larger)."""
    tools = ["convert"] + list(PEERS)
    lines = []
    for size, name, _, _ in rows:
        if name not in SIZE_JOBS or (size, name, "convert") not in sizes:
            continue
        ours = sizes[(size, name, "convert")]
        cells = []
        for tool in tools:
            n = sizes.get((size, name, tool))
            cells.append("" if n is None else "%d" % n if tool == "convert" else "%d (%.3f)" % (n, n / ours))
        lines.append("| %s | %s | %s |" % (size, name, " | ".join(cells)))
    if not lines:
        return ""
    return "\n".join(["", "Output bytes (ratio to convert's):", "", "| size | job | " + " | ".join(tools) + " |",
                      "|---|---|" + "---|" * len(tools)] + lines) + "\n"


if __name__ == "__main__":
    main()
