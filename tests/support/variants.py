"""Input files of every variant the readers take, made by independent tools (ImageMagick,
netpbm, libtiff) from reduced forms of a picture, and a decoder of PBM-form IFF files by
their layout (no installed tool reads every such file correctly)."""
import os
import struct
import subprocess
import sys

from e2e import MAGICK

# Reduced forms of each picture ("ref"), made here: black and white, 16 colours, 216
# colours (component values multiples of 16, so that widening a palette image is exact),
# 16 and 256 greys. A palette form is made only of pictures that can show all its colours.
PALETTE16 = [(0, 0, 0), (240, 240, 240), (128, 0, 0), (0, 128, 0), (0, 0, 128), (128, 128, 0), (128, 0, 128),
             (0, 128, 128), (192, 192, 192), (128, 128, 128), (240, 0, 0), (0, 240, 0), (0, 0, 240),
             (240, 240, 0), (240, 0, 240), (0, 240, 240)]
PALETTE216 = [(48 * r, 48 * g, 48 * b) for r in range(6) for g in range(6) for b in range(6)]
REF_DEPTH = {"rgb": 24, "p8": 8, "p4": 4, "bw": 1, "g8": 8, "g4": 4}
GREY16 = [(17 * i,) * 3 for i in range(16)] + [(0, 0, 0)] * 240
GREY256 = [(i, i, i) for i in range(256)]


def grey_of(c):
    return (299 * c[0] + 587 * c[1] + 114 * c[2]) // 1000


