#!/usr/bin/env bash
# desktop_install_test.sh PREFIX SCRATCH ZBMCONV SAMPLES
# What the install into PREFIX (install_prefix.sh) gives a desktop:
#   - the files in their places, and installs with DESTDIR that put them
#     under DESTDIR/<prefix> with the entries naming <prefix>;
#   - with the viewer: its desktop entry, valid, starting the launcher
#     bin/q4vload (quoted for a prefix with a space), which finds the
#     viewer beside its own install, and the icon;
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
# The viewer's entry starts the launcher, which finds the viewer beside
# its own install; the icon is in the hicolor theme.
viewer_entry() {  # install root, prefix as the entry names it, Exec's command
  local entry=$1$2/share/applications/q4vload.desktop found
  grep -qx "Exec=$3 %F" "$entry" || fail "$entry: $(grep ^Exec= "$entry"), want Exec=$3 %F"
  grep -qx "TryExec=$2/bin/q4vload" "$entry" || fail "$entry: $(grep ^TryExec= "$entry")"
  grep -qx 'MimeType=image/x-zbm;' "$entry" || fail "$entry: MimeType"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  [ -x "$1$2/bin/q4vload" ] || fail "no launcher $1$2/bin/q4vload"
  found=$(bash -c '. "$1"; realpath -m "$q4vload_exe_default"' _ "$1$2/bin/q4vload")
  [ "$found" == "$1$2/share/q4vload/q4vload.exe" ] || fail "the launcher in $1$2 looks for the viewer at $found"
  check_file "$1$2/share/icons/hicolor/32x32/apps/q4vload.png"
}
viewer=$(sed -n 's/^Q4V_VIEWER_PACKAGED:INTERNAL=//p' "$build/CMakeCache.txt")
[ "$viewer" != ON ] || viewer_entry "" "$prefix" "$prefix/bin/q4vload"

# DESTDIR: staged under it, entries naming the prefix itself, quoted in
# Exec when it holds a space.
while IFS='|' read -r stage target exec; do
  DESTDIR=$scratch/$stage cmake --install "$build" --prefix "$target" >/dev/null || fail "install with DESTDIR into $target"
  check_file "$scratch/$stage$target/bin/zbmconv"
  check_file "$scratch/$stage$target/share/mime/packages/x-zbm.xml"
  [ "$viewer" != ON ] || viewer_entry "$scratch/$stage" "$target" "$exec"
  [ -z "$(find "$scratch/$stage" -mindepth 1 -maxdepth 1 ! -name opt)" ] || fail "files outside DESTDIR/opt"
done <<'TABLE'
stage|/opt/q4v|/opt/q4v/bin/q4vload
spaced|/opt/Q4V Load|"/opt/Q4V Load/bin/q4vload"
TABLE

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
