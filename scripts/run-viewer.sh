#!/usr/bin/env bash
# Starts q4vload.exe under Wine with the Japanese locale, in C:\samples (a
# copy of samples/ inside the Wine prefix) so that the open dialog starts
# among the sample files and the title shows a user's kind of path, and
# leaves a screenshot whose path it prints.
#   On the user's display (DISPLAY set and reachable): the viewer runs
#   there until the user closes it; the screenshot is taken once it is up.
#   With no display: a private Xvfb display and a Wine desktop (which draws
#   the window frame); the script opens a sample through the open dialog,
#   takes the screenshot, quits the viewer and stops the display.
#   With FILE arguments the viewer starts with those files on its command
#   line (Unix paths, turned into Wine's by the launcher's own code,
#   desktop/q4vload.sh, which also starts it on the user's display), as a
#   double click or "Open with" starts it, and shows the last one; without
#   a display the screenshot is taken once its title names that file.
#   run-viewer.sh [--sample NAME] [--shot FILE.png] [FILE...]
# `make run` builds first; BUILD (default build/win32) names the build tree.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/win32}
sample=photo
shot=
in_xvfb=
files=()
usage() { echo "usage: run-viewer.sh [--sample NAME] [--shot FILE.png] [FILE...]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --sample) sample=$2; shift 2 ;;
    --shot) shot=$2; shift 2 ;;
    --in-xvfb) in_xvfb=1; shift ;;  # internal: the private display is up
    --) shift; while [ $# -gt 0 ]; do files+=("$1"); shift; done ;;
    -*) usage ;;
    *) files+=("$1"); shift ;;
  esac
