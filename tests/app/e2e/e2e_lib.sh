# Sourced by the end-to-end drivers (viewer_e2e.sh, and the installer's
# tests/windows/installer_e2e.sh): the session a scenario runs in, and the
# steps that drive the viewer and read it from outside: the title, the
# client size and pixels (window_probe.exe), the keys and buttons.
#   e2e_prefix                makes or refreshes the booted Wine prefix that
#                             the sessions copy (the fixture of every
#                             scenario), then exits
#   e2e_session DRIVER ARGS   outside a session: runs DRIVER ARGS again in a
#                             session of its own and exits with its code;
#                             inside one it returns
#   e2e_begin ARTIFACT_DIR    in the session: the scenario's artifact folder
#                             ($out) and the fixture files ($files, winpath)
#   e2e_end                   exits 1 after any failed check, else 0
# A session has its own Xvfb display, its own copy of a booted Wine prefix
# and so its own wineserver. No window of another test can take the focus
# from it, and what it types lands in the viewer. Every step waits for its
# effect (a title, a window, the drawn pixels) through window_probe.exe
# instead of pausing.
# The driver sets scenario, build (absolute) and root (the source tree).

# The booted prefix the sessions start from: made once per build tree (a
# first boot takes about 15 s), then copied, which takes well under one.
template=$build/e2e-wineprefix
template_lock=$build/e2e-wineprefix.lock

e2e_prefix() {
  exec 9>"$template_lock"
  flock 9
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template.new"
    # with-xvfb boots it, stops its server and waits for it to be gone,
    # so the registry is on disk when the copies are made.
    WINEPREFIX=$template.new "$root/scripts/with-xvfb" true
    mv "$template.new" "$template"
  else
    # The first wine call after a Wine upgrade updates the prefix.
    WINEPREFIX=$template "$root/scripts/with-xvfb" true
  fi
  [ -f "$template/system.reg" ] || { echo "e2e: no Wine prefix in $template" >&2; exit 1; }
  exit 0
}

e2e_session() {  # driver args...
  [ -n "${Q4V_E2E_SESSION:-}" ] && return 0
  [ -f "$template/system.reg" ] || (e2e_prefix)
  prefix=$build/e2e-prefixes/$scenario
  trap 'rm -rf "$prefix"' EXIT
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  (flock -s 9 && cp -a "$template" "$prefix") 9>"$template_lock"
  rc=0
  Q4V_E2E_SESSION=1 WINEPREFIX=$prefix "$root/scripts/with-xvfb" bash "$@" || rc=$?
  exit $rc
}

e2e_begin() {  # artifact-dir
  # In the session: DISPLAY and WINEPREFIX are this scenario's own.
  . "$root/scripts/wine-env.sh"
  mkdir -p "$1"
  out=$(cd "$1" && pwd)/$scenario
  viewer_exe=$build/src/app/q4vload.exe
  probe_exe=$build/tests/app/window_probe.exe
  samples_exe=$build/src/app/q4v_make_samples.exe
  rm -rf "$out"
  mkdir -p "$out/files"
  files=$out/files
  failures=0
  viewer_pid=
  viewer_xid=
  # The files the viewer opens, made with the project's encoder.
  (cd "$files" && wine "$samples_exe" --fixtures . >/dev/null 2>&1) || { fail "fixtures not made"; exit 1; }
  winfiles=$(winepath -w "$files" 2>/dev/null | tr -d '\r')
}

e2e_end() {
  if [ "$failures" -ne 0 ]; then
    echo "[$scenario] $failures check(s) failed; screenshots in $out" >&2
    exit 1
  fi
  log "all checks passed; screenshots in $out"
  exit 0
}

log() { echo "[$scenario] $*"; }
fail() { echo "[$scenario] FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # what, expected, actual
  if [ "$2" == "$3" ]; then log "ok: $1 = $3"; else fail "$1: expected [$2], got [$3]"; fi
}

