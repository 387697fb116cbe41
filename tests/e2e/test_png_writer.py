"""PNG files the converter writes, at 1, 4, 8 and 24 bits and every size from 1x1 to 6000x4000
(rows of a few bytes to the longest row, pictures on either side of the size where the
writer starts its worker threads): pngcheck finds nothing, PIL and netpbm's pngtopnm decode
them to the pixels the same conversion gives as BMP, and the converter reads them back to
the same. No file is larger than 1.01 times what netpbm's pnmtopng writes for its picture,
but for the palette of 2^bits entries that the converter always writes where pnmtopng keeps
only the colours used. A signal while the worker threads deflate ends the run as in every
other phase: the output gone, a file it was to replace kept."""
import os
import shutil
import signal
import struct
import unittest

from e2e import parse_pnm, tool
from pictures import ConversionTest, read
from test_run_ownership import FrozenRun, anonymous_files_here

try:
    from PIL import Image, ImageDraw
except ImportError:  # scripts/install-deps.sh installs python3-pil
    Image = None

PNGCHECK = shutil.which("pngcheck")

# (width, height, depths): the 24-bit row of 10920 pixels is about the longest a raster holds;
# 1000x130 and 1000x131 at 8 bits lie on either side of the size that takes threads.
SIZES = [
    (1, 1, (1, 4, 8, 24)),
    (3, 2, (1, 4, 8, 24)),
    (37, 11, (1, 4, 8, 24)),
    (640, 480, (1, 4, 8, 24)),
    (1000, 130, (8,)),
    (1000, 131, (8,)),
    (10920, 13, (24, 8)),
    (2000, 1500, (1, 4, 8, 24)),
    (6000, 4000, (1, 8, 24)),
]

# The options of each depth: dithered where dithering makes the pictures that are hardest
# to deflate.
OPTIONS = {1: ["bits", "1", "dither"], 4: ["bits", "4", "dither"], 8: ["bits", "8", "palette", "optimize"],
           24: []}


