#!/usr/bin/env bash
# The codec's registration in the build tree's Wine prefix, as regsvr32
# makes and removes it, read back with reg query.
#   register RUNNER DLL VERSION   regsvr32 DLL; every key of the codec and
#                           of Explorer is there machine-wide (the codec's
#                           version the project's, VERSION)
#   unregister RUNNER DLL VERSION   regsvr32 /u DLL takes every one away and leaves
#                           what another program set under .zbm; then the
#                           same per user (regsvr32 /n /i:user), under HKCU;
#                           then, in each, a registration and its removal
#                           leave the classes as they were (the parents
#                           it made gone, another program's keys kept)
#   imports OBJDUMP DLL     the DLL imports system DLLs only, none that
#                           shows message boxes, and exports COM's entries
# RUNNER is scripts/wine-run or scripts/wine64-run (the preset's emulator);
# the prefix's server is scripts/with-xvfb's.
set -uo pipefail
mode=$1 tool=$2 dll=$3 version=${4:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

clsid='{82A4CE32-8307-4360-B215-ECBD1174BAD7}'
category='{7ED96837-96F0-4812-B211-F13C24117ED3}'
bgr24='{6FDDC324-4E03-4BFE-B185-3D77768DC90C}'
thumbnail_key='ShellEx\{e357fccd-a995-4576-b01f-234630154e96}'
thumbnail_handler='{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}'
kind_map='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap'

if [ "$mode" = imports ]; then
  dump=$("$tool" -p "$dll") || { echo "FAIL: $tool -p $dll" >&2; exit 1; }
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  for name in $imports; do
    case $name in
      ADVAPI32.DLL | KERNEL32.DLL | MSVCRT.DLL | OLE32.DLL) ;;
      *) fail "imports $name (only the system's ADVAPI32, KERNEL32, msvcrt and ole32: no USER32, no runtime DLL)" ;;
    esac
  done
  grep -qi 'MessageBox' <<<"$dump" && fail "imports a message box call"
  for entry in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer DllInstall; do
    grep -Eq "\] $entry\$" <<<"$dump" || fail "does not export $entry"
  done
  [ "$failures" -eq 0 ] && echo "imports: $imports"
  exit $((failures != 0))
fi

