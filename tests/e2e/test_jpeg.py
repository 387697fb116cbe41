"""JPEG files PIL writes (grey and colour, baseline and progressive, every chroma sampling,
optimised tables, an orientation tag) read by the converter within 2 of PIL's decoding;
CMYK, truncated and damaged files refused with nothing left behind. JPEG files the
converter writes are baseline, 4:2:0, quality 90 with the standard Huffman tables, and
decode within 2 of what PIL makes of the same pixels with those settings."""
import io
import struct
import unittest

from e2e import MAGICK, netpbm_rgb, tool
from pictures import ConversionTest, pixels_of, ppm_bytes, read, write

try:
    from PIL import Image
except ImportError:  # scripts/install-deps.sh installs python3-pil
    Image = None


def segments(data):
    """[(marker, body)] of a JPEG file up to the first scan's data."""
    out, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        out.append((marker, data[i + 4:i + 2 + length]))
        i += 2 + length
        if marker == 0xDA:
            break
    return out


def sof(data):
    """(marker, width, height, [(h, v) sampling of each component]) of the frame header."""
    for marker, body in segments(data):
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w, n = struct.unpack(">HHB", body[1:6])
            return marker, w, h, [(body[7 + 3 * k] >> 4, body[7 + 3 * k] & 15) for k in range(n)]
    raise AssertionError("no frame header")


def photo(w, h):
    """A smooth picture, as photographs are (JPEG's kind of picture)."""
    px = [((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x + y) * 4) % 256) for y in range(h)
          for x in range(w)]
    return w, h, px


def pil_image(px):
    return Image.open(io.BytesIO(ppm_bytes(*px)))


def pil_jpeg(im, **save):
    out = io.BytesIO()
    im.save(out, "JPEG", **save)
    return out.getvalue()


def within(a, b, tolerance):
    """The largest difference of any component, checked against the tolerance."""
    if len(a) != len(b):
        return False
    return all(abs(p - q) <= tolerance for x, y in zip(a, b) for p, q in zip(x, y))


