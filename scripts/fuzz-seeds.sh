#!/usr/bin/env bash
# Builds the seed corpus of every fuzz target in build-fuzz/corpus/<target> (after
# `scripts/build.sh fuzz`): the seeds kept in fuzz/corpus; PngSuite and the sample pictures of
# libsixel-examples; small bitmaps, GIF and JPEG files made by fuzz_seed_pictures; packs made
# by krpack and compiled files made by krcom from the demo game. Seeds start the fuzzers past
# the signatures and headers of each format.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz/corpus
max=65536  # the input size the fuzz runs allow; larger samples would be cut
rm -rf "$out"
mkdir -p "$out"
for seeds in fuzz/corpus/*/; do
  cp -r "$seeds" "$out/$(basename "$seeds")"
done
for target in picture_png picture_jpeg picture_gif picture_bmp pack_directory pack_entry command_loader \
              config label_loader program_loader script_list_loader variable_count_loader variable_loader; do
  mkdir -p "$out/$target"
done

# Pictures nobody here wrote (file names made unique by their folder).
images=/usr/share/doc/libsixel-examples/examples/images
copy_samples() {  # PATTERN TARGET
  find "$images" -type f -name "$1" -size -"$max"c | while read -r f; do
    rel="${f#"$images"/}"
    cp "$f" "$out/$2/${rel//\//-}"
  done
}
copy_samples '*.png' picture_png
copy_samples '*.jpg' picture_jpeg
copy_samples '*.gif' picture_gif
copy_samples '*.bmp' picture_bmp
build-fuzz/fuzz/fuzz_seed_pictures "$out"

# Compiled files: the demo game compiled by krcom.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build-fuzz/krcom -o "$work/game" examples/demo/demo.krproj >/dev/null
krbin="$work/game/krbin"
cp "$krbin/krc.kbn" "$out/command_loader/demo-krc.kbn"
cp "$krbin/krcfg.kbn" "$out/config/demo-krcfg.kbn"
cp "$krbin/kre.kbn" "$out/config/demo-kre.kbn"
cp "$krbin/krl.kbn" "$out/label_loader/demo-krl.kbn"
cp "$krbin/krt_list.kbn" "$out/script_list_loader/demo-krt_list.kbn"
cp "$krbin/krt.kbn" "$out/variable_count_loader/demo-krt.kbn"
for f in "$krbin"/krt[0-9]*.kbn; do
  cp "$f" "$out/program_loader/demo-$(basename "$f")"
done
# The variable target reads its counts from two leading bytes: enough for the demo's.
{ printf '\x20\x08'; cat "$krbin/krv.kbn"; } >"$out/variable_loader/demo-krv.kbn"

# Packs made by krpack: the compiled demo and small pictures, compressed and stored.
mkdir -p "$work/packed/krbin" "$work/packed/cg"
cp "$krbin"/*.kbn "$work/packed/krbin/"
cp "$out/picture_bmp/bits8.bmp" "$out/picture_gif/global.gif" "$work/packed/cg/"
build-fuzz/krpack create "$work/zlib.kpf" "$work/packed" >/dev/null
build-fuzz/krpack create "$work/stored.kpf" "$work/packed" --store >/dev/null
for pack in zlib stored; do
  cp "$work/$pack.kpf" "$out/pack_directory/$pack.kpf"
  # Mode byte 0: the rest is a whole pack image.
  { printf '\x00'; cat "$work/$pack.kpf"; } >"$out/pack_entry/$pack.kpf"
done
# Movies: tiny files made by ffmpeg in the containers and codecs the engine plays, and the start
# of a real MPEG file of k3b-data.
mkdir -p "$out/movie_decode"
if command -v ffmpeg >/dev/null; then
  mk() {  # NAME ARGS...
    local name="$1"
    shift
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=s=32x24:r=10:d=0.4" \
      -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.4" "$@" "$out/movie_decode/$name"
  }
  mk tiny.mpg -c:v mpeg1video -r 25 -c:a mp2 -ar 32000
  mk tiny.mp4 -c:v libx264 -pix_fmt yuv420p -c:a aac
  mk tiny.webm -c:v libvpx-vp9 -c:a libopus -ar 48000
  mk tiny.avi -c:v mjpeg -c:a pcm_s16le
  mk tiny.ogv -c:v libtheora -c:a libvorbis
fi
if [ -f /usr/share/k3b/extra/k3bphotovcd.mpg ]; then
  head -c "$max" /usr/share/k3b/extra/k3bphotovcd.mpg >"$out/movie_decode/k3b-start.mpg"
fi
echo "fuzz seeds: $(find "$out" -type f | wc -l) files in $out"
