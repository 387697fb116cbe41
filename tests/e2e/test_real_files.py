"""Files other programs wrote, when a folder of them is on this machine (REAL_FILES, by
default ../shared/cases/real beside the repository, with a MANIFEST.tsv naming them): every one goes through
build/convert into a 24-bit BMP and into its own format. Each run ends in time with exit
status 0 and an image, or status 1 with a message, never a crash, and leaves no work file
and no partial output. Where netpbm reads the file, the 24-bit BMP must show its pixels
(for BMPs with bit masks, which netpbm does not take from a 40-byte header, ImageMagick's),
and a quarter turn with a mirror the same pixels transposed, except where this program's
rules read the file otherwise (different_by_rule). A BMP, PCX or TGA file that netpbm,
ImageMagick 6 or PIL reads must convert to a picture equal to one of their readings (the
readings shown wrong excepted; channels stored in fewer than 8 bits compared at their stored
precision); one that none of them reads is refused or read. A TIFF that netpbm, ImageMagick or PIL reads
must give one of their readings (tiff_oracles)."""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from e2e import CONVERT, MAGICK, REAL_FILES, REAL_FILES_MISSING, netpbm_rgb, magick_rgb, rgb_of_pnm, tool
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


def oracle_table(column=1):
    path = os.path.join(ROOT, "ORACLES.tsv")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return {r[0]: r[column] for r in rows if len(r) > column}


def iff_chunks(data):
    """[(identifier, data offset, size)] of the chunks of a FORM."""
    found, at = [], 12
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        found.append((data[at:at + 4], at + 8, size))
        at += 8 + size + (size & 1)
    return found


def changes_colours_by_line(data):
    """An ILBM whose palette changes from line to line: the converter may refuse it."""
    return any(cid in (b"PCHG", b"SHAM") for cid, _, _ in iff_chunks(data))


def unpacked_ilbm(data):
    """The same ILBM with its ByteRun1 BODY stored, decoded as one stream: ilbmtoppm refuses
    runs that cross the end of a row, and its reading of this file is the one that counts."""
    chunks = iff_chunks(data)
    bmhd = [c for c in chunks if c[0] == b"BMHD"]
    if data[8:12] != b"ILBM" or not bmhd or data[bmhd[0][1] + 10] != 1:
        return None
    parts = []
    for cid, at, size in chunks:
        piece = bytearray(data[at:at + size])
        if cid == b"BMHD":
            piece[10] = 0
        elif cid == b"BODY":
            out, i = bytearray(), 0
            while i < len(piece):
                n = piece[i]
                if n < 128:
                    out += piece[i + 1:i + 2 + n]
                    i += n + 2
                elif n > 128:
                    out += piece[i + 1:i + 2] * (257 - n)
                    i += 2
                else:
                    i += 1
            piece = out
        parts.append(cid + struct.pack(">I", len(piece)) + bytes(piece) + (b"\0" if len(piece) % 2 else b""))
    body = b"ILBM" + b"".join(parts)
    return b"FORM" + struct.pack(">I", len(body)) + body


def oracle_reading(src, ext, data, oracles, magick_oracles, workdir):
    """(reader, picture) of the common tool whose reading counts for a GIF or IFF file, or None:
    netpbm; for a GIF netpbm refuses, ImageMagick's first image; for an ILBM ilbmtoppm refuses
    only for runs across rows, its reading of the body unpacked."""
    name = os.path.relpath(src, ROOT)
    if netpbm_reads(oracles, name):
        return "netpbm", netpbm_rgb(DECODERS[ext], src)
    if ext == "GIF" and magick_oracles.get(name, "").startswith("ok"):
        return "ImageMagick", magick_rgb(src + "[0]")
    if ext == "LBM" and "ByteRun1" in oracles.get(name, ""):
        unpacked = unpacked_ilbm(data)
        if unpacked:
            path = os.path.join(workdir, "unpacked.iff")
            with open(path, "wb") as f:
                f.write(unpacked)
            return "ilbmtoppm of the body unpacked", netpbm_rgb("ilbmtoppm", path)
    return None


def different_by_rule(data, ext):
    """Why this program's rules give other pixels than netpbm for this file, or None."""
    return None


