#!/usr/bin/env bash
# Makes a starting corpus per reader from small images written by independent tools.
set -uo pipefail
out=${1:?corpus directory}
mkdir -p "$out"/{bmp,gif,lbm,pcx,tga,tif,png,jpg,flipsplit}
M=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
$M rose: -resize 13x7\! "$tmp/rgb.ppm"
$M rose: -resize 13x7\! +dither -colors 16 "$tmp/p16.ppm"
$M rose: -resize 13x7\! -threshold 50% -type bilevel "$tmp/bw.pbm"
$M rose: -resize 13x7\! +dither -colors 200 "$tmp/p200.ppm"
for src in rgb p16 p200; do
  $M "$tmp/$src.ppm" -compress None BMP3:"$out/bmp/$src.bmp"
  $M "$tmp/$src.ppm" BMP2:"$out/bmp/${src}_os2.bmp"
  $M "$tmp/$src.ppm" +dither GIF:"$out/gif/$src.gif"
  $M "$tmp/$src.ppm" -interlace GIF +dither GIF:"$out/gif/${src}_i.gif"
  $M "$tmp/$src.ppm" PCX:"$out/pcx/$src.pcx"
  pamtotga -norle < "$tmp/$src.ppm" > "$out/tga/$src.tga" 2>/dev/null
  pamtotiff < "$tmp/$src.ppm" > "$out/tif/$src.tif" 2>/dev/null
  $M "$tmp/$src.ppm" -compress None -define tiff:endian=msb TIFF:"$out/tif/${src}_mm.tif"
  ppmtoilbm < "$tmp/$src.ppm" > "$out/lbm/$src.lbm" 2>/dev/null
