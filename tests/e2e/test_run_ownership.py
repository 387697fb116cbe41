"""A run owns its files, end to end: many conversions at once in one directory or several
each write what they write alone; a run ended by a signal in any phase leaves no partial
output, no work file, an overwritten file as it was, and the terminal restored; scripted
answers answer exactly the questions they say; files named like the old work files are
never touched; arguments too long for their fields are refused; an input that shrinks under
a run is a bad file, never a crash."""
import fcntl
import hashlib
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from e2e import CONVERT, MAGICK, ScratchTest, tool

F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ, missing from older Pythons
OVERWRITE = "Output File Already Exists.  Overwrite Output File (Y/N)?"
ABORT = "Abort This Conversion (Y/N)?"
FILLER = b"\x01"  # never written by the program


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def anonymous_files_here(directory):
    try:
        fd = os.open(directory, os.O_TMPFILE | os.O_RDWR, 0o600)
    except (AttributeError, OSError):
        return False
    os.close(fd)
    return True


def make_inputs(d):
    """Photo-like 2000x1500 pictures in every input format; names are DOS names."""
    tool([MAGICK, "rose:", "-resize", "2000x1500!", "RGB.PPM"], cwd=d)
    tool([MAGICK, "RGB.PPM", "+dither", "-colors", "256", "P8.PPM"], cwd=d)
    tool([MAGICK, "RGB.PPM", "-compress", "None", "BMP3:IN24.BMP"], cwd=d)
    tool([MAGICK, "P8.PPM", "-type", "Palette", "-compress", "None", "BMP3:IN8.BMP"], cwd=d)
    tool([MAGICK, "P8.PPM", "GIF:IN8.GIF"], cwd=d)
    tool([MAGICK, "P8.PPM", "-type", "Palette", "PCX:IN8.PCX"], cwd=d)
    tool([MAGICK, "RGB.PPM", "-compress", "None", "TIFF:IN.TIF"], cwd=d)
    subprocess.run("pamtotga -norle -rgb < RGB.PPM > IN.TGA", shell=True, cwd=d, check=True, stderr=subprocess.DEVNULL)
    subprocess.run("ppmtoilbm -maxplanes 8 -compress < P8.PPM > IN.LBM", shell=True, cwd=d, check=True,
                   stderr=subprocess.DEVNULL)
    os.remove(os.path.join(d, "RGB.PPM"))
    os.remove(os.path.join(d, "P8.PPM"))


# Every writer, every reader, geometry and colour options.
JOBS = [
    "IN24.BMP O1.GIF bits 8 palette optimize rotate 90",
    "IN24.BMP O2.GIF bits 8 palette optimize dither",
    "IN.TIF O3.BMP mirror left-right",
    "IN.TIF O4.TIF resize 1000 750",
    "IN8.GIF O5.PCX rotate 270",
    "IN8.GIF O6.LBM",
    "IN24.BMP O7 outfile lbm bits 4 dither",
    "IN.TGA O8.TGA clip 100 100 1200 900",
    "IN.TGA O9.BMP bits 1 dither",
    "IN8.PCX O10.TIF mirror top-bottom",
    "IN8.BMP O11.GIF pad 10 10 2100 1600",
    "IN8.PCX O12.TGA bits 24 rotate 180",
    "IN24.BMP O13.PCX bits 8 palette vga",
    "IN.TIF O14.GIF bits 8 palette gray resize 500 400",
    "IN8.GIF O15.BMP bits 8 palette file IN8.PCX",
    "IN.LBM O16.TIF rotate 90 mirror left-right",
]


def output_of(job):
    name = job.split()[1]
    return name + ".LBM" if "." not in name else name


