"""Helpers for the end-to-end tests: run the built programs in a scratch directory and
decode images with independent tools (netpbm, ImageMagick, PIL)."""
import os
import pty
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD_DIR = os.environ.get("BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
CONVERT = os.path.abspath(os.path.join(BUILD_DIR, "convert"))
FLIPSPLIT = os.path.abspath(os.path.join(BUILD_DIR, "flipsplit"))
# Under the sanitizers a report must not pass for the programs' own exit status 1.
os.environ.setdefault("ASAN_OPTIONS", "exitcode=86:detect_leaks=1")
os.environ.setdefault("UBSAN_OPTIONS", "exitcode=86:halt_on_error=1:print_stacktrace=1")
MAGICK = "/usr/bin/convert"  # ImageMagick by full path: our program has the same name
IDENTIFY = "/usr/bin/identify"
# Files other programs wrote: the team's shared folder, shared/cases/real in the nearest
# directory above the repository that has one (a worktree may sit a level deeper than the
# main checkout), unless REAL_FILES names another folder. scripts/test.sh fails when the
# folder is there and a test that needs it skipped; such skips give REAL_FILES_MISSING.


def shared_real_files(start):
    here = os.path.abspath(start)
    beside = os.path.join(os.path.dirname(here), "shared", "cases", "real")
    while os.path.dirname(here) != here:
        here = os.path.dirname(here)
        if os.path.isdir(os.path.join(here, "shared", "cases", "real")):
            return os.path.join(here, "shared", "cases", "real")
    return beside


REAL_FILES = os.environ.get("REAL_FILES") or shared_real_files(SOURCE_DIR)
REAL_FILES_MISSING = "no folder of real files at %s (REAL_FILES)" % REAL_FILES


def run(args, cwd, stdin=b"", timeout=120):
    """Runs a command; returns (exit status, stdout bytes, stderr bytes)."""
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def run_convert(args, cwd, stdin=b"", timeout=120):
    return run([CONVERT] + list(args), cwd, stdin, timeout)


def run_on_terminal(args, cwd, keys=b"", timeout=120):
    """Runs convert with standard input on a pseudo-terminal where `keys` were typed before
    it started (a key pressed during a run only counts from a terminal); returns
    (exit status, stdout bytes)."""
    master, slave = pty.openpty()
    try:
        os.write(master, keys)
        p = subprocess.run([CONVERT] + list(args), cwd=cwd, stdin=slave, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout
    finally:
        os.close(slave)
        os.close(master)


def tool(args, cwd=None, stdin=None):
    """Runs an oracle tool that must succeed; returns its stdout."""
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if p.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), p.stderr.decode(errors="replace")))
    return p.stdout


def parse_pnm(data):
    """(width, height, maxval, channels, bytes) of a binary P5/P6 netpbm image."""
    fields = []
    i = 0
    magic = data[0:2]
    i = 2
    while len(fields) < 3:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    i += 1
    w, h, maxval = fields
    channels = 3 if magic == b"P6" else 1
    return w, h, maxval, channels, data[i:i + w * h * channels]


def rgb_of_pnm(data):
    """(width, height, list of (r, g, b)) from P5/P6 data with maxval 255 (or 1 for P4-converted)."""
    w, h, maxval, channels, raw = parse_pnm(data)
    px = []
    for k in range(w * h):
        if channels == 3:
            r, g, b = raw[3 * k], raw[3 * k + 1], raw[3 * k + 2]
        else:
            r = g = b = raw[k]
        if maxval != 255:
            r, g, b = (r * 255 // maxval, g * 255 // maxval, b * 255 // maxval)
        px.append((r, g, b))
    return w, h, px


def netpbm_rgb(decoder, path, extra=()):
    """Decodes with a netpbm decoder (e.g. bmptopnm) to RGB pixels, through pnmtoplainpnm-free ppm."""
    pnm = tool([decoder] + list(extra) + [path])
    ppm = tool(["pamtopnm"], stdin=pnm) if pnm[:2] == b"P7" else pnm
    ppm = tool(["ppmtoppm"], stdin=ppm) if ppm[:2] in (b"P4", b"P1", b"P5", b"P2", b"P3") else ppm
    return rgb_of_pnm(ppm)


def magick_rgb(path):
    """Decodes with ImageMagick to RGB pixels."""
    return rgb_of_pnm(tool([MAGICK, path, "-depth", "8", "ppm:-"]))


def pil_rgb(path):
    from PIL import Image
    im = Image.open(path).convert("RGB")
    return im.width, im.height, list(im.getdata())


class ScratchTest(unittest.TestCase):
    """Each test runs in a fresh directory of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="imagetools-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertNoWorkFiles(self):
        """No work file or unfinished output: nothing named like the old work files, and no
        hidden file (the unique names a run uses where the file system has no anonymous files)."""
        left = [n for n in os.listdir(self.dir) if n.lower().startswith("c2.$$") or n.startswith(".")]
        self.assertEqual(left, [], "work files left behind")
