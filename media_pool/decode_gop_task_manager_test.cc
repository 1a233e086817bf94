/*
 * Builds decoding schedules from real clips and checks their exact task bounds, then walks one
 * schedule the way a player would. The clips are encoded with key frames at known times, so the
 * expected cuts of reversed parts can be written down as plain numbers. Forward parts are tested
 * with made-up times, since they are scheduled without opening the file. The walk depends on its
 * order: each Seek, SetPosition or Next changes the current task and position that the following
 * checks read.
 */
#include "media_pool/decode_gop_task_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/demuxer/multi_file_demuxer.h"
#include "decoder/media_packet.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;

namespace {

constexpr int64_t kSecond = 1000000;

// Source ranges are given in ascending order for both directions; the mode alone makes a part run
// backwards.
TrackPartDef Forward(int64_t start, int64_t end, int64_t src_start, int64_t src_end) {
  return TrackPartDef(1, TrackPartDef::kModeOffset, start, end, src_start, src_end, 1.0f);
}
TrackPartDef Reversed(int64_t start, int64_t end, int64_t src_start, int64_t src_end) {
  return TrackPartDef(1, TrackPartDef::kModeReversed, start, end, src_start, src_end, 1.0f);
}

// Compares all five fields, so a wrong direction or part range fails as surely as a wrong time.
bool SameTask(const GopTask& a, const GopTask& b) {
  return a.forward == b.forward && a.partBegin == b.partBegin && a.partEnd == b.partEnd &&
         a.ptsBegin == b.ptsBegin && a.ptsEnd == b.ptsEnd;
}

// Gives failure text such as "{F 0-1 [500,2500)} "; the round bracket marks the exclusive end.
std::string Show(const std::vector<GopTask>& tasks) {
  std::string s;
  for (const GopTask& t : tasks) {
    s += "{" + std::string(t.forward ? "F" : "R") + " " + std::to_string(t.partBegin) + "-" +
         std::to_string(t.partEnd) + " [" + std::to_string(t.ptsBegin) + "," +
         std::to_string(t.ptsEnd) + ")} ";
  }
  return s;
}

class DecodeGopTaskManagerTest : public pool_test::ClipTest<DecodeGopTaskManagerTest> {
 protected:
  static void SetUpTestSuite() {
    // Key frames every second, and every half second for the two pieces of a multi-file track.
    MakeClip("g30.mp4", VideoSource(160, 120, 30, 3.0) + pool_test::kGop30);
    for (const char* name : {"p1.mp4", "p2.mp4"}) {
      // At 30 frames a second, 15 frames per group put key frames at 0 and 0.5 s. Scene cut
      // detection is off so that no extra key frame appears, and without B-frames decoding and
      // display times keep the same order.
      MakeClip(name, VideoSource(160, 120, 30, 1.0) + " -c:v libx264 -g 15 -keyint_min 15 -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
    }
  }
  static TrackDef Track(const std::string& name, int64_t source_start = 0) {
    TrackDef t;
    t.Init(dir_->File(name), 1, 0, 10 * kSecond, source_start, 10 * kSecond, 0);
    return t;
  }
};

// Parts merge only when the file time where one ends equals the file time where the next starts.
// With a source start of 500 the first part ends at 1500: a second part at 500 + 1000 joins it,
// while 500 + 1200 = 1700 (gap) and 500 + 900 = 1400 (overlap) each start a task.
TEST_F(DecodeGopTaskManagerTest, ForwardPartsMergeOnlyWhenTheyContinueInTheFile) {
  struct Case {
    const char* what;
    std::vector<TrackPartDef> parts;
    std::vector<GopTask> want;
  };
  const std::vector<Case> cases = {
      {"continuing", {Forward(0, 1000, 0, 1000), Forward(1000, 2000, 1000, 2000)},
       {{true, 0, 1, 500, 2500}}},
      {"gap", {Forward(0, 1000, 0, 1000), Forward(1000, 2000, 1200, 2200)},
       {{true, 0, 0, 500, 1500}, {true, 1, 1, 1700, 2700}}},
      {"overlap", {Forward(0, 1000, 0, 1000), Forward(1000, 2000, 900, 1900)},
       {{true, 0, 0, 500, 1500}, {true, 1, 1, 1400, 2400}}},
  };
  for (const Case& c : cases) {
    TrackDef t = Track("g30.mp4", 500);
    for (const auto& p : c.parts) t.AddPart(p);
    DecodeGopTaskManager m;
    ASSERT_EQ(0, m.Build(t)) << c.what;
    // The count is asserted first because the loop below indexes Tasks() by the wanted size.
    ASSERT_EQ(c.want.size(), m.Tasks().size()) << c.what << ": " << Show(m.Tasks());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_TRUE(SameTask(c.want[i], m.Tasks()[i])) << c.what << ": " << Show(m.Tasks());
    }
  }
}

// The scan starts at 2 s and looks for a key frame at least 0.3 s earlier, which gives 1 s and the
// task [1 s, 2 s). From 1 s it finds 0, which is the start of the part, and stops.
TEST_F(DecodeGopTaskManagerTest, ReversedPartIsOneTaskPerGopFromItsEnd) {
  TrackDef t = Track("g30.mp4");
  t.AddPart(Reversed(0, 2 * kSecond, 0, 2 * kSecond));
  // A forward part continuing where the reversed part's range ends still starts a task.
  t.AddPart(Forward(2 * kSecond, 3 * kSecond, 2 * kSecond, 3 * kSecond));
  DecodeGopTaskManager m;
  ASSERT_EQ(0, m.Build(t));
  const std::vector<GopTask> want = {{false, 0, 0, kSecond, 2 * kSecond},
                                     {false, 0, 0, 0, kSecond},
                                     {true, 1, 1, 2 * kSecond, 3 * kSecond}};
  ASSERT_EQ(want.size(), m.Tasks().size()) << Show(m.Tasks());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameTask(want[i], m.Tasks()[i])) << Show(m.Tasks());

