"""Small files that claim huge work: a PNG chunk whose length field says gigabytes, a
progressive JPEG whose header asks for a coefficient buffer far beyond what its bytes
could hold, and one that repeats scans without end. Each is refused with its message in
well under 64 MB and 10 s, as an input and as a palette file, while a real progressive
6000x4000 photo and a PNG carrying megabytes of text are still read."""
import io
import os
import struct
import subprocess
import time
import zlib

from PIL import Image

from e2e import CONVERT, MAGICK, ScratchTest, tool

MAX_KB = 64 * 1024
MAX_SECONDS = 10


def chunk(kind, data, length=None):
    body = kind + data
    return struct.pack(">I", len(data) if length is None else length) + body + struct.pack(">I", zlib.crc32(body))


def png_with(chunks, width=16, height=16, colour=0, depth=8):
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)) + \
        b"".join(chunks)


def grey_idat(width, height):
    return chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(width))
                                                  for y in range(height))))


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits.extend((value >> (count - 1 - i)) & 1 for i in range(count))

    def data(self):
        bits = self.bits + [1] * (-len(self.bits) % 8)  # padded with ones, as the standard says
        out = bytearray()
        for i in range(0, len(bits), 8):
            byte = int("".join(map(str, bits[i:i + 8])), 2)
            out.append(byte)
            if byte == 0xFF:
                out.append(0)  # a stuffed zero
        return bytes(out)


