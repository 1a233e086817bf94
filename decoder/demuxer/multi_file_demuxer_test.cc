#include "decoder/demuxer/multi_file_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decoder/media_packet.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;

namespace {

class MultiFileDemuxerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    const std::string a = AudioSource(44100, 2.0);
    ASSERT_FALSE(dir_->Make("a.mp4", VideoSource(160, 120, 30, 2.0) + " " + a +
                                         " -c:v libx264 -g 15 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2")
                     .empty());
    ASSERT_FALSE(dir_->Make("b.mp4", VideoSource(160, 120, 30, 1.0) + " " + AudioSource(44100, 1.0) +
                                         " -c:v libx264 -g 15 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2")
                     .empty());
    FILE* f = fopen(dir_->File("broken.mp4").c_str(), "wb");
    fputs("not a media file at all", f);
    fclose(f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }

  static std::vector<std::shared_ptr<MediaPacket>> ReadAll(Demuxer* d) {
    std::vector<std::shared_ptr<MediaPacket>> out;
    while (MediaPacket* p = d->ReadPacket()) out.push_back(MakeSharedFrame(p, false));
    return out;
  }

  // End of the latest-ending packet as ffprobe lists them, audio before its zero left out.
  static int64_t MaxEnd(const std::string& path) {
    int64_t end = 0;
    for (int stream : {0, 1}) {
      for (const auto& p : ProbePackets(path, stream)) {
        if (stream == 0 || (p.pts_us >= 0 && p.dts_us >= 0)) end = std::max(end, p.pts_us + p.duration_us);
      }
    }
    return end;
  }

  static MediaDir* dir_;
};
MediaDir* MultiFileDemuxerTest::dir_ = nullptr;

TEST_F(MultiFileDemuxerTest, FilesPlayBackToBack) {
  MultiFileDemuxer d;
  d.SetStreamMask(15);
  ASSERT_EQ(d.OpenFirst({File("a.mp4"), File("b.mp4")}), 0);
  FFmpegDemuxer first;
  first.SetStreamMask(15);
  ASSERT_EQ(first.Open(File("a.mp4")), 0);
  EXPECT_EQ(d.GetStreamInfo().video.duration, first.GetStreamInfo().video.duration);

  auto packets = ReadAll(&d);
  // The second file follows the end of the first, and decodes (from before its zero: B-frames)
  // after the first file's last video packet.
  const auto a_list = ProbePackets(File("a.mp4"), 0), b_list = ProbePackets(File("b.mp4"), 0);
  const int64_t offset = std::max(MaxEnd(File("a.mp4")),
                                  a_list.back().dts_us - b_list[0].dts_us + std::max<int64_t>(b_list[0].duration_us, 1));
  // Only the first file's configuration packets.
  int configs = 0;
  for (const auto& p : packets) configs += (p->type & 8) != 0;
  EXPECT_EQ(configs, 2);
  EXPECT_EQ(packets[0]->type, 9);
  EXPECT_EQ(packets[1]->type, 10);
  // Second file's packets, every video one, shifted by the end of the first; no time is negative
  // here (the first file has no B-frames).
  std::vector<int64_t> want_b_video;
  for (const auto& p : ProbePackets(File("b.mp4"), 0)) want_b_video.push_back(p.pts_us + offset);
  std::vector<int64_t> got_b_video;
  const size_t a_video = ProbePackets(File("a.mp4"), 0).size();
  size_t seen_video = 0;
  for (const auto& p : packets) {
    if (p->type & 8) continue;
    EXPECT_GE(p->mPts, 0);
    EXPECT_GE(p->mDts, 0);
    if (p->type & 1) {
      if (seen_video++ >= a_video) got_b_video.push_back(p->mPts);
    }
  }
  EXPECT_EQ(got_b_video, want_b_video);
  EXPECT_EQ(d.ReadPacket(), nullptr);
  EXPECT_EQ(d.GetKeyFramePts(0, 0), 0);
  EXPECT_EQ(d.GetVideoPacketCount(), 0);
}

