#!/usr/bin/env bash
# Draws the application's packaging icons (icons/*.png, icon.ico, icon.icns) with ImageMagick;
# run once by hand, the outputs are committed. The .icns container is written by node from the
# PNG sizes (ImageMagick reads but does not write it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
im=/usr/bin/convert
draw() {  # draw SIZE OUT: a dark olive rounded square, a light V and a clay dot
  local s=$1
  "$im" -size 512x512 xc:none \
    -fill '#2f3a24' -draw 'roundrectangle 32,32 479,479 96,96' \
    -fill '#f3efe6' -draw 'polygon 128,140 180,140 256,318 332,140 384,140 282,392 230,392' \
    -stroke none -fill '#c0723a' -draw 'circle 372,360 372,330' \
    -resize "${s}x${s}" -strip "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 512 icon.png
draw 1024 /tmp/velno-icon-1024.png
"$im" icon.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
node --input-type=module -e '
import { readFileSync, writeFileSync } from "node:fs";
const entries = [["ic07", "128x128.png"], ["ic08", "128x128@2x.png"], ["ic09", "icon.png"], ["ic10", "/tmp/velno-icon-1024.png"]]
  .map(([type, file]) => { const png = readFileSync(file); const head = Buffer.alloc(8); head.write(type, 0, "ascii"); head.writeUInt32BE(png.length + 8, 4); return Buffer.concat([head, png]); });
const body = Buffer.concat(entries);
const head = Buffer.alloc(8); head.write("icns", 0, "ascii"); head.writeUInt32BE(body.length + 8, 4);
writeFileSync("icon.icns", Buffer.concat([head, body]));'
rm -f /tmp/velno-icon-1024.png
