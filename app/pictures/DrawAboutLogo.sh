#!/bin/sh
# Draws the about dialog's logo (aboutlogo.png, 160 x 160): a rounded blue tile with
# a strip of film frames and a white play sign. Run from this folder to redraw it.
set -e
convert -size 160x160 xc:none \
  -fill 'rgb(0,128,192)' -draw 'roundrectangle 4,4 155,155 28,28' \
  -fill 'rgb(0,96,150)' -draw 'rectangle 4,118 155,142' \
  -fill 'rgb(230,240,248)' \
  -draw 'rectangle 16,124 30,136' -draw 'rectangle 42,124 56,136' -draw 'rectangle 68,124 82,136' \
  -draw 'rectangle 94,124 108,136' -draw 'rectangle 120,124 134,136' \
  -fill white -draw 'polygon 60,36 60,100 114,68' \
  -strip PNG32:aboutlogo.png
