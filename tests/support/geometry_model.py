"""The geometry stages as an independent model: clip and pad, nearest-neighbour resize,
quarter and half turns and mirrors, in the order a run applies them."""
import struct
from fractions import Fraction


class Picture:
    def __init__(self, w, h, px):
        self.w, self.h, self.px = w, h, list(px)

    def at(self, x, y):
        return self.px[y * self.w + x]

    @staticmethod
    def build(w, h, f):
        return Picture(w, h, [f(x, y) for y in range(h) for x in range(w)])


def clip_pad(p, x, y, w, h, fill=(0, 0, 0)):
    """The clip/pad rule: a size above the image's pads, a rectangle inside it clips."""
    if x > 0 and y > 0 and w == 0 and h == 0:
        w, h = p.w - x, p.h - y
    if w > p.w or h > p.h:
        if w <= 0 or h <= 0:
            return p
        def pad(cx, cy):
            sx, sy = cx - x, cy - y
            return p.at(sx, sy) if 0 <= sx < p.w and 0 <= sy < p.h else fill
        return Picture.build(w, h, pad)
    if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > p.w or y + h > p.h:
        return p
    return Picture.build(w, h, lambda cx, cy: p.at(cx + x, cy + y))


def nearest(k, n, m):
    """Source index of output index k, sizes n -> m: k (n - 1) / (m - 1) rounded, halves up."""
    return int(Fraction(k * (n - 1), m - 1) + Fraction(1, 2))


def resize(p, w, h):
    if w <= 1 or h <= 1:
        return p
    return Picture.build(w, h, lambda x, y: p.at(nearest(x, p.w, w), nearest(y, p.h, h)))


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def resize_single(p, w, h):
    """resize() as the program computes it: scales rounded to single precision, columns by
    repeated single-precision addition from 0.5, rows by truncating scale x row + 0.5."""
    if w <= 1 or h <= 1:
        return p
    sx, sy = f32((p.w - 1.0) / (w - 1.0)), f32((p.h - 1.0) / (h - 1.0))
    columns, at = [], f32(0.5)
    for _ in range(w):
        columns.append(min(int(at), p.w - 1))
        at = f32(at + sx)
    rows = [min(int(sy * j + 0.5), p.h - 1) for j in range(h)]
    return Picture.build(w, h, lambda x, y: p.at(columns[x], rows[y]))


def rotate(p, angle):
    if angle == 90:
        return Picture.build(p.h, p.w, lambda x, y: p.at(y, p.h - 1 - x))
    if angle == 270:
        return Picture.build(p.h, p.w, lambda x, y: p.at(p.w - 1 - y, x))
    if angle == 180:
        return Picture.build(p.w, p.h, lambda x, y: p.at(p.w - 1 - x, p.h - 1 - y))
    return p


def mirror(p, axis):
    if axis == "LEFT-RIGHT":
        return Picture.build(p.w, p.h, lambda x, y: p.at(p.w - 1 - x, y))
    if axis == "TOP-BOTTOM":
        return Picture.build(p.w, p.h, lambda x, y: p.at(x, p.h - 1 - y))
    return p


def expected(p, args, fill=(0, 0, 0), single=False):
    """The picture a run with these options gives, in the order the stages run; a pad fills
    with palette index 0, whose colour is fill. single: resize in single precision."""
    scale = resize_single if single else resize
    clip, size, angle, axes = (0, 0, 0, 0), None, 0, set()
    words = [a.upper() for a in args]
    for i, word in enumerate(words):
        if word in ("CLIP", "PAD"):
            clip = tuple(int(v) for v in words[i + 1:i + 5])
        elif word == "RESIZE":
            size = (int(words[i + 1]), int(words[i + 2]))
        elif word == "ROTATE":
            angle = int(words[i + 1])
        elif word == "MIRROR":
            axes.add(words[i + 1])
    p = clip_pad(p, *clip, fill=fill)
    early = size is not None and size[0] * size[1] < p.w * p.h
    if early:
        p = scale(p, *size)
    # Only one flip is made, and left-right wins.
    p = mirror(rotate(p, angle), "LEFT-RIGHT" if "LEFT-RIGHT" in axes else "TOP-BOTTOM" if axes else None)
    if size is not None and not early:
        p = scale(p, *size)
    return p
