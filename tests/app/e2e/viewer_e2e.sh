#!/usr/bin/env bash
# End-to-end tests of q4vload.exe: the real program under Wine, driven as a
# user drives it with xdotool (keys, mouse buttons, the menu through Alt and
# its access keys, typing into the common dialogs), and looked at from
# outside: the title, the client size and pixels (window_probe.exe), the
# message boxes (window_probe.exe wait-box), the files a save writes.
#   viewer_e2e.sh SCENARIO BUILD_DIR ARTIFACT_DIR
#   viewer_e2e.sh prefix BUILD_DIR     makes or refreshes the booted Wine
#                                      prefix that the scenarios copy
# Each scenario runs alone in a session of its own (e2e_lib.sh).
# Screenshots of the states it checks are left in ARTIFACT_DIR/SCENARIO/*.png,
# what Wine says while the viewer runs in viewer.log there.
set -euo pipefail

scenario=$1
build=$(cd "$2" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

. "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
[ "$scenario" == prefix ] && e2e_prefix
e2e_session "${BASH_SOURCE[0]}" "$@"
e2e_begin "$3"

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

e2e_end
