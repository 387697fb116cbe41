"""PNG files of every colour type, bit depth and interlace, written by PIL and ImageMagick,
read by the converter: the pixels equal PIL's decoding with the alpha dropped (16-bit
samples: their top byte), palette images keep their indexes, and damaged variants are
refused with nothing left behind. PNG files the converter writes, at every depth and
palette option, decode with netpbm's pngtopnm to the pixels the same conversion gives
as BMP."""
import io
import os
import struct
import unittest
import zlib

from e2e import MAGICK, netpbm_rgb, run_convert, tool
from pictures import ConversionTest, pixels_of, ppm_bytes, read, write

try:
    from PIL import Image
except ImportError:  # scripts/install-deps.sh installs python3-pil
    Image = None

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    """[(type, body)] of a PNG file's chunks."""
    out, i = [], 8
    while i + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        out.append((kind, data[i + 8:i + 8 + length]))
        i += 12 + length
    return out


def chunk_start(data, index):
    """The file position of chunk number index."""
    i = 8
    for _ in range(index):
        i += 12 + struct.unpack(">I", data[i:i + 4])[0]
    return i


def chunk(kind, body, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


def assemble(parts):
    return SIGNATURE + b"".join(chunk(k, b) for k, b in parts)


def ihdr(data):
    """(width, height, bit depth, colour type, interlace) of a PNG file."""
    w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return w, h, depth, colour, interlace


def picture_ppm(w, h, colours):
    return ppm_bytes(*pixels_of(w, h, colours))


def expected_pixels(path):
    """PIL's decoding with the alpha dropped; 16-bit grey keeps its top byte."""
    im = Image.open(path)
    if im.mode in ("I;16", "I;16B", "I"):
        return [(v >> 8,) * 3 for v in im.getdata()]
    return list(im.convert("RGBA").convert("RGB").getdata()) if "A" in im.mode else list(im.convert("RGB").getdata())


def pil_fixture(mode, w, h, **save):
    """A picture in a PIL mode, saved as PNG bytes."""
    src = Image.open(io.BytesIO(picture_ppm(w, h, 200)))
    if mode == "P":
        colours = 1 << save.get("bits", 8)
        im = src.quantize(colors=colours, dither=Image.Dither.NONE)
    elif mode == "I;16":
        grey = src.convert("L")
        im = Image.new("I;16", grey.size)
        im.putdata([v * 257 + (x % 3) for x, v in enumerate(grey.getdata())])
    elif mode in ("LA", "RGBA"):
        im = src.convert(mode)
        im.putalpha(Image.new("L", src.size, 77))
    else:
        im = src.convert(mode)
    out = io.BytesIO()
    im.save(out, "PNG", **save)
    return out.getvalue()


# ImageMagick variants: (name, arguments before the output, expected colour type, depth).
MAGICK_VARIANTS = [
    ("grey1", ["-colorspace", "gray", "-threshold", "50%", "-define", "png:color-type=0",
               "-define", "png:bit-depth=1"], 0, 1),
    ("grey2", ["-colorspace", "gray", "-depth", "2", "-define", "png:color-type=0", "-define", "png:bit-depth=2"], 0, 2),
    ("grey4", ["-colorspace", "gray", "-depth", "4", "-define", "png:color-type=0", "-define", "png:bit-depth=4"], 0, 4),
    ("grey8", ["-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"], 0, 8),
    ("grey16", ["-colorspace", "gray", "-depth", "16", "-define", "png:color-type=0",
                "-define", "png:bit-depth=16"], 0, 16),
    ("rgb8", ["-define", "png:color-type=2", "-define", "png:bit-depth=8"], 2, 8),
    ("rgb16", ["-depth", "16", "-define", "png:color-type=2", "-define", "png:bit-depth=16"], 2, 16),
    ("pal1", ["+dither", "-colors", "2", "-type", "palette", "-depth", "1", "-define", "png:color-type=3", "-define", "png:bit-depth=1"], 3, 1),
    ("pal2", ["+dither", "-colors", "3", "-type", "palette", "-depth", "2", "-define", "png:color-type=3", "-define", "png:bit-depth=2"], 3, 2),
    ("pal4", ["+dither", "-colors", "12", "-type", "palette", "-depth", "4", "-define", "png:color-type=3", "-define", "png:bit-depth=4"], 3, 4),
    ("pal8", ["+dither", "-colors", "200", "-type", "palette", "-depth", "8", "-define", "png:color-type=3", "-define", "png:bit-depth=8"], 3, 8),
    ("greyalpha8", ["-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel",
                    "-define", "png:color-type=4", "-define", "png:bit-depth=8"], 4, 8),
    ("greyalpha16", ["-colorspace", "gray", "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel",
                     "-depth", "16", "-define", "png:color-type=4", "-define", "png:bit-depth=16"], 4, 16),
    ("rgba8", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel",
               "-define", "png:color-type=6", "-define", "png:bit-depth=8"], 6, 8),
    ("rgba16", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "-depth", "16",
                "-define", "png:color-type=6", "-define", "png:bit-depth=16"], 6, 16),
]

