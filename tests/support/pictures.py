"""Fixture pictures and a test base for conversions checked against independent tools."""
import os

from e2e import ScratchTest, run_convert


def picture(w, h, colours):
    """An asymmetric w x h picture of at most `colours` distinct colours (black and white
    for 2): returns (palette, indexes row by row, top row first)."""
    if colours == 2:
        palette = [(0, 0, 0), (255, 255, 255)]
    else:
        palette = [((i * 67 + 13) % 256, (i * 151 + 40) % 256, (i * 29 + 200) % 256) for i in range(colours)]
    indexes = [(x * 7 + y * 3 + (x * y) % 5 + (y // 2) * x) % colours for y in range(h) for x in range(w)]
    return palette, indexes


def pixels_of(w, h, colours):
    """(w, h, [(r, g, b) ...]) of picture()."""
    palette, indexes = picture(w, h, colours)
    return w, h, [palette[i] for i in indexes]


def ppm_bytes(w, h, px):
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(p) for p in px)


def read(path, n=-1):
    with open(path, "rb") as f:
        return f.read(n)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def created_name(args, out):
    """The name a new output out takes: the one typed, when it is out in another case."""
    return args[1] if len(args) > 1 and args[1].lower() == out.lower() else out


class ConversionTest(ScratchTest):
    def convert_ok(self, args, out):
        """Runs convert with args; it must succeed, leave no work file and write out (the
        output as typed when out spells it in another case: the program creates it under
        the name typed). Returns the output's path."""
        result = self.path(created_name(args, out))
        if os.path.exists(result):
            os.remove(result)
        status, text, _ = run_convert(args, self.dir)
        self.assertEqual(status, 0, text.decode(errors="replace"))
        self.assertNotIn(b"Error", text)
        self.assertNoWorkFiles()
        self.assertTrue(os.path.exists(result), "no output")
        return result

    def refused(self, args, out, message):
        """Runs convert with args; it must fail with message and leave nothing behind."""
        out = created_name(args, out)
        if os.path.exists(self.path(out)):
            os.remove(self.path(out))
        status, text, _ = run_convert(args, self.dir)
        self.assertEqual(status, 1, text.decode(errors="replace"))
        self.assertIn(message.encode(), text)
        self.assertFalse(os.path.exists(self.path(out)), "a failed run left its output")
        self.assertNoWorkFiles()
