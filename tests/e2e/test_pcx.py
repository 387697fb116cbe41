"""PCX files of other programs (netpbm ppmtopcx, ImageMagick) read by the converter, and PCX
files it writes read by netpbm pcxtoppm, ImageMagick and PIL: the pixels must be exactly
those of the picture, and the written files must have the layout PCX readers expect."""
import os
import struct
import unittest

from e2e import MAGICK, netpbm_rgb, magick_rgb, pil_rgb, tool
from pictures import ConversionTest, pixels_of, ppm_bytes, read, write


def header(path):
    d = read(path, 128)
    x0, y0, x1, y1 = struct.unpack("<4H", d[4:12])
    return {"version": d[1], "encoding": d[2], "bits": d[3], "planes": d[65],
            "bpl": struct.unpack("<H", d[66:68])[0], "width": x1 - x0 + 1, "height": y1 - y0 + 1}


def stored_copy(path):
    """The same file with its scan lines decoded and stored (encoding 0)."""
    d = read(path)
    h = header(path)
    need = h["planes"] * h["bpl"] * h["height"]
    out = bytearray()
    i = 128
    while len(out) < need:
        b = d[i]
        i += 1
        if b & 0xC0 == 0xC0:
            out += bytes([d[i]]) * (b & 0x3F)
            i += 1
        else:
            out.append(b)
    head = bytearray(d[:128])
    head[2] = 0
    return bytes(head) + bytes(out[:need]) + d[i:]


def bmp_palette(path):
    """The colour table of a palette BMP as 256 red, green, blue triples (missing entries black)."""
    d = read(path)
    used = struct.unpack("<I", d[46:50])[0] or 256
    table = b"".join(bytes((d[54 + 4 * i + 2], d[54 + 4 * i + 1], d[54 + 4 * i])) for i in range(used))
    return table + bytes(3 * (256 - used))


class PcxFromOtherPrograms(ConversionTest):
    def check(self, fixture, expected, bits):
        """The fixture decodes to expected with pcxtoppm; the converter turns it into a BMP
        of its depth that bmptopnm decodes to expected as well."""
        if fixture is not None:
            self.assertEqual(netpbm_rgb("pcxtoppm", self.path(fixture)), expected, "fixture")
        out = self.convert_ok(["in.pcx", "out.bmp"], "OUT.BMP")
        self.assertEqual(read(out, 30)[28], bits)
        self.assertEqual(netpbm_rgb("bmptopnm", out), expected)

    def make(self, tool_args, w, h, colours):
        expected = pixels_of(w, h, colours)
        write(self.path("in.pcx"), tool(tool_args, cwd=self.dir, stdin=ppm_bytes(*expected)))
        return expected

    def test_netpbm_variants(self):
        cases = [
            # (ppmtopcx options, colours, bits per plane, planes, image bits)
            ([], 2, 1, 1, 1),
            ([], 16, 1, 4, 4),
            (["-packed"], 16, 4, 1, 4),
            (["-8bit"], 200, 8, 1, 8),
            (["-24bit"], 4096, 8, 3, 24),
        ]
        for options, colours, bpp, planes, bits in cases:
            for w, h in ((13, 7), (70, 5), (1, 1)):
                if (w, h) == (1, 1) and colours == 16:
                    continue  # one pixel has one colour: ppmtopcx would write one plane
                with self.subTest(options=options, colours=colours, size="%dx%d" % (w, h)):
                    expected = self.make(["ppmtopcx"] + options, w, h, colours)
                    got = header(self.path("in.pcx"))
                    self.assertEqual((got["bits"], got["planes"]), (bpp, planes))
                    self.check("in.pcx", expected, bits)

    def test_odd_bytes_per_line_of_four_planes(self):
        expected = self.make(["ppmtopcx"], 70, 5, 16)
        self.assertEqual(header(self.path("in.pcx"))["bpl"], 9)
        self.check("in.pcx", expected, 4)

    def test_imagemagick_variants(self):
        for magick_type, colours, bits in ((["-type", "Palette"], 200, 8), (["-type", "TrueColor"], 4096, 24)):
            for w, h in ((13, 7), (6, 5)):
                with self.subTest(bits=bits, size="%dx%d" % (w, h)):
                    expected = pixels_of(w, h, colours)
                    write(self.path("src.ppm"), ppm_bytes(*expected))
                    tool([MAGICK, "src.ppm"] + magick_type + ["PCX:in.pcx"], cwd=self.dir)
                    self.assertEqual(header(self.path("in.pcx"))["planes"], 3 if bits == 24 else 1)
                    self.check("in.pcx", expected, bits)

    def test_stored_scan_lines(self):
        for options, colours, bits in (([], 2, 1), ([], 16, 4), (["-packed"], 16, 4), (["-8bit"], 200, 8),
                                       (["-24bit"], 4096, 24)):
            with self.subTest(options=options, colours=colours):
                expected = self.make(["ppmtopcx"] + options, 13, 7, colours)
                write(self.path("in.pcx"), stored_copy(self.path("in.pcx")))
                self.check(None, expected, bits)


