"""Files other programs wrote, when a folder of them is on this machine (REAL_FILES, by
default ../shared/cases/real beside the repository, with a MANIFEST.tsv naming them): every one goes through
build/convert into a 24-bit BMP and into its own format. Each run ends in time with exit
status 0 and an image, or status 1 with a message, never a crash, and leaves no work file
and no partial output. Where netpbm reads the file, the 24-bit BMP must show its pixels
(for BMPs with bit masks, which netpbm does not take from a 40-byte header, ImageMagick's),
and a quarter turn with a mirror the same pixels transposed, except where this program's
rules read the file otherwise (different_by_rule). A TIFF that netpbm, ImageMagick or PIL
reads must give one of their readings (tiff_oracles)."""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from e2e import CONVERT, REAL_FILES, REAL_FILES_MISSING, magick_rgb, netpbm_rgb
from tiff_oracles import is_jpeg, judge, readings

ROOT = REAL_FILES
MANIFEST = os.path.join(ROOT, "MANIFEST.tsv")
EXTENSIONS = {"bmp": "BMP", "gif": "GIF", "iff": "LBM", "ilbm": "LBM", "lbm": "LBM", "pbm": "LBM", "pcx": "PCX",
              "tga": "TGA", "tif": "TIF", "tiff": "TIF"}
DECODERS = {"BMP": "bmptopnm", "GIF": "giftopnm", "LBM": "ilbmtoppm", "PCX": "pcxtoppm", "TGA": "tgatoppm",
            "TIF": "tifftopnm"}
MESSAGES = ("Error in Input File", "Unsupported Input Bit Depth", "CGA Not Supported", "TGA Compression Not Supported",
            "TIF Compression Not Supported.", "Insufficient Base Memory", "Image Too Wide to Convert",
            "16 and 32 bit images can only be written as BMP", "Read Error", "24 bit GIFs are not supported",
            "24 bit LBMs are not supported", "Output bits must be 1, 4, 8, or 24")
TIME_LIMIT = 60
FIVE_BITS = "5-bit colour values: compared at 5 bits (decoders widen them differently)"
BMP_MASKS = "bit masks after a 40-byte header"
BMP16 = "5- and 6-bit channels of a 16-bit BMP: compared at their top 5 bits (decoders widen them differently)"


def manifest():
    with open(MANIFEST) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return [(r[0], r[1], r[2] if len(r) > 2 else "") for r in rows if r and r[0]]


def netpbm_reads(oracles, name):
    return oracles.get(name, "").startswith("ok")


def oracle_table():
    path = os.path.join(ROOT, "ORACLES.tsv")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return {r[0]: r[1] for r in rows if len(r) > 1}


def different_by_rule(data, ext):
    """Why this program's rules give other pixels than netpbm for this file, or None."""
    if ext == "BMP" and len(data) >= 30:
        bits = struct.unpack("<H", data[28:30])[0] if struct.unpack("<I", data[14:18])[0] >= 40 else \
            struct.unpack("<H", data[24:26])[0]
        if bits in (16, 32) and struct.unpack("<I", data[14:18])[0] == 40 and struct.unpack("<I", data[30:34])[0] == 3:
            return BMP_MASKS
        if bits == 16:
            return BMP16
        if bits == 1:
            return "a 1-bit image is black and white whatever its palette"
    if ext == "GIF" and len(data) >= 11 and (data[10] & 7) == 0:
        return "a 1-bit image is black and white whatever its palette"
    if ext == "TGA" and len(data) >= 18:
        if data[2] == 3 and not data[17] & 0x20:
            return "grey rows are taken in stored order"
        if data[1] == 1 and struct.unpack("<H", data[3:5])[0] != 0:
            return "the colour map is taken as stored from entry 0"
        if (data[1] == 1 and data[7] in (15, 16)) or (data[1] == 0 and data[16] in (15, 16)):
            return FIVE_BITS
    if ext == "PCX" and len(data) >= 66 and data[3] == 1 and data[65] == 1:
        return "a 1-bit image is black and white whatever its palette"
    if ext == "LBM" and b"BMHD" in data:
        at = data.index(b"BMHD") + 8
        if len(data) > at + 8 and data[at + 8] == 1:
            return "a 1-bit image is black and white whatever its palette"
        camg = data.find(b"CAMG")
        if b"PCHG" in data or (camg > 0 and struct.unpack(">I", data[camg + 8:camg + 12])[0] & 0x800):
            return "hold-and-modify and palette changes are not read"
    return None


