#!/usr/bin/env bash
# launcher_test.sh CASE PREFIX SCRATCH WIN32_BUILD ZBMCONV SAMPLES
# The installed launcher, PREFIX/bin/q4vload, as a desktop session starts
# it: in a HOME of its own under a locale that is not Japanese, on a
# display of its own (scripts/with-xvfb, which leaves Wine to the
# launcher). The viewer it starts is looked at and driven as the
# end-to-end tests do (window_probe.exe of the Win32 build, xdotool).
# CASE is one row of the table below:
#   c   LANG=C.UTF-8, no XDG_DATA_HOME: the prefix under ~/.local/share
#   en  LC_ALL=en_US.UTF-8 and LANGUAGE, XDG_DATA_HOME set, and a prefix of
#       the viewer's there already, made under another code page; before
#       the second start, Wine changed as an upgrade changes it
# In each: the prefix made by the first start (saying so), with code page
# 932, and no ~/.wine; the files named with a Japanese folder, a space and
# a leading dash shown by their Windows names in the viewer's title, the
# one with a line end left out with a message; S proposing the shown
# file's name, and the save landing beside it with the converter's bytes;
# a second start with no files using the prefix as it is.
#   nolocale  no ja_JP.UTF-8 (LOCPATH on an empty folder): the launcher
#       says what is missing, starts nothing and makes no prefix
set -uo pipefail
case=${1:?case}
prefix=${2:?install prefix}
scratch=$(mkdir -p "${3:?scratch}" && cd "$3" && pwd)/$case
win32=${4:?win32 build}
zbmconv=${5:?zbmconv}
samples=${6:?samples}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
launcher=$prefix/bin/q4vload
probe_exe=$win32/tests/app/window_probe.exe

if [ ! -f "$prefix/share/q4vload/q4vload.exe" ] || [ ! -f "$probe_exe" ]; then
  echo "skipped: the install holds no viewer or $probe_exe is missing (build the win32 preset, then configure again)" >&2
  exit 77
fi

# In a session of its own: a display, nothing of Wine yet.
if [ -z "${LAUNCHER_TEST_SESSION:-}" ]; then
  rm -rf "$scratch" && mkdir -p "$scratch"
  LAUNCHER_TEST_SESSION=1 WITH_XVFB_DISPLAY_ONLY=1 "$root/scripts/with-xvfb" bash "${BASH_SOURCE[0]}" "$@"
  exit $?
fi

failures=0
fail() { echo "[$case] FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # what expected actual
  if [ "$2" == "$3" ]; then echo "[$case] ok: $1 = $3"; else fail "$1: expected [$2], got [$3]"; fi
}

# The session as a desktop that is not Japanese has it (with-xvfb's Wine
# settings taken away).
unset LC_ALL LANGUAGE WINEPREFIX WINEDEBUG WINEDLLOVERRIDES XDG_DATA_HOME LOCPATH
export HOME=$scratch/home
mkdir -p "$HOME"
data=$HOME/.local/share
case $case in
  c) export LANG=C.UTF-8 ;;
  en) export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 LANGUAGE=en_US:en XDG_DATA_HOME=$scratch/data
      data=$XDG_DATA_HOME ;;
  nolocale) export LANG=C.UTF-8 LOCPATH=$scratch/no-locales
            mkdir -p "$LOCPATH" ;;
  *) echo "launcher_test: unknown case $case" >&2; exit 2 ;;
esac
wineprefix=$data/q4vload/wineprefix

# The files, under a folder with a Japanese name.
dir="$scratch/写真 フォルダ"
mkdir -p "$dir"
cp "$samples/photo.ZBM" "$dir/風景 1.ZBM"
cp "$samples/graphics.ZBM" "$dir/-first.ZBM"
cp "$samples/photo.ZBM" "$dir/line"$'\n'"end.ZBM"
# The Windows names the viewer must be given: the Unix path on drive Z:.
windir="Z:${dir//\//\\}"

