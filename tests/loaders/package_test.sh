#!/usr/bin/env bash
# package_test.sh BUILD_DIR SCRATCH PIXBUF_DIR QT_PLUGIN_DIR
# Builds the Debian package of BUILD_DIR with CPack into SCRATCH and checks
# what it holds: each file in its place under /usr, no maintainer scripts
# (dpkg's triggers of gdk-pixbuf and shared-mime-info remake the loader
# cache and the MIME database), and the libraries it needs as dependencies.
set -uo pipefail
build=${1:?build dir}
scratch=${2:?scratch dir}
pixbuf_dir=${3:?pixbuf loader dir}
qt_dir=${4:?qt plugin dir}
rm -rf "$scratch" && mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package in $scratch"; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
want=(/usr/bin/zbmconv /usr/share/man/man1/zbmconv.1.gz
  "/usr/$pixbuf_dir/libpixbufloader-zbm.so" "/usr/$qt_dir/imageformats/libqzbm.so"
  /usr/share/mime/packages/x-zbm.xml /usr/share/thumbnailers/zbm.thumbnailer)
# The viewer is in the package when the configure found it built.
if [ "$(sed -n 's/^Q4V_VIEWER_PACKAGED:INTERNAL=//p' "$build/CMakeCache.txt")" == ON ]; then
  want+=(/usr/share/q4vload/q4vload.exe /usr/share/applications/q4vload.desktop)
fi
for f in "${want[@]}"; do grep -qx "$f" "$scratch/contents" || fail "$f not in the package"; done
outside=$(grep -v '^/usr/' "$scratch/contents" | grep -vx '/')
[ -z "$outside" ] || fail "files outside /usr: $outside"
control=$(dpkg-deb -I "$deb")
for s in postinst postrm preinst prerm; do
  grep -qw "$s" <<<"$control" && fail "the package runs a $s script"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in shared-mime-info libgdk-pixbuf-2.0-0 libqt6gui6; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# Where the triggers look: gdk-pixbuf's loader folder and mime/packages.
grep -q "^interest-noawait /usr/$pixbuf_dir\$" /var/lib/dpkg/info/libgdk-pixbuf-2.0-0*.triggers ||
  fail "libgdk-pixbuf-2.0-0 has no trigger on /usr/$pixbuf_dir"
grep -q '^interest-noawait /usr/share/mime/packages$' /var/lib/dpkg/info/shared-mime-info.triggers ||
  fail "shared-mime-info has no trigger on /usr/share/mime/packages"
[ $failures -eq 0 ] && echo "package $deb: all checks passed"
exit $((failures != 0))