def convert(src, ext, output, args, workdir):
    os.makedirs(workdir)
    name = "IN." + ext
    shutil.copy(src, os.path.join(workdir, name))
    try:
        p = subprocess.run([CONVERT, name, output] + args, cwd=workdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return "hang", "", []
    with open(src, "rb") as a, open(os.path.join(workdir, name), "rb") as b:
        changed = a.read() != b.read()
    left = sorted(n for n in os.listdir(workdir) if n != name) + (["(the input changed)"] if changed else [])
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace"), left


def check_transposed(src, ext, theirs, reduced, seen, workdir):
    status, text, left = convert(src, ext, "OUT.BMP", ["BITS", "24", "ROTATE", "90", "MIRROR", "LEFT-RIGHT"], workdir)
    if status != 0 or left != ["OUT.BMP"]:
        return "turned: status %s, left %s, said %r" % (status, left, text[-200:])
    w, h, px = theirs
    got = netpbm_rgb("bmptopnm", os.path.join(workdir, "OUT.BMP"))
    if got[:2] != (h, w):
        return "turned: size %dx%d, expected %dx%d" % (got[0], got[1], h, w)
    expected = seen([px[c * w + r] for r in range(w) for c in range(h)])
    wrong = sum(1 for a, b in zip(reduced(got[2]), expected) if a != b)
    return "turned: %d of %d pixels differ from the oracle's, transposed" % (wrong, w * h) if wrong else None


def check_tiff(src, ours, workdir):
    """(problem, outcome): a TIFF that netpbm, ImageMagick or PIL reads must give one of their
    pictures (JPEG within its tolerance), also transposed."""
    found = readings(src)
    if not found:
        return None, "converted"
    jpeg = is_jpeg(src)
    problem = judge(ours, found, jpeg)
    if problem:
        return problem, None
    status, text, left = convert(src, "TIF", "OUT.BMP", ["BITS", "24", "ROTATE", "90", "MIRROR", "LEFT-RIGHT"], workdir)
    if status != 0 or left != ["OUT.BMP"]:
        return "turned: status %s, left %s, said %r" % (status, left, text[-200:]), None
    turned = {k: (h, w, [p[c * w + r] for r in range(w) for c in range(h)]) for k, (w, h, p) in found.items()}
    problem = judge(netpbm_rgb("bmptopnm", os.path.join(workdir, "OUT.BMP")), turned, jpeg)
    return ("turned: " + problem, None) if problem else (None, "pixels as a tool reads them")


def check(entry, oracles, root):
    name, fmt, _ = entry
    ext = EXTENSIONS.get(fmt.lower()) or EXTENSIONS.get(name.rsplit(".", 1)[-1].lower())
    if not ext:
        return name, "skipped", None
    src = os.path.join(ROOT, name)
    with open(src, "rb") as f:
        data = f.read()
    work = os.path.join(root, name.replace("/", "_"))
    outcome = []
    for label, output, args in (("bmp24", "OUT.BMP", ["BITS", "24"]), ("same", "OUT." + ext, [])):
        status, text, left = convert(src, ext, output, args, os.path.join(work, label))
        if status == "hang":
            return name, "no end within %d s (%s)" % (TIME_LIMIT, label), None
        if status not in (0, 1):
            return name, "status %s (%s): %s" % (status, label, text[-300:]), None
        if status == 1:
            if left or not any(m in text for m in MESSAGES):
                return name, "status 1 (%s) left %s, said %r" % (label, left, text[-200:]), None
            if ext == "TIF" and label == "bmp24" and readings(src):
                return name, "refused, but %s read it" % ", ".join(sorted(readings(src))), None
            outcome.append("refused: " + [m for m in MESSAGES if m in text][0])
            continue
        if left != [output]:
            return name, "status 0 (%s) left %s" % (label, left), None
        if label == "bmp24":
            try:
                ours = netpbm_rgb("bmptopnm", os.path.join(work, label, output))
            except AssertionError as e:
                return name, "our BMP does not decode: %s" % e, None
            if ext == "TIF":
                problem, said = check_tiff(src, ours, os.path.join(work, "turned"))
                if problem:
                    return name, problem, None
                outcome.append(said)
            elif netpbm_reads(oracles, name):
                rule = different_by_rule(data, ext)
                oracle = "ImageMagick" if rule == BMP_MASKS else "netpbm"
                try:
                    # netpbm takes no bit masks from a 40-byte header; ImageMagick does.
                    theirs = magick_rgb(src) if rule == BMP_MASKS else netpbm_rgb(DECODERS[ext], src)
                except AssertionError:
                    theirs = None
                top5 = lambda px: [tuple(v >> 3 for v in c) for c in px]
                reduced, seen = lambda px: px, lambda px: px
                if rule == FIVE_BITS:
                    reduced, seen = top5, lambda px: [tuple((v * 31 + 127) // 255 for v in c) for c in px]
                elif rule == BMP16 or (rule == BMP_MASKS and struct.unpack("<H", data[28:30])[0] == 16):
                    reduced, seen = top5, top5
                if rule in (FIVE_BITS, BMP16, BMP_MASKS):
                    rule = None
                if theirs and (ours[:2], reduced(ours[2])) == (theirs[:2], seen(theirs[2])):
                    # A quarter turn and a mirror (together a transposition) keep every colour.
                    problem = check_transposed(src, ext, theirs, reduced, seen, os.path.join(work, "turned"))
                    if problem:
                        return name, problem, None
                    outcome.append("pixels as " + oracle)
                elif theirs and not rule:
                    if ours[:2] != theirs[:2]:
                        return name, "size %dx%d, oracle %dx%d" % (ours[0], ours[1], theirs[0], theirs[1]), None
                    wrong = sum(1 for a, b in zip(reduced(ours[2]), seen(theirs[2])) if a != b)
                    return name, "%d of %d pixels differ from the oracle" % (wrong, len(ours[2])), None
                else:
                    outcome.append("differs by rule: %s" % rule if theirs else "converted")
            else:
                outcome.append("converted")
        else:
            outcome.append("own format written")
    shutil.rmtree(work, ignore_errors=True)
    return name, None, "; ".join(outcome)


@unittest.skipUnless(os.path.exists(MANIFEST), REAL_FILES_MISSING)
class RealFiles(unittest.TestCase):
    def test_every_real_file_converts_or_is_refused_with_a_message(self):
        root = tempfile.mkdtemp(prefix="imagetools-real-")
        oracles = oracle_table()
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
                results = list(pool.map(lambda e: check(e, oracles, root), manifest()))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if os.environ.get("REAL_FILES_VERBOSE"):
            for name, problem, outcome in results:
                print("%-40s %s" % (name, problem or outcome))
        counts = {}
        for _, problem, outcome in results:
            key = "unsound" if problem else (outcome or "").split(":")[0].split(";")[0]
            counts[key] = counts.get(key, 0) + 1
        print("\nREAL FILES: %d files; %s" % (len(results), ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
        problems = ["%s: %s" % (n, p) for n, p, _ in results if p]
        self.assertEqual(problems, [], "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
