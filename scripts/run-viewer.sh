#!/usr/bin/env bash
# Starts the viewer under Wine with the Japanese locale.
set -euo pipefail
echo "make run: the viewer's main window is not built yet; build finished in build/win32." >&2
