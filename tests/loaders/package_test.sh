#!/usr/bin/env bash
# package_test.sh BUILD_DIR SCRATCH PIXBUF_DIR QT_PLUGIN_DIR
# Builds the Debian packages of BUILD_DIR with CPack into SCRATCH and checks
# each one against the table below: a package for every component that has
# install rules and for no other, each file in its place under /usr, the
# copyright file, what it depends on and what it must not drag in, no
# maintainer scripts but zbm-pixbuf-loader's postinst that activates
# gdk-pixbuf's trigger again, and lintian without errors. Then what the
# packages hand the desktop: the entry (desktop-file-validate), the launcher
# finding the packaged viewer, the icons with the program's own picture.
set -uo pipefail
build=${1:?build dir}
scratch=${2:?scratch dir}
pixbuf_dir=${3:?pixbuf loader dir}
qt_dir=${4:?qt plugin dir}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$scratch" && mkdir -p "$scratch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

viewer=$(sed -n 's/^Q4V_VIEWER_PACKAGED:INTERNAL=//p' "$build/CMakeCache.txt")
components=" $(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | tr ';' ' ') "
doc() { echo "/usr/share/doc/$1/copyright /usr/share/doc/$1/changelog.gz"; }

# package|component that makes it|files (patterns of whole lines)|depends on|must not depend on
viewer_files=
viewer_depends=
if [ "$viewer" == ON ]; then
  viewer_files="/usr/bin/q4vload /usr/share/man/man1/q4vload.1.gz /usr/share/q4vload/q4vload.exe
    /usr/share/applications/q4vload.desktop /usr/share/icons/hicolor/32x32/apps/q4vload.png
    /usr/share/icons/hicolor/64x64/apps/q4vload.png /usr/share/icons/hicolor/128x128/apps/q4vload.png
    /usr/share/icons/hicolor/256x256/apps/q4vload.png"
  viewer_depends="wine wine32 locales fonts-ipafont-gothic fonts-wine"
fi
table="q4vload|tools|/usr/bin/zbmconv /usr/share/man/man1/zbmconv.1.gz /usr/share/mime/packages/x-zbm.xml $(doc q4vload) $viewer_files|libc6 $viewer_depends|libgdk-pixbuf libqt libimlib2
zbm-pixbuf-loader|pixbuf|/usr/$pixbuf_dir/libpixbufloader-zbm.so /usr/share/thumbnailers/zbm.thumbnailer $(doc zbm-pixbuf-loader)|libgdk-pixbuf-2.0-0|libqt wine libimlib2
qt6-zbm-plugin|qt6|/usr/$qt_dir/imageformats/libqzbm.so $(doc qt6-zbm-plugin)|libqt6gui6|libqt5 libgdk-pixbuf wine libimlib2
qt5-zbm-plugin|qt5|/usr/lib/[^/]*/qt5/plugins/imageformats/[^/]*\.so $(doc qt5-zbm-plugin)|libqt5gui5|libqt6 libgdk-pixbuf wine libimlib2
imlib2-zbm-loader|imlib2|/usr/lib/[^/]*/imlib2/loaders/[^/]*\.so $(doc imlib2-zbm-loader)|libimlib2|libqt libgdk-pixbuf wine"

