#!/usr/bin/env bash
# Starts q4vload.exe under Wine with the Japanese locale, in samples/ so
# that the open dialog starts among the sample files, and leaves a
# screenshot whose path it prints.
#   On the user's display (DISPLAY set and reachable): the viewer runs
#   there until the user closes it; the screenshot is taken once it is up.
#   With no display: a private Xvfb display and a Wine desktop (which draws
#   the window frame); the script opens a sample through the open dialog,
#   takes the screenshot, quits the viewer and stops the display.
#   run-viewer.sh [--sample NAME] [--shot FILE.png]
# `make run` builds first; BUILD (default build/win32) names the build tree.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD:-$root/build/win32}
sample=photo
shot=
while [ $# -gt 0 ]; do
  case $1 in
    --sample) sample=$2; shift 2 ;;
    --shot) shot=$2; shift 2 ;;
    *) echo "usage: run-viewer.sh [--sample NAME] [--shot FILE.png]" >&2; exit 2 ;;
  esac
done
mkdir -p "$build/run"
shot=${shot:-$build/run/screenshot.png}
viewer=$build/src/app/q4vload.exe
[ -f "$viewer" ] || { echo "run-viewer: $viewer is not built (make run builds it)" >&2; exit 1; }

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

# The samples are committed; made again with the project's encoder when
# one is missing.
samples=$root/samples
if ! ls "$samples"/*.ZBM >/dev/null 2>&1; then
  maker=$root/build/native/src/app/q4v_make_samples
  [ -x "$maker" ] || { echo "run-viewer: no samples and no $maker" >&2; exit 1; }
  "$maker" "$samples"
fi

# The common dialogs start in the folder they last visited (the tests share
# this prefix): forget it, so that the open dialog starts in samples/.
forget_dialog_folder() {
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32' /f >/dev/null 2>&1 || true
}

if [ -z "${RUN_VIEWER_XVFB:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  [ -f "$WINEPREFIX/system.reg" ] || { echo "run-viewer: creating Wine prefix $WINEPREFIX" >&2; wineboot -i >/dev/null 2>&1 || true; }
  forget_dialog_folder
  (cd "$samples" && exec wine "$viewer") &
  pid=$!
  xid=
  for _ in $(seq 1 100); do
    for w in $(xdotool search --classname '^q4vload\.exe$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" == "Q4V Load" ] && { xid=$w; break; }
    done
    [ -n "$xid" ] && break
    sleep 0.2
  done
  if [ -n "$xid" ]; then
    sleep 1
    import -window "$xid" "$shot" 2>/dev/null && echo "run-viewer: screenshot $shot"
  else
    echo "run-viewer: the viewer's window did not show up" >&2
  fi
  echo "run-viewer: q4vload.exe runs on $DISPLAY; close its window to end." >&2
  wait "$pid"
  exit $?
fi

# No display: a private Xvfb one, the viewer in a Wine desktop.
exec "$here/with-xvfb" bash -c '
  set -euo pipefail
  samples=$1 viewer=$2 sample=$3 shot=$4
  wine reg delete "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32" /f >/dev/null 2>&1 || true
  (cd "$samples" && exec wine explorer /desktop=Q4VLoad,760x620 "$viewer") >/dev/null 2>&1 &
  pid=$!
  desk=
  for _ in $(seq 1 100); do
    desk=$(xdotool search --name "^Q4VLoad" 2>/dev/null | head -1) || true
    [ -n "$desk" ] && break
    sleep 0.2
  done
  [ -n "$desk" ] || { echo "run-viewer: the Wine desktop did not come up" >&2; exit 1; }
  sleep 3
  # Inside a Wine desktop the viewer is no X window of its own: give the
  # desktop the focus, activate the viewer with a click on its title
  # bar, and type as a keyboard does (XTEST).
  xdotool windowfocus "$desk" 2>/dev/null || true
  xdotool mousemove --window "$desk" 300 10 click 1 2>/dev/null || true
  sleep 0.5
  key() { xdotool key "$@" 2>/dev/null; sleep 0.5; }
  # File > Load File, the sample name typed without its extension.
  key alt+f
  key l
  sleep 1.5
  xdotool type --delay 30 "$sample" 2>/dev/null
  key Return
  sleep 2
  xdotool mousemove --window "$desk" 700 600 2>/dev/null || true
  sleep 0.5
  geometry=$(xdotool getwindowgeometry --shell "$desk" | grep -E "^(WIDTH|HEIGHT|X|Y)=" | tr "\n" " ")
  eval "$geometry"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  echo "run-viewer: screenshot $shot"
  key alt+f
  key q
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true
' run-viewer "$samples" "$viewer" "$sample" "$shot"
