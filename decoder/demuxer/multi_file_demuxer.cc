#include "decoder/demuxer/multi_file_demuxer.h"

#include <algorithm>
#include <limits>

#include "decoder/media_packet.h"

namespace {

bool IsVideoData(int32_t type) { return (type & kPacketVideo) && !(type & kPacketConfig); }
bool IsAudioData(int32_t type) { return (type & kPacketAudio) && !(type & kPacketConfig); }

// The offset of a later file whose first video packet decodes at dts (its own time): raised so
// that this packet decodes after the last video packet delivered before it.
int64_t FollowLastDts(int64_t offset, int64_t dts, int64_t duration, int64_t last_dts) {
  if (last_dts == std::numeric_limits<int64_t>::min() || offset + dts > last_dts) return offset;
  return last_dts - dts + std::max<int64_t>(duration, 1);
}

}  // namespace

int32_t MultiFileDemuxer::Open(const std::string& path) { return OpenFirst({path}); }

void MultiFileDemuxer::DropAhead() {
  for (MediaPacket* p : ahead_) p->Release();
  ahead_.clear();
}

int32_t MultiFileDemuxer::OpenAt(int32_t index) {
  demuxer_.Close();
  int32_t ret = demuxer_.Open(paths_[index]);
  demuxer_.SetOutputMode(outputMode);
  demuxer_.SetStreamMask(streamMask);
  // A check that failed leaves the file open; nothing should be read from it.
  if (ret != 0) demuxer_.Close();
  return ret;
}

int32_t MultiFileDemuxer::OpenFirst(const std::vector<std::string>& paths) {
  paths_ = paths;
  offset_ = 0;
  max_end_ = 0;
  last_video_dts_ = std::numeric_limits<int64_t>::min();
  DropAhead();
  file_index_ = 0;
  config_file_ = 0;
  file_offsets_.clear();
  offsets_known_ = false;
  if (paths_.empty()) return kDemuxErrorOpen;
  for (int32_t i = 0; i < static_cast<int32_t>(paths_.size()); ++i) {
    if (OpenAt(i) == 0) {
      file_index_ = i;
      config_file_ = i;
      info_ = demuxer_.GetStreamInfo();
      return 0;
    }
  }
  file_index_ = static_cast<int32_t>(paths_.size());
  return kDemuxErrorOpen;
}

void MultiFileDemuxer::SetOutputMode(int32_t mode) {
  outputMode = mode;
  demuxer_.SetOutputMode(mode);
}

void MultiFileDemuxer::SetStreamMask(int32_t mask) {
  streamMask = mask;
  demuxer_.SetStreamMask(mask);
}

int32_t MultiFileDemuxer::NextFile() {
  ++file_index_;
  if (file_index_ >= static_cast<int32_t>(paths_.size())) return -1;
  demuxer_.Close();
  offset_ = max_end_;
  DropAhead();
  const int32_t ret = OpenAt(file_index_);
  if (ret != 0 || last_video_dts_ == std::numeric_limits<int64_t>::min()) return ret;
  // A file with B-frames starts decoding before its zero: read up to its first video packet so
  // the whole file can move behind the last one delivered, both streams alike.
  while (MediaPacket* p = demuxer_.ReadPacket()) {
    ahead_.push_back(p);
    if (IsVideoData(p->type)) {
      offset_ = FollowLastDts(offset_, p->mDts, p->GetDuration(), last_video_dts_);
      break;
    }
  }
  return 0;
}

int32_t MultiFileDemuxer::Seek(int64_t, bool, bool) {
  if (paths_.empty()) return -1;
  file_index_ = -1;
  offset_ = 0;
  max_end_ = 0;
  last_video_dts_ = std::numeric_limits<int64_t>::min();
  DropAhead();
  NextFile();
  return 1;
}

