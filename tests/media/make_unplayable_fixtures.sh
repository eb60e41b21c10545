#!/bin/bash
# Writes into folder $1 half-second files whose one stream no decoder of the player takes:
# FLAC, Opus and Theora in Ogg; Opus, FLAC and VP8 in Matroska; ffmpeg's WMA version 2 with
# its header's WAVEFORMATEX damaged (0 channels in wma_channels0.wma, block align 0 in
# wma_align0.wma, a cbSize of 65535 in wma_cbsize.wma). played.wav is a file that plays.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags +bitexact)
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.5")
picture=(-f lavfi -i "testsrc=size=64x48:rate=10:duration=0.5")
ff "${tone[@]}" "${det[@]}" -c:a flac -f ogg "$out/flac.ogg"
ff "${tone[@]}" "${det[@]}" -c:a libopus -f ogg "$out/opus.ogg"
ff "${picture[@]}" "${det[@]}" -c:v libtheora -f ogg "$out/theora.ogg"
ff "${tone[@]}" "${det[@]}" -c:a libopus "$out/opus.mka"
ff "${tone[@]}" "${det[@]}" -c:a flac "$out/flac.mka"
ff "${picture[@]}" "${det[@]}" -c:v libvpx "$out/vp8.mkv"
ff "${tone[@]}" "${det[@]}" -c:a pcm_s16le "$out/played.wav"
ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" "${det[@]}" -c:a wmav2 -b:a 32k \
  "$out/wma.wma"
# The WAVEFORMATEX is the type-specific data of the Stream Properties Object, 78 bytes into it.
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
data = open(out + "/wma.wma", "rb").read()
guid = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
at = data.index(guid) + 78
assert struct.unpack_from("<H", data, at)[0] == 0x161, "not WMA version 2"
for name, offset, value in (("channels0", 2, 0), ("align0", 12, 0), ("cbsize", 16, 0xFFFF)):
    patched = bytearray(data)
    struct.pack_into("<H", patched, at + offset, value)
    open(out + "/wma_" + name + ".wma", "wb").write(patched)
PY
rm "$out/wma.wma"
