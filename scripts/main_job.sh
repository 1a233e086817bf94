#!/usr/bin/env bash
# Sets the machine up, builds, and runs the main job through the library in a real JVM: the SDK
# core's start, then a small clip made here by the ffmpeg CLI read for its media information and
# cut into thumbnails (PNG files in the job's work directory), then recorded through the Java
# recorder (the clip's video as a file source beside pushed PCM) into an MP4 that ffprobe and
# ffmpeg check, and that recording transcoded to a cropped, smaller MP4 through the transcoder's
# natives, checked with ffprobe. Then the recording is checked picture by picture against the
# clip, the transcode against ffmpeg's own crop of the recording, and each thumbnail against
# ffmpeg's picture at its time, one line per check. A temporary work directory is removed at the
# end; one given as the first argument stays, with everything the job wrote into it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build=${PXNE_BUILD_DIR:-build}
if [ -n "${1:-}" ]; then
  work=$1
  keep_work=1
else
  work=$(mktemp -d /tmp/pxne_main_job.XXXXXX)
  keep_work=0
fi
mkdir -p "$work"
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  if [ "$keep_work" = 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
clip="$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "$clip"
# The transcoder draws through EGL: an X server of the job's own, on a display it picks.
fifo="$work/.xvfb_display"
rm -f "$fifo" && mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 display <"$fifo" || { echo "main job: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
PXNE_LOGCAT_STDERR=1 DISPLAY=":$display" EGL_PLATFORM=x11 \
  "$build/tests/jvm_runner" --lib "$PWD/$build/libpxne.so" --main pxnehost.MainJob "$work" "$clip" 2>&1 |
  tee "$work/jvm.log"
# The JVM runs with -Xcheck:jni: any warning of its own or of the JNI checks fails the job.
if grep -E "VM warning:|WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method" "$work/jvm.log" >&2; then
  echo "main job: the JVM warned (above)" >&2
  exit 1
fi
echo "main job: the JVM gave no warning"

# The clip's video and audio played through the media pools, one checksum per frame; each
# stream's checksums must equal ffmpeg's own decode of the clip (audio as 16-bit PCM).
"$build/tests/pool_play" "$clip" 2000000 40000 | tee "$work/pools.framemd5"
for s in 0 1; do
  if [ $s = 0 ]; then sel=(-map 0:v); else sel=(-map 0:a -c:a pcm_s16le); fi
  diff <(ffmpeg -nostdin -v error -i "$clip" "${sel[@]}" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $6}') \
       <(grep "^$s," "$work/pools.framemd5" | awk -F', *' '{print $6}') >/dev/null ||
    { echo "main job: stream $s through the pools differs from ffmpeg's decode" >&2; exit 1; }
done
echo "main job: $(grep -c '^0,' "$work/pools.framemd5") video and $(grep -c '^1,' "$work/pools.framemd5") audio frames through the pools equal ffmpeg's decode"

# The recording the JVM made from the clip's video and pushed audio: what ffprobe says of it,
# H.264 at the recorder's size beside AAC at 44.1 kHz, about the two seconds asked for, decodable,
# and its first picture the clip's first.
recorded="$work/recorded.mp4"
rprobe=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,nb_frames:format=duration,size \
  -of flat "$recorded") || { echo "main job: no recorded file" >&2; exit 1; }
echo "main job: ffprobe of $recorded:"
sed 's/^/  /' <<<"$rprobe"
grep -q 'codec_name="h264"' <<<"$rprobe" && grep -q 'width=320' <<<"$rprobe" && grep -q 'height=240' <<<"$rprobe" &&
  grep -q 'codec_name="aac"' <<<"$rprobe" && grep -q 'sample_rate="44100"' <<<"$rprobe" ||
  { echo "main job: the recorded file is not 320x240 H.264 with AAC at 44.1 kHz" >&2; exit 1; }
rduration=$(sed -n 's/^format.duration="\(.*\)"/\1/p' <<<"$rprobe")
awk -v d="$rduration" 'BEGIN { exit !(d > 1.9 && d < 2.2) }' ||
  { echo "main job: the recorded file lasts $rduration s, not about 2" >&2; exit 1; }
# Recorded pictures keep the media times at which they came, so ffmpeg's null output, rounding
# them to its own time base, may find two alike and say so: no error of the file's, whose own
# decoding times must rise.
[ -z "$(ffmpeg -nostdin -v error -i "$recorded" -fps_mode passthrough -f null - 2>&1 |
  grep -v 'non monotonically increasing dts to muxer')" ] ||
  { echo "main job: ffmpeg reports errors decoding the recorded file" >&2; exit 1; }
ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 "$recorded" |
  awk 'NR > 1 && $1 <= last { bad = 1 } { last = $1 } END { exit bad }' ||
  { echo "main job: the recorded video's decoding times do not rise" >&2; exit 1; }
psnr=$(ffmpeg -nostdin -i "$recorded" -i "$clip" -filter_complex '[0:v]trim=end_frame=1[a];[1:v]trim=end_frame=1[b];[a][b]psnr' \
  -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p')
awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 > 25) }' ||
  { echo "main job: the first recorded picture is not the clip's (PSNR $psnr dB)" >&2; exit 1; }
echo "main job: recorded $recorded: 320x240 H.264 and AAC, $rduration s, decodes cleanly, first picture at $psnr dB of the clip's"
# The recorder was asked for the library's own software H.264 encoder (codec id 1). The hardware
# road's stand-in encodes through x264, whose streams carry its version in an SEI message: a
# recording with one was not made by the software encoder.
if grep -aq 'x264 - core' "$recorded"; then
  echo "main job: the recording was made by x264 (the hardware encoder's stand-in), not the software encoder" >&2
  exit 1
