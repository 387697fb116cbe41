"""Clip, pad, resize, rotate and mirror from the command line, alone and combined with
depth and palette changes, on inputs of every format and depth that ImageMagick and netpbm
made. Every output is decoded by PIL or netpbm and compared pixel for pixel with the picture
computed here from the decoded input."""
import os
import struct
import unittest

from e2e import MAGICK, ScratchTest, netpbm_rgb, pil_rgb, run_convert, tool
from geometry_model import Picture, clip_pad, expected, mirror, resize, rotate  # noqa: F401
from pictures import read, write

# Colours of the VGA default palette, so that reductions to 4 and 8 bits keep them exactly.
BLUE, RED, YELLOW, GREEN, WHITE, BLACK = "rgb(0,0,168)", "rgb(168,0,0)", "rgb(252,252,84)", "rgb(84,252,84)", "rgb(252,252,252)", "black"
# An asymmetric 23 x 11 picture: blocks, lines and single pixels near the corners.
DRAW = ["-fill", RED, "-draw", "rectangle 2,1 8,4", "-fill", YELLOW, "-draw", "rectangle 15,6 21,9",
        "-fill", GREEN, "-draw", "point 20,1", "-fill", WHITE, "-draw", "point 0,10",
        "-fill", BLACK, "-draw", "line 10,0 12,10"]
BASE = [MAGICK, "-size", "23x11", "xc:" + BLUE, "+antialias"] + DRAW + ["+dither"]


def grey(c):
    """The grey level a colour takes under the grey palette at 8 bits."""
    r, g, b = c
    v = 5 * (r >> 4) + 9 * (g >> 4) + 2 * (b >> 4)
    return (v, v, v)


def vga_white(c):
    return (252, 252, 252) if c == (255, 255, 255) else c


FIXTURES = {
    24: BASE + ["-type", "TrueColor", "BMP3:IN24.BMP"],
    # More than 16 colours, so that the file holds 8 bits per pixel.
    8: BASE + ["-fill", "rgb(0,168,168)", "-draw", "point 4,8"] +
       sum([["-fill", "rgb(%d,%d,%d)" % (10 * k, 200 - 5 * k, 40 + 3 * k), "-draw", "point %d,10" % (3 + k)]
            for k in range(18)], []) + ["-type", "Palette", "-compress", "None", "BMP3:IN8.BMP"],
    4: BASE + ["-colors", "16", "-type", "Palette", "-compress", "None", "BMP3:IN4.BMP"],
    1: [MAGICK, "-size", "23x11", "xc:white", "+antialias", "-fill", "black", "-draw", "rectangle 2,1 8,4",
        "-draw", "line 10,0 12,10", "-draw", "point 22,0", "-draw", "point 0,10", "-type", "Bilevel", "BMP3:IN1.BMP"],
}

SINGLE_OPTIONS = [
    ["clip", "3", "2", "15", "8"],
    ["clip", "4", "3", "0", "0"],
    ["pad", "2", "1", "30", "15"],
    ["pad", "0", "0", "26", "6"],
    ["resize", "9", "5"],
    ["resize", "40", "17"],
    ["rotate", "90"],
    ["rotate", "180"],
    ["rotate", "270"],
    ["mirror", "left-right"],
    ["mirror", "top-bottom"],
]

# The same pictures in the other formats, made by the peer tools from the BMP fixtures'
# picture ("BASE.PPM", "MONO.PBM"): name -> (command, file fed on standard input or None).
OTHER_INPUTS = {
    "IN8.GIF": (None, None),  # made by PIL below: a full 256-colour table, so 8 bits
    "IN24.TIF": ([MAGICK, "BASE.PPM", "-compress", "None", "TIFF:IN24.TIF"], None),
    "IN8.TIF": ([MAGICK, "BASE.PPM", "-type", "Palette", "-compress", "None", "TIFF:IN8.TIF"], None),
    "IN4.TIF": ([MAGICK, "BASE.PPM", "-colors", "16", "-depth", "4", "-type", "Palette", "-compress", "None",
                 "TIFF:IN4.TIF"], None),
    "IN24.PCX": ([MAGICK, "BASE.PPM", "-type", "TrueColor", "PCX:IN24.PCX"], None),
    "IN8.PCX": (["ppmtopcx", "-8bit"], "BASE.PPM"),
    "IN4.PCX": (["ppmtopcx", "-planes", "4"], "BASE.PPM"),
    "IN1.PCX": (["ppmtopcx"], "MONO.PBM"),
    "IN24.TGA": (["pamtotga", "-norle", "-rgb"], "BASE.PPM"),
    "IN8.TGA": (["pamtotga", "-norle", "-cmap"], "BASE.PPM"),
    "IN8.LBM": (["ppmtoilbm", "-fixplanes", "8"], "BASE.PPM"),
    "IN4.LBM": (["ppmtoilbm", "-fixplanes", "4"], "BASE.PPM"),
}


