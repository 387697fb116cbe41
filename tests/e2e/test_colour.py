"""Depth and palette changes end to end: BMP files made by ImageMagick (or byte by byte
where the palette must be exact) go through build/convert with every palette kind, with
and without dithering; the output is decoded with netpbm's bmptopnm and compared with an
independent model of the colour rules written here."""
import os
import random
import struct
import unittest

from e2e import MAGICK, ScratchTest, netpbm_rgb, run_convert, tool

# The VGA BIOS default palette (6-bit values times 4): 16 standard colours, a grey ramp,
# nine runs of 24 hues (three intensities at three saturations), 8 blacks.
STANDARD = [(0, 0, 0), (0, 0, 168), (0, 168, 0), (0, 168, 168), (168, 0, 0), (168, 0, 168), (168, 84, 0),
            (168, 168, 168), (84, 84, 84), (84, 84, 252), (84, 252, 84), (84, 252, 252), (252, 84, 84),
            (252, 84, 252), (252, 252, 84), (252, 252, 252)]
RAMP = [0, 20, 32, 44, 56, 68, 80, 96, 112, 128, 144, 160, 180, 200, 224, 252]
LEVELS = [[0, 64, 124, 188, 252], [124, 156, 188, 220, 252], [180, 196, 216, 232, 252],
          [0, 28, 56, 84, 112], [56, 68, 84, 96, 112], [80, 88, 96, 104, 112],
          [0, 16, 32, 48, 64], [32, 40, 48, 56, 64], [44, 48, 52, 60, 64]]
HUES = [(0, 0, 4), (1, 0, 4), (2, 0, 4), (3, 0, 4), (4, 0, 4), (4, 0, 3), (4, 0, 2), (4, 0, 1),
        (4, 0, 0), (4, 1, 0), (4, 2, 0), (4, 3, 0), (4, 4, 0), (3, 4, 0), (2, 4, 0), (1, 4, 0),
        (0, 4, 0), (0, 4, 1), (0, 4, 2), (0, 4, 3), (0, 4, 4), (0, 3, 4), (0, 2, 4), (0, 1, 4)]
VGA = (STANDARD + [(v, v, v) for v in RAMP]
       + [tuple(LEVELS[run][level] for level in hue) for run in range(9) for hue in HUES] + [(0, 0, 0)] * 8)
assert len(VGA) == 256


def key_of(c):
    return ((c[0] >> 4) << 8) | ((c[1] >> 4) << 4) | (c[2] >> 4)


def nearest(target, palette):
    """Lowest index at the smallest sum of squared differences."""
    return min(range(len(palette)), key=lambda j: (sum((a - b) ** 2 for a, b in zip(target, palette[j])), j))


def key_colour(k, scale):
    return (scale * (k >> 8), scale * ((k >> 4) & 15), scale * (k & 15))


class Chooser:
    """Maps an (adjusted) colour to (value, colour it stands for) for one target."""

    def __init__(self, bits, palette, rule):
        self.bits, self.palette, self.rule, self.cache = bits, palette, rule, {}

    def __call__(self, c):
        if self.bits == 1:
            v = 1 if (5 * c[0] + 9 * c[1] + 2 * c[2]) // 16 >= 128 else 0
            return v, (255 * v,) * 3
        k = key_of(c)
        if k not in self.cache:
            r4, g4, b4 = k >> 8, (k >> 4) & 15, k & 15
            if self.rule == "grey8":
                v = 5 * r4 + 9 * g4 + 2 * b4
            elif self.rule == "grey4":
                v = (5 * r4 + 9 * g4 + 2 * b4) // 16
            elif self.rule == "vga8":
                v = nearest(key_colour(k, 17), VGA)
            else:
                v = nearest(key_colour(k, 16), self.palette)
            self.cache[k] = v
        v = self.cache[k]
        return v, self.palette[v]


def optimised_palette(pixels):
    count = [1] * 4096
    for p in pixels:
        count[key_of(p)] += 1
    keys = sorted(range(4096), key=lambda k: (-min(count[k], 65535), k))
    return [(0, 0, 0)] + [key_colour(k, 16) for k in keys[:254]] + [(255, 255, 255)]


def model(pixels, width, choose, dither):
    """The chosen colours of every pixel, with Floyd-Steinberg error diffusion when asked."""
    height = len(pixels) // width
    err = [[[0, 0, 0] for _ in range(width + 2)] for _ in range(height + 1)]
    out = []
    for y in range(height):
        for x in range(width):
            c = list(pixels[y * width + x])
            if dither:
                c = [min(255, max(0, c[i] + err[y][x + 1][i])) for i in range(3)]
            _, q = choose(tuple(c))
            out.append(tuple(q))
            if dither:
                for i in range(3):
                    e = c[i] - q[i]
                    share = lambda w: int(w * e / 16)  # toward zero
                    if x + 1 < width:
                        err[y][x + 2][i] += share(7)
                        err[y + 1][x + 2][i] += share(1)
                    if x > 0:
                        err[y + 1][x][i] += share(3)
                    err[y + 1][x + 1][i] += share(5)
    return out


def write_ppm(path, width, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, len(pixels) // width))
        f.write(bytes(v for p in pixels for v in p))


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
