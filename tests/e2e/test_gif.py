"""GIF through the converter as a user runs it: files that other programs wrote (ImageMagick,
GraphicsMagick, netpbm, giflib, PIL; 87a and 89a, interlaced, with extensions, global and
local tables, 1, 4 and 8 bits) must give exactly the pixels netpbm's decoder sees, and every
GIF the converter writes must decode to its source's pixels with netpbm, ImageMagick and PIL."""
import os
import random
import struct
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


def created(test, name):
    """The file the converter made for the output name, whatever case it was given."""
    for entry in os.listdir(test.dir):
        if entry.lower() == name.lower():
            return test.path(entry)
    raise AssertionError("no output %s in %s" % (name, sorted(os.listdir(test.dir))))


class HeldDepths(ScratchTest):
    W, H = 19, 11

    def gif_with_colours(self, n):
        """A GIF whose global table holds n colours (PIL sizes the table to the next power of
        two), each used."""
        from PIL import Image
        im = Image.new("P", (self.W, self.H))
        palette = []
        for i in range(n):
            palette += [(i * 37) % 256, (i * 91 + 40) % 256, (255 - i * 13) % 256]
        im.putpalette(palette)
        im.putdata([(x * 7 + y * 3 + x * y) % n for y in range(self.H) for x in range(self.W)])
        im.save(self.path("in.gif"), optimize=False)

    def test_tables_of_2_to_7_bits_keep_every_index_and_colour(self):
        from PIL import Image
        for table_bits, held in ((2, 4), (3, 4), (5, 8), (6, 8), (7, 8)):
            with self.subTest(table_bits=table_bits):
                self.gif_with_colours(1 << table_bits)
                with open(self.path("in.gif"), "rb") as f:
                    self.assertEqual((f.read(11)[10] & 7) + 1, table_bits)
                status, out, _ = run_convert(["in.gif", "out.bmp"], self.dir, stdin=b"y")
                self.assertEqual(status, 0, out)
                with open(created(self, "out.bmp"), "rb") as f:
                    self.assertEqual(struct.unpack("<H", f.read(30)[28:30])[0], held)
                self.assertEqual(pil_rgb(created(self, "out.bmp")), pil_rgb(self.path("in.gif")))
                self.assertEqual(list(Image.open(created(self, "out.bmp")).getdata()),
                                 list(Image.open(self.path("in.gif")).getdata()))


def lzw_literals(indexes, code_size):
    """GIF LZW data of the given code size that codes every index as a root of its own, with a
    clear code before the table would fill: any code size and any root, valid or not."""
    clear, end = 1 << code_size, (1 << code_size) + 1
    out, acc, held = bytearray(), 0, 0
    width, last = code_size + 1, clear

    def put(code):
        nonlocal acc, held
        acc |= code << held
        held += width
        while held >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            held -= 8

    put(clear)
    for i in indexes:
        put(i)
        last += 1  # the decoder's entry (none for the first code after a clear)
        if last == (1 << width) - 1 and width < 12:
            width += 1
        if last >= 4000:
            put(clear)
            width, last = code_size + 1, clear
    put(end)
    if held:
        out.append(acc & 0xFF)
    blocks = bytearray()
    for k in range(0, len(out), 255):
        blocks += bytes([len(out[k:k + 255])]) + out[k:k + 255]
    return bytes(blocks) + b"\0"


def build_gif(screen, image, table_bits, code_size, indexes, local=False, table=True):
    """A GIF89a of one image: screen (w, h), image (left, top, w, h), a table of 2^table_bits
    colours, global or local (or none)."""
    colours = b"".join(bytes(((i * 53) % 256, (i * 101 + 7) % 256, (i * 29 + 200) % 256))
                       for i in range(1 << table_bits))
    flag = 0x80 | (table_bits - 1) if table else table_bits - 1
    data = b"GIF89a" + struct.pack("<HHBBB", screen[0], screen[1], 0 if local else flag, 0, 0)
    if table and not local:
        data += colours
    data += b"," + struct.pack("<HHHHB", *image, flag if local else 0) + (colours if local and table else b"")
    return data + bytes([code_size]) + lzw_literals(indexes, code_size) + b";"