@unittest.skipUnless(Image, "python3-pil is not installed")
class JpegFromOtherPrograms(ConversionTest):
    def test_pil_files_read_within_two_of_pils_decoding(self):
        colour = pil_image(photo(45, 29))
        exif = Image.Exif()
        exif[0x0112] = 6  # rotated: the stored pixels are what count
        cases = [
            ("baseline", colour, {"quality": 90}),
            ("progressive", colour, {"quality": 75, "progressive": True}),
            ("4:4:4", colour, {"subsampling": 0}),
            ("4:2:2", colour, {"subsampling": 1}),
            ("optimised tables", colour, {"optimize": True, "quality": 60}),
            ("orientation tag", colour, {"exif": exif.tobytes()}),
            ("grey", colour.convert("L"), {}),
            ("grey progressive", colour.convert("L"), {"progressive": True}),
            ("1x1", pil_image(pixels_of(1, 1, 2)), {}),
            ("odd size", pil_image(photo(17, 3)), {"progressive": True}),
            ("wide", pil_image(photo(2000, 2)), {}),
        ]
        for name, im, save in cases:
            with self.subTest(case=name):
                write(self.path("in.jpg"), pil_jpeg(im, **save))
                decoded = Image.open(self.path("in.jpg"))
                expected = list(decoded.convert("RGB").getdata())
                out = self.convert_ok(["in.jpg", "out.bmp"], "OUT.BMP")
                self.assertEqual(read(out, 30)[28], 8 if im.mode == "L" else 24)
                w, h, got = netpbm_rgb("bmptopnm", out)
                self.assertEqual((w, h), decoded.size)
                self.assertTrue(within(got, expected, 2), name)

    def test_cmyk_truncated_and_damaged_files_are_refused(self):
        colour = pil_image(photo(64, 48))
        good = pil_jpeg(colour)
        progressive = pil_jpeg(colour, progressive=True)
        scan = good.index(b"\xff\xda")
        data_start = scan + 2 + struct.unpack(">H", good[scan + 2:scan + 4])[0]
        middle = (data_start + len(good)) // 2
        damaged = [
            ("cmyk", pil_jpeg(colour.convert("CMYK")), "Unsupported Input Bit Depth"),
            ("truncated in the data", good[:middle], "Error in Input File"),
            ("truncated progressive", progressive[:len(progressive) * 2 // 3], "Error in Input File"),
            ("no end marker", good[:-2], "Error in Input File"),
            ("a marker inside the data", good[:middle] + b"\xff\xd3" + good[middle:], "Error in Input File"),
            ("header only", good[:scan], "Error in Input File"),
            ("not a JPEG", b"\xff\xd9" + good[2:], "Error in Input File"),
            ("empty", b"", "Error in Input File"),
        ]
        cut = good.index(b"\xff\xc0") + 5  # the frame header's height
        damaged.append(("height 0", good[:cut] + b"\x00\x00" + good[cut + 2:], "Error in Input File"))
        for name, data, message in damaged:
            with self.subTest(case=name):
                write(self.path("in.jpg"), data)
                self.refused(["in.jpg", "out.bmp"], "OUT.BMP", message)

    def test_ycck_is_refused(self):
        write(self.path("src.ppm"), ppm_bytes(*photo(16, 16)))
        tool([MAGICK, self.path("src.ppm"), "-colorspace", "CMYK", "JPEG:" + self.path("in.jpg")])
        self.assertEqual(len(sof(read(self.path("in.jpg")))[3]), 4)
        self.refused(["in.jpg", "out.bmp"], "OUT.BMP", "Unsupported Input Bit Depth")


@unittest.skipUnless(Image, "python3-pil is not installed")
class JpegWritten(ConversionTest):
    def setUp(self):
        super().setUp()
        self.px = photo(61, 37)
        write(self.path("src.ppm"), ppm_bytes(*self.px))
        tool([MAGICK, self.path("src.ppm"), "-type", "TrueColor", "BMP3:" + self.path("in.bmp")])

    def pil_reference(self, bmp, grey):
        """PIL's JPEG of the same pixels at quality 90, 4:2:0, decoded again."""
        im = Image.open(bmp).convert("L" if grey else "RGB")
        return list(Image.open(io.BytesIO(pil_jpeg(im, quality=90, subsampling=2))).convert("RGB").getdata())

    def test_every_depth_and_palette_option_as_pil_would_write_it(self):
        for bits, extra, grey in [(24, [], False), (8, [], False), (8, ["palette", "gray"], True),
                                  (8, ["palette", "optimize", "dither"], False), (4, [], False),
                                  (4, ["palette", "gray"], False), (1, ["dither"], False)]:
            with self.subTest(bits=bits, options=extra):
                out = self.convert_ok(["in.bmp", "out.jpg", "bits", str(bits)] + extra, "OUT.JPG")
                ref = self.convert_ok(["in.bmp", "ref.bmp", "bits", str(bits)] + extra, "REF.BMP")
                data = read(out)
                marker, w, h, sampling = sof(data)
                self.assertEqual((marker, w, h), (0xC0, 61, 37))  # baseline
                self.assertEqual(sampling, [(1, 1)] if grey else [(2, 2), (1, 1), (1, 1)])
                got = list(Image.open(out).convert("RGB").getdata())
                self.assertTrue(within(got, self.pil_reference(ref, grey), 2))
                # Quality 90 and the standard Huffman tables: the same tables PIL writes.
                im = Image.open(ref).convert("L" if grey else "RGB")
                pil = pil_jpeg(im, quality=90, subsampling=2)
                for kind in (0xDB, 0xC4):
                    self.assertEqual([b for m, b in segments(data) if m == kind],
                                     [b for m, b in segments(pil) if m == kind], hex(kind))

    def test_jpeg_to_jpeg_keeps_grey_one_component(self):
        for extra, grey in (([], False), (["bits", "8", "palette", "gray"], True)):
            with self.subTest(grey=grey):
                first = self.convert_ok(["in.bmp", "a.jpg"] + extra, "A.JPG")
                again = self.convert_ok(["a.jpg", "b.jpg"], "B.JPG")
                self.assertEqual(len(sof(read(again))[3]), 1 if grey else 3)
                got = list(Image.open(again).convert("RGB").getdata())
                self.assertTrue(within(got, self.pil_reference(first, grey), 2))

if __name__ == "__main__":
    unittest.main()
