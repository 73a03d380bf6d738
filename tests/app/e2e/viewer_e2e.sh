#!/usr/bin/env bash
# End-to-end tests of q4vload.exe: the real program under Wine, driven as a
# user drives it with xdotool (keys, mouse buttons, the menu through Alt and
# its access keys, typing into the common dialogs), and looked at from
# outside: the title, the client size and pixels (window_probe.exe), the
# message boxes (window_probe.exe wait-box), the files a save writes.
#   viewer_e2e.sh SCENARIO BUILD_DIR ARTIFACT_DIR
# Runs in the display and Wine prefix that scripts/with-xvfb set up
# (DISPLAY, WINEPREFIX, LANG=ja_JP.UTF-8). Screenshots of the states it
# checks are left in ARTIFACT_DIR/SCENARIO/*.png.
set -euo pipefail

scenario=$1
build=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)/$scenario
viewer_exe=$build/src/app/q4vload.exe
probe_exe=$build/tests/app/window_probe.exe
samples_exe=$build/src/app/q4v_make_samples.exe

export WINEDEBUG=-all LANG=${LANG:-ja_JP.UTF-8} LC_ALL=${LC_ALL:-ja_JP.UTF-8}
: "${DISPLAY:?the end-to-end tests need an X display (run them under scripts/with-xvfb)}"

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

start_viewer() {
  # The common dialogs start in the folder they last visited, which Wine
  # keeps per program in the registry: forget it, so that the open dialog
  # starts in the working folder as on a first run.
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32' /f >/dev/null 2>&1 || true
  (cd "$files" && exec wine "$viewer_exe") &
  viewer_pid=$!
  if ! probe wait-title "Q4V Load" 15000 >/dev/null; then
    fail "the viewer's window did not come up"
    exit 1
  fi
  viewer_xid=$(xwindow '^Q4V Load$') || true
  [ -n "$viewer_xid" ] || { fail "no X window for the viewer"; exit 1; }
  sleep 1
}