def photo_like(w, h):
    """Noise over gradients and a disc: some thousand colours, smooth and rough parts."""
    red = Image.linear_gradient("L").resize((w, h))
    green = Image.effect_noise((w, h), 40)
    blue = Image.radial_gradient("L").resize((w, h))
    im = Image.merge("RGB", (red, green, blue))
    ImageDraw.Draw(im).ellipse((w // 4, h // 4, w // 2, h // 2 + 1), fill=(30, 200, 90))
    return im


def flat_drawing(w, h):
    """Few colours in large shapes and thin lines, as a diagram or a logo."""
    im = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(im)
    d.rectangle((w // 10, h // 10, w // 2, h // 2), fill=(40, 80, 200), outline=(0, 0, 0), width=3)
    d.ellipse((w // 2, h // 3, w - w // 10, h - h // 10), fill=(200, 40, 40))
    for k in range(0, w, 23):
        d.line((k, 0, w - 1 - k // 2, h - 1), fill=(20, 160, 20), width=2)
    d.text((w // 8, h - h // 6), "Flat drawing 1234", fill=(0, 0, 0))
    return im


def palette_bytes(data):
    """The length of a PNG file's PLTE chunk (0 without one)."""
    i = 8
    while i + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"PLTE":
            return length
        i += 12 + length
    return 0


def ppm_pixels(data):
    """The RGB bytes of a PNM file, whatever its kind."""
    if data[:2] != b"P6":
        data = tool(["ppmtoppm"], stdin=tool(["pamtopnm"], stdin=data) if data[:2] == b"P7" else data)
    w, h, maxval, _, raw = parse_pnm(data)
    assert maxval == 255, maxval
    return w, h, raw


@unittest.skipUnless(Image, "python3-pil is not installed")
class PngWrittenAtEverySize(ConversionTest):
    def check_png(self, png, reference_bmp, what):
        """pngcheck is silent; PIL and pngtopnm decode png to the BMP's pixels. Returns them."""
        if PNGCHECK:
            tool([PNGCHECK, "-q", png])
        w, h, expected = ppm_pixels(tool(["bmptopnm", reference_bmp]))
        self.assertEqual(ppm_pixels(tool(["pngtopnm", png])), (w, h, expected), what)
        with Image.open(png) as im:
            self.assertEqual(im.size, (w, h), what)
            self.assertEqual(im.convert("RGB").tobytes(), expected, what)
        return expected

    def test_every_depth_and_size_decodes_to_the_pixels_and_reads_back(self):
        for w, h, depths in SIZES:
            photo_like(w, h).save(self.path("in.bmp"))
            for bits in depths:
                what = "%dx%d at %d bits" % (w, h, bits)
                with self.subTest(size=(w, h), bits=bits):
                    png = self.convert_ok(["in.bmp", "out.png"] + OPTIONS[bits], "OUT.PNG")
                    bmp = self.convert_ok(["in.bmp", "ref.bmp"] + OPTIONS[bits], "REF.BMP")
                    data = read(png, 33)
                    self.assertEqual(data[24:26], bytes((8, 2)) if bits == 24 else bytes((bits, 3)), what)
                    self.check_png(png, bmp, what)
                    if w * h <= 2000 * 1500:
                        back = self.convert_ok(["out.png", "back.bmp"], "BACK.BMP")
                        self.assertEqual(read(back, 30)[28], bits, what)
                        self.assertEqual(ppm_pixels(tool(["bmptopnm", back])), ppm_pixels(tool(["bmptopnm", bmp])),
                                         what)
                    for name in ("OUT.PNG", "REF.BMP", "BACK.BMP"):
                        if os.path.exists(self.path(name)):
                            os.remove(self.path(name))

    def test_no_file_is_larger_than_netpbms(self):
        # pnmtopng writes a palette where a picture has few colours: a 24-bit file is set
        # beside its -force, which keeps the colour type.
        pictures = [("photo-like", photo_like(640, 480)), ("flat drawing", flat_drawing(800, 600))]
        for name, im in pictures:
            im.save(self.path("in.bmp"))
            for bits in (1, 4, 8, 24):
                with self.subTest(picture=name, bits=bits):
                    png = self.convert_ok(["in.bmp", "out.png"] + OPTIONS[bits], "OUT.PNG")
                    ppm = tool(["pngtopnm", png])
                    theirs = tool(["pnmtopng"] + (["-force"] if bits == 24 else []), stdin=ppm)
                    ours = read(png)
                    extra = palette_bytes(ours) - palette_bytes(theirs)
                    self.assertGreaterEqual(extra, 0)
                    self.assertLessEqual(len(ours) - extra, 1.01 * len(theirs),
                                         "%s at %d bits: %d bytes (%d of them palette pnmtopng leaves out), pnmtopng %d"
                                         % (name, bits, len(ours), extra, len(theirs)))
                    os.remove(png)

    def test_a_signal_while_the_workers_deflate_leaves_only_the_users_files(self):
        photo_like(2000, 1500).save(self.path("IN.BMP"))
        old = b"the user's own picture \0\1\2"
        anonymous = anonymous_files_here(self.dir)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            for existing in (False, True):
                with self.subTest(signal=sig.name, existing=existing):
                    if existing:
                        with open(self.path("OUT.PNG"), "wb") as f:
                            f.write(old)
                    run = FrozenRun(["IN.BMP", "out.png"], self.dir)
                    try:
                        # Held at the first progress figure past the start of the writing.
                        self.assertTrue(run.read_until("Writing Output File", answer_overwrite=existing))
                        run.p.send_signal(sig)
                        status, text = run.finish()
                    finally:
                        run.close()
                    self.assertEqual(status, -sig, text[-300:])
                    left = sorted(os.listdir(self.dir))
                    if sig != signal.SIGKILL or anonymous:
                        self.assertEqual(left, ["IN.BMP", "OUT.PNG"] if existing else ["IN.BMP"])
                    if existing:
                        self.assertEqual(read(self.path("OUT.PNG")), old)
                    for n in left:
                        if n != "IN.BMP":
                            os.remove(self.path(n))


if __name__ == "__main__":
    unittest.main()
