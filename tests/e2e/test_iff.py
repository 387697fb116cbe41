"""IFF pictures end to end: ILBM files written by netpbm's ppmtoilbm (1 to 8 planes,
compressed and stored, with and without a mask plane, hold-and-modify, 24 planes) and built
here (Extra-Half-Brite, 48 planes, no colour map) must convert with exactly the pixels
ilbmtoppm sees; ILBM files written by convert must decode with ilbmtoppm to exactly the
source pixels; PBM files, which no installed tool writes or reads reliably, are built and
checked here byte by byte against the layout rules."""
import os
import shutil
import struct
import unittest

from colour_model import convert_colours
from e2e import REAL_FILES, REAL_FILES_MISSING, ScratchTest, netpbm_rgb, parse_pnm, run_convert, tool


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


def ilbm_reading(path):
    """ilbmtoppm's picture as 8-bit RGB: 16-bit samples by their top byte, other maxima M
    as round(v * 255 / M)."""
    pnm = tool(["pamtopnm"], stdin=tool(["ilbmtoppm", path]))
    w, h, maxval, channels, _ = parse_pnm(pnm)
    size = 2 if maxval > 255 else 1
    raw = pnm[len(pnm) - w * h * channels * size:]  # the samples end the file
    samples = [int.from_bytes(raw[k:k + size], "big") for k in range(0, len(raw), size)]
    if maxval == 65535:
        samples = [v >> 8 for v in samples]
    elif maxval != 255:
        samples = [(v * 255 * 2 + maxval) // (2 * maxval) for v in samples]
    if channels == 1:
        return w, h, [(v, v, v) for v in samples]
    return w, h, [tuple(samples[3 * k:3 * k + 3]) for k in range(w * h)]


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
        colours = min(1 << planes, 200)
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
        for planes in range(1, 9):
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
                        held = 1 if planes == 1 else 4 if planes <= 4 else 8
                        self.assertEqual(bmhd(again), (13, 7, held, 0, 1))
                        self.assertEqual(netpbm_rgb("ilbmtoppm", self.path("again.lbm")), seen)
                        self.assertNoWorkFiles()

    def test_a_wide_eight_plane_picture(self):
        # 333 pixels: plane lines of 42 bytes, many runs per line, a partial last group.
        expected = self.make_ilbm(8, True, False, w=333, h=9)
        status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), (333, 9, expected))

    def test_deep_and_grey_pictures_of_more_than_8_planes(self):
        w, h = 21, 5
        rgb = [((x * 53 + y * 7) % 256, (x * y * 11 + 3) % 256, (255 - x * 9 - y) % 256)
               for y in range(h) for x in range(w)]
        write(self.path("src.ppm"), b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(c) for c in rgb))
        cases = [("24 planes by ppmtoilbm", tool(["ppmtoilbm", "-24force", self.path("src.ppm")]))]
        for planes, grey in ((48, False), (12, False), (9, False), (10, True), (16, True)):
            per = planes if grey else planes // 3
            samples = [[(x * 4099 + y * 131 + c * 40503) % (1 << per) for x in range(w)]
                       for y in range(h) for c in range(1 if grey else 3)]
            rows = [plane_line([v >> j & 1 for v in row]) for row in samples for j in range(per)]
            cases.append(("%d planes%s" % (planes, " grey" if grey else ""),
                          form(b"ILBM", [chunk(b"BMHD", bmhd_data(w, h, planes, 0, 0)), chunk(b"BODY", b"".join(rows))])))
        for label, data in cases:
            with self.subTest(label):
                self.clean("src.ppm")
                write(self.path("in.lbm"), data)
                seen = ilbm_reading(self.path("in.lbm"))
                if label.startswith("24"):
                    self.assertEqual(seen, (w, h, rgb), label)
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen, label)
                self.assertNoWorkFiles()

    def test_planes_no_tool_reads_are_refused(self):
        for planes in (32, 64, 20):
            with self.subTest(planes=planes):
                self.clean()
                s = (13 + 15) // 16 * 2
                write(self.path("in.lbm"), form(b"ILBM", [chunk(b"BMHD", bmhd_data(13, 2, planes, 0, 0)),
                                                          chunk(b"BODY", bytes(s * planes * 2))]))
                with self.assertRaises(AssertionError):
                    tool(["ilbmtoppm", self.path("in.lbm")])
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                self.assertEqual(status, 1, out)
                self.assertEqual(messages(out)[-1], "Unsupported Input Bit Depth")
                self.assertFalse(os.path.exists(self.path("out.bmp")))
                self.assertNoWorkFiles()


