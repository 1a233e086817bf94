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

  // End of the latest-ending packet with non-negative times, as ffprobe lists them.
  static int64_t MaxEnd(const std::string& path) {
    int64_t end = 0;
    for (int stream : {0, 1}) {
      for (const auto& p : ProbePackets(path, stream)) {
        if (p.pts_us >= 0 && p.dts_us >= 0) end = std::max(end, p.pts_us + p.duration_us);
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
  const int64_t offset = MaxEnd(File("a.mp4"));
  // Only the first file's configuration packets.
  int configs = 0;
  for (const auto& p : packets) configs += (p->type & 8) != 0;
  EXPECT_EQ(configs, 2);
  EXPECT_EQ(packets[0]->type, 9);
  EXPECT_EQ(packets[1]->type, 10);
  // Second file's packets, shifted by the end of the first; negative times never come out.
  std::vector<int64_t> want_b_video;
  for (const auto& p : ProbePackets(File("b.mp4"), 0)) {
    if (p.pts_us >= 0 && p.dts_us >= 0) want_b_video.push_back(p.pts_us + offset);
  }
  std::vector<int64_t> got_b_video;
  size_t a_video = 0;
  for (const auto& p : ProbePackets(File("a.mp4"), 0)) a_video += p.pts_us >= 0 && p.dts_us >= 0;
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

}  // namespace