def reduce(pixels, ref):
    if ref == "rgb":
        return list(pixels)
    if ref == "bw":
        out = [(255,) * 3 if grey_of(c) >= 128 else (0,) * 3 for c in pixels]
        return [(0,) * 3, (255,) * 3][:len(out)] + out[2:]
    if ref == "g8":
        return [(grey_of(c),) * 3 for c in pixels]
    if ref == "g4":
        return [(17 * (grey_of(c) >> 4),) * 3 for c in pixels]
    palette = PALETTE16 if ref == "p4" else PALETTE216
    if ref == "p8":
        out = [tuple(48 * ((v + 24) // 48) for v in c) for c in pixels]
    else:
        out = [min(palette, key=lambda p: sum((a - b) ** 2 for a, b in zip(c, p))) for c in pixels]
    return palette[:len(out)] + out[len(palette):]


def ref_fits(ref, size):
    return {"p4": size >= 15, "p8": size >= 216}.get(ref, True)


# Input variants: (name, format extension, ref, command, palette the reader holds or None).
# In commands "{ref}" is the reduced picture as a netpbm file and "{out}" the file to make;
# a command given as a string runs through the shell. "5 bits": the file holds 5-bit colour
# values (pamtotga scales them itself), which the reader widens by shifting left by 3.
# "lossy": the file holds what its encoder made of the picture, as an independent decoder
# (netpbm's) reads it. "held N": the file's depth is held as an N-bit raster.
M = MAGICK
PYTHON = sys.executable
BMP_MASKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bmp_masks.py")
# A GIF of the picture's colours in a table of argv[3] entries (PIL sizes the table to the
# next power of two), so that tables of 2 to 7 bits occur; its braces are doubled for format().
GIF_TABLE = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
             "colours = sorted(set(im.getdata()))\nindex = {{c: i for i, c in enumerate(colours)}}\n"
             "p = Image.new('P', im.size)\n"
             "p.putpalette([v for c in colours for v in c] + [0] * (3 * (int(sys.argv[3]) - len(colours))))\n"
             "p.putdata([index[c] for c in im.getdata()])\np.save(sys.argv[2], optimize=False)\n")
# Saves a netpbm picture with PIL: input, output, format, mode ("P" keeps the picture's
# own colours as a palette) and a compression.
PIL_SAVE = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
            "im = im.quantize(256, method=Image.Quantize.MAXCOVERAGE, dither=Image.Dither.NONE) "
            "if sys.argv[4] == 'P' else im; "
            "im.save(sys.argv[2], sys.argv[3], **(dict(compression=sys.argv[5]) if len(sys.argv) > 5 else dict()))")
VARIANTS = [
    ("bmp im-bmp3", "BMP", "bw", [M, "{ref}", "-type", "bilevel", "-compress", "None", "BMP3:{out}"]),
    ("bmp im-bmp3", "BMP", "p4", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None", "BMP3:{out}"]),
    ("bmp im-bmp3", "BMP", "p8", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None", "BMP3:{out}"]),
    ("bmp im-bmp3", "BMP", "rgb", [M, "{ref}", "-type", "TrueColor", "-compress", "None", "BMP3:{out}"]),
    ("bmp im-rle8", "BMP", "p8", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "RLE", "BMP3:{out}"]),
    ("bmp im-os2", "BMP", "bw", [M, "{ref}", "-type", "bilevel", "BMP2:{out}"]),
    ("bmp im-os2", "BMP", "p8", [M, "{ref}", "+dither", "-type", "Palette", "BMP2:{out}"]),
    ("bmp im-os2", "BMP", "rgb", [M, "{ref}", "-type", "TrueColor", "BMP2:{out}"]),
    ("bmp ppmtobmp", "BMP", "bw", "ppmtobmp -bpp 1 < {ref} > {out}"),
    ("bmp ppmtobmp", "BMP", "p4", "ppmtobmp -bpp 4 < {ref} > {out}"),
    ("bmp ppmtobmp", "BMP", "p8", "ppmtobmp -bpp 8 < {ref} > {out}"),
    ("bmp ppmtobmp", "BMP", "rgb", "ppmtobmp -bpp 24 < {ref} > {out}"),
    ("bmp ppmtobmp-os2", "BMP", "p4", "ppmtobmp -os2 -bpp 4 < {ref} > {out}"),
    ("gif im", "GIF", "bw", [M, "{ref}", "+dither", "-type", "bilevel", "GIF:{out}"]),
    ("gif im", "GIF", "p4", [M, "{ref}", "+dither", "GIF:{out}"]),
    ("gif im", "GIF", "p8", [M, "{ref}", "+dither", "GIF:{out}"]),
    ("gif im-interlaced", "GIF", "p8", [M, "{ref}", "+dither", "-interlace", "GIF", "GIF:{out}"]),
    ("gif pamtogif", "GIF", "bw", "pamtogif < {ref} > {out}"),
    ("gif pamtogif", "GIF", "p4", "pamtogif < {ref} > {out}"),
    ("gif pamtogif", "GIF", "p8", "pamtogif < {ref} > {out}"),
    ("gif pamtogif-interlaced", "GIF", "p4", "pamtogif -interlace < {ref} > {out}"),
    ("iff ppmtoilbm", "LBM", "bw", "ppmtoilbm < {ref} > {out}"),
    ("iff ppmtoilbm", "LBM", "p4", "ppmtoilbm < {ref} > {out}"),
    ("iff ppmtoilbm", "LBM", "p8", "ppmtoilbm -maxplanes 8 < {ref} > {out}"),
    ("iff ppmtoilbm-byterun1", "LBM", "p4", "ppmtoilbm -compress < {ref} > {out}"),
    ("iff ppmtoilbm-byterun1", "LBM", "p8", "ppmtoilbm -maxplanes 8 -compress < {ref} > {out}"),
    ("iff ppmtoilbm-mask", "LBM", "p4", "pbmmake -white {w} {h} > m.pbm; ppmtoilbm -maskfile m.pbm < {ref} > {out}"),
    ("iff ppmtoilbm-2planes", "LBM", "bw", "ppmtoilbm -fixplanes 2 < {ref} > {out}", "held 4"),
    ("iff ppmtoilbm-5planes", "LBM", "p4", "ppmtoilbm -fixplanes 5 < {ref} > {out}", "held 8"),
    ("iff ppmtoilbm-7planes-byterun1", "LBM", "p4", "ppmtoilbm -fixplanes 7 -compress < {ref} > {out}", "held 8"),
    ("iff ppmtoilbm-24", "LBM", "rgb", "ppmtoilbm -24force < {ref} > {out}"),
    ("iff ppmtoilbm-ham6", "LBM", "rgb", "ppmtoilbm -hamforce -hambits 4 < {ref} > {out}", "lossy"),
    ("iff ppmtoilbm-ham8", "LBM", "rgb", "ppmtoilbm -hamforce -compress -hambits 6 < {ref} > {out}", "lossy"),
    ("gif pil-table-2", "GIF", "bw", [PYTHON, "-c", GIF_TABLE, "{ref}", "{out}", "4"], "held 4"),
    ("gif pil-table-5", "GIF", "p4", [PYTHON, "-c", GIF_TABLE, "{ref}", "{out}", "32"], "held 8"),
    ("gif pil-table-7", "GIF", "p4", [PYTHON, "-c", GIF_TABLE, "{ref}", "{out}", "128"], "held 8"),
    ("pcx im", "PCX", "p8", [M, "{ref}", "+dither", "-type", "Palette", "PCX:{out}"]),
    ("pcx im", "PCX", "rgb", [M, "{ref}", "-type", "TrueColor", "PCX:{out}"]),
    ("pcx ppmtopcx", "PCX", "bw", "ppmtopcx < {ref} > {out}"),
    ("pcx ppmtopcx-planes", "PCX", "p4", "ppmtopcx < {ref} > {out}"),
    ("pcx ppmtopcx-packed", "PCX", "p4", "ppmtopcx -packed < {ref} > {out}"),
    ("pcx ppmtopcx", "PCX", "p8", "ppmtopcx -8bit < {ref} > {out}"),
    ("pcx ppmtopcx", "PCX", "rgb", "ppmtopcx -24bit < {ref} > {out}"),
    ("tga pamtotga", "TGA", "p8", "pamtotga -norle -cmap < {ref} > {out}"),
    ("tga pamtotga-map15", "TGA", "p8", "pamtotga -norle -cmap16 < {ref} > {out}", "5 bits"),
    ("tga pamtotga", "TGA", "rgb", "pamtotga -norle -rgb < {ref} > {out}"),
    ("tga pamtotga-grey", "TGA", "g8", "pamtotga -norle < {ref} > {out}"),
    ("tga pamtotga-rle", "TGA", "p8", "pamtotga -cmap < {ref} > {out}"),
    ("tga pamtotga-rle", "TGA", "rgb", "pamtotga -rgb < {ref} > {out}"),
    ("tga pamtotga-rle-grey", "TGA", "g8", "pamtotga < {ref} > {out}"),
    # Rows stored top row first and right to left: the same picture mirrored, with the
    # descriptor bits that say so.
    ("tga pamtotga-top-right", "TGA", "rgb", "pnmflip -tb < {ref} | pnmflip -lr | pamtotga -rgb > t.tga && "
                                            + PYTHON + " -c \"import sys; d = bytearray(open('t.tga', 'rb').read()); "
                                            "d[17] |= 0x30; open(sys.argv[1], 'wb').write(d)\" {out}"),
    ("tif im", "TIF", "bw", [M, "{ref}", "-type", "bilevel", "-compress", "None", "TIFF:{out}"]),
    ("tif im", "TIF", "p4", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None", "TIFF:{out}"]),
    ("tif im", "TIF", "p8", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None", "TIFF:{out}"]),
    ("tif im", "TIF", "g4", [M, "{ref}", "-colorspace", "gray", "-depth", "4", "-compress", "None", "TIFF:{out}"]),
    ("tif im", "TIF", "g8", [M, "{ref}", "-colorspace", "gray", "-depth", "8", "-compress", "None", "TIFF:{out}"]),
    ("tif im", "TIF", "rgb", [M, "{ref}", "-type", "TrueColor", "-compress", "None", "TIFF:{out}"]),
    ("tif im-msb", "TIF", "p8", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None",
                                "-define", "tiff:endian=msb", "TIFF:{out}"]),
    ("tif im-msb", "TIF", "rgb", [M, "{ref}", "-compress", "None", "-define", "tiff:endian=msb", "TIFF:{out}"]),
    ("tif pamtotiff", "TIF", "bw", "pamtotiff < {ref} > {out}"),
    ("tif pamtotiff", "TIF", "p8", "pamtotiff < {ref} > {out}"),
    ("tif pamtotiff", "TIF", "g8", "pamtotiff < {ref} > {out}"),
    ("tif pamtotiff", "TIF", "rgb", "pamtotiff -truecolor < {ref} > {out}"),
    ("tif tiffcp-msb", "TIF", "p4", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None",
                                    "TIFF:t.tif", ";", "tiffcp", "-B", "t.tif", "{out}"]),
    ("tif tiffcp-strips", "TIF", "rgb", "pamtotiff -truecolor < {ref} > t.tif && tiffcp -r 3 t.tif {out}"),
    ("tif tiffcp-lzw", "TIF", "rgb", "pamtotiff -truecolor < {ref} > t.tif && tiffcp -c lzw t.tif {out}"),
    ("tif tiffcp-deflate-predictor", "TIF", "rgb",
     "pamtotiff -truecolor < {ref} > t.tif && tiffcp -c zip:2 -r 2 t.tif {out}"),
    ("tif tiffcp-tiles", "TIF", "p8", "pamtotiff < {ref} > t.tif && tiffcp -c lzw -t -w 16 -l 16 t.tif {out}"),
    ("tif tiffcp-planes", "TIF", "rgb", "pamtotiff -truecolor < {ref} > t.tif && tiffcp -p separate t.tif {out}"),
    ("tif tiffcp-bigtiff", "TIF", "g8", "pamtotiff < {ref} > t.tif && tiffcp -8 -B -c zip t.tif {out}"),
    ("tif tiffcp-g4", "TIF", "bw", "pamtotiff < {ref} > t.tif && tiffcp -c g4 t.tif {out}"),
    ("tif pamtotiff-packbits", "TIF", "p8", "pamtotiff -packbits < {ref} > {out}"),
    ("tif im-16", "TIF", "rgb", [M, "{ref}", "-depth", "16", "-compress", "zip", "TIFF:{out}"]),
    ("tif im-lzw", "TIF", "p4", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "lzw", "TIFF:{out}"]),
    # 16- and 32-bit BMPs: ImageMagick writes them with a V5 header; their masks are moved
    # after a 40-byte header (compression 3), or dropped where they are the default layout.
    ("bmp im-bmp16-565", "BMP", "rgb", [M, "{ref}", "-define", "bmp:subtype=RGB565", "BMP:t.bmp", ";",
                                        PYTHON, BMP_MASKS, "t.bmp", "{out}"], "5-6-5 bits"),
    ("bmp im-bmp16-555", "BMP", "rgb", [M, "{ref}", "-define", "bmp:subtype=RGB555", "BMP:t.bmp", ";",
                                        PYTHON, BMP_MASKS, "--plain", "t.bmp", "{out}"], "5-5-5 bits"),
    ("bmp im-bmp32-masks", "BMP", "rgb", [M, "{ref}", "-alpha", "on", "-define", "bmp:subtype=ARGB8888", "BMP:t.bmp",
                                          ";", PYTHON, BMP_MASKS, "t.bmp", "{out}"]),
    ("bmp im-bmp32", "BMP", "rgb", [M, "{ref}", "-alpha", "on", "-define", "bmp:subtype=ARGB8888", "BMP:t.bmp", ";",
                                    PYTHON, BMP_MASKS, "--plain", "t.bmp", "{out}"]),
    # As ImageMagick writes them by default: V4/V5 headers, bit fields in the header,
    # RLE8 for palette pictures; and the same rows top row first.
    ("bmp im-v5", "BMP", "p8", [M, "{ref}", "+dither", "-type", "Palette", "BMP:{out}"]),
    ("bmp im-v5", "BMP", "rgb", [M, "{ref}", "-type", "TrueColor", "BMP:{out}"]),
    ("bmp im-v5-565", "BMP", "rgb", [M, "{ref}", "-define", "bmp:subtype=RGB565", "BMP:{out}"], "5-6-5 bits"),
    ("bmp im-v5-argb", "BMP", "rgb", [M, "{ref}", "-alpha", "on", "-define", "bmp:subtype=ARGB8888", "BMP:{out}"]),
    ("bmp im-bmp4", "BMP", "rgb", [M, "{ref}", "-define", "bmp:format=bmp4", "BMP:{out}"]),
    ("bmp im-top-down", "BMP", "p8", [M, "{ref}", "+dither", "-type", "Palette", "-compress", "None", "BMP3:t.bmp",
                                      ";", PYTHON, BMP_MASKS, "--top-down", "t.bmp", "{out}"]),
    # As PIL writes them.
    ("bmp pil", "BMP", "p8", [PYTHON, "-c", PIL_SAVE, "{ref}", "{out}", "BMP", "P"]),
    ("bmp pil", "BMP", "rgb", [PYTHON, "-c", PIL_SAVE, "{ref}", "{out}", "BMP", "RGB"]),
    ("tga pil-rle", "TGA", "rgb", [PYTHON, "-c", PIL_SAVE, "{ref}", "{out}", "TGA", "RGB", "tga_rle"]),
    ("tga pil-rle", "TGA", "p8", [PYTHON, "-c", PIL_SAVE, "{ref}", "{out}", "TGA", "P", "tga_rle"]),
    ("pcx pil", "PCX", "p8", [PYTHON, "-c", PIL_SAVE, "{ref}", "{out}", "PCX", "P"]),
    ("png im", "PNG", "bw", [M, "{ref}", "-type", "bilevel", "PNG:{out}"]),
    ("png im", "PNG", "p8", [M, "{ref}", "+dither", "PNG8:{out}"]),
    ("png im", "PNG", "g4", [M, "{ref}", "-colorspace", "gray", "-depth", "4", "-define", "png:bit-depth=4",
                             "-define", "png:color-type=0", "PNG:{out}"]),
    ("png im", "PNG", "g8", [M, "{ref}", "-colorspace", "gray", "-define", "png:color-type=0", "PNG:{out}"]),
    ("png im", "PNG", "rgb", [M, "{ref}", "PNG24:{out}"]),
    ("png im-interlaced", "PNG", "p8", [M, "{ref}", "+dither", "-interlace", "PNG", "PNG8:{out}"]),
    ("png im-interlaced", "PNG", "rgb", [M, "{ref}", "-interlace", "PNG", "PNG24:{out}"]),
    ("png im-rgb16", "PNG", "rgb", [M, "{ref}", "-depth", "16", "PNG48:{out}"]),
    ("png im-rgba", "PNG", "rgb", [M, "{ref}", "-alpha", "set", "PNG32:{out}"]),
    ("png pnmtopng", "PNG", "bw", "pnmtopng < {ref} > {out}"),
    ("png pnmtopng", "PNG", "p4", "pnmtopng < {ref} > {out}"),
    ("png pnmtopng", "PNG", "p8", "pnmtopng < {ref} > {out}"),
    ("png pnmtopng", "PNG", "g8", "pnmtopng -force < {ref} > {out}"),
    ("png pnmtopng", "PNG", "rgb", "pnmtopng -force < {ref} > {out}"),
    ("png pnmtopng-interlaced", "PNG", "p4", "pnmtopng -interlace < {ref} > {out}"),
    ("png pnmtopng-interlaced", "PNG", "g8", "pnmtopng -force -interlace < {ref} > {out}"),
    ("jpg im", "JPG", "rgb", [M, "{ref}", "-quality", "90", "JPEG:{out}"], "lossy"),
    ("jpg im", "JPG", "g8", [M, "{ref}", "-quality", "90", "JPEG:{out}"], "lossy"),
    ("jpg im-progressive", "JPG", "rgb", [M, "{ref}", "-interlace", "JPEG", "JPEG:{out}"], "lossy"),
    ("jpg pnmtojpeg", "JPG", "rgb", "pnmtojpeg < {ref} > {out}", "lossy"),
    ("jpg pnmtojpeg", "JPG", "g8", "pnmtojpeg < {ref} > {out}", "lossy"),
    ("jpg pnmtojpeg-progressive", "JPG", "rgb", "pnmtojpeg -progressive < {ref} > {out}", "lossy"),
]

# Geometry options the 4-bit variants go through (at every output depth): the options for
# a picture of w x h.
GEOMETRY = [
    ("clip", lambda w, h: ["CLIP", str(w // 4), str(h // 4), str(max(1, w - w // 4 - w // 3)),
                           str(max(1, h - h // 4 - h // 3))]),
    ("pad", lambda w, h: ["PAD", "2", "1", str(w + 3), str(h + 2)]),
    ("resize up", lambda w, h: ["RESIZE", str(w * 3 // 2 + 1), str(h + 2)]),
    ("resize down", lambda w, h: ["RESIZE", str(max(2, w // 2)), str(max(2, h // 2))]),
    ("rotate 90", lambda w, h: ["ROTATE", "90"]),
    ("rotate 180", lambda w, h: ["ROTATE", "180"]),
    ("rotate 270", lambda w, h: ["ROTATE", "270"]),
    ("mirror left-right", lambda w, h: ["MIRROR", "LEFT-RIGHT"]),
    ("mirror top-bottom", lambda w, h: ["MIRROR", "TOP-BOTTOM"]),
]
GEOMETRY_OUTPUTS = [("BMP", 1), ("BMP", 4), ("BMP", 8), ("BMP", 24)]
GEOMETRY_IMAGES = ["13x7", "wizard"]
# Variants a reader refuses, with the message.
REFUSED_INPUTS = [
    ("tif im-float64", "TIF", "rgb", [M, "{ref}", "-define", "quantum:format=floating-point", "-depth", "64",
                                      "-compress", "zip", "-define", "tiff:predictor=1", "TIFF:{out}"],
     "Unsupported Input Bit Depth"),
    # 32 planes, which no common tool reads: a 24-plane file whose BMHD says 32.
    ("iff ppmtoilbm-32planes", "LBM", "rgb", "ppmtoilbm -24force < {ref} > t.lbm && "
     "printf '\\040' | dd of=t.lbm bs=1 seek=28 conv=notrunc 2>/dev/null && cp t.lbm {out}",
     "Unsupported Input Bit Depth"),
    ("png pnmtopng-truncated", "PNG", "rgb", "pnmtopng < {ref} | head -c 60 > {out}", "Error in Input File"),
    ("jpg im-cmyk", "JPG", "rgb", [M, "{ref}", "-colorspace", "CMYK", "JPEG:{out}"], "Unsupported Input Bit Depth"),
    ("jpg pnmtojpeg-truncated", "JPG", "rgb", "pnmtojpeg < {ref} | head -c 400 > {out}", "Error in Input File"),
]


def jpeg_reference(pixels, width, components):
    """What a JPEG of these pixels at the writer's settings (quality 90, 4:2:0, or one grey
    component) decodes to, made by PIL: libjpeg at the same settings."""
    import io
    from PIL import Image
    im = Image.new("RGB", (width, len(pixels) // width))
    im.putdata(pixels)
    if components == 1:
        im = im.convert("L")
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90, subsampling=2)
    return list(Image.open(io.BytesIO(out.getvalue())).convert("RGB").getdata())


def jpeg_components(path):
    """The number of components in a JPEG file's frame header."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return data[i + 9]
        i += 2 + length
    raise AssertionError("no frame header")


def write_pnm(path, width, pixels, ref):
    height = len(pixels) // width
    with open(path, "wb") as f:
        if ref == "bw":
            f.write(b"P4\n%d %d\n" % (width, height))
            for y in range(height):
                row = bytearray((width + 7) // 8)
                for x in range(width):
                    if pixels[y * width + x][0] == 0:
                        row[x // 8] |= 0x80 >> (x % 8)
                f.write(bytes(row))
        elif ref in ("g8", "g4"):
            f.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(c[0] for c in pixels))
        else:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(v for c in pixels for v in c))


def decode_pbm_form(path):
    """(width, height, pixels) of an IFF FORM "PBM " file, read by its layout: BMHD, CMAP,
    and a BODY of rows padded to an even width, stored or ByteRun1."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"FORM" or data[8:12] != b"PBM ":
        raise AssertionError("not a PBM-form IFF file")
    chunks = {}
    i = 12
    while i + 8 <= len(data):
        kind, size = data[i:i + 4], struct.unpack(">I", data[i + 4:i + 8])[0]
        chunks[kind] = data[i + 8:i + 8 + size]
        i += 8 + size + (size & 1)
    w, h = struct.unpack(">HH", chunks[b"BMHD"][0:4])
    compression = chunks[b"BMHD"][10]
    cmap = chunks[b"CMAP"]
    body = chunks[b"BODY"]
    if compression == 1:
        out, j = bytearray(), 0
        while j < len(body):
            n = body[j] if body[j] < 128 else body[j] - 256
            j += 1
            if n >= 0:
                out += body[j:j + n + 1]
                j += n + 1
            elif n != -128:
                out += bytes([body[j]]) * (1 - n)
                j += 1
        body = bytes(out)
    row = w + (w & 1)
    if len(body) < row * h:
        raise AssertionError("BODY holds %d bytes for %d rows of %d" % (len(body), h, row))
    px = [tuple(cmap[3 * body[y * row + x]:3 * body[y * row + x] + 3]) for y in range(h) for x in range(w)]
    return w, h, px


def first_colour(path, ext):
    """The colour of palette entry 0 of a palette file, as the file stores it (black for a
    grey file without a palette): what a pad fills with."""
    with open(path, "rb") as f:
        data = f.read()
    if ext == "LBM":
        at = data.index(b"CMAP") + 8
        return tuple(data[at:at + 3])
    if ext == "PCX":
        return tuple(data[16:19])
    if ext == "BMP":
        at = 14 + struct.unpack("<I", data[14:18])[0]
        return (data[at + 2], data[at + 1], data[at])
    # In a process of its own: PIL's libtiff decoder may close a file descriptor twice,
    # which breaks the files of other threads.
    script = ("import sys\nfrom PIL import Image\nwith Image.open(sys.argv[1]) as im:\n"
              "    flat = im.getpalette() if im.mode == 'P' else None\n"
              "print(*(flat[0:3] if flat else (0, 0, 0)))")
    out = subprocess.run([sys.executable, "-c", script, path], stdout=subprocess.PIPE, check=True).stdout
    return tuple(int(v) for v in out.split())


def run(args, cwd, shell=False):
    p = subprocess.run(args, cwd=cwd, shell=shell, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def make_input(workdir, image, ref, ext, command, width, height):
    """Runs the tool; returns the path of the input file made, or None when it failed."""
    os.makedirs(workdir, exist_ok=True)
    out = os.path.join(workdir, "IN." + ext)
    refpath = os.path.join(workdir, "..", "%s_%s.%s" % (image, ref, {"bw": "pbm", "g8": "pgm", "g4": "pgm"}.get(ref, "ppm")))
    refpath = os.path.abspath(refpath)
    fill = {"ref": refpath, "out": out, "w": width, "h": height}
    if isinstance(command, str):
        status, text = run(command.format(**fill), workdir, shell=True)
    elif ";" in command:
        k = command.index(";")
        status, text = run([a.format(**fill) for a in command[:k]], workdir)
        if status == 0:
            status, text = run([a.format(**fill) for a in command[k + 1:]], workdir)
    else:
        status, text = run([a.format(**fill) for a in command], workdir)
    if status != 0 or not os.path.exists(out):
        raise AssertionError("fixture tool failed: %s %s" % (command, text))
    return out
