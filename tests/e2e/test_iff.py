"""IFF pictures end to end: ILBM files written by netpbm's ppmtoilbm (1, 4 and 8 planes,
compressed and stored, with and without a mask plane) must convert with exactly the pixels
ilbmtoppm sees; ILBM files written by convert must decode with ilbmtoppm to exactly the
source pixels; PBM files, which no installed tool writes or reads reliably, are built and
checked here byte by byte against the layout rules."""
import os
import shutil
import struct
import unittest

from colour_model import convert_colours
from e2e import REAL_FILES, REAL_FILES_MISSING, ScratchTest, netpbm_rgb, run_convert, tool


def picture(w, h, colours):
    """An asymmetric w x h picture of at most `colours` colours (black and white for 2):
    (palette, indexes row by row, top row first)."""
    if colours == 2:
        palette = [(0, 0, 0), (255, 255, 255)]
    else:
        palette = [((i * 67 + 13) % 256, (i * 151 + 40) % 256, (i * 29 + 200) % 256) for i in range(colours)]
    indexes = [(x * 7 + y * 3 + (x * y) % 5 + (y // 2) * x + (5 if x == 0 else 0)) % colours
               for y in range(h) for x in range(w)]
    return palette, indexes


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_ppm(path, w, h, palette, indexes):
    write(path, b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(palette[i]) for i in indexes))


def write_bmp(path, w, h, bits, palette, indexes):
    """A stored Windows bitmap of 1, 4 or 8 bits, bottom row first, rows padded to 4 bytes."""
    stride = (w * bits + 31) // 32 * 4
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            bit = x * bits
            row[bit // 8] |= indexes[y * w + x] << (8 - bits - bit % 8)
        rows.append(bytes(row))
    colours = 1 << bits
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette + [(0, 0, 0)] * colours)[:colours])
    offset = 14 + 40 + len(table)
    size = offset + stride * h
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, stride * h, 2835, 2835, colours, 0)
    write(path, head + info + table + b"".join(rows))


def chunks(data):
    """{identifier: (data offset, size)} of the chunks of a FORM, the first of each kind."""
    found = {}
    at = 12
    while at + 8 <= len(data):
        cid = data[at:at + 4]
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        found.setdefault(cid, (at + 8, size))
        at += 8 + size + (size & 1)
    return found


def bmhd(data):
    """(width, height, planes, masking, compression) of a FORM."""
    at, _ = chunks(data)[b"BMHD"]
    w, h, _, _, planes, masking, compression = struct.unpack(">HHhhBBB", data[at:at + 11])
    return w, h, planes, masking, compression


def chunk(cid, data, size=None):
    out = cid + struct.pack(">I", len(data) if size is None else size) + data
    return out + (b"\0" if len(data) % 2 else b"")


def form(kind, parts):
    body = kind + b"".join(parts)
    return b"FORM" + struct.pack(">I", len(body)) + body


def bmhd_data(w, h, planes, masking, compression):
    return struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, masking, compression, 0, 0, 10, 11, 320, 200)


def messages(out):
    """Console lines as they stand on the screen: a progress figure is overwritten through
    its backspaces by what follows it."""
    screen = []
    for text in out.decode(errors="replace").split("\n"):
        line, col = [], 0
        for ch in text:
            if ch == "\b":
                col = max(col - 1, 0)
                continue
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
        screen.append("".join(line).strip())
    return [line for line in screen if line and not line.rstrip("%").isdigit()]


class IffTest(ScratchTest):
    def clean(self, *keep):
        """Removes what an earlier case of a loop left, except the files named."""
        for name in os.listdir(self.dir):
            if name not in keep:
                os.remove(self.path(name))


