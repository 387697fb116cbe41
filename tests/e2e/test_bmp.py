"""BMP files written by other programs, converted BMP -> BMP at their own depth: the output
must show exactly the pixels of the picture the fixture was made from, as independent
decoders (netpbm bmptopnm, PIL) see them."""
import os
import struct
import unittest

from colour_model import convert_colours
from e2e import MAGICK, ScratchTest, magick_rgb, netpbm_rgb, pil_rgb, run_convert, tool
from pictures import picture, read, write


def write_ppm(path, w, h, palette, indexes):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(palette[i]) for i in indexes))


def bmp_header(path):
    """(second header size, width, height, bits, compression) of a BMP file."""
    d = read(path, 54)
    size = struct.unpack("<I", d[14:18])[0]
    if size == 12:
        w, h, _, bits = struct.unpack("<HHHH", d[18:26])
        return size, w, h, bits, 0
    w, h, _, bits, compression = struct.unpack("<iiHHI", d[18:34])
    return size, w, h, bits, compression


def rle4_file(path, w, h, palette, indexes):
    """An RLE4 Windows bitmap, bottom row first, each row cut into encoded runs and
    absolute runs of odd and even lengths, closed by end of line; end of bitmap at the end."""
    def absolute(px):
        n = len(px)
        data = bytes(((px[k] << 4) | (px[k + 1] if k + 1 < n else 0)) for k in range(0, n, 2))
        if len(data) % 2:
            data += b"\0"
        return bytes([0, n]) + data

    stream = bytearray()
    for y in range(h - 1, -1, -1):
        row = indexes[y * w:(y + 1) * w]
        x = 0
        while x < w:
            run = 1
            while x + run < w and row[x + run] == row[x]:
                run += 1
            if run >= 2:
                stream += bytes([run, row[x] << 4 | row[x]])
                x += run
            else:
                n = min(w - x, 3 + (y + x) % 4)  # 3, 4, 5 or 6 pixels
                if n >= 3:
                    stream += absolute(row[x:x + n])
                    x += n
                else:
                    # Too few left for an absolute run: encoded runs of one or two pixels.
                    pair = row[x:x + 2]
                    stream += bytes([len(pair), pair[0] << 4 | (pair[1] if len(pair) > 1 else 0)])
                    x += len(pair)
        stream += b"\0\0"
    stream += b"\0\1"
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in palette) + b"\0" * 4 * (16 - len(palette))
    offset = 54 + 64
    head = b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 2, len(stream), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(head + info + pal + stream)


