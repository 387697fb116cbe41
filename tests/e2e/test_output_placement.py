"""Where the output goes, end to end, in the corners of the host: a folder that takes no new
file (read-only for the user, or out of inodes) and an output with other hard links are
written aside and copied into the existing file only once the run succeeded, so a bad
input, an abort, a signal or too little room for the copy leave the old file byte for byte;
symlinks are followed to the file they end at, a loop is refused before the run; flipsplit's
frames appear only whole, never through a link or into a FIFO, also when interrupted; in a
sticky folder another user's file is replaced in place or refused before the run; a
file-size limit is met at the exact byte, like a full disk; a file that replaces another is
synced before its rename; hidden files of killed runs are removed by a later run."""
import hashlib
import os
import random
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from e2e import CONVERT, FLIPSPLIT, MAGICK, ScratchTest, tool
from test_faults import MOUNT_OK, NOBODY_OK
from test_run_ownership import FrozenRun

OLD = b"the user's own picture \0\1\2 " * 3
DISK_FULL = "Insufficient Disk Space for Conversion"
CANNOT_CREATE = "Error Creating Output File"
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def decodes(path):
    return subprocess.run(["bmptopnm", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Inputs:
    @classmethod
    def make_inputs(cls):
        cls.inputs = tempfile.mkdtemp(prefix="imagetools-place-")
        os.chmod(cls.inputs, 0o755)
        tool([MAGICK, "rose:", "-resize", "200x150!", "+dither", "-colors", "200", "GIF:IN.GIF"], cwd=cls.inputs)
        write(os.path.join(cls.inputs, "BAD.GIF"), read(os.path.join(cls.inputs, "IN.GIF"))[:400])
        tool([MAGICK, "rose:", "-resize", "2000x1500!", "-compress", "None", "BMP3:BIG.BMP"], cwd=cls.inputs)
        for name in os.listdir(cls.inputs):
            os.chmod(os.path.join(cls.inputs, name), 0o644)

    def put(self, name, directory):
        shutil.copy(os.path.join(self.inputs, name), os.path.join(directory, name))
        os.chmod(os.path.join(directory, name), 0o644)

    def convert(self, args, cwd, stdin=b"Y", user=None, limit=None):
        command = [CONVERT] + list(args)
        if user:
            bin_dir = tempfile.mkdtemp(prefix="imagetools-bin-")
            self.addCleanup(shutil.rmtree, bin_dir, True)
            os.chmod(bin_dir, 0o755)
            shutil.copy(CONVERT, os.path.join(bin_dir, "convert"))
            command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups",
                       os.path.join(bin_dir, "convert")] + list(args)
        preexec = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))) if limit else None
        p = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=preexec, timeout=120)
        return p.returncode, p.stdout.decode(errors="replace")


