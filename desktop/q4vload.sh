#!/bin/bash
# q4vload FILE...: starts the viewer, q4vload.exe, under Wine from any
# desktop, as its desktop entry and a shell do.
#   - The viewer is a Japanese Windows program. It runs in a Wine prefix of
#     its own, <data>/q4vload/wineprefix (<data>: $XDG_DATA_HOME, else
#     ~/.local/share), made under the Japanese locale, since a prefix keeps
#     the code page it was made with; and it runs with LANG=ja_JP.UTF-8
#     whatever the session's locale, so that its menus, its messages and
#     Japanese file names come through (code page 932).
#   - The files go over by their Windows names (Z:\...), so that the
#     viewer's save dialog proposes a name in each file's folder. Names
#     that no Windows program can open (a backslash, * ? " < > |, control
#     characters, characters code page 932 lacks) are left out, and said so.
#   - Every argument is a file: there are no options, so a name that starts
#     with a dash is a name.
#   - The first start makes the prefix, without Wine's "updating
#     configuration" box, and says what it is doing (notify-send or zenity
#     when there, and standard error); so does the first start after Wine
#     itself has changed.
# Settings from the environment:
#   Q4VLOAD_EXE         the program (default: share/q4vload/q4vload.exe
#                       beside the launcher's bin folder)
#   Q4VLOAD_WINEPREFIX  the prefix, instead of the one in the data folder
# Sourced (by scripts/run-viewer.sh) it only defines its functions.

q4vload_self=$(readlink -f -- "${BASH_SOURCE[0]}")
# Replaced by the install when its folders lie otherwise.
q4vload_exe_default=$(dirname -- "$q4vload_self")/../share/q4vload/q4vload.exe
# Windows command lines hold 32767 characters at most.
q4vload_command_line_max=32000

# A name as a message shows it: control characters as '?'.
q4vload_shown() { printf '%s' "$1" | tr '\001-\037\177' '?'; }

