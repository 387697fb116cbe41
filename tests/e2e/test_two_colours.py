"""1-bit pictures with colours of their own, through the converter as a user runs it: the two
colours are the file's (white then black, or any pair), in every writer that stores a
palette, and widening keeps them; reducing a deeper picture to 1 bit gives black and white."""
import os
import struct
import unittest

from e2e import ScratchTest, netpbm_rgb, pil_rgb, run_convert
from PIL import Image


def bmp_1bit(w, h, colours, bit):
    """A 1-bit Windows BMP with a 2-entry palette; bit(x, y) gives the index."""
    stride = (w + 31) // 32 * 4
    rows = b""
    for y in reversed(range(h)):
        row = bytearray(stride)
        for x in range(w):
            if bit(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        rows += bytes(row)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 1, 0, len(rows), 2835, 2835, 2, 0)
    return header + info + palette + rows


def bit_of(x, y):
    return (x * 3 + y * 5 + (x > 2 * y)) % 7 < 3


def expected(w, h, colours):
    return [colours[1 if bit_of(x, y) else 0] for y in range(h) for x in range(w)]


PAIRS = {
    "blue and yellow": [(0, 0, 170), (255, 255, 85)],
    "white then black": [(255, 255, 255), (0, 0, 0)],
    "black then white": [(0, 0, 0), (255, 255, 255)],
}


def decoders_for(name):
    """Independent decoders of each written format."""
    pil = lambda p: pil_rgb(p)
    return {
        "bmp": [pil, lambda p: netpbm_rgb("bmptopnm", p)],
        "gif": [pil, lambda p: netpbm_rgb("giftopnm", p)],
        "pcx": [lambda p: netpbm_rgb("pcxtoppm", p)],
        "png": [pil, lambda p: netpbm_rgb("pngtopnm", p)],
        "tif": [pil, lambda p: netpbm_rgb("tifftopnm", p)],
        "lbm": [lambda p: netpbm_rgb("ilbmtoppm", p)],
    }[name]


def created(test, name):
    """The file the converter made for the output name, whatever case it was given."""
    for entry in os.listdir(test.dir):
        if entry.lower() == name.lower():
            return test.path(entry)
    raise AssertionError("no output %s in %s" % (name, sorted(os.listdir(test.dir))))


class TwoColours(ScratchTest):
    W, H = 13, 7  # not square, and not a whole number of bytes a row

    def test_every_writer_keeps_a_1_bit_pictures_colours(self):
        for pair, colours in PAIRS.items():
            with open(self.path("in.bmp"), "wb") as f:
                f.write(bmp_1bit(self.W, self.H, colours, bit_of))
            for ext in ("bmp", "gif", "pcx", "png", "tif", "lbm"):
                with self.subTest(pair=pair, output=ext):
                    name = "out." + ext
                    status, out, _ = run_convert(["in.bmp", name], self.dir, stdin=b"y" * 4)
                    self.assertEqual(status, 0, out)
                    written = created(self, name)
                    for decode in decoders_for(ext):
                        self.assertEqual(decode(written), (self.W, self.H, expected(self.W, self.H, colours)))

    def test_a_tif_of_two_colours_is_grey_only_when_they_are_black_then_white(self):
        for pair, colours in PAIRS.items():
            with self.subTest(pair=pair):
                with open(self.path("in.bmp"), "wb") as f:
                    f.write(bmp_1bit(self.W, self.H, colours, bit_of))
                status, out, _ = run_convert(["in.bmp", "out.tif"], self.dir, stdin=b"y")
                self.assertEqual(status, 0, out)
                im = Image.open(created(self, "out.tif"))
                self.assertEqual(im.mode, "1" if pair == "black then white" else "P")

    def test_widening_keeps_the_two_colours(self):
        colours = PAIRS["blue and yellow"]
        with open(self.path("in.bmp"), "wb") as f:
            f.write(bmp_1bit(self.W, self.H, colours, bit_of))
        for bits in ("4", "8", "24"):
            with self.subTest(bits=bits):
                status, out, _ = run_convert(["in.bmp", "out.bmp", "bits", bits], self.dir, stdin=b"y")
                self.assertEqual(status, 0, out)
                self.assertEqual(pil_rgb(created(self, "out.bmp")), (self.W, self.H, expected(self.W, self.H, colours)))

    def test_reducing_to_1_bit_still_gives_black_and_white(self):
        colours = PAIRS["blue and yellow"]
        with open(self.path("in.bmp"), "wb") as f:
            f.write(bmp_1bit(self.W, self.H, colours, bit_of))
        status, out, _ = run_convert(["in.bmp", "wide.bmp", "bits", "24"], self.dir)
        self.assertEqual(status, 0, out)
        status, out, _ = run_convert([created(self, "wide.bmp"), "out.bmp", "bits", "1"], self.dir)
        self.assertEqual(status, 0, out)
        _, _, seen = pil_rgb(created(self, "out.bmp"))
        self.assertEqual(set(seen), {(0, 0, 0), (255, 255, 255)})


if __name__ == "__main__":
    unittest.main()