MediaPacket* MultiFileDemuxer::ReadPacket() {
  for (;;) {
    MediaPacket* p = nullptr;
    if (!ahead_.empty()) {
      p = ahead_.front();
      ahead_.pop_front();
    } else {
      p = demuxer_.ReadPacket();
    }
    if (!p) {
      if (NextFile() != 0) return nullptr;
      continue;
    }
    const int32_t type = p->type;
    if (type & kPacketConfig) {
      if (file_index_ != config_file_) {
        p->Release();
        continue;
      }
      return p;
    }
    if (IsAudioData(type) && (p->mPts < 0 || p->mDts < 0)) {
      // Encoder priming before the file's zero: not sound of the file.
      p->Release();
      continue;
    }
    // Video before the file's zero stays: a B-frame stream's first key frame decodes there, and
    // the pictures after it refer to it. One that is not to be shown is decoded only.
    if (IsVideoData(type) && p->mPts < 0) p->discard = true;
    p->mPts += offset_;
    p->mDts += offset_;
    max_end_ = std::max(max_end_, p->mPts + p->GetDuration());
    if (IsVideoData(type)) last_video_dts_ = std::max(last_video_dts_, p->mDts);
    return p;
  }
}

const std::vector<int64_t>& MultiFileDemuxer::FileOffsets() {
  if (offsets_known_) return file_offsets_;
  offsets_known_ = true;
  file_offsets_.clear();
  // The same rule as ReadPacket: a file starts at the latest end delivered before it.
  int64_t end = 0;
  int64_t last_dts = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < paths_.size(); ++i) {
    FFmpegDemuxer d;
    if (d.Open(paths_[i]) != 0) {
      // ReadPacket stops at a later file that fails; the first that opens may follow broken ones.
      if (static_cast<int32_t>(i) <= config_file_) {
        file_offsets_.push_back(-1);
        continue;
      }
      break;
    }
    d.SetStreamMask(streamMask ? streamMask : (kPacketVideo | kPacketAudio));
    int64_t offset = end;
    bool first_video = true;
    std::vector<MediaPacket*> packets;
    while (MediaPacket* p = d.ReadPacket()) packets.push_back(p);
    d.Close();
    for (MediaPacket* p : packets) {
      if (IsVideoData(p->type) && first_video) {
        first_video = false;
        if (static_cast<int32_t>(i) > config_file_) offset = FollowLastDts(offset, p->mDts, p->GetDuration(), last_dts);
      }
    }
    file_offsets_.push_back(offset);
    for (MediaPacket* p : packets) {
      const bool audio_priming = IsAudioData(p->type) && (p->mPts < 0 || p->mDts < 0);
      if (!(p->type & kPacketConfig) && !audio_priming) {
        end = std::max(end, p->mPts + offset + p->GetDuration());
        if (IsVideoData(p->type)) last_dts = std::max(last_dts, p->mDts + offset);
      }
      p->Release();
    }
  }
  return file_offsets_;
}

int64_t MultiFileDemuxer::GetKeyFramePts(int64_t pts_us, int64_t range_us) {
  const std::vector<int64_t>& offsets = FileOffsets();
  // The file where the looked-for key frame lies: the one playing range_us before pts_us, so
  // that a time at a file's start looks into the file before it.
  const int64_t target = pts_us - std::max<int64_t>(range_us, 0);
  int32_t file = -1;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] < 0) continue;
    if (file < 0 || offsets[i] <= target) file = static_cast<int32_t>(i);
  }
  if (file < 0 || pts_us < 0) return -1;
  FFmpegDemuxer d;
  if (d.Open(paths_[file]) != 0) return -1;
  const int64_t k = d.GetKeyFramePts(pts_us - offsets[file], range_us);
  d.Close();
  return k < 0 ? -1 : k + offsets[file];
}

void MultiFileDemuxer::Close() {
  file_offsets_.clear();
  offsets_known_ = false;
  offset_ = 0;
  max_end_ = 0;
  last_video_dts_ = std::numeric_limits<int64_t>::min();
  DropAhead();
  file_index_ = 0;
  paths_.clear();
  demuxer_.Close();
}