def counting_readings(src, ext, data):
    """The readings of a BMP, PCX or TGA file by netpbm, ImageMagick 6 and PIL that count,
    by tool; the readings shown wrong are left out."""
    readings = {}
    try:
        readings["netpbm"] = netpbm_rgb(DECODERS[ext], src)
    except AssertionError:
        pass
    try:
        orient = ["-auto-orient"] if ext == "TGA" else []
        readings["ImageMagick"] = rgb_of_pnm(tool([MAGICK, "%s:%s[0]" % (ext, src), "-alpha", "off"] + orient +
                                                  ["-depth", "8", "ppm:-"]))
    except AssertionError:
        pass
    try:
        from PIL import Image
        with Image.open(src) as im:
            rgb = im.convert("RGB")
            readings["PIL"] = (rgb.width, rgb.height, list(rgb.getdata()))
    except Exception:  # PIL refuses a file by any exception
        pass
    header = struct.unpack("<I", data[14:18])[0] if ext == "BMP" and len(data) >= 18 else 0
    if ext == "BMP" and header == 64:
        readings.pop("ImageMagick", None)  # its OS/2 2.x palette
    if ext == "BMP" and header >= 40 and len(data) >= 34 and struct.unpack("<I", data[30:34])[0] in (1, 2):
        readings.pop("PIL", None)  # its RLE deltas and spills
    if ext == "PCX" and len(data) >= 66 and data[65] == 1 and data[3] == 1:
        readings.pop("ImageMagick", None)  # index 0 always white
    if ext == "PCX" and len(data) >= 66 and data[65] == 1 and data[3] == 8 and "netpbm" not in readings:
        readings.pop("ImageMagick", None)  # its palette right after the raster
    if ext == "TGA" and len(data) >= 18 and data[1] == 1 and data[7] in (15, 16):
        readings.pop("PIL", None)  # its 5-bit colour maps
    return readings


def refusal_as_sound(ext, data, readings):
    """Why a refusal is as sound as the only readings there are, or None: PIL's grey for
    indexes beyond a BMP's short palette."""
    if ext != "BMP" or list(readings) != ["PIL"] or len(data) < 54 or struct.unpack("<I", data[14:18])[0] < 40:
        return None
    bits, used = struct.unpack("<H", data[28:30])[0], struct.unpack("<I", data[46:50])[0]
    if bits > 8 or not 0 < used < 1 << bits:
        return None
    at = 14 + struct.unpack("<I", data[14:18])[0]
    palette = {(data[at + 4 * i + 2], data[at + 4 * i + 1], data[at + 4 * i]) for i in range(used)}
    if any(c not in palette for c in readings["PIL"][2]):
        return "indexes beyond the palette, which PIL shows grey"
    return None


def stored_precision(ext, data):
    """The fewest bits a colour channel of the file holds, when fewer than 8."""
    if ext == "TGA" and len(data) >= 18 and ((data[1] == 1 and data[7] in (15, 16)) or
                                              (data[2] in (2, 10) and data[16] in (15, 16))):
        return 5
    if ext == "BMP" and len(data) >= 34 and struct.unpack("<I", data[14:18])[0] >= 40:
        bits = struct.unpack("<H", data[28:30])[0]
        if bits == 16 and struct.unpack("<I", data[30:34])[0] not in (3, 6):
            return 5
        if bits in (16, 32) and struct.unpack("<I", data[30:34])[0] in (3, 6) and len(data) >= 66:
            return min(8, *(bin(m).count("1") or 8 for m in struct.unpack("<3I", data[54:66])))
    return 8


def check_against_readings(src, ext, data, work, status, text):
    """None when the converter's 24-bit BMP of a BMP, PCX or TGA file equals a counting
    reading (or no tool reads the file), else what is wrong; also the outcome."""
    readings = counting_readings(src, ext, data)
    if not readings:
        return None, "no tool reads it: " + ("converted" if status == 0 else "refused")
    if status != 0:
        why = refusal_as_sound(ext, data, readings)
        if why:
            return None, "refused as soundly as read: " + why
        return "refused (%r) though %s read it" % (text[-120:], ", ".join(readings)), None
    ours = netpbm_rgb("bmptopnm", os.path.join(work, "bmp24", "OUT.BMP"))
    n = stored_precision(ext, data)
    reduced = (lambda px: [tuple(v >> (8 - n) for v in c) for c in px]) if n < 8 else (lambda px: px)
    for name, theirs in readings.items():
        if ours[:2] == theirs[:2] and reduced(ours[2]) == reduced(theirs[2]):
            problem = check_transposed(src, ext, theirs, reduced, reduced, os.path.join(work, "turned"))
            return problem, "pixels as " + name
    wrong = {name: (sum(1 for a, b in zip(reduced(ours[2]), reduced(t[2])) if a != b) if ours[:2] == t[:2]
                    else "size %dx%d" % t[:2]) for name, t in readings.items()}
    return "%dx%d matches no reading (differences: %s)" % (ours[0], ours[1], wrong), None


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