  // Into a reversed task: decoding starts at its key frame.
  int64_t seek = 0;
  // Build selects no task, so the schedule counts as done until Seek or Next is called.
  EXPECT_TRUE(m.AllDone());
  ASSERT_EQ(0, m.Seek(0, 1500000, &seek));
  EXPECT_EQ(kSecond, seek);
  EXPECT_EQ(kSecond, m.Position());
  // In a reversed task the position does not matter: a time from the task's key frame on is
  // reachable.
  EXPECT_TRUE(m.IsReachable(0, 1200000));
  EXPECT_FALSE(m.IsReachable(0, 900000));  // the GOP before needs its own seek
  EXPECT_FALSE(m.IsReachable(1, 2500000));
  m.SetPosition(1100000, false);
  EXPECT_EQ(1100000, m.Position());  // a reversed task takes the last time fed
  // Into a forward task: at the requested time, and the position only grows.
  ASSERT_EQ(0, m.Seek(1, 2500000, &seek));
  EXPECT_EQ(2500000, seek);
  // A forward task reaches only as far as its position, so 2.6 s must wait until decoding has
  // moved past it.
  EXPECT_FALSE(m.IsReachable(1, 2600000));
  m.SetPosition(2700000, false);
  m.SetPosition(2600000, false);
  EXPECT_EQ(2700000, m.Position());
  EXPECT_TRUE(m.IsReachable(1, 2600000));
  EXPECT_TRUE(m.IsReachable(0, 100));  // an earlier part
  EXPECT_TRUE(m.IsLastTask());
  // Must come before Next, because the end is taken from the current task.
  EXPECT_EQ(0, m.SetEndPosition());
  EXPECT_EQ(3 * kSecond, m.Position());
  EXPECT_EQ(-1, m.Next());
  EXPECT_TRUE(m.AllDone());
  // Past the last task everything counts as reachable, as there is nothing left to decode.
  EXPECT_TRUE(m.IsReachable(1, 2900000));
  EXPECT_EQ(-1, m.CurrentTask().partBegin);

