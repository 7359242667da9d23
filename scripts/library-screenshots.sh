#!/usr/bin/env bash
# Screenshots of the client's library page (category tree, records, detail
# panel) and of the search and delete dialogs, under a virtual X server.
# Usage: scripts/library-screenshots.sh [build dir] [output dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/screenshots}
mkdir -p "$out"
flock "/tmp/zorvan-$(basename "$build").lock" cmake --build "$build" --target library_screenshot -j 2
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/library/library_screenshot" "$(realpath "$out")" "$(realpath "$build/data/chubanshe.res")"
ls -l "$out"/library-*.png
