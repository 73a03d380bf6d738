#!/usr/bin/env bash
# wic_wow64_test.sh BUILD_DIR DLL TEST_EXE: the 32-bit codec in a 64-bit
# prefix, as 32-bit programs meet it on 64-bit Windows: regsvr32 puts its
# class in the 32-bit view (Wow6432Node), where the 32-bit WIC looks, and
# the kind map where 64-bit Explorer reads it; the codec's tests pass
# through the 32-bit WIC there; regsvr32 /u takes both away. The prefix (BUILD_DIR/wineprefix64, booted
# once) is served by a wineserver of this script's own, on the display of
# scripts/with-xvfb.
set -uo pipefail
build=$1 dll=$2 test_exe=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export Q4V_WINE_ARCH=win64 WINEPREFIX=$build/wineprefix64
. "$here/../../scripts/wine-env.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$q4v_wine" wineboot -i >/dev/null 2>&1 </dev/null
fi
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT
"$q4v_wine" cmd /c exit >/dev/null 2>&1 </dev/null

# 32-bit programs through the 32-bit loader, the 64-bit view through wine64's reg.
wine32() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
query64() { "$q4v_wine" reg query "$@" </dev/null 2>/dev/null | tr -d '\r'; }
clsid='{82A4CE32-8307-4360-B215-ECBD1174BAD7}'
class32="HKLM\\Software\\Wow6432Node\\Classes\\CLSID\\$clsid\\InprocServer32"
kind_map='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap'

dll_path=$(wine32 winepath -w "$dll")
wine32 regsvr32 /s "$dll_path" >/dev/null || fail "regsvr32 $dll_path"
query64 "$class32" | grep -qF "REG_SZ    $dll_path" || fail "the class is not in the 32-bit view: $class32"
query64 "HKLM\\Software\\Classes\\CLSID\\$clsid" >/dev/null && fail "the 32-bit class is in the 64-bit view"
query64 "$kind_map" /v .zbm | grep -qF "REG_SZ    picture" || fail "the kind map is not in the 64-bit view"
wine "$test_exe" </dev/null || fail "the codec's tests in the 64-bit prefix"
wine32 regsvr32 /s /u "$dll_path" >/dev/null || fail "regsvr32 /u $dll_path"
query64 "$class32" >/dev/null && fail "the class is still there"
query64 "$kind_map" /v .zbm >/dev/null && fail "the kind map still names .zbm"
[ "$failures" -eq 0 ] && echo "the 32-bit codec in a 64-bit prefix: registered, read, removed"
exit $((failures != 0))