class IlbmWrittenByNetpbm(IffTest):
    def make_ilbm(self, planes, compress, mask, w=13, h=7):
        colours = {1: 2, 4: 16, 8: 200}[planes]
        palette, indexes = picture(w, h, colours)
        write_ppm(self.path("src.ppm"), w, h, palette, indexes)
        args = ["ppmtoilbm", "-fixplanes", str(planes), "-sortcmap", "-compress" if compress else "-nocompress"]
        if mask:
            mask_rows = "".join("".join("1" if (x + y) % 3 else "0" for x in range(w)) + "\n" for y in range(h))
            write(self.path("mask.pbm"), b"P1\n%d %d\n" % (w, h) + mask_rows.encode())
            args += ["-maskfile", self.path("mask.pbm")]
        write(self.path("in.lbm"), tool(args + [self.path("src.ppm")]))
        expected = [palette[i] for i in indexes]
        return expected

    def test_each_variant_converts_with_the_pixels_ilbmtoppm_sees(self):
        for planes in (1, 4, 8):
            for compress in (True, False):
                for mask in (False, True):
                    with self.subTest(planes=planes, compress=compress, mask=mask):
                        self.clean()
                        expected = self.make_ilbm(planes, compress, mask)
                        data = read(self.path("in.lbm"))
                        self.assertEqual(bmhd(data), (13, 7, planes, 1 if mask else 0, 1 if compress else 0))
                        seen = netpbm_rgb("ilbmtoppm", self.path("in.lbm"))
                        self.assertEqual(seen, (13, 7, expected))

                        status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                        self.assertEqual(status, 0, out)
                        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)

                        status, out, _ = run_convert(["in.lbm", "again.lbm", "outfile", "lbm"], self.dir)
                        self.assertEqual(status, 0, out)
                        again = read(self.path("again.lbm"))
                        self.assertEqual(bmhd(again), (13, 7, planes, 0, 1))
                        self.assertEqual(netpbm_rgb("ilbmtoppm", self.path("again.lbm")), seen)
                        self.assertNoWorkFiles()

    def test_a_wide_eight_plane_picture(self):
        # 333 pixels: plane lines of 42 bytes, many runs per line, a partial last group.
        expected = self.make_ilbm(8, True, False, w=333, h=9)
        status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), (333, 9, expected))

    def test_planes_that_cannot_be_packed_are_refused(self):
        # A 24-plane ILBM has no colour map: the file is refused, nothing is written.
        palette, indexes = picture(13, 7, 200)
        write_ppm(self.path("src.ppm"), 13, 7, palette, indexes)
        write(self.path("in.lbm"), tool(["ppmtoilbm", "-24force", self.path("src.ppm")]))
        status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
        self.assertNotEqual(status, 0)
        self.assertEqual(messages(out)[0], "Error in Input File")
        self.assertFalse(os.path.exists(self.path("out.bmp")))
        self.assertNoWorkFiles()


class HoldAndModify(IffTest):
    make_ilbm = IlbmWrittenByNetpbm.make_ilbm

    def test_every_ham_picture_is_refused_by_its_depth(self):
        # An ordinary 8- and 4-plane ILBM, with a CAMG chunk after the BMHD: display mode 0
        # reads as before, the hold-and-modify bit (HAM8, and HAM6-like 4 planes) refuses.
        for planes in (8, 4):
            self.make_ilbm(planes, False, False)
            data = read(self.path("in.lbm"))
            at, size = chunks(data)[b"BMHD"]
            for mode, refused in ((0, False), (0x800, True), (0x880C, True)):
                with self.subTest(planes=planes, mode=hex(mode)):
                    camg = b"CAMG" + struct.pack(">II", 4, mode)
                    ham = data[:at + size] + camg + data[at + size:]
                    ham = ham[:4] + struct.pack(">I", len(ham) - 8) + ham[8:]
                    write(self.path("ham.lbm"), ham)
                    if os.path.exists(self.path("out.bmp")):
                        os.remove(self.path("out.bmp"))
                    status, out, _ = run_convert(["ham.lbm", "out.bmp", "bits", "24"], self.dir)
                    self.assertNoWorkFiles()
                    if refused:
                        self.assertEqual(status, 1, out)
                        self.assertIn(b"Unsupported Input Bit Depth", out)
                        self.assertNotIn(b"Error", out)
                        self.assertFalse(os.path.exists(self.path("out.bmp")))
                    else:
                        self.assertEqual(status, 0, out)
                        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")),
                                         netpbm_rgb("ilbmtoppm", self.path("ham.lbm")))


