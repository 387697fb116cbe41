"""Interoperability matrix: pictures from ImageMagick's built-in images (rose:, logo:,
wizard:, granite:, scaled down) and odd sizes (1x1, 5x3, 13x7), written by ImageMagick,
netpbm and libtiff in every variant a reader of ours takes, are converted by build/convert
into every output format at every depth that format takes. Each output is decoded by an
independent decoder (netpbm; for PBM-form IFF, the layout decoder below) and compared with
the colour rules' model: identical pixels where nothing is lost, the palette rules where
colours are reduced. Refused depths and refused input variants are checked for their
messages. The matrix and its result are printed as a table.

With MATRIX_SHARD=k/n (CTest runs n such shards at once) only every n-th picture of a
variant, starting at the k-th, and every n-th refused input are checked; each shard keeps its
counts in BUILD_DIR/interop-matrix.d/, and `test_interop_matrix.py --join n` then writes the
whole table to BUILD_DIR/interop-matrix.txt, as a run without shards does."""
import concurrent.futures
import glob
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from colour_model import convert_colours
from e2e import BUILD_DIR, CONVERT, MAGICK, magick_rgb, netpbm_rgb, rgb_of_pnm
from geometry_model import Picture, expected as geometry_of
from variants import (GEOMETRY, GEOMETRY_IMAGES, GEOMETRY_OUTPUTS, GREY16, GREY256, PALETTE16, PALETTE216, REF_DEPTH,
                      REFUSED_INPUTS, VARIANTS, decode_pbm_form, first_colour, jpeg_components, jpeg_reference,
                      make_input, reduce, ref_fits, run,
                      write_pnm)

# Output cells: (format keyword, depth) the writers take, and the pairs they refuse.
OUTPUTS = [("BMP", 1), ("BMP", 4), ("BMP", 8), ("BMP", 24), ("GIF", 1), ("GIF", 4), ("GIF", 8),
           ("LBM", 1), ("LBM", 4), ("LBM", 8), ("PBM", 8), ("PCX", 1), ("PCX", 4), ("PCX", 8),
           ("PCX", 24), ("TGA", 8), ("TGA", 24), ("TIF", 1), ("TIF", 4), ("TIF", 8), ("TIF", 24), ("PNG", 1),
           ("PNG", 4), ("PNG", 8), ("PNG", 24), ("JPG", 1), ("JPG", 4), ("JPG", 8), ("JPG", 24)]
REFUSED = {("GIF", 24): "24 bit GIFs are not supported", ("LBM", 24): "24 bit LBMs are not supported",
           ("PBM", 1): "Only 256 color PBM files are supported", ("PBM", 4): "Only 256 color PBM files are supported",
           ("PBM", 24): "Only 256 color PBM files are supported", ("TGA", 1): "2 color TGAs are not supported",
           ("TGA", 4): "16 color TGAs are not supported"}
DECODERS = {"BMP": "bmptopnm", "GIF": "giftopnm", "LBM": "ilbmtoppm", "PCX": "pcxtoppm", "TGA": "tgatoppm",
            "TIF": "tifftopnm", "PNG": "pngtopnm", "JPG": "jpegtopnm"}
EXTENSIONS = {"BMP": "BMP", "GIF": "GIF", "LBM": "LBM", "PBM": "LBM", "PCX": "PCX", "TGA": "TGA", "TIF": "TIF",
              "PNG": "PNG", "JPG": "JPG"}

# Pictures: ImageMagick arguments that make the 24-bit original.
IMAGES = {
    "rose": ["rose:"],
    "logo": ["logo:", "-resize", "48x36!"],
    "wizard": ["wizard:", "-resize", "26x31!"],
    "granite": ["granite:", "-resize", "24x20!"],
    "1x1": ["rose:", "-resize", "1x1!"],
    "5x3": ["wizard:", "-resize", "5x3!"],
    "13x7": ["rose:", "-resize", "13x7!"],
}
SHARD_DIR = os.path.join(BUILD_DIR, "interop-matrix.d")
TABLE = os.path.join(BUILD_DIR, "interop-matrix.txt")


def shard():
    """(k, n) of MATRIX_SHARD=k/n, counting k from 1; (1, 1) without it."""
    text = os.environ.get("MATRIX_SHARD", "")
    if not text:
        return 1, 1
    k, n = (int(v) for v in text.split("/"))
    if not 1 <= k <= n:
        raise ValueError("MATRIX_SHARD %r: k must be 1..n" % text)
    return k, n


