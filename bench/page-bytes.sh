#!/usr/bin/env bash
# The size of the wallet's document as built (unpacked, before compression) against the size of
# the document of plain scripts it replaced, 995,691 bytes.
#   bench/page-bytes.sh BUILD_DIR
# Prints "page-bytes ratio=R goal=0.55".
set -euo pipefail
build=${1:-build}
document=$build/config/corvane_page/index.html
[ -f "$document" ] || { echo "page-bytes: $document is not built" >&2; exit 1; }
bytes=$(wc -c <"$document")
echo "page-bytes: $bytes bytes"
awk -v b="$bytes" 'BEGIN {printf "page-bytes ratio=%.3f goal=0.55\n", b / 995691}'
