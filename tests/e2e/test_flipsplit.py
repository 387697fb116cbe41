"""flipsplit run as a user runs it: animation files built here, the printed header, the
frame files it leaves, and their pixels as giftopnm, ImageMagick and PIL decode them."""
import os
import random
import resource
import struct
import subprocess
import time
import unittest

from e2e import FLIPSPLIT, ScratchTest, magick_rgb, netpbm_rgb, pil_rgb, run

SIGNATURE = b"FLIPTEST\x00abc"


def animation(frames, w, h, palette, delay=40, count=None, signature=SIGNATURE):
    """Header (big-endian, height before width), palette, frames."""
    count = len(frames) if count is None else count
    head = signature + struct.pack(">HBBH", count, h, w, delay) + b"\x07" * 5
    assert len(head) == 23 and len(palette) == 768
    return head + palette + b"".join(frames)


def palette_with_largest(m, rng):
    """768 bytes whose largest is m; entries mostly distinct."""
    data = bytearray(rng.randrange(m + 1) for _ in range(768))
    data[rng.randrange(768)] = m
    return bytes(data)


def colours_of(palette):
    """What each entry should look like: stored red, blue, green; brightened by 255 // m
    when the largest byte m is 1..199."""
    m = max(palette)
    k = 255 // m if 0 < m < 200 else 1
    out = []
    for i in range(256):
        r, b, g = (min(255, c * k) for c in palette[3 * i:3 * i + 3])
        out.append((r, g, b))
    return out


