"""Depth and palette changes end to end: BMP files made by ImageMagick (or byte by byte
where the palette must be exact) go through build/convert with every palette kind, with
and without dithering; the output is decoded with netpbm's bmptopnm and compared with an
independent model of the colour rules (tests/support/colour_model.py)."""
import os
import random
import struct
import unittest

from colour_model import VGA, Chooser, convert_colours, model, optimised_palette, write_ppm
from e2e import MAGICK, ScratchTest, netpbm_rgb, run_convert, tool
from pictures import read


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
        by_table = netpbm_rgb("bmptopnm", self.path("vga.bmp"))[2]
        by_search = netpbm_rgb("bmptopnm", self.path("file.bmp"))[2]
        self.assertEqual(by_table[0], (0, 0, 252))
        self.assertEqual(by_search[0], (0, 0, 168))
        self.assertEqual(by_table[3:5], [(0, 0, 0), (252, 252, 252)])
        self.assertEqual(by_search[3:5], [(0, 0, 0), (252, 252, 252)])


def gif_palette(path):
    with open(path, "rb") as f:
        data = f.read()
    n = 2 << (data[10] & 7)
    return [tuple(data[13 + 3 * i:16 + 3 * i]) for i in range(n)] if data[10] & 0x80 else []


def ilbm_palette(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"CMAP")
    size = struct.unpack(">I", data[at + 4:at + 8])[0]
    return [tuple(data[at + 8 + k:at + 11 + k]) for k in range(0, size - 2, 3)]


def pcx_palette(path):
    with open(path, "rb") as f:
        data = f.read(64)
    return [tuple(data[16 + 3 * i:19 + 3 * i]) for i in range(16)]


def tif_palette(path):
    from PIL import Image
    with Image.open(path) as im:
        flat = im.getpalette()[:48]
    return [tuple(flat[k:k + 3]) for k in range(0, len(flat), 3)]


def png_palette(path):
    from PIL import Image
    with Image.open(path) as im:
        flat = im.getpalette()
    return [tuple(flat[k:k + 3]) for k in range(0, len(flat), 3)]


def tga_file(path, image_type, depth, width, pixels, colour_map=()):
    """An uncompressed TGA, bottom row first; a colour map of 24-bit entries from entry 0."""
    height = len(pixels) // width
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if colour_map else 0, image_type, 0, len(colour_map),
                       24 if colour_map else 0, 0, 0, width, height, depth, 0)
    cmap = b"".join(bytes((b, g, r)) for r, g, b in colour_map)
    rows = b"".join(bytes(pixels[y * width:(y + 1) * width]) for y in reversed(range(height)))
    with open(path, "wb") as f:
        f.write(head + cmap + rows)


