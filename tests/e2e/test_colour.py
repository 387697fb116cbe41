"""Depth and palette changes end to end: BMP files made by ImageMagick (or byte by byte
where the palette must be exact) go through build/convert with every palette kind, with
and without dithering; the output is decoded with netpbm's bmptopnm and compared with an
independent model of the colour rules (tests/support/colour_model.py)."""
import os
import random
import struct
import unittest

from colour_model import VGA, Chooser, model, optimised_palette, write_ppm
from e2e import MAGICK, ScratchTest, netpbm_rgb, run_convert, tool


def write_bmp8(path, width, indexes, palette):
    """A stored 8-bit BMP with exactly the 256 palette entries given."""
    height = len(indexes) // width
    row = (width + 3) & ~3
    data = b"".join(bytes(indexes[y * width:(y + 1) * width]) + b"\0" * (row - width) for y in reversed(range(height)))
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(pal)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(data), 2835, 2835, 256, 0))
        f.write(pal + data)


def bmp_palette(path):
    """The colour table of a BMP with a 40-byte header, as (r, g, b), padded to 256 entries."""
    with open(path, "rb") as f:
        head = f.read(54)
        bits, used = struct.unpack("<H", head[28:30])[0], struct.unpack("<I", head[46:50])[0]
        n = used or (1 << bits)
        raw = f.read(4 * n)
    return [(raw[4 * i + 2], raw[4 * i + 1], raw[4 * i]) for i in range(n)]


def bmp_bits(path):
    with open(path, "rb") as f:
        return struct.unpack("<H", f.read(30)[28:30])[0]


W, H = 13, 7  # non-square, odd width: padding bits in 1- and 4-bit rows


