#!/usr/bin/env bash
# Draws the launcher's 23 pictures into this folder with ImageMagick and the DejaVu
# fonts (packages imagemagick and fonts-dejavu-core), then recompresses them losslessly
# with optipng (package optipng): they are built into the program. Pictures are made at
# two or four times the size they are drawn at on screen (the _2x and _4x in their names).
# Also draws the logo of the desktop entry into desktop/ (installed, not built in).
set -euo pipefail

CONVERT=${CONVERT:-convert}
OPTIPNG=${OPTIPNG:-optipng}
command -v "$OPTIPNG" >/dev/null || { echo "make_pictures: $OPTIPNG not found (package optipng)" >&2; exit 1; }
FONTS=/usr/share/fonts/truetype/dejavu
out=$(cd "$(dirname "$0")" && pwd)
for f in DejaVuSans-Bold DejaVuSans-ExtraLight DejaVuSans DejaVuSansCondensed DejaVuSansCondensed-Bold; do
  [ -r "$FONTS/$f.ttf" ] || { echo "make_pictures: missing $FONTS/$f.ttf (fonts-dejavu-core)" >&2; exit 1; }
done

# Every PNG drawn as 8-bit RGBA, without time stamps, so a remake gives the same bytes
# (optipng at the end keeps the pixels, and drops an alpha channel that is opaque throughout).
png() { echo "PNG32:$out/$1.png"; }
common=(-define png:exclude-chunks=date,time -strip)

# Backgrounds, 1700 × 1160 (850 × 580 on screen). A calm diagonal gradient with one
# soft glow per frame, the product name and mark in the upper half, the close button
# at (1592, 48, 60 × 60); the lower part stays plain for the bar (y 916..940) and the
# caption, percent figure and failure message (y 1000..1090).
background() {  # name, gradient from, gradient to, glow colour, glow x, glow y
  local name=$1 from=$2 to=$3 glow=$4 gx=$5 gy=$6
  "$CONVERT" -size 1700x1160 -define gradient:angle=135 gradient:"$from-$to" \
    \( -size 1100x1100 radial-gradient:"${glow}-#00000000" \) -geometry "+${gx}+${gy}" -compose screen -composite \
    -compose over \
    \( -size 160x160 -define gradient:angle=135 gradient:'#00aeff-#1abac6' \
       \( -size 160x160 xc:black -fill white -draw "roundrectangle 0,0 159,159 38,38" \) \
       -alpha off -compose copy_opacity -composite \
       -font "$FONTS/DejaVuSans-Bold.ttf" -pointsize 112 -fill white -gravity center -compose over -annotate +4+2 'P' \) \
    -gravity northwest -geometry +770+150 -composite \
    -font "$FONTS/DejaVuSans-Bold.ttf" -pointsize 132 -fill '#f4f7ff' -gravity north -annotate +0+350 'Pellendor' \
    -font "$FONTS/DejaVuSans-ExtraLight.ttf" -pointsize 46 -fill '#c9d6ffcc' -annotate +0+540 'Your cloud desktop is on its way' \
    -gravity northwest \
    -fill '#ffffff14' -stroke '#ffffff40' -strokewidth 2.5 -draw "circle 1622,78 1622,107" \
    -fill none -stroke '#ffffffb8' -strokewidth 4 -draw "line 1611,67 1633,89" -draw "line 1633,67 1611,89" \
    "${common[@]}" "$(png "$name")"
}
background p1_2x '#0f1d42' '#160f36' '#2a6dff66' 900 -420
background p2_2x '#0b2b3c' '#101634' '#1fc6d666' -420 -200
background p3_2x '#23123f' '#0d1733' '#8a5bff5c' 300 -560
background p4_2x '#10243a' '#1a1238' '#2aa8ff55' -380 200
background p5_2x '#1b1638' '#0b2436' '#34d2c25c' 1000 60