class BmpToBmp(ScratchTest):
    def convert_same_depth(self, name, expected, bits, options=()):
        """Converts name to OUT.BMP (with no options unless given) and checks the result."""
        before = read(self.path(name))
        if os.path.exists(self.path("out.bmp")):
            os.remove(self.path("out.bmp"))
        status, out, _ = run_convert([name, "out.bmp"] + list(options), self.dir)
        self.assertEqual(status, 0, out.decode(errors="replace"))
        self.assertNotIn(b"Error", out)
        self.assertEqual(read(self.path(name)), before, "input changed")
        self.assertNoWorkFiles()
        result = self.path("out.bmp")
        size, w, h, out_bits, compression = bmp_header(result)
        self.assertEqual((size, out_bits, compression), (40, bits, 0))
        colours = 1 << bits if bits <= 8 else 0
        row = (w * bits + 31) // 32 * 4
        self.assertEqual(os.path.getsize(result), 54 + 4 * colours + row * h)
        for decoder in ("netpbm", "pil"):
            got = netpbm_rgb("bmptopnm", result) if decoder == "netpbm" else pil_rgb(result)
            self.assertEqual(got[:2], expected[:2], decoder)
            self.assertEqual(got[2], expected[2], "%s sees other pixels" % decoder)

    def make(self, w, h, colours, magick_type):
        """A fixture made by ImageMagick from a picture; returns the expected pixels."""
        palette, indexes = picture(w, h, colours)
        write_ppm(self.path("src.ppm"), w, h, palette, indexes)
        tool([MAGICK, "src.ppm"] + magick_type, cwd=self.dir)
        return (w, h, [palette[i] for i in indexes])

    def test_windows_24_bit_stored_rows(self):
        for w, h in ((1, 1), (5, 3), (13, 7), (70, 46)):
            with self.subTest(size="%dx%d" % (w, h)):
                expected = self.make(w, h, 4096, ["-type", "TrueColor", "-compress", "None", "BMP3:in.bmp"])
                self.assertEqual(bmp_header(self.path("in.bmp"))[3:], (24, 0))
                self.convert_same_depth("in.bmp", expected, 24)

    def test_os2_24_bit(self):
        for w, h in ((1, 1), (13, 7)):
            with self.subTest(size="%dx%d" % (w, h)):
                expected = self.make(w, h, 4096, ["-type", "TrueColor", "BMP2:in.bmp"])
                self.assertEqual(bmp_header(self.path("in.bmp"))[0], 12)
                self.convert_same_depth("in.bmp", expected, 24)

    def test_windows_palette_depths_stored_rows(self):
        # ImageMagick picks the depth from the colours the picture really uses.
        depths = set()
        for colours, w, h in ((2, 1, 1), (2, 13, 7), (16, 5, 3), (16, 13, 7), (200, 13, 7), (200, 70, 9)):
            with self.subTest(colours=colours, size="%dx%d" % (w, h)):
                expected = self.make(w, h, colours, ["-type", "Palette", "-compress", "None", "BMP3:in.bmp"])
                _, _, _, bits, compression = bmp_header(self.path("in.bmp"))
                self.assertEqual(compression, 0)
                depths.add(bits)
                self.convert_same_depth("in.bmp", expected, bits)
        self.assertEqual(depths, {1, 4, 8})

    def test_os2_palette(self):
        for colours, bits in ((16, 4), (200, 8)):
            with self.subTest(bits=bits):
                expected = self.make(13, 7, colours, ["-type", "Palette", "BMP2:in.bmp"])
                self.assertEqual(bmp_header(self.path("in.bmp"))[0::3], (12, bits))
                self.convert_same_depth("in.bmp", expected, bits)

    def test_rle8_including_rows_longer_than_the_width(self):
        # ImageMagick codes each row's padding pixels: width 70 gives rows of 72 pixels.
        for w, h in ((70, 9), (13, 7), (17, 3)):
            with self.subTest(size="%dx%d" % (w, h)):
                expected = self.make(w, h, 200, ["-type", "Palette", "BMP3:in.bmp"])
                self.assertEqual(bmp_header(self.path("in.bmp"))[3:], (8, 1))
                self.convert_same_depth("in.bmp", expected, 8)

    def test_rle_rows_that_run_on_without_end_of_line(self):
        # Every row's pixels in one stream, bottom row first, coded in runs and absolute
        # groups that cross row ends, with no end-of-line escape; then, for RLE8, the same
        # with one odd row closed by an escape when it is exactly full.
        def stream(indexes, rle4, eol_after=()):
            out, k, n = bytearray(), 0, len(indexes)
            while k < n:
                run = 1
                while k + run < n and run < 255 and indexes[k + run] == indexes[k]:
                    run += 1
                if run >= 3:
                    out += bytes([run, indexes[k] << 4 | indexes[k] if rle4 else indexes[k]])
                else:
                    run = min(n - k, 3 + k % 7)
                    group = indexes[k:k + run]
                    if run < 3:
                        for v in group:
                            out += bytes([1, v << 4 if rle4 else v])
                    else:
                        data = bytes((group[j] << 4 | (group[j + 1] if j + 1 < run else 0)) for j in range(0, run, 2)) \
                            if rle4 else bytes(group)
                        out += bytes([0, run]) + data + b"\0" * (len(data) % 2)
                k += run
                if k in eol_after:
                    out += b"\0\0"
            return bytes(out) + b"\0\1"

        for w, h, bits in ((13, 7, 8), (16, 5, 8), (13, 7, 4), (6, 4, 4)):
            colours = 16 if bits == 4 else 200
            palette, indexes = picture(w, h, colours)
            palette = [(r & 0xF0, g & 0xF0, b & 0xF0) for r, g, b in palette]
            stored = [i for y in range(h - 1, -1, -1) for i in indexes[y * w:(y + 1) * w]]
            cases = [("no end of line", stream(stored, bits == 4))]
            if bits == 8:
                # An end of line moves to the row after the one the last end of line (not
                # the last spill) began: after a run across a row end it goes back, as
                # ImageMagick reads such streams.
                ends = set(range(w, w * h, w))
                cases.append(("some rows closed", stream(stored, False, ends)))
            for what, data in cases:
                with self.subTest(size="%dx%d" % (w, h), bits=bits, case=what):
                    n = 1 << bits
                    table = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette + [(0, 0, 0)] * n)[:n])
                    offset = 54 + len(table)
                    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
                    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 1 if bits == 8 else 2, len(data), 0, 0, 0, 0)
                    write(self.path("in.bmp"), head + info + table + data)
                    expected = (w, h, [palette[i] for i in indexes])
                    if what == "no end of line":  # the builder, independently
                        self.assertEqual(magick_rgb(self.path("in.bmp")), expected)
                    else:
                        try:
                            expected = magick_rgb(self.path("in.bmp"))
                        except AssertionError:  # its rows end before the picture's last pixel
                            expected = None
                            if os.path.exists(self.path("out.bmp")):
                                os.remove(self.path("out.bmp"))
                    status, out, _ = run_convert(["in.bmp", "out.bmp", "bits", "24"], self.dir, stdin=b"Y")
                    if expected is None:
                        self.assertEqual(status, 1, out)
                        self.assertIn(b"Error in Input File", out)
                        self.assertFalse(os.path.exists(self.path("out.bmp")))
                        self.assertNoWorkFiles()
                        continue
                    self.assertEqual(status, 0, out)
                    self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), expected)
                    self.assertNoWorkFiles()

    def test_rle4_built_here(self):
        for w, h in ((13, 7), (5, 3), (1, 1), (70, 5)):
            palette, indexes = picture(w, h, 16)
            # Components on the 16-step grid the 4-bit remap measures with.
            palette = [(r & 0xF0, g & 0xF0, b & 0xF0) for r, g, b in palette]
            rle4_file(self.path("in.bmp"), w, h, palette, indexes)
            expected = (w, h, [palette[i] for i in indexes])
            # The builder is checked by an independent decoder first.
            self.assertEqual(netpbm_rgb("bmptopnm", self.path("in.bmp")), expected)
            # The runs are widened to one index per byte; the output keeps the file's
            # depth and 16 colours unless another depth is asked for.
            for options, bits in (((), 4), (("bits", "8"), 8)):
                with self.subTest(size="%dx%d" % (w, h), bits=bits):
                    self.convert_same_depth("in.bmp", expected, bits, options)


    def test_16_and_32_bit_pixels_become_24_bits(self):
        # 5 x 3 pictures made byte by byte, bottom row first: 16 bits at 5-5-5 (no masks) and
        # 5-6-5 (masks after the header), 32 bits at 8-8-8 (no masks) and with masks placing
        # blue, green, red from the top byte down. Each channel of n bits is v << (8 - n).
        w, h = 5, 3
        pixels = [((x * 60) & 0xFF, (y * 100 + x * 7) & 0xFF, ((x + y) * 40 + 3) & 0xFF)
                  for y in range(h) for x in range(w)]
        layouts = [
            ("16 bits 5-5-5", 16, None, lambda r, g, b: r >> 3 << 10 | g >> 3 << 5 | b >> 3,
             lambda c: (c[0] & 0xF8, c[1] & 0xF8, c[2] & 0xF8)),
            ("16 bits 5-6-5", 16, (0xF800, 0x07E0, 0x001F), lambda r, g, b: r >> 3 << 11 | g >> 2 << 5 | b >> 3,
             lambda c: (c[0] & 0xF8, c[1] & 0xFC, c[2] & 0xF8)),
            ("32 bits 8-8-8", 32, None, lambda r, g, b: r << 16 | g << 8 | b, lambda c: c),
            ("32 bits masks", 32, (0x0000FF00, 0x00FF0000, 0xFF000000), lambda r, g, b: b << 24 | g << 16 | r << 8,
             lambda c: c),
        ]
        for name, bits, masks, pack, seen in layouts:
            with self.subTest(name):
                stride = (w * bits + 31) // 32 * 4
                rows = b""
                for y in range(h - 1, -1, -1):
                    row = b"".join(struct.pack("<H" if bits == 16 else "<I", pack(*p)) for p in pixels[y * w:(y + 1) * w])
                    rows += row + b"\0" * (stride - len(row))
                extra = struct.pack("<3I", *masks) if masks else b""
                offset = 54 + len(extra)
                head = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
                info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 3 if masks else 0, len(rows), 0, 0, 0, 0)
                write(self.path("in.bmp"), head + info + extra + rows)
                expected = [seen(p) for p in pixels]
                # The depth the run keeps is 24; every format takes the pixels.
                status, out, _ = run_convert(["in.bmp", "out.bmp"], self.dir, stdin=b"Y")
                self.assertEqual(status, 0, out)
                self.assertEqual(bmp_header(self.path("out.bmp")), (40, w, h, 24, 0))
                self.assertEqual(pil_rgb(self.path("out.bmp")), (w, h, expected))
                for fmt, decoder in (("tif", "tifftopnm"), ("pcx", "pcxtoppm"), ("tga", "tgatoppm")):
                    status, out, _ = run_convert(["in.bmp", "out." + fmt, "bits", "24"], self.dir, stdin=b"Y")
                    self.assertEqual(status, 0, out)
                    self.assertEqual(netpbm_rgb(decoder, self.path("out." + fmt)), (w, h, expected), fmt)
                status, out, _ = run_convert(["in.bmp", "out.gif", "bits", "8"], self.dir, stdin=b"Y")
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("giftopnm", self.path("out.gif")),
                                 (w, h, convert_colours(expected, w, 24, 8)))
                with open(self.path("out.gif"), "rb") as f:
                    written = f.read()
                status, out, _ = run_convert(["in.bmp", "out.gif"], self.dir, stdin=b"Y")
                self.assertEqual(status, 1, out)
                self.assertIn(b"24 bit GIFs are not supported", out)
                # A refused run leaves the file it was allowed to replace as it was.
                with open(self.path("out.gif"), "rb") as f:
                    self.assertEqual(f.read(), written)
                self.assertNoWorkFiles()
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))

    def test_masks_that_are_no_channels_are_refused(self):
        for name, masks in (("empty", (0xF800, 0, 0x1F)), ("overlapping", (0xF800, 0x0FE0, 0x1F)),
                            ("with a gap", (0xF000, 0x0BE0, 0x1F))):
            with self.subTest(name):
                rows = b"\0" * 4
                head = b"BM" + struct.pack("<IHHI", 66 + len(rows), 0, 0, 66)
                info = struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 16, 3, len(rows), 0, 0, 0, 0)
                write(self.path("in.bmp"), head + info + struct.pack("<3I", *masks) + rows)
                status, out, _ = run_convert(["in.bmp", "out.tif"], self.dir)
                self.assertEqual(status, 1, out)
                self.assertIn(b"Error in Input File", out)
                self.assertNotIn(b"Unsupported", out)
                self.assertFalse(os.path.exists(self.path("out.tif")))
                self.assertNoWorkFiles()


