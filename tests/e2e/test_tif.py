"""TIFF files of other programs (netpbm pamtotiff, ImageMagick, libtiff's tiffcp for byte
order and strips) read by the converter, and TIFF files it writes read by tifftopnm,
ImageMagick and PIL: exactly the picture's pixels, the documented layout; every
compression, layout, sample width and photometric read as an independent decoder reads it;
damaged files and what libtiff cannot decode refused, leaving nothing behind."""
import os
import struct
import subprocess
import sys
import unittest

from e2e import BUILD_DIR, CONVERT, MAGICK, magick_rgb, netpbm_rgb, pil_rgb, run, run_convert, tool
from pictures import ConversionTest, pixels_of, ppm_bytes, read, write
from tiff_oracles import is_jpeg, judge, readings


def entries(path):
    """{tag: (type, count, value)} of the first directory of a TIFF file."""
    d = read(path)
    e = "<" if d[:2] == b"II" else ">"
    at = struct.unpack(e + "I", d[4:8])[0]
    out = {}
    for i in range(struct.unpack(e + "H", d[at:at + 2])[0]):
        tag, kind, count = struct.unpack(e + "HHI", d[at + 2 + 12 * i:at + 10 + 12 * i])
        field = d[at + 10 + 12 * i:at + 14 + 12 * i]
        value = struct.unpack(e + "H", field[:2])[0] if kind == 3 and count == 1 else struct.unpack(e + "I", field)[0]
        out[tag] = (kind, count, value)
    return out


def grey(px):
    w, h, colours = px
    pgm = tool(["ppmtopgm"], stdin=ppm_bytes(*px))
    return pgm, (w, h, [(v, v, v) for v in pgm[-w * h:]])


