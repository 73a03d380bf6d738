#!/usr/bin/env bash
# The Windows installer (q4vload-<version>-setup.exe, made by `make
# windows-package`) under Wine, with the real registry and shell: installed
# silently into a fresh prefix, its keys read back with reg.exe, ZBM files
# opened through the association (`wine start`, the shell's open) and the
# viewer looked at as the viewer's end-to-end tests look at it (title and
# pixels, tests/app/e2e/e2e_lib.sh), installed over itself, removed, and
# installed and removed once more beside another program's association.
# Under Wine the installer runs elevated: everything goes to the machine's
# keys (HKLM), the only ones Wine reads for file types and codecs.
#   installer_e2e.sh SCENARIO BUILD_DIR ARTIFACT_DIR SETUP_EXE ZIP
#   lifecycle   install, open, install again, uninstall, the other program
#   peruser     /CurrentUser: the same install for one user (HKCU), and its
#               removal
#   texts       the installer's window speaks the system's language
set -euo pipefail

scenario=$1
build=$(cd "$2" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

. "$root/tests/app/e2e/e2e_lib.sh"
# Wine's menu builder would copy the Start menu entry and the file type
# into the desktop of whoever runs the tests.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
e2e_session "${BASH_SOURCE[0]}" "$@"
e2e_begin "$3"
trap 'echo "[$scenario] FAIL: a step failed at line $LINENO: $BASH_COMMAND" >&2' ERR
setup=$4
zip=$5

# The hive an install writes: the machine's for all users (every scenario
# but peruser), the user's for one.
if [ "$scenario" == peruser ]; then hive=HKCU; else hive=HKLM; fi
classes="$hive\Software\Classes"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Q4V Load'
progid=Q4VLoad.zbm
# A 32-bit program's "Program Files" and its view of HKLM\Software: in a
# 64-bit prefix the 32-bit ones, where the installer's entry is kept.
if [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
  wide=64
  default_dir='C:\Program Files (x86)\Q4V Load'
else
  wide=32
  default_dir='C:\Program Files\Q4V Load'
fi
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
if [ $hive == HKLM ]; then
  start_menu_link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Q4V Load.lnk"
else
  start_menu_link="$(unix_path "$(windows_variable APPDATA)")/Microsoft/Windows/Start Menu/Programs/Q4V Load.lnk"
fi

# The data of a registry value as reg.exe reads it (a name of "" is the
# key's default); fails when the value or its key is not there. reg.exe
# writes code page 932.
reg_value() {  # key name [32|64: the view]
  local args=(query "$1") text
  if [ -z "$2" ]; then args+=(/ve); else args+=(/v "$2"); fi
  [ -z "${3:-}" ] || args+=("/reg:$3")
  text=$(wine reg "${args[@]}" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r') || return 1
  sed -n 's/^    .*    REG_[A-Z_]*    //p' <<<"$text" | head -1
}
reg_key_exists() { wine reg query "$1" "${@:2}" >/dev/null 2>&1; }

# What an install into DIR leaves in the registry, as "view|key|name|data"
# (view empty: the one both share).
installed_values() {  # dir
  local exe="$1\\q4vload.exe"
  cat <<EOF
|$classes\\$progid||ZBM 画像
|$classes\\$progid\\DefaultIcon||$exe,0
|$classes\\$progid\\shell\\open\\command||"$exe" "%1"
|$classes\\.zbm\\OpenWithProgids|$progid|
|$classes\\Applications\\q4vload.exe|FriendlyAppName|Q4V Load
|$classes\\Applications\\q4vload.exe\\DefaultIcon||$exe,0
|$classes\\Applications\\q4vload.exe\\shell\\open\\command||"$exe" "%1"
|$classes\\Applications\\q4vload.exe\\SupportedTypes|.zbm|
32|$hive\\$uninstall_key|DisplayName|Q4V Load
32|$hive\\$uninstall_key|DisplayVersion|$version
32|$hive\\$uninstall_key|DisplayIcon|$exe,0
32|$hive\\$uninstall_key|InstallLocation|$1
32|$hive\\$uninstall_key|UninstallString|"$1\\uninstall.exe"
32|$hive\\$uninstall_key|QuietUninstallString|"$1\\uninstall.exe" /S
|$classes\\.zbm|PerceivedType|image
|$classes\\.zbm|Content Type|image/x-zbm
|$classes\\.zbm\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}||{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}
EOF
  # The codecs, each in its view of the classes: the 32-bit one for 32-bit
  # programs and, on a 64-bit system, the 64-bit one for the others.
  local view=32 dll=x86
  # Wine keeps one view of a user's classes (Windows two): the later
  # registration, the 64-bit codec's, is the one there.
  if [ $hive == HKCU ] && [ $wide == 64 ]; then view=64 dll=x64; fi
  while :; do
    cat <<EOF
$view|$classes\\CLSID\\$decoder_clsid\\InprocServer32||$1\\$dll\\zbm_wic.dll
$view|$classes\\CLSID\\$decoder_category\\Instance\\$decoder_clsid|FriendlyName|ZBM Decoder
EOF
    [ $view == 32 ] && [ $wide == 64 ] || break
    view=64 dll=x64
  done
}
decoder_clsid='{82A4CE32-8307-4360-B215-ECBD1174BAD7}'
decoder_category='{7ED96837-96F0-4812-B211-F13C24117ED3}'

# Whether WIC (its 32-bit factory, in a program of its own) reads a ZBM
# file through our codec: "W H", or what stopped it.
expect_wic_reads() {  # name expected what
  local got
  got=$(wine "$build/tests/windows/wic_open.exe" "$(winpath "$1")" 2>/dev/null | tr -d '\r') || true
  expect_eq "WIC's reading of $1 ($3)" "$2" "$got"
}
version=$(basename "$setup" | sed -n 's/^q4vload-\(.*\)-setup\.exe$/\1/p')

expect_installed_values() {  # dir
  local view key name data got
  while IFS='|' read -r view key name data; do
    got=$(reg_value "$key" "$name" "$view") || got="(not there)"
    expect_eq "$key [${name:-default}]" "$data" "$got"
  done < <(installed_values "$1")
}

# The files of the install: those of the portable archive (the same
# install tree) and the uninstaller, byte for byte; and the Start menu
# entry.
expect_installed_files() {  # dir
  local dir got want
  dir=$(unix_path "$1")
  got=$(cd "$dir" && find . -type f | sort | tr '\n' ' ')
  want=$( (cd "$zip_tree" && find . -type f; echo ./uninstall.exe) | sort | tr '\n' ' ')
  expect_eq "files in $1" "$want" "$got"
  if diff -r -x uninstall.exe "$zip_tree" "$dir" >"$out/files.diff"; then
    log "ok: the files in $1 are the archive's"
  else
    fail "the files in $1 differ from the archive's: $(head -3 "$out/files.diff")"
  fi
  [ -f "$start_menu_link" ] && log "ok: Start menu entry" || fail "no Start menu entry ($start_menu_link)"
}

# The setup's and uninstaller's output (Wine's too) goes to $setup_log.
setup_log=$out/setup.log
install() {  # what [setup's arguments]
  local rc=0
  wine "$setup" /S "${@:2}" >>"$setup_log" 2>&1 || rc=$?
  expect_eq "exit code of the setup ($1)" 0 "$rc"
}

# The uninstaller copies itself away and starts the copy, which removes
# everything and, last, its entry in Add/Remove Programs: the entry's
# going is the end to wait for.
uninstall() {  # dir
  local rc=0 dir deadline=$((SECONDS + 60))
  dir=$(unix_path "$1")
  wine "$1\\uninstall.exe" /S >>"$setup_log" 2>&1 || rc=$?
  expect_eq "exit code of the uninstaller" 0 "$rc"
  while reg_key_exists "$hive\\$uninstall_key" /reg:32 && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  ! reg_key_exists "$hive\\$uninstall_key" /reg:32 || fail "the uninstaller did not end within 60 s"
  [ ! -e "$dir" ] || fail "$1 is still there after the uninstall: $(cd "$dir" && find . | head -5)"
}

# Whether a setup or an uninstaller told the shell that file types had
# changed (SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, 0, 0)), so that
# Explorer reads the association and icons anew: run it with Wine's trace
# of the shell calls into a log of its own.
told_shell() {  # what install|uninstall arguments...
  local what=$1 log=$out/shell-trace.log
  : >"$log"
  setup_log=$log WINEDEBUG=trace+shell "${@:2}"
  if grep -q 'SHChangeNotify (0x08000000,0x00000000,' "$log"; then
    log "ok: $what told the shell that the associations changed"
  else
    fail "$what did not tell the shell that the associations changed (SHChangeNotify): $(grep -m3 SHChangeNotify "$log")"
  fi
  rm -f "$log"
}

# What an install may touch, as text: the registry branches of file types
# and of installed programs, and the files on drive C outside Windows' own
# folder and the temporary ones.
snapshot() {  # name
  local key i=0
  for key in 'HKLM\Software\Classes' 'HKCU\Software\Classes' "HKLM\\$uninstall_key" "HKCU\\$uninstall_key" \
             'HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap'; do
    for view in 32 64; do
      i=$((i + 1))
      if reg_key_exists "$key" "/reg:$view"; then
        wine reg export "$key" "$(winepath -w "$out/$1.reg" 2>/dev/null | tr -d '\r')" "/reg:$view" /y >/dev/null 2>&1
        iconv -f UTF-16 -t UTF-8 "$out/$1.reg" | tr -d '\r' >"$out/$1.$i.txt"
      else
        echo "no $key in view $view" >"$out/$1.$i.txt"
      fi
    done
  done
  rm -f "$out/$1.reg"
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -print |
    sort >"$out/$1.files.txt")
}
expect_same_snapshot() {  # before after what
  local f diffs
  diffs=$(for f in "$out/$1".*.txt; do diff "$f" "$out/$2${f#"$out/$1"}" || true; done)
  expect_eq "keys and files changed ($3)" "" "$diffs"
  # Kept to look into when they differ.
  [ -n "$diffs" ] || rm -f "$out/$2".*.txt
}

# A ZBM file opened as a double click opens it: the shell's open of its
# type. The viewer shows it and quits with 0 (start /wait hands on the
# viewer's exit code).
open_by_association() {  # name fixture WxH [fuzz]
  launch_viewer "(1):[1/1]|$(winpath "$1")" start /wait "$(winpath "$1")"
  expect_title "(1):[1/1]|$(winpath "$1")"
  expect_drawn_as "$files/$2.expect.bmp" "$3" "$1 through the association" "${4:-}"
  shot "open-$2"
  quit_viewer
}

case "$scenario" in
lifecycle)
  zip_tree=$out/zip/q4vload-$version-win32
  unzip -q "$zip" -d "$out/zip"
  cp "$files/second.ZBM" "$files/日本語の 画像 ファイル.ZBM"
  snapshot fresh
  expect_wic_reads first.ZBM "error 0x88982F50" "no codec before the install: WINCODEC_ERR_COMPONENTNOTFOUND"

  told_shell "the setup" install "into a fresh prefix"
  expect_wic_reads first.ZBM "160 120" "the installed codec"
  expect_installed_files "$default_dir"
  expect_installed_values "$default_dir"
  # No program had the type: it is the viewer's.
  expect_eq ".zbm default" "$progid" "$(reg_value "$classes\\.zbm" "")"
  open_by_association first.ZBM first 160x120
  open_by_association "日本語の 画像 ファイル.ZBM" second 100x80
  # The Start menu entry starts the viewer.
  launch_viewer "Q4V Load" start /wait "$(winepath -w "$start_menu_link" 2>/dev/null | tr -d '\r')"
  expect_title "Q4V Load"
  quit_viewer

  install "over itself"
  expect_installed_files "$default_dir"
  expect_installed_values "$default_dir"
  expect_eq ".zbm default after the second install" "$progid" "$(reg_value "$classes\\.zbm" "")"
  open_by_association third.ZBM third 120x90 3%

  told_shell "the uninstaller" uninstall "$default_dir"
  [ ! -e "$start_menu_link" ] || fail "the Start menu entry is still there"
  snapshot removed
  expect_wic_reads first.ZBM "error 0x88982F50" "the codec removed"
  expect_same_snapshot fresh removed "an install and its removal"

  # Another program has the type, and keeps it through an install and
  # a removal; the viewer is only offered ("Open with"). Into a folder of
  # the user's choice (/D=; Wine quotes an argument with a space, which
  # the setup then does not take).
  wine reg add "$classes\\.zbm" /ve /d OtherViewer.zbm /f >/dev/null 2>&1
  wine reg add "$classes\\OtherViewer.zbm\\shell\\open\\command" /ve /d '"C:\windows\notepad.exe" "%1"' /f >/dev/null 2>&1
  snapshot other
  install "beside another program's association" '/D=C:\Q4VLoad'
  expect_installed_files 'C:\Q4VLoad'
  expect_installed_values 'C:\Q4VLoad'
  expect_eq ".zbm default beside the other program" OtherViewer.zbm "$(reg_value "$classes\\.zbm" "")"
  # Installed again with no folder given: into the one of the install.
  install "again, with no folder given"
  expect_installed_files 'C:\Q4VLoad'
  expect_installed_values 'C:\Q4VLoad'
  [ ! -e "$(unix_path "$default_dir")" ] || fail "the second install went to $default_dir"
  uninstall 'C:\Q4VLoad'
  snapshot other-removed
  expect_same_snapshot other other-removed "an install and its removal beside another program"

  # A program that takes the type after the install keeps it through the
  # removal.
  wine reg delete "$classes\\.zbm" /ve /f >/dev/null 2>&1 || true
  install "before another program takes the type"
  expect_eq ".zbm default with no other program" "$progid" "$(reg_value "$classes\\.zbm" "")"
  wine reg add "$classes\\.zbm" /ve /d OtherViewer.zbm /f >/dev/null 2>&1
  uninstall "$default_dir"
  expect_eq ".zbm default taken after the install, after the removal" OtherViewer.zbm \
    "$(reg_value "$classes\\.zbm" "")"
  ! reg_key_exists "$classes\\$progid" || fail "$classes\\$progid is still there after the removal"
  ;;

