#!/bin/bash
# Writes the originals of the mutation harness (tests/sources/mutant_playfile.py) into folder
# $1: one short file of every kind the player reads, each about a second long (the harness
# keeps the lengths), small so that a damaged copy plays in a moment under the sanitizers:
# - WAV with 16- and 8-bit PCM, A-law, µ-law, MS and IMA ADPCM, G.726 and GSM 06.10; AIFF and
#   AIFC (µ-law);
# - MP3 (with an ID3v2 tag and a Xing frame), MP2, ADTS AAC, M4A, Ogg Vorbis, Ogg Speex, FLAC,
#   WavPack, Musepack, WMA versions 1 and 2, Vorbis in Matroska;
# - H.264 with AAC in Matroska, MP4 and an MPEG transport stream; MPEG-1 video with MP2 in a
#   program and a transport stream; H.263 with AAC in 3GP; MPEG-4 with MP3, motion JPEG with
#   PCM, MS-MPEG-4 v3 with MP3, Microsoft Video 1 and RLE8 in AVI; MS-MPEG-4 v3 with WMA in
#   ASF; H.264 with MP3 in NSV (make_nsv.py); MPEG-4 with MP3 in OGM (make_ogm.py); raw H.264,
#   MPEG-4 and MPEG-1 video streams;
# - PNG, JPEG and TIFF pictures; a MIDI song (two tracks, a tempo, running status);
# - playlists (M3U, PLS, ASX) and a cue sheet naming pcm16.wav and tone.mp3 as "@MEDIA@/NAME":
#   the harness puts in the folder's path from its copies' folder before it damages a copy.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-fflags +bitexact -flags +bitexact)
tone() { echo "sine=frequency=440:sample_rate=$1:duration=${2:-1}"; }
video() { echo "testsrc=size=$1:rate=${2:-25}:duration=1"; }

# One ffmpeg run per input writes every file of it: a start costs more than these encodes.
ff -f lavfi -i "$(tone 8000)" "${det[@]}" \
  -c:a pcm_s16le pcm16.wav -c:a pcm_u8 pcm8.wav -c:a pcm_alaw alaw.wav -c:a pcm_mulaw ulaw.wav \
  -c:a adpcm_ms msadpcm.wav -c:a adpcm_ima_wav imaadpcm.wav -c:a g726 -b:a 32k g726.wav \
  -c:a libgsm_ms gsm.wav -c:a pcm_s16be aiff.aiff -c:a pcm_mulaw -f aiff aifc.aiff \
  -c:a libspeex speex.spx -c:a mp2 -b:a 32k mp2.mp2
ff -f lavfi -i "$(tone 22050)" "${det[@]}" \
  -c:a libmp3lame -b:a 32k -id3v2_version 3 -metadata title=Tone tone.mp3 \
  -c:a aac -b:a 32k -f adts aac.aac -c:a aac -b:a 32k m4a.m4a \
  -c:a libvorbis vorbis.ogg -c:a flac flac.flac -c:a wavpack wavpack.wv \
  -c:a wmav1 -b:a 32k wma1.wma -c:a wmav2 -b:a 32k wma2.wma -c:a libvorbis vorbis.mka
ff -f lavfi -i "$(video 96x64)" -f lavfi -i "$(tone 22050)" "${det[@]}" \
  -c:v libx264 -pix_fmt yuv420p -g 6 -c:a aac -b:a 32k h264.mkv \
  -c:v libx264 -pix_fmt yuv420p -g 6 -c:a aac -b:a 32k h264.mp4 \
  -c:v libx264 -pix_fmt yuv420p -g 6 -c:a aac -b:a 32k h264.ts \
  -c:v mpeg1video -g 6 -c:a mp2 -b:a 64k -f mpeg mpeg1.mpg \
  -c:v mpeg1video -g 6 -c:a mp2 -b:a 64k -f mpegts mpeg1.ts \
  -c:v mpeg4 -g 6 -c:a libmp3lame -b:a 32k mpeg4.avi \
  -c:v mjpeg -q:v 8 -c:a pcm_u8 -ar 8000 mjpeg.avi \
  -c:v msmpeg4 -g 6 -c:a libmp3lame -b:a 32k msmpeg4.avi \
  -c:v msmpeg4 -g 6 -c:a wmav2 -b:a 32k msmpeg4.wmv \
  -an -c:v libx264 -pix_fmt yuv420p -g 6 -f h264 h264.264 \
  -an -c:v mpeg4 -g 6 -f m4v mpeg4.m4v \
  -an -c:v mpeg1video -g 6 -f mpeg1video mpeg1.m1v
