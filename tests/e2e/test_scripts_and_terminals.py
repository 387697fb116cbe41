"""The command line as scripts, loops, logs and job control use it: words nothing takes are
named, extra file names and numbers too large stop the run before it opens a file, a message
takes input only from somebody at a terminal, logs get no figures, a failed run says on
standard error what went wrong with which file, and runs in the background or sharing one
terminal leave it as the user had it."""
import fcntl
import os
import pty
import select
import signal
import subprocess
import termios
import time
import unittest

from e2e import CONVERT, MAGICK, ScratchTest, run_convert, tool


def ppm(path, w=40, h=30):
    tool([MAGICK, "-size", "%dx%d" % (w, h), "gradient:red-blue", "-type", "TrueColor", "BMP3:" + path])


class Words(ScratchTest):
    def setUp(self):
        super().setUp()
        for name in ("a.bmp", "b.bmp", "c.bmp"):
            ppm(self.path(name))

    def test_words_nothing_takes_are_named_one_line_each_and_the_run_goes_on(self):
        status, out, err = run_convert(["a.bmp", "x.gif", "mirorr", "palette", "grey", "bits", "8", "rotate", "90x",
                                        "mirror", "horizontal", "outfile", "gif"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(err.decode().splitlines(), [
            "imagetools-convert: mirorr: Unknown Option Ignored",
            "imagetools-convert: grey: Unknown Value Ignored",
            "imagetools-convert: 90x: Not a Number",
            "imagetools-convert: horizontal: Unknown Value Ignored",
        ])
        self.assertIn("x.gif", os.listdir(self.dir))

    def test_extra_file_names_and_numbers_too_large_touch_nothing(self):
        before = sorted(os.listdir(self.dir))
        cases = [
            (["a.bmp", "b.bmp", "c.bmp", "bits", "8"], "Too Many File Names", "c.bmp"),
            (["a.bmp", "out.gif", "bits", "8", "later.png"], "Too Many File Names", "later.png"),
            (["a.bmp", "out.bmp", "resize", "65539", "65539"], "Number Too Large", "65539"),
            (["a.bmp", "out.bmp", "resize", "70000", "5"], "Number Too Large", "70000"),
            (["a.bmp", "out.bmp", "clip", "0", "0", "32768", "5"], "Number Too Large", "32768"),
            (["a.bmp", "out.bmp", "pad", "-40000", "0", "50", "50"], "Number Too Large", "-40000"),
            (["a.bmp", "out.bmp", "rotate", "65626"], "Number Too Large", "65626"),
        ]
        for args, message, word in cases:
            with self.subTest(args=" ".join(args)):
                status, out, err = run_convert(args, self.dir, stdin=b"YYYY")
                self.assertEqual(status, 1)
                self.assertEqual(out, (message + "\n").encode())
                self.assertEqual(err, ("imagetools-convert: %s: %s\n" % (word, message)).encode())
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        # 32767 itself fits its field.
        status, out, _ = run_convert(["a.bmp", "out.bmp", "pad", "0", "0", "32767", "3"], self.dir)
        self.assertNotIn(b"Number Too Large", out)

    def test_a_failed_run_names_its_file_once_on_standard_error(self):
        with open(self.path("bad.gif"), "wb") as f:
            f.write(b"GIF89a" + b"\xff" * 5)
        with open(self.path("keep.bmp"), "wb") as f:
            f.write(b"old")
        cases = [
            (["bad.gif", "out.bmp"], b"", "Error in Input File\n", "bad.gif: Error in Input File"),
            (["a.bmp", "out.bmp", "bits", "8", "palette", "file", "bad.gif"], b"", None,
             "bad.gif: Error in Input File"),
            (["a.bmp", "keep.bmp"], b"n", None, "keep.bmp: Output File Not Overwritten"),
            (["a.bmp", "no-dir/out.bmp"], b"", None, "no-dir/out.bmp: Error Creating Output File"),
        ]
        for args, keys, stdout, line in cases:
            with self.subTest(args=" ".join(args)):
                status, out, err = run_convert(args, self.dir, stdin=keys)
                self.assertEqual(status, 1)
                if stdout is not None:
                    self.assertEqual(out.decode(), stdout)  # the header error once
                self.assertEqual(err.decode(), "imagetools-convert: %s\n" % line)
        with open(self.path("keep.bmp"), "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_messages_take_no_byte_of_a_loop_that_feeds_names(self):
        with open(self.path("bad.gif"), "wb") as f:
            f.write(b"GIF89a")
        script = 'printf "bad.gif\\na.bmp\\nb.bmp\\n" | while read f; do "$0" "$f" "$f.tga" bits 8; done'
        p = subprocess.run(["sh", "-c", script, CONVERT], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith(".tga")), ["a.bmp.tga", "b.bmp.tga"])
        self.assertNotIn(b"\b", p.stdout)
        self.assertNotIn(b"%", p.stdout)

    def test_the_process_arguments_stay_as_given(self):
        p = subprocess.Popen([CONVERT, "a.bmp", "out.gif", "bits", "8"], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL)
        try:
            time.sleep(0.2)
            with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                words = f.read().split(b"\0")
            if p.poll() is None:
                self.assertEqual(words[1:5], [b"a.bmp", b"out.gif", b"bits", b"8"])
        finally:
            p.communicate(b"", timeout=60)


class Terminals(ScratchTest):
    """Runs on a pseudo-terminal of their own, in its foreground or its background."""

    def setUp(self):
        super().setUp()
        ppm(self.path("a.bmp"), 600, 400)
        self.master, self.slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)

    def start(self, args, foreground, stdout=None):
        """convert as the leader of a session on the terminal, in its own process group,
        which is the terminal's foreground group or not."""
        slave = self.slave

        def child():
            os.setsid()  # a session and a process group of its own
            try:
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)  # the controlling terminal
            except OSError:
                pass  # another run's already: this one uses it without job control
            if not foreground:
                # Another group takes the terminal's foreground: this one is in the background.
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                other = os.fork()
                if other == 0:
                    os.setpgid(0, 0)
                    time.sleep(10)
                    os._exit(0)
                os.setpgid(other, other)
                os.tcsetpgrp(slave, other)
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)

        return subprocess.Popen([CONVERT] + args, cwd=self.dir, stdin=self.slave,
                                stdout=stdout if stdout is not None else self.slave, stderr=subprocess.PIPE,
                                preexec_fn=child)

    def drain(self, p, timeout=60):
        text = b""
        deadline = time.monotonic() + timeout
        while p.poll() is None and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    text += os.read(self.master, 65536)
                except OSError:
                    break
        if p.poll() is None:
            p.kill()
        p.wait()
        return text

    def modes(self):
        a = termios.tcgetattr(self.slave)
        return a[0] & (termios.ICRNL | termios.IXON), a[3] & (termios.ICANON | termios.ECHO)

    def test_a_background_run_is_never_stopped_and_leaves_the_modes_alone(self):
        with open(self.path("old.gif"), "wb") as f:
            f.write(b"old")
        before = self.modes()
        p = self.start(["a.bmp", "old.gif", "bits", "8"], foreground=False)
        self.drain(p)
        self.assertEqual(p.returncode, 1)  # the question met an input that has ended: no
        self.assertEqual(self.modes(), before)
        with open(self.path("old.gif"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        p = self.start(["a.bmp", "new.gif", "bits", "8"], foreground=False)
        self.drain(p)
        self.assertEqual(p.returncode, 0)
        self.assertIn("new.gif", os.listdir(self.dir))

    def test_a_foreground_run_on_a_terminal_shows_figures_and_puts_the_modes_back(self):
        before = self.modes()
        p = self.start(["a.bmp", "out.gif", "bits", "8", "palette", "optimize"], foreground=True)
        text = self.drain(p)
        self.assertEqual(p.returncode, 0, text)
        self.assertIn(b"% \b\b\b\b\b", text)
        self.assertEqual(self.modes(), before)

    def test_a_message_with_output_redirected_waits_for_no_key(self):
        with open(self.path("bad.gif"), "wb") as f:
            f.write(b"GIF89a")
        with open(self.path("log"), "wb") as log:
            p = self.start(["bad.gif", "out.bmp"], foreground=True, stdout=log)
            self.drain(p, timeout=20)
        self.assertEqual(p.returncode, 1)
        with open(self.path("log"), "rb") as f:
            self.assertEqual(f.read(), b"Error in Input File\n")

    def test_the_end_of_file_key_answers_no(self):
        with open(self.path("old.gif"), "wb") as f:
            f.write(b"old")
        p = self.start(["a.bmp", "old.gif", "bits", "8"], foreground=True)
        text = b""
        while b"(Y/N)?" not in text and p.poll() is None:
            if select.select([self.master], [], [], 0.05)[0]:
                text += os.read(self.master, 65536)
        os.write(self.master, b"\x04")
        self.drain(p, timeout=20)
        self.assertEqual(p.returncode, 1)
        with open(self.path("old.gif"), "rb") as f:
            self.assertEqual(f.read(), b"old")

    def wait_for_question(self, p, text=b""):
        while text.count(b"(Y/N)?") < 1 and p.poll() is None:
            if select.select([self.master], [], [], 0.05)[0]:
                text += os.read(self.master, 65536)
        return text

    def test_two_runs_sharing_the_terminal_leave_it_as_it_was_whichever_ends_first(self):
        before = self.modes()
        for name in ("one.gif", "two.gif"):
            with open(self.path(name), "wb") as f:
                f.write(b"old")
        for first_to_end in (0, 1):
            with self.subTest(first_to_end=first_to_end):
                # The first holds the terminal in its modes at its question; the second starts
                # meanwhile, finds them set and waits at its own question.
                runs = [self.start(["a.bmp", "one.gif", "bits", "8"], foreground=True)]
                self.wait_for_question(runs[0])
                self.assertNotEqual(self.modes(), before)
                runs.append(self.start(["a.bmp", "two.gif", "bits", "8"], foreground=True))
                self.wait_for_question(runs[1])
                for k in (first_to_end, 1 - first_to_end):
                    runs[k].send_signal(signal.SIGTERM)
                    self.drain(runs[k])
                    self.assertEqual(runs[k].returncode, -signal.SIGTERM)
                self.assertEqual(self.modes(), before)


if __name__ == "__main__":
    unittest.main()