# Texts come out of the probe in code page 932, line ends as CR LF. Its
# arguments go in as UTF-8: Wine hands them to it in code page 932.
probe() { wine "$probe_exe" "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

winpath() { echo "$winfiles\\$1"; }

start_viewer() {  # [first title, then the viewer's arguments]
  local first=${1:-Q4V Load}
  [ $# -gt 0 ] && shift
  launch_viewer "$first" "$viewer_exe" "$@"
}

# Runs wine with the arguments given (the viewer, or a program that starts
# it), from the fixtures' folder, and waits for the viewer's window titled
# FIRST and its keyboard focus. $viewer_pid is the process started here.
launch_viewer() {  # first title, wine's arguments
  local first=$1
  shift
  # A fresh copy of a prefix that has never run the viewer: the open
  # dialog starts in the working folder, as on a first run.
  (cd "$files" && exec wine "$@" 2>>"$out/viewer.log") &
  viewer_pid=$!
  # The probe gives up after 10 s without a viewer window; a first start
  # on a busy machine may take longer.
  local attempt up=
  for attempt in 1 2 3; do
    probe wait-title "$first" 15000 >/dev/null && { up=1; break; }
  done
  [ -n "$up" ] || { fail "the viewer's window did not come up titled [$first]"; exit 1; }
  viewer_xid=$(xwindow_titled "$first") || true
  [ -n "$viewer_xid" ] || { fail "no X window for the viewer"; exit 1; }
  wait_viewer_focus
}

# Keys go to the foreground window: the viewer's before keys meant for it.
wait_viewer_focus() {
  probe wait-focus 15000 || fail "the viewer did not get the keyboard focus"
}

# Quit(&Q) from the File menu; the program must end with exit code 0.
quit_viewer() {
  menu_key f q
  local rc=0
  for _ in $(seq 1 100); do
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$viewer_pid" 2>/dev/null; then
    fail "Quit(&Q) did not end the program"
    kill "$viewer_pid" 2>/dev/null || true
  fi
  wait "$viewer_pid" || rc=$?
  expect_eq "exit code after Quit" 0 "$rc"
}

# The viewer's X window whose title matches a pattern (each top-level
# Win32 window is an X window of its own, named after the exe).
xwindow() {
  local w
  for w in $(xdotool search --classname '^q4vload\.exe$' 2>/dev/null); do
    if xdotool getwindowname "$w" 2>/dev/null | grep -qE "$1"; then echo "$w"; return 0; fi
  done
  return 1
}

# The same, for a whole title taken as it stands.
xwindow_titled() {
  local w
  for w in $(xdotool search --classname '^q4vload\.exe$' 2>/dev/null); do
    if [ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$1" ]; then echo "$w"; return 0; fi
  done
  return 1
}

# Keys and buttons for the viewer. They return at once; the caller waits
# for what they do. xdotool's complaint about Xvfb's focus window is noise.
keys() { xdotool key --window "$viewer_xid" "$@" 2>/dev/null; }
click() { xdotool click --window "$viewer_xid" "$@" 2>/dev/null; }

# Opens a menu of the menu bar with Alt and its access key and waits for
# its pop-up: an access key sent before the pop-up is up could be taken
# for the menu bar's. Leaves the pop-up open. No second try: with no other
# window on the display nothing can take the keys, and Escapes sent to
# try again would close a dialog that should not be there.
open_menu() {  # access key
  keys "alt+$1"
  probe wait-menu open 20000 && return 0
  fail "the menu alt+$1 did not open"
  return 1
}

# A command from a menu: Alt, the menu's access key, the item's.
menu_key() {  # menu-key item-key
  open_menu "$1" || return 0
  keys "$2"
}

# Escape twice: the pop-up closes, then the menu bar lets go.
close_menu() {
  keys Escape
  keys Escape
  probe wait-menu closed 10000 || fail "the menu did not close"
}

title() { probe title; }
expect_title() {  # expected [ms]
  local got
  got=$(probe wait-title "$1" "${2:-15000}") || true
  expect_eq "title" "$1" "$got"
}

# LEFT TOP RIGHT BOTTOM of the non-black client pixels, waited for.
expect_extent() {  # expected "L T R B" [what]
  local got
  got=$(probe wait-extent "$1" 15000) || true
  expect_eq "drawn extent${2:+ ($2)}" "$1" "$(cut -d' ' -f1-4 <<<"$got")"
}
expect_client() {
  local got
  got=$(probe wait-client "$1" 15000) || true
  expect_eq "client size" "$1" "$got"
}

shot() {  # name: the client area as a PNG artifact
  probe capture "$out/$1.bmp" >/dev/null && convert "$out/$1.bmp" "$out/$1.png" && rm -f "$out/$1.bmp"
}

# The client area, cut to WxH at the top left, against a BMP file's picture
# cut the same way: the number of pixels that differ. Read again until it
# matches or 15 s have passed: a redraw may still be on its way.
expect_drawn_as() {  # reference.bmp WxH what [fuzz%]
  local diff deadline=$((SECONDS + 15))
  convert "$1" -crop "$2+0+0" +repage "$out/cmp-want.png"
  while :; do
    diff="no capture"
    if probe capture "$out/cmp.bmp" >/dev/null; then
      convert "$out/cmp.bmp" -crop "$2+0+0" +repage "$out/cmp-got.png"
      diff=$(compare -metric AE ${4:+-fuzz $4} "$out/cmp-got.png" "$out/cmp-want.png" null: 2>&1 || true)
    fi
    [ "$diff" == 0 ] || [ $SECONDS -ge $deadline ] && break
    sleep 0.2
  done
  expect_eq "pixels differing from $(basename "$1") at the top left, $2 ($3)" 0 "$diff"
  rm -f "$out/cmp.bmp" "$out/cmp-got.png" "$out/cmp-want.png"
}