def mine(index):
    k, n = shard()
    return index % n == k - 1


def decode(fmt, path):
    if fmt == "PBM":
        return decode_pbm_form(path)
    return netpbm_rgb(DECODERS[fmt], path)


def convert_cell(input_path, fmt, bits, cell_dir, options=()):
    """Runs one conversion in a directory of its own; returns (status, console text, output path)."""
    os.makedirs(cell_dir)
    name = os.path.basename(input_path)
    os.link(input_path, os.path.join(cell_dir, name))
    status, text = run([CONVERT, name, "OUT", "OUTFILE", fmt, "BITS", str(bits)] + list(options), cell_dir)
    return status, text, os.path.join(cell_dir, "OUT." + EXTENSIONS[fmt])


class Cell:
    def __init__(self, variant, image, fmt, bits, order=0):
        self.variant, self.image, self.fmt, self.bits = variant, image, fmt, bits
        self.order = order  # the variant's place in the table
        self.problem = None


def check_cell(cell, input_path, source, width, src_bits, src_palette, root, index):
    status, text, out = convert_cell(input_path, cell.fmt, cell.bits, os.path.join(root, "c%d" % index))
    left = [n for n in os.listdir(os.path.dirname(out)) if n.upper().startswith("C2.$$") or n.startswith(".")]
    if left:
        return "work files left: %s" % left
    refused = REFUSED.get((cell.fmt, cell.bits))
    if refused:
        if status != 1 or refused not in text or os.path.exists(out):
            return "refused pair: status %d, %r" % (status, text.strip())
        return None
    if status != 0 or not os.path.exists(out):
        return "status %d: %r" % (status, text.strip())
    try:
        w, h, got = decode(cell.fmt, out)
    except AssertionError as e:
        return "decoder: %s" % str(e).strip()[:200]
    if (w, h) != (width, len(source) // width):
        return "size %dx%d" % (w, h)
    expected = convert_colours(source, width, src_bits, cell.bits, src_palette)
    if cell.fmt == "JPG":
        # Lossy: within 2 of what libjpeg makes of the expected pixels at the same settings.
        reference = jpeg_reference(expected, width, jpeg_components(out))
        worst = max(abs(a - b) for p, q in zip(got, reference) for a, b in zip(p, q))
        return None if worst <= 2 else "JPEG %d off the reference" % worst
    if got != expected:
        wrong = [i for i in range(len(got)) if got[i] != expected[i]]
        i = wrong[0]
        return "%d pixels differ, first (%d,%d): %s, expected %s" % (len(wrong), i % width, i // width,
                                                                        got[i], expected[i])
    return None


class InteropMatrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="imagetools-matrix-")
        cls.pictures = {}
        for name, args in IMAGES.items():
            ppm = subprocess.run([MAGICK] + args + ["-depth", "8", "ppm:-"], stdout=subprocess.PIPE, check=True).stdout
            w, h, px = rgb_of_pnm(ppm)
            cls.pictures[name] = (w, h, px)
            for ref in REF_DEPTH:
                if ref_fits(ref, w * h):
                    ext = {"bw": "pbm", "g8": "pgm", "g4": "pgm"}.get(ref, "ppm")
                    write_pnm(os.path.join(cls.root, "%s_%s.%s" % (name, ref, ext)), w, reduce(px, ref), ref)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_every_reader_variant_into_every_writer(self):
        jobs = []
        only = os.environ.get("MATRIX_ONLY", "")  # a part of the variant names to run, when debugging
        for vi, (variant, ext, ref, command, *options) in enumerate(VARIANTS):
            if only not in variant:
                continue
            for name, (w, h, px) in self.pictures.items():
                if not ref_fits(ref, w * h):
                    continue
                jobs.append((vi, variant, ext, ref, command, options, name, w, h, px))
        jobs = [job for i, job in enumerate(jobs) if mine(i)]
        cells = []

        def run_variant(job):
            vi, variant, ext, ref, command, options, name, w, h, px = job
            work = os.path.join(self.root, "v%d_%s" % (vi, name))
            results = []
            try:
                path = make_input(work, name, ref, ext, command, w, h)
            except AssertionError as e:
                return [(Cell((variant, ref), name, f, b, vi), str(e)) for f, b in OUTPUTS + list(REFUSED)]
            source = reduce(px, ref)
            if "5 bits" in options:
                # The values stored, from an independent decoder, as the reader widens them.
                stored = netpbm_rgb("tgatoppm", path)[2]
                source = [tuple((v * 31 + 127) // 255 << 3 for v in c) for c in stored]
            for layout in ("5-6-5 bits", "5-5-5 bits"):
                if layout in options:
                    # As above, from ImageMagick (netpbm takes no masks after a 40-byte
                    # header): a channel of n bits is v << (8 - n).
                    widths = [int(n) for n in layout.split()[0].split("-")]
                    stored = magick_rgb(path)[2]
                    source = [tuple(((v * ((1 << n) - 1) + 127) // 255) << (8 - n) for v, n in zip(c, widths))
                              for c in stored]
            if "lossy" in options:
                source = netpbm_rgb(DECODERS[ext], path)[2]
            src_bits = REF_DEPTH[ref]
            for option in options:
                if option.startswith("held "):
                    src_bits = int(option.split()[1])
            palette = {"g4": GREY16, "g8": GREY256, "p4": PALETTE16, "p8": PALETTE216}.get(ref)
            for k, (fmt, bits) in enumerate(OUTPUTS + sorted(REFUSED)):
                cell = Cell((variant, ref), name, fmt, bits, vi)
                results.append((cell, check_cell(cell, path, source, w, src_bits, palette, work, k)))
            shutil.rmtree(work, ignore_errors=True)
            return results

        workers = max(2, min(6, (os.cpu_count() or 2) // shard()[1]))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            for results in pool.map(run_variant, jobs):
                cells.extend(results)
        self.report(cells)
        failures = [(c, p) for c, p in cells if p]
        self.assertEqual(failures, [], "\n".join("%s %s %s -> %s %d: %s" % (c.variant[0], c.variant[1], c.image,
                                                                          c.fmt, c.bits, p) for c, p in failures[:40]))

    def test_four_bit_inputs_through_every_geometry_option(self):
        # A geometry stage widens a 4-bit image by copying its indexes: the picture keeps
        # its colours at 8 and 24 bits and its 16 indexes at 4 bits; 1 bit follows the
        # luminance rule. A pad fills with entry 0 of the file's palette.
        only = os.environ.get("MATRIX_ONLY", "")
        jobs = [(vi, variant, ext, ref, command, name)
                for vi, (variant, ext, ref, command, *options) in enumerate(VARIANTS)
                if REF_DEPTH[ref] == 4 and "held 8" not in options and only in variant for name in GEOMETRY_IMAGES
                if ref_fits(ref, self.pictures[name][0] * self.pictures[name][1])]
        self.assertTrue(jobs or only, "no 4-bit variants")

        def run_variant(job):
            vi, variant, ext, ref, command, name = job
            w, h, px = self.pictures[name]
            work = os.path.join(self.root, "g%d_%s" % (vi, name))
            label = ("%s %s" % (variant, ref), name)
            try:
                path = make_input(work, name, ref, ext, command, w, h)
            except AssertionError as e:
                return [(label + (g, b), str(e)) for g, _ in GEOMETRY for _, b in GEOMETRY_OUTPUTS]
            fill = first_colour(path, ext)
            source = Picture(w, h, reduce(px, ref))
            results = []
            for k, (geometry, options_of) in enumerate(GEOMETRY):
                options = options_of(w, h)
                want = geometry_of(source, options, fill=fill, single=True)
                for fmt, bits in GEOMETRY_OUTPUTS:
                    status, text, out = convert_cell(path, fmt, bits, os.path.join(work, "c%d_%d" % (k, bits)), options)
                    problem = None
                    if status != 0 or not os.path.exists(out):
                        problem = "status %d: %r" % (status, text.strip()[-200:])
                    else:
                        got = decode(fmt, out)
                        expected = want.px if bits > 1 else convert_colours(want.px, want.w, 8, 1)
                        if got[:2] != (want.w, want.h):
                            problem = "size %dx%d, expected %dx%d" % (got[0], got[1], want.w, want.h)
                        elif got[2] != expected:
                            wrong = [i for i in range(len(expected)) if got[2][i] != expected[i]]
                            problem = "%d pixels differ, first %s for %s" % (len(wrong), got[2][wrong[0]],
                                                                             expected[wrong[0]])
                    results.append((label + (geometry, bits), problem))
            shutil.rmtree(work, ignore_errors=True)
            return results

        cells = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
            for results in pool.map(run_variant, jobs):
                cells.extend(results)
        passed = sum(1 for _, p in cells if p is None)
        sys.stderr.write("\nGEOMETRY ON 4-BIT INPUTS: %d/%d cells passed (%d variants, %d options, depths %s)\n"
                         % (passed, len(cells), len(jobs), len(GEOMETRY), [b for _, b in GEOMETRY_OUTPUTS]))
        failures = [(c, p) for c, p in cells if p]
        self.assertEqual(failures, [], "\n".join("%s %s %s -> %d bits: %s" % (c + (p,)) for c, p in failures[:40]))

    def test_refused_input_variants_give_their_message(self):
        w, h, px = self.pictures["rose"]
        for i, (variant, ext, ref, command, message) in enumerate(REFUSED_INPUTS):
            if not mine(i):
                continue
            with self.subTest(variant=variant):
                work = os.path.join(self.root, "refused_" + variant.replace(" ", "_"))
                path = make_input(work, "rose", ref, ext, command, w, h)
                status, text, out = convert_cell(path, "BMP", 24, os.path.join(work, "cell"))
                self.assertEqual(status, 1, text)
                self.assertIn(message, text)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(os.path.dirname(out)) if n.upper().startswith("C2.$$") or n.startswith(".")], [])

    def report(self, cells):
        rows = {}
        for cell, problem in cells:
            order, row = rows.setdefault(cell.variant, (cell.order, {}))
            passed, total = row.get((cell.fmt, cell.bits), (0, 0))
            row[(cell.fmt, cell.bits)] = (passed + (problem is None), total + 1)
        table = [(order, variant, ref, row) for (variant, ref), (order, row) in rows.items()]
        if os.environ.get("MATRIX_ONLY"):  # a part of the matrix while debugging: printed only
            sys.stderr.write(format_table(table))
            return
        k, n = shard()
        if n == 1:
            write_table(table)
            return
        os.makedirs(SHARD_DIR, exist_ok=True)
        with open(os.path.join(SHARD_DIR, "shard-%dof%d.json" % (k, n)), "w") as f:
            json.dump([[order, variant, ref, [[fmt, bits, p, t] for (fmt, bits), (p, t) in row.items()]]
                       for order, variant, ref, row in table], f)
        sys.stderr.write(format_table(table))


def format_table(table):
    """The table of cells passed per input variant (rows, in the order of VARIANTS) and output."""
    columns = [(f, b) for f, b in OUTPUTS] + sorted(REFUSED)
    out = io.StringIO()
    head = "%-28s" % "input variant" + "".join("%7s" % ("%s%d%s" % (f[0:2], b, "x" if (f, b) in REFUSED else ""))
                                              for f, b in columns)
    out.write("\nInteroperability matrix (cells passed/total per output format and depth; x = refused pair)\n")
    out.write(head + "\n")
    passed = total = 0
    for _, variant, ref, row in sorted(table, key=lambda r: r[0]):
        line = "%-28s" % ("%s %s" % (variant, ref))
        for col in columns:
            p, t = row.get(col, (0, 0))
            line += "%7s" % ("%d/%d" % (p, t))
            passed, total = passed + p, total + t
        out.write(line + "\n")
    out.write("MATRIX: %d/%d cells passed\n" % (passed, total))
    return out.getvalue()


def write_table(table):
    text = format_table(table)
    sys.stderr.write(text)
    with open(TABLE, "w") as f:  # the whole table, for scripts/test.sh to show
        f.write(text)


def join(n):
    """Joins the counts of shards 1..n into the whole table; false when a shard left none."""
    rows = {}
    for k in range(1, n + 1):
        path = os.path.join(SHARD_DIR, "shard-%dof%d.json" % (k, n))
        if not os.path.exists(path):
            sys.stderr.write("interop matrix: shard %d of %d left no counts (%s)\n" % (k, n, path))
            return False
        with open(path) as f:
            for order, variant, ref, cells in json.load(f):
                _, row = rows.setdefault((variant, ref), (order, {}))
                for fmt, bits, p, t in cells:
                    old = row.get((fmt, bits), (0, 0))
                    row[(fmt, bits)] = (old[0] + p, old[1] + t)
    write_table([(order, variant, ref, row) for (variant, ref), (order, row) in rows.items()])
    return True


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--join":
        sys.exit(0 if join(int(sys.argv[2])) else 1)
    unittest.main()