class Together(unittest.TestCase):
    """Conversions started at once write what each writes alone."""

    @classmethod
    def setUpClass(cls):
        cls.inputs = tempfile.mkdtemp(prefix="imagetools-own-")
        make_inputs(cls.inputs)
        cls.names = sorted(os.listdir(cls.inputs))
        cls.alone = {}
        for job in JOBS:
            p = subprocess.run([CONVERT] + job.split(), cwd=cls.inputs, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, timeout=120)
            assert p.returncode == 0, (job, p.stdout[-300:])
            out = os.path.join(cls.inputs, output_of(job))
            cls.alone[job] = (digest(out), p.stdout)
            os.remove(out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def run_at_once(self, directories):
        """Starts every job at once, job i in directories[i % n]; checks each against its run alone."""
        for d in directories:
            for name in self.names:
                shutil.copy(os.path.join(self.inputs, name), d)
        runs = []
        for i, job in enumerate(JOBS):
            d = directories[i % len(directories)]
            runs.append((job, d, subprocess.Popen([CONVERT] + job.split(), cwd=d, stdin=subprocess.DEVNULL,
                                                  stdout=subprocess.PIPE)))
        for job, d, p in runs:
            text = p.communicate(timeout=300)[0]
            with self.subTest(job=job):
                self.assertEqual(p.returncode, 0, text[-300:])
                self.assertEqual(digest(os.path.join(d, output_of(job))), self.alone[job][0])
                self.assertEqual(text, self.alone[job][1])
        for i, d in enumerate(directories):
            mine = [output_of(job) for k, job in enumerate(JOBS) if k % len(directories) == i]
            self.assertEqual(sorted(os.listdir(d)), sorted(self.names + mine), "only inputs and outputs are left")

    def test_sixteen_conversions_at_once_in_one_directory(self):
        d = tempfile.mkdtemp(prefix="imagetools-own-")
        self.addCleanup(shutil.rmtree, d, True)
        self.run_at_once([d])

    def test_sixteen_conversions_at_once_from_four_directories(self):
        top = tempfile.mkdtemp(prefix="imagetools-own-")
        self.addCleanup(shutil.rmtree, top, True)
        dirs = [os.path.join(top, "D%d" % i) for i in range(4)]
        for d in dirs:
            os.mkdir(d)
        self.run_at_once(dirs)


class FrozenRun:
    """convert with standard input on a terminal (or /dev/null, where a message waits for no
    key) and standard output on a small pipe of ours. Once a phase shows, the pipe is filled,
    so the program's next progress figure waits: the run stands still inside that phase, as
    long as needed, whatever the machine's load."""

    def __init__(self, args, cwd, terminal=True):
        self.master, self.slave = pty.openpty()
        self.read_end, self.write_end = os.pipe()
        fcntl.fcntl(self.write_end, F_SETPIPE_SZ, 4096)
        stdin = self.slave if terminal else subprocess.DEVNULL
        self.p = subprocess.Popen([CONVERT] + args, cwd=cwd, stdin=stdin, stdout=self.write_end,
                                  stderr=subprocess.DEVNULL)
        self.text = b""

    def read_until(self, phase, answer_overwrite=False, timeout=60):
        """Reads the console until `phase` shows (answering the overwrite question Y) and then
        freezes the run; False when the run ended or the phase never came."""
        answered = False
        deadline = time.monotonic() + timeout
        while phase.encode() not in self.text:
            if self.p.poll() is not None or time.monotonic() > deadline:
                return False
            if select.select([self.read_end], [], [], 0.05)[0]:
                self.text += os.read(self.read_end, 65536)
            if answer_overwrite and not answered and OVERWRITE.encode() in self.text:
                os.write(self.master, b"Y")
                answered = True
        # Filled through a file description of its own: the program's stays blocking.
        filler = os.open("/proc/self/fd/%d" % self.write_end, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(filler, FILLER)
        except BlockingIOError:
            pass
        finally:
            os.close(filler)
        return True

    def finish(self, timeout=60):
        """Lets the run go on (or collects what a killed one wrote); returns (status, text).
        A run that does not end in time is killed and fails the test."""
        os.close(self.write_end)
        deadline = time.monotonic() + timeout
        while True:
            if time.monotonic() > deadline:
                self.p.kill()
                self.p.wait()
                raise AssertionError("the run did not end: " + self.text[-300:].decode(errors="replace"))
            if select.select([self.read_end], [], [], 0.1)[0]:
                chunk = os.read(self.read_end, 65536)
                if not chunk:
                    break
                self.text += chunk
        status = self.p.wait(timeout=timeout)
        return status, self.text.replace(FILLER, b"").decode(errors="replace")

    def terminal_restored(self):
        lflag = termios.tcgetattr(self.slave)[3]
        return bool(lflag & termios.ICANON) and bool(lflag & termios.ECHO)

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        for fd in (self.master, self.slave, self.read_end):
            os.close(fd)


class Interrupted(ScratchTest):
    PHASES = [("reading", "Reading Input File"), ("geometry", "Rotating 90 Degrees"),
              ("colour", "Making Histogram"), ("writing", "Writing Output File")]
    SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL]

    @classmethod
    def setUpClass(cls):
        cls.inputs = tempfile.mkdtemp(prefix="imagetools-own-")
        tool([MAGICK, "rose:", "-resize", "2000x1500!", "-compress", "None", "BMP3:IN24.BMP"], cwd=cls.inputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def interrupt(self, sig, phase, existing):
        """One run held in `phase` (after answering Y to overwrite when `existing`) and sent
        `sig`; returns (status, console text, terminal restored), or None when the phase never
        showed."""
        run = FrozenRun(["IN24.BMP", "OUT.GIF", "rotate", "90", "bits", "8", "palette", "optimize"], self.dir)
        try:
            if not run.read_until(phase, answer_overwrite=existing):
                return None
            run.p.send_signal(sig)
            status, text = run.finish()
            return status, text, run.terminal_restored()
        finally:
            run.close()

    def test_a_signal_in_every_phase_leaves_only_the_users_files(self):
        shutil.copy(os.path.join(self.inputs, "IN24.BMP"), self.dir)
        before = digest(self.path("IN24.BMP"))
        old = b"the user's own picture \0\1\2"
        anonymous = anonymous_files_here(self.dir)
        for sig in self.SIGNALS:
            for name, phase in self.PHASES:
                for existing in (False, True):
                    with self.subTest(signal=sig.name, phase=name, existing=existing):
                        # A machine so loaded that the run left the phase before it was held
                        # gets another try; the files are checked after every one.
                        for _ in range(3):
                            if existing:
                                with open(self.path("OUT.GIF"), "wb") as f:
                                    f.write(old)
                            result = self.interrupt(sig, phase, existing)
                            self.assertIsNotNone(result, "the phase never showed")
                            status, text, restored = result
                            self.assertEqual(status, -sig, text[-300:])
                            if sig != signal.SIGKILL:
                                self.assertTrue(restored, "the terminal was left in raw mode")
                            left = sorted(os.listdir(self.dir))
                            if sig != signal.SIGKILL or anonymous:
                                self.assertEqual(left, ["IN24.BMP", "OUT.GIF"] if existing else ["IN24.BMP"])
                            if existing:
                                with open(self.path("OUT.GIF"), "rb") as f:
                                    self.assertEqual(f.read(), old)
                            for n in left:  # what SIGKILL leaves where there are no anonymous files
                                if n != "IN24.BMP":
                                    os.remove(self.path(n))
                            shown = [p for _, p in self.PHASES if p in text]
                            if shown[-1] == phase:
                                break
                        else:
                            self.fail("the run was never held in its phase")
        self.assertEqual(digest(self.path("IN24.BMP")), before)

    def test_a_closed_pipe_on_standard_output_never_ends_a_run(self):
        shutil.copy(os.path.join(self.inputs, "IN24.BMP"), self.dir)
        r, w = os.pipe()
        os.close(r)  # as `convert ... | head` once head has gone
        p = subprocess.run([CONVERT, "IN24.BMP", "OUT.GIF", "bits", "8", "palette", "optimize"], cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE, timeout=120)
        os.close(w)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN24.BMP", "OUT.GIF"])
        tool(["giftopnm", self.path("OUT.GIF")])

    def test_an_input_that_shrinks_under_the_run_is_a_bad_file(self):
        # The TIFF's strips are read in place by the rotation; the BMP by its reader.
        tool([MAGICK, os.path.join(self.inputs, "IN24.BMP"), "-compress", "None", "-define", "tiff:rows-per-strip=1500",
              "TIFF:" + self.path("IN.TIF")])
        shutil.copy(os.path.join(self.inputs, "IN24.BMP"), self.dir)
        for source, phase in (("IN.TIF", "Rotating 90 Degrees"), ("IN24.BMP", "Reading Input File")):
            with self.subTest(source=source):
                whole = self.path(source + ".WHOLE")
                shutil.copy(self.path(source), whole)
                for _ in range(3):  # another try when a loaded machine let the run leave the phase first
                    shutil.copy(whole, self.path(source))
                    run = FrozenRun([source, "OUT.PCX", "rotate", "90"], self.dir, terminal=False)
                    try:
                        self.assertTrue(run.read_until(phase))
                        os.truncate(self.path(source), os.path.getsize(self.path(source)) // 3)
                        status, text = run.finish()
                    finally:
                        run.close()
                    if status != 0:
                        break
                    os.remove(self.path("OUT.PCX"))
                os.remove(whole)
                self.assertEqual(status, 1, text[-300:])
                self.assertTrue("Read Error" in text or "Error in Input File" in text, text[-300:])
                self.assertNotIn("OUT.PCX", os.listdir(self.dir))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])


class Answers(ScratchTest):
    OLD = b"the user's own picture"

    def setUp(self):
        super().setUp()
        tool([MAGICK, "rose:", "-compress", "None", "BMP3:" + self.path("IN.BMP")])

    def convert(self, stdin, preexec_fn=None):
        """Converts over an existing OUT.GIF; stdin is bytes or what subprocess takes."""
        with open(self.path("OUT.GIF"), "wb") as f:
            f.write(self.OLD)
        given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
        p = subprocess.run([CONVERT, "IN.BMP", "OUT.GIF", "bits", "8"], cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, preexec_fn=preexec_fn, **given)
        return p.returncode, p.stdout.decode(errors="replace")

    def assertReplaced(self, replaced):
        with open(self.path("OUT.GIF"), "rb") as f:
            data = f.read()
        if replaced:
            tool(["giftopnm", self.path("OUT.GIF")])
        else:
            self.assertEqual(data, self.OLD)
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN.BMP", "OUT.GIF"])

    def test_scripted_answers_answer_exactly_their_questions(self):
        def close_stdin():
            os.close(0)

        yes = subprocess.Popen(["yes"], stdout=subprocess.PIPE)
        try:
            # (what the shell would say, standard input, closed, replaced)
            cases = [("yes |", yes.stdout, False, True), ("printf 'Y\\n' |", b"Y\n", False, True),
                     ("printf 'Y\\r\\n' |", b"Y\r\n", False, True), ("printf '\\nY' |", b"\nY", False, True),
                     ("printf 'N' |", b"N", False, False), ("</dev/null", subprocess.DEVNULL, False, False),
                     ("<&-", subprocess.DEVNULL, True, False)]
            for what, stdin, closed, replaced in cases:
                with self.subTest(stdin=what):
                    status, text = self.convert(stdin, close_stdin if closed else None)
                    self.assertEqual(status, 0 if replaced else 1, text[-300:])
                    self.assertEqual(text.count(OVERWRITE), 1, text[-300:])
                    self.assertNotIn(ABORT, text)  # no stray question from the bytes after the answer
                    self.assertReplaced(replaced)
        finally:
            yes.kill()
            yes.wait()
            yes.stdout.close()

    def test_closed_standard_descriptors(self):
        def close_stdin():
            os.close(0)

        # The input file must not become standard input: the run converts it.
        p = subprocess.run([CONVERT, "IN.BMP", "NEW.GIF", "bits", "8"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, preexec_fn=close_stdin, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout[-300:])
        tool(["giftopnm", self.path("NEW.GIF")])
        # All three closed: nothing to tell, but the run goes on.
        os.remove(self.path("NEW.GIF"))
        p = subprocess.run("exec <&- >&- 2>&- %s IN.BMP NEW.GIF bits 8" % CONVERT, shell=True, cwd=self.dir,
                           timeout=120)
        self.assertEqual(p.returncode, 0)
        tool(["giftopnm", self.path("NEW.GIF")])
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN.BMP", "NEW.GIF"])


class Names(ScratchTest):
    def setUp(self):
        super().setUp()
        tool([MAGICK, "rose:", "-compress", "None", "BMP3:" + self.path("IN.BMP")])

    def test_files_named_like_the_old_work_files_are_never_touched(self):
        elsewhere = tempfile.mkdtemp(prefix="imagetools-own-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        target = os.path.join(elsewhere, "TARGET.DAT")
        with open(target, "wb") as f:
            f.write(b"a link's target")
        with open(self.path("c2.$$1"), "wb") as f:
            f.write(b"a user's file")
        os.symlink(target, self.path("c2.$$2"))
        # A run through several stages, one that fails, and one that reads c2.$$1 itself.
        shutil.copy(self.path("IN.BMP"), self.path("c2.$$1"))
        kept = digest(self.path("c2.$$1"))
        for args, status in ((["IN.BMP", "A.GIF", "rotate", "90", "mirror", "left-right", "bits", "8"], 0),
                             (["IN.BMP", "B.GIF", "rotate", "90", "bits", "8", "palette", "file", "NONE.PCX"], 1),
                             (["c2.$$1", "C.PCX", "infile", "bmp", "rotate", "180"], 0)):
            with self.subTest(args=args):
                p = subprocess.run([CONVERT] + args, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   timeout=120)
                self.assertEqual(p.returncode, status, p.stdout[-300:])
                self.assertEqual(digest(self.path("c2.$$1")), kept)
                self.assertTrue(os.path.islink(self.path("c2.$$2")))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"a link's target")
        self.assertEqual(sorted(os.listdir(self.dir)), ["A.GIF", "C.PCX", "IN.BMP", "c2.$$1", "c2.$$2"])

    def test_arguments_too_long_for_their_fields_are_refused(self):
        ok = "./" * 60 + "/IN.BMP"  # 127 characters: fits
        too_long = "./" * 61 + "IN.BMP"  # 128
        self.assertEqual((len(ok), len(too_long)), (127, 128))
        cases = [([too_long, "OUT.GIF"], "Invalid Filename"), (["IN.BMP", "./" * 61 + "OUT.GIF"], "Invalid Filename"),
                 (["IN.BMP", "O" * 300 + ".GIF"], "Invalid Filename"),
                 (["IN.BMP", "OUT.GIF", "palette", "file", "./" * 150 + "IN.BMP", "bits", "8"], "Invalid Filename"),
                 (["IN.BMP", "OUT.GIF", "resize", "1" * 300, "40"], "Argument Too Long")]
        for args, message in cases:
            with self.subTest(args=[a[:20] for a in args]):
                p = subprocess.run([CONVERT] + args, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   timeout=120)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout.decode(errors="replace"), message + "\n")
                self.assertEqual(os.listdir(self.dir), ["IN.BMP"])
        p = subprocess.run([CONVERT, ok, "./" * 60 + "OUT.GIF", "bits", "8"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout[-300:])
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN.BMP", "OUT.GIF"])


if __name__ == "__main__":
    unittest.main()