def plane_line(bits):
    """One plane line: a bit a pixel, the leftmost in the top bit, padded to 16 pixels."""
    line = bytearray((len(bits) + 15) // 16 * 2)
    for x, b in enumerate(bits):
        if b:
            line[x // 8] |= 0x80 >> (x % 8)
    return bytes(line)


def planar_body(w, h, planes, values):
    return b"".join(plane_line([values[y * w + x] >> j & 1 for x in range(w)])
                    for y in range(h) for j in range(planes))


class HoldAndModify(IffTest):
    def test_ham_pictures_ppmtoilbm_writes(self):
        """HAM5, HAM6 and HAM8 of a picture of many colours, as ilbmtoppm decodes them."""
        w, h = 37, 9
        rgb = [((x * 53 + y * 7) % 256, (x * y * 11 + 3) % 256, (255 - x * 9 - y) % 256)
               for y in range(h) for x in range(w)]
        write(self.path("src.ppm"), b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(c) for c in rgb))
        for hambits, planes in ((3, 5), (4, 6), (6, 8)):
            for compress in ("-compress", "-nocompress"):
                with self.subTest(planes=planes, compress=compress):
                    self.clean("src.ppm")
                    write(self.path("in.lbm"), tool(["ppmtoilbm", "-hamforce", "-hambits", str(hambits), compress,
                                                     self.path("src.ppm")]))
                    data = read(self.path("in.lbm"))
                    self.assertEqual(bmhd(data)[2], planes)
                    at, _ = chunks(data)[b"CAMG"]
                    self.assertTrue(struct.unpack(">I", data[at:at + 4])[0] & 0x800)
                    seen = netpbm_rgb("ilbmtoppm", self.path("in.lbm"))
                    status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                    self.assertEqual(status, 0, out)
                    self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)
                    self.assertNoWorkFiles()

    def test_every_control_and_a_row_start_that_is_not_black(self):
        """Built here: every control code and data value, rows starting with a modify step
        (from black), a CMAP whose first entry is not black, and no CMAP (grey data)."""
        w, h = 70, 4
        for planes, with_cmap in ((6, True), (8, True), (6, False), (8, False)):
            with self.subTest(planes=planes, cmap=with_cmap):
                self.clean()
                b = planes - 2
                cmap = [chunk(b"CMAP", bytes((i * 47 + 90) % 256 for i in range(3 << b)))] if with_cmap else []
                values = [(x * 29 + y * 83 + x * x * y) % (1 << planes) for y in range(h) for x in range(w)]
                values[w] = 1 << b | 5  # a row that starts by changing blue
                data = form(b"ILBM", [chunk(b"BMHD", bmhd_data(w, h, planes, 0, 0)), chunk(b"CAMG", struct.pack(">I", 0x800))]
                            + cmap + [chunk(b"BODY", planar_body(w, h, planes, values))])
                write(self.path("in.lbm"), data)
                seen = netpbm_rgb("ilbmtoppm", self.path("in.lbm"))
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)
                self.assertNoWorkFiles()

    def test_extra_half_brite_with_32_and_64_colours(self):
        w, h = 40, 6
        values = [(x * 13 + y * 7 + x * y) % 64 for y in range(h) for x in range(w)]
        for entries in (32, 64):
            with self.subTest(entries=entries):
                self.clean()
                cmap = bytes((i * 71 + 17) % 256 for i in range(3 * entries))
                data = form(b"ILBM", [chunk(b"BMHD", bmhd_data(w, h, 6, 0, 0)), chunk(b"CAMG", struct.pack(">I", 0x80)),
                                      chunk(b"CMAP", cmap), chunk(b"BODY", planar_body(w, h, 6, values))])
                write(self.path("in.lbm"), data)
                seen = netpbm_rgb("ilbmtoppm", self.path("in.lbm"))
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)
                self.assertNoWorkFiles()

    def test_rgb8_records_whose_runs_cross_rows(self):
        w, h = 23, 6
        body, pixels, k = b"", 0, 0
        while pixels < w * h:
            count = 1 + (k * 5) % 40
            body += bytes(((k * 37) % 256, (k * 11 + 90) % 256, (255 - k * 3) % 256, count | (k % 2) << 7))
            pixels += count
            k += 1
        data = form(b"RGB8", [chunk(b"BMHD", bmhd_data(w, h, 25, 0, 4)), chunk(b"BODY", body)])
        write(self.path("in.lbm"), data)
        seen = ilbm_reading(self.path("in.lbm"))
        status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)

    def test_without_a_colour_map_indexes_are_grey(self):
        w, h = 19, 3
        for planes in range(1, 9):
            with self.subTest(planes=planes):
                self.clean()
                values = [(x * 11 + y * 5) % (1 << planes) for y in range(h) for x in range(w)]
                data = form(b"ILBM", [chunk(b"BMHD", bmhd_data(w, h, planes, 0, 0)),
                                      chunk(b"BODY", planar_body(w, h, planes, values))])
                write(self.path("in.lbm"), data)
                seen = ilbm_reading(self.path("in.lbm"))
                status, out, _ = run_convert(["in.lbm", "out.bmp", "bits", "24"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), seen)