ff -f lavfi -i "$(video 176x144)" -f lavfi -i "$(tone 8000)" "${det[@]}" \
  -c:v h263 -g 6 -c:a aac -b:a 16k h263.3gp -an -c:v msvideo1 cram.avi
ff -f lavfi -i "testsrc=size=96x64:rate=1:duration=1" "${det[@]}" -frames:v 1 \
  picture.png -frames:v 1 picture.jpg -frames:v 1 -pix_fmt rgb24 -compression_algo lzw picture.tif
ff -f lavfi -i "$(tone 44100)" "${det[@]}" -c:a pcm_s16le musepack_in.wav
mpcenc --silent --overwrite musepack_in.wav musepack.mpc
rm musepack_in.wav
python3 -B "$here/make_rle_cram_avi.py" rle rle8.avi rle8.stats
rm rle8.stats

# NSV and OGM, which no ffmpeg muxer writes.
ff -f lavfi -i "$(video 96x64 25)" -f lavfi -i "$(tone 44100)" "${det[@]}" \
  -an -c:v libx264 -pix_fmt yuv420p -x264-params aud=1 -f h264 nsv_in.h264 \
  -vn -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3 nsv_in.mp3 \
  -an -c:v mpeg4 -g 12 -bf 0 -f m4v ogm_in.m4v
python3 -B "$here/make_nsv.py" nsv_in.h264 nsv_in.mp3 96 64 25 nsv.nsv
python3 -B "$here/make_ogm.py" new ogm_in.m4v nsv_in.mp3 25 ogm.ogm
rm nsv_in.h264 nsv_in.mp3 ogm_in.m4v

python3 - <<'EOF'
import struct

# A MIDI song of a second at 120 beats a minute (480 ticks a beat): a tempo track and a track
# of four notes, the later ones in running status.
def track(events):
    body = b"".join(events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body
tempo = track([b"\x00\xff\x51\x03" + (500000).to_bytes(3, "big")])
notes = [b"\x00\xc0\x00", b"\x00\x90\x3c\x60"]
for n, key in enumerate((0x3c, 0x40, 0x43, 0x48)):
    notes += [b"\x81\x70" + bytes([key, 0]), b"\x00" + bytes([key + 4 if n < 3 else key, 0x60])]
song = b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + tempo + track(notes[:-1])
open("song.mid", "wb").write(song)

# Playlists and a cue sheet: two entries each.
media = "@MEDIA@/"
open("list.m3u", "w").write("#EXTM3U\n#EXTINF:1,Tone\n%spcm16.wav\n#EXTINF:1,MP3\n%stone.mp3\n"
                            % (media, media))
open("list.pls", "w").write("[playlist]\nNumberOfEntries=2\nFile1=%spcm16.wav\nTitle1=Tone\n"
                            "Length1=1\nFile2=%stone.mp3\nTitle2=MP3\nLength2=1\nVersion=2\n"
                            % (media, media))
open("list.asx", "w").write('<asx version="3.0">\n <title>List</title>\n'
                            ' <entry><title>Tone</title><ref href="%spcm16.wav"/></entry>\n'
                            ' <entry><title>MP3</title><ref href="%stone.mp3"/>'
                            '<duration value="00:00:01"/></entry>\n</asx>\n' % (media, media))
open("sheet.cue", "w").write('PERFORMER "Nobody"\nTITLE "Sheet"\nFILE "%spcm16.wav" WAVE\n'
                             '  TRACK 01 AUDIO\n    TITLE "First"\n    INDEX 01 00:00:00\n'
                             '  TRACK 02 AUDIO\n    TITLE "Second"\n    INDEX 00 00:00:30\n'
                             '    INDEX 01 00:00:40\n' % media)
EOF