# Says TEXT on standard error and, in a graphical session, where the user
# sees it: a notification, else a zenity box (waited for when it is an
# error: the launcher ends after it).
q4vload_say() {  # info|error TEXT
  local level=$1 text=$2 body
  printf 'q4vload: %s\n' "$text" >&2
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || return 0
  if command -v notify-send >/dev/null 2>&1; then
    # The body is markup: what a file name may hold is escaped.
    body=${text//&/&amp;}
    body=${body//</&lt;}
    body=${body//>/&gt;}
    local urgency=normal
    [ "$level" == error ] && urgency=critical
    notify-send --app-name="Q4V Load" --icon=q4vload --urgency=$urgency -- "Q4V Load" "$body" \
      </dev/null >/dev/null 2>&1 && return 0
  fi
  if command -v zenity >/dev/null 2>&1; then
    if [ "$level" == error ]; then
      zenity --error --title="Q4V Load" --no-markup --text="$text" </dev/null >/dev/null 2>&1
    else
      zenity --info --title="Q4V Load" --no-markup --timeout=20 --text="$text" </dev/null >/dev/null 2>&1 &
    fi
  fi
  return 0
}

q4vload_have_locale() { [ "$(LC_ALL=ja_JP.UTF-8 locale charmap 2>/dev/null)" == UTF-8 ]; }

# What Wine needs to run the viewer as it is meant to be seen; 1 after the
# message when something it cannot do without is missing.
q4vload_check_system() {
  if ! command -v wine >/dev/null 2>&1; then
    q4vload_say error "Wine is not installed; the viewer is a Windows program (apt install wine wine32:i386)."
    return 1
  fi
  # Debian's wine runs 32-bit programs with wine32, an i386 package.
  if [ -d /usr/lib/wine ] && [ ! -e /usr/lib/wine/wine ]; then
    q4vload_say error "Wine for 32-bit programs (wine32) is missing; the viewer is one (as root: dpkg --add-architecture i386; apt update; apt install wine32:i386)."
    return 1
  fi
  if ! q4vload_have_locale; then
    q4vload_say error "The Japanese locale ja_JP.UTF-8 is not available, and the viewer's menus and Japanese file names need it. Have it generated (as root: enable ja_JP.UTF-8 in /etc/locale.gen and run locale-gen, or dpkg-reconfigure locales), or install locales-all."
    return 1
  fi
  if command -v fc-list >/dev/null 2>&1 && [ -z "$(fc-list :lang=ja family 2>/dev/null | head -1)" ]; then
    q4vload_say info "No Japanese font is installed (fonts-ipafont-gothic, for one): the viewer's menus will show boxes."
  fi
  return 0
}

# The prefix the viewer runs in.
q4vload_prefix() {
  if [ -n "${Q4VLOAD_WINEPREFIX:-}" ]; then echo "$Q4VLOAD_WINEPREFIX"; return; fi
  local data=${XDG_DATA_HOME:-}
  case $data in /*) ;; *) data=${HOME:?q4vload: HOME is not set}/.local/share ;; esac
  echo "$data/q4vload/wineprefix"
}

# Wine as the viewer needs it; also for the calls of whoever sources this.
q4vload_wine_env() {  # prefix
  export WINEPREFIX=$1 LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  unset LANGUAGE
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko: their install prompts would come up first. No menu
  # builder: the viewer's prefix adds no Wine entries, menus or file
  # associations to the user's desktop.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Whether Wine's files have changed since the prefix was last brought up
# to date (Wine keeps the time of its wine.inf there and updates the
# prefix, behind its box, on the next call when it differs).
q4vload_prefix_stale() {  # prefix
  local inf=/usr/share/wine/wine.inf stamp
  [ -f "$inf" ] || return 1
  stamp=$(tr -d '\r\n' <"$1/.update-timestamp" 2>/dev/null) || return 0
  [ "$stamp" != disable ] && [ "$stamp" != "$(stat -c %Y "$inf")" ]
}

# Whether a Wine server runs for the prefix: it works in a folder named
# after the prefix's device and inode. Yes when that cannot be told.
q4vload_server_running() {  # prefix
  local ids pid
  ids=$(stat -L -c '%d %i' -- "$1") || return 0
  # shellcheck disable=SC2086
  ids=$(printf 'server-%x-%x' $ids)
  for pid in $(pgrep -u "$(id -u)" wineserver); do
    [ "$(basename -- "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" == "$ids" ] && return 0
  done
  return 1
}

# wineboot with no display, so that no box comes up, and its output away;
# then waits for the prefix's server to end: a server started without a
# display would serve the viewer without one.
q4vload_wineboot() {  # prefix option
  (export WINEPREFIX=$1; unset DISPLAY WAYLAND_DISPLAY
   wineboot "$2" </dev/null >/dev/null 2>&1
   wineserver -w </dev/null >/dev/null 2>&1) || true
}

# Makes the prefix under the Japanese locale when it is missing or was
# made under another code page, or brings it up to date after Wine has
# changed. One start at a time does it (a lock beside it); a prefix is
# made under another name and renamed when whole, so a start cut short
# leaves nothing half made behind.
q4vload_prepare_prefix() {  # prefix
  local prefix=$1 fd rc=0
  mkdir -p -- "$(dirname -- "$prefix")" && exec {fd}>"$prefix.lock" || {
    q4vload_say error "Cannot make the viewer's Wine folder $(q4vload_shown "$prefix")."
    return 1
  }
  flock "$fd"
  if [ -f "$prefix/system.reg" ] && ! grep -q '^"ACP"="932"' "$prefix/system.reg"; then
    q4vload_say info "The viewer's Wine folder $(q4vload_shown "$prefix") was made under another code page; it is made again."
    rm -rf -- "$prefix"
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    q4vload_say info "First start: preparing the viewer's Wine folder in $(q4vload_shown "$prefix") (about a quarter of a minute)."
    rm -rf -- "$prefix.new"
    q4vload_wineboot "$prefix.new" -i
    if grep -q '^"ACP"="932"' "$prefix.new/system.reg" 2>/dev/null; then
      # Wine draws the caption buttons with its own Marlett, which must be
      # in the prefix's font folder.
      cp -f /usr/share/wine/fonts/marlett.ttf "$prefix.new/drive_c/windows/Fonts/" 2>/dev/null || true
      mv -T -- "$prefix.new" "$prefix" || rc=1
    else
      rc=1
    fi
    [ $rc -eq 0 ] || q4vload_say error "Wine could not make the viewer's Wine folder with the Japanese code page in $(q4vload_shown "$prefix.new")."
  elif q4vload_prefix_stale "$prefix" && ! q4vload_server_running "$prefix"; then
    # (With a server running, a viewer is open: Wine updates the prefix
    # itself, as it does on any call.)
    q4vload_say info "Wine has changed: bringing the viewer's Wine folder up to date."
    q4vload_wineboot "$prefix" -u
  fi
  exec {fd}>&-
  return $rc
}

# q4vload_names: the Windows names of the files given, in their order, for
# the prefix of WINEPREFIX; q4vload_last_folder: the Unix folder of the last
# one. Names no Windows program can open are left out, with a message;
# 1 when files were given and none is left.
q4vload_windows_names() {  # FILE...
  q4vload_names=()
  q4vload_last_folder=
  local f abs unix=() refused=() unfit=() length=0 kept=0 name
  for f in "$@"; do
    # The path as the user sees it (links kept), with no trailing line end
    # lost to the command substitution.
    abs=$(realpath -ms -- "$f" && echo .) || continue  # (realpath said why)
    abs=${abs%$'\n.'}
    case $abs in
      *[\\*?\"\<\>\|]* | *[[:cntrl:]]*) refused+=("$f") ;;
      *) if printf '%s' "$abs" | iconv -f UTF-8 -t CP932 >/dev/null 2>&1; then unix+=("$abs"); else unfit+=("$f"); fi ;;
    esac
  done
  if [ ${#unix[@]} -gt 0 ]; then
    # One call for all of them: no name left holds a line end.
    mapfile -t q4vload_names < <(winepath -w "${unix[@]}" 2>/dev/null | tr -d '\r')
    if [ ${#q4vload_names[@]} -ne ${#unix[@]} ]; then
      q4vload_names=()
      q4vload_say error "Wine could not give the Windows names of the files."
      return 1
    fi
    # Each name takes its length, two quotes and a space on the command line.
    for name in "${q4vload_names[@]}"; do
      length=$((length + ${#name} + 3))
      [ $length -le $q4vload_command_line_max ] || break
      kept=$((kept + 1))
    done
    if [ $kept -lt ${#q4vload_names[@]} ]; then
      q4vload_say info "Only the first $kept of ${#q4vload_names[@]} files are handed to the viewer: a Windows command line holds no more."
      q4vload_names=("${q4vload_names[@]:0:kept}")
    fi
    q4vload_last_folder=$(dirname -- "${unix[kept - 1]}" && echo .)
    q4vload_last_folder=${q4vload_last_folder%$'\n.'}
  fi
  if [ ${#refused[@]} -gt 0 ]; then
    q4vload_say error "Windows file names cannot hold a backslash, * ? \" < > | or control characters, so the viewer cannot open: $(for f in "${refused[@]}"; do printf '[%s] ' "$(q4vload_shown "$f")"; done)"
  fi
  if [ ${#unfit[@]} -gt 0 ]; then
    q4vload_say error "These names hold characters that the viewer's Japanese code page (932) lacks, so it cannot open: $(for f in "${unfit[@]}"; do printf '[%s] ' "$(q4vload_shown "$f")"; done)"
  fi
  [ $# -eq 0 ] || [ ${#q4vload_names[@]} -gt 0 ]
}

q4vload_main() {
  local exe=${Q4VLOAD_EXE:-$q4vload_exe_default} prefix
  q4vload_check_system || exit 1
  if [ ! -f "$exe" ]; then
    q4vload_say error "The viewer $(q4vload_shown "$exe") is missing."
    exit 1
  fi
  prefix=$(q4vload_prefix) && prefix=$(realpath -m -- "$prefix") || exit 1
  q4vload_wine_env "$prefix"
  q4vload_prepare_prefix "$prefix" || exit 1
  q4vload_windows_names "$@" || exit 1
  # The open dialog starts in the working folder: that of the last file.
  if [ -n "$q4vload_last_folder" ]; then cd -- "$q4vload_last_folder" 2>/dev/null || true; fi
  exec wine "$exe" "${q4vload_names[@]}"
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
  set -u
  q4vload_main "$@"
fi