class PcxWrittenHere(ConversionTest):
    def source(self, w, h, colours):
        """A BMP of the picture at the depth its colours need; returns the pixels."""
        expected = pixels_of(w, h, colours)
        write(self.path("src.ppm"), ppm_bytes(*expected))
        kind = "TrueColor" if colours > 256 else "Palette"
        tool([MAGICK, "src.ppm", "-type", kind, "+dither", "-compress", "None", "BMP3:in.bmp"], cwd=self.dir)
        return expected

    def test_every_depth_decodes_everywhere(self):
        cases = [
            # (colours, bits, bits per plane, planes, bytes per line of width 13, of width 70)
            (2, 1, 1, 1, 2, 10),
            (16, 4, 4, 1, 8, 36),
            (200, 8, 8, 1, 14, 70),
            (4096, 24, 8, 3, 14, 70),
        ]
        for colours, bits, bpp, planes, bpl13, bpl70 in cases:
            for w, h, bpl in ((13, 7, bpl13), (70, 5, bpl70)):
                with self.subTest(bits=bits, size="%dx%d" % (w, h)):
                    expected = self.source(w, h, colours)
                    out = self.convert_ok(["in.bmp", "out.pcx"], "OUT.PCX")
                    got = header(out)
                    self.assertEqual((got["version"], got["encoding"], got["bits"], got["planes"], got["bpl"]),
                                     (5, 1, bpp, planes, bpl))
                    self.assertEqual((got["width"], got["height"]), (w, h))
                    data = read(out)
                    if bits == 8:
                        self.assertEqual(data[-769], 12, "trailing palette")
                        self.assertEqual(data[-768:], bmp_palette(self.path("in.bmp")))
                    self.assertEqual(netpbm_rgb("pcxtoppm", out), expected)
                    if bits >= 4:  # ImageMagick swaps the two colours of 1-bit files
                        self.assertEqual(magick_rgb(out), expected)
                    if bits != 4:  # PIL has no 4-bit single-plane mode
                        self.assertEqual(pil_rgb(out), expected)

    def test_eight_bits_widened_to_twenty_four(self):
        expected = self.source(13, 7, 200)
        out = self.convert_ok(["in.bmp", "out.pcx", "bits", "24"], "OUT.PCX")
        self.assertEqual(header(out)["planes"], 3)
        self.assertEqual(netpbm_rgb("pcxtoppm", out), expected)

    def test_written_files_read_back(self):
        for colours in (16, 200, 4096):
            with self.subTest(colours=colours):
                expected = self.source(13, 7, colours)
                self.convert_ok(["in.bmp", "mid.pcx"], "MID.PCX")
                out = self.convert_ok(["mid.pcx", "back.bmp"], "BACK.BMP")
                self.assertEqual(netpbm_rgb("bmptopnm", out), expected)


def pcx_file(w, h, bits, planes, lines, palette16, trailer=b""):
    """A run-length PCX file of the given plane lines (each line coded as literals and
    runs, runs crossing from one plane into the next)."""
    bpl = len(lines[0]) // planes
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<4H", head, 4, 0, 0, w - 1, h - 1)
    head[16:16 + 3 * len(palette16)] = b"".join(bytes(c) for c in palette16)
    head[65] = planes
    struct.pack_into("<H", head, 66, bpl)
    data = bytearray()
    for line in lines:
        k = 0
        while k < len(line):
            run = 1
            while k + run < len(line) and run < 63 and line[k + run] == line[k]:
                run += 1
            if run > 1 or line[k] >= 0xC0:
                data += bytes([0xC0 | run, line[k]])
            else:
                data.append(line[k])
            k += run
    return bytes(head) + bytes(data) + trailer