runner=$tool
wine_quiet() { "$runner" "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# The keys are read a tree at a time (reg query /s), so that the checks
# start a few Wine processes, not one a value: the other tests of the
# prefix share its server. snapshot ROOT... keeps every key and value
# under each ROOT, one line each: "<key>|" for a key, "<key>|<name>|<type>|<data>"
# for a value (the default value's name is reg's own word for it).
snapshot=
take_snapshot() {
  # reg lists a key with no values only below another: each root that is
  # there is named first.
  snapshot=$(for root in "$@"; do
    out=$(wine_quiet reg query "$root" /s) && printf '%s\n%s\n' "$(long_key "$root")" "$out"
  done | awk '
    /^HKEY_/ { key = $0; print key "|"; next }
    /^    / {
      n = split(substr($0, 5), f, "    ")
      data = f[3]
      for (i = 4; i <= n; i++) data = data "    " f[i]
      print key "|" f[1] "|" f[2] "|" data
    }')
}
long_key() { sed 's/^HKLM\\/HKEY_LOCAL_MACHINE\\/; s/^HKCU\\/HKEY_CURRENT_USER\\/' <<<"$1"; }
# has KEY [NAME TYPE DATA]: the snapshot holds the key, or that value of
# it (NAME "" is the default value); names of keys compared without case.
has() {
  K=$(long_key "$1") N=${2-} T=${3-} D=${4-} W=$# awk -F'|' '
    BEGIN { k = tolower(ENVIRON["K"]) }
    tolower($1) != k { next }
    ENVIRON["W"] == 1 && NF == 2 { found = 1 }
    ENVIRON["W"] == 4 && NF >= 4 && $3 == ENVIRON["T"] && $4 == ENVIRON["D"] &&
        (ENVIRON["N"] == "" ? $2 ~ /^\(/ : $2 == ENVIRON["N"]) { found = 1 }
    END { exit !found }' <<<"$snapshot"
}
has_name() {
  K=$(long_key "$1") N=$2 awk -F'|' 'tolower($1) == tolower(ENVIRON["K"]) && NF >= 4 && $2 == ENVIRON["N"] { found = 1 }
    END { exit !found }' <<<"$snapshot"
}

# expect_value KEY NAME TYPE DATA (NAME "" is the key's default value)
expect_value() { has "$1" "$2" "$3" "$4" || fail "$1 ${2:-(default)} is not $3 $4"; }
expect_key() { has "$1" || fail "no key $1"; }
expect_no_key() { has "$1" && fail "key $1 is still there"; }
expect_no_value() { has_name "$1" "$2" && fail "$1 $2 is still there"; }

dll_path=$(wine_quiet winepath -w "$dll")
[ -n "$dll_path" ] || { echo "FAIL: winepath -w $dll" >&2; exit 1; }

# The trees registration writes into, under classes.
take_classes() {
  take_snapshot "$1\\CLSID\\$clsid" "$1\\CLSID\\$category\\Instance" "$1\\.zbm" \
    "$1\\MIME\\Database\\Content Type" "$kind_map"
}

# Every key registration writes, under classes (HKLM or HKCU\Software\Classes).
expect_registered() {
  local classes=$1 decoder="$1\\CLSID\\$clsid"
  take_classes "$classes"
  expect_value "$decoder" "" REG_SZ "ZBM Decoder"
  expect_value "$decoder" FriendlyName REG_SZ "ZBM Decoder"
  expect_value "$decoder" Author REG_SZ "Q4V Load"
  expect_value "$decoder" Vendor REG_SZ "{9355DB25-DC69-4F39-8023-7CD76978C7A4}"
  expect_value "$decoder" ContainerFormat REG_SZ "{43BC6E6E-A64B-471D-A1C7-41639DC04707}"
  expect_value "$decoder" FileExtensions REG_SZ ".zbm"
  expect_value "$decoder" MimeTypes REG_SZ "image/x-zbm"
  expect_value "$decoder" Version REG_SZ "$version"
  expect_value "$decoder" SupportMultiframe REG_DWORD 0x0
  expect_value "$decoder" SupportLossless REG_DWORD 0x1
  expect_value "$decoder\\InprocServer32" "" REG_SZ "$dll_path"
  expect_value "$decoder\\InprocServer32" ThreadingModel REG_SZ Both
  expect_key "$decoder\\Formats\\$bgr24"
  expect_value "$decoder\\Patterns\\0" Position REG_DWORD 0x0
  expect_value "$decoder\\Patterns\\0" Length REG_DWORD 0x6
  expect_value "$decoder\\Patterns\\0" Pattern REG_BINARY 616D705F0100
  expect_value "$decoder\\Patterns\\0" Mask REG_BINARY FFFFFFFFFFFF
  expect_value "$classes\\CLSID\\$category\\Instance\\$clsid" CLSID REG_SZ "$clsid"
  expect_value "$classes\\CLSID\\$category\\Instance\\$clsid" FriendlyName REG_SZ "ZBM Decoder"
  expect_value "$classes\\.zbm" PerceivedType REG_SZ image
  expect_value "$classes\\.zbm" "Content Type" REG_SZ image/x-zbm
  expect_value "$classes\\.zbm\\$thumbnail_key" "" REG_SZ "$thumbnail_handler"
  expect_value "$classes\\MIME\\Database\\Content Type\\image/x-zbm" Extension REG_SZ .zbm
}

# Nothing of it left; the .zbm key only as far as another program holds it.
expect_unregistered() {
  local classes=$1
  take_classes "$classes"
  expect_no_key "$classes\\CLSID\\$clsid"
  expect_no_key "$classes\\CLSID\\$category\\Instance\\$clsid"
  expect_no_value "$classes\\.zbm" PerceivedType
  expect_no_value "$classes\\.zbm" "Content Type"
  expect_no_key "$classes\\.zbm\\ShellEx"
  expect_no_key "$classes\\MIME\\Database\\Content Type\\image/x-zbm"
  expect_value "$classes\\.zbm" "" REG_SZ "Other.Program.zbm"
}

regsvr32_in() {  # classes [/u]: the codec (un)registered there
  local options=(/s ${2:-})
  [ "$1" = 'HKCU\Software\Classes' ] && options+=(/n /i:user)
  wine_quiet regsvr32 "${options[@]}" "$dll_path" >/dev/null || fail "regsvr32 ${options[*]} $dll_path"
}

# The parents of the codec's keys that a fresh prefix lacks (Windows has
# the machine's, but not always the user's).
fresh_parents() {  # classes
  if [ "$1" = 'HKCU\Software\Classes' ]; then
    fresh_parents=("$1\\CLSID" "$1\\MIME")
  else
    fresh_parents=("$1\\MIME\\Database\\Content Type")
  fi
}
# Takes those parents away where they hold no value (as an older codec's
# removal left them, or a case below), so that a registration finds them
# missing.
clear_fresh_parents() {  # classes
  local key
  fresh_parents "$1"
  for key in "${fresh_parents[@]}"; do
    wine_quiet reg query "$key" >/dev/null || continue
    if wine_quiet reg query "$key" /s | grep -q '^    '; then
      fail "$key holds values: the prefix is not a fresh one"
    else
      wine_quiet reg delete "$key" /f >/dev/null || fail "reg delete $key"
    fi
  done
}
# The trees a registration and its removal may change, under classes.
cycle_roots() {  # classes
  if [ "$1" = 'HKCU\Software\Classes' ]; then
    cycle_roots=("$1")
  else
    cycle_roots=("$1\\CLSID\\$clsid" "$1\\CLSID\\$category" "$1\\.zbm" "$1\\MIME\\Database\\Content Type" "$kind_map")
  fi
}

# The classes after a registration and its removal as they were before:
#   fresh    none of the fresh prefix's missing parents there: they go
#            again with the codec's keys
#   foreign  another program's keys there first under the category's
#            Instance and the content types: they and their parents stay
foreign_instance='{5D0C2E1A-3B4F-4A6E-9C17-2B8D4E6F1A03}'
foreign_type='image/x-other-format'
registration_leaves_as_found() {  # classes case
  local classes=$1 before key
  fresh_parents "$classes"
  cycle_roots "$classes"
  take_snapshot "${cycle_roots[@]}"
  case $2 in
    fresh) for key in "${fresh_parents[@]}"; do expect_no_key "$key"; done ;;
    foreign)
      expect_value "$classes\\CLSID\\$category\\Instance\\$foreign_instance" CLSID REG_SZ "$foreign_instance"
      expect_value "$classes\\MIME\\Database\\Content Type\\$foreign_type" Extension REG_SZ .other
      ;;
  esac
  before=$snapshot
  regsvr32_in "$classes"
  regsvr32_in "$classes" /u
  take_snapshot "${cycle_roots[@]}"
  [ "$snapshot" = "$before" ] ||
    fail "$classes ($2): a registration and its removal changed: $(diff <(echo "$before") <(echo "$snapshot") | head -8)"
}

case $mode in
  register)
    wine_quiet regsvr32 /s "$dll_path" >/dev/null || fail "regsvr32 $dll_path"
    expect_registered 'HKLM\Software\Classes'
    expect_value "$kind_map" .zbm REG_SZ picture
    ;;
  unregister)
    for classes in 'HKLM\Software\Classes' 'HKCU\Software\Classes'; do
      if [ "$classes" = 'HKCU\Software\Classes' ]; then
        wine_quiet reg add "$classes" /f >/dev/null || fail "reg add $classes"
        clear_fresh_parents "$classes"
        regsvr32_in "$classes"
        expect_registered "$classes"
      fi
      # Another program's association of .zbm, set after the codec's.
      wine_quiet reg add "$classes\\.zbm" /ve /d Other.Program.zbm /f >/dev/null || fail "reg add $classes\\.zbm"
      regsvr32_in "$classes" /u
      expect_unregistered "$classes"
      expect_no_value "$kind_map" .zbm
      wine_quiet reg delete "$classes\\.zbm" /f >/dev/null

      clear_fresh_parents "$classes"
      registration_leaves_as_found "$classes" fresh
      wine_quiet reg add "$classes\\CLSID\\$category\\Instance\\$foreign_instance" /v CLSID /d "$foreign_instance" /f \
        >/dev/null || fail "reg add $foreign_instance"
      wine_quiet reg add "$classes\\MIME\\Database\\Content Type\\$foreign_type" /v Extension /d .other /f >/dev/null ||
        fail "reg add $foreign_type"
      registration_leaves_as_found "$classes" foreign
      wine_quiet reg delete "$classes\\CLSID\\$category\\Instance\\$foreign_instance" /f >/dev/null
      wine_quiet reg delete "$classes\\MIME\\Database\\Content Type\\$foreign_type" /f >/dev/null
      clear_fresh_parents "$classes"
    done
    ;;
  *)
    echo "usage: $0 register|unregister RUNNER DLL | imports OBJDUMP DLL" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] && echo "$mode: every key as expected"
exit $((failures != 0))