class TifFromOtherPrograms(ConversionTest):
    def check(self, expected, bits, name="in.tif"):
        """name decodes to expected with tifftopnm; the converter makes a BMP of bits that
        bmptopnm decodes to expected as well."""
        self.assertEqual(netpbm_rgb("tifftopnm", self.path(name)), expected, "fixture")
        out = self.convert_ok([name, "out.bmp"], "OUT.BMP")
        self.assertEqual(read(out, 30)[28], bits)
        self.assertEqual(netpbm_rgb("bmptopnm", out), expected)

    def test_netpbm_variants_in_both_byte_orders_and_in_strips(self):
        cases = [
            # (what, pamtotiff options, colours, grey, bits)
            ("rgb", ["-truecolor"], 4096, False, 24),
            ("palette 8", [], 200, False, 8),
            ("palette 4", ["-indexbits", "4"], 16, False, 4),
            ("grey", [], 200, True, 8),
            ("grey min-is-white", ["-miniswhite"], 200, True, 8),
            ("bilevel", [], 2, False, 1),
        ]
        for what, options, colours, is_grey, bits in cases:
            for w, h in ((13, 7), (70, 5)):
                px = pixels_of(w, h, colours)
                data = ppm_bytes(*px)
                if is_grey:
                    data, px = grey(px)
                if bits == 1:
                    data = tool(["pgmtopbm"], stdin=tool(["ppmtopgm"], stdin=data))
                write(self.path("in.tif"), tool(["pamtotiff"] + options, stdin=data))
                for variant in ("as written", "big-endian", "strips of 2 rows", "big-endian strips of 1 row"):
                    with self.subTest(what, size="%dx%d" % (w, h), variant=variant):
                        name = "in.tif"
                        if variant != "as written":
                            extra = {"big-endian": ["-B"], "strips of 2 rows": ["-r", "2"],
                                     "big-endian strips of 1 row": ["-B", "-r", "1"]}[variant]
                            tool(["tiffcp"] + extra + ["in.tif", "var.tif"], cwd=self.dir)
                            name = "var.tif"
                            self.assertEqual(read(self.path(name), 2), b"MM" if "-B" in extra else b"II")
                        self.check(px, bits, name)

    def test_imagemagick_variants(self):
        for kind, colours, bits in (("TrueColor", 4096, 24), ("Palette", 200, 8), ("Grayscale", 200, 8)):
            for endian in ("lsb", "msb"):
                with self.subTest(kind=kind, endian=endian):
                    px = pixels_of(13, 7, colours)
                    write(self.path("src.ppm"), ppm_bytes(*px))
                    tool([MAGICK, "src.ppm", "-type", kind, "-compress", "None", "-define", "tiff:endian=" + endian,
                          "TIFF:in.tif"], cwd=self.dir)
                    expected = netpbm_rgb("tifftopnm", self.path("in.tif"))
                    if kind != "Grayscale":
                        self.assertEqual(expected, px)
                    self.check(expected, bits)

    def test_twenty_four_bits_to_tiff_keeps_every_byte_of_the_raster(self):
        px = pixels_of(13, 7, 4096)
        write(self.path("in.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*px)))
        tool(["tiffcp", "-B", "-r", "3", "in.tif", "mm.tif"], cwd=self.dir)
        out = self.convert_ok(["mm.tif", "out.tif"], "OUT.TIF")
        self.assertEqual(os.path.getsize(out), 128 + 13 * 7 * 3)
        self.assertEqual(netpbm_rgb("tifftopnm", out), px)

    def test_wide_rows(self):
        # 6000 pixels of 24 bits are 18 000-byte rows: they convert.
        px = (6000, 3, [((x * 7) % 256, (x // 3 + y * 50) % 256, (x * y) % 256) for y in range(3) for x in range(6000)])
        write(self.path("in.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*px)))
        self.check(px, 24)
        wide = (11000, 2, [(1, 2, 3)] * 22000)
        write(self.path("in.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*wide)))
        self.refused(["in.tif", "out.bmp"], "OUT.BMP", "Image Too Wide to Convert")


class TifWrittenHere(ConversionTest):
    def source(self, w, h, colours):
        expected = pixels_of(w, h, colours)
        write(self.path("src.ppm"), ppm_bytes(*expected))
        kind = "TrueColor" if colours > 256 else "Palette"
        tool([MAGICK, "src.ppm", "-type", kind, "+dither", "-compress", "None", "BMP3:in.bmp"], cwd=self.dir)
        return expected

    def test_every_depth_has_its_layout_and_decodes_everywhere(self):
        cases = [
            # (colours, bits, entries, photometric, strip offset)
            (2, 1, 9, 1, 122),
            (16, 4, 10, 3, 230),
            (200, 8, 10, 3, 1670),
            (4096, 24, 9, 2, 128),
        ]
        for colours, bits, count, photometric, strip in cases:
            for w, h in ((13, 7), (70, 5)):
                with self.subTest(bits=bits, size="%dx%d" % (w, h)):
                    expected = self.source(w, h, colours)
                    out = self.convert_ok(["in.bmp", "out.tif"], "OUT.TIF")
                    e = entries(out)
                    self.assertEqual(len(e), count)
                    self.assertEqual(read(out, 8), b"II*\0\x08\0\0\0")
                    self.assertEqual(e[262][2], photometric)
                    self.assertEqual(e[273][2], strip)
                    row = (w * bits + 7) // 8
                    self.assertEqual(e[279][2], row * h)
                    self.assertEqual(os.path.getsize(out), strip + row * h)
                    if bits == 24:
                        self.assertEqual(e[258], (3, 3, 122))
                    if bits in (4, 8):
                        self.assertEqual(e[320], (3, 3 << bits, 134))
                    status, _, err = run(["tiffinfo", "-D", out], self.dir)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(netpbm_rgb("tifftopnm", out), expected)
                    self.assertEqual(magick_rgb(out), expected)
                    self.assertEqual(pil_rgb(out), expected)

    def test_depth_changes_into_tiff(self):
        for colours, bits in ((2, 8), (16, 8), (16, 24), (200, 24)):
            with self.subTest(colours=colours, bits=bits):
                expected = self.source(13, 7, colours)
                out = self.convert_ok(["in.bmp", "out.tif", "bits", str(bits)], "OUT.TIF")
                self.assertEqual(entries(out)[258][1], 3 if bits == 24 else 1)
                self.assertEqual(netpbm_rgb("tifftopnm", out), expected)

    def test_white_first_bilevel_stays_the_right_way_round(self):
        px = pixels_of(13, 7, 2)
        pbm = tool(["pgmtopbm"], stdin=tool(["ppmtopgm"], stdin=ppm_bytes(*px)))
        write(self.path("in.tif"), tool(["pamtotiff", "-miniswhite"], stdin=pbm))
        self.assertEqual(entries(self.path("in.tif"))[262][2], 0)
        out = self.convert_ok(["in.tif", "out.tif"], "OUT.TIF")
        self.assertEqual(netpbm_rgb("tifftopnm", out), px)
        self.assertEqual(pil_rgb(out), px)
        # Widened for more bits or for a turn, it stays the right way round too.
        w, h, colours = px
        turned = (h, w, [colours[(h - 1 - x) * w + y] for y in range(w) for x in range(h)])
        for args, want in ((["bits", "8"], px), (["bits", "24"], px), (["rotate", "90"], turned)):
            with self.subTest(args=args):
                out = self.convert_ok(["in.tif", "out.bmp"] + args, "OUT.BMP")
                self.assertEqual(netpbm_rgb("bmptopnm", out), want)


def make_pil(path, mode, source, **options):
    from PIL import Image
    im = Image.open(source).convert("RGB")
    (im.convert(mode) if mode != "RGB" else im).save(path, "TIFF", **options)


# The same picture in every compression, predictor, layout, depth and photometric, written
# by tiffcp (from netpbm's uncompressed files), ImageMagick and PIL: (name, source, how).
# Sources: rgb.tif, grey.tif, palette.tif, bw.tif (pamtotiff) and src.ppm.
TIFFCP = "tiffcp"
VARIANTS = [
    ("LZW", "rgb.tif", [TIFFCP, "-c", "lzw"]),
    ("LZW with predictor", "rgb.tif", [TIFFCP, "-c", "lzw:2"]),
    ("Deflate", "rgb.tif", [TIFFCP, "-c", "zip"]),
    ("Deflate with predictor, strips of 5 rows", "rgb.tif", [TIFFCP, "-c", "zip:2", "-r", "5"]),
    ("PackBits", "rgb.tif", [TIFFCP, "-c", "packbits"]),
    ("JPEG YCbCr", "rgb.tif", [TIFFCP, "-c", "jpeg"]),
    ("JPEG RGB", "rgb.tif", [TIFFCP, "-c", "jpeg:r"]),
    ("LZMA", "rgb.tif", [TIFFCP, "-c", "lzma"]),
    ("Zstd", "rgb.tif", [TIFFCP, "-c", "zstd"]),
    ("tiles LZW", "rgb.tif", [TIFFCP, "-c", "lzw", "-t", "-w", "16", "-l", "16"]),
    ("separate planes Deflate", "rgb.tif", [TIFFCP, "-c", "zip", "-p", "separate"]),
    ("separate planes in tiles", "rgb.tif", [TIFFCP, "-p", "separate", "-t", "-w", "16", "-l", "16"]),
    ("big-endian LZW with predictor", "rgb.tif", [TIFFCP, "-B", "-c", "lzw:2"]),
    ("BigTIFF Deflate", "rgb.tif", [TIFFCP, "-8", "-c", "zip"]),
    ("grey LZW with predictor", "grey.tif", [TIFFCP, "-c", "lzw:2"]),
    ("grey tiles PackBits", "grey.tif", [TIFFCP, "-c", "packbits", "-t", "-w", "32", "-l", "16"]),
    ("grey JPEG", "grey.tif", [TIFFCP, "-c", "jpeg"]),
    ("palette LZW", "palette.tif", [TIFFCP, "-c", "lzw"]),
    ("palette tiles Deflate", "palette.tif", [TIFFCP, "-c", "zip", "-t", "-w", "16", "-l", "16"]),
    ("1 bit G3", "bw.tif", [TIFFCP, "-c", "g3"]),
    ("1 bit G3 2-D", "bw.tif", [TIFFCP, "-c", "g3:2d"]),
    ("1 bit G4", "bw.tif", [TIFFCP, "-c", "g4"]),
    ("1 bit G4 reversed bits", "bw.tif", [TIFFCP, "-c", "g4", "-f", "lsb2msb"]),
    ("1 bit reversed bits", "bw.tif", [TIFFCP, "-f", "lsb2msb"]),
    ("1 bit tiles", "bw.tif", [TIFFCP, "-t", "-w", "16", "-l", "16"]),
    ("16-bit RGB Deflate", "src.ppm", [MAGICK, "-depth", "16", "-compress", "zip"]),
    ("16-bit RGB big-endian", "src.ppm", [MAGICK, "-depth", "16", "-define", "tiff:endian=msb"]),
    ("16-bit grey", "src.ppm", [MAGICK, "-colorspace", "gray", "-depth", "16"]),
    ("16-bit grey min-is-white LZW", "src.ppm",
     [MAGICK, "-colorspace", "gray", "-depth", "16", "-define", "tiff:photometric=min-is-white", "-compress", "lzw"]),
    ("12-bit grey", "src.ppm", [MAGICK, "-colorspace", "gray", "-depth", "12"]),
    ("2-bit grey", "src.ppm", [MAGICK, "-colorspace", "gray", "-depth", "2"]),
    ("4-bit grey min-is-white", "src.ppm",
     [MAGICK, "-colorspace", "gray", "-depth", "4", "-define", "tiff:photometric=min-is-white"]),
    ("6-bit grey", "src.ppm", [MAGICK, "-colorspace", "gray", "-depth", "6"]),
    ("32-bit float RGB LZW", "src.ppm",
     [MAGICK, "-define", "quantum:format=floating-point", "-depth", "32", "-compress", "lzw", "-define",
      "tiff:predictor=1"]),
    ("16-bit float grey Deflate", "src.ppm",
     [MAGICK, "-colorspace", "gray", "-define", "quantum:format=floating-point", "-depth", "16", "-compress", "zip",
      "-define", "tiff:predictor=1"]),
    ("CMYK LZW", "src.ppm", [MAGICK, "-colorspace", "CMYK", "-compress", "lzw"]),
    ("CMYK separate planes", "src.ppm", [MAGICK, "-colorspace", "CMYK", "-interlace", "plane"]),
    ("RGB with alpha", "src.ppm", [MAGICK, "-alpha", "set", "-channel", "A", "-fx", "0.5", "+channel", "-compress", "lzw"]),
    ("grey with alpha", "src.ppm", [MAGICK, "-colorspace", "gray", "-alpha", "set", "-compress", "zip"]),
    ("PIL LZW", "src.ppm", ("RGB", {"compression": "tiff_lzw"})),
    ("PIL Deflate", "src.ppm", ("RGB", {"compression": "tiff_adobe_deflate"})),
    ("PIL PackBits grey", "src.ppm", ("L", {"compression": "packbits"})),
    ("PIL JPEG", "src.ppm", ("RGB", {"compression": "jpeg"})),
    ("PIL G4", "src.ppm", ("1", {"compression": "group4"})),
    ("PIL CMYK", "src.ppm", ("CMYK", {})),
]


class TifVariants(ConversionTest):
    def test_every_variant_reads_as_an_independent_decoder_reads_it(self):
        px = pixels_of(37, 23, 4096)
        write(self.path("src.ppm"), ppm_bytes(*px))
        write(self.path("rgb.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*px)))
        pgm, _ = grey(px)
        write(self.path("grey.tif"), tool(["pamtotiff"], stdin=pgm))
        write(self.path("palette.tif"), tool(["pamtotiff"], stdin=ppm_bytes(*pixels_of(37, 23, 200))))
        write(self.path("bw.tif"), tool(["pamtotiff"], stdin=tool(["pgmtopbm"], stdin=pgm)))
        for name, source, how in VARIANTS:
            with self.subTest(name):
                if isinstance(how, tuple):
                    make_pil(self.path("in.tif"), how[0], self.path(source), **how[1])
                elif how[0] == MAGICK:
                    tool([MAGICK, source] + how[1:] + ["TIFF:in.tif"], cwd=self.dir)
                else:
                    tool(how + [source, "in.tif"], cwd=self.dir)
                found = readings(self.path("in.tif"))
                self.assertTrue(found, "no tool reads the fixture")
                jpeg = is_jpeg(self.path("in.tif"))
                out = self.convert_ok(["in.tif", "out.bmp", "bits", "24"], "OUT.BMP")
                self.assertIsNone(judge(netpbm_rgb("bmptopnm", out), found, jpeg))
                # A quarter turn and a mirror together transpose the picture.
                out = self.convert_ok(["in.tif", "out.bmp", "bits", "24", "rotate", "90", "mirror", "left-right"],
                                      "OUT.BMP")
                turned = {k: (h, w, [p[c * w + r] for r in range(w) for c in range(h)]) for k, (w, h, p) in found.items()}
                self.assertIsNone(judge(netpbm_rgb("bmptopnm", out), turned, jpeg), "turned")


# Runs a command and prints the peak resident size of its process in kilobytes.
PEAK = "import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, " \
       "stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"


def sanitized_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return "IMAGETOOLS_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


SANITIZED = sanitized_build()


class TifMemory(ConversionTest):
    def test_rows_go_to_the_work_file_as_they_are_decoded(self):
        w, h = 6000, 4000
        row = bytes((x * 7 + x // 5) % 256 for x in range(3 * w))
        with open(self.path("big.ppm"), "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            for y in range(h):
                f.write(row[y % 97:] + row[:y % 97])
        tool(["sh", "-c", "pamtotiff -truecolor < big.ppm > raw.tif"], cwd=self.dir)
        os.remove(self.path("big.ppm"))
        cases = [
            # (layout, tiffcp options, peak kilobytes at most)
            ("LZW, one strip", ["-c", "lzw", "-r", str(h)], 16 * 1024),
            # a stored strip larger than libtiff's allocation limit
            ("PackBits, one strip", ["-c", "packbits", "-r", str(h)], 16 * 1024),
            ("LZW, strips of 64 rows", ["-c", "lzw", "-r", "64"], 16 * 1024),
            ("Deflate, tiles of 256", ["-c", "zip", "-t", "-w", "256", "-l", "256"], 16 * 1024),
            ("PackBits, strips of 16 rows", ["-c", "packbits", "-r", "16"], 16 * 1024),
        ]
        for name, options, limit in cases:
            with self.subTest(name):
                tool(["tiffcp"] + options + ["raw.tif", "in.tif"], cwd=self.dir)
                p = subprocess.run([sys.executable, "-c", PEAK, CONVERT, "in.tif", "out.bmp", "bits", "24"],
                                   cwd=self.dir, stdout=subprocess.PIPE, check=True)
                if not SANITIZED:  # the sanitizers' own memory is no figure of the program's
                    self.assertLessEqual(int(p.stdout), limit)
                self.assertEqual(os.path.getsize(self.path("out.bmp")), 54 + w * h * 3)
                os.remove(self.path("out.bmp"))
                self.assertNoWorkFiles()


class TifRefused(ConversionTest):
    def test_damage_and_what_libtiff_cannot_decode(self):
        px = pixels_of(13, 7, 4096)
        write(self.path("rgb.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*px)))
        tool(["tiffcp", "-c", "lzw", "rgb.tif", "lzw.tif"], cwd=self.dir)
        data = read(self.path("rgb.tif"))
        strip = entries(self.path("rgb.tif"))[273][2]
        lzw = read(self.path("lzw.tif"))
        lzw_strip = entries(self.path("lzw.tif"))[273][2]
        compression = lzw.index(struct.pack("<HHII", 259, 3, 1, 5))
        unknown = bytearray(lzw)
        unknown[compression + 8:compression + 10] = struct.pack("<H", 50013)
        garbage = bytearray(lzw)
        garbage[lzw_strip:lzw_strip + 40] = bytes(range(200, 240))
        cases = [
            ("a compression libtiff lacks", bytes(unknown), "TIF Compression Not Supported."),
            ("LZW data damaged", bytes(garbage), "Error in Input File"),
            ("strip cut short", data[:strip + 100], "Error in Input File"),
            ("LZW strip cut short", lzw[:lzw_strip + 30], "Error in Input File"),
            ("header only", data[:8], "Error in Input File"),
            ("directory past the end", data[:4] + struct.pack("<I", 1 << 30) + data[8:], "Error in Input File"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                write(self.path("in.tif"), content)
                self.refused(["in.tif", "out.bmp", "bits", "24"], "OUT.BMP", message)


def strip_tiff(w, h, rgb, rows_per_strip, layout, bits=(8, 8, 8)):
    """A little-endian uncompressed TIFF of RowsPerStrip rows per strip, its strips stored
    as layout says: "tight" one after another, "padded" with 5 bytes after each that its
    byte count includes, "gapped" 7 unlisted bytes apart, "reversed" last strip first."""
    row = (w * sum(bits) + 7) // 8
    strips = [rgb[k * row:min(h, k + rows_per_strip) * row] for k in range(0, h, rows_per_strip)]
    body, offsets, counts = bytearray(), [0] * len(strips), [0] * len(strips)
    order = list(range(len(strips)))[::-1] if layout == "reversed" else range(len(strips))
    for k in order:
        offsets[k] = 8 + len(body)
        body += strips[k]
        counts[k] = len(strips[k])
        if layout == "padded":
            body += b"\xee" * 5
            counts[k] += 5
        elif layout == "gapped":
            body += b"\xdd" * 7
    extra_at = 8 + len(body)
    extra = struct.pack("<%dH" % len(bits), *bits) + struct.pack("<%dI" % len(strips), *offsets) + \
        struct.pack("<%dI" % len(strips), *counts)
    ifd_at = extra_at + len(extra)
    bits_value = extra_at if len(bits) > 2 else bits[0]
    offsets_value = extra_at + 2 * len(bits) if len(strips) > 1 else offsets[0]
    counts_value = extra_at + 2 * len(bits) + 4 * len(strips) if len(strips) > 1 else counts[0]
    tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, len(bits), bits_value), (259, 3, 1, 1),
            (262, 3, 1, 2 if len(bits) == 3 else 1), (273, 4, len(strips), offsets_value),
            (277, 3, 1, len(bits)), (278, 3, 1, rows_per_strip), (279, 4, len(strips), counts_value)]
    ifd = struct.pack("<H", len(tags)) + b"".join(struct.pack("<HHII", *t) for t in tags) + b"\0" * 4
    return b"II" + struct.pack("<HI", 42, ifd_at) + bytes(body) + extra + ifd


class TifStrips(ConversionTest):
    def test_each_strip_is_read_from_its_own_offset(self):
        for (w, h), per_strip in (((13, 7), 2), ((5, 9), 4), ((13, 7), 1)):
            px = pixels_of(w, h, 4096)
            rgb = bytes(v for c in px[2] for v in c)
            for layout in ("tight", "padded", "gapped", "reversed"):
                with self.subTest(size="%dx%d" % (w, h), rows_per_strip=per_strip, layout=layout):
                    write(self.path("in.tif"), strip_tiff(w, h, rgb, per_strip, layout))
                    self.assertEqual(netpbm_rgb("tifftopnm", self.path("in.tif")), px, "fixture")
                    for options in ([], ["rotate", "90", "mirror", "left-right"]):
                        out = self.convert_ok(["in.tif", "out.bmp", "bits", "24"] + options, "OUT.BMP")
                        want = px if not options else (h, w, [px[2][c * w + r] for r in range(w) for c in range(h)])
                        self.assertEqual(netpbm_rgb("bmptopnm", out), want)

    def test_refusals_say_one_reason(self):
        px = pixels_of(13, 7, 4096)
        rgb = bytes(v for c in px[2] for v in c)
        write(self.path("rgb.tif"), tool(["pamtotiff", "-truecolor"], stdin=ppm_bytes(*px)))
        tool(["tiffcp", "-c", "lzw", "rgb.tif", "lzw.tif"], cwd=self.dir)
        lzw = bytearray(read(self.path("lzw.tif")))
        at = lzw.index(struct.pack("<HHII", 259, 3, 1, 5))
        lzw[at + 8:at + 10] = struct.pack("<H", 50013)  # a vendor's compression
        write(self.path("lzw.tif"), bytes(lzw))
        no_offsets = bytearray(strip_tiff(13, 7, rgb, 7, "tight"))
        at = no_offsets.index(struct.pack("<HHI", 273, 4, 1))
        no_offsets[at:at + 2] = struct.pack("<H", 65000)  # an unknown tag instead
        write(self.path("nooffs.tif"), bytes(no_offsets))
        write(self.path("grey64.tif"), strip_tiff(3, 2, bytes(48), 2, "tight", bits=(64,)))
        for name, message in (("lzw.tif", b"TIF Compression Not Supported."), ("nooffs.tif", b"Error in Input File"),
                              ("grey64.tif", b"Unsupported Input Bit Depth")):
            with self.subTest(name):
                status, out, _ = run_convert([name, "out.bmp"], self.dir)
                self.assertEqual(status, 1, out)
                self.assertIn(message, out)
                others = [m for m in (b"TIF Compression", b"Error in Input File", b"Unsupported Input Bit Depth")
                          if not message.startswith(m)]
                self.assertEqual([m for m in others if m in out], [], out)
                self.assertFalse(os.path.exists(self.path("out.bmp")))
                self.assertNoWorkFiles()


if __name__ == "__main__":
    unittest.main()