def decode_input(path):
    """The picture in an input file, and the colour of its palette index 0 (what a pad fills with)."""
    from PIL import Image
    if path.endswith(".LBM"):
        w, h, px = netpbm_rgb("ilbmtoppm", path)
        with open(path, "rb") as f:
            data = f.read()
        at = data.index(b"CMAP") + 8
        return Picture(w, h, px), tuple(data[at:at + 3])
    im = Image.open(path)
    fill = tuple(im.getpalette()[0:3]) if im.mode == "P" else (0, 0, 0)
    return Picture(*pil_rgb(path)), fill


# Output format: (command-line words, decoder of the written file).
OUTPUTS = {
    "OUT.GIF": (["bits", "8", "palette", "vga"], pil_rgb),
    "OUT.PCX": (["bits", "8", "palette", "vga"], pil_rgb),
    "OUT.TGA": (["bits", "24"], lambda path: netpbm_rgb("tgatoppm", path)),
    "OUT.TIF": (["bits", "24"], pil_rgb),
    "OUT.LBM": (["outfile", "lbm", "bits", "4"], lambda path: netpbm_rgb("ilbmtoppm", path)),
}

COMBINATIONS = [
    ["clip", "3", "2", "15", "8", "rotate", "90", "mirror", "top-bottom"],
    ["pad", "2", "1", "30", "15", "resize", "12", "40", "rotate", "270"],
    ["resize", "9", "5", "rotate", "180", "mirror", "left-right"],
]


