#!/usr/bin/env bash
# End-to-end tests of q4vload.exe: the real program under Wine, driven as a
# user drives it with xdotool (keys, mouse buttons, the menu through Alt and
# its access keys, typing into the common dialogs), and looked at from
# outside: the title, the client size and pixels (window_probe.exe), the
# message boxes (window_probe.exe wait-box), the files a save writes.
#   viewer_e2e.sh SCENARIO BUILD_DIR ARTIFACT_DIR
#   viewer_e2e.sh prefix BUILD_DIR     makes or refreshes the booted Wine
#                                      prefix that the scenarios copy
# Each scenario runs alone in a session of its own: its own Xvfb display,
# its own copy of a booted Wine prefix and so its own wineserver. No window
# of another test can take the focus from it, and what it types lands in
# the viewer. Screenshots of the states it checks are left in
# ARTIFACT_DIR/SCENARIO/*.png, what Wine says while the viewer runs in
# viewer.log there.
# Every step waits for its effect (a title, a window, a field's text, the
# drawn pixels) through window_probe.exe instead of pausing.
set -euo pipefail

scenario=$1
build=$(cd "$2" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

# The booted prefix the scenarios start from: made once per build tree (a
# first boot takes about 15 s), then copied, which takes well under one.
template=$build/e2e-wineprefix
template_lock=$build/e2e-wineprefix.lock

if [ "$scenario" == prefix ]; then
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
  [ -f "$template/system.reg" ] || { echo "viewer_e2e: no Wine prefix in $template" >&2; exit 1; }
  exit 0
fi

if [ -z "${Q4V_E2E_SESSION:-}" ]; then
  mkdir -p "$3"
  [ -f "$template/system.reg" ] || bash "${BASH_SOURCE[0]}" prefix "$build"
  prefix=$build/e2e-prefixes/$scenario
  trap 'rm -rf "$prefix"' EXIT
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  (flock -s 9 && cp -a "$template" "$prefix") 9>"$template_lock"
  rc=0
  Q4V_E2E_SESSION=1 WINEPREFIX=$prefix "$root/scripts/with-xvfb" \
    bash "${BASH_SOURCE[0]}" "$@" || rc=$?
  exit $rc
fi

# In the session: DISPLAY and WINEPREFIX are this scenario's own.
. "$root/scripts/wine-env.sh"
mkdir -p "$3"
out=$(cd "$3" && pwd)/$scenario
viewer_exe=$build/src/app/q4vload.exe
probe_exe=$build/tests/app/window_probe.exe
samples_exe=$build/src/app/q4v_make_samples.exe

rm -rf "$out"
mkdir -p "$out/files"
files=$out/files
failures=0
viewer_pid=
viewer_xid=

log() { echo "[$scenario] $*"; }
fail() { echo "[$scenario] FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # what, expected, actual
  if [ "$2" == "$3" ]; then log "ok: $1 = $3"; else fail "$1: expected [$2], got [$3]"; fi
}

# Texts come out of the probe in code page 932, line ends as CR LF. Its
# arguments go in as UTF-8: Wine hands them to it in code page 932.
probe() { wine "$probe_exe" "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# The files the viewer opens, made with the project's encoder.
(cd "$files" && wine "$samples_exe" --fixtures . >/dev/null 2>&1) || { fail "fixtures not made"; exit 1; }
winfiles=$(winepath -w "$files" 2>/dev/null | tr -d '\r')
winpath() { echo "$winfiles\\$1"; }
# The path the open dialog gives for a typed name without an extension:
# the folder, the name and ".ZBM". Wine's dialog writes the extension of
# the selected filter in lower case, so the extension's case is not
# compared.
opened() { echo "$winfiles\\$1.ZBM"; }
expect_opened_title() {  # prefix name [suffix]
  local want=$1$(opened "$2")${3:-} got
  got=$(probe wait-title-i "$want" 15000) || true
  local cut=$((${#1} + ${#winfiles} + ${#2} + 1))
  if [ "${got:0:cut}" == "${want:0:cut}" ] && [ "${got,,}" == "${want,,}" ]; then
    log "ok: title = $got"
  else
    fail "title: expected [$want] (extension in any case), got [$got]"
  fi
}

start_viewer() {  # [first title, then the viewer's arguments]
  local first=${1:-Q4V Load}
  [ $# -gt 0 ] && shift
  # A fresh copy of a prefix that has never run the viewer: the open
  # dialog starts in the working folder, as on a first run.
  (cd "$files" && exec wine "$viewer_exe" "$@" 2>>"$out/viewer.log") &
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

# The open dialog: File > Load File(&L), a name typed without its
# extension, Enter. The dialog starts in the viewer's working folder, then
# in the folder of the last file chosen: the test's folder either way.
# With "box", a message box is to follow instead of the viewer's focus.
open_through_dialog() {  # name [box]
  type_into_dialog "ファイルを読み込む" "$1" open "${2:-}"
}

# Opens a dialog (open: through File > Load File; save: S), types a name
# into its file name field and presses Enter. The field is read back
# through the probe and, should it not come to hold the name, cleared and
# typed again.
type_into_dialog() {  # title name open|save [box]
  local attempt dxid= got=
  if [ "$3" == open ]; then menu_key f l; else keys s; fi
  # The first dialog of a process is slow on a busy machine.
  if probe wait-window "$1" 30000 >/dev/null; then
    dxid=$(xwindow "^$1\$") || true
  fi
  [ -n "$dxid" ] || { fail "the dialog $1 did not come up"; return; }
  probe wait-focus "$1" 15000 || fail "the file name field of $1 did not get the focus"
  dialog_initial=$(probe field "$1") || dialog_initial=
  for attempt in 1 2 3; do
    probe field "$1" "" >/dev/null || true
    xdotool type --window "$dxid" --delay 20 "$2" 2>/dev/null
    got=$(probe wait-field "$1" "$2" 10000) && break
  done
  [ "$got" == "$2" ] || fail "typed [$2] into $1, the field holds [$got]"
  xdotool key --window "$dxid" Return 2>/dev/null
  # The dialog is gone, and the keys go to the viewer again (or to the
  # box that follows), before anything else is looked at or typed.
  probe wait-gone "$1" 15000 || fail "the dialog $1 did not close"
  [ "${4:-}" == box ] || wait_viewer_focus
}

# Types a name over the one the save dialog proposes, in the folder it
# proposes (S opens it).
save_through_dialog() {  # typed name
  type_into_dialog "ファイルにセーブ" "$1" save
}

# A written BMP file, byte for byte. Its extension's case is the dialog's.
expect_saved() {  # written-name fixture what
  local written
  written=$(find "$files" -maxdepth 1 -iname "$1.bmp" | head -1)
  if [ -z "$written" ]; then fail "no $1.BMP was written"
  elif cmp "$written" "$files/$2.expect.bmp"; then log "ok: $(basename "$written") holds $3"
  else fail "$(basename "$written") differs from $2.expect.bmp"; fi
}

# The Option pop-up, open, as a screenshot of the screen's top left (another
# process cannot read its check marks; main_window_win32_test does). Leaves
# the menu open.
menu_shot() {  # name
  open_menu o || return 0
  # The picture is for people and is not compared; whether the pop-up
  # has been painted yet cannot be asked from outside, so a moment.
  sleep 0.3
  import -window root -crop 420x200+0+0 +repage "$out/$1.png" 2>/dev/null || true
}

# Reads and closes the viewer's next message box; the keys go to the
# viewer again after it.
expect_box() {  # caption text
  local got
  got=$(probe wait-box 15000) || { fail "no message box came up (expected $1: $2)"; return; }
  expect_eq "message box" "$1|$2|icon" "$got"
  wait_viewer_focus
}
expect_no_box() { expect_eq "open message boxes" 0 "$(probe boxes)"; }

case "$scenario" in
start)
  start_viewer
  expect_title "Q4V Load"
  expect_client "640 480"
  expect_extent "0 0 0 0" "all black"
  shot start
  import -window root "$out/start-screen.png" 2>/dev/null || true
  # E and S do nothing before an image: no dialog, no box, same title.
  before=$(ls -R "$files" "$build/src/app")
  keys e
  keys s
  # Nothing comes of them to wait for. The viewer takes its input in
  # order on one thread: once the Option menu, asked for after them, is
  # up, E and S have been handled. (A save dialog would have kept it
  # from opening.)
  open_menu o || true
  if xwindow '^ファイルにセーブ$' >/dev/null; then
    fail "a save dialog came up with no image"
  fi
  expect_no_box
  expect_title "Q4V Load"
  expect_eq "files after E and S" "$before" "$(ls -R "$files" "$build/src/app")"
  close_menu
  # Asking for the next image with nothing queued.
  keys space
  expect_title "No Data"
  quit_viewer
  ;;

open)
  start_viewer
  # A name typed without its extension gets ".ZBM".
  open_through_dialog first
  expect_opened_title "(1):[1/1]|" first
  expect_extent "0 0 160 120" "drawn 1:1 at the top left"
  expect_drawn_as "$files/first.expect.bmp" 160x120 "the picture itself"
  shot open-first
  # The queue is now empty: every way of stepping says so.
  keys Return
  expect_title "No Data"
  open_through_dialog second
  expect_opened_title "(1):[1/1]|" second
  expect_extent "0 0 100 80" "a smaller picture 1:1: cleared first"
  expect_drawn_as "$files/second.expect.bmp" 100x80 "8-bit palette picture"
  shot open-second
  click 3
  expect_title "No Data"
  open_through_dialog third
  expect_opened_title "(1):[1/1]|" third
  # The screen widens 5-bit channels its own way: within 7 of the file's.
  expect_drawn_as "$files/third.expect.bmp" 120x90 "16-bit picture" 3%
  click 1
  expect_title "No Data"
  keys space
  expect_title "No Data"
  # A name that does not exist, in a folder that does: the dialog takes it,
  # the load fails with its message, and the title names the file. (Wine's
  # dialog leaves the extension off a name that does not exist.)
  open_through_dialog missing box
  box=$(probe wait-box 15000) || box="no box"
  wait_viewer_focus
  title_now=$(title)
  missing=${title_now#Error|}
  case "$missing" in
    "$(winpath missing)" | "$(winpath missing.ZBM)" | "$(winpath missing.zbm)") log "ok: title = $title_now" ;;
    *) fail "title after a missing file: got [$title_now]" ;;
  esac
  expect_eq "message box" "Q4V Load|File Not Found : at open read file [$missing]|icon" "$box"
  # A file that is no ZBM file.
  open_through_dialog broken box
  expect_box "Q4V Load" "Error : header ID error"
  expect_opened_title "Error|" broken
  expect_drawn_as "$files/third.expect.bmp" 120x90 "the last image stays after a failure" 3%
  shot after-error
  quit_viewer
  ;;

options)
  start_viewer
  open_through_dialog first
  expect_opened_title "(1):[1/1]|" first
  expect_extent "0 0 160 120" "ShrinkToFit, small picture 1:1"
  menu_shot menu-start
  keys 3
  expect_extent "0 0 640 480" "AlwaysFit enlarges at once"
  menu_shot menu-always-fit
  close_menu
  shot always-fit
  menu_key o 4
  expect_extent "0 0 160 120" "NoScaling: 1:1, cleared first"
  menu_key o 2
  expect_extent "0 0 160 120" "ShrinkToFit again"
  open_through_dialog large
  expect_opened_title "(1):[1/1]|" large
  expect_extent "0 0 640 480" "ShrinkToFit reduces 800x600 to 640x480"
  shot shrink-large
  menu_key o 4
  expect_drawn_as "$files/large.expect.bmp" 640x480 "NoScaling cuts off at the edges"
  # Following the image resizes the window at once.
  menu_key o 1
  expect_client "800 600"
  expect_extent "0 0 800 600" "followed"
  menu_shot menu-follow-no-scaling
  close_menu
  expect_drawn_as "$files/large.expect.bmp" 800x600 "the whole picture 1:1"
  shot follow-large
  menu_key o 1
  expect_client "800 600"
  open_through_dialog first
  expect_opened_title "(1):[1/1]|" first
  expect_client "800 600"
  expect_extent "0 0 160 120" "window kept its size, picture 1:1"
  quit_viewer
  ;;

save)
  start_viewer
  open_through_dialog first
  expect_opened_title "(1):[1/1]|" first
  # The first save goes through the dialog; a typed name gets ".BMP".
  save_through_dialog mine
  expect_eq "name the save dialog proposed" "first.BMP" "$dialog_initial"
  expect_opened_title "" first " is saved."
  expect_saved mine first "the 24-bit picture"
  expect_drawn_as "$files/first.expect.bmp" 160x120 "saving does not redraw or resize"
  expect_client "640 480"
  # Quick saves go to the folder of the last save, under the source's name.
  open_through_dialog second
  keys e
  expect_opened_title "" second " is saved."
  expect_saved second second "the 8-bit picture and its colours"
  open_through_dialog third
  keys e
  expect_opened_title "" third " is saved."
  expect_saved third third "the 16-bit picture as 24-bit"
  shot saved
  quit_viewer
  ;;

drop)
  # A real drop from an X client (XDND), as a file manager makes it; Wine
  # turns it into WM_DROPFILES. The client is built here with the host's C
  # compiler and libX11; without them the scenario is skipped (77).
  xdnd=$out/xdnd_drop
  if ! cc -O2 -o "$xdnd" "$(dirname "${BASH_SOURCE[0]}")/xdnd_drop.c" -lX11 2>"$out/xdnd-build.log"; then
    echo "[$scenario] skipped: cannot build the XDND client (C compiler, libX11 headers)" >&2
    exit 77
  fi
  start_viewer
  drop() { "$xdnd" "$viewer_xid" "$@" || fail "the drop of $* did not finish"; }
  drop "$files/first.ZBM" "$files/second.ZBM" "$files/third.ZBM"
  # The last name of the drop list first, the others waiting.
  expect_title "(3):[1/1]|$(winpath third.ZBM)"
  expect_drawn_as "$files/third.expect.bmp" 120x90 "the last dropped file" 3%
  shot drop-third
  # A quick double click steps once. Had it stepped twice, Return (taken
  # after both clicks, in order) would leave no file to show.
  click --repeat 2 --delay 60 1
  expect_title "(2):[1/1]|$(winpath second.ZBM)"
  keys Return
  expect_title "(1):[1/1]|$(winpath first.ZBM)"
  expect_drawn_as "$files/first.expect.bmp" 160x120 "the first dropped file, shown last"
  click 3
  expect_title "No Data"
  # A broken file among the dropped: its box, its title, then the next one.
  drop "$files/second.ZBM" "$files/broken.ZBM"
  expect_box "Q4V Load" "Error : header ID error"
  expect_title "Error|$(winpath broken.ZBM)"
  keys space
  expect_title "(1):[1/1]|$(winpath second.ZBM)"
  shot drop-after-error
  click 1
  expect_title "No Data"
  quit_viewer
  ;;

args)
  # Files named on the command line, as Explorer starts the program for a
  # double click, "Open with" or files dropped on its icon. One name:
  start_viewer "(1):[1/1]|$(winpath first.ZBM)" "$(winpath first.ZBM)"
  expect_drawn_as "$files/first.expect.bmp" 160x120 "the file named on the command line"
  shot args-one
  keys space
  expect_title "No Data"
  quit_viewer
  # Two, one with a space in its name: shown as one drop of them, the
  # last name first.
  cp "$files/second.ZBM" "$files/with space.ZBM"
  start_viewer "(2):[1/1]|$(winpath 'with space.ZBM')" "$(winpath third.ZBM)" "$(winpath 'with space.ZBM')"
  expect_drawn_as "$files/second.expect.bmp" 100x80 "the last name on the command line"
  shot args-two
  keys space
  expect_title "(1):[1/1]|$(winpath third.ZBM)"
  expect_drawn_as "$files/third.expect.bmp" 120x90 "the first name, shown next" 3%
  click 1
  expect_title "No Data"
  quit_viewer
  ;;

*)
  echo "viewer_e2e.sh: unknown scenario $scenario" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "[$scenario] $failures check(s) failed; screenshots in $out" >&2
  exit 1
fi
log "all checks passed; screenshots in $out"