class IlbmWrittenByConvert(IffTest):
    def test_each_depth_and_odd_widths_decode_to_the_source_pixels(self):
        for bits in (1, 4, 8):
            for w, h in ((13, 7), (5, 3), (1, 1), (70, 5), (17, 2)):
                with self.subTest(bits=bits, size="%dx%d" % (w, h)):
                    self.clean()
                    palette, indexes = picture(w, h, {1: 2, 4: 16, 8: 256}[bits])
                    write_bmp(self.path("in.bmp"), w, h, bits, palette, indexes)
                    status, out, _ = run_convert(["in.bmp", "out.lbm", "outfile", "lbm"], self.dir)
                    self.assertEqual(status, 0, out)
                    data = read(self.path("out.lbm"))
                    self.assertEqual(data[8:12], b"ILBM")
                    self.assertEqual(bmhd(data), (w, h, bits, 0, 1))
                    at, size = chunks(data)[b"BODY"]
                    self.assertEqual(len(data), at + size + size % 2)
                    self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data) - 8)
                    self.assertEqual(netpbm_rgb("ilbmtoppm", self.path("out.lbm")),
                                     (w, h, [palette[i] for i in indexes]))
                    self.assertNoWorkFiles()


class PbmRuleAndCapabilities(IffTest):
    def setUp(self):
        super().setUp()
        self.palette, self.indexes = picture(13, 7, 256)
        write_bmp(self.path("a.bmp"), 13, 7, 8, self.palette, self.indexes)
        p16, i16 = picture(13, 7, 16)
        write_bmp(self.path("a4.bmp"), 13, 7, 4, p16, i16)
        write(self.path("a24.bmp"), tool(["ppmtobmp", "-bpp", "24"], stdin=b"P6\n3 2\n255\n" + bytes(range(18))))

    def form_type(self, name):
        return read(self.path(name))[8:12]

    def test_lbm_names_become_pbm_or_ilbm_by_depth(self):
        cases = [
            (["a.bmp", "b.lbm", "bits", "8", "palette", "optimize"], b"PBM ", 8),
            (["a.bmp", "b.lbm", "bits", "4"], b"ILBM", 4),
            (["a.bmp", "b.lbm", "bits", "1"], b"ILBM", 1),
            (["a.bmp", "b.lbm"], b"PBM ", 8),    # the input's depth, 8: PBM stays
            (["a4.bmp", "b.lbm"], b"ILBM", 4),  # the input's depth, 4: turned into ILBM
            (["a.bmp", "b.lbm", "outfile", "lbm", "bits", "8"], b"ILBM", 8),
        ]
        for args, kind, planes in cases:
            with self.subTest(args=" ".join(args)):
                self.clean("a.bmp", "a4.bmp", "a24.bmp")
                status, out, _ = run_convert(args, self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(self.form_type("b.lbm"), kind)
                self.assertEqual(bmhd(read(self.path("b.lbm")))[2], planes)

    def test_depths_the_formats_do_not_hold_are_refused(self):
        cases = [
            (["a.bmp", "b.lbm", "outfile", "pbm", "bits", "4"], "Only 256 color PBM files are supported"),
            (["a.bmp", "b.lbm", "bits", "24"], "24 bit LBMs are not supported"),
            (["a24.bmp", "b.lbm"], "24 bit LBMs are not supported"),
        ]
        for args, message in cases:
            with self.subTest(args=" ".join(args)):
                status, out, _ = run_convert(args, self.dir)
                self.assertNotEqual(status, 0)
                self.assertIn(message, messages(out))
                self.assertFalse(os.path.exists(self.path("b.lbm")))

    def test_an_ilbm_as_palette_file(self):
        palette, indexes = picture(13, 7, 16)
        write_ppm(self.path("pal.ppm"), 13, 7, palette, indexes)
        write(self.path("pal.lbm"), tool(["ppmtoilbm", "-fixplanes", "4", "-sortcmap", self.path("pal.ppm")]))
        data = read(self.path("pal.lbm"))
        at, size = chunks(data)[b"CMAP"]
        cmap = data[at:at + size]
        status, out, _ = run_convert(["a.bmp", "b.bmp", "bits", "8", "palette", "file", "pal.lbm"], self.dir)
        self.assertEqual(status, 0, out)
        w, h, got = netpbm_rgb("bmptopnm", self.path("b.bmp"))
        # The CMAP's 16 entries replace the input's first 16; the input keeps the rest.
        taken = [tuple(cmap[k:k + 3]) for k in range(0, 48, 3)] + self.palette[16:]
        expected = convert_colours([self.palette[i] for i in self.indexes], 13, 8, 8, kind="file",
                                   file_palette=taken)
        self.assertEqual((w, h), (13, 7))
        self.assertEqual(got, expected)
        self.assertTrue(set(got) & set(taken[:16]), "no pixel took a colour of the file")

    def test_the_pbm_of_a_5x2_picture(self):
        palette, indexes = picture(5, 2, 256)
        write_bmp(self.path("p.bmp"), 5, 2, 8, palette, indexes)
        status, out, _ = run_convert(["p.bmp", "p.lbm", "bits", "8", "palette", "optimize"], self.dir)
        self.assertEqual(status, 0, out)
        data = read(self.path("p.lbm"))
        self.assertEqual(len(data), 836)
        self.assertEqual(data[0:4] + data[8:16], b"FORMPBM BMHD")
        self.assertEqual(struct.unpack(">IIHHhhBBBBHBBhh", data[4:8] + data[16:40])[0:1], (828,))
        self.assertEqual(data[16:40], struct.pack(">IHHhhBBBBHBBhh", 20, 5, 2, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0))
        self.assertEqual(data[40:48], b"CMAP" + struct.pack(">I", 768))
        self.assertEqual(data[816:824], b"BODY" + struct.pack(">I", 12))
        cmap = data[48:816]
        body = data[824:]
        for y in range(2):
            self.assertEqual(body[6 * y + 5], 0)  # the pad byte of the odd width
            got = [tuple(cmap[3 * i:3 * i + 3]) for i in body[6 * y:6 * y + 5]]
            self.assertEqual(got, [palette[i] for i in indexes[5 * y:5 * y + 5]])


class PbmBuiltHere(IffTest):
    """PBM files made byte by byte: 8-bit rows rounded up to an even length."""

    def pbm(self, w, h, compression, pad=0x77):
        palette, indexes = picture(w, h, 256)
        rows = b""
        for y in range(h):
            rows += bytes(indexes[y * w:(y + 1) * w]) + (bytes([pad]) if w % 2 else b"")
        if compression == 1:
            coded = b""
            for k in range(0, len(rows), 4):  # literal runs of 4, each followed by a no-op
                piece = rows[k:k + 4]
                coded += bytes([len(piece) - 1]) + piece + b"\x80"
            body = coded
        else:
            body = rows
        cmap = b"".join(bytes(c) for c in palette)
        data = form(b"PBM ", [chunk(b"BMHD", bmhd_data(w, h, 8, 0, compression)), chunk(b"CMAP", cmap),
                              chunk(b"TEXT", b"odd"), chunk(b"BODY", body)])
        return data, rows, [palette[i] for i in indexes]

    def test_stored_and_compressed_pbm_read_with_their_pixels(self):
        for compression in (0, 1, 2):
            for w, h in ((5, 3), (6, 4), (1, 2)):
                with self.subTest(compression=compression, size="%dx%d" % (w, h)):
                    self.clean()
                    data, _, expected = self.pbm(w, h, compression)
                    write(self.path("in.lbm"), data)
                    status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                    self.assertEqual(status, 0, out)
                    self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), (w, h, expected))
                    self.assertNoWorkFiles()

    def test_pbm_to_pbm_writes_the_rows_with_a_zero_pad_byte(self):
        data, rows, _ = self.pbm(5, 3, 0, pad=0x77)
        write(self.path("in.lbm"), data)
        status, out, _ = run_convert(["in.lbm", "out.lbm"], self.dir)
        self.assertEqual(status, 0, out)
        written = read(self.path("out.lbm"))
        self.assertEqual(written[8:12], b"PBM ")
        at, size = chunks(written)[b"BODY"]
        self.assertEqual(size, 18)
        self.assertEqual(written[at:at + size], rows.replace(b"\x77", b"\x00"))
        self.assertEqual(struct.unpack(">I", written[4:8])[0], 4 + 28 + 776 + 8 + 18)


