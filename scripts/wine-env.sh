# Sourced by the scripts that run Wine (with-xvfb, wine-run, run-viewer.sh,
# the end-to-end driver): the one place that says how Wine runs here.
#   WINEPREFIX        the prefix inside the build tree, unless one is given
#   Q4V_WINE_ARCH     win32 (the default): the 32-bit loader and the prefix
#                     of build/win32; win64: wine64 and the 64-bit prefix
#                     of build/win64 (the 64-bit codec's tests)
#   q4v_wine          the loader to run programs with (not exported)
#   LANG, LC_ALL      ja_JP.UTF-8: the ANSI code page is 932
#   WINEDEBUG         quiet unless asked otherwise
#   WINEDLLOVERRIDES  no Mono or Gecko: their install prompts would come up
#                     on the display and take the focus
q4v_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${Q4V_WINE_ARCH:-win32}" = win64 ]; then
  export WINEPREFIX=${WINEPREFIX:-$q4v_root/build/win64/wineprefix}
  q4v_wine=${Q4V_WINE64:-/usr/lib/wine/wine64}
else
  export WINEPREFIX=${WINEPREFIX:-$q4v_root/build/win32/wineprefix}
  q4v_wine=wine
fi
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Wine 8 as packaged here draws the caption buttons with Marlett from
# C:\windows\Fonts but does not put its own copy (fonts-wine) there: without
# it the buttons read "0 1 r". Copies it into the prefix when missing.
q4v_wine_fonts() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts font=/usr/share/wine/fonts/marlett.ttf
  [ -d "$fonts" ] && [ -f "$font" ] && [ ! -e "$fonts/marlett.ttf" ] && cp "$font" "$fonts/" || true
}