class PcxVariants(ConversionTest):
    """CGA, 1-bit planar with 3 and 4 planes, 8-bit with an alpha plane and a 256-colour
    palette apart from the raster, against netpbm's pcxtoppm (and ImageMagick where it
    reads the variant right)."""

    def convert_rgb(self, data):
        write(self.path("in.pcx"), data)
        out = self.convert_ok(["in.pcx", "out.bmp", "bits", "24"], "OUT.BMP")
        return netpbm_rgb("bmptopnm", out)

    def test_cga_and_bit_planes(self):
        w, h = 21, 5
        palette = [(17 * i, (90 + 41 * i) % 256, (200 - 13 * i) % 256) for i in range(16)]
        for bits, planes in ((2, 1), (1, 3), (1, 4)):
            colours = 1 << (bits * planes)
            indexes = [(x * 5 + y * 3 + x * y) % colours for y in range(h) for x in range(w)]
            bpl = ((w * bits + 15) // 16) * 2
            lines = []
            for y in range(h):
                line = bytearray(planes * bpl)
                for x in range(w):
                    v = indexes[y * w + x]
                    if planes == 1:
                        line[x // 4] |= v << (6 - 2 * (x % 4))
                    else:
                        for p in range(planes):
                            if v >> p & 1:
                                line[p * bpl + x // 8] |= 0x80 >> (x % 8)
                lines.append(bytes(line))
            with self.subTest(bits=bits, planes=planes):
                data = pcx_file(w, h, bits, planes, lines, palette)
                write(self.path("theirs.pcx"), data)
                expected = (w, h, [palette[i] for i in indexes])
                self.assertEqual(netpbm_rgb("pcxtoppm", self.path("theirs.pcx")), expected)
                self.assertEqual(magick_rgb(self.path("theirs.pcx")), expected)
                self.assertEqual(self.convert_rgb(data), expected)
                # Held at 4 bits in a file of its own depth, colours kept.
                out = self.convert_ok(["in.pcx", "own.pcx"], "OWN.PCX")
                self.assertEqual(header(out)["bits"], 4)
                self.assertEqual(netpbm_rgb("pcxtoppm", out), expected)

    def test_four_eight_bit_planes_keep_the_colour_planes(self):
        w, h = 13, 4
        px = [((x * 19) % 256, (y * 70) % 256, (x * y * 9) % 256) for y in range(h) for x in range(w)]
        bpl = w + 1
        lines = [b"".join(bytes(px[y * w + x][c] for x in range(w)) + b"\0" for c in range(3)) +
                 bytes((x * 20) % 256 for x in range(w)) + b"\0" for y in range(h)]
        data = pcx_file(w, h, 8, 4, lines, [])
        write(self.path("theirs.pcx"), data)
        self.assertEqual(len(lines[0]), 4 * bpl)
        self.assertEqual(magick_rgb(self.path("theirs.pcx")), (w, h, px))
        self.assertEqual(self.convert_rgb(data), (w, h, px))

    def test_palette_at_its_place_past_bytes_after_the_raster(self):
        w, h = 9, 3
        palette = [(i, 255 - i, (7 * i) % 256) for i in range(256)]
        indexes = [(x * 37 + y * 11) % 256 for y in range(h) for x in range(w)]
        lines = [bytes(indexes[y * w:(y + 1) * w]) + b"\0" for y in range(h)]
        trailer = b"\0\0\0" + b"\x0c" + b"".join(bytes(c) for c in palette)
        data = pcx_file(w, h, 8, 1, lines, [], trailer)
        self.assertEqual(self.convert_rgb(data), (w, h, [palette[i] for i in indexes]))


class PcxRefused(ConversionTest):
    def test_bad_files_leave_nothing(self):
        expected = pixels_of(13, 7, 200)
        good = tool(["ppmtopcx", "-8bit"], stdin=ppm_bytes(*expected))
        rgb = tool(["ppmtopcx", "-24bit"], stdin=ppm_bytes(*expected))
        cases = {
            "cut inside the palette": (good[:-100], "Error in Input File"),
            "cut inside the scan lines": (rgb[:len(rgb) - 40], "Error in Input File"),
            "header only": (rgb[:128], "Error in Input File"),
            "four 8-bit planes": (rgb[:65] + b"\x04" + rgb[66:], "Error in Input File"),
            "two 2-bit planes": (rgb[:3] + b"\x02" + rgb[4:65] + b"\x02" + rgb[66:], "Error in Input File"),
        }
        for name, (data, message) in cases.items():
            with self.subTest(name):
                write(self.path("in.pcx"), data)
                self.refused(["in.pcx", "out.bmp", "bits", "24"], "OUT.BMP", message)


if __name__ == "__main__":
    unittest.main()