class GeometryTest(ScratchTest):
    def make(self, bits):
        tool(FIXTURES[bits], cwd=self.dir)
        name = "IN%d.BMP" % bits
        w, h, px = pil_rgb(self.path(name))
        return name, Picture(w, h, px)

    def convert(self, args, out="OUT.BMP"):
        if os.path.exists(self.path(out)):
            os.remove(self.path(out))
        status, stdout, _ = run_convert(args, self.dir)
        self.assertNoWorkFiles()
        return status, stdout.decode(errors="replace"), self.path(out)

    def assertPicture(self, path, want, what):
        w, h, px = pil_rgb(path)
        self.assertEqual((w, h), (want.w, want.h), what)
        for i, (got, exp) in enumerate(zip(px, want.px)):
            if got != exp:
                self.fail("%s: pixel (%d,%d) is %s, want %s" % (what, i % w, i // w, got, exp))

    def test_each_option_at_each_depth(self):
        for bits in (24, 8, 4, 1):
            name, picture = self.make(bits)
            for options in SINGLE_OPTIONS:
                what = "%d bits, %s" % (bits, " ".join(options))
                with self.subTest(what):
                    status, stdout, out = self.convert([name, "OUT.BMP"] + options)
                    self.assertEqual(status, 0, what + ": " + stdout)
                    self.assertPicture(out, expected(picture, options), what)
                    with open(out, "rb") as f:
                        header = f.read(30)
                    self.assertEqual(header[28], bits, what + ": the depth is kept")
                    os.remove(out)

    def test_combinations_with_depth_and_palette_changes(self):
        cases = [
            # (input bits, options, output depth, colour of an input colour in the output)
            (24, ["clip", "3", "2", "15", "8", "rotate", "90", "mirror", "top-bottom", "bits", "4"], 4, None),
            (24, ["pad", "2", "1", "30", "15", "resize", "12", "40", "rotate", "270", "bits", "8", "palette", "vga"], 8, None),
            (4, ["pad", "-3", "2", "25", "9", "rotate", "90", "mirror", "left-right", "bits", "4"], 4, None),
            (4, ["resize", "50", "30", "rotate", "180", "mirror", "top-bottom", "bits", "24"], 24, None),
            (4, ["clip", "1", "1", "20", "9", "bits", "8", "palette", "gray"], 8, grey),
            (8, ["resize", "46", "22", "rotate", "90", "mirror", "left-right", "bits", "24"], 24, None),
            (8, ["clip", "0", "0", "23", "11", "rotate", "270", "mirror", "left-right", "mirror", "top-bottom"], 8, None),
            (1, ["clip", "2", "1", "19", "9", "rotate", "90", "resize", "30", "60", "bits", "1"], 1, None),
            # Widened from 1 bit, the image takes the 16 VGA colours at 4 bits: white is 252.
            (1, ["pad", "1", "1", "25", "13", "mirror", "left-right", "bits", "4"], 4, vga_white),
        ]
        for bits, options, depth, colour in cases:
            what = "%d bits, %s" % (bits, " ".join(options))
            with self.subTest(what):
                name, picture = self.make(bits)
                status, stdout, out = self.convert([name, "OUT.BMP"] + options)
                self.assertEqual(status, 0, what + ": " + stdout)
                want = expected(picture, options)
                if colour:
                    want = Picture(want.w, want.h, [colour(c) for c in want.px])
                self.assertPicture(out, want, what)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(30)[28], depth, what)
                os.remove(out)

    def test_every_input_format(self):
        from PIL import Image
        tool(BASE + ["-depth", "8", "BASE.PPM"], cwd=self.dir)
        tool(FIXTURES[1][:-1] + ["MONO.PBM"], cwd=self.dir)
        im = Image.open(self.path("BASE.PPM")).quantize(colors=256, dither=Image.Dither.NONE)
        im.putpalette(im.getpalette() + [0] * (768 - len(im.getpalette())))
        im.save(self.path("IN8.GIF"), optimize=False)
        for name, (command, stdin) in sorted(OTHER_INPUTS.items()):
            if stdin:
                with open(self.path(stdin), "rb") as f:
                    data = tool(command, cwd=self.dir, stdin=f.read())
                with open(self.path(name), "wb") as f:
                    f.write(data)
            elif command:
                tool(command, cwd=self.dir)
            picture, fill = decode_input(self.path(name))
            for options in COMBINATIONS:
                what = "%s, %s" % (name, " ".join(options))
                with self.subTest(what):
                    status, stdout, out = self.convert([name, "OUT.BMP"] + options + ["bits", "24"])
                    self.assertEqual(status, 0, what + ": " + stdout)
                    self.assertPicture(out, expected(picture, options, fill), what)

    def test_every_output_format(self):
        name, picture = self.make(24)
        for out_name, (words, decode) in sorted(OUTPUTS.items()):
            for options in COMBINATIONS[:2]:
                what = "%s, %s" % (out_name, " ".join(options + words))
                with self.subTest(what):
                    status, stdout, out = self.convert([name, out_name] + options + words, out=out_name)
                    self.assertEqual(status, 0, what + ": " + stdout)
                    want = expected(picture, options)
                    w, h, px = decode(out)
                    self.assertEqual((w, h), (want.w, want.h), what)
                    self.assertEqual(px, want.px, what)

    def test_many_strips_agree_with_imagemagick(self):
        # 400 rows leave 81 bytes, 27 pixels, of every row to a strip: 26 strips.
        tool([MAGICK, "-size", "700x400", "gradient:red-blue", "-swirl", "150", "-type", "TrueColor", "BMP3:BIG.BMP"],
             cwd=self.dir)
        for angle in ("90", "270"):
            status, stdout, out = self.convert(["BIG.BMP", "OUT.BMP", "rotate", angle])
            self.assertEqual(status, 0, stdout)
            tool([MAGICK, "BIG.BMP", "-rotate", angle, "-type", "TrueColor", "BMP3:WANT.BMP"], cwd=self.dir)
            self.assertEqual(pil_rgb(out), pil_rgb(self.path("WANT.BMP")), angle)
            os.remove(out)

    def test_refusals_leave_no_output(self):
        cases = [
            (["rotate", "45"], "Rotation must be 90, 180, or 270."),
            (["pad", "0", "0", "12000", "11"], "Image Too Wide to Convert"),
            (["resize", "12000", "20"], "Image Too Wide to Convert"),
        ]
        name, _ = self.make(24)
        for options, message in cases:
            with self.subTest(options=options):
                status, stdout, out = self.convert([name, "OUT.BMP"] + options)
                self.assertIn(message, stdout)
                self.assertNotEqual(status, 0)
                self.assertFalse(os.path.exists(out))


def four_bit_bmp(w, h, palette, indexes):
    """A stored 4-bit Windows bitmap, bottom row first."""
    stride = (w * 4 + 31) // 32 * 4
    rows = b""
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            row[x // 2] |= indexes[y * w + x] << (4 if x % 2 == 0 else 0)
        rows += bytes(row)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    head = b"BM" + struct.pack("<IHHI", 54 + 64 + len(rows), 0, 0, 54 + 64)
    return head + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(rows), 0, 0, 16, 16) + table + rows


def bmp_indexes(path):
    """(width, height, palette, indexes top row first) of a stored 4- or 8-bit bitmap."""
    data = read(path)
    offset, = struct.unpack("<I", data[10:14])
    w, h, _, bits = struct.unpack("<iiHH", data[18:30])
    palette = [tuple(data[54 + 4 * i + k] for k in (2, 1, 0)) for i in range(1 << bits)]
    stride = (w * bits + 31) // 32 * 4
    indexes = []
    for y in range(h - 1, -1, -1):
        row = data[offset + y * stride:offset + (y + 1) * stride]
        indexes += [row[x] if bits == 8 else row[x // 2] >> (4 if x % 2 == 0 else 0) & 15 for x in range(w)]
    return w, h, palette, indexes


class FourBitGeometry(ScratchTest):
    """A 4-bit image through a geometry stage keeps every colour at every output depth, and
    its 16 indexes at 4 bits with its own palette: the widening copies indexes."""

    # The ordinary 16-level grey ramp (entry i = 17 i), then a 16-colour picture whose
    # colours lie within 16 of each other in places.
    RAMP = [(17 * i,) * 3 for i in range(16)]
    CLOSE = [(0, 0, 0), (255, 255, 255), (250, 250, 250), (8, 8, 8), (128, 0, 0), (136, 0, 0), (0, 128, 0),
             (0, 120, 8), (0, 0, 128), (240, 240, 0), (248, 232, 8), (90, 90, 90), (97, 97, 97), (200, 16, 200),
             (15, 15, 15), (238, 238, 238)]
    OPTIONS = [["mirror", "left-right"], ["mirror", "top-bottom"], ["clip", "1", "0", "13", "1"],
               ["pad", "2", "1", "19", "3"], ["resize", "32", "2"], ["resize", "7", "1"], ["rotate", "90"],
               ["rotate", "180"], ["rotate", "270"], []]

    def check(self, palette, w, h, indexes):
        write(self.path("in.bmp"), four_bit_bmp(w, h, palette, indexes))
        source = Picture(w, h, [palette[i] for i in indexes])
        for options in self.OPTIONS:
            if options and options[0] == "resize" and options[2] == "1":
                continue  # a height of 1 is refused; the ramp is 1 row high
            want = expected(source, options, fill=palette[0])
            for bits in ("4", "8", "24"):
                with self.subTest(options=options, bits=bits):
                    status, text, _ = run_convert(["in.bmp", "out.bmp", "bits", bits] + options, self.dir, stdin=b"Y")
                    self.assertEqual(status, 0, text)
                    self.assertNoWorkFiles()
                    self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), (want.w, want.h, want.px))
                    if bits == "4":
                        ow, oh, out_palette, out_indexes = bmp_indexes(self.path("out.bmp"))
                        self.assertEqual(out_palette, palette)
                        want_indexes = expected(Picture(w, h, [(i,) for i in indexes]), options, fill=(0,))
                        self.assertEqual(out_indexes, [c[0] for c in want_indexes.px])

    def test_the_grey_ramp_keeps_white_and_every_level(self):
        self.check(self.RAMP, 16, 1, list(range(16)))

    def test_close_colours_keep_their_own_entries(self):
        w, h = 9, 5
        self.check(self.CLOSE, w, h, [(x * 5 + y * 3 + x * y) % 16 for y in range(h) for x in range(w)])

    def test_bits_8_with_the_original_palette_is_an_index_copy(self):
        write(self.path("in.bmp"), four_bit_bmp(16, 1, self.RAMP, list(range(16))))
        status, text, _ = run_convert(["in.bmp", "out.bmp", "bits", "8"], self.dir)
        self.assertEqual(status, 0, text)
        w, h, palette, indexes = bmp_indexes(self.path("out.bmp"))
        self.assertEqual((indexes, palette[:16]), (list(range(16)), self.RAMP))


class TallQuarterTurns(ScratchTest):
    def test_a_24_bit_column_too_tall_for_a_strip_says_memory(self):
        # 10 923 rows of 3 bytes leave no strip of one pixel per row in 32 767 bytes; at
        # 10 922 the turn is made.
        for height, message in ((10923, b"Insufficient Base Memory"), (10922, None)):
            with self.subTest(height=height):
                tool([MAGICK, "-size", "1x%d" % height, "gradient:red-blue", "-type", "TrueColor", "BMP3:TALL.BMP"],
                     cwd=self.dir)
                # TIFF rows are not padded, so the 32 766-byte row is written as it is.
                status, text, _ = run_convert(["TALL.BMP", "out.tif", "rotate", "90"], self.dir)
                if message:
                    self.assertEqual(status, 1, text)
                    self.assertIn(message, text)
                    self.assertNotIn(b"Too Wide", text)
                    self.assertFalse(os.path.exists(self.path("out.tif")))
                else:
                    self.assertEqual(status, 0, text)
                    w, h, px = netpbm_rgb("tifftopnm", self.path("out.tif"))
                    self.assertEqual((w, h), (height, 1))
                    self.assertEqual(px[::-1], netpbm_rgb("bmptopnm", self.path("TALL.BMP"))[2])
                self.assertNoWorkFiles()
                os.remove(self.path("TALL.BMP"))


if __name__ == "__main__":
    unittest.main()
