#!/usr/bin/env bash
# make_loop_tree.sh DIR: DIR/tree holding a symbolic link to itself, for
# the converter's walk under Wine (a Windows program cannot make one
# there; Wine shows a host link as a folder that is a reparse point). The
# test writes the image files itself.
set -euo pipefail
dir=${1:?usage: make_loop_tree.sh DIR}
rm -rf "$dir"
mkdir -p "$dir/tree/sub"
ln -s . "$dir/tree/self"
