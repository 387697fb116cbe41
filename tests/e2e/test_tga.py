"""Targa files of netpbm's pamtotga and built here read by the converter, and Targa files it
writes read by netpbm tgatoppm and PIL: exactly the picture's pixels, the right way up,
and the refused variants leave nothing behind."""
import os
import struct
import unittest

from e2e import MAGICK, netpbm_rgb, parse_pnm, pil_rgb, run_convert, tool
from pictures import ConversionTest, pixels_of, ppm_bytes, read, write


def five_bits(px):
    """What 5-bit components widened by 8 leave of 8-bit colours."""
    w, h, colours = px
    return w, h, [tuple(c & 0xF8 for c in p) for p in colours]


def grey_pixels(px):
    """The picture as netpbm's ppmtopgm turns it grey."""
    w, h, _, _, raw = parse_pnm(tool(["ppmtopgm"], stdin=ppm_bytes(*px)))
    return w, h, [(v, v, v) for v in raw]


def tga_header(w, h, image_type, depth, descriptor=0, map_type=0, map_length=0, map_bits=0):
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, 0, map_length, map_bits, 0, 0, w, h, depth,
                       descriptor)


def true_colour(px, depth, top_left=False):
    """A true-colour file of 16, 24 or 32 bits, built here."""
    w, h, colours = px
    rows = []
    for y in range(h):
        row = b""
        for x, (r, g, b) in enumerate(colours[y * w:(y + 1) * w]):
            if depth == 16:
                word = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3 | (0x8000 if (x + y) % 2 else 0)
                row += struct.pack("<H", word)
            else:
                row += bytes((b, g, r)) + (bytes([(x * 40) % 256]) if depth == 32 else b"")
        rows.append(row)
    if not top_left:
        rows.reverse()
    return tga_header(w, h, 2, depth, 0x20 if top_left else 0) + b"".join(rows)


def tool_rgb_oriented(path):
    """ImageMagick's reading of a Targa file with its origin applied."""
    from e2e import rgb_of_pnm
    return rgb_of_pnm(tool([MAGICK, path, "-auto-orient", "-depth", "8", "ppm:-"]))


