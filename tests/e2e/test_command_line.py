"""The command line as a user meets it: names found whatever their case, status lines and
progress, the overwrite question answered from standard input, the usage text, the
validation messages, exit statuses, and what is left on disk after every run."""
import os
import struct
import subprocess
import unittest

from e2e import MAGICK, ScratchTest, netpbm_rgb, run_convert, run_on_terminal, tool, CONVERT

USAGE_AFTER_TITLE = (
    "\n"
    "Usage: convert [infile] [outfile] [options]\n\n"
    "Example: \"convert filename.tif filename.lbm bits 8 palette optimize\" means\n"
    "convert a TIFF image to a 256 color Quillmark image with optimized palette.\n\n"
    "The following options are available:\n"
    "\tinfile <filetype>\t(bmp, gif, pcx, lbm, pbm, tga, tif, png, jpg)\n"
    "\toutfile <filetype>\t(bmp, gif, pcx, lbm, pbm, tga, tif, png, jpg)\n"
    "\tclip <x offset> <y offset> <width> <height>\n"
    "\tpad <x offset> <y offset> <width> <height>\n"
    "\tresize <width> <height>\n"
    "\trotate <degrees>\t(90, 180, 270)\n"
    "\tmirror <axis>\t\t(left-right, top-bottom)\n"
    "\tbits <bits>\t\t(1, 4, 8, 24)\n"
    "\tpalette <type>\t\t(gray, VGA, optimize, file [filename])\n"
    "\tdither\n"
)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def lines(out):
    """Console text as lines, the progress figures (digits, %, blank, backspaces) removed."""
    text = out.decode(errors="replace")
    kept = []
    for line in text.split("\n"):
        parts = [p for p in line.split("\b") if p.strip() and not p.strip().rstrip("%").isdigit()]
        kept.append("".join(parts).rstrip())
    return [k for k in kept if k]


