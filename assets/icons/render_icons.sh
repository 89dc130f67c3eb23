#!/usr/bin/env bash
# Renders the hicolor PNG icons from the scalable mark (needs rsvg-convert, package librsvg2-bin).
# Run by hand after the mark changes; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
svg=hicolor/scalable/apps/app.ombrel.Ombrel.svg
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "hicolor/${size}x${size}/apps/app.ombrel.Ombrel.png"
done
