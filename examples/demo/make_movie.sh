#!/usr/bin/env bash
# Makes the demo's opening movie with Debian's ffmpeg tool: make_movie.sh FFMPEG OUT.mpg
# Two and a half seconds at 640 x 480 (MPEG-1 video, MPEG audio layer 2): a zoom into the
# Mandelbrot set with the demo's name fading in, and a chime.
set -euo pipefail
ffmpeg="$1"
out="$2"
mkdir -p "$(dirname "$out")"
font=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
title=""
if [ -f "$font" ]; then
  title=",drawtext=fontfile=$font:text='KRデモ':fontsize=96:fontcolor=white:borderw=4:x=(w-tw)/2:y=(h-th)/2:alpha='min(t/1\,1)'"
fi
chime="0.25*(sin(2*PI*523.25*t)+sin(2*PI*659.25*t)+sin(2*PI*783.99*t))*exp(-1.2*t)*min(t/0.2\,1)"
"$ffmpeg" -hide_banner -loglevel error -y \
  -f lavfi -i "mandelbrot=s=640x480:r=30:start_scale=3:end_scale=0.3:end_pts=90,format=yuv420p" \
  -f lavfi -i "aevalsrc='$chime':s=44100:d=2.5" \
  -filter_complex "[0:v]trim=duration=2.5$title,fade=t=in:d=0.4,fade=t=out:st=2.0:d=0.5[v]" \
  -map "[v]" -map 1:a -c:v mpeg1video -q:v 4 -c:a mp2 -b:a 160k -t 2.5 "$out.tmp.mpg"
mv "$out.tmp.mpg" "$out"