TEST_F(MultiFileDemuxerTest, SeekRestartsAtTheFirstFile) {
  MultiFileDemuxer d;
  d.SetStreamMask(9);
  ASSERT_EQ(d.OpenFirst({File("a.mp4"), File("b.mp4")}), 0);
  auto all = ReadAll(&d);
  ASSERT_GT(all.size(), 10u);
  // Anywhere: back to the start, configuration included, and the caller is told it moved.
  EXPECT_EQ(d.Seek(2500000, true, false), 1);
  auto again = ReadAll(&d);
  ASSERT_EQ(again.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(again[i]->type, all[i]->type) << i;
    EXPECT_EQ(again[i]->mPts, all[i]->mPts) << i;
  }
}

TEST_F(MultiFileDemuxerTest, BrokenFirstFileIsSkipped) {
  MultiFileDemuxer d;
  d.SetStreamMask(9);
  ASSERT_EQ(d.OpenFirst({File("broken.mp4"), File("b.mp4")}), 0);
  EXPECT_EQ(d.GetStreamInfo().video.width, 160);
  auto packets = ReadAll(&d);
  ASSERT_FALSE(packets.empty());
  // The configuration comes from the file that opened.
  EXPECT_EQ(packets[0]->type, 9);
  EXPECT_GT(packets[0]->DataSize(), 0u);

  MultiFileDemuxer none;
  EXPECT_EQ(none.OpenFirst({File("broken.mp4"), File("missing.mp4")}), -10002003);
  EXPECT_EQ(none.ReadPacket(), nullptr);
  EXPECT_EQ(none.OpenFirst({}), -10002003);
}

TEST_F(MultiFileDemuxerTest, BrokenLaterFileEndsOneRead) {
  MultiFileDemuxer d;
  d.SetStreamMask(1);
  ASSERT_EQ(d.OpenFirst({File("b.mp4"), File("broken.mp4"), File("b.mp4")}), 0);
  size_t first_run = ReadAll(&d).size();
  // The broken file made that read return null; the next goes on with the third file.
  size_t second_run = ReadAll(&d).size();
  EXPECT_GT(first_run, 0u);
  EXPECT_EQ(second_run + 1, first_run);  // without the configuration of a later file
  d.Close();
  EXPECT_EQ(d.ReadPacket(), nullptr);
}

// A B-frame file decodes from before its zero: as one file, or twice in a row, every video packet
// of ffprobe's list comes out with its times and key flag (the second time shifted), the first a
// key frame, and decode times rise across the join.
TEST_F(MultiFileDemuxerTest, BFrameFilesKeepEveryVideoPacket) {
  const std::string c = dir_->Make("c.mp4", VideoSource(160, 120, 30, 2.0) + " " + AudioSource(44100, 2.0) +
                                                " -c:v libx264 -g 30 -bf 3 -pix_fmt yuv420p -c:a aac -ac 2");
  ASSERT_FALSE(c.empty());
  const auto want = ProbePackets(c, 0);
  ASSERT_EQ(want.size(), 60u);
  ASSERT_LT(want[0].dts_us, 0) << "the fixture has no decode times before its zero";
  for (int files : {1, 2}) {
    SCOPED_TRACE(files);
    MultiFileDemuxer d;
    d.SetStreamMask(15);
    ASSERT_EQ(d.OpenFirst(std::vector<std::string>(files, c)), 0);
    std::vector<std::shared_ptr<MediaPacket>> video;
    for (const auto& p : ReadAll(&d)) {
      if ((p->type & 1) && !(p->type & 8)) video.push_back(p);
    }
    ASSERT_EQ(video.size(), want.size() * files);
    EXPECT_EQ(video[0]->type, 5);
    int64_t offset = 0, last_dts = INT64_MIN;
    for (size_t i = 0; i < video.size(); ++i) {
      const ProbePacket& w = want[i % want.size()];
      if (i == want.size()) offset = video[i]->mPts - w.pts_us;
      SCOPED_TRACE(i);
      EXPECT_EQ(video[i]->mPts, w.pts_us + offset);
      EXPECT_EQ(video[i]->mDts, w.dts_us + offset);
      EXPECT_EQ((video[i]->type & 4) != 0, w.key);
      EXPECT_GT(video[i]->mDts, last_dts);
      last_dts = video[i]->mDts;
    }
    if (files == 2) {
      // The second file follows the end of the first and decodes after its last packet.
      EXPECT_GE(offset, MaxEnd(c));
      EXPECT_EQ(d.FileOffsets(), (std::vector<int64_t>{0, offset}));
    }
  }
}

}  // namespace
