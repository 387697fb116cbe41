"""Truncated and corrupted files: every reader is fed every prefix of a small valid file of
each of its variants, and files whose header fields are set to extreme values (zero and
maximal sizes, depths, counts, offsets beyond the end). Each run must end, within a time
limit, with exit status 1, a message and nothing left behind, or with status 0 and a valid
image: for a prefix, the very image the whole file gives. Damaged files also serve as
palette files of another conversion. The same for flipsplit.

With TRUNCATION_SHARD=k/n (CTest runs n such shards at once) only every n-th file of the
chosen variants, starting at the k-th, and every n-th flipsplit case are checked; each
shard keeps its figures in BUILD_DIR/truncation.d/, and `test_truncation.py --join n` then
writes them, added up, to BUILD_DIR/truncation.txt, as a run without shards does."""
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from e2e import BUILD_DIR, CONVERT, FLIPSPLIT, MAGICK, netpbm_rgb, rgb_of_pnm
from variants import VARIANTS, make_input, ref_fits, reduce, write_pnm

MESSAGES = ("Error in Input File", "Cannot Open Palette File", "Unsupported Input Bit Depth", "CGA Not Supported", "TGA Compression Not Supported",
            "TIF Compression Not Supported.", "Insufficient Base Memory", "Image Too Wide to Convert",
            "16 and 32 bit images can only be written as BMP", "Read Error")
# One variant of each reader per depth and layout (names as in the variants table).
CHOSEN = [("bmp im-bmp3", "bw"), ("bmp im-bmp3", "p4"), ("bmp im-bmp3", "p8"), ("bmp im-bmp3", "rgb"),
          ("bmp im-rle8", "p8"), ("bmp im-os2", "p8"), ("bmp ppmtobmp-os2", "p4"),
          ("gif im", "bw"), ("gif im", "p4"), ("gif im", "p8"), ("gif pamtogif-interlaced", "p4"),
          ("iff ppmtoilbm", "bw"), ("iff ppmtoilbm", "p8"), ("iff ppmtoilbm-byterun1", "p4"),
          ("iff ppmtoilbm-mask", "p4"), ("iff ppmtoilbm-5planes", "p4"), ("iff ppmtoilbm-2planes", "bw"),
          ("iff ppmtoilbm-24", "rgb"), ("iff ppmtoilbm-ham6", "rgb"), ("iff ppmtoilbm-ham8", "rgb"),
          ("gif pil-table-5", "p4"), ("gif pil-table-2", "bw"),
          ("pcx ppmtopcx", "bw"), ("pcx ppmtopcx-planes", "p4"), ("pcx ppmtopcx-packed", "p4"),
          ("pcx ppmtopcx", "p8"), ("pcx ppmtopcx", "rgb"),
          ("tga pamtotga", "p8"), ("tga pamtotga-map15", "p8"), ("tga pamtotga", "rgb"), ("tga pamtotga-grey", "g8"),
          ("tif im", "bw"), ("tif im", "p4"), ("tif im", "p8"), ("tif im", "rgb"), ("tif im-msb", "rgb"),
          ("tif pamtotiff", "g8"),
          ("png im", "bw"), ("png im", "p8"), ("png im", "g4"), ("png im-interlaced", "rgb"), ("png im-rgb16", "rgb"),
          ("png pnmtopng", "g8"), ("png pnmtopng-interlaced", "p4"),
          ("jpg im", "rgb"), ("jpg im-progressive", "rgb"), ("jpg pnmtojpeg", "g8")]
SIZE = (18, 12)  # 216 pixels: room for every colour of the 8-bit forms
TIME_LIMIT = 20
# Every prefix of the headers and palettes, of the last rows and of what follows them, and
# an even spread in between; TRUNCATION_ALL=1 takes every prefix of every file.
ALL_PREFIXES = os.environ.get("TRUNCATION_ALL") == "1"


