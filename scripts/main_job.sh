#!/usr/bin/env bash
# Sets the machine up, builds, and runs the main job through the library in a real JVM: the SDK
# core's start, then a small clip made here by the ffmpeg CLI read for its media information and
# cut into thumbnails (PNG files in the job's work directory), then recorded through the Java
# recorder (the clip's video as a file source beside pushed PCM) into an MP4 that ffprobe and
# ffmpeg check, and that recording transcoded to a cropped, smaller MP4 through the transcoder's
# natives, checked with ffprobe.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build=${PXNE_BUILD_DIR:-build}
work=${1:-$(mktemp -d /tmp/pxne_main_job.XXXXXX)}
mkdir -p "$work"
clip="$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "$clip"
# The transcoder draws through EGL: an X server of the job's own, on a display it picks.
fifo="$work/.xvfb_display"
rm -f "$fifo" && mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
read -r -t 10 display <"$fifo" || { echo "main job: Xvfb did not start" >&2; exit 1; }
rm -f "$fifo"
PXNE_LOGCAT_STDERR=1 DISPLAY=":$display" EGL_PLATFORM=x11 \
  "$build/tests/jvm_runner" --lib "$PWD/$build/libpxne.so" --main pxnehost.MainJob "$work" "$clip"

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
