#!/usr/bin/env bash
# check_png_files.sh DIR: reads each line of DIR/out/manifest-*.txt,
#   PNG REFERENCE MODE COLOURTYPE BITDEPTH PALETTESIZE
# (paths relative to DIR), with ImageMagick: the PNG's pixels must equal
# the reference's (rgb8: both read as 8-bit RGB; high16: the reference is
# 16-bit and its samples' high bytes count), and its IHDR and PLTE must be
# as stated. Alpha is not compared: the PNG files written are RGB.
set -uo pipefail
dir=${1:?usage: check_png_files.sh DIR}
shopt -s nullglob
manifests=("$dir"/out/manifest-*.txt)
[ ${#manifests[@]} -gt 0 ] || { echo "check_png_files: no manifest in $dir/out" >&2; exit 1; }

rgb8() { convert "$1" -alpha off -depth 8 rgb:-; }
high16() { convert "$1" -alpha off -depth 16 -endian MSB rgb:- | perl -0777 -ne 'print pack("C*", map { $_ >> 8 } unpack("n*", $_))'; }

# Colour type, bit depth and PLTE entries of a PNG file, from its chunks.
png_form() {
  perl -0777 -ne '
    my ($depth, $type) = unpack("x24 C C", $_);
    my $entries = 0; my $at = 8;
    while ($at + 8 <= length) {
      my ($len, $name) = unpack("x$at N a4", $_);
      $entries = $len / 3 if $name eq "PLTE";
      $at += 12 + $len;
    }
    print "$type $depth $entries\n";' "$1"
}

failed=0
checked=0
for m in "${manifests[@]}"; do
  while read -r png reference mode type depth palette; do
    [ -n "$png" ] || continue
    checked=$((checked + 1))
    a=$(rgb8 "$dir/$png" | md5sum)
    if [ "$mode" = high16 ]; then b=$(high16 "$dir/$reference" | md5sum); else b=$(rgb8 "$dir/$reference" | md5sum); fi
    if [ "$a" != "$b" ] || [ "$(rgb8 "$dir/$png" | wc -c)" -eq 0 ]; then
      echo "FAIL $png: pixels differ from $reference ($mode)" >&2
      failed=$((failed + 1))
    fi
    form=$(png_form "$dir/$png")
    if [ "$form" != "$type $depth $palette" ]; then
      echo "FAIL $png: colour type, depth, palette are $form, not $type $depth $palette" >&2
      failed=$((failed + 1))
    fi
  done <"$m"
done
echo "check_png_files: $checked files checked, $failed failures"
[ $checked -gt 0 ] && [ $failed -eq 0 ]
