#!/bin/sh
# temporaries.sh start|check native|windows ROOT WINEPREFIX [TEST...]
# The tests' temporary folders (see CMakeLists.txt here); WINEPREFIX is
# the prefix when the environment names none. Each ctest run has a folder
# of its own in ROOT, named after the ctest process, so that runs side by
# side in one build tree keep theirs.
#   start  (run by ctest as it starts) prints the run's folder, made with
#          a folder for each TEST in it, after removing those of runs whose
#          ctest has gone; for windows, removes the tests' scratch folders
#          that earlier runs left in Wine's temporary folders and notes
#          what else stands there
#   check  (run by ctest after the other tests) names what they left in
#          those folders and what it holds (the first few), removes the
#          run's folder, and fails when there was anything
set -u
step=$1 mode=$2 root=$3 prefix=${WINEPREFIX:-$4}
shift 4

# The entries of the Temp folders of the prefix's users, one a line.
wine_temp() {
  find "$prefix/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/Temp/*' 2>/dev/null | LC_ALL=C sort
}

case $step in
start)
  run=$root/$PPID
  mkdir -p "$root" || exit 1
  for old in "$root"/*; do
    [ -d "$old" ] && kill -0 "${old##*/}" 2>/dev/null && continue
    rm -rf "$old"
  done
  rm -rf "$run" && mkdir -p "$run" || exit 1
  if [ "$mode" = windows ]; then
    wine_temp | grep '/q4v-[^/]*$' | while IFS= read -r entry; do rm -rf "$entry"; done
    wine_temp >"$run/wine-temp-before.txt"
  else
    for test in "$@"; do mkdir -p "$run/$test" || exit 1; done
  fi
  printf '%s' "$run"
  ;;
check)
  run=$root/$PPID
  if [ "$mode" = windows ]; then
    touch "$run/wine-temp-before.txt"
    left=$(wine_temp | LC_ALL=C comm -13 "$run/wine-temp-before.txt" -)
  else
    left=$(find "$run" -mindepth 2 -maxdepth 2 | LC_ALL=C sort)
  fi
  if [ -z "$left" ]; then
    rm -rf "$run"
    echo "no temporary file left by the tests"
    exit 0
  fi
  echo "$(printf '%s\n' "$left" | wc -l) temporary files and folders left by the tests (now removed):"
  printf '%s\n' "$left" | while IFS= read -r entry; do
    echo "  ${entry#"$run/"}"
    find "$entry" -mindepth 1 2>/dev/null | LC_ALL=C sort | head -n 6 | while IFS= read -r name; do
      echo "    ${name#"$entry/"}"
    done
    rm -rf "$entry"
  done
  rm -rf "$run"
  exit 1
  ;;
*)
  echo "usage: temporaries.sh start|check native|windows ROOT WINEPREFIX [TEST...]" >&2
  exit 2
  ;;
esac
