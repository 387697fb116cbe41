"""The interactive program in a real window for the end-to-end tests: whether this machine
can show one, a private X server (Xvfb) on a display number it picks itself, the program
started in it, xdotool for the user's hands, screenshots with ImageMagick's import, and the
program's own 8x8 font to read texts off them."""
import ctypes
import io
import os
import random
import re
import signal
import string
import subprocess
import tempfile
import time

from e2e import CONVERT

XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"
IMPORT = "/usr/bin/import"
TITLE = "convert 1.0"
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The display libraries keep some memory to the end; a sanitizer build is not to call that a
# leak, and a sanitizer report must still not pass for the program's own status.
QUIET_LEAKS = "exitcode=86:detect_leaks=0"

# The standard VGA colours the screen uses.
BLACK = (0, 0, 0)
RED = (170, 0, 0)
GREY = (170, 170, 170)
LIGHT_BLUE = (85, 85, 255)
MAGENTA = (255, 85, 255)
YELLOW = (255, 255, 85)
WHITE = (255, 255, 255)


def window_missing():
    """None when this machine can run the window tests, otherwise what it lacks."""
    tools = [t for t in (XVFB, XDOTOOL, IMPORT) if not os.access(t, os.X_OK)]
    if tools:
        return "needs " + ", ".join(tools) + " (scripts/install-deps.sh)"
    try:
        with open(CONVERT, "rb") as f:
            built_with_sdl = b"libSDL2-2.0.so.0" in f.read()  # the library it loads when a window opens
    except OSError:
        return "no program at " + CONVERT
    if not built_with_sdl:
        return "the program was built without SDL2 (libsdl2-dev missing at build time)"
    try:
        ctypes.CDLL("libSDL2-2.0.so.0")
    except OSError:
        return "the SDL2 runtime library is not installed"
    return None


