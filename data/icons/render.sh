#!/usr/bin/env bash
# Renders the committed icon PNGs and the raw 32 x 32 RGBA window icon from
# icon.svg. Needs rsvg-convert (librsvg2-bin) and ImageMagick; run by hand
# after changing the art.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "icon-$size.png"
done
/usr/bin/convert icon-32.png -depth 8 rgba:icon-32.rgba
