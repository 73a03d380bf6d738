#!/usr/bin/env bash
# install_prefix.sh BUILD_DIR PREFIX QUERY_LOADERS
# The desktop side as a user's system would have it after an install into
# PREFIX: `cmake --install`, then what the package's triggers do, for this
# prefix only: gdk-pixbuf-query-loaders writes PREFIX/loaders.cache for the
# installed module, update-mime-database makes PREFIX/share/mime.
# The tests then point GDK_PIXBUF_MODULE_FILE, XDG_DATA_DIRS and
# QT_PLUGIN_PATH there.
set -euo pipefail
build=${1:?build dir}
prefix=${2:?prefix}
query=${3:?gdk-pixbuf-query-loaders}
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
module=$(find "$prefix" -name 'libpixbufloader-zbm.so')
[ -n "$module" ] || { echo "install_prefix: no loader module under $prefix" >&2; exit 1; }
"$query" "$module" >"$prefix/loaders.cache"
grep -q '"image/x-zbm"' "$prefix/loaders.cache" || { echo "install_prefix: the cache does not list image/x-zbm" >&2; exit 1; }
update-mime-database "$prefix/share/mime"
echo "installed into $prefix"