if [ "$case" == nolocale ]; then
  (cd "$dir" && "$launcher" "風景 1.ZBM") 2>"$scratch/launcher.err"
  expect_eq "exit code without the Japanese locale" 1 "$?"
  grep -q 'ja_JP.UTF-8 is not available' "$scratch/launcher.err" || fail "no word of the missing locale: $(cat "$scratch/launcher.err")"
  [ ! -e "$data/q4vload/wineprefix" ] || fail "a prefix was made without the locale"
  [ $failures -eq 0 ] && echo "[$case] all checks passed"
  exit $((failures != 0))
fi

if [ "$case" == en ]; then
  # A prefix of the viewer's made under another code page (its registry
  # is all that is looked at).
  mkdir -p "$wineprefix"
  printf '[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage]\n"ACP"="1252"\n' >"$wineprefix/system.reg"
fi

# The probe runs in the launcher's prefix, under its server, as the
# viewer does.
probe() {
  WINEPREFIX=$wineprefix LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all \
    wine "$probe_exe" "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# The processes of the launcher's prefix (they carry its WINEPREFIX).
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$wineprefix" && echo "${p#/proc/}"
  done
}
# Ends the prefix's server, and waits until its processes are gone (the
# next step may need no server running), at most 30 s; then kills what is
# left.
end_server() {
  local deadline=$((SECONDS + 30))
  WINEPREFIX=$wineprefix wineserver -k >/dev/null 2>&1
  while [ -n "$(prefix_pids)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  [ -z "$(prefix_pids)" ] && return 0
  kill -9 $(prefix_pids) 2>/dev/null
  return 1
}
viewer_pid=
# The prefix the launcher made (more than a GB) goes once its server has
# ended; the logs and screenshots stay.
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  end_server && rm -rf "$wineprefix"
}
trap cleanup EXIT

# Starts the launcher with FILES in the files' folder and waits until the
# viewer's title reads TITLE: first until the launcher has handed over to
# Wine, with the prefix made (the probe would make one of its own, and its
# server would be the launcher's), then through the probe, which gives up
# after 10 s without a viewer window (a first start takes longer).
start() {  # log title file...
  local log=$1 title=$2 attempt
  shift 2
  (cd "$dir" && exec "$launcher" "$@") 2>"$log" &
  viewer_pid=$!
  local deadline=$((SECONDS + 240))
  local box=
  until [[ "$(readlink "/proc/$viewer_pid/exe")" != */bash ]] && grep -qs '^"ACP"="932"' "$wineprefix/system.reg"; do
    kill -0 "$viewer_pid" 2>/dev/null || { fail "the launcher ended before its prefix was there: $(cat "$log")"; return 1; }
    # Wine's "updating configuration" box, titled Wine, must not come up.
    [ -n "$box" ] || box=$(xdotool search --name '^Wine$' 2>/dev/null | head -1)
    [ $SECONDS -lt $deadline ] || { fail "no prefix with code page 932 after 240 s"; return 1; }
    sleep 0.2
  done
  [ -z "$box" ] || fail "Wine's updating box came up while the prefix was made"
  # The server's output must not hold the probe's pipes.
  WINEPREFIX=$wineprefix wineserver -p >/dev/null 2>&1 </dev/null
  for attempt in 1 2 3 4; do
    got=$(probe wait-title "$title" 30000) && break
  done
  expect_eq "title" "$title" "$got"
  viewer_xid=
  local w
  for w in $(xdotool search --classname '^q4vload\.exe$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$title" ] && viewer_xid=$w
  done
  [ -n "$viewer_xid" ] || fail "no X window titled [$title]"
  probe wait-focus 15000 || fail "the viewer did not get the keyboard focus"
}
# Closes the viewer as its close box does; the launcher ends with it
# (waited for 30 s at most).
stop() {
  local rc=0 deadline=$((SECONDS + 30))
  probe close || fail "no viewer to close"
  while kill -0 "$viewer_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$viewer_pid" 2>/dev/null; then
    fail "the viewer did not end after its close"
    kill "$viewer_pid" 2>/dev/null
  fi
  wait "$viewer_pid" || rc=$?
  viewer_pid=
  expect_eq "the launcher's exit code" 0 "$rc"
}

# First start: two files and one that cannot go, the last shown first.
start "$scratch/first.err" "(2):[1/1]|$windir\\風景 1.ZBM" -first.ZBM "風景 1.ZBM" "line"$'\n'"end.ZBM"
grep -q '^"ACP"="932"' "$wineprefix/system.reg" || fail "the prefix's code page is not 932"
grep -q '^"Locale"="00000411"' "$wineprefix/user.reg" || fail "the prefix's user locale is not Japanese (0411)"
[ ! -e "$HOME/.wine" ] || fail "the launcher made ~/.wine"
grep -q "First start: preparing the viewer's Wine folder in $wineprefix" "$scratch/first.err" ||
  fail "the first start did not say what it does: $(cat "$scratch/first.err")"
[ "$case" != en ] || grep -q "was made under another code page" "$scratch/first.err" ||
  fail "the prefix of another code page was not said to be made again"
grep -q 'cannot open: \[line?end.ZBM\]' "$scratch/first.err" || fail "no word of the name with a line end: $(cat "$scratch/first.err")"

# S: the dialog proposes the shown file's name (in its folder); Enter
# saves it there.
xdotool key --window "$viewer_xid" s 2>/dev/null
dialog="ファイルにセーブ"
if probe wait-window "$dialog" 30000 >/dev/null; then
  probe wait-focus "$dialog" 15000 || fail "the save dialog did not get the focus"
  expect_eq "name the save dialog proposed" "風景 1.BMP" "$(probe field "$dialog")"
  dxid=$(xdotool search --name "^$dialog\$" 2>/dev/null | head -1)
  xdotool key --window "${dxid:-$viewer_xid}" Return 2>/dev/null
  probe wait-gone "$dialog" 15000 || fail "the save dialog did not close"
  expect_eq "title after the save" "$windir\\風景 1.ZBM is saved." "$(probe wait-title "$windir\\風景 1.ZBM is saved." 15000)"
  "$zbmconv" -q -o "$scratch/want" "$dir/風景 1.ZBM" || fail "zbmconv"
  saved=$(find "$dir" -maxdepth 1 -iname '風景 1.bmp' | head -1)
  if [ -z "$saved" ]; then fail "nothing saved beside the source: $(ls "$dir" | tr '\n' ' ')"
  else cmp "$saved" "$scratch/want/風景 1.BMP" || fail "$saved differs from the converter's output"; fi
else
  fail "the save dialog did not come up"
fi
# The name with the leading dash went over as a file.
xdotool key --window "$viewer_xid" space 2>/dev/null
expect_eq "title after Space" "(1):[1/1]|$windir\\-first.ZBM" "$(probe wait-title "(1):[1/1]|$windir\\-first.ZBM" 15000)"
stop

# Second start, no files: the prefix as it is, nothing to say; in "en",
# after Wine has changed (as an upgrade leaves it: the time of wine.inf
# not the one the prefix was brought up to date with, no server running),
# brought up to date before the viewer starts, and said so.
said=
if [ "$case" == en ]; then
  end_server || fail "the prefix's processes did not end with its server"
  echo 1000 >"$wineprefix/.update-timestamp"
  said="q4vload: Wine has changed: bringing the viewer's Wine folder up to date."
fi
start "$scratch/second.err" "Q4V Load"
stop
expect_eq "what the second start said" "$said" "$(cat "$scratch/second.err")"
expect_eq "the time Wine's prefix was brought up to date with" "$(stat -c %Y /usr/share/wine/wine.inf)" \
  "$(tr -d '\r\n' <"$wineprefix/.update-timestamp")"

[ $failures -eq 0 ] && echo "[$case] all checks passed"
exit $((failures != 0))
