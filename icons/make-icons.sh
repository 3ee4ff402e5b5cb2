#!/usr/bin/env bash
# Draws the brand mark and everything made from it (icons/*.png, icons/hicolor/, icon.ico,
# icon.icns, src/app_icon_pixels.inc, ui/public/favicon.svg); run once by hand, the outputs are
# committed.
# Needs librsvg2-bin, imagemagick, python3-fonttools, python3-brotli and ui/node_modules.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/make_icons.py"