@unittest.skipUnless(MOUNT_OK, "a tmpfs cannot be mounted here (needs root and mount rights)")
class WrittenAside(Inputs, ScratchTest):
    """A folder out of inodes: the output there cannot be replaced by a new file."""

    @classmethod
    def setUpClass(cls):
        cls.make_inputs()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def full_folder(self, old=OLD, size="4m"):
        """A tmpfs whose only inode beside its root is the output OUT.BMP, holding old."""
        folder = self.path("FULL")
        os.mkdir(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,nr_inodes=2" % size, "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        write(os.path.join(folder, "OUT.BMP"), old)
        return folder

    def test_a_run_that_succeeds_copies_into_the_same_file(self):
        folder = self.full_folder()
        self.put("IN.GIF", self.dir)
        os.chmod(os.path.join(folder, "OUT.BMP"), 0o640)
        inode = os.stat(os.path.join(folder, "OUT.BMP")).st_ino
        status, text = self.convert(["IN.GIF", "FULL/OUT.BMP"], self.dir)
        self.assertEqual(status, 0, text[-300:])
        st = os.stat(os.path.join(folder, "OUT.BMP"))
        self.assertEqual((st.st_ino, st.st_mode & 0o777), (inode, 0o640))
        self.assertTrue(decodes(os.path.join(folder, "OUT.BMP")))
        self.assertEqual(os.listdir(folder), ["OUT.BMP"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["FULL", "IN.GIF"])
        # The same picture as a run that could replace the file by rename.
        status, _ = self.convert(["IN.GIF", "PLAIN.BMP"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(read(self.path("PLAIN.BMP")), read(os.path.join(folder, "OUT.BMP")))

    def test_a_bad_input_an_abort_or_a_signal_keep_the_old_file(self):
        folder = self.full_folder()
        self.put("BAD.GIF", self.dir)
        self.put("BIG.BMP", self.dir)
        target = os.path.join(folder, "OUT.BMP")
        status, text = self.convert(["BAD.GIF", "FULL/OUT.BMP"], self.dir)
        self.assertEqual(status, 1, text[-300:])
        self.assertIn("Error in Input File", text)
        self.assertEqual(read(target), OLD)
        args = ["BIG.BMP", "FULL/OUT.BMP", "rotate", "90"]
        for sig in SIGNALS + ["abort"]:
            with self.subTest(signal=getattr(sig, "name", sig)):
                run = FrozenRun(args, self.dir)
                try:
                    self.assertTrue(run.read_until("Rotating 90 Degrees", answer_overwrite=True))
                    if sig == "abort":
                        os.write(run.master, b"xY")  # a key, then Y to the abort question
                    else:
                        run.p.send_signal(sig)
                    status, text = run.finish()
                finally:
                    run.close()
                self.assertEqual(status, 1 if sig == "abort" else -sig, text[-300:])
                if sig == "abort":
                    self.assertIn("Abort This Conversion (Y/N)?", text)
                self.assertEqual(read(target), OLD)
                self.assertEqual(os.listdir(folder), ["OUT.BMP"])
                self.assertEqual(sorted(os.listdir(self.dir)), ["BAD.GIF", "BIG.BMP", "FULL"])

    def test_too_little_room_for_the_copy_keeps_the_old_file(self):
        folder = self.full_folder(size="64k")  # the new picture, 88 KB, cannot take the place of 39 KB
        self.put("IN.GIF", self.dir)
        write(os.path.join(folder, "OUT.BMP"), OLD * 500)  # 39 KB
        before = read(os.path.join(folder, "OUT.BMP"))
        status, text = self.convert(["IN.GIF", "FULL/OUT.BMP", "bits", "24"], self.dir)
        self.assertEqual(status, 1, text[-300:])
        self.assertIn(CANNOT_CREATE, text)
        self.assertEqual(read(os.path.join(folder, "OUT.BMP")), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["FULL", "IN.GIF"])

    @unittest.skipUnless(NOBODY_OK, "needs root and setpriv to run the program as the user nobody")
    def test_a_read_only_folder_holding_a_writable_output(self):
        folder = self.path("RO")
        os.mkdir(folder)
        write(os.path.join(folder, "OUT.BMP"), OLD)
        os.chmod(os.path.join(folder, "OUT.BMP"), 0o666)
        os.chmod(folder, 0o555)
        os.chmod(self.dir, 0o777)
        self.put("IN.GIF", self.dir)
        self.put("BAD.GIF", self.dir)
        status, text = self.convert(["BAD.GIF", "RO/OUT.BMP"], self.dir, user="nobody")
        self.assertEqual(status, 1, text[-300:])
        self.assertEqual(read(os.path.join(folder, "OUT.BMP")), OLD)
        # Run from the folder itself, the picture has nowhere to be written aside: refused
        # before anything is read.
        shutil.copy(self.path("IN.GIF"), self.path("IN2.GIF"))
        status, text = self.convert(["../IN2.GIF", "OUT.BMP"], folder, user="nobody")
        self.assertEqual(status, 1, text[-300:])
        self.assertIn(CANNOT_CREATE, text)
        self.assertNotIn("Reading Input File", text)
        self.assertEqual(read(os.path.join(folder, "OUT.BMP")), OLD)
        status, text = self.convert(["IN.GIF", "RO/OUT.BMP"], self.dir, user="nobody")
        self.assertEqual(status, 0, text[-300:])
        self.assertTrue(decodes(os.path.join(folder, "OUT.BMP")))
        self.assertEqual(os.stat(os.path.join(folder, "OUT.BMP")).st_uid, 0)
        self.assertEqual(sorted(os.listdir(folder)), ["OUT.BMP"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["BAD.GIF", "IN.GIF", "IN2.GIF", "RO"])


class Links(Inputs, ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.make_inputs()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def test_a_hard_linked_output_keeps_its_inode_and_its_other_names(self):
        self.put("IN.GIF", self.dir)
        self.put("BAD.GIF", self.dir)
        write(self.path("OUT.BMP"), OLD)
        os.link(self.path("OUT.BMP"), self.path("OTHER.BMP"))
        status, text = self.convert(["BAD.GIF", "OUT.BMP"], self.dir)
        self.assertEqual(status, 1, text[-300:])
        self.assertEqual((read(self.path("OUT.BMP")), read(self.path("OTHER.BMP"))), (OLD, OLD))
        status, text = self.convert(["IN.GIF", "OUT.BMP"], self.dir)
        self.assertEqual(status, 0, text[-300:])
        self.assertTrue(os.path.samefile(self.path("OUT.BMP"), self.path("OTHER.BMP")))
        self.assertEqual(os.stat(self.path("OUT.BMP")).st_nlink, 2)
        self.assertTrue(decodes(self.path("OTHER.BMP")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["BAD.GIF", "IN.GIF", "OTHER.BMP", "OUT.BMP"])

    def test_a_dangling_symlink_is_written_through_and_a_loop_refused(self):
        self.put("IN.GIF", self.dir)
        os.mkdir(self.path("SUB"))
        os.symlink("SUB/NEW.BMP", self.path("OUT.BMP"))
        os.symlink("../OUT.BMP", self.path("SUB/VIA.BMP"))  # a chain of two links
        for output, made in (("OUT.BMP", "SUB/NEW.BMP"), ("SUB/VIA.BMP", "SUB/NEW.BMP")):
            with self.subTest(output=output):
                status, text = self.convert(["IN.GIF", output], self.dir, stdin=b"")
                self.assertEqual(status, 0, text[-300:])
                self.assertTrue(os.path.islink(self.path("OUT.BMP")))
                self.assertTrue(os.path.islink(self.path("SUB/VIA.BMP")))
                self.assertTrue(decodes(self.path(made)))
                os.remove(self.path(made))
        os.symlink("LOOP.BMP", self.path("ROUND.BMP"))
        os.symlink("ROUND.BMP", self.path("LOOP.BMP"))
        status, text = self.convert(["IN.GIF", "LOOP.BMP"], self.dir)
        self.assertEqual(status, 1, text[-300:])
        self.assertIn(CANNOT_CREATE, text)
        self.assertNotIn("Reading Input File", text)
        self.assertEqual(os.readlink(self.path("LOOP.BMP")), "ROUND.BMP")
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN.GIF", "LOOP.BMP", "OUT.BMP", "ROUND.BMP", "SUB"])
        self.assertEqual(os.listdir(self.path("SUB")), ["VIA.BMP"])

    @unittest.skipUnless(NOBODY_OK, "needs root and setpriv to run the program as the user nobody")
    def test_another_users_file_in_a_sticky_folder(self):
        sticky = self.path("STICKY")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        os.chmod(self.dir, 0o777)
        self.put("IN.GIF", self.dir)
        write(os.path.join(sticky, "OPEN.BMP"), OLD)
        os.chmod(os.path.join(sticky, "OPEN.BMP"), 0o666)
        write(os.path.join(sticky, "SHUT.BMP"), OLD)
        os.chmod(os.path.join(sticky, "SHUT.BMP"), 0o644)
        # Rename would be refused: a file the user may write is written into, in place.
        inode = os.stat(os.path.join(sticky, "OPEN.BMP")).st_ino
        status, text = self.convert(["IN.GIF", "STICKY/OPEN.BMP"], self.dir, user="nobody")
        self.assertEqual(status, 0, text[-300:])
        st = os.stat(os.path.join(sticky, "OPEN.BMP"))
        self.assertEqual((st.st_ino, st.st_uid), (inode, 0))
        self.assertTrue(decodes(os.path.join(sticky, "OPEN.BMP")))
        # One the user may not write is refused before the run.
        status, text = self.convert(["IN.GIF", "STICKY/SHUT.BMP"], self.dir, user="nobody")
        self.assertEqual(status, 1, text[-300:])
        self.assertIn(CANNOT_CREATE, text)
        self.assertNotIn("Reading Input File", text)
        self.assertEqual(read(os.path.join(sticky, "SHUT.BMP")), OLD)
        self.assertEqual(sorted(os.listdir(sticky)), ["OPEN.BMP", "SHUT.BMP"])


class Limits(Inputs, ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.make_inputs()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs, ignore_errors=True)

    def test_a_file_size_limit_is_met_at_the_exact_byte(self):
        self.put("IN.GIF", self.dir)
        # The 8-bit BMP is the largest file of this run: its raster is smaller.
        status, _ = self.convert(["IN.GIF", "WHOLE.BMP"], self.dir)
        self.assertEqual(status, 0)
        whole = read(self.path("WHOLE.BMP"))
        os.remove(self.path("WHOLE.BMP"))
        status, text = self.convert(["IN.GIF", "OUT.BMP"], self.dir, limit=len(whole))
        self.assertEqual(status, 0, text[-300:])
        self.assertEqual(read(self.path("OUT.BMP")), whole)
        for existing in (False, True):
            with self.subTest(existing=existing):
                if existing:
                    write(self.path("OUT.BMP"), OLD)
                else:
                    os.remove(self.path("OUT.BMP"))
                status, text = self.convert(["IN.GIF", "OUT.BMP"], self.dir, limit=len(whole) - 1)
                self.assertEqual(status, 1, text[-300:])  # never killed by SIGXFSZ
                self.assertEqual(text.count(DISK_FULL), 1, text[-300:])
                self.assertEqual(sorted(os.listdir(self.dir)), ["IN.GIF", "OUT.BMP"] if existing else ["IN.GIF"])
                if existing:
                    self.assertEqual(read(self.path("OUT.BMP")), OLD)

    @unittest.skipUnless(shutil.which("strace"), "needs strace to see the calls")
    def test_only_a_file_that_replaces_another_is_synced_before_its_rename(self):
        self.put("IN.GIF", self.dir)
        for existing in (False, True):
            with self.subTest(existing=existing):
                log = self.path("calls.log")
                # The leak checker cannot run under a tracer; the sanitizers' other checks do.
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                p = subprocess.run(["strace", "-f", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,"
                                    "link,linkat", CONVERT, "IN.GIF", "OUT.BMP"], cwd=self.dir, input=b"Y",
                                   stdout=subprocess.DEVNULL, env=env, timeout=120)
                self.assertEqual(p.returncode, 0)
                calls = [line.split("(")[0].split()[-1] for line in read(log).decode().splitlines() if "(" in line]
                os.remove(log)
                if existing:
                    self.assertIn("fdatasync", calls)
                    synced = calls.index("fdatasync")
                    self.assertTrue(any(c.startswith("rename") for c in calls[synced:]), calls)
                else:
                    self.assertNotIn("fdatasync", calls)
                    self.assertNotIn("fsync", calls)


def big_animation(path, frames, w=255, h=255, seed=7):
    """Frames of noise, which do not compress: each frame file takes about 4 w h bytes."""
    rng = random.Random(seed)
    palette = bytes(rng.randrange(256) for _ in range(768))
    with open(path, "wb") as f:
        f.write(b"CMF FILE V1\0" + struct.pack(">HBBH", frames, h, w, 40) + b"\0" * 5 + palette)
        f.write(rng.randbytes(frames * w * h))


def gif_decodes(path):
    return subprocess.run(["giftopnm", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class FrameFiles(ScratchTest):
    """flipsplit's frames appear under their names only whole and never through a link."""

    def test_a_signal_leaves_whole_frames_and_the_older_files_of_the_rest(self):
        source = self.path("A.CMF")
        big_animation(source, 40)
        work = self.path("W")
        os.mkdir(work)
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                for i in range(40):
                    write(os.path.join(work, "frame%d.gif" % i), OLD)
                p = subprocess.Popen([FLIPSPLIT, source], cwd=work, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while read(os.path.join(work, "frame1.gif")) == OLD and time.monotonic() < deadline:
                    time.sleep(0.001)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=60), -sig)
                names = sorted(os.listdir(work))
                self.assertEqual(names, sorted("frame%d.gif" % i for i in range(40)))
                replaced = [n for n in names if read(os.path.join(work, n)) != OLD]
                self.assertIn("frame1.gif", replaced)
                self.assertLess(len(replaced), 40, "the run ended before the signal")
                for n in replaced:
                    self.assertTrue(gif_decodes(os.path.join(work, n)), n)

    def test_links_fifos_and_folders_under_a_frames_name_are_refused_and_left_alone(self):
        source = self.path("A.CMF")
        big_animation(source, 4, 20, 10)
        write(self.path("TARGET"), OLD)
        cases = [("symlink", lambda p: os.symlink("TARGET", p)), ("dangling symlink", lambda p: os.symlink("NONE", p)),
                 ("fifo", os.mkfifo), ("folder", os.mkdir)]
        for what, make in cases:
            with self.subTest(what):
                for n in os.listdir(self.dir):
                    if n.startswith("frame"):
                        shutil.rmtree(self.path(n)) if os.path.isdir(self.path(n)) and not os.path.islink(
                            self.path(n)) else os.remove(self.path(n))
                make(self.path("frame2.gif"))
                p = subprocess.run([FLIPSPLIT, "A.CMF"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=30)
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"Couldn't open file for writing: frame2.gif\n", p.stdout)
                self.assertEqual(p.stderr, b"flipsplit: Couldn't open file for writing: frame2.gif\n")
                self.assertEqual(read(self.path("TARGET")), OLD)
                self.assertFalse(os.path.exists(self.path("NONE")))
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("frame")),
                                 ["frame0.gif", "frame1.gif", "frame2.gif"])
                self.assertTrue(gif_decodes(self.path("frame1.gif")))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [])

    def test_a_closed_pipe_on_standard_output(self):
        source = self.path("A.CMF")
        big_animation(source, 3, 20, 10)
        write(self.path("SHORT.CMF"), b"CMF FILE")
        for args, status, frames, said in (([source], 0, 3, b""),
                                           (["SHORT.CMF"], 1, 0, b"flipsplit: Error in Input File: SHORT.CMF ends "
                                                                 b"inside its header\n")):
            with self.subTest(args=args):
                for n in os.listdir(self.dir):
                    if n.startswith("frame"):
                        os.remove(self.path(n))
                r, w = os.pipe()
                os.close(r)  # as `flipsplit ... | head` once head has gone
                p = subprocess.run([FLIPSPLIT] + args, cwd=self.dir, stdout=w, stderr=subprocess.PIPE, timeout=30)
                os.close(w)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stderr, said)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("frame")),
                                 ["frame%d.gif" % i for i in range(frames)])


def fnv(text, h=2166136261):
    for byte in text.encode():
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def start_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


class StaleHiddenFiles(ScratchTest):
    """The hidden names of runs killed before they could remove them name their owner:
    machine, boot, process id and start time. A later run removes those of dead runs."""

    def names(self, stem):
        machine = fnv(os.readlink("/proc/self/ns/pid"), fnv(socket.gethostname()))
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = fnv(f.read())
        gone = subprocess.Popen(["sleep", "60"])
        gone_start = start_of(gone.pid)
        gone.kill()
        gone.wait()
        me, my_start = os.getpid(), start_of(os.getpid())
        name = lambda m, b, pid, start, k: ".%s.~%x-%x-%x-%x-%012x" % (stem, m, b, pid, start, k)
        removed = [name(machine, boot, gone.pid, gone_start, 1),  # no process of that id
                   name(machine, boot, me, my_start + 1, 2),  # its id taken by a later process
                   name(machine, boot ^ 1, me, my_start, 3)]  # made before the machine booted
        kept = [name(machine, boot, me, my_start, 4),  # a live run
                name(machine ^ 1, boot, gone.pid, gone_start, 5),  # another machine's
                ".%s.~notours" % stem, ".%s.1234abcd" % stem]
        return removed, kept

    def test_a_run_that_makes_a_hidden_file_removes_those_of_dead_runs(self):
        tool([MAGICK, "rose:", "GIF:" + self.path("IN.GIF")])
        animation = self.path("A.CMF")
        write(animation, b"CMF FILE V1\0\0\1\2\2\0\x32" + b"\0" * 5 + bytes(768) + bytes(4))
        for program, args, stem in ((CONVERT, ["IN.GIF", "OUT.BMP"], "OUT.BMP"), (FLIPSPLIT, [animation], "frame0.gif")):
            with self.subTest(program=os.path.basename(program)):
                folder = self.path("RUN-" + os.path.basename(program))
                os.mkdir(folder)
                shutil.copy(self.path("IN.GIF"), folder)
                write(os.path.join(folder, stem), OLD)  # replaced: the new file passes a hidden name
                removed, kept = self.names(stem)
                for n in removed + kept:
                    write(os.path.join(folder, n), b"partial")
                foreign = removed[0][:-1] + "f"  # a dead run's, but another user's file
                write(os.path.join(folder, foreign), b"partial")
                os.chown(os.path.join(folder, foreign), 65534, 65534)
                p = subprocess.run([program] + args, cwd=folder, input=b"Y", stdout=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 0, p.stdout[-300:])
                self.assertEqual(sorted(os.listdir(folder)), sorted(["IN.GIF", stem, foreign] + kept))
                self.assertNotEqual(read(os.path.join(folder, stem)), OLD)


if __name__ == "__main__":
    unittest.main()
