#!/bin/sh
# Renders the icon's PNG sizes from the SVG (needs rsvg-convert, librsvg2-bin).
cd "$(dirname "$0")" || exit 1
for size in 48 128 256; do
  rsvg-convert -w $size -h $size io.github.pyrlan.Pyrlan.svg -o io.github.pyrlan.Pyrlan-$size.png || exit 1
done
