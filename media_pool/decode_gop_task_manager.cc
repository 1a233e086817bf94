#include "media_pool/decode_gop_task_manager.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/demuxer/multi_file_demuxer.h"
#include "decoder/media_packet.h"
#include "media_pool/media_pool_log.h"

constexpr char kLogTag[] = "media_pool";

namespace {
// A reversed task starts at the key frame at least this long before its end.
constexpr int64_t kReverseGopRangeUs = 300000;
// Matches no real time.
constexpr int64_t kNoEnd = -111;
// Packets read past a seek while looking for the key frame it landed on.
constexpr int kKeyFrameProbePackets = 8;

// The index gives a key frame's decoding time; with reordered pictures the key frame shows
// later, and a reversed task holds the pictures shown from its key frame on, so its bounds are
// display times. A seek lands on the last key frame shown at or before its target, and a key
// frame shows less than the scan's range after it is decoded. The index time when the key frame
// read back is another one.
int64_t KeyFrameDisplayTime(Demuxer* demuxer, int64_t index_time) {
  if (index_time < 0 || demuxer->Seek(index_time + kReverseGopRangeUs, true, false) != 1) return index_time;
  int64_t shown = index_time;
  for (int i = 0; i < kKeyFrameProbePackets; ++i) {
    MediaPacket* p = demuxer->ReadPacket();
    if (!p) break;
    const int32_t type = p->type;
    const int64_t pts = p->mPts, dts = p->mDts;
    p->Release();
    if (type & kPacketConfig) continue;
    if ((type & kPacketKeyFrame) && llabs(dts - index_time) < 1000 && pts >= index_time) shown = pts;
    break;
  }
  return shown;
}
}  // namespace

DecodeGopTaskManager::~DecodeGopTaskManager() = default;

int32_t DecodeGopTaskManager::Build(const TrackDef& track) {
  track_ = track;
  current_ = -1;
  position_ = 0;
  if (ScanParts() != 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "create decoder gop task failed");
    return kGopTaskBuildFailed;
  }
  task_count_ = static_cast<int64_t>(tasks_.size());
  return 0;
}

int32_t DecodeGopTaskManager::ScanParts() {
  tasks_.clear();
  const int64_t base = track_.mSourceStartPts;
  int64_t previous_end = kNoEnd;
  // Multi-file tracks look their key frames up across the files, each at its own offset.
  std::unique_ptr<Demuxer> demuxer;
  int32_t index = 0;
  for (const TrackPartDef& part : track_.mParts) {
    if (part.IsNotReversed()) {
      const int64_t s = base + part.mOffset;
      const int64_t e = base + part.mStreamRelativelyEndPts;
      if (previous_end == s && !tasks_.empty() && tasks_.back().forward) {
        tasks_.back().partEnd = index;
        tasks_.back().ptsEnd = e;
      } else {
        tasks_.push_back(GopTask{true, index, index, s, e});
      }
      previous_end = e;
    } else {
      if (!demuxer) {
        int32_t opened;
        if (track_.mNames.empty()) {
          demuxer = std::make_unique<FFmpegDemuxer>();
          demuxer->SetStreamMask(kPacketVideo);
          opened = demuxer->Open(track_.mName);
        } else {
          demuxer = std::make_unique<MultiFileDemuxer>();
          demuxer->SetStreamMask(kPacketVideo);
          opened = demuxer->OpenFirst(std::vector<std::string>(track_.mNames.begin(), track_.mNames.end()));
        }
        if (opened != 0) {
          tasks_.clear();
          demuxer->Close();
          return -1;
        }
      }
      const int64_t lo = base + part.mOffset;
      int64_t end = base + part.mStreamRelativelyEndPts;
      while (end > lo) {
        const int64_t indexed = demuxer->GetKeyFramePts(end, kReverseGopRangeUs);
        int64_t k = KeyFrameDisplayTime(demuxer.get(), indexed);
        // A key frame shown at or after the end (a reorder delay longer than the range) keeps
        // its index time, so the scan still moves back.
        if (k >= end) k = indexed;
        const int64_t begin = std::max(k, lo);
        if (begin == end) {
          if (!tasks_.empty()) tasks_.back().ptsBegin = lo;
          break;
        }
        tasks_.push_back(GopTask{false, index, index, begin, end});
        end = begin;
      }
      // A reversed part never continues into a following forward part.
      previous_end = kNoEnd;
    }
    ++index;
  }
  if (demuxer) demuxer->Close();
  return 0;
}

int32_t DecodeGopTaskManager::Seek(int32_t part, int64_t pts, int64_t* seek_pts) {
  current_ = -1;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    const GopTask& t = tasks_[i];
    if (t.partBegin <= part && part <= t.partEnd && t.ptsBegin <= pts && pts < t.ptsEnd) {
      current_ = static_cast<int32_t>(i);
      break;
    }
  }
  if (current_ < 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "%s not found, part:%d, pts:%ld", "Seek", part, static_cast<long>(pts));
    position_ = pts;
    if (seek_pts) *seek_pts = pts;
    return -1;
  }
  const GopTask& t = tasks_[current_];
  position_ = t.forward ? pts : t.ptsBegin;
  if (seek_pts) *seek_pts = position_;
  return 0;
}

bool DecodeGopTaskManager::IsReachable(int32_t part, int64_t pts) const {
  if (current_ < 0) return false;
  if (current_ >= task_count_) return true;
  const GopTask& t = tasks_[current_];
  if (part > t.partEnd) return false;
  if (part < t.partBegin) return true;
  return t.forward ? position_ >= pts : pts >= t.ptsBegin;
}

int32_t DecodeGopTaskManager::Next() {
  ++current_;
  return current_ < task_count_ ? 0 : -1;
}

void DecodeGopTaskManager::SetPosition(int64_t pts, bool force) {
  if (force) {
    position_ = pts;
    return;
  }
  if (current_ < 0 || current_ >= task_count_) return;
  position_ = tasks_[current_].forward ? std::max(position_, pts) : pts;
}

int32_t DecodeGopTaskManager::SetEndPosition() {
  if (current_ < 0 || current_ >= task_count_) return -1;
  position_ = tasks_[current_].ptsEnd;
  return 0;
}

GopTask DecodeGopTaskManager::CurrentTask() const {
  if (current_ < 0 || current_ >= task_count_) return GopTask{false, -1, -1, 0, 0};
  return tasks_[current_];
}

void DecodeGopTaskManager::Reset() {
  current_ = -1;
  position_ = 0;
  task_count_ = 0;
  tasks_.clear();
}
