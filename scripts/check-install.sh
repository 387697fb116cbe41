#!/usr/bin/env bash
# Checks what users get from a build directory (default build/):
#   1. cmake --install into a scratch prefix: the files listed, both programs and both manual
#      pages there, no command named convert;
#   2. both manual pages clean under groff -ww and rendered by man -l;
#   3. the Debian package from cpack -G DEB: its metadata (the run-time dependencies) and
#      its file list, none of whose files another installed package (Debian's imagemagick
#      packages among them) owns;
#   4. the package unpacked with dpkg -x into a scratch root, where the installed
#      imagetools-convert converts a picture and flipsplit splits an animation, both
#      checked with netpbm.
# Prints one line per check; fails at the first that does not hold.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/imagetools-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install check FAILED: $*"; exit 1; }

# 1. The install.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }
(cd "$prefix" && find . -type f | sort) >"$scratch/installed.txt"
echo "installed into a scratch prefix: $(tr '\n' ' ' <"$scratch/installed.txt")"
for f in bin/imagetools-convert bin/flipsplit share/man/man1/imagetools-convert.1 share/man/man1/flipsplit.1; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -e "$prefix/bin/convert" ] && fail "bin/convert installed: it would shadow or be shadowed by ImageMagick's"
[ "$(wc -l <"$scratch/installed.txt")" -eq 4 ] || fail "unexpected files installed"
usage=$("$prefix/bin/imagetools-convert" usage </dev/null)
[[ $usage == "convert 1.0"* ]] || fail "imagetools-convert is not the converter"

# 2. The manual pages.
for page in docs/imagetools-convert.1 docs/flipsplit.1; do
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; fail "groff warns about $page"; }
  rendered=$(MANWIDTH=80 man -l "$page" 2>"$scratch/man.err") || fail "man -l $page"
  [ -s "$scratch/man.err" ] && { cat "$scratch/man.err"; fail "man -l $page printed warnings"; }
  echo "$rendered" | grep -q "^SYNOPSIS" || fail "man -l $page rendered no synopsis"
done
echo "manual pages: groff -ww clean, man -l renders both"

# 3. The package.
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB -B "$PWD/package") >"$scratch/cpack.log" 2>&1 || { tail -20 "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$build"/package/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package $(basename "$deb"): Depends: $depends"
for need in libsdl2-2.0-0 libc6 libstdc++6 libtiff6; do
  [[ ", $depends," == *", $need"[\ ,]* ]] || fail "the package does not depend on $need"
done
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' >"$scratch/files.txt"
echo "package files: $(tr '\n' ' ' <"$scratch/files.txt")"
grep -qx /usr/bin/convert "$scratch/files.txt" && fail "the package holds /usr/bin/convert"
while read -r f; do
  owner=$(dpkg -S "$f" 2>/dev/null | cut -d: -f1 | grep -vx imagetools)
  [ -z "$owner" ] || fail "$f is owned by $owner"
done <"$scratch/files.txt"
magick=$(dpkg-query -W -f='${Package} ${Status}\n' 'imagemagick*' '*magick*' 2>/dev/null | awk '/install ok installed/ {print $1}' | sort -u)
magick=$(echo $magick)
for p in $magick; do
  common=$(dpkg -L "$p" 2>/dev/null | grep -Fxf "$scratch/files.txt")
  [ -z "$common" ] || fail "files in common with $p: $common"
done
echo "no file in common with any installed package (checked against: ${magick:-no imagemagick package installed})"

# 4. The unpacked package at work.
root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x"
work=$scratch/work
mkdir -p "$work"
/usr/bin/convert rose: -type TrueColor BMP3:"$work/rose.bmp" || fail "ImageMagick made no picture"
(cd "$work" && "$root/usr/bin/imagetools-convert" rose.bmp rose.gif bits 8 palette optimize </dev/null >convert.log) \
  || { cat "$work/convert.log"; fail "the installed imagetools-convert failed"; }
size=$(giftopnm "$work/rose.gif" 2>/dev/null | head -c 20 | sed -n 2p)
[ "$size" = "70 46" ] || fail "the installed imagetools-convert wrote no 70x46 GIF (netpbm saw '$size')"
/usr/bin/python3 - "$work/anim.cmf" <<'EOF' || fail "no animation made"
import struct, sys
w, h, frames = 7, 5, 3
palette = bytes(i * 63 // 255 for i in range(256)) * 3
with open(sys.argv[1], "wb") as f:
    f.write(b"SMOKETEST\0\0\0" + struct.pack(">HBBH", frames, h, w, 40) + b"\0" * 5 + palette)
    for k in range(frames):
        f.write(bytes((k * 40 + i) % 256 for i in range(w * h)))
EOF
(cd "$work" && "$root/usr/bin/flipsplit" anim.cmf >flipsplit.log) || { cat "$work/flipsplit.log"; fail "the installed flipsplit failed"; }
for k in 0 1 2; do
  size=$(giftopnm "$work/frame$k.gif" 2>/dev/null | head -c 20 | sed -n 2p)
  [ "$size" = "14 10" ] || fail "frame$k.gif is not a 14x10 GIF (netpbm saw '$size')"
done
[ -e "$work/frame3.gif" ] && fail "flipsplit wrote a frame the animation does not have"
echo "the unpacked package works: imagetools-convert wrote rose.gif (70x46), flipsplit wrote frame0-2.gif (14x10)"
MANWIDTH=80 man -l "$root/usr/share/man/man1/imagetools-convert.1" >/dev/null 2>&1 || fail "the installed manual page"
echo "install check: passed"
