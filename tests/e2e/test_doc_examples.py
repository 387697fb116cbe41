"""The examples of the README and of the manual pages, run as printed (the README's
`convert` and the pages' `imagetools-convert` both being the built program) in a scratch
folder holding the files they name; each must end with status 0 and make exactly the files
its text says, every one a picture ImageMagick reads. An example without an entry in
EXPECTED fails: a new example comes with what it must make."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from e2e import CONVERT, FLIPSPLIT, IDENTIFY, MAGICK, SOURCE_DIR, tool
from test_flipsplit import SIGNATURE, animation

# Example (its first line as printed) -> the files it makes.
EXPECTED = {
    "convert photo.tif photo.lbm bits 8 palette optimize": ["photo.lbm"],
    "convert scan.bmp scan.gif bits 1 dither": ["scan.gif"],
    "convert logo.pcx logo.tga rotate 90 mirror top-bottom": ["logo.tga"],
    "convert big.bmp small.bmp resize 320 240": ["small.bmp"],
    "convert a.gif b.bmp palette file other.pcx": ["b.bmp"],
    "convert amiga/disk3/title.lbm title.png": ["title.png"],
    "convert photo.png title.lbm outfile lbm bits 8 palette optimize dither": ["title.lbm"],
    "ls *.tif | sed 's/\\.tif$//' | xargs -P 8 -I{} convert {}.tif {}.gif bits 8 palette optimize":
        ["photo.gif", "sky.gif"],
    'for f in *.bmp; do convert "$f" "${f%.bmp}.pcx" rotate 90 || echo "$f failed"; done':
        ["big.pcx", "scan.pcx"],
    'convert holiday-photo.tiff "Pictures 2024/small.gif" bits 8': ["Pictures 2024/small.gif"],
    "convert HOLIDA~1.TIF PICTUR~1/small.gif bits 8": ["Pictures 2024/small.gif"],
    "imagetools-convert photo.tif photo.lbm bits 8 palette optimize": ["photo.lbm", "scan.gif", "logo.tga"],
    "for f in *.iff; do": ["amiga-one.png", "amiga-two.png"],
    "imagetools-convert title.png title.lbm outfile lbm bits 8 palette optimize dither": ["title.lbm"],
    "imagetools-convert a.gif b.bmp palette file other.pcx": ["b.bmp", "b.gif", "big.gif", "scan.gif"],
    "mkdir frames && cd frames": ["frames/frame0.gif", "frames/frame1.gif"],
    "for f in frame*.gif; do": ["frame0.pcx", "frame1.pcx"],
}
# Lines an example may hold that need a display: shown, not run.
NEEDS_A_DISPLAY = re.compile(r"^animate ")


def readme_examples():
    """The indented command lines of the README's section on the command line, one each."""
    text = open(os.path.join(SOURCE_DIR, "README.md")).read()
    section = text[text.index("## convert on the command line"):text.index("## convert on the screen")]
    lines = [l[4:] for l in section.splitlines() if l.startswith("    ")]
    return [l for l in lines if re.match(r"(convert |ls |for )", l) and not l.startswith("convert [")]


def page_examples(name):
    """The .nf/.fi blocks of a manual page's EXAMPLES, each one example, as a shell sees it."""
    text = open(os.path.join(SOURCE_DIR, "docs", name)).read()
    section = text[text.index(".SH EXAMPLES"):text.index(".SH \"SEE ALSO\"")]
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi\n", section, re.M | re.S)
    found = []
    for block in blocks:
        block = block.replace("\\-", "-").replace("\\e", "\\")
        commands = [l for l in block.splitlines() if l]
        # Lines that each stand alone are examples of their own; a loop is one.
        if commands[0].startswith("for ") or "&&" in commands[0]:
            found.append("\n".join(commands))
        else:
            found.extend(commands)
    return found


class DocExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.mkdtemp(prefix="imagetools-doc-")
        d = cls.fixtures

        def picture(name, *how):
            prefix = "BMP3:" if name.endswith(".bmp") else ""  # the plain BMP header
            tool([MAGICK, "rose:"] + list(how) + [prefix + os.path.join(d, name)])

        os.makedirs(os.path.join(d, "amiga", "disk3"))
        os.makedirs(os.path.join(d, "Pictures 2024"))
        os.makedirs(os.path.join(d, "Downloads"))
        picture("photo.tif", "-compress", "None")
        picture("sky.tif", "-flip", "-compress", "None")
        picture("scan.bmp", "-type", "TrueColor")
        picture("big.bmp", "-resize", "640x480!", "-type", "TrueColor")
        picture("logo.pcx", "-colors", "16")
        picture("a.gif")
        picture("other.pcx", "-colors", "200")
        picture("photo.png")
        picture("title.png")
        picture("holiday-photo.tiff", "-compress", "None")
        picture("Downloads/scan.tga")
        for name in ("amiga/disk3/title.lbm", "amiga-one.iff", "amiga-two.iff"):
            ppm = subprocess.run([MAGICK, "rose:", "-colors", "16", "ppm:-"], capture_output=True, check=True).stdout
            with open(os.path.join(d, name), "wb") as f:
                f.write(subprocess.run(["ppmtoilbm"], input=ppm, capture_output=True, check=True).stdout)
        palette = bytes(range(256)) * 3
        with open(os.path.join(d, "intro.cmf"), "wb") as f:
            f.write(animation([bytes([i * 7 % 256 for i in range(12)]), bytes(12)], 4, 3, palette,
                              signature=SIGNATURE))
        cls.bin = tempfile.mkdtemp(prefix="imagetools-bin-")
        for name, program in (("convert", CONVERT), ("imagetools-convert", CONVERT), ("flipsplit", FLIPSPLIT)):
            os.symlink(program, os.path.join(cls.bin, name))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)
        shutil.rmtree(cls.bin, ignore_errors=True)

    def files_under(self, d):
        found = set()
        for top, _, names in os.walk(d):
            found |= {os.path.relpath(os.path.join(top, n), d) for n in names}
        return found

    def run_example(self, example, makes, setup=""):
        d = tempfile.mkdtemp(prefix="imagetools-example-")
        self.addCleanup(shutil.rmtree, d, True)
        work = os.path.join(d, "work")
        shutil.copytree(self.fixtures, work)
        for name in makes:  # what another example reads may be this one's output
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], HOME=work)
        script = "\n".join(l for l in example.splitlines() if not NEEDS_A_DISPLAY.match(l.strip()))
        before = self.files_under(work)
        p = subprocess.run(["bash", "-e", "-c", setup + script], cwd=work, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, (example, p.stdout[-500:], p.stderr[-500:]))
        self.assertNotIn(b"failed", p.stdout)
        made = sorted(self.files_under(work) - before)
        for name in made:
            path = os.path.join(work, name)
            if name.endswith(".lbm"):  # ImageMagick reads no IFF
                tool(["sh", "-c", 'ilbmtoppm "$0" >/dev/null', path])
            else:
                tool([IDENTIFY, path])
        return made

    def test_every_example_runs_as_printed_and_makes_what_it_says(self):
        examples = readme_examples() + page_examples("imagetools-convert.1") + page_examples("flipsplit.1")
        self.assertGreaterEqual(len(examples), 15)
        # The pages' lines of one block run in one shell, as a user pastes them.
        run_together = {
            "imagetools-convert photo.tif photo.lbm bits 8 palette optimize":
                ["imagetools-convert scan.bmp scan.gif bits 1 dither",
                 "imagetools-convert logo.pcx logo.tga rotate 90 mirror top-bottom"],
            "imagetools-convert a.gif b.bmp palette file other.pcx":
                ["ls *.bmp | sed 's/\\.bmp$//' | xargs -P 8 -I{} imagetools-convert {}.bmp {}.gif bits 8"],
        }
        followers = {l for ls in run_together.values() for l in ls}
        for example in examples:
            if example in followers:
                continue
            first = example.splitlines()[0]
            with self.subTest(example=first):
                self.assertIn(first, EXPECTED, "an example without its check")
                script = "\n".join([example] + run_together.get(example, []))
                setup = ""
                if first.startswith("for f in frame*.gif"):
                    setup = "flipsplit intro.cmf >/dev/null\nrm intro.cmf\n"  # the frames it converts
                made = self.run_example(script, EXPECTED[first], setup)
                if setup:
                    made = [m for m in made if not m.endswith(".gif")]
                self.assertEqual(made, sorted(EXPECTED[first]))


if __name__ == "__main__":
    unittest.main()
