#!/usr/bin/env bash
# desktop_install_test.sh PREFIX SCRATCH ZBMCONV SAMPLES
# What the install into PREFIX (install_prefix.sh) gives a desktop:
#   - the files in their places, and an install with DESTDIR that puts
#     them under DESTDIR/<prefix> with the entries naming <prefix>;
#   - a thumbnail made by the installed thumbnailer entry's own command
#     line: 128 pixels on the long side, the colours of the BMP output
#     scaled by ImageMagick, within a small error;
#   - the MIME type, as xdg-mime (File::MimeInfo where no desktop runs, gio
#     under GNOME) and gio see it with the private database: a ZBM file is
#     known by its signature under any name, and a BMP named .zbm is a BMP.
set -uo pipefail
prefix=${1:?prefix}
scratch=${2:?scratch dir}
zbmconv=${3:?zbmconv}
samples=${4:?samples dir}
build=${5:?build dir}
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_file() { [ -f "$1" ] || fail "missing $1"; }

# Files in place.
check_file "$prefix/bin/zbmconv"
[ -x "$prefix/bin/zbmconv" ] || fail "bin/zbmconv is not executable"
zcat "$prefix/share/man/man1/zbmconv.1.gz" | grep -q '^\.TH ZBMCONV 1' || fail "man page"
check_file "$prefix/share/mime/packages/x-zbm.xml"
check_file "$prefix/share/thumbnailers/zbm.thumbnailer"
[ "$(find "$prefix/lib" -path '*/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-zbm.so' | wc -l)" = 1 ] ||
  fail "gdk-pixbuf module not in lib/<triplet>/gdk-pixbuf-2.0/2.10.0/loaders"
[ "$(find "$prefix/lib" -path '*/qt6/plugins/imageformats/libqzbm.so' | wc -l)" = 1 ] ||
  fail "Qt plugin not in lib/<triplet>/qt6/plugins/imageformats"
entry=$prefix/share/thumbnailers/zbm.thumbnailer
grep -qx 'MimeType=image/x-zbm;' "$entry" || fail "thumbnailer MimeType"
grep -qE '^Exec=/.*gdk-pixbuf-thumbnailer -s %s %u %o$' "$entry" || fail "thumbnailer Exec"
if [ -f "$prefix/share/q4vload/q4vload.exe" ]; then
  grep -qx "Exec=wine $prefix/share/q4vload/q4vload.exe %F" "$prefix/share/applications/q4vload.desktop" ||
    fail "desktop entry Exec"
  grep -qx 'MimeType=image/x-zbm;' "$prefix/share/applications/q4vload.desktop" || fail "desktop entry MimeType"
fi

# DESTDIR: staged under it, entries naming the prefix itself.
DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/q4v >/dev/null || fail "install with DESTDIR"
check_file "$scratch/stage/opt/q4v/bin/zbmconv"
check_file "$scratch/stage/opt/q4v/share/mime/packages/x-zbm.xml"
if [ -f "$scratch/stage/opt/q4v/share/q4vload/q4vload.exe" ]; then
  grep -qx "Exec=wine /opt/q4v/share/q4vload/q4vload.exe %F" "$scratch/stage/opt/q4v/share/applications/q4vload.desktop" ||
    fail "desktop entry under DESTDIR names $(grep ^Exec= "$scratch/stage/opt/q4v/share/applications/q4vload.desktop")"
fi
[ -z "$(find "$scratch/stage" -mindepth 1 -maxdepth 1 ! -name opt)" ] || fail "files outside DESTDIR/opt"

# The environment of a desktop that has the install.
export GDK_PIXBUF_MODULE_FILE=$prefix/loaders.cache
export XDG_DATA_DIRS=$prefix/share:/usr/share
export XDG_DATA_HOME=$scratch/data-home
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID

# A thumbnail through the entry's own command line.
cp "$samples/photo.ZBM" "$scratch/photo.ZBM"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
command=${exec_line//%s/128}
command=${command//%u/file://$scratch/photo.ZBM}
command=${command//%o/$scratch/thumb.png}
eval "$command" || fail "thumbnailer: $command"
size=$(identify -format '%wx%h' "$scratch/thumb.png" 2>/dev/null)
[ "$size" = 128x96 ] || fail "thumbnail size $size, want 128x96"
"$zbmconv" -q -o "$scratch/bmp" "$scratch/photo.ZBM" || fail "zbmconv"
convert "$scratch/bmp/photo.BMP" -resize 128x128 "$scratch/want.png"
# RMSE over the three channels, as a fraction of full scale. Two scalers
# (gdk-pixbuf's and ImageMagick's) differ by a few levels on the noise of
# the photo; a wrong channel order or a shifted picture is far above.
error=$(compare -metric RMSE "$scratch/thumb.png" "$scratch/want.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
awk -v e="$error" 'BEGIN { exit !(e != "" && e < 0.03) }' || fail "thumbnail differs from the scaled BMP output: RMSE $error"
convert "$scratch/thumb.png" -channel RGB -separate -swap 0,2 -combine "$scratch/swapped.png"
swapped=$(compare -metric RMSE "$scratch/swapped.png" "$scratch/want.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
awk -v e="$swapped" -v ok="$error" 'BEGIN { exit !(e > 4 * ok) }' || fail "the comparison cannot tell red from blue: $swapped vs $error"

# MIME types. xdg-mime in no desktop asks File::MimeInfo (magic of
# priority 80 before the globs); under GNOME it asks gio, which follows
# the glob conflict rule: one glob that names two types lets the content
# decide.
mime_xdg() { xdg-mime query filetype "$1" 2>/dev/null; }
mime_gnome() { XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$1" 2>/dev/null; }
mime_gio() { gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/.*standard::content-type: //p'; }
convert -size 4x3 xc:red "bmp3:$scratch/picture.zbm"
cp "$scratch/photo.ZBM" "$scratch/lower.zbm"
cp "$scratch/photo.ZBM" "$scratch/photo.dat"
cp "$scratch/photo.ZBM" "$scratch/photo"
cp "$scratch/photo.ZBM" "$scratch/photo.bmp"
while read -r tool file want; do
  got=$("$tool" "$scratch/$file")
  [ "$got" = "$want" ] || fail "$tool $file: $got, want $want"
done <<'TABLE'
mime_xdg photo.ZBM image/x-zbm
mime_xdg lower.zbm image/x-zbm
mime_xdg photo.dat image/x-zbm
mime_xdg photo image/x-zbm
mime_xdg photo.bmp image/x-zbm
mime_gio photo.ZBM image/x-zbm
mime_gio lower.zbm image/x-zbm
mime_gio photo.dat image/x-zbm
mime_gio photo image/x-zbm
mime_gio picture.zbm image/bmp
mime_gnome photo.ZBM image/x-zbm
mime_gnome picture.zbm image/bmp
TABLE

[ $failures -eq 0 ] && echo "desktop install: all checks passed"
exit $((failures != 0))
