#!/bin/sh
# Renders the scalable application icon into the hicolor PNG sizes.
# usage: render-icons.sh OUTPUT_FOLDER
# Writes OUTPUT_FOLDER/SIZExSIZE/apps/org.mixtrel.Mixtrel.png for every size, the layout of
# /usr/share/icons/hicolor. Needs rsvg-convert (librsvg2-bin); falls back to ImageMagick's convert.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT_FOLDER" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
svg="$here/icons/org.mixtrel.Mixtrel.svg"
out=$1

for size in 16 24 32 48 64 128 256; do
    dir="$out/${size}x${size}/apps"
    mkdir -p "$dir"
    png="$dir/org.mixtrel.Mixtrel.png"
    if command -v rsvg-convert >/dev/null 2>&1; then
        rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio --format png \
            --output "$png" "$svg"
    else
        convert -background none -density "$((size * 72 / 128 * 4))" "$svg" \
            -resize "${size}x${size}" "PNG32:$png"
    fi
done
