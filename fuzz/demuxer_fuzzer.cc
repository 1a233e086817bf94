// A media file from the user through the demuxer: open with its scans, read in both output
// modes, seek and ask the index.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"

namespace {

// Puts the input into an anonymous memory file and opens it by its descriptor path, because the
// demuxer takes a path and not a buffer. Each input is run with output mode 2 and then mode 1, on
// a new demuxer each time. A failed open ends that run early.
void Exercise(const std::string& path, int mode) {
  FFmpegDemuxer d;
  d.scanAacDuration = true;
  d.SetStreamMask(15);
  d.SetOutputMode(mode);
  if (d.Open(path) != 0) return;
  for (int i = 0; i < d.GetStreamCount(); ++i) {
    IndexedStreamInfo info;
    d.GetStreamInfoByIndex(i, &info);
  }
  d.GetMaxGopSize();
  d.GetKeyFramePts(0, 300000);
  d.GetKeyFramePts(d.GetStreamInfo().video.duration / 2, 300000);
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 200; ++n) {
      MediaPacket* p = d.ReadPacket();
      // A null packet ends the round's reading, not the run: the seeks below still follow, and the
      // second round reads from where they left the demuxer.
      if (!p) break;
      p->Release();
    }
    d.Seek(d.GetStreamInfo().video.duration / 2, true, true);
    d.Seek(0, false, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once per process, so the log level is set before the first input and
  // not again.
  static bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size > (1 << 20)) return 0;
  int fd = memfd_create("pxne_demux_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  // This path resolves only while fd is open, so the close has to wait until both runs are done.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Exercise(path, 2);
  Exercise(path, 1);
  close(fd);
  return 0;
}
