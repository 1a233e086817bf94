#include "tools/video_stitcher.h"

#include <stdio.h>
#include <sys/stat.h>

#include <stdint.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "event/tarzo_event_report.h"
#include "muxer/ffmpeg_muxer.h"
#include "tools/media_info_parser.h"
#include "tools/tools_log.h"

constexpr char kLogTag[] = "RecorderVideoStitcher";

namespace {

// The same file, also under another name (links, "./a" and "a").
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsVideo(int32_t type) { return type == kPacketVideo || type == (kPacketVideo | kPacketKeyFrame); }
bool IsAudio(int32_t type) { return type == kPacketAudio || type == (kPacketAudio | kPacketKeyFrame); }
bool IsConfig(int32_t type) {
  return type == (kPacketVideo | kPacketConfig) || type == (kPacketAudio | kPacketConfig);
}

int CopyFile(const char* part, const char* output) {
  FILE* in = fopen(part, "rb");
  FILE* out = in ? fopen(output, "wb") : nullptr;
  if (!in || !out) {
    TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher open file failed, dst %d src %d", out ? 1 : 0, in ? 1 : 0);
    if (in) fclose(in);
    return -2;
  }
  char buffer[1 << 16];
  size_t n;
  int result = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
    if (fwrite(buffer, 1, n, out) != n) {
      result = -2;
      break;
    }
  }
  if (ferror(in)) result = -2;
  fclose(in);
  if (fclose(out) != 0) result = -2;
  if (result != 0) TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher copy failed");
  return result;
}

int64_t FileSize(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fclose(f);
  return size < 0 ? 0 : size;
}

void Report(const char* output, int64_t report_id) {
  std::unique_ptr<TarzoPylonReporter> reporter(TarzoPylonReporter::Create(report_id));
  if (!reporter) return;
  const std::string size = std::to_string(FileSize(output));
  MediaInfoParser parser;
  parser.Init(output);
  // A key the output lacks reads as the parser's own word for a missing name.
  auto text = [&parser](int32_t key) {
    std::string value;
    return parser.GetValue(key, &value) ? value : std::string("unknow");
  };
  reporter->Report(2004, false,
                   "a_duration=%s&v_duration=%s&file_duration=%s&width=%s&height=%s&codec=%s&format=%s&fps=%s&"
                   "bitrate=%s&gop=%s&rotation=%s&size=%s",
                   text(18).c_str(), text(3).c_str(), text(28).c_str(), text(6).c_str(), text(7).c_str(),
                   text(1).c_str(), text(26).c_str(), text(13).c_str(), text(5).c_str(), text(11).c_str(),
                   text(14).c_str(), size.c_str());
  parser.Close();
}

// What a part must share with the first for its packets to go into the same streams.
struct PartFormat {
  StreamInfo info;
  std::string video_config, audio_config;
};

// false when the part cannot be opened: that is reported where the part is read.
bool ReadFormat(const char* path, PartFormat* out) {
  FFmpegDemuxer demuxer;
  if (demuxer.Open(path) != 0) return false;
  demuxer.SetStreamMask(kPacketVideo | kPacketAudio);
  out->info = demuxer.GetStreamInfo();
  // The decoder configurations come first, video before audio.
  for (int i = 0; i < 2; ++i) {
    MediaPacket* p = demuxer.ReadPacket();
    if (!p) break;
    const std::string bytes(reinterpret_cast<const char*>(p->Data()), p->Data() ? p->DataSize() : 0);
    const int32_t type = p->type;
    p->Release();
    if (type == (kPacketVideo | kPacketConfig)) {
      out->video_config = bytes;
    } else if (type == (kPacketAudio | kPacketConfig)) {
      out->audio_config = bytes;
    } else {
      break;
    }
  }
  demuxer.Close();
  return true;
}

// "" when the part fits the first one's streams, else what differs. A later part may lack audio
// (its video still goes in), never video.
std::string Mismatch(const PartFormat& first, const PartFormat& part) {
  const VideoStreamInfo &fv = first.info.video, &pv = part.info.video;
  if (pv.codecId != fv.codecId) return "video codec " + std::to_string(pv.codecId) + " != " + std::to_string(fv.codecId);
  if (pv.width != fv.width || pv.height != fv.height) {
    return "video size " + std::to_string(pv.width) + "x" + std::to_string(pv.height) + " != " +
           std::to_string(fv.width) + "x" + std::to_string(fv.height);
  }
  if (part.video_config != first.video_config) return "video parameter sets differ";
  const AudioStreamInfo &fa = first.info.audio, &pa = part.info.audio;
  if (pa.codecId == kAudioCodecUnknown) return "";
  if (pa.codecId != fa.codecId) return "audio codec " + std::to_string(pa.codecId) + " != " + std::to_string(fa.codecId);
  if (pa.sampleRate != fa.sampleRate || pa.channel != fa.channel) {
    return "audio format " + std::to_string(pa.sampleRate) + "/" + std::to_string(pa.channel) + " != " +
           std::to_string(fa.sampleRate) + "/" + std::to_string(fa.channel);
  }
  if (part.audio_config != first.audio_config) return "audio configuration differs";
  return "";
}

}  // namespace