  // No task holds it: logged, no current task.
  LogCapture log;
  // The end is exclusive and lies at 3 s, so 5 s is in no task. Seek still reports the requested
  // time, but drops the current task, which makes later requests unreachable, unlike running past
  // the last task.
  EXPECT_EQ(-1, m.Seek(1, 5 * kSecond, &seek));
  EXPECT_EQ(5 * kSecond, seek);
  EXPECT_EQ(-1, m.CurrentIndex());
  EXPECT_FALSE(m.IsReachable(1, 5 * kSecond));
  EXPECT_EQ(-1, m.SetEndPosition());
  EXPECT_TRUE((log.Count("Seek not found, part:1, pts:5000000") > 0));

  m.Reset();
  EXPECT_TRUE(m.Tasks().empty());
  EXPECT_TRUE(m.AllDone());
}

TEST_F(DecodeGopTaskManagerTest, UnopenableFileFailsTheBuild) {
  TrackDef t = Track("missing.mp4");
  t.AddPart(Forward(0, kSecond, 0, kSecond));
  DecodeGopTaskManager forward_only;
  // The file is opened at the first reversed part, so a track without one builds even if the file
  // is missing.
  EXPECT_EQ(0, forward_only.Build(t));  // forward parts need no file at build time
  t.AddPart(Reversed(kSecond, 2 * kSecond, 0, kSecond));
  DecodeGopTaskManager m;
  LogCapture log;
  EXPECT_EQ(kGopTaskBuildFailed, m.Build(t));
  // The forward task scheduled before the failure is dropped too, so no partial schedule remains.
  EXPECT_TRUE(m.Tasks().empty());
  EXPECT_TRUE((log.Count("create decoder gop task failed") > 0));
}

TEST_F(DecodeGopTaskManagerTest, MultiFileKeyFramesCarryEachFilesOffset) {
  MultiFileDemuxer d;
  d.SetStreamMask(kPacketVideo);
  ASSERT_EQ(0, d.OpenFirst({dir_->File("p1.mp4"), dir_->File("p2.mp4")}));
  // The second file starts where ReadPacket puts its first packet.
  int64_t second_start = -1;
  while (MediaPacket* p = d.ReadPacket()) {
    if (d.CurrentFileIndex() == 1 && second_start < 0 && !(p->type & kPacketConfig)) second_start = p->mDts;
    p->Release();
  }
  const std::vector<int64_t>& offsets = d.FileOffsets();
  ASSERT_EQ(2u, offsets.size());
  EXPECT_EQ(0, offsets[0]);
  EXPECT_EQ(second_start, offsets[1]);
  EXPECT_EQ(kSecond, offsets[1]);
  // Key frames every 0.5 s in each file.
  EXPECT_EQ(1500000, d.GetKeyFramePts(1900000, 300000));
  // The search goes back from 1.5 s - 0.3 s = 1.2 s, so the key frame at 1.5 s itself is not
  // taken. This keeps the backward scan moving.
  EXPECT_EQ(kSecond, d.GetKeyFramePts(1500000, 300000));
  // At the second file's start the key frame lies in the first file.
  EXPECT_EQ(500000, d.GetKeyFramePts(kSecond, 300000));
  // A negative answer means no key frame; the scan then begins the task at the start of the part.
  EXPECT_EQ(-1, d.GetKeyFramePts(-5, 300000));

  TrackDef t = Track("p1.mp4");
  // A non-empty mNames makes the scan use the multi-file demuxer instead of opening mName.
  t.mNames = {dir_->File("p1.mp4"), dir_->File("p2.mp4")};
  t.AddPart(Reversed(0, 2 * kSecond, 0, 2 * kSecond));
  DecodeGopTaskManager m;
  ASSERT_EQ(0, m.Build(t));
  const std::vector<GopTask> want = {{false, 0, 0, 1500000, 2000000},
                                     {false, 0, 0, 1000000, 1500000},
                                     {false, 0, 0, 500000, 1000000},
                                     {false, 0, 0, 0, 500000}};
  ASSERT_EQ(want.size(), m.Tasks().size()) << Show(m.Tasks());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameTask(want[i], m.Tasks()[i])) << Show(m.Tasks());
}

}  // namespace
