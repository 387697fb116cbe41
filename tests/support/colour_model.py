"""The colour rules of convert as an independent model: the VGA default palette, the
12-bit colour keys, the nearest-colour search, the optimised palette, Floyd-Steinberg
error diffusion, and what a depth change gives for each source and target depth."""

# The VGA BIOS default palette (6-bit values times 4): 16 standard colours, a grey ramp,
# nine runs of 24 hues (three intensities at three saturations), 8 blacks.
STANDARD = [(0, 0, 0), (0, 0, 168), (0, 168, 0), (0, 168, 168), (168, 0, 0), (168, 0, 168), (168, 84, 0),
            (168, 168, 168), (84, 84, 84), (84, 84, 252), (84, 252, 84), (84, 252, 252), (252, 84, 84),
            (252, 84, 252), (252, 252, 84), (252, 252, 252)]
RAMP = [0, 20, 32, 44, 56, 68, 80, 96, 112, 128, 144, 160, 180, 200, 224, 252]
LEVELS = [[0, 64, 124, 188, 252], [124, 156, 188, 220, 252], [180, 196, 216, 232, 252],
          [0, 28, 56, 84, 112], [56, 68, 84, 96, 112], [80, 88, 96, 104, 112],
          [0, 16, 32, 48, 64], [32, 40, 48, 56, 64], [44, 48, 52, 60, 64]]
HUES = [(0, 0, 4), (1, 0, 4), (2, 0, 4), (3, 0, 4), (4, 0, 4), (4, 0, 3), (4, 0, 2), (4, 0, 1),
        (4, 0, 0), (4, 1, 0), (4, 2, 0), (4, 3, 0), (4, 4, 0), (3, 4, 0), (2, 4, 0), (1, 4, 0),
        (0, 4, 0), (0, 4, 1), (0, 4, 2), (0, 4, 3), (0, 4, 4), (0, 3, 4), (0, 2, 4), (0, 1, 4)]
VGA = (STANDARD + [(v, v, v) for v in RAMP]
       + [tuple(LEVELS[run][level] for level in hue) for run in range(9) for hue in HUES] + [(0, 0, 0)] * 8)
assert len(VGA) == 256


def key_of(c):
    return ((c[0] >> 4) << 8) | ((c[1] >> 4) << 4) | (c[2] >> 4)


def nearest(target, palette):
    """Lowest index at the smallest sum of squared differences."""
    return min(range(len(palette)), key=lambda j: (sum((a - b) ** 2 for a, b in zip(target, palette[j])), j))


def key_colour(k, scale):
    return (scale * (k >> 8), scale * ((k >> 4) & 15), scale * (k & 15))


class Chooser:
    """Maps an (adjusted) colour to (value, colour it stands for) for one target."""

    def __init__(self, bits, palette, rule):
        self.bits, self.palette, self.rule, self.cache = bits, palette, rule, {}

    def __call__(self, c):
        if self.bits == 1:
            v = 1 if (5 * c[0] + 9 * c[1] + 2 * c[2]) // 16 >= 128 else 0
            return v, (255 * v,) * 3
        k = key_of(c)
        if k not in self.cache:
            r4, g4, b4 = k >> 8, (k >> 4) & 15, k & 15
            if self.rule == "grey8":
                v = 5 * r4 + 9 * g4 + 2 * b4
            elif self.rule == "grey4":
                v = (5 * r4 + 9 * g4 + 2 * b4) // 16
            elif self.rule == "vga8":
                v = nearest(key_colour(k, 17), VGA)
            else:
                v = nearest(key_colour(k, 16), self.palette)
            self.cache[k] = v
        v = self.cache[k]
        return v, self.palette[v]


def optimised_palette(pixels):
    count = [1] * 4096
    for p in pixels:
        count[key_of(p)] += 1
    keys = sorted(range(4096), key=lambda k: (-min(count[k], 65535), k))
    return [(0, 0, 0)] + [key_colour(k, 16) for k in keys[:254]] + [(255, 255, 255)]


def model(pixels, width, choose, dither):
    """The chosen colours of every pixel, with Floyd-Steinberg error diffusion when asked."""
    height = len(pixels) // width
    err = [[[0, 0, 0] for _ in range(width + 2)] for _ in range(height + 1)]
    out = []
    for y in range(height):
        for x in range(width):
            c = list(pixels[y * width + x])
            if dither:
                c = [min(255, max(0, c[i] + err[y][x + 1][i])) for i in range(3)]
            _, q = choose(tuple(c))
            out.append(tuple(q))
            if dither:
                for i in range(3):
                    e = c[i] - q[i]
                    share = lambda w: int(w * e / 16)  # toward zero
                    if x + 1 < width:
                        err[y][x + 2][i] += share(7)
                        err[y + 1][x + 2][i] += share(1)
                    if x > 0:
                        err[y + 1][x][i] += share(3)
                    err[y + 1][x + 1][i] += share(5)
    return out


def write_ppm(path, width, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, len(pixels) // width))
        f.write(bytes(v for p in pixels for v in p))


def flat_palette(palette, n=256):
    """A palette padded with black to n entries (entries a file does not give are zero)."""
    return (list(palette) + [(0, 0, 0)] * n)[:n]


def convert_colours(pixels, width, src_bits, out_bits, src_palette=None, kind="original", dither=False,
                    file_palette=None):
    """The colours of every pixel after converting an image of src_bits (whose palette as the
    reader holds it is src_palette, 256 entries, for 4 and 8 bits) to out_bits."""
    pixels = list(pixels)
    if out_bits == 24 or (out_bits >= src_bits and src_bits == 1):
        return pixels
    if out_bits == 1:
        return model(pixels, width, Chooser(1, None, None), dither)
    if out_bits == src_bits and kind in ("original", "optimize"):
        return pixels
    if src_bits == 4 and out_bits == 8 and kind == "original" and not dither:
        return pixels  # the indexes are copied, the palette kept
    if out_bits == 8:
        if kind == "gray":
            palette, rule = [(i, i, i) for i in range(256)], "grey8"
        elif kind == "vga":
            palette, rule = VGA, "vga8"
        elif kind == "file":
            palette, rule = flat_palette(file_palette), None
        elif src_bits == 24:
            palette, rule = optimised_palette(pixels), None
        else:
            palette, rule = flat_palette(src_palette), None
    else:
        if kind == "gray":
            palette, rule = [(17 * i,) * 3 for i in range(16)], "grey4"
        elif kind == "file":
            palette, rule = flat_palette(file_palette)[:16], None
        else:
            palette, rule = VGA[:16], None
    return model(pixels, width, Chooser(out_bits, palette, rule), dither)