debs=()
while IFS='|' read -r package component files depends forbidden; do
  deb=$(ls "$scratch/${package}_"*.deb 2>/dev/null | head -1)
  if [[ "$components" != *" $component "* ]]; then
    [ -z "$deb" ] || fail "$package made, with no component $component"
    continue
  fi
  [ -n "$deb" ] || { fail "no package $package for the component $component"; continue; }
  debs+=("$deb")
  echo "package $package: $(basename "$deb")"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' >"$scratch/$package.contents"
  for f in $files; do grep -qx "$f" "$scratch/$package.contents" || fail "$package lacks $f"; done
  outside=$(grep -v '^/usr/' "$scratch/$package.contents")
  [ -z "$outside" ] || fail "$package: files outside /usr: $outside"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" 2>/dev/null | head -1 |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: no machine-readable copyright file"
  pre_depends=$(dpkg-deb -f "$deb" Depends)
  for d in $depends; do grep -qE "(^|, )$d[ ,(]|(^|, )$d\$" <<<"$pre_depends" || fail "$package: Depends lacks $d: $pre_depends"; done
  for d in $forbidden; do grep -q "$d" <<<"$pre_depends" && fail "$package depends on $d: $pre_depends"; done
  scripts=$(dpkg-deb -I "$deb" | awk '$4 == "lines" { n = $5 == "*" ? $6 : $5; if (n != "control" && n != "md5sums") print n }' | sort | tr '\n' ' ')
  if [ "$package" == zbm-pixbuf-loader ]; then
    [ "$scripts" == "postinst " ] || fail "$package: maintainer scripts [$scripts], want postinst alone"
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -qx "    dpkg-trigger --no-await /usr/$pixbuf_dir" ||
      fail "$package: the postinst does not activate the trigger on /usr/$pixbuf_dir"
  else
    [ -z "$scripts" ] || fail "$package runs maintainer scripts: $scripts"
  fi
done <<<"$table"

# lintian, on all of them: no errors (warnings shown). Its temporary files
# in a folder of the scratch, since it leaves some.
mkdir -p "$scratch/lintian-tmp"
TMPDIR=$scratch/lintian-tmp lintian --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.log" 2>&1
rm -rf "$scratch/lintian-tmp"
grep -v 'running with root privileges' "$scratch/lintian.log" | sed 's/^/lintian: /'
grep -q '^E: ' "$scratch/lintian.log" && fail "lintian reports errors"

# What the triggers that do the packages' work watch.
while read -r owner folder; do
  grep -q "^interest-noawait $folder\$" /var/lib/dpkg/info/$owner.triggers ||
    fail "$owner has no trigger on $folder"
done <<EOF
libgdk-pixbuf-2.0-0:* /usr/$pixbuf_dir
shared-mime-info /usr/share/mime/packages
hicolor-icon-theme /usr/share/icons/hicolor
desktop-file-utils /usr/share/applications
EOF

# The viewer's parts as unpacked: the entry is valid and starts the
# launcher, which finds the packaged viewer; the icons are the program's.
if [ "$viewer" == ON ]; then
  unpacked=$scratch/q4vload.unpacked
  dpkg-deb -x "$scratch"/q4vload_*.deb "$unpacked"
  entry=$unpacked/usr/share/applications/q4vload.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
  for line in 'Exec=/usr/bin/q4vload %F' 'Icon=q4vload' 'MimeType=image/x-zbm;'; do
    grep -qx "$line" "$entry" || fail "the entry lacks $line"
  done
  found=$(bash -c '. "$1"; realpath -m "$q4vload_exe_default"' _ "$unpacked/usr/bin/q4vload")
  [ "$found" == "$unpacked/usr/share/q4vload/q4vload.exe" ] || fail "the launcher looks for the viewer at $found"
  convert "$root/src/app/first.ico" "$scratch/first.png"
  for size in 32 64 128 256; do
    icon=$unpacked/usr/share/icons/hicolor/${size}x$size/apps/q4vload.png
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x$size" ] || fail "icon $icon is not $size x $size"
    # Back at 32 x 32 (every pixel doubled), the ICO's picture with its
    # transparency.
    differ=$(convert "$icon" -filter point -resize 32x32 png:- | compare -metric AE png:- "$scratch/first.png" null: 2>&1)
    [ "$differ" == 0 ] || fail "icon ${size}x$size differs from first.ico in $differ pixels"
  done
  [ "$(convert "$unpacked/usr/share/icons/hicolor/32x32/apps/q4vload.png" -format '%[fx:a]' info:)" == 0 ] ||
    fail "the icon's corner is not transparent"
fi

[ $failures -eq 0 ] && echo "packages: all checks passed"
exit $((failures != 0))
