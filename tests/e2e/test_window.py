"""The interactive program in a real window: build/convert started without arguments under a
private X server (Xvfb), clicked through a conversion with xdotool, photographed with
ImageMagick's import, and left with a capital X."""
import io
import os
import shutil
import subprocess
import time
import unittest

from e2e import BUILD_DIR, CONVERT, pil_rgb
from window import IMPORT, QUIET_LEAKS, TITLE, XDOTOOL, XServer, short_scratch, window_missing


def f_picture(path):
    """A 13x7 red 'F' on blue, as a 24-bit BMP."""
    from PIL import Image
    im = Image.new("RGB", (13, 7), (0, 0, 255))
    for x, y in [(1, y) for y in range(1, 6)] + [(x, 1) for x in range(1, 6)] + [(x, 3) for x in range(1, 4)]:
        im.putpixel((x, y), (255, 0, 0))
    im.save(path, "BMP")
    return im


MISSING = window_missing()


@unittest.skipUnless(MISSING is None, MISSING)
class Window(unittest.TestCase):
    def setUp(self):
        self.dir = short_scratch()
        self.server = XServer()
        self.display = self.server.display
        self.env = dict(os.environ, DISPLAY=self.display, ASAN_OPTIONS=QUIET_LEAKS)
        self.program = None

    def tearDown(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def xdotool(self, *args):
        return subprocess.run([XDOTOOL] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=30).stdout.decode()

    def click(self, x, y):
        """A left click on the logical pixel (x, y)."""
        s = self.scale
        self.xdotool("mousemove", "--window", self.window, str(x * s + s // 2), str(y * s + s // 2),
                     "click", "1")
        time.sleep(0.4)

    def wait_for(self, condition, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.1)
        return False

    def test_a_conversion_clicked_through_and_left_with_x(self):
        source = f_picture(os.path.join(self.dir, "pic.bmp"))
        self.program = subprocess.Popen([CONVERT], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        found = self.xdotool("search", "--sync", "--name", TITLE).split()
        self.assertTrue(found, "no window")
        self.window = found[0]
        geometry = self.xdotool("getwindowgeometry", self.window)
        size = geometry.split("Geometry:")[1].split()[0]
        width, height = (int(v) for v in size.split("x"))
        self.scale = width // 640
        self.assertGreaterEqual(self.scale, 1)
        self.assertEqual((width, height), (640 * self.scale, 480 * self.scale))
        time.sleep(0.5)

        self.click(20, 98)    # input chooser, line 2: PIC.BMP (after "..")
        self.click(180, 98)   # output chooser: the same name
        self.click(164, 244)  # GIF
        self.click(484, 114)  # " 256"
        self.click(430, 10)   # CONVERT
        out = os.path.join(self.dir, "PIC.GIF")
        self.assertTrue(self.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) > 0), "no PIC.GIF")
        time.sleep(0.5)

        w, h, pixels = pil_rgb(out)
        self.assertEqual((w, h), (13, 7))
        for i, (r, g, b) in enumerate(pixels):
            want = source.getpixel((i % 13, i // 13))
            self.assertTrue(abs(r - want[0]) < 40 and abs(g - want[1]) < 40 and abs(b - want[2]) < 40,
                            "pixel %d: %s for %s" % (i, (r, g, b), want))
        self.assertEqual([n for n in os.listdir(self.dir) if n.lower().startswith("c2.$$") or n.startswith(".")], [])

        # The same 256 colours as PNG (every pixel kept) and as JPEG, renamed by their buttons.
        gif = pixels
        for x, y, name in ((164, 364, "PIC.PNG"), (164, 384, "PIC.JPG")):
            self.click(x, y)
            self.click(430, 10)  # CONVERT
            out = os.path.join(self.dir, name)
            self.assertTrue(self.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) > 0), "no " + name)
            time.sleep(0.5)
            w, h, pixels = pil_rgb(out)
            self.assertEqual((w, h), (13, 7))
            if name == "PIC.PNG":
                self.assertEqual(pixels, gif)
            else:  # within 2 of libjpeg's picture of the same pixels at the writer's settings
                from PIL import Image
                im = Image.new("RGB", (13, 7))
                im.putdata(gif)
                encoded = io.BytesIO()
                im.save(encoded, "JPEG", quality=90, subsampling=2)
                reference = list(Image.open(io.BytesIO(encoded.getvalue())).convert("RGB").getdata())
                self.assertTrue(all(abs(a - b) <= 2 for p, q in zip(pixels, reference) for a, b in zip(p, q)))

        # The screenshot: the window's picture at its scale, the panel telling the input's size.
        shot = os.path.join(BUILD_DIR, "window-screenshot.png")
        subprocess.run([IMPORT, "-display", self.display, "-window", self.window, shot], check=True, timeout=30)
        from PIL import Image
        im = Image.open(shot).convert("RGB")
        self.assertEqual(im.size, (640 * self.scale, 480 * self.scale))
        s = self.scale

        def logical(x, y):
            return im.getpixel((x * s + s // 2, y * s + s // 2))
        self.assertEqual(logical(0, 479), (255, 255, 255))  # the white form
        self.assertEqual(logical(10, 100), (170, 170, 170))  # the chooser's grey face
        # "13" on the panel's Width line: the digit's glyph has black pixels, the cell around them white.
        cell = [logical(65 + dx, 214 + dy) for dx in range(16) for dy in range(8)]
        self.assertIn((0, 0, 0), cell)
        self.assertIn((255, 255, 255), cell)

        self.xdotool("key", "--window", self.window, "x")
        time.sleep(0.7)
        self.assertIsNone(self.program.poll(), "a small x must not leave")
        self.xdotool("key", "--window", self.window, "shift+x")
        status = self.program.wait(timeout=15)
        self.assertEqual(status, 0, self.program.stderr.read().decode(errors="replace")[-2000:])

    def test_without_a_display_it_says_so_and_fails(self):
        # Without XDG_RUNTIME_DIR the Wayland library has its own complaint to make; it must
        # not reach the console, which gets one line of its own on how to convert instead.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        env["ASAN_OPTIONS"] = QUIET_LEAKS
        p = subprocess.run([CONVERT], cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.stdout, b"This program requires VGA graphics.\n")
        self.assertEqual(p.stderr, b"To convert without a display: imagetools-convert infile outfile [options] "
                                   b"(imagetools-convert -h for the options)\n")
        self.assertEqual(p.returncode, 1)


if __name__ == "__main__":
    unittest.main()