fi
echo "main job: the recording's video was made by the library's software H.264 encoder (no x264 SEI in it)"

# The transcode of the recording: H.264 at the asked size beside AAC, the recording's length,
# decodable.
out="$work/transcoded.mp4"
probe=$(ffprobe -v error -show_entries stream=codec_name,width,height:format=duration -of flat "$out") ||
  { echo "main job: no transcoded file" >&2; exit 1; }
grep -q 'codec_name="h264"' <<<"$probe" && grep -q 'width=160' <<<"$probe" && grep -q 'height=120' <<<"$probe" &&
  grep -q 'codec_name="aac"' <<<"$probe" ||
  { echo "main job: the transcoded file is not 160x120 H.264 with AAC: $probe" >&2; exit 1; }
duration=$(sed -n 's/^format.duration="\(.*\)"/\1/p' <<<"$probe")
awk -v d="$duration" -v r="$rduration" 'BEGIN { exit !(d > r - 0.1 && d < r + 0.1) }' ||
  { echo "main job: the transcoded file lasts $duration s, the recording $rduration s" >&2; exit 1; }
[ -z "$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1)" ] ||
  { echo "main job: ffmpeg reports errors decoding the transcoded file" >&2; exit 1; }
# The transcoder takes the platform encoder first (on this host its stand-in, x264), else the
# software one: say which it was.
if grep -aq 'x264 - core' "$out"; then tenc="the platform encoder (its stand-in, x264)"; else tenc="the software H.264 encoder"; fi
echo "main job: transcoded to $out: 160x120 H.264 and AAC, $duration s, decodes cleanly, video by $tenc"

# Per-picture PSNR (dB, the average of the planes) of the first input's pictures against the
# second's at the same time, both timelines starting at 0: one figure a line.
picture_psnr() {
  local stats="$work/.psnr"
  ffmpeg -nostdin -v error -i "$1" -i "$2" \
    -filter_complex "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS${3:+,$3}[b];[a][b]psnr=stats_file=$stats" \
    -fps_mode passthrough -f null - && awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^psnr_avg:/) { sub(/^psnr_avg:/, "", $i); print $i } }' "$stats"
  rm -f "$stats"
}
# The lowest of the figures, and how many there are: "lowest count".
lowest() { sort -g | awk 'NR == 1 { low = $1 } END { print (NR ? low : "none"), NR }'; }

# The recording picture by picture: each recorded picture is the clip's picture at its time (a
# picture one frame off would be some 10 dB further away).
read -r low n < <(picture_psnr "$recorded" "$clip" | lowest)
rframes=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$recorded")
[ "$n" = "$rframes" ] && awk -v p="$low" 'BEGIN { exit !(p == "inf" || p + 0 > 30) }' ||
  { echo "main job: the recorded pictures are not the clip's at their times ($n of $rframes compared, lowest $low dB)" >&2; exit 1; }
echo "main job: each of the $n recorded pictures is the clip's picture at its time (lowest PSNR $low dB)"

# The transcode's crop: ffmpeg's crop of the recording (240x180 at 40,30) scaled to 160x120; the
# whole picture scaled would be some 20 dB away.
read -r low n < <(picture_psnr "$out" "$recorded" "crop=240:180:40:30,scale=160:120" | lowest)
tframes=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$out")
[ "$n" = "$tframes" ] && awk -v p="$low" 'BEGIN { exit !(p == "inf" || p + 0 > 28) }' ||
  { echo "main job: the transcoded pictures are not ffmpeg's crop of the recording ($n of $tframes compared, lowest $low dB)" >&2; exit 1; }
echo "main job: each of the $n transcoded pictures is ffmpeg's 240x180 crop at 40,30 of the recording, scaled to 160x120 (lowest PSNR $low dB)"

# The thumbnails: each PNG against ffmpeg's picture of the clip at its time, scaled to the
# thumbnail's size (the scalers differ at this picture's sharp edges: some 22 dB alike; the
# picture two frames away is some 16 dB off).
thumb_psnr() {
  ffmpeg -nostdin -i "$clip" -i "$1" -filter_complex \
    "[0:v]trim=start=$2,setpts=PTS-STARTPTS,scale=160:120,format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" \
    -frames:v 1 -f null - 2>&1 | sed -n 's/.* average:\([0-9.inf]*\).*/\1/p'
}
thumbs=0
for png in "$work"/thumb_*.png; do
  [ -e "$png" ] || continue
  us=$(basename "$png" .png)
  us=${us#thumb_}
  psnr=$(thumb_psnr "$png" "$(awk -v t="$us" 'BEGIN { printf "%.6f", t / 1e6 }')")
  awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p + 0 > 20) }' ||
    { echo "main job: the thumbnail at $us us is not ffmpeg's picture of the clip at that time (PSNR $psnr dB)" >&2; exit 1; }
  echo "main job: the thumbnail at $us us is ffmpeg's picture of the clip at that time, scaled to 160x120 (PSNR $psnr dB)"
  thumbs=$((thumbs + 1))
done
[ "$thumbs" = 3 ] || { echo "main job: $thumbs thumbnails, not 3" >&2; exit 1; }
if [ "$keep_work" = 1 ]; then echo "main job: passed; its files stay in $work"; else echo "main job: passed"; fi