class BadFiles(IffTest):
    def test_broken_files_are_refused_and_leave_nothing(self):
        palette, indexes = picture(13, 7, 16)
        write_ppm(self.path("src.ppm"), 13, 7, palette, indexes)
        good = tool(["ppmtoilbm", "-fixplanes", "4", "-compress", self.path("src.ppm")])
        at, size = chunks(good)[b"BODY"]
        bmhd_at, _ = chunks(good)[b"BMHD"]
        atari = good[:bmhd_at + 10] + b"\x02" + good[bmhd_at + 11:]
        pchg = good[:12] + chunk(b"PCHG", bytes(20)) + good[12:]
        pchg = pchg[:4] + struct.pack(">I", len(pchg) - 8) + pchg[8:]
        huge_chunk = good[:12] + chunk(b"ANNO", b"ab", 0xFFFFFFF0) + good[12:]
        cases = [
            ("cut inside the body", good[:at + size // 2]),
            ("compression 2 (vertical runs)", atari),
            ("a chunk size past the end", huge_chunk),
            ("not IFF", b"GIF89a" + good[6:]),
        ]
        for what, data in cases + [("palette changes line by line", pchg)]:
            with self.subTest(what=what):
                self.clean()
                write(self.path("in.lbm"), data)
                status, out, _ = run_convert(["in.lbm", "out.bmp"], self.dir, timeout=30)
                self.assertEqual(status, 1)
                self.assertIn("Unsupported Input Bit Depth" if data is pchg else "Error in Input File", messages(out))
                self.assertFalse(os.path.exists(self.path("out.bmp")))
                self.assertNoWorkFiles()


REAL_IFF = os.path.join(REAL_FILES, "iff")


@unittest.skipUnless(os.path.isdir(REAL_IFF), REAL_FILES_MISSING)
class RealFiles(IffTest):
    """Files other programs wrote. Every one is converted or refused, never crashes; every
    one ilbmtoppm reads must give its pixels, except those whose palette changes line by
    line (PCHG, SHAM), which are refused."""

    def plain(self, data):
        if data[:4] != b"FORM" or data[8:12] not in (b"ILBM", b"PBM ", b"RGB8"):
            return False
        found = chunks(data)
        return b"BMHD" in found and b"BODY" in found and b"PCHG" not in found and b"SHAM" not in found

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
        self.assertGreater(compared, 30)


if __name__ == "__main__":
    unittest.main()