class XServer:
    """A private Xvfb; it chooses a free display number and tells it (-displayfd)."""

    def __init__(self, screen="1920x1080x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen([XVFB, "-displayfd", str(write_end), "-screen", "0", screen,
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.strip().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def short_scratch():
    """A directory whose whole path DOS could hold (8-character names): in the system's
    temporary directory when its path is one, otherwise in /tmp."""
    where = tempfile.gettempdir()
    if not re.fullmatch(r"(/[A-Za-z0-9_~-]{1,8}(\.[A-Za-z0-9_~-]{1,3})?)+", where):
        where = "/tmp"
    for _ in range(100):
        name = os.path.join(where, "CW") + "".join(random.choice(string.ascii_uppercase + string.digits) for _ in range(6))
        try:
            os.mkdir(name)
            return name
        except FileExistsError:
            continue
    raise RuntimeError("no scratch directory")


def wait_for(condition, seconds=60, step=0.05):
    """Polls until condition() is true; the last value it gave."""
    end = time.time() + seconds
    while True:
        value = condition()
        if value or time.time() > end:
            return value
        time.sleep(step)


def _glyphs():
    """The program's own font: code -> 8 rows of 8 booleans."""
    path = os.path.join(SOURCE_DIR, "convert", "platform", "font8x8_ascii.inc")
    with open(path) as f:
        text = f.read()
    glyphs = {}
    for code, rows in re.findall(r"\{\s*('(?:\\.|[^'\\])'|\d+)\s*,((?:\s*\"[.#]{8}\")+)\s*\}", text):
        key = int(code) if code.isdigit() else ord(code[1:-1].encode().decode("unicode_escape"))
        art = "".join(re.findall(r"\"([.#]{8})\"", rows))
        glyphs[key] = [[art[r * 8 + c] == "#" for c in range(8)] for r in range(8)]
    return glyphs


GLYPHS = _glyphs()


class Screenshot:
    """The window's picture, read in the program's logical pixels."""

    def __init__(self, image, scale):
        self.image = image
        self.scale = scale

    def at(self, x, y):
        s = self.scale
        return self.image.getpixel((x * s + s // 2, y * s + s // 2))

    def count(self, x1, y1, x2, y2, colour):
        """Logical pixels of the rectangle (inclusive) in the colour."""
        return sum(self.at(x, y) == colour for x in range(x1, x2 + 1) for y in range(y1, y2 + 1))

    def text_mismatches(self, x, y, text, ink, paper):
        """Pixels that differ from text drawn at (x, y) at size 1 in ink on paper."""
        wrong = 0
        for i, ch in enumerate(text):
            rows = GLYPHS[ord(ch)]
            for r in range(8):
                for c in range(8):
                    if self.at(x + 8 * i + c, y + r) != (ink if rows[r][c] else paper):
                        wrong += 1
        return wrong

    def read_text(self, x, y, cells, ink):
        """The characters of a line of text at (x, y): each cell matched against the font."""
        out = ""
        for i in range(cells):
            lit = [[self.at(x + 8 * i + c, y + r) == ink for c in range(8)] for r in range(8)]
            found = [chr(k) for k, rows in GLYPHS.items() if rows == lit and 32 <= k < 127]
            out += found[0] if found else "?"
        return out.rstrip()


def box_text_mismatches(shot, text):
    """How far the screen is from a message box with this text in the middle of it."""
    left = (640 - 8 * len(text) - 8) // 2
    top = (480 - 8 - 8) // 2
    return shot.text_mismatches(left + 4, top + 4, text, RED, GREY)


def status_text(shot):
    """The status line at the bottom left (light magenta on white)."""
    return shot.read_text(5, 404, 23, MAGENTA)


class Program:
    """build/convert started without arguments in its window on a private X server."""

    def __init__(self, cwd, server):
        self.server = server
        self.env = dict(os.environ, DISPLAY=server.display, ASAN_OPTIONS=QUIET_LEAKS)
        self.process = subprocess.Popen([CONVERT], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        found = self.xdotool("search", "--sync", "--name", TITLE, timeout=120).split()
        if not found:
            raise AssertionError("no window")
        self.window = found[0]
        geometry = self.xdotool("getwindowgeometry", self.window)
        size = geometry.split("Geometry:")[1].split()[0]
        self.width, self.height = (int(v) for v in size.split("x"))
        self.scale = max(1, self.width // 640)
        # Keys go to the window that has the focus; there is no window manager to give it.
        self.xdotool("windowfocus", "--sync", self.window)
        # The main screen is up once its title has been presented.
        if not wait_for(lambda: self.shot().at(10, 3) == GREY, 60):
            raise AssertionError("the main screen did not appear")

    def xdotool(self, *args, timeout=60):
        return subprocess.run([XDOTOOL] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout).stdout.decode()

    def point(self, x, y):
        """Window coordinates of the middle of logical pixel (x, y)."""
        s = self.scale
        return str(x * s + s // 2), str(y * s + s // 2)

    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.window, *self.point(x, y))

    def click(self, x, y):
        """A left click on the logical pixel (x, y); then the pointer goes to the white corner
        at the bottom right, so that the arrow hides nothing a screenshot looks at."""
        self.xdotool("mousemove", "--window", self.window, *self.point(x, y), "click", "1",
                     "mousemove", "--window", self.window, *self.point(632, 470))

    def key(self, *keys):
        self.xdotool("key", *keys)

    def shot(self):
        from PIL import Image
        png = subprocess.run([IMPORT, "-display", self.server.display, "-window", self.window, "png:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        try:
            return Screenshot(Image.open(io.BytesIO(png)).convert("RGB"), self.scale)
        except Exception:  # the window went away meanwhile: nothing to look at
            return Screenshot(Image.new("RGB", (self.width, self.height), (1, 2, 3)), self.scale)

    def wait_for_shot(self, condition, seconds=60):
        """The first screenshot for which condition(shot) holds, or None."""
        found = []

        def look():
            s = self.shot()
            if condition(s):
                found.append(s)
                return True
            return False
        wait_for(look, seconds, step=0.02)
        return found[0] if found else None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