def flipped(data, w, h, bits):
    """A bottom-left file without an ID turned into the top-left form of the same picture."""
    map_length = struct.unpack("<H", data[5:7])[0] if data[1] == 1 else 0
    start = 18 + map_length * ((data[7] + 7) // 8)
    row = (w * bits + 7) // 8
    rows = [data[start + k * row:start + (k + 1) * row] for k in range(h)]
    return data[:17] + bytes([data[17] | 0x20]) + data[18:start] + b"".join(reversed(rows))


class TgaFromOtherPrograms(ConversionTest):
    def check(self, expected, bits, oracle=True):
        """in.tga decodes to expected with tgatoppm (when oracle); the converter makes a
        BMP of bits that bmptopnm decodes to expected as well."""
        if oracle:
            self.assertEqual(netpbm_rgb("tgatoppm", self.path("in.tga")), expected, "fixture")
        out = self.convert_ok(["in.tga", "out.bmp"], "OUT.BMP")
        self.assertEqual(read(out, 30)[28], bits)
        self.assertEqual(netpbm_rgb("bmptopnm", out), expected)

    def pamtotga(self, options, px, grey=False):
        data = ppm_bytes(*px)
        if grey:
            data = tool(["ppmtopgm"], stdin=data)
        write(self.path("in.tga"), tool(["pamtotga", "-norle"] + options, stdin=data))
        return read(self.path("in.tga"))

    def test_netpbm_variants_both_ways_up(self):
        cases = [(["-rgb"], 4096, 24, 2), (["-cmap"], 200, 8, 1), (["-mono"], 200, 8, 3)]
        for options, colours, bits, image_type in cases:
            for w, h in ((13, 7), (70, 5), (1, 1)):
                for top_left in (False, True):
                    with self.subTest(options=options, size="%dx%d" % (w, h), top_left=top_left):
                        px = pixels_of(w, h, colours)
                        data = self.pamtotga(options, px, grey=options == ["-mono"])
                        self.assertEqual(data[2], image_type)
                        if top_left:
                            write(self.path("in.tga"), flipped(data, w, h, bits))
                        expected = grey_pixels(px) if options == ["-mono"] else px
                        self.check(expected, bits)

    def test_fifteen_bit_colour_map(self):
        px = pixels_of(13, 7, 200)
        data = self.pamtotga(["-cmap16"], px)
        self.assertEqual(data[7], 15)
        # Decoders widen 5 bits each their own way; at 5 bits they agree with the v x 8 here.
        self.check(five_bits(netpbm_rgb("tgatoppm", self.path("in.tga"))), 8, oracle=False)

    def test_sixteen_and_thirty_two_bit_true_colour(self):
        for depth in (16, 32):
            for top_left in (False, True):
                with self.subTest(depth=depth, top_left=top_left):
                    px = pixels_of(13, 7, 4096)
                    write(self.path("in.tga"), true_colour(px, depth, top_left))
                    expected = five_bits(px) if depth == 16 else px
                    oracle = netpbm_rgb("tgatoppm", self.path("in.tga"))
                    self.assertEqual(five_bits(oracle) if depth == 16 else oracle, expected, "fixture")
                    self.check(expected, 24, oracle=False)

    def test_sixteen_and_thirty_two_bits_keep_the_widened_depth_in_every_format(self):
        # Without `bits` the output takes the 24 bits the reader widened to; formats
        # without 24 bits say so.
        px = pixels_of(13, 7, 4096)
        for depth in (16, 32):
            expected = five_bits(px) if depth == 16 else px
            write(self.path("in.tga"), true_colour(px, depth))
            for out, decoder in (("out.tif", "tifftopnm"), ("out.pcx", "pcxtoppm"), ("out.tga", "tgatoppm")):
                with self.subTest(depth=depth, out=out):
                    result = self.convert_ok(["in.tga", out], out.upper())
                    self.assertEqual(netpbm_rgb(decoder, result), expected)
            self.refused(["in.tga", "out.gif"], "OUT.GIF", "24 bit GIFs are not supported")

    def test_image_id_is_skipped(self):
        px = pixels_of(13, 7, 4096)
        write(self.path("in.tga"), tool(["pamtotga", "-norle", "-rgb", "-name", "a picture"], stdin=ppm_bytes(*px)))
        self.assertGreater(read(self.path("in.tga"))[0], 0)
        self.check(px, 24)


class TgaWrittenHere(ConversionTest):
    def source(self, w, h, colours):
        expected = pixels_of(w, h, colours)
        write(self.path("src.ppm"), ppm_bytes(*expected))
        kind = "TrueColor" if colours > 256 else "Palette"
        tool([MAGICK, "src.ppm", "-type", kind, "+dither", "-compress", "None", "BMP3:in.bmp"], cwd=self.dir)
        return expected

    def check_written(self, out, expected, bits):
        w, h, _ = expected
        data = read(out)
        mapped = bits == 8
        self.assertEqual(data[:18], tga_header(w, h, 1 if mapped else 2, bits, 0, 1 if mapped else 0,
                                               256 if mapped else 0, 24))
        self.assertEqual(len(data), 18 + (768 if mapped else 0) + w * h * bits // 8)
        self.assertEqual(netpbm_rgb("tgatoppm", out), expected)
        self.assertEqual(pil_rgb(out), expected)

    def test_eight_and_twenty_four_bits(self):
        for colours, bits in ((200, 8), (4096, 24)):
            for w, h in ((13, 7), (70, 5), (1, 1)):
                if (w, h) == (1, 1) and bits == 8:
                    continue  # one pixel, one colour: the source would be a 1-bit BMP
                with self.subTest(bits=bits, size="%dx%d" % (w, h)):
                    expected = self.source(w, h, colours)
                    self.check_written(self.convert_ok(["in.bmp", "out.tga"], "OUT.TGA"), expected, bits)

    def test_depth_changes_into_tga(self):
        for colours, bits in ((2, 8), (16, 8), (16, 24), (200, 24)):
            with self.subTest(colours=colours, bits=bits):
                expected = self.source(13, 7, colours)
                out = self.convert_ok(["in.bmp", "out.tga", "bits", str(bits)], "OUT.TGA")
                self.check_written(out, expected, bits)

    def test_two_and_sixteen_colour_output_is_refused(self):
        self.source(13, 7, 16)
        for bits, message in (("1", "2 color TGAs are not supported"), ("4", "16 color TGAs are not supported")):
            with self.subTest(bits=bits):
                self.refused(["in.bmp", "out.tga", "bits", bits], "OUT.TGA", message)
        self.refused(["in.bmp", "out.tga"], "OUT.TGA", "16 color TGAs are not supported")


class TgaRefused(ConversionTest):
    def test_bad_and_compressed_files_leave_nothing(self):
        px = pixels_of(13, 7, 200)
        rle_mapped = tool(["pamtotga", "-cmap"], stdin=ppm_bytes(*px))
        rle_rgb = tool(["pamtotga", "-rgb"], stdin=ppm_bytes(*px))
        stored = true_colour(px, 24)
        self.assertEqual((rle_mapped[2], rle_rgb[2]), (9, 10))
        cases = {
            "run-length cut short": (rle_rgb[:-5], "Error in Input File"),
            # Four pixels, then a packet of two that would go past them.
            "run-length packet past the picture": (tga_header(2, 2, 10, 24) + b"\x82" + bytes(3) + b"\x81" + bytes(3),
                                                   "Error in Input File"),
            "grey of 32 bits": (stored[:2] + b"\x03" + stored[3:16] + b"\x20" + stored[17:], "Error in Input File"),
            "rows cut short": (stored[:-5], "Error in Input File"),
            "header only": (stored[:18], "Error in Input File"),
            "unnamed image type": (stored[:2] + b"\x05" + stored[3:], "Error in Input File"),
        }
        for name, (data, message) in cases.items():
            with self.subTest(name):
                write(self.path("in.tga"), data)
                self.refused(["in.tga", "out.bmp", "bits", "24"], "OUT.BMP", message)


    def test_run_length_headers_that_hold_no_picture_are_refused(self):
        body = bytes(range(64))
        cases = {
            "type 10, 8 bits": tga_header(8, 4, 10, 8),
            "type 11, 4 bits": tga_header(8, 4, 11, 4),
            "type 9 without a colour map": tga_header(8, 4, 9, 8),
            "type 9, 16 bits": tga_header(8, 4, 9, 16, map_type=1, map_length=2, map_bits=24) + bytes(6),
            "type 9, a map of 300 entries": tga_header(8, 4, 9, 8, map_type=1, map_length=300, map_bits=24),
            "type 9, 12-bit map entries": tga_header(8, 4, 9, 8, map_type=1, map_length=2, map_bits=12),
        }
        for name, head in cases.items():
            with self.subTest(name):
                write(self.path("in.tga"), head + body)
                self.refused(["in.tga", "out.bmp", "bits", "24"], "out.bmp", "Error in Input File")


class TgaRunLengthAndOrigins(ConversionTest):
    def test_every_type_and_origin_as_the_tools_read_them(self):
        px = pixels_of(13, 7, 200)
        w, h, colours = px
        grey = tool(["ppmtopgm"], stdin=ppm_bytes(*px))
        made = {
            "type 9": tool(["pamtotga", "-cmap"], stdin=ppm_bytes(*px)),
            "type 10": tool(["pamtotga", "-rgb"], stdin=ppm_bytes(*px)),
            "type 11": tool(["pamtotga"], stdin=grey),
        }
        for name, data in made.items():
            self.assertEqual(data[2], int(name[5:]), name)
            for origin in (0x00, 0x10, 0x20, 0x30):
                with self.subTest(name, origin=hex(origin)):
                    # The same packets under another origin: a picture flipped and mirrored,
                    # as ImageMagick (with its orientation applied) and PIL read it.
                    write(self.path("in.tga"), data[:17] + bytes([data[17] & 0xCF | origin]) + data[18:])
                    theirs = pil_rgb(self.path("in.tga"))
                    self.assertEqual(theirs, tool_rgb_oriented(self.path("in.tga")))
                    out = self.convert_ok(["in.tga", "out.bmp", "bits", "24"], "out.bmp")
                    self.assertEqual(netpbm_rgb("bmptopnm", out), theirs)

    def test_grey_with_alpha_reads_its_grey_and_stays_uncompressed_when_written(self):
        w, h = 6, 3
        levels = [(x * 40 + y * 7) % 256 for y in range(h) for x in range(w)]
        head = tga_header(w, h, 11, 16, descriptor=0x28)
        body = b"".join(bytes([0x80, levels[k], 0x99]) for k in range(w * h))
        write(self.path("in.tga"), head + body)
        self.assertEqual(pil_rgb(self.path("in.tga")), (w, h, [(v, v, v) for v in levels]))
        out = self.convert_ok(["in.tga", "out.tga"], "out.tga")
        self.assertEqual(read(out, 3)[2], 1)  # written colour-mapped, uncompressed
        self.assertEqual(netpbm_rgb("tgatoppm", out), (w, h, [(v, v, v) for v in levels]))


class TgaColourMaps(ConversionTest):
    def test_a_map_that_runs_past_entry_255_is_read_and_trimmed(self):
        # Ten 24-bit entries from entry 250: entries 250..255 take the first six, the last
        # four are read past and dropped; the pixels use 250..255 and 0 (never set: black).
        colour_map = [(10 * i, 255 - 20 * i, 7 * i + 1) for i in range(10)]
        w, h = 7, 2
        indexes = [250, 251, 252, 253, 254, 255, 0, 255, 254, 253, 252, 251, 250, 0]
        head = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 250, 10, 24, 0, 0, w, h, 8, 0x20)
        cmap = b"".join(bytes((b, g, r)) for r, g, b in colour_map)
        write(self.path("in.tga"), head + cmap + bytes(indexes))
        out = self.convert_ok(["in.tga", "out.bmp", "bits", "24"], "OUT.BMP")
        expected = [colour_map[i - 250] if i else (0, 0, 0) for i in indexes]
        self.assertEqual(netpbm_rgb("bmptopnm", out), (w, h, expected))


if __name__ == "__main__":
    unittest.main()