done
$M "$tmp/p200.ppm" -type palette -compress RLE BMP3:"$out/bmp/p200_rle.bmp"
$M "$tmp/bw.pbm" -compress None BMP3:"$out/bmp/bw.bmp"
$M "$tmp/bw.pbm" GIF:"$out/gif/bw.gif"
ppmtopcx < "$tmp/p16.ppm" > "$out/pcx/p16_planes.pcx" 2>/dev/null
ppmtoilbm -compress < "$tmp/p16.ppm" > "$out/lbm/p16_c.lbm" 2>/dev/null
ppmtotga -norle -cmap < "$tmp/p200.ppm" > "$out/tga/p200_map.tga" 2>/dev/null
pamtotga -norle -cmap16 < "$tmp/p16.ppm" > "$out/tga/p16_map15.tga" 2>/dev/null
ppmtopgm < "$tmp/rgb.ppm" > "$tmp/grey.pgm"
pamtotga -norle < "$tmp/grey.pgm" > "$out/tga/grey.tga" 2>/dev/null
ppmtobmp -bpp 4 < "$tmp/p16.ppm" > "$out/bmp/p16_netpbm.bmp" 2>/dev/null
ppmtopcx < "$tmp/bw.pbm" > "$out/pcx/bw.pcx" 2>/dev/null
ppmtopcx -8bit < "$tmp/p200.ppm" > "$out/pcx/p200_netpbm.pcx" 2>/dev/null
pamtotiff < "$tmp/bw.pbm" > "$out/tif/bw.tif" 2>/dev/null
pamtotiff < "$tmp/grey.pgm" > "$out/tif/grey.tif" 2>/dev/null
$M "$tmp/p16.ppm" +dither -type Palette -depth 4 -compress None TIFF:"$out/tif/p16_map.tif"
$M "$tmp/p200.ppm" +dither -type Palette -compress None TIFF:"$out/tif/p200_map.tif"
ppmtoilbm -maxplanes 1 < "$tmp/bw.pbm" > "$out/lbm/bw.lbm" 2>/dev/null
# ILBMs of held depths, hold-and-modify, deep colour; GIFs of tables of 2 to 7 bits and
# other code sizes, placed off the screen's corner.
ppmtoilbm -fixplanes 2 < "$tmp/bw.pbm" > "$out/lbm/planes2.lbm" 2>/dev/null
ppmtoilbm -fixplanes 5 -compress < "$tmp/p16.ppm" > "$out/lbm/planes5_c.lbm" 2>/dev/null
ppmtoilbm -hamforce -hambits 4 -compress < "$tmp/rgb.ppm" > "$out/lbm/ham6_c.lbm" 2>/dev/null
ppmtoilbm -hamforce -hambits 6 < "$tmp/rgb.ppm" > "$out/lbm/ham8.lbm" 2>/dev/null
ppmtoilbm -24force -compress < "$tmp/rgb.ppm" > "$out/lbm/deep24_c.lbm" 2>/dev/null
/usr/bin/python3 - "$out" <<'PY'
import os, struct, sys
def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + b"\0" * (len(data) & 1)
def form(name, kind, chunks):
    body = kind + b"".join(chunks)
    open(os.path.join(sys.argv[1], "lbm", name), "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
def planar(w, h, planes, values):
    out = b""
    for y in range(h):
        for j in range(planes):
            line = bytearray((w + 15) // 16 * 2)
            for x in range(w):
                if values[y * w + x] >> j & 1:
                    line[x // 8] |= 0x80 >> (x % 8)
            out += bytes(line)
    return out
w, h = 13, 7
bmhd = lambda planes, compression=0: struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, 0, compression, 0, 0, 1, 1, w, h)
ehb = [(x * 5 + y * 9) % 64 for y in range(h) for x in range(w)]
form("ehb32.lbm", b"ILBM", [chunk(b"BMHD", bmhd(6)), chunk(b"CAMG", struct.pack(">I", 0x80)),
                            chunk(b"CMAP", bytes(range(96))), chunk(b"BODY", planar(w, h, 6, ehb))])
form("grey3.lbm", b"ILBM", [chunk(b"BMHD", bmhd(3)), chunk(b"BODY", planar(w, h, 3, [v % 8 for v in ehb]))])
deep = [(x * 4099 + y * 77) % 65536 for y in range(h) for x in range(w) for _ in range(1)]
form("deep48.lbm", b"ILBM", [chunk(b"BMHD", bmhd(48)),
                             chunk(b"BODY", b"".join(planar(w, 1, 48, [v * 7 % (1 << 48) for v in deep[y * w:(y + 1) * w]])
                                                     for y in range(h)))])
form("rgb8.lbm", b"RGB8", [chunk(b"BMHD", bmhd(25, 4)),
                           chunk(b"BODY", b"".join(bytes((k * 30 % 256, k * 7 % 256, 200, 1 + k % 9)) for k in range(20)))])
def lzw_literals(indexes, code_size):
    clear = 1 << code_size
    out, acc, held, width, last = bytearray(), 0, 0, code_size + 1, clear
    def put(code):
        nonlocal acc, held
        acc |= code << held
        held += width
        while held >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            held -= 8
    put(clear)
    for i in indexes:
        put(i)
        last += 1
        if last == (1 << width) - 1 and width < 12:
            width += 1
    put(clear + 1)
    if held:
        out.append(acc)
    return b"".join(bytes([len(out[k:k + 255])]) + out[k:k + 255] for k in range(0, len(out), 255)) + b"\0"
for bits, code_size, left in ((2, 2, 0), (5, 5, 3), (7, 7, 0), (1, 8, 0), (4, 11, 2)):
    table = bytes((i * 37 + k * 80) % 256 for i in range(1 << bits) for k in range(3))
    pixels = [(x * 3 + y) % (1 << bits) for y in range(h) for x in range(w)]
    gif = (b"GIF89a" + struct.pack("<HHBBB", 20, 10, 0x80 | (bits - 1), 0, 0) + table + b"," +
           struct.pack("<HHHHB", left, left, w, h, 0) + bytes([code_size]) + lzw_literals(pixels, code_size) + b";")
    open(os.path.join(sys.argv[1], "gif", "table%d_code%d.gif" % (bits, code_size)), "wb").write(gif)
PY
# TIFF: every compression, predictor and layout libtiff reads, and the sample widths and
# photometrics beyond 8-bit grey, palette and RGB.
for c in lzw lzw:2 zip zip:2 packbits jpeg jpeg:r lzma zstd webp; do
  tiffcp -c "$c" "$out/tif/rgb.tif" "$out/tif/rgb_${c/:/_}.tif" 2>/dev/null
done
tiffcp -c lzw -t -w 16 -l 16 "$out/tif/rgb.tif" "$out/tif/rgb_tiles.tif" 2>/dev/null
tiffcp -c zip -p separate "$out/tif/rgb.tif" "$out/tif/rgb_planes.tif" 2>/dev/null
tiffcp -p separate -t -w 16 -l 16 "$out/tif/rgb.tif" "$out/tif/rgb_planes_tiles.tif" 2>/dev/null
tiffcp -8 -B -c lzw:2 "$out/tif/rgb.tif" "$out/tif/rgb_bigtiff_mm.tif" 2>/dev/null
tiffcp -c lzw -r 2 "$out/tif/p200_map.tif" "$out/tif/p200_lzw_strips.tif" 2>/dev/null
tiffcp -c packbits -t -w 16 -l 16 "$out/tif/grey.tif" "$out/tif/grey_tiles.tif" 2>/dev/null
for c in g3 g3:2d g4; do
  tiffcp -c "$c" "$out/tif/bw.tif" "$out/tif/bw_${c/:/_}.tif" 2>/dev/null
done
tiffcp -c g4 -f lsb2msb "$out/tif/bw.tif" "$out/tif/bw_g4_lsb.tif" 2>/dev/null
$M "$tmp/rgb.ppm" -depth 16 -compress zip TIFF:"$out/tif/rgb16_zip.tif"
$M "$tmp/grey.pgm" -depth 16 -define tiff:photometric=min-is-white TIFF:"$out/tif/grey16_miniswhite.tif"
$M "$tmp/grey.pgm" -depth 12 TIFF:"$out/tif/grey12.tif"
$M "$tmp/grey.pgm" -depth 2 TIFF:"$out/tif/grey2.tif"
$M "$tmp/grey.pgm" -depth 6 TIFF:"$out/tif/grey6.tif"
$M "$tmp/rgb.ppm" -define quantum:format=floating-point -depth 32 -compress lzw -define tiff:predictor=1 \
  TIFF:"$out/tif/rgb_float.tif"
$M "$tmp/grey.pgm" -define quantum:format=floating-point -depth 16 -compress zip -define tiff:predictor=1 \
  TIFF:"$out/tif/grey_half.tif"
$M "$tmp/rgb.ppm" -colorspace CMYK -compress lzw TIFF:"$out/tif/cmyk.tif"
$M "$tmp/rgb.ppm" -colorspace CMYK -interlace plane TIFF:"$out/tif/cmyk_planes.tif"
$M "$tmp/rgb.ppm" -alpha set -compress lzw TIFF:"$out/tif/rgba.tif"
/usr/bin/python3 - "$tmp/rgb.ppm" "$out/tif" <<'PY'
import os, sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
im.convert("YCbCr").save(os.path.join(sys.argv[2], "ycbcr_pil.tif"))
im.convert("LAB").save(os.path.join(sys.argv[2], "lab_pil.tif"))
im.save(os.path.join(sys.argv[2], "rgb_pil_jpeg.tif"), compression="jpeg")
PY
for src in rgb p16 p200; do
  pnmtopng -force < "$tmp/$src.ppm" > "$out/png/$src.png" 2>/dev/null
  pnmtopng < "$tmp/$src.ppm" > "$out/png/${src}_palette.png" 2>/dev/null
  pnmtopng -interlace < "$tmp/$src.ppm" > "$out/png/${src}_i.png" 2>/dev/null
done
pnmtopng < "$tmp/bw.pbm" > "$out/png/bw.png" 2>/dev/null
pnmtopng -force < "$tmp/grey.pgm" > "$out/png/grey.png" 2>/dev/null
$M "$tmp/grey.pgm" -depth 2 -define png:bit-depth=2 -define png:color-type=0 -interlace PNG PNG:"$out/png/grey2_i.png"
$M "$tmp/rgb.ppm" -depth 16 -alpha set PNG64:"$out/png/rgba16.png"
$M "$tmp/grey.pgm" -alpha set -define png:color-type=4 PNG:"$out/png/grey_alpha.png"
$M "$tmp/p16.ppm" +dither -colors 3 -type palette -depth 2 -define png:bit-depth=2 -define png:color-type=3 \
  -interlace PNG PNG:"$out/png/p2_i.png"
pnmtojpeg < "$tmp/rgb.ppm" > "$out/jpg/rgb.jpg" 2>/dev/null
pnmtojpeg -progressive < "$tmp/rgb.ppm" > "$out/jpg/rgb_progressive.jpg" 2>/dev/null
pnmtojpeg -restart=1 < "$tmp/rgb.ppm" > "$out/jpg/rgb_restart.jpg" 2>/dev/null
pnmtojpeg < "$tmp/grey.pgm" > "$out/jpg/grey.jpg" 2>/dev/null
pnmtojpeg -progressive < "$tmp/grey.pgm" > "$out/jpg/grey_progressive.jpg" 2>/dev/null
$M "$tmp/rgb.ppm" -sampling-factor 1x1 JPEG:"$out/jpg/rgb_444.jpg"
$M "$tmp/rgb.ppm" -colorspace CMYK JPEG:"$out/jpg/cmyk.jpg"
# Animations: header, palette, frames; 6-bit and full-range palettes, a short last frame.
/usr/bin/python3 - "$out/flipsplit" <<'PY'
import os, struct, sys
def anim(name, frames, height, width, palette, data):
    head = b"CMF FILE V1\0" + struct.pack(">HBBH", frames, height, width, 100) + b"\0" * 5
    open(os.path.join(sys.argv[1], name), "wb").write(head + palette + data)
anim("anim.cmf", 2, 2, 3, bytes((i * 3 + k) % 64 for i in range(256) for k in range(3)), bytes(range(12)))
anim("bright.cmf", 3, 5, 4, bytes((i + 85 * k) % 256 for i in range(256) for k in range(3)), bytes(range(60)))
anim("short.cmf", 4, 3, 2, bytes(768), bytes(range(20)))
PY
# IFF "PBM " pictures (no Debian tool writes them): 5x3, 8 bits, stored and ByteRun1.
/usr/bin/python3 - "$out/lbm" <<'PY'
import os, struct, sys
def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data + b"\0" * (len(data) & 1)
def pbm(name, compression, body):
    bmhd = struct.pack(">HHhhBBBBHBBhh", 5, 3, 0, 0, 8, 0, compression, 0, 0, 1, 1, 5, 3)
    cmap = bytes((i * 7 + k * 50) % 256 for i in range(256) for k in range(3))
    form = b"PBM " + chunk(b"BMHD", bmhd) + chunk(b"CMAP", cmap) + chunk(b"BODY", body)
    open(os.path.join(sys.argv[1], name), "wb").write(b"FORM" + struct.pack(">I", len(form)) + form)
rows = [bytes((y * 40 + x * 9) % 256 for x in range(5)) + b"\0" for y in range(3)]
pbm("pbm_stored.lbm", 0, b"".join(rows))
pbm("pbm_byterun1.lbm", 1, b"".join(bytes([5]) + r for r in rows[:2]) + bytes([0xFB, 7]))
PY
# BMP, PCX and TGA variants: V5 headers with bit fields, top-down rows, RLE8 with deltas and
# spills, 2 bits; run-length TGA of every type, right to left; CGA, 3-plane and RGBA PCX.
$M "$tmp/rgb.ppm" -define bmp:subtype=RGB565 BMP:"$out/bmp/rgb565_v5.bmp"
$M "$tmp/rgb.ppm" -alpha on -define bmp:subtype=ARGB8888 BMP:"$out/bmp/argb_v5.bmp"
$M "$tmp/p200.ppm" +dither -type Palette BMP:"$out/bmp/p200_v5.bmp"
pamtotga -cmap < "$tmp/p200.ppm" > "$out/tga/p200_rle.tga" 2>/dev/null
pamtotga -rgb < "$tmp/rgb.ppm" > "$out/tga/rgb_rle.tga" 2>/dev/null
pamtotga < "$tmp/grey.pgm" > "$out/tga/grey_rle.tga" 2>/dev/null
/usr/bin/python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def bmp(name, w, h, bits, compression, palette, data, size=40):
    info = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, compression, len(data), 0, 0, 0, 0).ljust(size, b"\0")
    offset = 14 + size + len(palette)
    open(os.path.join(out, "bmp", name), "wb").write(
        b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data)
grey = bytes(v for i in range(256) for v in (i, i, i, 0))
bmp("rle8_delta.bmp", 6, 4, 8, 1, grey, b"\2\1\0\2\2\1\x0a\3\0\0\4\7\0\0\0\3\1\2\3\0\0\1")
bmp("top_down.bmp", 5, -3, 8, 0, grey, bytes(range(24)))
bmp("two_bits.bmp", 7, 2, 2, 0, grey[:16], bytes([0x1B, 0xE4, 0, 0, 0xE4, 0x1B, 0, 0]))
bmp("os2_64.bmp", 5, 2, 8, 0, grey, bytes(range(16)), 64)
tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 4, 3, 24, 0x10)
open(os.path.join(out, "tga", "rle_right_to_left.tga"), "wb").write(
    tga + b"\x85\1\2\3\x05" + bytes(range(18)))
def pcx(name, w, h, bits, planes, bpl, data):
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<4H", head, 4, 0, 0, w - 1, h - 1)
    head[16:64] = bytes((i * 5) % 256 for i in range(48))
    head[65] = planes
    struct.pack_into("<H", head, 66, bpl)
    open(os.path.join(out, "pcx", name), "wb").write(bytes(head) + data)
pcx("cga.pcx", 9, 2, 2, 1, 4, bytes([0x1B, 0xE4, 0xC2, 0x55]) * 2)
pcx("planes3.pcx", 9, 2, 1, 3, 2, bytes([0xC6, 0xA5]) + bytes([0x5A, 0x0F, 0xF0, 0xC3, 0x33, 0xCC]))
pcx("rgba.pcx", 3, 2, 8, 4, 4, bytes(range(32)))
PY
find "$out" -type f -size 0 -delete
