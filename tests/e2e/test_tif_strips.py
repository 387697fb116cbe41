"""TIFF files stored as one large strip, decoded a row at a time straight from the file:
the same raster as the same picture stored a row a strip (which libtiff decodes), for every
common compression, predictor, byte order and sample layout; cut and damaged strips
refused cleanly; a large picture of one strip converted in little memory."""
import ctypes
import os
import random
import re
import struct
import unittest

from e2e import CONVERT, netpbm_rgb, run, run_convert, tool
from pictures import ConversionTest, read, write
from test_tif import SANITIZED

LARGE_STRIP = 1 << 20


def pnm(magic, w, h, maxval, seed, channels):
    """Mostly noise (so every compression stores more than a megabyte) with smooth patches
    (so LZW builds long strings and the predictor has runs to undo)."""
    rng = random.Random(seed)
    size = 2 if maxval > 255 else 1
    out = bytearray(b"%s\n%d %d\n%d\n" % (magic, w, h, maxval))
    for y in range(h):
        row = bytearray(rng.randbytes(w * channels * size))
        for x in range(w):
            if (x // 53 + y // 31) % 8 == 0:
                for c in range(channels):
                    v = (x * 7 + y * 3 + c * 50) & (maxval if size == 1 else 0xffff)
                    at = (x * channels + c) * size
                    row[at:at + size] = v.to_bytes(size, "big")
        out += row
    return bytes(out)


def palette_ppm(w, h, seed):
    rng = random.Random(seed)
    colours = [bytes(rng.randbytes(3)) for _ in range(200)]
    out = bytearray(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            out += colours[rng.randrange(200) if (x // 41 + y // 17) % 8 else (x + y) % 200]
    return bytes(out)


def strip_byte_counts(path):
    """(file offset of the StripByteCounts value, that count, the struct byte order) of the
    first directory of a file of one strip."""
    d = read(path)
    e = "<" if d[:2] == b"II" else ">"
    at = struct.unpack(e + "I", d[4:8])[0]
    for i in range(struct.unpack(e + "H", d[at:at + 2])[0]):
        entry = at + 2 + 12 * i
        tag, kind, count = struct.unpack(e + "HHI", d[entry:entry + 8])
        if tag == 279:
            assert count == 1 and kind == 4, "one strip, a LONG count"
            return entry + 8, struct.unpack(e + "I", d[entry + 8:entry + 12])[0], e
    raise AssertionError("no StripByteCounts")


def all_strip_byte_counts(path):
    """The stored size of every strip, from tiffinfo's list of strips."""
    text = tool(["tiffinfo", "-s", path]).decode()
    return [int(m) for m in re.findall(r"^\s*\d+: \[\s*\d+,\s*(\d+)\]", text, re.M)]


def libtiff_scanlines(path):
    """Every row as libtiff's TIFFReadScanline gives it, through ctypes."""
    lib = ctypes.CDLL("libtiff.so.6")
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFReadScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
    lib.TIFFScanlineSize.argtypes = [ctypes.c_void_p]
    lib.TIFFScanlineSize.restype = ctypes.c_ssize_t
    lib.TIFFGetField.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    lib.TIFFClose.argtypes = [ctypes.c_void_p]
    lib.TIFFSetWarningHandler.argtypes = [ctypes.c_void_p]
    lib.TIFFSetWarningHandler(None)
    tif = lib.TIFFOpen(path.encode(), b"r")
    assert tif, "libtiff opens the fixture"
    height = ctypes.c_uint32()
    lib.TIFFGetField(tif, 257, ctypes.byref(height))
    line = ctypes.create_string_buffer(lib.TIFFScanlineSize(tif))
    rows = []
    for y in range(height.value):
        assert lib.TIFFReadScanline(tif, line, y, 0) == 1, "libtiff reads row %d" % y
        rows.append(line.raw)
    lib.TIFFClose(tif)
    return rows


def one_strip_grey(w, h, compression, strip):
    """A little-endian 8-bit grey TIFF of one strip of the given stored bytes."""
    entries = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, compression), (262, 3, 1), (273, 4, 8), (277, 3, 1),
               (278, 4, h), (279, 4, len(strip))]
    out = b"II*\0" + struct.pack("<I", 8 + len(strip)) + strip + struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        field = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + field
    return out + b"\0\0\0\0"


class OneLargeStrip(ConversionTest):
    def setUp(self):
        super().setUp()
        sources = {
            "grey8": pnm(b"P5", 1503, 1101, 255, 1, 1),
            "rgb8": pnm(b"P6", 701, 603, 255, 2, 3),
            "grey16": pnm(b"P5", 901, 701, 65535, 3, 1),
            "rgb16": pnm(b"P6", 499, 403, 65535, 4, 3),
        }
        self.bases = []
        for name, data in sources.items():
            write(self.path(name + ".tif"), tool(["pamtotiff", "-truecolor"], stdin=data))
            self.bases.append(name)
        write(self.path("palette.tif"), tool(["pamtotiff"], stdin=palette_ppm(1501, 1103, 5)))
        self.bases.append("palette")
        # Narrow samples packed in bytes, rows ending inside a byte; no predictor for them.
        rng = random.Random(6)
        w, h = 2001, 1201
        write(self.path("grey4.tif"),
              tool(["pamtotiff"], stdin=b"P5\n%d %d\n15\n" % (w, h) + bytes(rng.randrange(16) for _ in range(w * h))))
        w, h = 3001, 3001
        pbm = b"P4\n%d %d\n" % (w, h) + rng.randbytes((w + 7) // 8 * h)
        write(self.path("bilevel.tif"), tool(["pamtotiff"], stdin=pbm))
        self.narrow = ["grey4", "bilevel"]

    def bmp_of(self, name):
        out = self.convert_ok([name, name + ".bmp"], name.upper() + ".BMP")
        return read(out)

    def test_same_raster_as_strips_of_one_row(self):
        for base in self.bases + self.narrow:
            for compression in ["none", "lzw", "lzw:2", "zip", "zip:2", "packbits"]:
                if base in self.narrow and compression.endswith(":2"):
                    continue
                for order in ["-L", "-B"]:
                    with self.subTest(base=base, compression=compression, order=order):
                        one, rows = "one-%s.tif" % base, "rows-%s.tif" % base
                        tool(["tiffcp", order, "-c", compression, "-r", "100000", base + ".tif", one], cwd=self.dir)
                        tool(["tiffcp", order, "-c", compression, "-r", "1", base + ".tif", rows], cwd=self.dir)
                        self.assertGreater(strip_byte_counts(self.path(one))[1], LARGE_STRIP, "fixture")
                        self.assertEqual(self.bmp_of(one), self.bmp_of(rows))

    def test_large_strips_beside_small_ones(self):
        # Two strips of 1000 rows and one of 101: the first two streamed, the last by libtiff.
        write(self.path("tall.tif"), tool(["pamtotiff", "-truecolor"], stdin=pnm(b"P5", 1503, 2101, 255, 8, 1)))
        for compression in ["lzw", "lzw:2", "zip", "packbits"]:
            with self.subTest(compression=compression):
                tool(["tiffcp", "-c", compression, "-r", "1000", "tall.tif", "some.tif"], cwd=self.dir)
                tool(["tiffcp", "-c", compression, "-r", "1", "tall.tif", "rows.tif"], cwd=self.dir)
                sizes = all_strip_byte_counts(self.path("some.tif"))
                self.assertEqual(len(sizes), 3, "fixture")
                self.assertTrue(sizes[0] > LARGE_STRIP and sizes[1] > LARGE_STRIP and sizes[2] < LARGE_STRIP, sizes)
                self.assertEqual(self.bmp_of("some.tif"), self.bmp_of("rows.tif"))

    def test_packbits_runs_across_rows_cut_as_libtiff_cuts_them(self):
        # Random PackBits: runs pass the ends of rows, the rest of a literal run is read as
        # headers, no-op headers come between.
        w, h = 1000, 1100
        write(self.path("runs.tif"), one_strip_grey(w, h, 32773, random.Random(9).randbytes(1200000)))
        expected = b"".join(libtiff_scanlines(self.path("runs.tif")))
        out = self.convert_ok(["runs.tif", "runs.bmp"], "RUNS.BMP")
        self.assertEqual(netpbm_rgb("bmptopnm", out), (w, h, [(v, v, v) for v in expected]))

    def test_cut_and_damaged_strips(self):
        for compression in ["none", "lzw", "lzw:2", "zip", "packbits"]:
            with self.subTest(compression=compression):
                tool(["tiffcp", "-c", compression, "-r", "100000", "grey8.tif", "one.tif"], cwd=self.dir)
                data = bytearray(read(self.path("one.tif")))
                at, count, e = strip_byte_counts(self.path("one.tif"))
                if compression != "none":  # libtiff sets a short count of one plain strip right
                    cut = bytearray(data)
                    cut[at:at + 4] = struct.pack(e + "I", count // 2)
                    write(self.path("cut.tif"), bytes(cut))
                    self.refused(["cut.tif", "cut.bmp"], "CUT.BMP", "Error in Input File")
                rng = random.Random(compression)
                for trial in range(4):
                    bad = bytearray(data)
                    for _ in range(30):
                        bad[rng.randrange(1000, len(data) - 1000)] ^= 1 << rng.randrange(8)
                    write(self.path("bad.tif"), bytes(bad))
                    if os.path.exists(self.path("bad.bmp")):
                        os.remove(self.path("bad.bmp"))
                    status, text, _ = run_convert(["bad.tif", "bad.bmp"], self.dir, timeout=60)
                    # Flipped bits may still decode to some picture; when not, the refusal is clean.
                    self.assertIn(status, (0, 1), text)
                    if status == 1:
                        self.assertIn(b"Error in Input File", text)
                        self.assertFalse(os.path.exists(self.path("bad.bmp")))
                    self.assertNoWorkFiles()


class LittleMemory(ConversionTest):
    def peak_kb(self, args):
        """The converter's peak resident memory, as GNU time measures it."""
        status, _, _ = run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt", CONVERT] + args, self.dir)
        self.assertEqual(status, 0)
        return int(read(self.path("peak.txt")).split()[-1])

    def test_six_thousand_by_four_thousand_of_one_strip(self):
        rng = random.Random(7)
        w, h = 6000, 4000
        noise = rng.randbytes(w * 3 * 64)
        body = b"".join(noise[(y % 64) * w * 3:(y % 64 + 1) * w * 3] for y in range(h))
        write(self.path("big.tif"), tool(["pamtotiff", "-truecolor"], stdin=b"P6\n%d %d\n255\n" % (w, h) + body))
        for compression, stored in [("lzw", LARGE_STRIP), ("packbits", 64 << 20)]:
            with self.subTest(compression=compression):
                tool(["tiffcp", "-c", compression, "-r", str(h), "big.tif", "one.tif"], cwd=self.dir)
                self.assertGreater(strip_byte_counts(self.path("one.tif"))[1], stored, "fixture")
                if os.path.exists(self.path("one.bmp")):
                    os.remove(self.path("one.bmp"))
                peak = self.peak_kb(["one.tif", "one.bmp"])
                if not SANITIZED:  # the sanitizers' own memory is no figure of the program's
                    self.assertLess(peak, 16 << 10)
                bmp = read(self.path("one.bmp"))
                start = struct.unpack("<I", bmp[10:14])[0]
                for y in (0, 1, h - 1):  # bottom-up, blue-green-red
                    stored = bmp[start + (h - 1 - y) * 3 * w:start + (h - y) * 3 * w]
                    rgb = body[y * 3 * w:(y + 1) * 3 * w]
                    self.assertEqual(stored[0::3] + stored[1::3] + stored[2::3], rgb[2::3] + rgb[1::3] + rgb[0::3])


if __name__ == "__main__":
    unittest.main()