# Quit(&Q) from the File menu; the program must end with exit code 0.
quit_viewer() {
  keys alt+f
  keys q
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

# xdotool's complaint about Xvfb's focus window is noise.
keys() { xdotool key --window "$viewer_xid" "$@" 2>/dev/null; sleep 0.3; }
click() { xdotool click --window "$viewer_xid" "$@" 2>/dev/null; sleep 0.3; }

title() { probe title; }
expect_title() {  # expected [ms]
  local got
  got=$(probe wait-title "$1" "${2:-15000}") || true
  expect_eq "title" "$1" "$got"
}

# LEFT TOP RIGHT BOTTOM COUNT of the non-black client pixels.
expect_extent() {  # expected "L T R B" [what]
  local got
  got=$(probe extent)
  expect_eq "drawn extent${2:+ ($2)}" "$1" "$(cut -d' ' -f1-4 <<<"$got")"
}
expect_client() { expect_eq "client size" "$1" "$(probe client)"; }

shot() {  # name: the client area as a PNG artifact
  probe capture "$out/$1.bmp" >/dev/null && convert "$out/$1.bmp" "$out/$1.png" && rm -f "$out/$1.bmp"
}

# The client area, cut to WxH at the top left, against a BMP file's picture
# cut the same way: the number of pixels that differ.
expect_drawn_as() {  # reference.bmp WxH what [fuzz%]
  probe capture "$out/cmp.bmp" >/dev/null
  convert "$out/cmp.bmp" -crop "$2+0+0" +repage "$out/cmp-got.png"
  convert "$1" -crop "$2+0+0" +repage "$out/cmp-want.png"
  local diff
  diff=$(compare -metric AE ${4:+-fuzz $4} "$out/cmp-got.png" "$out/cmp-want.png" null: 2>&1 || true)
  expect_eq "pixels differing from $(basename "$1") at the top left, $2 ($3)" 0 "$diff"
  rm -f "$out/cmp.bmp" "$out/cmp-got.png" "$out/cmp-want.png"
}

# The open dialog: File > Load File(&L), a name typed without its
# extension, Enter. The dialog starts in the viewer's working folder, then
# in the folder of the last file chosen: the test's folder either way.
open_through_dialog() {  # name in the test's folder
  type_into_dialog "ファイルを読み込む" "$1" open
}

# Opens a dialog (open: through File > Load File; save: S), types a name
# into its file name field and presses Enter. Under load the menu may miss
# an access key or the field may miss the first letters: the field is
# read back through the probe and typed again until it holds the name.
type_into_dialog() {  # title name open|save
  local attempt dxid= got=
  for attempt in 1 2 3; do
    if ! xwindow "^$1\$" >/dev/null; then
      if [ "$3" == open ]; then keys alt+f; keys l; else keys s; fi
    fi
    if probe wait-window "$1" 20000 >/dev/null; then
      dxid=$(xwindow "^$1\$") && break
    fi
    # A dialog still coming up (the first one of a process is slow on a
    # busy machine) is waited for; a menu left open is closed.
    if ! xwindow "^$1\$" >/dev/null; then
      keys Escape
      keys Escape
    fi
  done
  [ -n "$dxid" ] || { fail "the dialog $1 did not come up"; return; }
  sleep 0.3
  dialog_initial=$(probe field "$1") || dialog_initial=
  for attempt in 1 2 3; do
    probe field "$1" "" >/dev/null || true
    xdotool type --window "$dxid" --delay 20 "$2" 2>/dev/null
    sleep 0.3
    got=$(probe field "$1") || got=
    [ "$got" == "$2" ] && break
  done
  [ "$got" == "$2" ] || fail "typed [$2] into $1, the field holds [$got]"
  xdotool key --window "$dxid" Return 2>/dev/null
  # The dialog is gone before anything else is looked at.
  for _ in $(seq 1 50); do xwindow "^$1\$" >/dev/null || break; sleep 0.2; done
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
  keys alt+o
  sleep 0.5
  import -window root -crop 420x200+0+0 +repage "$out/$1.png" 2>/dev/null || true
}

expect_box() {  # caption text
  local got
  got=$(probe wait-box 15000) || { fail "no message box came up (expected $1: $2)"; return; }
  expect_eq "message box" "$1|$2|icon" "$got"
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
  sleep 0.5
  if xwindow '^ファイルにセーブ$' >/dev/null; then
    fail "a save dialog came up with no image"
  fi
  expect_no_box
  expect_title "Q4V Load"
  expect_eq "files after E and S" "$before" "$(ls -R "$files" "$build/src/app")"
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
  open_through_dialog missing
  box=$(probe wait-box 15000) || box="no box"
  title_now=$(title)
  missing=${title_now#Error|}
  case "$missing" in
    "$(winpath missing)" | "$(winpath missing.ZBM)" | "$(winpath missing.zbm)") log "ok: title = $title_now" ;;
    *) fail "title after a missing file: got [$title_now]" ;;
  esac
  expect_eq "message box" "Q4V Load|File Not Found : at open read file [$missing]|icon" "$box"
  # A file that is no ZBM file.
  open_through_dialog broken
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
  keys Escape
  keys Escape
  shot always-fit
  keys alt+o
  keys 4
  expect_extent "0 0 160 120" "NoScaling: 1:1, cleared first"
  keys alt+o
  keys 2
  expect_extent "0 0 160 120" "ShrinkToFit again"
  open_through_dialog large
  expect_opened_title "(1):[1/1]|" large
  expect_extent "0 0 640 480" "ShrinkToFit reduces 800x600 to 640x480"
  shot shrink-large
  keys alt+o
  keys 4
  expect_drawn_as "$files/large.expect.bmp" 640x480 "NoScaling cuts off at the edges"
  # Following the image resizes the window at once.
  keys alt+o
  keys 1
  expect_client "800 600"
  expect_extent "0 0 800 600" "followed"
  menu_shot menu-follow-no-scaling
  keys Escape
  keys Escape
  expect_drawn_as "$files/large.expect.bmp" 800x600 "the whole picture 1:1"
  shot follow-large
  keys alt+o
  keys 1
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
  drop() { "$xdnd" "$viewer_xid" "$@" || fail "the drop of $* did not finish"; sleep 0.5; }
  drop "$files/first.ZBM" "$files/second.ZBM" "$files/third.ZBM"
  # The last name of the drop list first, the others waiting.
  expect_title "(3):[1/1]|$(winpath third.ZBM)"
  expect_drawn_as "$files/third.expect.bmp" 120x90 "the last dropped file" 3%
  shot drop-third
  # A quick double click steps once.
  click --repeat 2 --delay 60 1
  expect_title "(2):[1/1]|$(winpath second.ZBM)"
  sleep 0.6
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
