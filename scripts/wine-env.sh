# Sourced by the scripts that run Wine (with-xvfb, wine-run, run-viewer.sh,
# the end-to-end driver): the one place that says how Wine runs here.
#   WINEPREFIX        the prefix inside the build tree, unless one is given
#   LANG, LC_ALL      ja_JP.UTF-8: the ANSI code page is 932
#   WINEDEBUG         quiet unless asked otherwise
#   WINEDLLOVERRIDES  no Mono or Gecko: their install prompts would come up
#                     on the display and take the focus
q4v_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$q4v_root/build/win32/wineprefix}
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