class BadFiles(IffTest):
    def test_broken_files_are_refused_and_leave_nothing(self):
        palette, indexes = picture(13, 7, 16)
        write_ppm(self.path("src.ppm"), 13, 7, palette, indexes)
        good = tool(["ppmtoilbm", "-fixplanes", "4", "-compress", self.path("src.ppm")])
        at, size = chunks(good)[b"BODY"]
        no_cmap = good.replace(b"CMAP", b"CMAQ")
        huge_chunk = good[:12] + chunk(b"ANNO", b"ab", 0xFFFFFFF0) + good[12:]
        cases = [
            ("cut inside the body", good[:at + size // 2]),
            ("no colour map", no_cmap),
            ("a chunk size past the end", huge_chunk),
            ("not IFF", b"GIF89a" + good[6:]),
        ]
        for what, data in cases:
            with self.subTest(what=what):
                self.clean()
                write(self.path("in.lbm"), data)
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir, timeout=30)
                self.assertNotEqual(status, 0)
                self.assertIn("Error in Input File", messages(out))
                self.assertFalse(os.path.exists(self.path("out.bmp")))
                self.assertNoWorkFiles()


REAL_IFF = os.path.join(REAL_FILES, "iff")


@unittest.skipUnless(os.path.isdir(REAL_IFF), REAL_FILES_MISSING)
class RealFiles(IffTest):
    """Files other programs wrote. Every one is converted or refused, never crashes; those of
    1, 4 or 8 planes with a colour map and no display-mode tricks (HAM, EHB, palette changes)
    must give the pixels ilbmtoppm gives."""

    def plain(self, data):
        if data[:4] != b"FORM" or data[8:12] not in (b"ILBM", b"PBM "):
            return False
        found = chunks(data)
        if b"BMHD" not in found or b"CMAP" not in found or b"BODY" not in found or b"PCHG" in found:
            return False
        if b"CAMG" in found:
            at, _ = found[b"CAMG"]
            if struct.unpack(">I", data[at:at + 4])[0] & 0x880:
                return False
        _, _, planes, _, compression = bmhd(data)
        return planes in (1, 4, 8) and compression in (0, 1)

    def test_real_files(self):
        compared = 0
        for name in sorted(os.listdir(REAL_IFF)):
            with self.subTest(file=name):
                self.clean()
                shutil.copy(os.path.join(REAL_IFF, name), self.path("in.lbm"))
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir, timeout=60)
                self.assertIn(status, (0, 1), out)
                self.assertNoWorkFiles()
                data = read(self.path("in.lbm"))
                if not self.plain(data):
                    continue
                try:
                    w, h, seen = netpbm_rgb("ilbmtoppm", self.path("in.lbm"))
                except AssertionError:
                    continue  # no agreed reading
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), (w, h, seen))
                compared += 1
        self.assertGreater(compared, 10)


if __name__ == "__main__":
    unittest.main()
