"""Long host names on the command line: a folder of files and sub-folders with long names,
converted through the long names (relative and absolute) and through their aliases, the
outputs decoded by netpbm; existing long-named outputs overwritten in place, long names
that do not exist refused, and new files only ever made under names DOS could hold."""
import os
import shutil
import tempfile
import unittest

from e2e import netpbm_rgb, run_convert, tool
from pictures import pixels_of, ppm_bytes, read, write

W, H = 13, 7


def lines(out):
    """Console text as lines, the progress figures removed."""
    kept = []
    for line in out.decode(errors="replace").split("\n"):
        parts = [p for p in line.split("\b") if p.strip() and not p.strip().rstrip("%").isdigit()]
        kept.append("".join(parts).rstrip())
    return [k for k in kept if k]


class LongNames(unittest.TestCase):
    """A home folder like a user's: Downloads, 'Pictures 2024', long file names."""

    def setUp(self):
        # A name of 8 characters, which DOS could hold: the folder is seen as it is, so
        # no other test's folder beside it can change how the paths below are seen.
        self.home = tempfile.mkdtemp(prefix="")
        self.assertLessEqual(len(os.path.basename(self.home)), 8)
        os.mkdir(self.path("Downloads"))
        os.mkdir(self.path("Pictures 2024"))
        self.photo = pixels_of(W, H, 16)
        # A second picture: the first one upside down, so a wrong file shows.
        w, h, px = self.photo
        self.video = (w, h, [px[(h - 1 - k // w) * w + k % w] for k in range(w * h)])
        self.scan = pixels_of(W, H, 2)
        self.make("holiday-photo.tiff", self.photo, ["pnmtotiff"])
        self.make("holiday-video.tiff", self.video, ["pnmtotiff"])
        self.make("Downloads/scan.bmp", self.scan, ["ppmtobmp", "-bpp", "24"])
        self.make("Pictures 2024/holiday-photo.tiff", self.video, ["pnmtotiff"])
        self.make("my picture.pcx", self.scan, ["ppmtopcx"])

    def tearDown(self):
        left = [os.path.join(d, n) for d, _, names in os.walk(self.home) for n in names if n.lower().startswith("c2.$$")]
        self.assertEqual(left, [], "work files left behind")
        shutil.rmtree(self.home, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.home, name)

    def make(self, name, picture, encoder):
        w, h, px = picture
        write(self.path(name), tool(encoder, stdin=ppm_bytes(w, h, px)))

    def convert(self, args, stdin=b""):
        status, out, _ = run_convert(args, self.home, stdin)
        return status, lines(out)

    def assertPicture(self, name, decoder, picture):
        self.assertEqual(netpbm_rgb(decoder, self.path(name)), picture, name)

    def test_long_names_and_their_aliases_name_the_same_files(self):
        abs_downloads = self.path("Downloads")
        cases = [
            # (arguments, output on the host, its decoder, the picture expected)
            (["holiday-photo.tiff", "photo.bmp"], "photo.bmp", "bmptopnm", self.photo),
            (["Holiday-Video.TIFF", "video.bmp"], "video.bmp", "bmptopnm", self.video),
            (["HOLIDA~1.TIF", "one.tga"], "one.tga", "tgatoppm", self.photo),   # photo < video
            (["holida~2.tif", "two.tga"], "two.tga", "tgatoppm", self.video),
            (["Downloads/scan.bmp", "Pictures 2024/scan.tif"], "Pictures 2024/scan.tif", "tifftopnm", self.scan),
            (["DOWNLO~1\\SCAN.BMP", "PICTUR~1\\SCAN2.PCX"], "Pictures 2024/SCAN2.PCX", "pcxtoppm", self.scan),
            (["Pictures 2024/holiday-photo.tiff", "Downloads/inner.bmp"], "Downloads/inner.bmp", "bmptopnm", self.video),
            ([os.path.join(abs_downloads, "scan.bmp"), os.path.join(self.home, "Pictures 2024", "abs.bmp")],
             "Pictures 2024/abs.bmp", "bmptopnm", self.scan),
            (["C:" + os.path.join(abs_downloads, "..", "holiday-photo.tiff"), "drive.tga"], "drive.tga", "tgatoppm",
             self.photo),
        ]
        for args, out, decoder, picture in cases:
            status, text = self.convert(args)
            self.assertEqual(status, 0, "%s: %s" % (args, text))
            self.assertFalse([t for t in text if "Error" in t or "Invalid" in t], text)
            self.assertPicture(out, decoder, picture)

    def test_a_gif_at_8_bits_and_a_palette_file_through_long_names(self):
        status, text = self.convert(["holiday-photo.tiff", "small.gif", "bits", "8"])
        self.assertEqual(status, 0, text)
        w, h, px = netpbm_rgb("giftopnm", self.path("small.gif"))
        self.assertEqual((w, h), (W, H))
        status, text = self.convert(["Downloads/scan.bmp", "pal.bmp", "bits", "8", "palette", "file",
                                     "Pictures 2024/holiday-photo.tiff"])
        self.assertEqual(status, 0, text)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("pal.bmp"))[:2], (W, H))

    def test_an_existing_long_named_output_is_the_file_asked_about_and_overwritten(self):
        before = read(self.path("my picture.pcx"))
        for name in ("my picture.pcx", "MYPICT~1.PCX"):
            status, text = self.convert(["holiday-photo.tiff", name], stdin=b"N")
            self.assertEqual(status, 1, text)
            self.assertEqual(read(self.path("my picture.pcx")), before, "a declined overwrite changed the file")
        status, text = self.convert(["holiday-photo.tiff", "MYPICT~1.PCX"], stdin=b"Y")
        self.assertEqual(status, 0, text)
        self.assertPicture("my picture.pcx", "pcxtoppm", self.photo)
        self.assertEqual(sorted(n for n in os.listdir(self.home) if n.lower().endswith(".pcx")), ["my picture.pcx"],
                         "a second file under the alias")

    def test_new_outputs_take_the_name_typed_and_missing_long_names_are_refused(self):
        for args in (["no-such-picture.bmp", "x.gif"],
                     ["Downloads/scan.bmp", "No Such Folder/x.gif"],
                     ["Downloads/scan.bmp", "x.gif", "palette", "file", "no-such-palette.bmp"]):
            status, text = self.convert(args)
            self.assertEqual(status, 1, args)
        self.assertEqual(sorted(os.listdir(self.home)),
                         ["Downloads", "Pictures 2024", "holiday-photo.tiff", "holiday-video.tiff", "my picture.pcx"])
        # Spaces, several dots, any length, capitals or not: created exactly as typed, each
        # a file of its own (their aliases differ), and found again under that name.
        new = ["new long name.gif", "a.b.gif", "Holiday Photo Small.gif", "photo.gif"]
        for name in new:
            status, text = self.convert(["Downloads/scan.bmp", name, "bits", "8"])
            self.assertEqual(status, 0, text)
        self.assertEqual(sorted(os.listdir(self.home)),
                         sorted(["Downloads", "Pictures 2024", "holiday-photo.tiff", "holiday-video.tiff",
                                 "my picture.pcx"] + new))
        status, text = self.convert(["holiday-photo.tiff", "PHOTO.GIF", "bits", "8"], stdin=b"Y")
        self.assertEqual(status, 0, text)
        self.assertTrue(any("Overwrite" in line for line in text), text)
        self.assertNotIn("PHOTO.GIF", os.listdir(self.home))  # replaced under its own name
        self.assertEqual(self.convert(["holiday-photo.tiff", "check.gif", "bits", "8"])[0], 0)
        with open(self.path("photo.gif"), "rb") as a, open(self.path("check.gif"), "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