def doubled(frame, w, h, colours):
    return [colours[frame[(y // 2) * w + x // 2]] for y in range(2 * h) for x in range(2 * w)]


def header_text(frames, w, h, delay, signature=b"FLIPTEST"):
    return (b"This program removes frames from Cinemorph V1.0 files\n\n"
            b"CMF HEADER\n"
            b"---------------------------\n"
            b"Signature: " + signature + b"\n"
            b"Frames: %d\nWidth: %d\nHeight: %d\nDelay: %d ms\n\n\n" % (frames, w, h, delay))


class FlipsplitTest(ScratchTest):

    def split(self, data, args=("anim.cmf",), timeout=120):
        if data is not None:
            with open(self.path("anim.cmf"), "wb") as f:
                f.write(data)
        return run([FLIPSPLIT] + list(args), self.dir, timeout=timeout)

    def frame_files(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith("frame"))

    def assertFrameDecodes(self, name, expected, w2, h2):
        path = self.path(name)
        for decoder, decode in (("giftopnm", lambda p: netpbm_rgb("giftopnm", p)),
                                ("ImageMagick", magick_rgb), ("PIL", pil_rgb)):
            width, height, pixels = decode(path)
            self.assertEqual((width, height), (w2, h2), "%s %s" % (decoder, name))
            if pixels != expected:
                bad = next(i for i in range(len(expected)) if pixels[i] != expected[i])
                self.fail("%s %s: pixel (%d, %d) is %s, expected %s" % (
                    decoder, name, bad % w2, bad // w2, pixels[bad], expected[bad]))

    def test_frames_are_doubled_with_the_palette_reordered_and_brightened(self):
        cases = [  # width, height, frames, largest palette byte, delay
            (10, 8, 3, 63, 40),
            (13, 7, 1, 128, 65535),
            (6, 5, 0, 200, 0),
            (5, 9, 4, 0, 100),
            (255, 255, 2, 100, 33),   # frames of 510 x 510: past many table resets
            (200, 3, 1, 255, 1),
        ]
        for w, h, count, m, delay in cases:
            with self.subTest(w=w, h=h, frames=count, largest=m):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                rng = random.Random(w * 1000 + h)
                palette = palette_with_largest(m, rng)
                frames = [bytes(rng.randrange(256) for _ in range(w * h)) for _ in range(count)]
                # A stale frame file is overwritten; bytes after the last frame are ignored.
                with open(self.path("frame0.gif"), "wb") as f:
                    f.write(b"old")
                status, out, _ = self.split(animation(frames, w, h, palette, delay) + b"\xAA" * 9)
                self.assertEqual(out, header_text(count, w, h, delay))
                self.assertEqual(status, 0)
                if count == 0:
                    with open(self.path("frame0.gif"), "rb") as f:
                        self.assertEqual(f.read(), b"old")
                    os.remove(self.path("frame0.gif"))
                self.assertEqual(self.frame_files(), sorted("frame%d.gif" % i for i in range(count)))
                colours = colours_of(palette)
                for i, frame in enumerate(frames):
                    self.assertFrameDecodes("frame%d.gif" % i, doubled(frame, w, h, colours), 2 * w, 2 * h)

    def test_palette_entry_bytes_and_scaling_reach_the_colour_table(self):
        palette = bytearray(768)
        palette[3:6] = bytes((10, 20, 30))   # entry 1: red 10, blue 20, green 30
        palette[6:9] = bytes((63, 1, 0))     # entry 2; 63 is the largest byte: times 4
        frame = bytes([1, 2, 0, 2, 1, 0])    # 3 x 2
        status, _, _ = self.split(animation([frame], 3, 2, bytes(palette)))
        self.assertEqual(status, 0)
        with open(self.path("frame0.gif"), "rb") as f:
            gif = f.read()
        self.assertEqual(gif[13 + 3:13 + 9], bytes((40, 120, 80, 252, 0, 4)))
        self.assertFrameDecodes("frame0.gif", doubled(frame, 3, 2, colours_of(bytes(palette))), 6, 4)

    def test_one_pixel_animation_gives_the_two_by_two_code_sequence(self):
        palette = bytes(range(200, 256)) + bytes(range(0, 200)) + bytes(range(256)) + bytes(range(255, -1, -1))
        status, _, _ = self.split(animation([b"\x03"], 1, 1, palette))
        self.assertEqual(status, 0)
        with open(self.path("frame0.gif"), "rb") as f:
            gif = f.read()
        self.assertEqual(len(gif), 801)
        self.assertEqual(gif[:13], b"GIF87a\x02\x00\x02\x00\xf7\x00\x00")
        self.assertEqual(gif[781:], b"\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x07\x08"
                                    b"\x06\x00\x07\x08\x1c\x10\x10\x00\x3b")

    def test_h_and_help_print_the_usage_with_status_0(self):
        for word in ("-h", "--help"):
            with self.subTest(word):
                self.assertEqual(self.split(None, [word]), (0, b"Usage: flipsplit <animation file>\n", b""))
                self.assertEqual(self.frame_files(), [])

    def test_unreadable_or_short_files_are_reported_with_status_1(self):
        rng = random.Random(7)
        palette = palette_with_largest(63, rng)
        frame = bytes(rng.randrange(256) for _ in range(13 * 7))
        whole = animation([frame, frame, frame], 13, 7, palette)
        cases = [  # what, file bytes (None: none written), arguments, output, frame files
            ("no argument", None, [], b"Couldn't open input file: (no file named)\n"
                                      b"Usage: flipsplit <animation file>\n", 0),
            ("missing file", None, ["nothere.cmf"], b"Couldn't open input file: nothere.cmf\n", 0),
            ("empty file", b"", ["anim.cmf"],
             b"Error in Input File: anim.cmf ends inside its header\n", 0),
            ("short header", whole[:22], ["anim.cmf"],
             b"Error in Input File: anim.cmf ends inside its header\n", 0),
            ("zero width", animation([], 0, 7, palette, count=5), ["anim.cmf"],
             header_text(5, 0, 7, 40) + b"Error in Input File: width and height must be at least 1\n", 0),
            ("zero height", animation([], 13, 0, palette, count=0), ["anim.cmf"],
             header_text(0, 13, 0, 40) + b"Error in Input File: width and height must be at least 1\n", 0),
            ("short palette", whole[:23 + 767], ["anim.cmf"],
             header_text(3, 13, 7, 40) + b"Error in Input File: the file ends inside its palette\n", 0),
            ("short frame", whole[:-1], ["anim.cmf"],
             header_text(3, 13, 7, 40) + b"Error in Input File: the file holds only 2 of its 3 frames\n", 2),
            ("huge frame count", animation([frame, frame], 13, 7, palette, count=65535), ["anim.cmf"],
             header_text(65535, 13, 7, 40) +
             b"Error in Input File: the file holds only 2 of its 65535 frames\n", 2),
        ]
        colours = colours_of(palette)
        for what, data, args, output, written in cases:
            with self.subTest(what):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                started = time.monotonic()
                status, out, _ = self.split(data, args, timeout=30)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(out, output)
                self.assertEqual(status, 1)
                self.assertEqual(self.frame_files(), ["frame%d.gif" % i for i in range(written)])
                for i in range(written):
                    self.assertFrameDecodes("frame%d.gif" % i, doubled(frame, 13, 7, colours), 26, 14)

    def test_frame_file_that_cannot_be_created_stops_with_status_1(self):
        rng = random.Random(11)
        palette = palette_with_largest(128, rng)
        frames = [bytes(rng.randrange(256) for _ in range(6 * 5)) for _ in range(3)]
        os.mkdir(self.path("frame1.gif"))
        status, out, _ = self.split(animation(frames, 6, 5, palette))
        self.assertEqual(out, header_text(3, 6, 5, 40) + b"Couldn't open file for writing: frame1.gif\n")
        self.assertEqual(status, 1)
        self.assertEqual(self.frame_files(), ["frame0.gif", "frame1.gif"])
        self.assertTrue(os.path.isdir(self.path("frame1.gif")))
        self.assertFrameDecodes("frame0.gif", doubled(frames[0], 6, 5, colours_of(palette)), 12, 10)

    def test_frame_that_cannot_be_written_is_reported_and_removed(self):
        rng = random.Random(5)
        palette = palette_with_largest(200, rng)
        frames = [bytes(rng.randrange(256) for _ in range(40 * 30)) for _ in range(2)]
        with open(self.path("anim.cmf"), "wb") as f:
            f.write(animation(frames, 40, 30, palette))
        # A file-size limit below one frame (the noise does not compress): the write fails.
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (2048, resource.RLIM_INFINITY))
        p = subprocess.run([FLIPSPLIT, "anim.cmf"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=limit, timeout=30)
        self.assertEqual(p.stdout, header_text(2, 40, 30, 40) + b"Couldn't write file: frame0.gif\n")
        self.assertEqual(p.stderr, b"flipsplit: Couldn't write file: frame0.gif\n")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["anim.cmf"])

if __name__ == "__main__":
    unittest.main()
