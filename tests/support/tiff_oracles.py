"""The readings of a TIFF file by the independent tools that count (tifftopnm, ImageMagick 6,
PIL), each as (width, height, [(r, g, b) ...]) with samples wider than 8 bits taken by their
top byte, and the rule that judges the converter's picture against them: equal to one of
them, or for JPEG-compressed files within 2 in every channel with a mean difference of at
most 0.5."""
import subprocess
import sys

from e2e import MAGICK, parse_pnm

JPEG_COMPRESSIONS = (6, 7)


def pnm_pixels(data):
    """(w, h, pixels) of P4/P5/P6 data; samples above 8 bits by their top byte, other
    maxima scaled to 255 by rounding."""
    if data[:2] == b"P4":
        data = subprocess.run(["ppmtoppm"], input=data, stdout=subprocess.PIPE, check=True).stdout
    w, h, maxval, channels, _ = parse_pnm(data)
    wide = maxval > 255
    n = w * h * channels * (2 if wide else 1)
    raw = data[len(data) - n:]
    if wide:
        values = [raw[2 * i] << 8 | raw[2 * i + 1] for i in range(w * h * channels)]
        scale = (lambda v: v >> 8) if maxval == 65535 else (lambda v: round(v * 255 / maxval))
    else:
        values = list(raw)
        scale = (lambda v: v) if maxval == 255 else (lambda v: round(v * 255 / maxval))
    if channels == 3:
        return w, h, [tuple(scale(values[3 * k + c]) for c in range(3)) for k in range(w * h)]
    return w, h, [(scale(v),) * 3 for v in values]


def netpbm_reading(path):
    p = subprocess.run(["tifftopnm", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # An all-black picture after a decoding failure is no reading.
    if p.returncode != 0 or b"not implemented" in p.stderr or b"Not enough data" in p.stderr or not p.stdout:
        return None
    return pnm_pixels(p.stdout)


def magick_reading(path):
    p = subprocess.run([MAGICK, path + "[0]", "-alpha", "off", "-depth", "16", "ppm:-"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    return pnm_pixels(p.stdout) if p.returncode == 0 and p.stdout else None


# PIL's libtiff decoder may close a file descriptor twice, which breaks other threads'
# files: it runs in a process of its own, printing "w h" and the RGB bytes.
PIL_SCRIPT = """
import sys
from PIL import Image
with Image.open(sys.argv[1]) as im:
    if im.mode.startswith("I;16") and not im.mode.endswith("S"):
        data = bytes(v >> 8 for v in im.getdata() for _ in range(3))
    elif im.mode.startswith("I") or im.mode == "F":
        sys.exit(3)  # no 8-bit samples
    else:
        im = im.convert("RGB")
        data = im.tobytes()
    sys.stdout.buffer.write(b"%d %d\\n" % im.size + data)
"""


def pil_reading(path):
    p = subprocess.run([sys.executable, "-c", PIL_SCRIPT, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        return None
    head, data = p.stdout.split(b"\n", 1)
    w, h = map(int, head.split())
    return w, h, [tuple(data[3 * k:3 * k + 3]) for k in range(w * h)]


def tags_of(path):
    """{tag: first value} of the first directory, as tiffdump shows it."""
    p = subprocess.run(["tiffdump", "-m", "4", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tags = {}
    for line in p.stdout.decode(errors="replace").splitlines():
        if line.startswith("Directory") and tags:
            break
        if "(" in line and "<" in line:
            try:
                tag = int(line.split("(")[1].split(")")[0])
                tags.setdefault(tag, int(line.split("<")[1].split(">")[0].split()[0]))
            except ValueError:
                pass
    return tags


def readings(path):
    """{tool: reading} for every tool that reads the file."""
    tags = tags_of(path)
    found = {}
    for name, reader in (("netpbm", netpbm_reading), ("ImageMagick", magick_reading), ("PIL", pil_reading)):
        try:
            r = reader(path)
        except (ValueError, IndexError, ZeroDivisionError):  # a maximum of 0, or above 65535
            r = None
        if r and r[0] > 0 and r[1] > 0:
            found[name] = r
    # ImageMagick 6 leaves one-sample min-is-white at 2-7 and 10-14 bits uninverted.
    if "ImageMagick" in found and tags.get(262) == 0 and tags.get(277, 1) == 1 and \
            tags.get(258, 1) in (2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14):
        w, h, px = found["ImageMagick"]
        found["ImageMagick inverted"] = (w, h, [tuple(255 - v for v in p) for p in px])
    return found


def is_jpeg(path):
    return tags_of(path).get(259, 1) in JPEG_COMPRESSIONS


def difference(ours, theirs, jpeg):
    """None when ours counts as theirs, else what differs."""
    if ours[:2] != theirs[:2]:
        return "size %dx%d, theirs %dx%d" % (ours[0], ours[1], theirs[0], theirs[1])
    diffs = [max(abs(a - b) for a, b in zip(p, q)) for p, q in zip(ours[2], theirs[2])]
    if jpeg:
        total = sum(abs(a - b) for p, q in zip(ours[2], theirs[2]) for a, b in zip(p, q))
        mean = total / (3.0 * len(diffs))
        return None if max(diffs) <= 2 and mean <= 0.5 else "max %d, mean %.2f" % (max(diffs), mean)
    wrong = sum(1 for d in diffs if d)
    return "%d of %d pixels differ (up to %d)" % (wrong, len(diffs), max(diffs)) if wrong else None


def judge(ours, found, jpeg):
    """None when ours equals one counted reading, else a line naming each difference."""
    problems = []
    for name, theirs in found.items():
        d = difference(ours, theirs, jpeg)
        if d is None:
            return None
        problems.append("%s: %s" % (name, d))
    return "; ".join(problems) or "no reading"