class ColourTest(ScratchTest):
    def setUp(self):
        super().setUp()
        rnd = random.Random(5)
        # 24-bit source: smooth ramps with noise, a few exact VGA and grey colours.
        self.rgb = []
        for y in range(H):
            for x in range(W):
                self.rgb.append(((x * 19 + rnd.randrange(40)) % 256, (y * 37 + rnd.randrange(40)) % 256,
                                 (x * y * 5 + rnd.randrange(60)) % 256))
        self.rgb[0], self.rgb[1], self.rgb[W] = (255, 255, 255), (0, 0, 0), (128, 128, 128)
        write_ppm(self.path("in.ppm"), W, self.rgb)
        tool([MAGICK, self.path("in.ppm"), "-compress", "None", "BMP3:" + self.path("in24.bmp")])
        # 8-bit source: 40 colours, stored rows.
        rnd_colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(40)]
        self.rgb8 = [rnd_colours[(i * 7) % 40] for i in range(W * H)]
        write_ppm(self.path("in8.ppm"), W, self.rgb8)
        tool([MAGICK, self.path("in8.ppm"), "+dither", "-type", "Palette", "-compress", "None",
              "BMP3:" + self.path("in8.bmp")])
        self.assertEqual(bmp_bits(self.path("in8.bmp")), 8)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("in8.bmp"))[2], self.rgb8)
        # Palette file: 256 distinct colours from ImageMagick, order as it chose.
        pal_pixels = [((i * 53) % 256, (i * 101 + 7) % 256, (255 - i * 3) % 256) for i in range(256)]
        write_ppm(self.path("pal.ppm"), 16, pal_pixels)
        tool([MAGICK, self.path("pal.ppm"), "+dither", "-type", "Palette", "-compress", "None",
              "BMP3:" + self.path("pal.bmp")])
        self.file_palette = bmp_palette(self.path("pal.bmp"))
        self.assertEqual(len(self.file_palette), 256)

    def expected(self, source, bits, kind, dither):
        if bits == 24:
            return list(source)
        if bits == 1:
            return model(source, W, Chooser(1, None, None), dither)
        if bits == 8:
            palette, rule = {
                "gray": ([(i, i, i) for i in range(256)], "grey8"),
                "vga": (VGA, "vga8"),
                "file": (self.file_palette, None),
                "optimize": (optimised_palette(source), None),
                "original": (optimised_palette(source), None),
            }[kind]
        else:
            palette, rule = {
                "gray": ([(17 * i,) * 3 for i in range(16)], "grey4"),
                "vga": (VGA[:16], None),
                "file": (self.file_palette[:16], None),
                "optimize": (VGA[:16], None),
                "original": (VGA[:16], None),
            }[kind]
        return model(source, W, Chooser(bits, palette, rule), dither)

    def convert(self, source, bits, kind, dither):
        out = "%s%d%s%d.bmp" % (source[2], bits, kind[:3], dither)  # a DOS name
        args = [source, out, "bits", str(bits), "palette", kind]
        if kind == "file":
            args[-1:] = ["file", "pal.bmp"]
        if dither:
            args.append("dither")
        status, stdout, _ = run_convert(args, self.dir, stdin=b"")
        self.assertEqual(status, 0, stdout)
        self.assertTrue(os.path.exists(self.path(out.upper())) or os.path.exists(self.path(out)), stdout)
        path = self.path(out) if os.path.exists(self.path(out)) else self.path(out.upper())
        return path, stdout

    def test_depth_and_palette_changes(self):
        cases = [("in24.bmp", bits, kind, dither)
                 for bits in (8, 4) for kind in ("original", "gray", "vga", "optimize", "file") for dither in (0, 1)]
        cases += [("in24.bmp", 1, "original", d) for d in (0, 1)]
        cases += [("in8.bmp", bits, kind, dither)
                  for bits in (4, 1) for kind in ("original", "gray", "vga", "file") for dither in (0, 1)]
        cases += [("in8.bmp", 24, kind, 0) for kind in ("original", "vga")]
        cases += [("in8.bmp", 8, kind, d) for kind in ("gray", "vga", "file") for d in (0, 1)]
        for source, bits, kind, dither in cases:
            with self.subTest(source=source, bits=bits, kind=kind, dither=dither):
                path, stdout = self.convert(source, bits, kind, dither)
                self.assertEqual(bmp_bits(path), bits, stdout)
                width, height, got = netpbm_rgb("bmptopnm", path)
                self.assertEqual((width, height), (W, H))
                pixels = self.rgb if source == "in24.bmp" else self.rgb8
                self.assertEqual(got, self.expected(pixels, bits, kind, dither))
        self.assertNoWorkFiles()

    def test_eight_bits_with_its_own_palette_stay_as_they_are(self):
        path, _ = self.convert("in8.bmp", 8, "original", 1)
        self.assertEqual(netpbm_rgb("bmptopnm", path)[2], self.rgb8)
        self.assertEqual(bmp_palette(path), bmp_palette(self.path("in8.bmp")))

    def test_vga_table_and_a_file_holding_the_vga_colours_differ(self):
        # (0,0,208): the built-in table measures from 17*13 = 221 and takes (0,0,252); the
        # search measures from 208 and takes (0,0,168).
        pixels = [(0, 0, 208), (0, 0, 215), (20, 20, 20), (0, 0, 0), (255, 255, 255)] * 3
        write_ppm(self.path("v.ppm"), 5, pixels)
        tool([MAGICK, self.path("v.ppm"), "-compress", "None", "BMP3:" + self.path("v.bmp")])
        write_bmp8(self.path("vgapal.bmp"), 1, [0], VGA)
        run_convert(["v.bmp", "vga.bmp", "bits", "8", "palette", "vga"], self.dir)
        run_convert(["v.bmp", "file.bmp", "bits", "8", "palette", "file", "vgapal.bmp"], self.dir)
        by_table = netpbm_rgb("bmptopnm", self.path("VGA.BMP"))[2]
        by_search = netpbm_rgb("bmptopnm", self.path("FILE.BMP"))[2]
        self.assertEqual(by_table[0], (0, 0, 252))
        self.assertEqual(by_search[0], (0, 0, 168))
        self.assertEqual(by_table[3:5], [(0, 0, 0), (252, 252, 252)])
        self.assertEqual(by_search[3:5], [(0, 0, 0), (252, 252, 252)])


if __name__ == "__main__":
    unittest.main()