int VideoStitcher::Stitch(const char* const* parts, int count, const char* output, int64_t report_id) {
  if (!parts || count < 1 || !output) {
    TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher get illegal input");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (!parts[i]) {
      TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher get illegal input");
      return -1;
    }
    // Opening the output truncates it before the part is read.
    if (SameFile(parts[i], output)) {
      TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher output is one of its parts");
      return -2;
    }
  }
  if (count == 1) {
    int result = CopyFile(parts[0], output);
    if (result != 0) return result;
    Report(output, report_id);
    return 0;
  }

  // Every part is checked before the output is made: a part of another codec, size or set of
  // parameters would give a file no decoder can play through, so none is written.
  PartFormat first;
  if (ReadFormat(parts[0], &first) && first.info.video.codecId != kVideoCodecUnknown &&
      first.info.audio.codecId != kAudioCodecUnknown) {
    for (int i = 1; i < count; ++i) {
      PartFormat part;
      if (!ReadFormat(parts[i], &part)) continue;
      const std::string why = Mismatch(first, part);
      if (!why.empty()) {
        TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher part %d does not match the first part: %s", i, why.c_str());
        return kStitchErrorMismatch;
      }
    }
  }

  FFmpegMuxer* muxer = new FFmpegMuxer();
  int64_t offset = 0, video_end = 0, audio_end = 0;
  int64_t last_video_dts = INT64_MIN;
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    auto demuxer = std::make_unique<FFmpegDemuxer>();
    int32_t ret = demuxer->Open(parts[i]);
    if (ret != 0) {
      TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher demxuer init error");
      result = ret;
      break;
    }
    demuxer->SetStreamMask(kPacketVideo | kPacketAudio);
    const StreamInfo info = demuxer->GetStreamInfo();
    if (i == 0) {
      if (info.video.codecId == kVideoCodecUnknown || info.audio.codecId == kAudioCodecUnknown) {
        demuxer->Close();
        result = -2;
        break;
      }
      MuxerConfig config;
      config.path = output;
      config.has_video = true;
      config.video_codec = info.video.codecId;
      config.width = info.video.width;
      config.height = info.video.height;
      config.rotation = info.video.rotate;
      config.has_audio = true;
      config.audio_codec = info.audio.codecId;
      config.channels = info.audio.channel;
      config.sample_rate = info.audio.sampleRate;
      config.sample_format = info.audio.sampleFormat;
      if (muxer->Open(config) != 0) {
        TOOLS_LOG(kZelLogError, kLogTag, "VideoStitcher muxer init error ");
        demuxer->Close();
        muxer->Close(0);
        muxer->Destroy();
        return -2;
      }
    }
    // A later part whose video starts at a negative decode time (B-frames) would go behind the
    // last decode time written: the part moves on by the difference, both streams alike.
    std::deque<MediaPacket*> ahead;
    if (i > 0 && last_video_dts != INT64_MIN) {
      MediaPacket* p;
      while ((p = demuxer->ReadPacket()) != nullptr) {
        ahead.push_back(p);
        if (IsVideo(p->type)) {
          if (p->mDts + offset <= last_video_dts) offset = last_video_dts - p->mDts + std::max<int64_t>(p->GetDuration(), 1);
          break;
        }
      }
    }
    MediaPacket* packet;
    auto next = [&]() -> MediaPacket* {
      if (ahead.empty()) return demuxer->ReadPacket();
      MediaPacket* p = ahead.front();
      ahead.pop_front();
      return p;
    };
    while ((packet = next()) != nullptr) {
      const int32_t type = packet->type;
      bool keep = true;
      if (IsVideo(type)) {
        // Streams with B-frames start at a negative decode time: those frames move with the part
        // like the rest (the muxer takes a negative first decode time), so none is lost.
        const int64_t pts = packet->mPts + offset, dts = packet->mDts + offset;
        if (i > 0 && (pts < 0 || dts < 0)) {
          keep = false;
        } else {
          packet->mPts = pts;
          packet->mDts = dts;
          last_video_dts = std::max(last_video_dts, dts);
          video_end = std::max(video_end, packet->mPts + packet->GetDuration());
        }
      } else if (IsAudio(type)) {
        if (packet->mPts < 0 || packet->mDts < 0) {
          keep = i == 0;
          if (keep) audio_end = std::max(audio_end, packet->mPts + packet->GetDuration());
        } else if (i > 0 && packet->discard) {
          keep = false;
        } else {
          packet->mPts += offset;
          packet->mDts += offset;
          audio_end = std::max(audio_end, packet->mPts + packet->GetDuration());
        }
      } else if (IsConfig(type)) {
        keep = i == 0;
      }
      if (keep) {
        ret = muxer->WritePacket(packet);
        if (ret != 0) {
          packet->Release();
          result = ret;
          break;
        }
      }
      packet->Release();
    }
    for (MediaPacket* p : ahead) p->Release();
    offset = std::max(audio_end, video_end);
    demuxer->Close();
  }
  // A trailer that cannot be written is a failed stitch, not a finished one.
  const int32_t closed = muxer->Close(0);
  if (result == 0 && closed != 0) result = closed;
  muxer->Destroy();
  Report(output, report_id);
  return result;
}