def check_gif_or_iff(name, src, ext, data, oracles, magick_oracles, work):
    """Every GIF and IFF file a common tool reads converts to exactly its reading; one none
    reads is refused. An ILBM with line-by-line palette changes may be refused."""
    os.makedirs(work)
    reading = oracle_reading(src, ext, data, oracles, magick_oracles, work)
    status, text, left = convert(src, ext, "OUT.BMP", ["BITS", "24"], os.path.join(work, "bmp24"))
    if status not in (0, 1):
        return "status %s: %s" % (status, text[-300:]), None
    if status == 1:
        if left or not any(m in text for m in MESSAGES):
            return "status 1 left %s, said %r" % (left, text[-200:]), None
        message = [m for m in MESSAGES if m in text][0]
        if reading and not (ext == "LBM" and changes_colours_by_line(data)):
            return "refused (%s), but %s reads it" % (message, reading[0]), None
        return None, "refused: " + message
    if left != ["OUT.BMP"]:
        return "status 0 left %s" % left, None
    if not reading:
        return "converted a file no common tool reads", None
    ours = netpbm_rgb("bmptopnm", os.path.join(work, "bmp24", "OUT.BMP"))
    theirs = reading[1]
    if ours[:2] != theirs[:2]:
        return "size %dx%d, %s %dx%d" % (ours[0], ours[1], reading[0], theirs[0], theirs[1]), None
    wrong = sum(1 for a, b in zip(ours[2], theirs[2]) if a != b)
    if wrong:
        return "%d of %d pixels differ from %s's reading" % (wrong, len(ours[2]), reading[0]), None
    problem = check_transposed(src, ext, theirs, lambda px: px, lambda px: px, os.path.join(work, "turned"))
    if problem:
        return problem, None
    status, text, left = convert(src, ext, "OUT." + ext, [], os.path.join(work, "same"))
    if status != 0 and not (status == 1 and not left and "24 bit" in text):
        return "into its own format: status %s, left %s, said %r" % (status, left, text[-200:]), None
    return None, "pixels as " + reading[0]


def check(entry, oracles, root, magick_oracles=None):
    name, fmt, _ = entry
    ext = EXTENSIONS.get(fmt.lower()) or EXTENSIONS.get(name.rsplit(".", 1)[-1].lower())
    if not ext:
        return name, "skipped", None
    src = os.path.join(ROOT, name)
    with open(src, "rb") as f:
        data = f.read()
    work = os.path.join(root, name.replace("/", "_"))
    if ext in ("GIF", "LBM"):
        problem, outcome = check_gif_or_iff(name, src, ext, data, oracles, magick_oracles or {}, work)
        if not problem:
            shutil.rmtree(work, ignore_errors=True)
        return name, problem, outcome
    outcome = []
    for label, output, args in (("bmp24", "OUT.BMP", ["BITS", "24"]), ("same", "OUT." + ext, [])):
        status, text, left = convert(src, ext, output, args, os.path.join(work, label))
        if status == "hang":
            return name, "no end within %d s (%s)" % (TIME_LIMIT, label), None
        if status not in (0, 1):
            return name, "status %s (%s): %s" % (status, label, text[-300:]), None
        if label == "bmp24" and ext in ("BMP", "PCX", "TGA"):
            if status == 0 and left != [output]:
                return name, "status 0 (%s) left %s" % (label, left), None
            if status == 1 and (left or not any(m in text for m in MESSAGES)):
                return name, "status 1 (%s) left %s, said %r" % (label, left, text[-200:]), None
            problem, result = check_against_readings(src, ext, data, work, status, text)
            if problem:
                return name, problem, None
            outcome.append(result)
            continue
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
        oracles, magick_oracles = oracle_table(1), oracle_table(2)
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
                results = list(pool.map(lambda e: check(e, oracles, root, magick_oracles), manifest()))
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
