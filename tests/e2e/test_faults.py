"""Faults end to end: a disk that fills at every point of a run (each reader's work file,
each geometry stage, the colour stage, each writer's output), a declined overwrite, an
abort confirmed while each phase runs, an input that cannot be read, a directory as input,
and output or work files that cannot be created. Each run answers with its message and
exit status 1, leaves no output it created and no work file, keeps what the user had, and
never changes the input file. flipsplit meets a full disk between and inside frames."""
import hashlib
import os
import pty
import random
import shutil
import struct
import subprocess
import tempfile
import unittest

from e2e import CONVERT, FLIPSPLIT, MAGICK, ScratchTest, tool

DISK_FULL = "Insufficient Disk Space for Conversion"
PHASES = ("Reading Input File", "Uncompressing", "UnCompressing", "Deplanarizing", "Sequentializing Data",
          "Rotating", "Mirroring", "Resizing", "Clipping", "Padding", "Remapping", "Making Histogram",
          "Writing Output File", "Planarizing Output Data", "Compressing Output Data")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def text_of(out):
    return out.decode(errors="replace")


def last_phase(text, before):
    """The last status line shown before position `before` of the console text."""
    best, where = None, -1
    for phase in PHASES:
        i = text.rfind(phase, 0, before)
        if i > where:
            best, where = phase, i
    return best


def can_mount():
    probe = tempfile.mkdtemp(prefix="imagetools-mount-")
    try:
        ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", probe], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
        if ok:
            subprocess.run(["umount", probe], check=True)
        return ok
    finally:
        os.rmdir(probe)


MOUNT_OK = os.geteuid() == 0 and shutil.which("mount") is not None and can_mount()


NOBODY_OK = os.geteuid() == 0 and shutil.which("setpriv") is not None