# Caption while downloading, 346 × 32 (173 × 16): right-aligned towards the figure.
"$CONVERT" -size 346x32 xc:none -font "$FONTS/DejaVuSans.ttf" -pointsize 23 -fill '#dfe7ffe6' \
  -gravity east -annotate +4+0 'Downloading Pellendor…' "${common[@]}" "$(png downloading_2x)"

# Failure message, 544 × 32 (272 × 16): right-aligned towards the button.
"$CONVERT" -size 544x32 xc:none -font "$FONTS/DejaVuSansCondensed.ttf" -pointsize 21 -fill '#ffd2d2' \
  -gravity east -annotate +2+0 'Download failed. Get the package in your browser:' "${common[@]}" "$(png downError_2x)"

# The open-URL and Try again buttons, 352 × 160 (88 × 40), and their brighter hover forms.
button() {  # name, gradient from, gradient to, text colour[, label]
  "$CONVERT" -size 352x160 -define gradient:angle=90 gradient:"$2-$3" \
    \( -size 352x160 xc:black -fill white -draw "roundrectangle 4,4 347,155 76,76" \) \
    -alpha off -compose copy_opacity -composite -compose over \
    -fill none -stroke '#ffffff50' -strokewidth 3 -draw "roundrectangle 5,5 346,154 75,75" -stroke none \
    -font "$FONTS/DejaVuSans-Bold.ttf" -pointsize 50 -fill "$4" -gravity center -annotate +0+0 "${5:-Download}" \
    "${common[@]}" "$(png "$1")"
}
button download_4x '#0092d6' '#158f9c' '#ffffff'
button download_hover_4x '#33c2ff' '#2fd0dc' '#ffffff'
button retry_4x '#0092d6' '#158f9c' '#ffffff' 'Try again'
button retry_hover_4x '#33c2ff' '#2fd0dc' '#ffffff' 'Try again'

# Close button under the mouse, 120 × 120 (30 × 30): the background's × lit up.
"$CONVERT" -size 120x120 xc:none -fill '#ffffff40' -stroke '#ffffffa0' -strokewidth 4 -draw "circle 60,60 60,3" \
  -fill none -stroke '#ffffff' -strokewidth 8 -draw "line 38,38 82,82" -draw "line 82,38 38,82" \
  "${common[@]}" "$(png close_hover_4x)"

# Digits 24 × 48 and the percent sign 42 × 48 (12 × 24 and 21 × 24).
for d in 0 1 2 3 4 5 6 7 8 9; do
  "$CONVERT" -size 24x48 xc:none -font "$FONTS/DejaVuSansCondensed-Bold.ttf" -pointsize 38 -fill '#f4f7ff' \
    -gravity center -annotate +0+1 "$d" "${common[@]}" "$(png "${d}_2x")"
done
"$CONVERT" -size 42x48 xc:none -font "$FONTS/DejaVuSansCondensed-Bold.ttf" -pointsize 34 -fill '#f4f7ff' \
  -gravity center -annotate +0+1 '%' "${common[@]}" "$(png percent_2x)"

# The logo, 256 × 256: the backgrounds' mark at one and a half times its size, on a
# clear ground with a margin of 8 all round.
mkdir -p "$out/desktop"
"$CONVERT" -size 256x256 xc:none \
  \( -size 240x240 -define gradient:angle=135 gradient:'#00aeff-#1abac6' \
     \( -size 240x240 xc:black -fill white -draw "roundrectangle 0,0 239,239 57,57" \) \
     -alpha off -compose copy_opacity -composite \
     -font "$FONTS/DejaVuSans-Bold.ttf" -pointsize 168 -fill white -gravity center -compose over -annotate +6+3 'P' \) \
  -gravity center -compose over -composite "${common[@]}" "PNG32:$out/desktop/pellendor-launcher.png"

# Lossless: the same pixels in fewer bytes (optipng's output depends only on its input).
"$OPTIPNG" -quiet -o2 -strip all "$out"/*.png "$out/desktop/pellendor-launcher.png"

echo "make_pictures: 23 pictures and the logo in $out"