done
# Absolute: the viewer starts in another folder.
for i in "${!files[@]}"; do
  case ${files[i]} in /*) ;; *) files[i]=$PWD/${files[i]} ;; esac
done
mkdir -p "$build/run"
shot=${shot:-$build/run/screenshot.png}
case $shot in /*) ;; *) shot=$PWD/$shot ;; esac
viewer=$build/src/app/q4vload.exe
probe_exe=$build/tests/app/window_probe.exe
for exe in "$viewer" "$probe_exe"; do
  [ -f "$exe" ] || { echo "run-viewer: $exe is not built (make run builds it)" >&2; exit 1; }
done

. "$here/wine-env.sh"
launcher=$root/desktop/q4vload.sh
. "$launcher"

# The samples are committed; made again with the project's encoder when
# one is missing.
samples=$root/samples
if ! ls "$samples"/*.ZBM >/dev/null 2>&1; then
  maker=$root/build/native/src/app/q4v_make_samples
  [ -x "$maker" ] || { echo "run-viewer: no samples and no $maker" >&2; exit 1; }
  "$maker" "$samples"
fi

# window_probe.exe (from the end-to-end tests) tells when the viewer has
# done what it was asked: its title, its dialog, its menu, the focus.
probe() { wine "$probe_exe" "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# A screenshot once the screen has settled: taken again until two in a row
# are the same (at most about 5 s).
settled_shot() {  # import arguments...
  local previous=$shot.previous.png
  import "$@" "$shot" 2>/dev/null
  for _ in $(seq 1 25); do
    mv "$shot" "$previous"
    sleep 0.2
    import "$@" "$shot" 2>/dev/null
    [ "$(compare -metric AE "$shot" "$previous" null: 2>&1 || true)" == 0 ] && break
  done
  rm -f "$previous"
  echo "run-viewer: screenshot $shot"
}

# The samples go to C:\samples. The common dialogs start in the folder
# they last visited (the tests share this prefix): forget it, so that the
# open dialog starts there. The probe looks for the viewer on its own
# desktop: the Wine desktop's, when there is one (set per program).
probe_desktop_key='HKCU\Software\Wine\AppDefaults\window_probe.exe\Explorer'
prepare_prefix() {  # [desktop name]
  q4v_wine_fonts
  mkdir -p "$WINEPREFIX/drive_c/samples"
  cp -f "$samples"/*.ZBM "$WINEPREFIX/drive_c/samples/"
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32' /f >/dev/null 2>&1 || true
  if [ -n "${1:-}" ]; then
    wine reg add "$probe_desktop_key" /v Desktop /d "$1" /f >/dev/null 2>&1
  else
    wine reg delete "$probe_desktop_key" /f >/dev/null 2>&1 || true
  fi
}

# The files to open, as the launcher names them for Wine (under the server
# of the display the viewer runs on, so asked for only once that server is
# the one).
winfiles=()
wine_names() {
  q4vload_windows_names "${files[@]}" || exit 1
  winfiles=("${q4vload_names[@]}")
}
# The title that tells the viewer is up: the last file's status line when
# files were given, else the class name it starts with.
first_title() {
  if [ ${#winfiles[@]} -gt 0 ]; then echo "(${#winfiles[@]}):[1/1]|${winfiles[-1]}"; else echo "Q4V Load"; fi
}

if [ -z "$in_xvfb" ] && [ -z "${RUN_VIEWER_XVFB:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  q4vload_prepare_prefix "$WINEPREFIX" || exit 1
  prepare_prefix
  wine_names
  (cd "$WINEPREFIX/drive_c/samples" && Q4VLOAD_EXE=$viewer Q4VLOAD_WINEPREFIX=$WINEPREFIX exec "$launcher" "${files[@]}") &
  pid=$!
  if probe wait-title-i "$(first_title)" 20000 >/dev/null; then
    xid=
    for w in $(xdotool search --classname '^q4vload\.exe$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$(first_title)" ] && { xid=$w; break; }
    done
    [ -n "$xid" ] && settled_shot -window "$xid"
  else
    echo "run-viewer: the viewer's window did not show up" >&2
  fi
  echo "run-viewer: q4vload.exe runs on $DISPLAY; close its window to end." >&2
  wait "$pid"
  exit $?
fi

# No display: a private Xvfb one, the viewer in a Wine desktop.
if [ -z "$in_xvfb" ]; then
  exec "$here/with-xvfb" bash "${BASH_SOURCE[0]}" --in-xvfb --sample "$sample" --shot "$shot" -- "${files[@]}"
fi

fail() { echo "run-viewer: $*" >&2; exit 1; }
prepare_prefix Q4VLoad
trap 'wine reg delete "$probe_desktop_key" /f >/dev/null 2>&1 || true' EXIT
wine_names
(cd "$WINEPREFIX/drive_c/samples" && exec wine explorer /desktop=Q4VLoad,760x620 "$viewer" "${winfiles[@]}") >/dev/null 2>&1 &
pid=$!
probe wait-title-i "$(first_title)" 30000 >/dev/null || fail "the viewer did not come up with the title [$(first_title)]"
desk=$(xdotool search --name "^Q4VLoad" 2>/dev/null | head -1) || true
[ -n "$desk" ] || fail "the Wine desktop did not come up"
# Inside a Wine desktop the viewer is no X window of its own: give the
# desktop the focus, activate the viewer with a click on its title bar,
# and type as a keyboard does (XTEST).
xdotool windowfocus "$desk" 2>/dev/null || true
xdotool mousemove --window "$desk" 300 10 click 1 2>/dev/null || true
probe wait-focus 10000 || fail "the viewer did not get the keyboard focus"
menu() {  # menu-key item-key: a command from the menu bar
  xdotool key "alt+$1" 2>/dev/null
  probe wait-menu open 10000 || fail "the menu alt+$1 did not open"
  xdotool key "$2" 2>/dev/null
}
# Without files: File > Load File, the sample name typed without its
# extension.
if [ ${#winfiles[@]} -eq 0 ]; then
  dialog="ファイルを読み込む"
  menu f l
  probe wait-window "$dialog" 30000 >/dev/null || fail "the open dialog did not come up"
  probe wait-focus "$dialog" 10000 || fail "the open dialog did not get the focus"
  xdotool type --delay 30 "$sample" 2>/dev/null
  probe wait-field "$dialog" "$sample" 10000 >/dev/null || fail "the open dialog did not take the name $sample"
  xdotool key Return 2>/dev/null
  probe wait-gone "$dialog" 15000 || fail "the open dialog did not close"
  want="(1):[1/1]|C:\\samples\\$sample.ZBM"
  got=$(probe wait-title-i "$want" 15000) || fail "the title reads [$got], not [$want]"
fi
xdotool mousemove --window "$desk" 700 600 2>/dev/null || true
geometry=$(xdotool getwindowgeometry --shell "$desk" | grep -E "^(WIDTH|HEIGHT|X|Y)=" | tr "\n" " ")
eval "$geometry"
settled_shot -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage
# Quit(&Q) from the menu after the open dialog. With files named and no
# dialog run, Alt does not reach the menu bar in this headless Wine desktop
# (the end-to-end tests, without a desktop, quit through the menu then
# too); the close box's message ends the viewer the same way.
if [ ${#winfiles[@]} -eq 0 ]; then menu f q; else probe close || true; fi
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill "$pid" 2>/dev/null || true