# Depth of the raster the converter makes of each (colour type, bit depth).
RASTER_BITS = {(0, 1): 1, (0, 2): 4, (0, 4): 4, (0, 8): 8, (0, 16): 8, (2, 8): 24, (2, 16): 24, (3, 1): 1,
               (3, 2): 4, (3, 4): 4, (3, 8): 8, (4, 8): 8, (4, 16): 8, (6, 8): 24, (6, 16): 24}


@unittest.skipUnless(Image, "python3-pil is not installed")
class PngFromOtherPrograms(ConversionTest):
    def fixtures(self):
        """(name, PNG bytes) of every colour type, bit depth and interlace."""
        out = []
        for w, h in ((13, 7), (1, 1), (70, 9)):
            src = self.path("src.ppm")
            write(src, picture_ppm(w, h, 200))
            for name, args, colour, depth in MAGICK_VARIANTS:
                for interlace in (False, True):
                    dest = self.path("fixture.png")
                    tool([MAGICK, src] + args + (["-interlace", "PNG"] if interlace else []) + ["PNG:" + dest])
                    data = read(dest)
                    self.assertEqual(ihdr(data)[2:], (depth, colour, 1 if interlace else 0), name)
                    out.append(("im %s%s %dx%d" % (name, " interlaced" if interlace else "", w, h), data))
            for mode, save in (("1", {}), ("L", {}), ("I;16", {}), ("LA", {}), ("RGB", {}), ("RGBA", {}),
                               ("P", {"bits": 1}), ("P", {"bits": 2}), ("P", {"bits": 4}), ("P", {}),
                               ("P", {"transparency": 0}), ("RGB", {"transparency": (0, 0, 0)})):
                out.append(("pil %s %s %dx%d" % (mode, save, w, h), pil_fixture(mode, w, h, **save)))
        return out

    def test_every_colour_type_depth_and_interlace_reads_as_pil_decodes_it(self):
        for name, data in self.fixtures():
            with self.subTest(fixture=name):
                write(self.path("in.png"), data)
                w, h, depth, colour, _ = ihdr(data)
                expected = expected_pixels(self.path("in.png"))
                out = self.convert_ok(["in.png", "out.bmp"], "OUT.BMP")
                self.assertEqual(read(out, 30)[28], RASTER_BITS[(colour, depth)])
                self.assertEqual(netpbm_rgb("bmptopnm", out), (w, h, expected))
                if colour == 3:  # the indexes themselves are kept
                    self.assertEqual(list(Image.open(out).getdata()), list(Image.open(self.path("in.png")).getdata()))

    def test_damaged_files_are_refused(self):
        for name, data in self.fixtures()[:36:5]:
            parts = chunks(data)
            idat = [i for i, (k, _) in enumerate(parts) if k == b"IDAT"]
            first = idat[0]
            body = parts[first][1]
            flipped = body[:len(body) // 2] + bytes([body[len(body) // 2] ^ 0x5A]) + body[len(body) // 2 + 1:]
            damaged = {
                "bad CRC in IDAT": SIGNATURE + b"".join(
                    chunk(k, b, 0x12345678 if i == first else None) for i, (k, b) in enumerate(parts)),
                "bad compressed data": assemble(parts[:first] + [(b"IDAT", flipped)] + parts[first + 1:]),
                "truncated in the data": data[:chunk_start(data, idat[-1]) + 8 + len(parts[idat[-1]][1]) // 2],
                "no IEND": data[:-12],
            }
            for what, bad in damaged.items():
                with self.subTest(fixture=name, damage=what):
                    write(self.path("in.png"), bad)
                    self.refused(["in.png", "out.bmp"], "OUT.BMP", "Error in Input File")

    def test_damaged_structure_is_refused_and_ancillary_damage_passed_over(self):
        data = pil_fixture("P", 13, 7, bits=4)
        parts = chunks(data)
        kinds = [k for k, _ in parts]
        self.assertEqual(kinds[0], b"IHDR")
        head = parts[0][1]
        plte = kinds.index(b"PLTE")
        idat = kinds.index(b"IDAT")

        def with_ihdr(**fields):
            w, h, depth, colour, comp, filt, inter = struct.unpack(">IIBBBBB", head)
            values = dict(w=w, h=h, depth=depth, colour=colour, comp=comp, filt=filt, inter=inter)
            values.update(fields)
            new = struct.pack(">IIBBBBB", *(values[k] for k in ("w", "h", "depth", "colour", "comp", "filt", "inter")))
            return assemble([(b"IHDR", new)] + parts[1:])

        damaged = {
            "bad signature": b"\x89PNG\r\n\x1a\x00" + data[8:],
            "bad CRC in IHDR": SIGNATURE + chunk(b"IHDR", head, 0) + data[33:],
            "bad CRC in PLTE": SIGNATURE + b"".join(chunk(k, b, 1 if k == b"PLTE" else None) for k, b in parts),
            "no IHDR": assemble(parts[1:]),
            "no PLTE": assemble(parts[:plte] + parts[plte + 1:]),
            "PLTE after IDAT": assemble(parts[:plte] + parts[plte + 1:idat + 1] + [parts[plte]] + parts[idat + 1:]),
            "no IDAT": assemble(parts[:idat] + parts[idat + 1:]),
            "depth 3": with_ihdr(depth=3),
            "colour type 5": with_ihdr(colour=5),
            "interlace method 2": with_ihdr(inter=2),
            "width 0": with_ihdr(w=0),
            "height 2^31": with_ihdr(h=1 << 31),
            "too few rows of data": with_ihdr(h=8),
            "unknown critical chunk": assemble(parts[:idat] + [(b"QQQQ", b"x")] + parts[idat:]),
            "empty file": b"",
            "signature only": SIGNATURE,
        }
        for what, bad in damaged.items():
            with self.subTest(damage=what):
                write(self.path("in.png"), bad)
                self.refused(["in.png", "out.bmp"], "OUT.BMP", "Error in Input File")

        write(self.path("good.png"), data)
        expected = expected_pixels(self.path("good.png"))
        text = (b"tEXt", b"Comment\x00hello")
        passed = {
            "bad CRC in a text chunk": SIGNATURE + b"".join(chunk(k, b) for k, b in parts[:idat]) +
                                       chunk(*text, crc=7) + b"".join(chunk(k, b) for k, b in parts[idat:]),
            "bad CRC in a text chunk after the data": SIGNATURE + b"".join(chunk(k, b) for k, b in parts[:-1]) +
                                                      chunk(*text, crc=7) + chunk(b"IEND", b""),
            "gamma and an unknown ancillary chunk": assemble(parts[:1] + [(b"gAMA", struct.pack(">I", 100000)),
                                                                          (b"quUx", b"12")] + parts[1:]),
        }
        for what, good in passed.items():
            with self.subTest(passed=what):
                write(self.path("in.png"), good)
                out = self.convert_ok(["in.png", "out.bmp"], "OUT.BMP")
                self.assertEqual(netpbm_rgb("bmptopnm", out), (13, 7, expected))


class PngWritten(ConversionTest):
    def setUp(self):
        super().setUp()
        write(self.path("src.ppm"), picture_ppm(37, 11, 200))
        tool([MAGICK, self.path("src.ppm"), "-type", "TrueColor", "BMP3:" + self.path("in.bmp")])
        tool([MAGICK, self.path("src.ppm"), "+dither", "-colors", "16", "-type", "Palette", "BMP3:" + self.path("pal.bmp")])

    def test_every_depth_and_palette_option_decodes_like_the_same_bmp(self):
        options = [[], ["palette", "gray"], ["palette", "vga"], ["palette", "optimize"], ["dither"],
                   ["palette", "file", "pal.bmp"], ["rotate", "90", "mirror", "left-right"]]
        for bits in (1, 4, 8, 24):
            for extra in options:
                if bits == 24 and extra and extra[0] == "palette":
                    continue
                with self.subTest(bits=bits, options=extra):
                    png = self.convert_ok(["in.bmp", "out.png", "bits", str(bits)] + extra, "OUT.PNG")
                    bmp = self.convert_ok(["in.bmp", "ref.bmp", "bits", str(bits)] + extra, "REF.BMP")
                    data = read(png)
                    kinds = [k for k, _ in chunks(data)]
                    w, h, depth, colour, interlace = ihdr(data)
                    self.assertEqual((depth, colour, interlace), (8, 2, 0) if bits == 24 else (bits, 3, 0))
                    if bits < 24:
                        self.assertEqual(len(dict(chunks(data))[b"PLTE"]), 3 << bits)
                    self.assertEqual(kinds[0], b"IHDR")
                    self.assertEqual(kinds[-1], b"IEND")
                    self.assertEqual(netpbm_rgb("pngtopnm", png), netpbm_rgb("bmptopnm", bmp))

    def test_round_trips_keep_every_pixel(self):
        for bits in (1, 4, 8, 24):
            with self.subTest(bits=bits):
                first = self.convert_ok(["in.bmp", "a.png", "bits", str(bits)], "A.PNG")
                again = self.convert_ok(["a.png", "b.png"], "B.PNG")
                self.assertEqual(ihdr(read(again)), ihdr(read(first)))
                self.assertEqual(netpbm_rgb("pngtopnm", again), netpbm_rgb("pngtopnm", first))
                back = self.convert_ok(["a.png", "c.bmp"], "C.BMP")
                self.assertEqual(read(back, 30)[28], bits)
                self.assertEqual(netpbm_rgb("bmptopnm", back), netpbm_rgb("pngtopnm", first))

    def test_a_png_lends_its_palette(self):
        palette = [(i * 3 % 256, 255 - i, i * 7 % 256) for i in range(16)]
        plte = b"".join(bytes(c) for c in palette)
        raw = b"".join(b"\x00" + bytes((x % 16) << 4 | (x + 1) % 16 for x in range(2)) for _ in range(2))
        head = struct.pack(">IIBBBBB", 4, 2, 4, 3, 0, 0, 0)
        write(self.path("pal.png"), assemble([(b"IHDR", head), (b"PLTE", plte), (b"IDAT", zlib.compress(raw)),
                                              (b"IEND", b"")]))
        out = self.convert_ok(["in.bmp", "out.bmp", "bits", "4", "palette", "file", "pal.png"], "OUT.BMP")
        stored = read(out)[54:54 + 64]
        self.assertEqual([(stored[4 * i + 2], stored[4 * i + 1], stored[4 * i]) for i in range(16)], palette)


if __name__ == "__main__":
    unittest.main()
