"""GIF through the converter as a user runs it: files that other programs wrote (ImageMagick,
GraphicsMagick, netpbm, giflib, PIL; 87a and 89a, interlaced, with extensions, global and
local tables, 1, 4 and 8 bits) must give exactly the pixels netpbm's decoder sees, and every
GIF the converter writes must decode to its source's pixels with netpbm, ImageMagick and PIL."""
import os
import random
import subprocess
import unittest

from e2e import MAGICK, ScratchTest, magick_rgb, netpbm_rgb, pil_rgb, run_convert, tool


def write_ppm(path, width, height, pixel):
    data = bytearray(b"P6 %d %d 255\n" % (width, height))
    for y in range(height):
        for x in range(width):
            data += bytes(pixel(x, y))
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def netpbm_gif(args):
    """A netpbm GIF encoder fed on standard input (so no file name lands in the file)."""
    return lambda s, o: write_file(o, tool(args, stdin=read_file(s)))


def make_palette(n, start):
    rnd = random.Random(start)
    colours = []
    while len(colours) < n:
        c = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
        if c not in colours:
            colours.append(c)
    return colours


# Pictures that differ along both axes, with 2, 16 and 200 colours; the two-colour one is
# black and white, as a 1-bit image is always read.
PAL16 = make_palette(16, 16)
PAL200 = make_palette(200, 200)
BW = [(0, 0, 0), (255, 255, 255)]
SOURCES = {
    "bw": (37, 23, lambda x, y: BW[1 if ((x // 3 + y // 2) % 2 or x == y) else 0]),
    "p16": (37, 23, lambda x, y: PAL16[(x * x // 5 + 3 * y + (x > y)) % 16]),
    "p200": (37, 23, lambda x, y: PAL200[(x * 7 + y * y + x * y) % 200]),
}


def noisy(palette, start):
    """Runs and noise mixed: long strings and a dictionary that fills many times."""
    rnd = random.Random(start)
    cells = [rnd.randrange(len(palette)) for _ in range(4096)]
    return lambda x, y: palette[cells[(x // 5 + y * 7) % 4096] if (x + y) % 3 else cells[(x * y + x) % 4096]]


BIG = {
    "bw": (701, 503, noisy(BW, 1)),
    "p16": (701, 503, noisy(PAL16, 2)),
    "p256": (701, 503, noisy(make_palette(256, 3), 3)),
}


def gifbuild_local_table(src_gif, out_gif, interlaced):
    """The same image with its colour table moved to the image, and a comment, via giflib."""
    text = tool(["gifbuild", "-d", src_gif]).decode()
    a = text.index("screen map")
    b = text.index("end\n", a) + 4
    table = text[a:b].replace("screen map", "image map")
    text = text[:a] + text[b:]
    i = text.index("image bits")
    text = text[:i] + table + text[i:]
    text = text.replace("image # 1", 'comment\n"written by gifbuild"\nend\n\nimage # 1')
    data = tool(["gifbuild"], stdin=text.encode())
    if interlaced:
        data = tool(["giftool", "-i", "1"], stdin=data)
    write_file(out_gif, data)


def pil_gif(src, out, interlace):
    from PIL import Image
    im = Image.open(src)
    im = im.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    im.save(out, interlace=interlace)


# name -> (maker(src_ppm, out_gif, scratch), depths it is used with)
PRODUCERS = {
    "imagemagick 89a": lambda s, o: tool([MAGICK, s, "+dither", "GIF:" + o]),
    "imagemagick 87a interlaced": lambda s, o: tool([MAGICK, s, "+dither", "-interlace", "GIF", "GIF87:" + o]),
    "imagemagick comment delay interlaced": lambda s, o: tool(
        [MAGICK, s, "+dither", "-interlace", "GIF", "-comment", "a comment", "-delay", "20", "GIF:" + o]),
    "graphicsmagick": lambda s, o: tool(["gm", "convert", s, "+dither", o]),
    "pamtogif": netpbm_gif(["pamtogif"]),
    "pamtogif interlaced comment": netpbm_gif(["pamtogif", "-interlace", "-comment", "made here"]),
    "ppmtogif": netpbm_gif(["ppmtogif"]),
}


class PixelTest(ScratchTest):
    def assertSamePixels(self, got, expected, label):
        """Sizes first, then the first differing pixel: fast, and readable on failure."""
        self.assertEqual(got[:2], expected[:2], label + ": size")
        for i, (a, b) in enumerate(zip(got[2], expected[2])):
            if a != b:
                self.fail("%s: pixel (%d, %d) is %s, expected %s" % (label, i % got[0], i // got[0], a, b))


class GifWrittenByOtherPrograms(PixelTest):
    def check_read(self, gif, label):
        """The converter's reading of gif, written as BMP and as GIF, equals netpbm's reading."""
        expected = netpbm_rgb("giftopnm", gif)
        for name, decoder in (("OUT.BMP", "bmptopnm"), ("OUT.GIF", "giftopnm")):
            out = self.path(name)
            if os.path.exists(out):
                os.unlink(out)
            # Names relative to the scratch directory: the converter takes DOS-length names.
            status, stdout, _ = run_convert([os.path.basename(gif), name], self.dir)
            self.assertEqual(status, 0, "%s to %s: %s" % (label, name, stdout.decode(errors="replace")))
            self.assertSamePixels(netpbm_rgb(decoder, out), expected, "%s to %s" % (label, name))
            self.assertNoWorkFiles()

    def test_every_producer_and_depth(self):
        for name, (w, h, pixel) in SOURCES.items():
            src = self.path(name + ".ppm")
            write_ppm(src, w, h, pixel)
            for producer, make in PRODUCERS.items():
                gif = self.path("in.gif")
                make(src, gif)
                with self.subTest(source=name, producer=producer):
                    self.check_read(gif, "%s by %s" % (name, producer))
            # giflib with a local colour table (and no global one) and a comment.
            plain = self.path("plain.gif")
            PRODUCERS["pamtogif"](src, plain)
            for interlaced in (False, True):
                gif = self.path("local.gif")
                gifbuild_local_table(plain, gif, interlaced)
                with self.subTest(source=name, producer="gifbuild local table", interlaced=interlaced):
                    self.check_read(gif, "%s local table" % name)

    def test_pil_8_bit_interlaced_and_not(self):
        src = self.path("p200.ppm")
        write_ppm(src, *SOURCES["p200"])
        for interlace in (True, False):
            gif = self.path("pil.gif")
            pil_gif(src, gif, interlace)
            with self.subTest(interlace=interlace):
                self.check_read(gif, "PIL interlace=%s" % interlace)

    def test_large_images_with_many_clear_codes(self):
        for name, (w, h, pixel) in BIG.items():
            src = self.path(name + ".ppm")
            write_ppm(src, w, h, pixel)
            for producer in ("imagemagick 87a interlaced", "pamtogif"):
                gif = self.path("in.gif")
                PRODUCERS[producer](src, gif)
                with self.subTest(source=name, producer=producer):
                    self.check_read(gif, "%s by %s" % (name, producer))

    def test_truncated_file_is_refused_and_leaves_nothing(self):
        src = self.path("p200.ppm")
        write_ppm(src, *SOURCES["p200"])
        gif = self.path("in.gif")
        PRODUCERS["pamtogif"](src, gif)
        data = read_file(gif)
        for cut in (20, len(data) // 2, len(data) - 3):
            write_file(gif, data[:cut])
            status, stdout, _ = run_convert(["in.gif", "OUT.GIF"], self.dir)
            self.assertNotEqual(status, 0, cut)
            self.assertIn(b"Error in Input File", stdout, cut)
            self.assertFalse(os.path.exists(self.path("OUT.GIF")), cut)
            self.assertNoWorkFiles()


class GifWrittenByTheConverter(PixelTest):
    """Sources given as GIFs netpbm wrote; the converter's output is decoded by three tools."""

    def check_written(self, src_gif, label, extra=()):
        expected = netpbm_rgb("giftopnm", src_gif)
        out = self.path("OUT.GIF")
        if os.path.exists(out):
            os.unlink(out)
        status, stdout, _ = run_convert([os.path.basename(src_gif), "OUT.GIF"] + list(extra), self.dir)
        self.assertEqual(status, 0, "%s: %s" % (label, stdout.decode(errors="replace")))
        data = read_file(out)
        self.assertEqual(data[:6], b"GIF87a", label)
        self.assertEqual(data[-2:], b"\x00\x3b", label)
        self.assertSamePixels(netpbm_rgb("giftopnm", out), expected, label + " (giftopnm)")
        self.assertSamePixels(magick_rgb(out), expected, label + " (ImageMagick)")
        self.assertSamePixels(pil_rgb(out), expected, label + " (PIL)")
        return data

    def test_every_depth_and_size(self):
        cases = [
            # One colour makes a 1-bit source, whose index 0 is always read as black.
            ("1x1 8-bit", 1, 1, lambda x, y: BW[0], 8),
            ("1x1 1-bit", 1, 1, lambda x, y: BW[0], 1),
            ("1x9 4-bit", 1, 9, lambda x, y: PAL16[y], 4),
            ("odd 13x7 1-bit", 13, 7, lambda x, y: BW[(x * y + x) % 3 == 0], 1),
            ("odd 13x7 4-bit", 13, 7, lambda x, y: PAL16[(x + 2 * y) % 16], 4),
            ("odd 17x9 8-bit", 17, 9, lambda x, y: PAL200[x * 9 + y], 8),
        ] + [("large " + k, w, h, p, {"bw": 1, "p16": 4, "p256": 8}[k]) for k, (w, h, p) in BIG.items()]
        for label, w, h, pixel, bits in cases:
            src = self.path("src.ppm")
            write_ppm(src, w, h, pixel)
            gif = self.path("src.gif")
            PRODUCERS["pamtogif"](src, gif)
            with self.subTest(label):
                data = self.check_written(gif, label, ["bits", str(bits)])
                self.assertEqual(data[10], 0x80 + 0x11 * (bits - 1), label)


    def test_bmp_sources_of_every_depth(self):
        """BMP files ImageMagick wrote (stored rows, 1, 4 and 8 bits) become GIFs of that depth."""
        cases = [(k, v, b) for k, v, b in (("bw", SOURCES["bw"], 1), ("p16", SOURCES["p16"], 4),
                                            ("p200", SOURCES["p200"], 8), ("big bw", BIG["bw"], 1),
                                            ("big p16", BIG["p16"], 4), ("big p256", BIG["p256"], 8))]
        for label, (w, h, pixel), bits in cases:
            src = self.path("src.ppm")
            write_ppm(src, w, h, pixel)
            bmp = self.path("src.bmp")
            tool([MAGICK, src, "-type", "bilevel" if bits == 1 else "palette", "-compress", "None", "BMP3:" + bmp])
            self.assertEqual(read_file(bmp)[28], bits, label)
            expected = netpbm_rgb("bmptopnm", bmp)
            with self.subTest(label):
                out = self.path("OUT.GIF")
                if os.path.exists(out):
                    os.unlink(out)
                status, stdout, _ = run_convert(["src.bmp", "OUT.GIF"], self.dir)
                self.assertEqual(status, 0, stdout.decode(errors="replace"))
                self.assertEqual(read_file(out)[10], 0x80 + 0x11 * (bits - 1), label)
                for decoder, decode in (("giftopnm", lambda p: netpbm_rgb("giftopnm", p)),
                                        ("ImageMagick", magick_rgb), ("PIL", pil_rgb)):
                    self.assertSamePixels(decode(out), expected, "%s (%s)" % (label, decoder))
                self.assertNoWorkFiles()


if __name__ == "__main__":
    unittest.main()
