#!/usr/bin/env bash
# check_png_seeds.sh SEEDS: the PNG reader's seeds of every colour type and
# bit depth, interlaced and not (raw-type<T>-<D>[-interlaced].png of
# fuzz_make_seeds), are each what its name says (IHDR) and read by
# ImageMagick, the independent reader, so that none of them stops the
# fuzzer at its first chunk; and none is missing.
set -uo pipefail
dir=${1:?usage: check_png_seeds.sh SEEDS}/png_reader
failed=0
want="0-1 0-2 0-4 0-8 0-16 2-8 2-16 3-1 3-2 3-4 3-8 4-8 4-16 6-8 6-16"
for form in $want; do
  for interlace in 0 1; do
    name=raw-type$form.png
    [ $interlace = 1 ] && name=raw-type$form-interlaced.png
    f=$dir/$name
    if [ ! -f "$f" ]; then
      echo "check_png_seeds: $name missing" >&2
      failed=1
      continue
    fi
    # IHDR: bit depth, colour type, compression, filter, interlace.
    read -r d t _ _ i < <(od -An -tu1 -j24 -N5 "$f")
    if [ "$t-$d" != "$form" ] || [ "$i" != $interlace ]; then
      echo "check_png_seeds: $name is type $t, depth $d, interlace $i" >&2
      failed=1
    fi
    if ! out=$(identify -regard-warnings "$f" 2>&1); then
      echo "check_png_seeds: ImageMagick refuses $name: $out" >&2
      failed=1
    fi
  done
done
[ $failed = 0 ] && echo "check_png_seeds: $(echo $want | wc -w) forms, each interlaced and not"
exit $failed
