// A media file from the user through the media-information parser: its table of texts, the
// B-frame check and the reverse check, on top of the demuxer's open.
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/media_info_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size > (1 << 20)) return 0;
  const int fd = memfd_create("pxne_media_info_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    MediaInfoParser parser;
    if (parser.Init(path) == 0) {
      std::string text;
      for (int32_t key = 0; key < 40; ++key) {
        parser.GetValue(key, &text);
        parser.GetInt(key, -1);
      }
      parser.CheckInvertAvailable();
      parser.CheckBFrame(2000000);
    }
  }
  close(fd);
  return 0;
}