def windows_bmp(w, h, bits, compression, palette, data, header_size=40, masks=b"", colours=0):
    """A Windows bitmap with a second header of header_size bytes (the fields past the
    first 40 zero, masks at their place) and the palette after it."""
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", header_size, w, h, 1, bits, compression, len(data), 0, 0, colours, 0)
    info = (info + masks).ljust(header_size, b"\0") if header_size > 40 else info + masks
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + table + data


class BmpVariants(ScratchTest):
    """Header versions, top-down rows, 2 bits and RLE with deltas, each against a decoder
    that reads that variant."""

    def convert_rgb(self, data):
        write(self.path("in.bmp"), data)
        status, out, _ = run_convert(["in.bmp", "out.bmp", "bits", "24"], self.dir, stdin=b"Y")
        self.assertEqual(status, 0, out)
        self.assertNoWorkFiles()
        return netpbm_rgb("bmptopnm", self.path("out.bmp"))

    def test_every_header_version_and_both_row_orders(self):
        w, h = 13, 7
        palette, indexes = picture(w, h, 200)
        rows = b"".join(bytes(indexes[y * w:(y + 1) * w]) + bytes(3) for y in range(h - 1, -1, -1))
        top_down = b"".join(bytes(indexes[y * w:(y + 1) * w]) + bytes(3) for y in range(h))
        full = palette + [(0, 0, 0)] * (256 - len(palette))
        expected = (w, h, [palette[i] for i in indexes])
        for size in (40, 52, 56, 108, 124):
            with self.subTest(header=size):
                self.assertEqual(self.convert_rgb(windows_bmp(w, h, 8, 0, full, rows, size)), expected)
                self.assertEqual(self.convert_rgb(windows_bmp(w, -h, 8, 0, full, top_down, size)), expected)
        # OS/2 2.x: the 16-byte header ends after the bits; the 64-byte one has the Windows
        # fields first. Both hold 4-byte palette entries.
        for size in (16, 64):
            with self.subTest(header=size):
                info = windows_bmp(w, h, 8, 0, full, rows, 40)[14:54]
                info = (struct.pack("<I", size) + info[4:16]).ljust(size, b"\0") if size == 16 else \
                    (struct.pack("<I", size) + info[4:]).ljust(size, b"\0")
                table = b"".join(bytes((b, g, r, 0)) for r, g, b in full)
                offset = 14 + size + len(table)
                data = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + table + rows
                self.assertEqual(self.convert_rgb(data), expected)

    def test_bit_fields_in_every_header_version(self):
        w, h = 5, 3
        pixels = [((x * 53) % 256, (y * 97 + x * 31) % 256, (x * y * 41 + 7) % 256) for y in range(h) for x in range(w)]
        layouts = {  # name: (bits, masks, widths of red, green and blue)
            "565": (16, (0xF800, 0x07E0, 0x001F)),
            "555": (16, (0x7C00, 0x03E0, 0x001F)),
            "444": (16, (0x0F00, 0x00F0, 0x000F)),
            "10-10-10": (32, (0x3FF00000, 0x000FFC00, 0x000003FF)),
            "8-8-8-8": (32, (0x00FF0000, 0x0000FF00, 0x000000FF)),
            "8-8-8 swapped": (32, (0x000000FF, 0x0000FF00, 0x00FF0000)),
        }
        for name, (bits, masks) in layouts.items():
            widths = [bin(m).count("1") for m in masks]
            shifts = [(m & -m).bit_length() - 1 for m in masks]

            def word(c):
                v = 0
                for value, n, s in zip(c, widths, shifts):
                    v |= ((value << n) >> 8 if n <= 8 else value << (n - 8)) << s
                return v
            fmt = "<H" if bits == 16 else "<I"
            row_bytes = (w * bits + 31) // 32 * 4
            data = b"".join(b"".join(struct.pack(fmt, word(pixels[y * w + x])) for x in range(w)).ljust(row_bytes, b"\0")
                            for y in range(h - 1, -1, -1))
            top = [tuple(c >> (8 - min(n, 8)) for c, n in zip(p, widths)) for p in pixels]
            for size in (40, 56, 124):
                with self.subTest(layout=name, header=size):
                    made = windows_bmp(w, h, bits, 3, [], data, size, struct.pack("<3I", *masks))
                    write(self.path("theirs.bmp"), made)
                    got = self.convert_rgb(made)
                    seen = [tuple(c >> (8 - min(n, 8)) for c, n in zip(p, widths)) for p in got[2]]
                    self.assertEqual(seen, top)
                    if max(widths) <= 8:  # ImageMagick scales wider channels with its own rounding
                        theirs = magick_rgb(self.path("theirs.bmp"))[2]
                        self.assertEqual([tuple(c >> (8 - n) for c, n in zip(p, widths)) for p in theirs], top)

    def test_two_bits_a_pixel_as_netpbm_reads_them(self):
        w, h = 13, 5
        palette = [(200, 10, 10), (10, 200, 10), (10, 10, 200), (250, 250, 0)]
        indexes = [(x * 3 + y) % 4 for y in range(h) for x in range(w)]
        row_bytes = (w * 2 + 31) // 32 * 4
        data = b""
        for y in range(h - 1, -1, -1):
            row = bytearray(row_bytes)
            for x in range(w):
                row[x // 4] |= indexes[y * w + x] << (6 - 2 * (x % 4))
            data += bytes(row)
        write(self.path("two.bmp"), windows_bmp(w, h, 2, 0, palette, data))
        expected = netpbm_rgb("bmptopnm", self.path("two.bmp"))
        self.assertEqual(expected, (w, h, [palette[i] for i in indexes]))
        self.assertEqual(self.convert_rgb(read(self.path("two.bmp"))), expected)
        # Kept at 4 bits through a conversion of its own depth, with its colours.
        status, out, _ = run_convert(["two.bmp", "four.bmp"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(bmp_header(self.path("four.bmp"))[3], 4)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("four.bmp")), expected)

    def test_rle_deltas_spills_and_top_down_as_imagemagick_reads_them(self):
        w, h = 6, 4
        palette = [(17 * i, 255 - 17 * i, (40 * i) % 256) for i in range(16)]
        streams = {  # name: (compression, stream)
            "delta within a row": (1, b"\2\1\0\2\2\0\2\3\0\0" + b"\6\4\0\0" * 3 + b"\0\1"),
            "delta over rows": (1, b"\1\5\0\2\3\2\3\7\0\0\6\2\0\1"),
            "delta to the end": (1, b"\6\1\0\2\0\3\0\1"),
            "spill then end of line": (1, b"\x0a\3\0\0\2\x09\0\0\6\4\0\0\6\5\0\0\0\1"),
            "spill carried on": (1, b"\x0a\3\x0e\x09\0\1"),
            "RLE4 delta and odd absolute run": (2, b"\0\3\x12\x30\0\2\2\1\4\x45\0\0\6\x67\0\0\6\x11\0\1"),
        }
        for name, (compression, stream) in streams.items():
            for height in (h, -h):
                with self.subTest(name, top_down=height < 0):
                    bits = 8 if compression == 1 else 4
                    table = palette if bits == 4 else palette + [(0, 0, 0)] * 240
                    data = windows_bmp(w, height, bits, compression, table, stream)
                    write(self.path("theirs.bmp"), data)
                    self.assertEqual(self.convert_rgb(data), magick_rgb(self.path("theirs.bmp")))

    def test_indexes_beyond_the_colours_used_are_refused(self):
        palette = [(255, 0, 0), (0, 255, 0)]
        for compression, data in ((0, bytes([0, 1, 2, 1]) + bytes(4)), (1, b"\3\1\1\2\0\0\4\0\0\1")):
            with self.subTest(compression=compression):
                write(self.path("in.bmp"), windows_bmp(4, 2 if compression == 0 else 2, 8, compression, palette,
                                                       data if compression else data + bytes([0, 1, 1, 0]),
                                                       colours=2))
                status, out, _ = run_convert(["in.bmp", "out.bmp"], self.dir)
                self.assertEqual(status, 1, out)
                self.assertIn(b"Error in Input File", out)
                self.assertFalse(os.path.exists(self.path("out.bmp")))
                self.assertNoWorkFiles()


class RefusedFiles(ScratchTest):
    def refuse(self, data, message):
        write(self.path("in.bmp"), data)
        status, out, _ = run_convert(["in.bmp", "out.bmp"], self.dir)
        self.assertEqual(status, 1)
        self.assertIn(message.encode(), out)
        self.assertFalse(os.path.exists(self.path("out.bmp")), "failed run left its output")
        self.assertNoWorkFiles()

    def test_truncated_and_malformed_files(self):
        tool([MAGICK, "rose:", "-type", "TrueColor", "-compress", "None", "BMP3:rose.bmp"], cwd=self.dir)
        rose = read(self.path("rose.bmp"))
        # Compression 3 after a 40-byte header with no masks before the pixels (no reader
        # takes it: interop notes).
        tool([MAGICK, "rose:", "-define", "bmp:subtype=RGB565", "BMP3:nomasks.bmp"], cwd=self.dir)
        no_masks = read(self.path("nomasks.bmp"))
        self.assertEqual((struct.unpack("<I", no_masks[10:14])[0], struct.unpack("<I", no_masks[30:34])[0]), (54, 3))
        cases = {
            "bit fields without masks": no_masks,
            "stored rows cut short": rose[:len(rose) - 500],
            "header only": rose[:54],
            "pixels inside a larger info header": rose[:14] + struct.pack("<I", 108) + rose[18:],
            "unknown header size": rose[:14] + struct.pack("<I", 66) + rose[18:],
            "embedded JPEG": rose[:30] + struct.pack("<I", 4) + rose[34:],
            "OS/2 Huffman coding": rose[:14] + struct.pack("<I", 64) + rose[18:30] + struct.pack("<I", 3) + rose[34:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.refuse(data, "Error in Input File")

    def test_rle_with_delta_and_cut_streams(self):
        tool([MAGICK, "rose:", "-type", "Palette", "-colors", "200", "BMP3:rle.bmp"], cwd=self.dir)
        rle = read(self.path("rle.bmp"))
        offset = struct.unpack("<I", rle[10:14])[0]
        cases = {
            "stream cut in the middle": rle[:offset + (len(rle) - offset) // 2],
            "end of bitmap rows before the top": rle[:offset] + b"\0\2\0\1\0\1",
            "absolute run past the last pixel": rle[:offset] + b"\0\2\0" + bytes([rle[22] - 1]) +
            b"\0\x10" + bytes(16) + b"\0\1",
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.refuse(data, "Error in Input File")


if __name__ == "__main__":
    unittest.main()
