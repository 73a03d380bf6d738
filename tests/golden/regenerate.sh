#!/usr/bin/env bash
# regenerate.sh BUILD_DIR: writes the golden corpus afresh into the folder
# of this script. make_golden writes the ZBM files made in code; the two
# pictures ImageMagick makes are encoded by zbmconv --encode; then the
# converter of BUILD_DIR writes what each accepted file gives (NAME.bmp,
# NAME.png) and the message of each refused one (refused-NAME.txt, the
# text after "<input>: " on its line). Check the differences before
# committing them: this writes what the code says today.
set -euo pipefail
build=${1:?build dir}
here=$(cd "$(dirname "$0")" && pwd)
zbmconv=$build/src/cli/zbmconv
convert=$(command -v convert-im6.q16 || command -v convert)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rm -f "$here"/*.zbm "$here"/*.bmp "$here"/*.png "$here"/refused-*.txt
"$build/tests/golden/make_golden" "$here"

"$convert" -size 33x3 gradient:yellow-navy -type truecolor "bmp3:$scratch/im-24bit-33x3-gradient.bmp"
"$convert" -size 7x5 gradient:red-blue -type palette "bmp3:$scratch/im-8bit-7x5-palette.bmp"
"$zbmconv" -q --encode -o "$here" "$scratch"/im-*.bmp
for f in "$here"/im-*.ZBM; do mv "$f" "${f%.ZBM}.zbm"; done

for zbm in "$here"/*.zbm; do
  name=$(basename "$zbm" .zbm)
  case $name in
    refused-*)
      if "$zbmconv" -q -j 1 -c "$zbm" >/dev/null 2>"$scratch/err"; then
        echo "regenerate: $name was not refused" >&2
        exit 1
      fi
      sed -n "s|^$zbm: ||p" "$scratch/err" >"$here/$name.txt"
      [ -s "$here/$name.txt" ] || { echo "regenerate: no message for $name" >&2; exit 1; }
      ;;
    *)
      "$zbmconv" -q -j 1 -c "$zbm" >"$here/$name.bmp"
      "$zbmconv" -q -j 1 -t png -c "$zbm" >"$here/$name.png"
      ;;
  esac
done
echo "golden corpus: $(ls "$here"/*.zbm | wc -l) cases, $(du -cb "$here"/*.zbm "$here"/*.bmp "$here"/*.png "$here"/refused-*.txt | tail -1 | cut -f1) bytes"
