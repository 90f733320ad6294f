#!/bin/sh
# Renders the artwork from its SVG sources into the committed images. The build does not run this;
# run it after changing an SVG. Needs ImageMagick's convert with SVG support (Debian: imagemagick and
# librsvg2-bin) and python3. Text is drawn with the DejaVu Sans font (fonts-dejavu-core).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
public="$root/web/public"
icons="$root/shell/icons"
convert=${CONVERT:-convert}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sized SVG WIDTH HEIGHT OUT [VIEWBOX]: the SVG with its root element's size (and view box) replaced.
sized() {
  if [ $# -ge 5 ]; then
    sed -e "0,/viewBox=\"[^\"]*\"/s//viewBox=\"$5\"/" "$1" > "$work/viewbox.svg"
  else
    cp "$1" "$work/viewbox.svg"
  fi
  sed -e "0,/ width=\"[0-9.]*\"/s// width=\"$2\"/" -e "0,/ height=\"[0-9.]*\"/s// height=\"$3\"/" \
    "$work/viewbox.svg" > "$4"
}

render() {  # SVG OUT.png
  "$convert" -background none "$1" png32:"$2"
}

raw() {  # PNG OUT.rgba
  "$convert" "$1" -depth 8 rgba:"$2"
}

mkdir -p "$public/brand" "$icons"

# The logo and the wordmark at the sizes the pages use.
render "$here/mark.svg" "$public/icon-quillorant.png"
render "$here/wordmark.svg" "$public/banner.png"

# The wide brand image: the logo beside the wordmark.
sized "$here/mark.svg" 322 316 "$work/brand-mark.svg"
sized "$here/wordmark.svg" 1652 289 "$work/brand-word.svg"
render "$work/brand-mark.svg" "$work/brand-mark.png"
render "$work/brand-word.svg" "$work/brand-word.png"
"$convert" -size 1996x316 xc:none \
  "$work/brand-mark.png" -geometry +0+0 -composite \
  "$work/brand-word.png" -geometry +336+14 -composite \
  png32:"$public/brand/quillorant.png"

# Icons: the full mark, on a square canvas, from 48 pixels up; the simplified mark below.
for size in 256 48; do
  sized "$here/mark.svg" "$size" "$size" "$work/icon-$size.svg" "29 14 258 258"
  render "$work/icon-$size.svg" "$work/icon-$size.png"
  raw "$work/icon-$size.png" "$work/icon-$size.rgba"
done
for size in 32 16; do
  sized "$here/mark-small.svg" "$size" "$size" "$work/icon-$size.svg"
  render "$work/icon-$size.svg" "$work/icon-$size.png"
  raw "$work/icon-$size.png" "$work/icon-$size.rgba"
done
python3 "$here/make_ico.py" "$icons/icon-quillorant.ico" \
  "256:$work/icon-256.rgba" "48:$work/icon-48.rgba" "32:$work/icon-32.rgba" "16:$work/icon-16.rgba"
python3 "$here/make_ico.py" "$public/icon.ico" "16:$work/icon-16.rgba"

for file in "$public/icon-quillorant.png" "$public/banner.png" "$public/brand/quillorant.png"; do
  "$convert" "$file" -format "%f %wx%h %[channels]\n" info:
done
ls -l "$icons/icon-quillorant.ico" "$public/icon.ico"