class GifVariants(ScratchTest):
    """Files built byte by byte: code sizes other than the table's bits, images placed on the
    logical screen or beyond it, and damaged files, against the tools that read them."""

    def convert(self, data):
        for name in os.listdir(self.dir):
            os.unlink(self.path(name))
        with open(self.path("in.gif"), "wb") as f:
            f.write(data)
        status, out, _ = run_convert(["in.gif", "out.bmp", "bits", "24"], self.dir)
        return status, out.decode(errors="replace")

    def test_readings_equal_a_tool_s(self):
        w, h = 13, 7
        pattern = lambda n: [(x * 5 + y * 3 + x * y) % n for y in range(h) for x in range(w)]
        cases = [
            # label, screen, image, table bits, code size, indexes, local, the tools that read it
            ("1-bit table, code size 8", (w, h), (0, 0, w, h), 1, 8, pattern(2), False, "netpbm PIL"),
            ("8-bit table, code size 2", (w, h), (0, 0, w, h), 8, 2, pattern(4), False, "netpbm PIL"),
            ("4-bit table, code size 9", (w, h), (0, 0, w, h), 4, 9, pattern(16), False, "netpbm PIL"),
            ("4-bit table, code size 10", (w, h), (0, 0, w, h), 4, 10, pattern(16), True, "netpbm PIL"),
            ("8-bit table, code size 11", (w, h), (0, 0, w, h), 8, 11, pattern(256), False, "netpbm PIL"),
            ("3-bit local table", (w, h), (0, 0, w, h), 3, 3, pattern(8), True, "netpbm PIL"),
            ("long 6-bit stream", (300, 40), (0, 0, 300, 40),
             6, 6, [(x * y + x // 3) % 64 for y in range(40) for x in range(300)], False, "netpbm PIL"),
            ("image inside the screen", (40, 30), (9, 4, w, h), 4, 4, pattern(16), False, "netpbm"),
            ("image beyond the screen", (8, 5), (4, 3, w, h), 4, 4, pattern(16), False, "ImageMagick"),
        ]
        for label, screen, image, bits, code_size, indexes, local, readers in cases:
            with self.subTest(label):
                data = build_gif(screen, image, bits, code_size, indexes, local)
                status, out = self.convert(data)
                self.assertEqual(status, 0, out)
                ours = netpbm_rgb("bmptopnm", created(self, "out.bmp"))
                gif = self.path("in.gif")
                theirs = {"netpbm": lambda: netpbm_rgb("giftopnm", gif), "PIL": lambda: pil_rgb(gif),
                          "ImageMagick": lambda: magick_rgb(gif + "[0]")}
                for reader in readers.split():
                    self.assertEqual(ours, theirs[reader](), "%s: %s" % (label, reader))
                self.assertEqual(ours[:2], (image[2], image[3]), label)

    def test_damaged_files_are_refused(self):
        w, h = 5, 3
        good = build_gif((w, h), (0, 0, w, h), 1, 2, [0, 1, 1] * 5)
        at = good.index(b",") + 10  # the code size byte
        self.assertEqual(good[at], 2)
        cases = [
            ("an image of no width", build_gif((w, h), (0, 0, 0, h), 2, 2, [])),
            ("an image of no height", build_gif((w, h), (0, 0, w, 0), 2, 2, [])),
            ("an index beyond a 2-colour table", build_gif((w, h), (0, 0, w, h), 1, 2, [0, 1, 3] * 5)),
            ("an index beyond a 16-colour table", build_gif((w, h), (0, 0, w, h), 4, 8, [200] * 15)),
            ("code size 12", good[:at] + b"\x0c" + good[at + 1:]),
            ("code size 1", good[:at] + b"\x01" + good[at + 1:]),
        ]
        for label, data in cases:
            with self.subTest(label):
                status, out = self.convert(data)
                self.assertEqual(status, 1, label + ": " + out)
                self.assertIn("Error in Input File", out, label)
                self.assertEqual(os.listdir(self.dir), ["in.gif"], label)
        self.assertEqual(self.convert(good)[0], 0)


if __name__ == "__main__":
    unittest.main()