def make_inputs(d):
    """Pictures of 200x150 in several formats; names are DOS names."""
    tool([MAGICK, "rose:", "-resize", "200x150!", "rgb.ppm"], cwd=d)
    tool([MAGICK, "rgb.ppm", "+dither", "-colors", "200", "p8.ppm"], cwd=d)
    tool([MAGICK, "p8.ppm", "+dither", "GIF:IN.GIF"], cwd=d)
    # Decoded, more than one buffer of the decoder's output: the disk can fill mid-decode.
    tool([MAGICK, "p8.ppm", "-scale", "300%", "+dither", "GIF:BIG.GIF"], cwd=d)
    tool([MAGICK, "rgb.ppm", "-compress", "None", "BMP3:IN.BMP"], cwd=d)
    tool([MAGICK, "p8.ppm", "+dither", "-type", "Palette", "-compress", "None", "BMP3:IN8.BMP"], cwd=d)
    tool([MAGICK, "p8.ppm", "+dither", "-type", "Palette", "PCX:IN.PCX"], cwd=d)
    tool([MAGICK, "p8.ppm", "+dither", "-type", "Palette", "-compress", "None", "TIFF:IN.TIF"], cwd=d)
    subprocess.run("ppmtoilbm -maxplanes 8 -compress < p8.ppm > IN.LBM", shell=True, cwd=d, check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run("pamtotga -norle -rgb < rgb.ppm > IN.TGA", shell=True, cwd=d, check=True,
                   stderr=subprocess.DEVNULL)


# (input, output, options, phase): the phase in which the disk must run full at some size.
# A run's files only grow while the reader's work file, a stage's work file or the output
# is written (a work file is gone as soon as the next stage has taken over), so each writer
# is met right after the reader, and each stage as the first.
CHAINS = [
    ("IN.GIF", "OUT.BMP", [], "Writing Output File"),
    ("BIG.GIF", "OUT.TIF", [], "Writing Output File"),
    ("IN.GIF", "OUT.GIF", [], "Writing Output File"),
    # The planar writer's own work file needs the most room: by the time it compresses, the
    # raster before it is gone, so the disk runs full while it planarizes.
    ("IN.GIF", "OUT.LBM", ["OUTFILE", "LBM"], "Planarizing Output Data"),
    ("IN.GIF", "OUT.LBM", [], "Writing Output File"),
    ("IN.GIF", "OUT.PCX", [], "Writing Output File"),
    ("IN.GIF", "OUT.TGA", [], "Writing Output File"),
    ("IN.GIF", "OUT.TIF", [], "Writing Output File"),
    # The PNG writer deflates a small picture itself and a larger one on worker threads.
    ("IN.GIF", "OUT.PNG", [], "Writing Output File"),
    ("BIG.GIF", "OUT.PNG", [], "Writing Output File"),
    ("IN.BMP", "OUT.TIF", [], "Writing Output File"),
    ("IN.TGA", "OUT.PCX", [], "Writing Output File"),
    ("IN.LBM", "OUT.TGA", ["BITS", "24"], "Remapping"),
    ("IN.PCX", "OUT.BMP", ["ROTATE", "90"], "Rotating"),
    ("IN.BMP", "OUT.GIF", ["MIRROR", "LEFT-RIGHT", "BITS", "8", "DITHER"], "Mirroring"),
    ("IN8.BMP", "OUT.TIF", ["MIRROR", "TOP-BOTTOM"], "Mirroring"),
    ("IN.TGA", "OUT.TIF", ["RESIZE", "300", "200", "BITS", "8", "PALETTE", "VGA"], "Resizing"),
    ("IN.TIF", "OUT.TGA", ["PAD", "5", "5", "230", "170"], "Padding"),
    ("IN.GIF", "OUT.PCX", ["CLIP", "10", "10", "150", "100", "BITS", "4"], "Clipping"),
]


class Faults(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.inputs = tempfile.mkdtemp(prefix="imagetools-faults-")
        make_inputs(cls.inputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def put(self, name, directory=None):
        shutil.copy(os.path.join(self.inputs, name), os.path.join(directory or self.dir, name))
        return digest(os.path.join(self.inputs, name))

    def convert(self, args, cwd=None, stdin=b"", user=None):
        command = [CONVERT] + list(args)
        if user:
            # A copy of the program where that user may run it, whatever the build directory allows.
            bin_dir = tempfile.mkdtemp(prefix="imagetools-bin-")
            self.addCleanup(shutil.rmtree, bin_dir, True)
            os.chmod(bin_dir, 0o755)
            shutil.copy(CONVERT, os.path.join(bin_dir, "convert"))
            command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups",
                       os.path.join(bin_dir, "convert")] + list(args)
        p = subprocess.run(command, cwd=cwd or self.dir, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        return p.returncode, text_of(p.stdout)

    def assertClean(self, directory, keep):
        """Only the files named in keep are left in the directory."""
        self.assertEqual(sorted(os.listdir(directory)), sorted(keep))

    @unittest.skipUnless(MOUNT_OK, "a small tmpfs cannot be mounted here (needs root and mount rights)")
    def test_a_disk_that_fills_at_every_point_of_a_run(self):
        disk = os.path.join(self.dir, "disk")
        os.mkdir(disk)
        for source, output, options, phase in CHAINS:
            with self.subTest(source=source, output=output, options=options):
                size = os.path.getsize(os.path.join(self.inputs, source))
                phases = set()
                succeeded = False
                # From just room for the input upwards, a page at a time, until the run fits.
                for kib in range(size // 1024 + 8, size // 1024 + 8 + 4 * 160, 4):
                    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kib, "tmpfs", disk], check=True)
                    try:
                        before = self.put(source, disk)
                        status, text = self.convert([source, output] + options, cwd=disk)
                        self.assertEqual(digest(os.path.join(disk, source)), before, "the input changed")
                        if status == 0:
                            self.assertNotIn(DISK_FULL, text)
                            self.assertEqual(len(os.listdir(disk)), 2, os.listdir(disk))
                            succeeded = True
                        else:
                            self.assertEqual(status, 1, text)
                            self.assertEqual(text.count(DISK_FULL), 1, text)
                            self.assertNotIn("Error", text)
                            self.assertClean(disk, [source])
                            phases.add(last_phase(text, text.index(DISK_FULL)))
                    finally:
                        subprocess.run(["umount", disk], check=True)
                    if succeeded:
                        break
                self.assertTrue(succeeded, "the run never fitted")
                self.assertTrue(any(p and p.startswith(phase) for p in phases), phases)
                if source != "IN.TIF":  # the strips of a TIFF are read in place
                    self.assertTrue(phases & {"Reading Input File", "Uncompressing", "Deplanarizing"}, phases)

    def test_a_declined_overwrite_keeps_the_old_file_for_every_writer(self):
        old = b"the user's own file \0\1\2\3"
        for source, output, options, _ in CHAINS:
            with self.subTest(output=output, options=options):
                before = self.put(source)
                with open(self.path(output), "wb") as f:
                    f.write(old)
                for answer in (b"N", b"n", b"\r", b""):
                    status, text = self.convert([source, output] + options, stdin=answer)
                    self.assertEqual(status, 1, text)
                    self.assertIn("Output File Already Exists.  Overwrite Output File (Y/N)?", text)
                    with open(self.path(output), "rb") as f:
                        self.assertEqual(f.read(), old)
                    self.assertClean(self.dir, [source, output])
                self.assertEqual(digest(self.path(source)), before)
                os.remove(self.path(output))
                os.remove(self.path(source))

    def abort_during(self, args, phase):
        """Runs with standard input on a terminal (only there is a key pressed during a run);
        presses a key once `phase` shows and answers Y. Returns (status, console text), or
        None when the run ended before the key came."""
        master, slave = pty.openpty()
        p = subprocess.Popen([CONVERT] + args, cwd=self.dir, stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        os.close(slave)
        seen = b""
        sent = answered = False
        while True:
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
            if not sent and phase.encode() in seen:
                os.write(master, b"x")
                sent = True
            if sent and not answered and b"Abort This Conversion (Y/N)?" in seen:
                os.write(master, b"Y")
                answered = True
        p.wait(timeout=120)
        p.stdout.close()
        os.close(master)
        text = text_of(seen)
        if "Abort This Conversion" not in text:
            return None
        return p.returncode, text

    def test_an_abort_confirmed_in_each_phase_deletes_the_output(self):
        # A large picture, so that every phase lasts long enough to be interrupted.
        tool([MAGICK, "-size", "1600x1200", "plasma:", "-depth", "8", "BIG.PPM"], cwd=self.dir)
        tool([MAGICK, "BIG.PPM", "-compress", "None", "BMP3:BIG.BMP"], cwd=self.dir)
        os.remove(self.path("BIG.PPM"))
        before = digest(self.path("BIG.BMP"))
        cases = [("OUT.TIF", ["ROTATE", "90"], "Rotating"), ("OUT.GIF", ["BITS", "8", "PALETTE", "OPTIMIZE"],
                                                             "Making Histogram"),
                 ("OUT.LBM", ["BITS", "4", "DITHER"], "Remapping"),
                 ("OUT.PCX", ["MIRROR", "LEFT-RIGHT"], "Writing Output File"),
                 ("OUT.TGA", [], "Writing Output File"), ("OUT.PNG", [], "Writing Output File"),
                 ("OUT.BMP", [], "Reading Input File")]
        for output, options, phase in cases:
            with self.subTest(output=output, phase=phase):
                result = None
                for _ in range(5):  # on a busy machine the key may come only after the phase ended
                    result = self.abort_during(["BIG.BMP", output] + options, phase)
                    if result and last_phase(result[1], result[1].index("Abort This Conversion")) == phase:
                        break
                    # A run that finished leaves its output, which the next try would be asked to overwrite.
                    if os.path.exists(self.path(output)):
                        os.remove(self.path(output))
                self.assertIsNotNone(result, "the run ended before the key was seen")
                status, text = result
                self.assertEqual(status, 1, text)
                self.assertEqual(last_phase(text, text.index("Abort This Conversion")), phase)
                self.assertClean(self.dir, ["BIG.BMP"])
        self.assertEqual(digest(self.path("BIG.BMP")), before)

    @unittest.skipUnless(NOBODY_OK, "needs root and setpriv to run the program as the user nobody")
    def test_an_input_that_cannot_be_read(self):
        before = self.put("IN.GIF")
        os.chmod(self.dir, 0o777)
        with open(self.path("OUT.BMP"), "wb") as f:
            f.write(b"keep")
        os.chmod(self.path("IN.GIF"), 0)
        status, text = self.convert(["IN.GIF", "OUT.BMP"], user="nobody")
        os.chmod(self.path("IN.GIF"), 0o644)
        self.assertEqual(status, 1, text)
        self.assertIn("Error Opening Input File", text)
        with open(self.path("OUT.BMP"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertClean(self.dir, ["IN.GIF", "OUT.BMP"])
        self.assertEqual(digest(self.path("IN.GIF")), before)
        # A file in a directory the user may not enter.
        os.mkdir(self.path("LOCKED"))
        self.put("IN.GIF", self.path("LOCKED"))
        os.chmod(self.path("LOCKED"), 0o700)
        status, text = self.convert(["LOCKED/IN.GIF", "OUT2.BMP"], user="nobody")
        self.assertEqual(status, 1, text)
        self.assertIn("Error Opening Input File", text)
        self.assertFalse(os.path.exists(self.path("OUT2.BMP")))

    def test_a_directory_as_input(self):
        os.mkdir(self.path("PICS.BMP"))
        status, text = self.convert(["PICS.BMP", "OUT.GIF"])
        self.assertEqual(status, 1, text)
        self.assertIn("Error Opening Input File", text)
        self.assertClean(self.dir, ["PICS.BMP"])

    @unittest.skipUnless(MOUNT_OK, "a read-only tmpfs cannot be mounted here (needs root and mount rights)")
    def test_output_or_work_files_that_cannot_be_created(self):
        ro = self.path("RO")
        os.mkdir(ro)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", ro], check=True)
        try:
            before = self.put("IN.GIF")
            # The output in a read-only directory.
            status, text = self.convert(["IN.GIF", "RO/OUT.BMP"])
            self.assertEqual(status, 1, text)
            self.assertIn("Error Creating Output File", text)
            self.assertClean(self.dir, ["IN.GIF", "RO"])
            # Current directory read-only, output elsewhere: the work file fails.
            writable = self.path("W")
            os.mkdir(writable)
            subprocess.run(["mount", "-o", "remount,rw", ro], check=True)
            shutil.copy(self.path("IN.GIF"), os.path.join(ro, "IN.GIF"))
            subprocess.run(["mount", "-o", "remount,ro", ro], check=True)
            status, text = self.convert(["IN.GIF", "../W/OUT.BMP"], cwd=ro)
            self.assertEqual(status, 1, text)
            self.assertIn("Error Creating Temp File", text)
            self.assertEqual(os.listdir(writable), [])
            self.assertEqual(os.listdir(ro), ["IN.GIF"])
            self.assertEqual(digest(self.path("IN.GIF")), before)
        finally:
            subprocess.run(["umount", ro], check=True)

    def test_odd_options_end_with_a_message_or_an_image(self):
        before = self.put("IN.BMP")
        messages = ("Number Too Large", "Image Too Wide to Convert", "Rotation must be 90, 180, or 270.", "Invalid Filename",
                    "Output bits must be 1, 4, 8, or 24", "Resize dimensions must be larger than 2",
                    "Error in Input File", "Cannot Open Palette File")
        cases = ["CLIP -5 -5 20 20", "PAD -5 -5 300 300", "PAD 5 5 -20 20", "PAD 0 0 32767 3", "PAD 2 900 20 10",
                 "PAD 40000 40000 70000 70000", "CLIP 0 0 0 0", "CLIP 99999 99999 99999 99999", "RESIZE -3 -3",
                 "RESIZE 2 2", "RESIZE 32767 2", "RESIZE 3 40000", "ROTATE 45", "ROTATE -90", "ROTATE 99999999999",
                 "BITS 2", "BITS 65536", "BITS", "PALETTE", "PALETTE FILE", "PALETTE FILE NONE.BMP BITS 8",
                 "PALETTE FILE IN.BMP BITS 4", "INFILE", "OUTFILE", "OUTFILE XYZ", "INFILE GIF", "CLIP 1 1",
                 "DITHER BITS 1 RESIZE 40 3 ROTATE 270 MIRROR LEFT-RIGHT PAD 3 3 50 50", "A" * 300,
                 "PALETTE FILE " + "B" * 300 + " BITS 8"]
        for options in cases:
            with self.subTest(options=options[:60]):
                status, text = self.convert(["IN.BMP", "OUT.BMP"] + options.split())
                files = sorted(os.listdir(self.dir))
                if status == 0:
                    self.assertEqual(files, ["IN.BMP", "OUT.BMP"], text)
                    tool(["bmptopnm", self.path("OUT.BMP")])
                    os.remove(self.path("OUT.BMP"))
                else:
                    self.assertEqual(status, 1, text[-500:])
                    self.assertTrue(any(m in text for m in messages), text[-300:])
                    self.assertEqual(files, ["IN.BMP"])
        self.assertEqual(digest(self.path("IN.BMP")), before)


class FlipsplitFaults(ScratchTest):
    def animation(self):
        palette = bytes((i * 3 + k) % 64 for i in range(256) for k in range(3))
        noise = random.Random(3)  # frames that do not compress: each takes several pages
        frames = bytes(noise.randrange(256) for _ in range(6 * 60 * 90))
        path = self.path("A.CMF")
        with open(path, "wb") as f:
            f.write(b"CMF FILE V1\0" + struct.pack(">HBBH", 6, 60, 90, 50) + b"\0" * 5 + palette + frames)
        return path

    @unittest.skipUnless(MOUNT_OK, "a small tmpfs cannot be mounted here (needs root and mount rights)")
    def test_a_disk_that_fills_between_and_inside_frames(self):
        source = self.animation()
        before = digest(source)
        disk = self.path("disk")
        os.mkdir(disk)
        written = set()
        for kib in range(4, 400, 4):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kib, "tmpfs", disk], check=True)
            try:
                p = subprocess.run([FLIPSPLIT, source], cwd=disk, stdout=subprocess.PIPE, timeout=120)
                names = sorted(os.listdir(disk))
                for n in names:  # the frames left are whole pictures
                    self.assertEqual(subprocess.run(["giftopnm", os.path.join(disk, n)], stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL).returncode, 0, n)
            finally:
                subprocess.run(["umount", disk], check=True)
            text = text_of(p.stdout)
            if p.returncode == 0:
                self.assertEqual(len(names), 6)
                break
            self.assertEqual(p.returncode, 1, text)
            failed = "frame%d.gif" % len(names)
            self.assertIn("Couldn't write file: " + failed, text)
            self.assertEqual(names, ["frame%d.gif" % i for i in range(len(names))])
            written.add(len(names))
        else:
            self.fail("the frames never fitted")
        self.assertIn(0, written)
        self.assertGreater(len(written), 1)
        self.assertEqual(digest(source), before)

    def test_inputs_that_cannot_be_read(self):
        os.mkdir(self.path("D.CMF"))
        for args, message in [([], "Couldn't open input file"), (["NONE.CMF"], "Couldn't open input file: NONE.CMF"),
                              (["D.CMF"], "Error in Input File")]:
            with self.subTest(args=args):
                p = subprocess.run([FLIPSPLIT] + args, cwd=self.dir, stdout=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertIn(message, text_of(p.stdout))
                self.assertEqual(os.listdir(self.dir), ["D.CMF"])


if __name__ == "__main__":
    unittest.main()