class PaletteFiles(ScratchTest):
    """Every palette file sets the entries it holds and leaves the others as the input has
    them (the PCX reader alone clears all 256 first); a grey file gives its grey ramp; a
    file without a palette stops the run before anything is written."""

    def setUp(self):
        super().setUp()
        rnd = random.Random(9)
        # An 8-bit input whose 256 entries are all different and all used.
        self.own = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(256)]
        self.w = 16
        self.indexes = list(range(256))
        write_bmp8(self.path("in.bmp"), self.w, self.indexes, self.own)
        self.pixels = [self.own[i] for i in self.indexes]
        # 16 colours for the palette files, drawn as a 4 x 4 picture.
        self.sixteen = [((i * 83) % 256, (i * 29 + 100) % 256, (255 - i * 16) % 256) for i in range(16)]
        write_ppm(self.path("q.ppm"), 4, self.sixteen)

    def run_with(self, name, bits=8):
        if os.path.exists(self.path("out.bmp")):
            os.remove(self.path("out.bmp"))
        status, out, _ = run_convert(["in.bmp", "out.bmp", "bits", str(bits), "palette", "file", name], self.dir)
        return status, out

    def check(self, name, taken, bits=8):
        status, out = self.run_with(name, bits)
        self.assertEqual(status, 0, out)
        self.assertNoWorkFiles()
        got = netpbm_rgb("bmptopnm", self.path("out.bmp"))[2]
        self.assertEqual(got, convert_colours(self.pixels, self.w, 8, bits, kind="file", file_palette=taken))

    def test_sixteen_colour_files_of_every_format(self):
        q = self.path("q.ppm")
        tool([MAGICK, q, "+dither", "-type", "Palette", "-colors", "16", "-compress", "None", "BMP3:" + self.path("p4.bmp")])
        tool([MAGICK, q, "+dither", "-type", "Palette", "-compress", "None", "TIFF:" + self.path("p4.tif")])
        with open(self.path("p4.gif"), "wb") as f:
            f.write(tool(["pamtogif"], stdin=read(q)))
        with open(self.path("p4.lbm"), "wb") as f:
            f.write(tool(["ppmtoilbm", "-fixplanes", "4"], stdin=read(q)))
        with open(self.path("p4.pcx"), "wb") as f:
            f.write(tool(["ppmtopcx", "-planes", "4"], stdin=read(q)))
        tga_file(self.path("p4.tga"), 1, 8, 4, list(range(16)), self.sixteen)
        with open(self.path("p4.png"), "wb") as f:
            f.write(tool(["pnmtopng"], stdin=read(q)))
        files = [("p4.png", png_palette(self.path("p4.png"))), ("p4.bmp", bmp_palette(self.path("p4.bmp"))[:16]), ("p4.tif", tif_palette(self.path("p4.tif"))),
                 ("p4.gif", gif_palette(self.path("p4.gif"))), ("p4.lbm", ilbm_palette(self.path("p4.lbm"))),
                 ("p4.tga", self.sixteen)]
        for name, palette in files:
            with self.subTest(name):
                self.assertEqual(sorted(set(palette)), sorted(set(self.sixteen)), "the file's own colours")
                # The file's entries first, the input's own after them.
                self.check(name, palette + self.own[len(palette):])
        with self.subTest("p4.pcx"):
            self.check("p4.pcx", pcx_palette(self.path("p4.pcx")) + [(0, 0, 0)] * 240)

    def test_grey_files_give_their_ramp(self):
        ramp = bytes(range(256))
        with open(self.path("g.pgm"), "wb") as f:
            f.write(b"P5\n16 16\n255\n" + ramp)
        with open(self.path("g8.tif"), "wb") as f:
            f.write(tool(["pamtotiff"], stdin=read(self.path("g.pgm"))))
        tga_file(self.path("g8.tga"), 3, 8, 16, list(ramp))
        tool([MAGICK, self.path("g.pgm"), "-define", "png:color-type=0", "PNG:" + self.path("g8.png")])
        tool([MAGICK, self.path("g.pgm"), "-quality", "90", "JPEG:" + self.path("g8.jpg")])
        tool([MAGICK, self.path("g.pgm"), "-colorspace", "gray", "-depth", "4", "-compress", "None",
              "TIFF:" + self.path("g4.tif")])
        grey = [(i, i, i) for i in range(256)]
        for name, taken in (("g8.tif", grey), ("g8.tga", grey), ("g8.png", grey), ("g8.jpg", grey),
                            ("g4.tif", [(17 * i,) * 3 for i in range(16)] + self.own[16:])):
            with self.subTest(name):
                self.check(name, taken)
        with self.subTest("g8.tga at 4 bits"):
            self.check("g8.tga", grey, bits=4)

    def test_a_file_without_a_palette_stops_the_run(self):
        tool([MAGICK, self.path("q.ppm"), "-type", "TrueColor", "-compress", "None", "BMP3:" + self.path("rgb.bmp")])
        tga_file(self.path("rgb.tga"), 2, 24, 1, [0, 0, 0])
        tool([MAGICK, self.path("q.ppm"), "PNG24:" + self.path("rgb.png")])
        tool([MAGICK, self.path("q.ppm"), "JPEG:" + self.path("rgb.jpg")])
        head = b"BM" + struct.pack("<IHHI", 58, 0, 0, 54)
        with open(self.path("hi.bmp"), "wb") as f:  # 1 x 1 at 16 bits
            f.write(head + struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 16, 0, 4, 0, 0, 0, 0) + b"\xff\x7f\0\0")
        for name in ("rgb.bmp", "rgb.tga", "hi.bmp", "rgb.png", "rgb.jpg"):
            for bits in (8, 4):
                with self.subTest(name, bits=bits):
                    status, out = self.run_with(name, bits)
                    self.assertEqual(status, 1, out)
                    self.assertIn(b"Cannot Open Palette File", out)
                    self.assertNotIn(b"Writing Output File", out)
                    self.assertFalse(os.path.exists(self.path("out.bmp")))
                    self.assertNoWorkFiles()


if __name__ == "__main__":
    unittest.main()