peruser)
  # Elevated (as Wine is), but for this user alone: nothing of the machine's
  # changes. Wine reads no file type or codec of the user's, so the keys
  # are read back and the removal checked, without opening files.
  zip_tree=$out/zip/q4vload-$version-win32
  unzip -q "$zip" -d "$out/zip"
  # Every Windows user has the classes key; a fresh Wine prefix does not.
  wine reg add 'HKCU\Software\Classes' /f >/dev/null 2>&1
  snapshot fresh
  dir="$(windows_variable LOCALAPPDATA)\Programs\Q4V Load"
  install "for the user" /CurrentUser
  expect_installed_files "$dir"
  expect_installed_values "$dir"
  expect_eq ".zbm default of the user" "$progid" "$(reg_value "$classes\\.zbm" "")"
  for key in "HKLM\Software\Classes\\$progid" "HKLM\\$uninstall_key" \
             "HKLM\Software\Classes\CLSID\\$decoder_clsid"; do
    for view in 32 64; do
      ! reg_key_exists "$key" "/reg:$view" || fail "$key (view $view) written by an install for the user"
    done
  done
  uninstall "$dir"
  snapshot removed
  expect_same_snapshot fresh removed "an install for the user and its removal"
  ;;

texts)
  # The window of a setup started by hand, in the system's language
  # (Japanese under the Japanese locale, English otherwise), closed with
  # Escape (Cancel) before it installs anything.
  while IFS='|' read -r locale caption; do
    pid=
    (LANG=$locale LC_ALL=$locale exec wine "$setup" >>"$out/setup.log" 2>&1) &
    pid=$!
    xid= deadline=$((SECONDS + 30))
    until xid=$(xdotool search --name "^$caption\$" 2>/dev/null | head -1) && [ -n "$xid" ]; do
      [ $SECONDS -lt $deadline ] && kill -0 $pid 2>/dev/null || break
      sleep 0.2
    done
    if [ -n "$xid" ]; then
      log "ok: under $locale the setup's window is titled [$caption]"
      xdotool key --window "$xid" Escape 2>/dev/null
    else
      fail "under $locale no window titled [$caption]: $(xdotool search --classname 'setup' getwindowname %@ 2>/dev/null | head -3)"
      kill $pid 2>/dev/null || true
    fi
    deadline=$((SECONDS + 30))
    while kill -0 $pid 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    kill -0 $pid 2>/dev/null && { fail "the setup did not end after Cancel"; kill $pid; }
    wait $pid || true
  done <<EOF
ja_JP.UTF-8|Q4V Load セットアップ
C.UTF-8|Q4V Load Setup
EOF
  [ ! -e "$(unix_path "$default_dir")" ] || fail "a cancelled setup left $default_dir"
  ;;

*)
  echo "installer_e2e.sh: unknown scenario $scenario" >&2
  exit 2
  ;;
esac

e2e_end