class CommandLine(ScratchTest):
    def setUp(self):
        super().setUp()
        tool([MAGICK, "rose:", "BMP3:rose.bmp"], cwd=self.dir)
        self.rose = read(self.path("rose.bmp"))

    def tearDown(self):
        self.assertNoWorkFiles()
        if os.path.exists(self.path("rose.bmp")):
            self.assertEqual(read(self.path("rose.bmp")), self.rose, "the input file changed")
        super().tearDown()

    def test_conversion_writes_the_output_as_typed_with_status_lines_and_no_figures_in_a_log(self):
        status, out, err = run_convert(["rose.bmp", "out.bmp"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.bmp", "rose.bmp"])
        self.assertEqual(out, b"Reading Input File   \nWriting Output File   \n")
        self.assertEqual(err, b"")
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), netpbm_rgb("bmptopnm", self.path("rose.bmp")))

    def test_names_are_found_whatever_their_case(self):
        os.rename(self.path("rose.bmp"), self.path("Rose.BMP"))
        for spelling in ("rose.bmp", "ROSE.BMP", "rOsE.BmP"):
            with self.subTest(spelling):
                status, out, _ = run_convert([spelling, "out%d.bmp" % len(os.listdir(self.dir))], self.dir)
                self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["Rose.BMP", "out1.bmp", "out2.bmp", "out3.bmp"])
        self.assertEqual(read(self.path("Rose.BMP")), self.rose)
        os.rename(self.path("Rose.BMP"), self.path("rose.bmp"))

    def test_missing_input(self):
        write(self.path("out.bmp"), b"keep me")
        status, out, _ = run_convert(["nothere.bmp", "out.bmp"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(lines(out)[0], "Error Opening Input File")
        self.assertNotIn(b"Reading Input File", out)
        self.assertEqual(read(self.path("out.bmp")), b"keep me")

    def test_existing_output_answered_no_is_kept_byte_for_byte(self):
        for answer in (b"N", b"n", b"", b"x"):
            with self.subTest(answer=answer):
                write(self.path("out.bmp"), b"old contents \0\1\2")
                status, out, _ = run_convert(["rose.bmp", "out.bmp"], self.dir, stdin=answer)
                self.assertEqual(status, 1)
                self.assertEqual(lines(out), ["Output File Already Exists.  Overwrite Output File (Y/N)?"])
                self.assertEqual(read(self.path("out.bmp")), b"old contents \0\1\2")
                self.assertEqual(sorted(os.listdir(self.dir)), ["out.bmp", "rose.bmp"])

    def test_existing_output_answered_yes_is_overwritten(self):
        for answer in (b"Y", b"y"):
            with self.subTest(answer=answer):
                write(self.path("out.bmp"), b"old contents")
                status, out, _ = run_convert(["rose.bmp", "out.bmp"], self.dir, stdin=answer)
                self.assertEqual(status, 0)
                self.assertEqual(lines(out)[0], "Output File Already Exists.  Overwrite Output File (Y/N)?")
                # The existing entry is the file used, in its own spelling.
                self.assertEqual(sorted(os.listdir(self.dir)), ["out.bmp", "rose.bmp"])
                self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")),
                                 netpbm_rgb("bmptopnm", self.path("rose.bmp")))

    def convert_with_keys_waiting(self, args, keys):
        """Runs on a terminal where the keys were typed before the first poll."""
        return run_on_terminal(args, self.dir, keys)

    def test_a_key_during_the_run_asks_to_abort(self):
        # "x" is pressed during the run; the answer follows it.
        status, out = self.convert_with_keys_waiting(["rose.bmp", "out.bmp"], b"xY")
        self.assertEqual(status, 1)
        self.assertIn("Abort This Conversion (Y/N)?", lines(out))
        self.assertFalse(os.path.exists(self.path("out.bmp")), "an aborted run left its output")
        status, out = self.convert_with_keys_waiting(["rose.bmp", "out.bmp"], b"xN")
        self.assertEqual(status, 0)
        self.assertIn("Abort This Conversion (Y/N)?", lines(out))
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), netpbm_rgb("bmptopnm", self.path("rose.bmp")))
        # From a pipe or a file nobody presses a key during a run: the same bytes ask nothing.
        os.remove(self.path("out.bmp"))
        status, out, _ = run_convert(["rose.bmp", "out.bmp"], self.dir, stdin=b"xY")
        self.assertEqual(status, 0)
        self.assertNotIn("Abort This Conversion (Y/N)?", lines(out))
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("out.bmp")), netpbm_rgb("bmptopnm", self.path("rose.bmp")))

    def test_one_argument_prints_the_usage_text(self):
        for argument in ("rose.bmp", "-h", "anything"):
            with self.subTest(argument):
                status, out, _ = run_convert([argument], self.dir)
                self.assertEqual(status, 0)
                text = out.decode()
                title, rest = text.split("\n", 1)
                self.assertIn("convert", title.lower())
                self.assertEqual(rest, USAGE_AFTER_TITLE)
                self.assertEqual(sorted(os.listdir(self.dir)), ["rose.bmp"])

    def test_validation_messages_and_their_order(self):
        cases = [
            (["pic.gif", "PIC.GIF", "bits", "24"],
             ["24 bit GIFs are not supported", "Input and Output files must be different"]),
            (["rose.bmp", "ROSE.BMP"], ["Input and Output files must be different"]),
            (["rose.bmp", "out.bmp", "resize", "1", "100"], ["Resize dimensions must be larger than 2"]),
            (["rose.bmp", "out.bmp", "RESIZE", "100", "1"], ["Resize dimensions must be larger than 2"]),
            (["rose.bmp", "out.gif", "bits", "16"], ["Output bits must be 1, 4, 8, or 24"]),
            # No stage makes 16 bits out of 24: refused before anything is written.
            (["rose.bmp", "out.bmp", "bits", "16"], ["Output bits must be 1, 4, 8, or 24"]),
            (["rose.bmp", "out.xyz"], ["Unknown Output File Format"]),
            (["rose.bmp", "out.lbm", "outfile", "pbm", "bits", "4"], ["Only 256 color PBM files are supported"]),
            (["rose.bmp", "out.tga", "bits", "1"], ["2 color TGAs are not supported"]),
        ]
        for args, messages in cases:
            with self.subTest(" ".join(args)):
                status, out, _ = run_convert(args, self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(lines(out), messages)
                self.assertEqual(sorted(os.listdir(self.dir)), ["rose.bmp"])

    def test_resize_of_two_passes_the_check(self):
        status, out, _ = run_convert(["rose.bmp", "out.bmp", "resize", "2", "2"], self.dir)
        self.assertEqual(status, 0)
        self.assertNotIn("Resize dimensions must be larger than 2", lines(out))

    def test_a_large_picture_streams_through_little_memory(self):
        # 6000 x 4000 at 24 bits: rows of 18 000 bytes, 72 MB of pixels.
        tool([MAGICK, "-size", "6000x4000", "gradient:red-blue", "-type", "TrueColor", "-compress", "None",
              "BMP3:big.bmp"], cwd=self.dir)
        p = subprocess.run(["/usr/bin/time", "-f", "%M", CONVERT, "big.bmp", "out.bmp"], cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(p.returncode, 0)
        peak_kb = int(p.stderr.decode().strip().splitlines()[-1])
        self.assertLess(peak_kb, 16 * 1024, "peak resident size %d KB" % peak_kb)
        self.assertEqual(read(self.path("out.bmp"))[54:], read(self.path("big.bmp"))[54:])
        os.remove(self.path("big.bmp"))
        os.remove(self.path("out.bmp"))


class DepthChanges(ScratchTest):
    """Depth and palette keywords on the command line, checked against the rules the
    output must follow, computed here from the input pixels."""

    def setUp(self):
        super().setUp()
        tool([MAGICK, "rose:", "BMP3:rose.bmp"], cwd=self.dir)
        self.w, self.h, self.rose = netpbm_rgb("bmptopnm", self.path("rose.bmp"))

    def tearDown(self):
        self.assertNoWorkFiles()
        super().tearDown()

    def convert(self, args):
        status, out, _ = run_convert(args, self.dir)
        self.assertEqual(status, 0, out)
        return lines(out)

    def header(self, name):
        d = read(self.path(name))
        offset = struct.unpack("<I", d[10:14])[0]
        bits = struct.unpack("<H", d[28:30])[0]
        palette = [(d[i + 2], d[i + 1], d[i]) for i in range(54, offset, 4)]
        return bits, offset, len(d), palette

    def test_gray_palette_in_either_case_of_keywords(self):
        self.assertEqual(self.convert(["rose.bmp", "low.bmp", "bits", "8", "palette", "gray"]),
                         ["Reading Input File", "Remapping", "Writing Output File"])
        self.convert(["rose.bmp", "up.bmp", "BITS", "8", "PALETTE", "GRAY"])
        self.assertEqual(read(self.path("low.bmp")), read(self.path("up.bmp")))
        bits, offset, _, palette = self.header("low.bmp")
        self.assertEqual((bits, offset), (8, 54 + 1024))
        self.assertEqual(palette, [(i, i, i) for i in range(256)])
        # The grey index of a colour: 5 r4 + 9 g4 + 2 b4 from its top four bits.
        expected = [(v, v, v) for v in (5 * (r >> 4) + 9 * (g >> 4) + 2 * (b >> 4) for r, g, b in self.rose)]
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("low.bmp")), (self.w, self.h, expected))

    def test_one_bit_by_luminance(self):
        self.convert(["rose.bmp", "bw.bmp", "bits", "1"])
        bits, offset, size, palette = self.header("bw.bmp")
        row = (self.w + 31) // 32 * 4
        self.assertEqual((bits, offset, size), (1, 62, 62 + row * self.h))
        self.assertEqual(palette, [(0, 0, 0), (255, 255, 255)])
        white, black = (255, 255, 255), (0, 0, 0)
        expected = [white if (5 * r + 9 * g + 2 * b) // 16 >= 128 else black for r, g, b in self.rose]
        self.assertIn(white, expected)
        self.assertIn(black, expected)
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("bw.bmp")), (self.w, self.h, expected))

    def test_palette_image_widened_to_24_bits_keeps_its_colours(self):
        tool([MAGICK, "rose:", "-colors", "50", "+dither", "-type", "Palette", "-compress", "None",
              "BMP3:pal.bmp"], cwd=self.dir)
        self.assertEqual(self.header("pal.bmp")[0], 8)
        self.convert(["pal.bmp", "wide.bmp", "bits", "24"])
        bits, offset, size, _ = self.header("wide.bmp")
        self.assertEqual((bits, offset, size), (24, 54, 54 + (self.w * 3 + 3) // 4 * 4 * self.h))
        self.assertEqual(netpbm_rgb("bmptopnm", self.path("wide.bmp")), netpbm_rgb("bmptopnm", self.path("pal.bmp")))


if __name__ == "__main__":
    unittest.main()