def prefix_lengths(size):
    if ALL_PREFIXES or size <= 256:
        return list(range(size))
    head, tail = 128, 48
    step = max(1, (size - head - tail) // 60)
    return sorted(set(range(head)) | set(range(head, size - tail, step)) | set(range(size - tail, size)))


def run_convert_once(data, ext, workdir):
    """(status, console text, output pixels or None) of converting data to a BMP."""
    os.makedirs(workdir)
    name = "IN." + ext
    with open(os.path.join(workdir, name), "wb") as f:
        f.write(data)
    try:
        p = subprocess.run([CONVERT, name, "OUT.BMP"], cwd=workdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return "hang", "", None, []
    text = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    left = sorted(n for n in os.listdir(workdir) if n != name)
    with open(os.path.join(workdir, name), "rb") as f:
        if f.read() != data:
            left.append("(the input changed)")
    pixels = None
    if p.returncode == 0 and left == ["OUT.BMP"]:
        try:
            pixels = netpbm_rgb("bmptopnm", os.path.join(workdir, "OUT.BMP"))
        except AssertionError:
            pixels = "undecodable"
    shutil.rmtree(workdir, ignore_errors=True)
    return p.returncode, text, pixels, left


def run_with_palette_file(data, ext, picture, workdir):
    """(status, console text, output pixels or None) of converting a good picture to 8 bits
    with the palette of the file given as data."""
    os.makedirs(workdir)
    name = "PAL." + ext
    with open(os.path.join(workdir, name), "wb") as f:
        f.write(data)
    shutil.copy(picture, os.path.join(workdir, "IN.BMP"))
    try:
        p = subprocess.run([CONVERT, "IN.BMP", "OUT.BMP", "BITS", "8", "PALETTE", "FILE", name], cwd=workdir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return "hang", "", None, []
    text = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    left = sorted(n for n in os.listdir(workdir) if n not in (name, "IN.BMP"))
    pixels = None
    if p.returncode == 0 and left == ["OUT.BMP"]:
        try:
            pixels = netpbm_rgb("bmptopnm", os.path.join(workdir, "OUT.BMP"))
        except AssertionError:
            pixels = "undecodable"
    shutil.rmtree(workdir, ignore_errors=True)
    return p.returncode, text, pixels, left


def verdict(result, expected_pixels):
    """None when the run answered soundly; otherwise what was wrong."""
    status, text, pixels, left = result
    if status == "hang":
        return "no end within %d s" % TIME_LIMIT
    if status == 1:
        if left:
            return "status 1 left %s" % left
        if not any(m in text for m in MESSAGES):
            return "status 1 without a message: %r" % text[-200:]
        return None
    if status != 0:
        return "status %s: %s" % (status, text[-400:])
    if left != ["OUT.BMP"]:
        return "status 0 left %s" % left
    if pixels == "undecodable":
        return "status 0 with an output no decoder reads"
    if expected_pixels is not None and pixels != expected_pixels:
        return "status 0 with an image other than the whole file's"
    return None


TABLE = os.path.join(BUILD_DIR, "truncation.txt")
SHARD_DIR = os.path.join(BUILD_DIR, "truncation.d")
# The figures, in the order they are written: key, the line's form with its counts.
FIGURES = [("prefixes", "TRUNCATION: %d prefixes of %d files, %d unsound"),
           ("headers", "HEADER FIELDS: %d corrupted files, %d unsound"),
           ("palettes", "PALETTE FILES: %d damaged files, %d unsound")]


def shard():
    """(k, n) of TRUNCATION_SHARD=k/n, counting k from 1; (1, 1) without it."""
    text = os.environ.get("TRUNCATION_SHARD", "")
    if not text:
        return 1, 1
    k, n = (int(v) for v in text.split("/"))
    if not 1 <= k <= n:
        raise ValueError("TRUNCATION_SHARD %r: k must be 1..n" % text)
    return k, n


def in_shard(index):
    k, n = shard()
    return index % n == k - 1


def shard_path(k, n):
    return os.path.join(SHARD_DIR, "shard-%dof%d.json" % (k, n))


def report(key, *counts):
    """Prints a figure and keeps it beside the build for scripts/test.sh; a shard keeps
    its counts for the join."""
    line = dict(FIGURES)[key] % counts
    print("\n" + line)
    k, n = shard()
    if n == 1:
        with open(TABLE, "a") as f:
            f.write(line + "\n")
        return
    os.makedirs(SHARD_DIR, exist_ok=True)
    figures = {}
    if os.path.exists(shard_path(k, n)):
        with open(shard_path(k, n)) as f:
            figures = json.load(f)
    figures[key] = counts
    with open(shard_path(k, n), "w") as f:
        json.dump(figures, f)


def join(n):
    """Adds up the figures of shards 1..n into truncation.txt; false when one is missing."""
    shards = []
    for k in range(1, n + 1):
        if not os.path.exists(shard_path(k, n)):
            sys.stderr.write("truncation: shard %d of %d left no figures (%s)\n" % (k, n, shard_path(k, n)))
            return False
        with open(shard_path(k, n)) as f:
            shards.append(json.load(f))
    lines = []
    for key, form in FIGURES:
        missing = [k + 1 for k, figures in enumerate(shards) if key not in figures]
        if missing:
            sys.stderr.write("truncation: shards %s left no %s figures\n" % (missing, key))
            return False
        lines.append(form % tuple(sum(column) for column in zip(*(figures[key] for figures in shards))))
    with open(TABLE, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    sys.stderr.write("".join(line + "\n" for line in lines))
    return True


def workers():
    return max(2, min(4, (os.cpu_count() or 2) // (2 * shard()[1])))


def tiff_entries(data):
    """{tag: (offset of the entry, type)} of the first directory of a TIFF file."""
    order = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    entries = {}
    for k in range(count):
        at = ifd + 2 + 12 * k
        tag, kind = struct.unpack(order + "HH", data[at:at + 4])
        entries[tag] = (at, kind)
    return order, ifd, entries


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


def header_cases(fmt, data):
    """(description, bytes) of the file with one header field set to an extreme value."""
    cases = []

    def field(name, offset, code, values):
        for v in values:
            if offset + struct.calcsize(code) <= len(data):
                cases.append(("%s=%d" % (name, v), patched(data, offset, code, v)))

    end = len(data)
    if fmt == "BMP":
        field("offset", 10, "<I", [0, 13, end, end + 1000, 0xFFFFFFFF])
        field("headersize", 14, "<I", [0, 12, 41, 108, 0xFFFFFFFF])
        field("width", 18, "<i", [0, -1, 1, 32767, 65535, 0x7FFFFFFF, -0x80000000])
        field("height", 22, "<i", [0, -1, -12, 32767, 65535, 0x7FFFFFFF])
        field("planes", 26, "<H", [0, 2, 0xFFFF])
        field("bits", 28, "<H", [0, 2, 3, 5, 16, 32, 255, 0xFFFF])
        field("compression", 30, "<I", [1, 2, 3, 4, 0xFFFFFFFF])
        field("colours", 46, "<I", [1, 257, 0xFFFF, 0xFFFFFFFF])
    elif fmt == "GIF":
        field("screenwidth", 6, "<H", [0, 1, 0xFFFF])
        field("screenheight", 8, "<H", [0, 0xFFFF])
        field("flags", 10, "B", [0, 0x07, 0x80, 0x81, 0xF7, 0xFF])
        table = 3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0
        d = 13 + table
        while d < end and data[d] == 0x21:  # skip extensions to the image descriptor
            d += 2
            while d < end and data[d]:
                d += data[d] + 1
            d += 1
        field("left", d + 1, "<H", [1, 0xFFFF])
        field("imagewidth", d + 5, "<H", [0, 1, 0xFFFF])
        field("imageheight", d + 7, "<H", [0, 0xFFFF])
        field("imageflags", d + 9, "B", [0x40, 0x80, 0x87, 0xC7, 0xFF])
        field("codesize", d + 10, "B", [0, 1, 2, 9, 11, 12, 255])
        field("firstblock", d + 11, "B", [0, 1, 255])
    elif fmt == "LBM":
        field("formsize", 4, ">I", [0, 4, 0xFFFFFFFF])
        field("bmhdsize", 16, ">I", [0, 4, 0x7FFFFFFF, 0xFFFFFFFF])
        field("width", 20, ">H", [0, 1, 0x7FFF, 0xFFFF])
        field("height", 22, ">H", [0, 0x7FFF, 0xFFFF])
        field("planes", 28, "B", [0, 2, 3, 9, 16, 24, 32, 255])
        field("masking", 29, "B", [1, 2, 3, 255])
        field("compression", 30, "B", [1, 2, 255])
        for chunk in (b"CMAP", b"BODY"):
            at = data.find(chunk)
            if at > 0:
                field(chunk.decode().lower() + "size", at + 4, ">I", [0, 1, 3, 769, 0x7FFFFFFF, 0xFFFFFFFF])
        at = data.find(b"CAMG")
        if at > 0:  # the display mode: Extra-Half-Brite, hold-and-modify, both, all bits
            field("camg", at + 8, ">I", [0, 0x80, 0x800, 0x880, 0xFFFFFFFF])
    elif fmt == "PCX":
        field("version", 1, "B", [0, 1, 3, 255])
        field("encoding", 2, "B", [0, 2, 255])
        field("bits", 3, "B", [0, 2, 3, 16, 24, 255])
        field("xmin", 4, "<H", [1, 0xFFFF])
        field("ymin", 6, "<H", [0xFFFF])
        field("xmax", 8, "<H", [0, 0x7FFF, 0xFFFF])
        field("ymax", 10, "<H", [0x7FFF, 0xFFFF])
        field("planes", 65, "B", [0, 2, 3, 5, 255])
        field("bytesperline", 66, "<H", [0, 1, 0x7FFF, 0xFFFF])
        if end > 769:
            field("palettemark", end - 769, "B", [0, 11])
    elif fmt == "TGA":
        field("idlength", 0, "B", [1, 255])
        field("maptype", 1, "B", [0, 1, 2, 255])
        field("type", 2, "B", [0, 1, 2, 3, 4, 9, 10, 11, 255])
        field("mapfirst", 3, "<H", [1, 255, 0xFFFF])
        field("maplength", 5, "<H", [0, 1, 257, 0xFFFF])
        field("mapbits", 7, "B", [0, 8, 15, 16, 32, 255])
        field("width", 12, "<H", [0, 1, 0x7FFF, 0xFFFF])
        field("height", 14, "<H", [0, 0x7FFF, 0xFFFF])
        field("depth", 16, "B", [0, 1, 4, 8, 15, 16, 32, 255])
        field("descriptor", 17, "B", [0x10, 0x20, 0x30, 0xFF])
    elif fmt == "TIF":
        order, ifd, entries = tiff_entries(data)
        field("directory", 4, order + "I", [0, 3, end, 0xFFFFFFFF])
        field("entries", ifd, order + "H", [0, 1, 0xFFFF])
        field("magic", 2, order + "H", [0, 43])
        for tag, name, values in [(256, "width", [0, 1, 0x7FFF, 0xFFFF]), (257, "height", [0, 0xFFFF]),
                                  (258, "bits", [0, 2, 3, 16, 0xFFFF]), (259, "compression", [2, 5, 0xFFFF]),
                                  (262, "photometric", [0, 1, 4, 0xFFFF]), (273, "stripoffset", [0, end, 0xFFFF]),
                                  (277, "samples", [0, 2, 4, 0xFFFF]), (284, "planar", [2]),
                                  (320, "colormap", [0, end, 0xFFFF])]:
            if tag in entries:
                at, kind = entries[tag]
                code = order + ("H" if kind == 3 and tag != 320 else "I")
                field(name, at + 8, code, values)
                field(name + "count", at + 4, order + "I", [0, 0x7FFFFFFF])
                field(name + "type", at + 2, order + "H", [0, 1, 4, 13, 0xFFFF])
    elif fmt == "PNG":
        def ihdr_field(name, offset, code, values):
            # With the chunk's CRC made right again, so that the field itself is judged.
            for v in values:
                bad = bytearray(patched(data, offset, code, v))
                struct.pack_into(">I", bad, 29, zlib.crc32(bytes(bad[12:29])) & 0xFFFFFFFF)
                cases.append(("%s=%d" % (name, v), bytes(bad)))
        ihdr_field("width", 16, ">I", [0, 1, 32767, 32768, 0x7FFFFFFF, 0xFFFFFFFF])
        ihdr_field("height", 20, ">I", [0, 1, 32767, 32768, 0x7FFFFFFF])
        ihdr_field("depth", 24, "B", [0, 1, 2, 3, 4, 8, 16, 255])
        ihdr_field("colourtype", 25, "B", [0, 1, 2, 3, 4, 5, 6, 255])
        ihdr_field("interlace", 28, "B", [0, 1, 2])
        field("ihdrlength", 8, ">I", [0, 12, 0x7FFFFFFF, 0xFFFFFFFF])
        for chunk in (b"PLTE", b"IDAT"):
            at = data.find(chunk)
            if at > 0:
                field(chunk.decode().lower() + "length", at - 4, ">I", [0, 1, 3, 0x7FFFFFFF, 0xFFFFFFFF])
    elif fmt == "JPG":
        frame = max(data.find(b"\xff\xc0"), data.find(b"\xff\xc2"))
        field("framelength", frame + 2, ">H", [0, 2, 8, 0xFFFF])
        field("precision", frame + 4, "B", [0, 1, 12, 16, 255])
        field("height", frame + 5, ">H", [0, 1, 0xFFFF])
        field("width", frame + 7, ">H", [0, 1, 10923, 0x7FFF, 0xFFFF])
        field("components", frame + 9, "B", [0, 2, 4, 255])
        field("sampling", frame + 11, "B", [0, 0x11, 0x44, 0x55, 0xFF])
        field("table", frame + 12, "B", [3, 4, 255])
        for marker, name in ((b"\xff\xdb", "quantisation"), (b"\xff\xc4", "huffman"), (b"\xff\xda", "scan")):
            at = data.find(marker)
            if at > 0:
                field(name + "length", at + 2, ">H", [0, 2, 3, 0xFFFF])
                field(name + "first", at + 4, "B", [0, 0x0F, 0x1F, 0xFF])
    return cases


class Truncation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shard()[1] == 1 and os.path.exists(TABLE):
            os.remove(TABLE)
        # Thousands of short runs: in memory where the machine has it.
        cls.root = tempfile.mkdtemp(prefix="imagetools-truncation-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        ppm = subprocess.run([MAGICK, "rose:", "-resize", "%dx%d!" % SIZE, "-depth", "8", "ppm:-"],
                             stdout=subprocess.PIPE, check=True).stdout
        w, h, px = rgb_of_pnm(ppm)
        cls.files = []
        cls.expected = [chosen for i, chosen in enumerate(CHOSEN) if in_shard(i)]
        for variant, ext, ref, command, *_ in VARIANTS:
            if (variant, ref) not in cls.expected or not ref_fits(ref, w * h):
                continue
            ext_ref = {"bw": "pbm", "g8": "pgm", "g4": "pgm"}.get(ref, "ppm")
            write_pnm(os.path.join(cls.root, "pic_%s.%s" % (ref, ext_ref)), w, reduce(px, ref), ref)
            work = os.path.join(cls.root, "%s_%s" % (variant.replace(" ", "_"), ref))
            with open(make_input(work, "pic", ref, ext, command, w, h), "rb") as f:
                cls.files.append(("%s %s" % (variant, ref), ext, f.read()))
            shutil.rmtree(work)
        cls.pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers())

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_every_prefix_of_every_variant(self):
        self.assertEqual(len(self.files), len(self.expected), "a chosen variant is missing from the variants table")
        problems = []
        runs = 0
        for k, (name, ext, data) in enumerate(self.files):
            whole = run_convert_once(data, ext, os.path.join(self.root, "whole%d" % k))
            self.assertEqual(whole[0], 0, "%s: the whole file does not convert: %s" % (name, whole[1]))
            futures = {n: self.pool.submit(run_convert_once, data[:n], ext, os.path.join(self.root, "p%d_%d" % (k, n)))
                       for n in prefix_lengths(len(data))}
            runs += len(futures)
            for n, future in futures.items():
                problem = verdict(future.result(), whole[2])
                if problem:
                    problems.append("%s, first %d of %d bytes: %s" % (name, n, len(data), problem))
        report("prefixes", runs, len(self.files), len(problems))
        self.assertEqual(problems, [], "\n".join(problems[:30]))

    def test_extreme_header_fields(self):
        problems = []
        runs = 0
        seen = set()
        for k, (name, ext, data) in enumerate(self.files):
            cases = header_cases(ext, data)
            self.assertTrue(cases, name)
            futures = [(label, self.pool.submit(run_convert_once, bad, ext, os.path.join(self.root, "h%d_%d" % (k, i))))
                       for i, (label, bad) in enumerate(cases)]
            runs += len(futures)
            for label, future in futures:
                result = future.result()
                seen.add(result[0])
                problem = verdict(result, None)
                if problem:
                    problems.append("%s, %s: %s" % (name, label, problem))
        report("headers", runs, len(problems))
        self.assertEqual(problems, [], "\n".join(problems[:30]))
        self.assertIn(1, seen)

    def test_damaged_files_as_palette_files(self):
        picture = os.path.join(self.root, "GOOD.BMP")
        subprocess.run([MAGICK, "rose:", "-resize", "13x7!", "-type", "TrueColor", "-compress", "None",
                        "BMP3:" + picture], check=True)
        problems = []
        runs = 0
        for k, (name, ext, data) in enumerate(self.files):
            damaged = [("first %d bytes" % n, data[:n]) for n in range(0, len(data), 16)]
            damaged += header_cases(ext, data)[::3]
            futures = [(label, self.pool.submit(run_with_palette_file, bad, ext, picture,
                                                os.path.join(self.root, "f%d_%d" % (k, i))))
                       for i, (label, bad) in enumerate(damaged)]
            runs += len(futures)
            for label, future in futures:
                problem = verdict(future.result(), None)
                if problem:
                    problems.append("%s, %s: %s" % (name, label, problem))
        report("palettes", runs, len(problems))
        self.assertEqual(problems, [], "\n".join(problems[:30]))


def animation(frames, height, width, palette, pixels):
    return b"CMF FILE V1\0" + struct.pack(">HBBH", frames, height, width, 100) + b"\0" * 5 + palette + pixels


class FlipsplitTruncation(unittest.TestCase):
    def run_flipsplit(self, data):
        d = tempfile.mkdtemp(prefix="imagetools-flip-")
        try:
            with open(os.path.join(d, "IN.CMF"), "wb") as f:
                f.write(data)
            try:
                p = subprocess.run([FLIPSPLIT, "IN.CMF"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=TIME_LIMIT)
            except subprocess.TimeoutExpired:
                return "no end"
            text = p.stdout.decode(errors="replace")
            frames = sorted(n for n in os.listdir(d) if n != "IN.CMF")
            if p.returncode not in (0, 1):
                return "status %d: %s" % (p.returncode, p.stderr.decode(errors="replace")[-300:])
            if p.returncode == 1 and "Error in Input File" not in text:
                return "status 1 without a message: %r" % text[-200:]
            for n in frames:  # every frame written is a whole GIF
                if subprocess.run(["giftopnm", os.path.join(d, n)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    return "%s is not a valid GIF" % n
            return None
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_prefixes_and_extreme_headers(self):
        palette = bytes((i * 3 + k) % 64 for i in range(256) for k in range(3))
        whole = animation(3, 3, 5, palette, bytes(range(45)))
        cases = [("first %d bytes" % n, whole[:n]) for n in range(len(whole))]
        cases += [("frames %d, %dx%d" % (f, w, h), animation(f, h, w, palette, bytes(range(45))))
                  for f in (0, 1, 0xFFFF) for w, h in ((0, 3), (5, 0), (255, 255), (1, 1))]
        cases.append(("palette of zeros", animation(1, 2, 2, bytes(768), bytes(4))))
        cases = [case for i, case in enumerate(cases) if in_shard(i)]
        self.assertTrue(cases)
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers()) as pool:
            results = list(pool.map(lambda c: (c[0], self.run_flipsplit(c[1])), cases))
        problems = ["%s: %s" % (label, p) for label, p in results if p]
        self.assertEqual(problems, [], "\n".join(problems[:30]))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--join":
        sys.exit(0 if join(int(sys.argv[2])) else 1)
    unittest.main()