def progressive_grey_jpeg(width, height, ac_scans):
    """A grey progressive JPEG of a flat picture: one DC scan, then ac_scans scans of the
    whole AC band, each only runs of empty blocks. The decoder takes the repeats as they
    are (a first scan of a band may come again): every one is a pass over every block."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = b"\xff\xd8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    # DC table 0: the one symbol 0 (no difference), code "0". AC table 0: the one symbol
    # 0xE0, a run of 2^14 + 14 more bits of empty blocks, code "0".
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\xe0")
    dc = BitWriter()
    for _ in range(blocks):
        dc.put(0, 1)
    out += segment(0xDA, b"\x01\x01\x00" + bytes([0, 0, 0x00])) + dc.data()
    ac = BitWriter()
    left = blocks
    while left > 0:
        run = min(left, 32767)
        if run < 16384:  # a shorter remainder: the last run of a full length covers the end
            run = 16384
        ac.put(0, 1)
        ac.put(run - 16384, 14)
        left -= run
    scan = segment(0xDA, b"\x01\x01\x00" + bytes([1, 63, 0x00])) + ac.data()
    return out + scan * ac_scans + b"\xff\xd9"


class Bombs(ScratchTest):
    def measured(self, args):
        """Runs convert under /usr/bin/time; returns (status, text, peak KB, seconds)."""
        started = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", CONVERT] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        seconds = time.monotonic() - started
        peak = int(p.stderr.decode().strip().splitlines()[-1])
        return p.returncode, p.stdout.decode(errors="replace"), peak, seconds

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_a_png_chunk_that_claims_gigabytes(self):
        tool([MAGICK, "rose:", "-compress", "None", "BMP3:" + self.path("IN.BMP")])
        huge = 0x7FFFFF00
        early = [png_with([chunk(kind, b"x" * 100, huge)]) for kind in
                 (b"tEXt", b"zTXt", b"iTXt", b"iCCP", b"sPLT", b"eXIf", b"prVt")]
        # In a palette image before its palette, and after the picture's data.
        early.append(png_with([chunk(b"zTXt", b"z" * 100, huge)], colour=3))
        early.append(png_with([grey_idat(16, 16), chunk(b"tEXt", b"y" * 100, huge)]))
        for data in early:
            with self.subTest(chunk=data[37:41], colour=data[25]):
                self.assertLess(len(data), 400)
                self.write("BOMB.PNG", data)
                for args in (["BOMB.PNG", "OUT.BMP"], ["IN.BMP", "OUT.BMP", "bits", "8", "palette", "file", "BOMB.PNG"]):
                    if os.path.exists(self.path("OUT.BMP")):
                        os.remove(self.path("OUT.BMP"))
                    status, text, peak, seconds = self.measured(args)
                    self.assertLess(peak, MAX_KB)
                    self.assertLess(seconds, MAX_SECONDS)
                    if args[0] != "BOMB.PNG" and data[37:41] == b"IDAT":
                        continue  # a palette file is read only as far as its palette
                    self.assertEqual(status, 1, text[-300:])
                    self.assertIn("Error in Input File", text)
                    self.assertFalse(os.path.exists(self.path("OUT.BMP")))

    def test_megabytes_of_text_in_a_png_are_passed_over(self):
        text = chunk(b"tEXt", b"Comment\0" + b"a long story " * 800000)
        self.write("TALL.PNG", png_with([text, grey_idat(40, 30), text, chunk(b"IEND", b"")], 40, 30))
        status, out, peak, _ = self.measured(["TALL.PNG", "OUT.BMP"])
        self.assertEqual(status, 0, out[-300:])
        self.assertLess(peak, 16 * 1024)  # the text is never held
        with Image.open(self.path("OUT.BMP")) as decoded:
            self.assertEqual(decoded.size, (40, 30))
            self.assertEqual(decoded.convert("L").getpixel((5, 3)), (5 * 7 + 3) % 256)

    def test_a_progressive_jpeg_that_asks_for_too_much(self):
        # A flat 8000x8000 picture in a few KB would need 128 MB of coefficients; a 2000x2000
        # one repeating its scans 3000 times, 188 million block passes.
        for name, (w, h, scans) in {"BIG.JPG": (8000, 8000, 1), "SCANS.JPG": (2000, 2000, 3000)}.items():
            with self.subTest(name):
                if os.path.exists(self.path("OUT.BMP")):
                    os.remove(self.path("OUT.BMP"))
                self.write(name, progressive_grey_jpeg(w, h, scans))
                self.assertLess(os.path.getsize(self.path(name)), 1024 * 1024)
                status, text, peak, seconds = self.measured([name, "OUT.BMP"])
                self.assertEqual(status, 1, text[-300:])
                self.assertIn("Insufficient Base Memory", text)
                self.assertLess(peak, MAX_KB)
                self.assertLess(seconds, MAX_SECONDS)
                self.assertEqual(sorted(os.listdir(self.dir)), [name])
                os.remove(self.path(name))
        # The same kind of file with a few scans is read, as a real encoder writes them.
        self.write("FEW.JPG", progressive_grey_jpeg(2000, 2000, 12))
        status, text, _, _ = self.measured(["FEW.JPG", "OUT.BMP"])
        self.assertEqual(status, 0, text[-300:])
        with Image.open(self.path("OUT.BMP")) as decoded:
            self.assertEqual(decoded.size, (2000, 2000))

    def test_a_progressive_6000x4000_photo_is_still_read(self):
        tool([MAGICK, "-size", "1500x1000", "plasma:fractal", "-blur", "0x1", "-resize", "6000x4000!", "+noise",
              "Gaussian", "-attenuate", "0.2", "-depth", "8", self.path("PHOTO.PPM")])
        with Image.open(self.path("PHOTO.PPM")) as photo:
            picture = photo.copy()
        for subsampling in (2, 0):  # 4:2:0 and 4:4:4
            with self.subTest(subsampling=subsampling):
                buffer = io.BytesIO()
                picture.save(buffer, "JPEG", quality=85, progressive=True, subsampling=subsampling)
                self.write("PHOTO.JPG", buffer.getvalue())
                status, text, _, seconds = self.measured(["PHOTO.JPG", "OUT.TGA"])
                self.assertEqual(status, 0, text[-300:])
                self.assertLess(seconds, MAX_SECONDS)
                with Image.open(self.path("OUT.TGA")) as decoded:
                    self.assertEqual(decoded.size, (6000, 4000))
                os.remove(self.path("OUT.TGA"))


if __name__ == "__main__":
    import unittest
    unittest.main()
