#!/usr/bin/env bash
# make_png_inputs.sh DIR: PNG files of every colour type and bit depth,
# interlaced and not, made by ImageMagick (an encoder of its own, not
# ours), for the readers' tests. Each file's IHDR is read back, so a file
# that did not come out as named fails here instead of testing less.
set -euo pipefail
dir=${1:?usage: make_png_inputs.sh DIR}
rm -rf "$dir"
mkdir -p "$dir"

# A picture with many colours (gradients across each other), 13 x 9 so
# that rows end inside a byte at every depth below 8.
size=13x9
colour=(-size $size gradient:'#102030-#f0e0d0' \( -size 9x13 gradient:'#ff0000-#0000ff' -rotate 90 \) -compose Multiply -composite)
alpha=(\( -size 9x13 gradient:white-'#202020' -rotate 90 \) -alpha off -compose CopyOpacity -composite)

# name  IHDR colour type  bit depth  ImageMagick arguments
make() {
  local name=$1 type=$2 depth=$3
  shift 3
  for interlace in none PNG; do
    local out=$dir/$name-$depth.png
    [ "$interlace" = PNG ] && out=$dir/$name-$depth-interlaced.png
    convert "$@" -interlace $interlace -define png:exclude-chunks=bKGD -define png:color-type=$type -define png:bit-depth=$depth "PNG:$out"
    # IHDR: bit depth, colour type, compression, filter, interlace.
    read -r d t _ _ i < <(od -An -tu1 -j24 -N5 "$out")
    want_i=0
    [ "$interlace" = PNG ] && want_i=1
    if [ "$d" != "$depth" ] || [ "$t" != "$type" ] || [ "$i" != "$want_i" ]; then
      echo "make_png_inputs: $out came out as type $t, depth $d, interlace $i" >&2
      exit 1
    fi
  done
}

for d in 1 2 4 8; do make indexed 3 $d "${colour[@]}" +dither -colors $((1 << d)); done
for d in 1 2 4 8 16; do make grey 0 $d "${colour[@]}" -colorspace Gray -depth $d; done
for d in 8 16; do
  make grey-alpha 4 $d "${colour[@]}" -colorspace Gray "${alpha[@]}" -depth $d
  make rgb 2 $d "${colour[@]}" -depth $d
  make rgba 6 $d "${colour[@]}" "${alpha[@]}" -depth $d
done
echo "make_png_inputs: $(ls "$dir" | wc -l) files in $dir"
