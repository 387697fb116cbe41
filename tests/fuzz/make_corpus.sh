#!/usr/bin/env bash
# Makes a starting corpus per reader from small images written by independent tools.
set -uo pipefail
out=${1:?corpus directory}
mkdir -p "$out"/{bmp,gif,lbm,pcx,tga,tif,flipsplit}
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
  pamtotga < "$tmp/$src.ppm" > "$out/tga/$src.tga" 2>/dev/null
  pamtotiff < "$tmp/$src.ppm" > "$out/tif/$src.tif" 2>/dev/null
  $M "$tmp/$src.ppm" -compress None -define tiff:endian=msb TIFF:"$out/tif/${src}_mm.tif"
  ppmtoilbm < "$tmp/$src.ppm" > "$out/lbm/$src.lbm" 2>/dev/null
done
$M "$tmp/p200.ppm" -type palette -compress RLE BMP3:"$out/bmp/p200_rle.bmp"
$M "$tmp/bw.pbm" -compress None BMP3:"$out/bmp/bw.bmp"
$M "$tmp/bw.pbm" GIF:"$out/gif/bw.gif"
ppmtopcx < "$tmp/p16.ppm" > "$out/pcx/p16_planes.pcx" 2>/dev/null
ppmtoilbm -compress < "$tmp/p16.ppm" > "$out/lbm/p16_c.lbm" 2>/dev/null
ppmtotga -cmap < "$tmp/p200.ppm" > "$out/tga/p200_map.tga" 2>/dev/null
# A small animation: header, palette, two 3x2 frames.
/usr/bin/python3 - "$out/flipsplit/anim.cmf" <<'PY'
import struct, sys
head = b"CMF FILE V1\0" + struct.pack(">HBBH", 2, 2, 3, 100) + b"\0" * 5
pal = bytes((i * 3 + k) % 64 for i in range(256) for k in range(3))
frames = bytes(range(12))
open(sys.argv[1], "wb").write(head + pal + frames)
PY
find "$out" -type f -size 0 -delete
