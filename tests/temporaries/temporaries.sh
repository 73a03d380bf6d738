#!/bin/sh
# temporaries.sh start|check native|windows ROOT WINEPREFIX [TEST...]
# The tests' temporary folders (see CMakeLists.txt here); WINEPREFIX is
# the prefix when the environment names none.
#   start  (as ctest starts) ROOT made afresh, with a folder for each TEST
#          (native); or the tests' scratch folders that earlier runs left
#          in Wine's temporary folders removed, and what else stands there
#          noted (windows)
#   check  (after the other tests) names what they left in those folders
#          and what it holds (the first few), removes it, and fails when
#          there was anything
set -u
step=$1 mode=$2 root=$3 prefix=${WINEPREFIX:-$4}
shift 4

# The entries of the Temp folders of the prefix's users, one a line.
wine_temp() {
  find "$prefix/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/Temp/*' 2>/dev/null | LC_ALL=C sort
}

case $step in
start)
  rm -rf "$root" && mkdir -p "$root" || exit 1
  if [ "$mode" = windows ]; then
    wine_temp | grep '/q4v-[^/]*$' | while IFS= read -r entry; do rm -rf "$entry"; done
    wine_temp >"$root/wine-temp-before.txt"
  else
    for test in "$@"; do mkdir -p "$root/$test" || exit 1; done
  fi
  ;;
check)
  if [ "$mode" = windows ]; then
    touch "$root/wine-temp-before.txt"
    left=$(wine_temp | LC_ALL=C comm -13 "$root/wine-temp-before.txt" -)
  else
    left=$(find "$root" -mindepth 2 -maxdepth 2 | LC_ALL=C sort)
  fi
  if [ -z "$left" ]; then
    echo "no temporary file left by the tests"
    exit 0
  fi
  echo "$(printf '%s\n' "$left" | wc -l) temporary files and folders left by the tests (now removed):"
  printf '%s\n' "$left" | while IFS= read -r entry; do
    echo "  ${entry#"$root/"}"
    find "$entry" -mindepth 1 2>/dev/null | LC_ALL=C sort | head -n 6 | while IFS= read -r name; do
      echo "    ${name#"$entry/"}"
    done
    rm -rf "$entry"
  done
  exit 1
  ;;
*)
  echo "usage: temporaries.sh start|check native|windows ROOT WINEPREFIX [TEST...]" >&2
  exit 2
  ;;
esac
