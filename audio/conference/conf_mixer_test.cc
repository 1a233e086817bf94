#include "audio/conference/conf_mixer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio/dsp/conf_log.h"
#include "host/log/host_logcat.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

// A source whose planes come from a function of (block, plane, sample).
class FnSource : public MixerSource {
 public:
  explicit FnSource(std::function<int16_t(int block, int plane, int i)> fn, int status = kMixerSourceData)
      : fn_(std::move(fn)), status_(status) {}
  void PullForMixer(MixerPullArgs* args) override {
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < kConfMixerSamples; ++i) args->planes[p * kConfMixerSamples + i] = fn_(block_, p, i);
    }
    args->count = kConfMixerSamples;
    args->status = status_;
    ++block_;
  }
  void set_status(int status) { status_ = status; }

 private:
  std::function<int16_t(int, int, int)> fn_;
  int status_;
  int block_ = 0;
};

FnSource* Constant(int16_t value) {
  return new FnSource([value](int, int, int) { return value; });
}

class RecordingSink : public MixerSink {
 public:
  int PushFromMixer(const MixerPushArgs& args) override {
    EXPECT_EQ(args.count, kConfMixerSamples);
    blocks.emplace_back(args.planes, args.planes + kConfMixerPlaneSamples);
    return 0;
  }
  const std::vector<int16_t>& last() const { return blocks.back(); }
  std::vector<std::vector<int16_t>> blocks;
};

class ConfMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_test::LogCapture::Texts().clear();
    ConfLogSetCallback(&audio_test::LogCapture::Collect);
    ASSERT_EQ(ConfMixer::Create(kConfMixerMaxPorts, &mixer_), 0);
  }
  void TearDown() override {
    ConfMixer::Destroy(mixer_);
    ConfLogSetCallback(nullptr);
  }

  // A port with an input and/or an output; the objects live as long as the test.
  int AddPort(MixerSource* source, bool with_sink) {
    int id = mixer_->RequestPort();
    EXPECT_GE(id, 0);
    if (source) {
      sources_.emplace_back(source);
      EXPECT_EQ(mixer_->AttachDecoder(source, id), 0);
    }
    if (with_sink) {
      sinks_.emplace_back(new RecordingSink);
      sink_of_[id] = sinks_.back().get();
      EXPECT_EQ(mixer_->AttachEncoder(sinks_.back().get(), id), 0);
    }
    return id;
  }
  RecordingSink* sink(int id) { return sink_of_[id]; }

  ConfMixer* mixer_ = nullptr;
  std::vector<std::unique_ptr<MixerSource>> sources_;
  std::vector<std::unique_ptr<RecordingSink>> sinks_;
  std::map<int, RecordingSink*> sink_of_;
};

TEST_F(ConfMixerTest, DecayGainDropsOnAPeakAndRecoversByThree) {
  // Two inputs of a constant 20000: 40000 x 128 is over the limit, so the gain drops to 104
  // (4160000 >> 7 = 32500) and grows to 107 after the sample; 107 is still too much, so every
  // sample is 32500 at 104 and the stored gain ends at 107.
  int out = AddPort(nullptr, true);
  AddPort(Constant(20000), false);
  AddPort(Constant(20000), false);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  for (int i = 0; i < kConfMixerPlaneSamples; ++i) ASSERT_EQ(sink(out)->last()[i], 32500) << i;
  EXPECT_EQ(mixer_->port(out)->decay_gain[0], 107);
  EXPECT_EQ(mixer_->port(out)->decay_gain[1], 107);
}

TEST(ConfDecayMixTest, GainSequenceMatchesTheReference) {
  // Three loud sources with bursts and quiet stretches: the gain falls at each burst and climbs
  // back 3 per sample. The reference recomputes every sample and every gain independently.
  const int len = 441;
  std::vector<int16_t> src[3];
  for (int k = 0; k < 3; ++k) {
    src[k].resize(len);
    for (int i = 0; i < len; ++i) {
      int phase = (i / 40) % 3;
      int v = phase == 0 ? 30000 - 1000 * k : (phase == 1 ? -(31000 - 500 * k) : ((i * 37 + k * 11) % 2001) - 1000);
      src[k][i] = static_cast<int16_t>(v);
    }
  }
  std::vector<int16_t> packed = {3, static_cast<int16_t>(len), 128};
  for (auto& s : src) packed.insert(packed.end(), s.begin(), s.end());
  base_test::TempDir dir;
  ASSERT_TRUE(audio_test::WriteRaw(dir.File("in"), packed));
  int status = -1;
  std::string why = audio_test::RunRef("decaymix " + dir.File("in") + " " + dir.File("out"), &status);
  ASSERT_EQ(status, 0) << why;
  auto expected = audio_test::ReadRaw<int32_t>(dir.File("out"));
  ASSERT_EQ(expected.size(), 2u * len);

  // Sample by sample, to see the gain after each one.
  int32_t gain = 128;
  for (int i = 0; i < len; ++i) {
    const int16_t* at[3] = {&src[0][i], &src[1][i], &src[2][i]};
    int16_t out = 0;
    ConfDecayMix(&gain, at, 3, &out, 1);
    ASSERT_EQ(out, expected[i]) << "sample " << i;
    ASSERT_EQ(gain, expected[len + i]) << "gain after sample " << i;
  }
  // And in one call the same output.
  gain = 128;
  std::vector<int16_t> out(len);
  const int16_t* planes[3] = {src[0].data(), src[1].data(), src[2].data()};
  ConfDecayMix(&gain, planes, 3, out.data(), len);
  for (int i = 0; i < len; ++i) ASSERT_EQ(out[i], expected[i]);
  EXPECT_EQ(gain, expected[2 * len - 1]);
}

TEST(ConfDecayMixTest, AStoredGainAboveUnityMixesNothing) {
  audio_test::LogCapture::Texts().clear();
  ConfLogSetCallback(&audio_test::LogCapture::Collect);
  int16_t a[2] = {1, 2}, b[2] = {3, 4}, out[2] = {-5, -5};
  const int16_t* planes[2] = {a, b};
  int32_t gain = 129;
  ConfDecayMix(&gain, planes, 2, out, 2);
  EXPECT_EQ(out[0], -5);
  EXPECT_EQ(gain, 129);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]: audio mixer's decay is err !\n"));
  ConfLogSetCallback(nullptr);
}

TEST_F(ConfMixerTest, EveryOutputHearsTheThreeLoudestOthers) {
  // Five talkers, levels 100..500 (quiet enough that the decay gain stays at unity): the
  // quietest is heard by nobody; each of the four loudest hears the other three of the four.
  const int16_t level[5] = {300, 100, 500, 200, 400};
  int id[5];
  for (int k = 0; k < 5; ++k) id[k] = AddPort(Constant(level[k]), true);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  const int top4 = 500 + 400 + 300 + 200;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    int expected = level[k] == 100 ? 500 + 400 + 300 : top4 - level[k];
    EXPECT_EQ(sink(id[k])->last()[0], expected);
    EXPECT_EQ(sink(id[k])->last()[kConfMixerPlaneSamples - 1], expected);
  }
  // Ranking: ids by energy, ties in id order; ports without input rank as 0.
  EXPECT_EQ(mixer_->ranking()[0], id[2]);
  EXPECT_EQ(mixer_->ranking()[4], id[1]);
  // Smoothed energy after one block: 0 / 4 + 3 * 500 / 4.
  EXPECT_EQ(mixer_->energies()[id[2]], 375);
}

TEST_F(ConfMixerTest, ManyTalkersOnlyTheTopFourAreConsidered) {
  // Twelve talkers with outputs, one listener without input. Ties keep id order.
  std::vector<int> ids;
  for (int k = 0; k < 12; ++k) ids.push_back(AddPort(Constant(static_cast<int16_t>(50 + 10 * (k % 6))), true));
  int listener = AddPort(nullptr, true);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  // Levels: k % 6 == 5 -> 100 (ids 5, 11), == 4 -> 90 (ids 4, 10). Ranking 5, 11, 4, 10, ...
  EXPECT_EQ(mixer_->ranking()[0], ids[5]);
  EXPECT_EQ(mixer_->ranking()[1], ids[11]);
  EXPECT_EQ(mixer_->ranking()[2], ids[4]);
  EXPECT_EQ(mixer_->ranking()[3], ids[10]);
  EXPECT_EQ(sink(listener)->last()[0], 100 + 100 + 90);
  EXPECT_EQ(sink(ids[5])->last()[0], 100 + 90 + 90);
  EXPECT_EQ(sink(ids[10])->last()[0], 100 + 100 + 90);
  EXPECT_EQ(sink(ids[0])->last()[0], 100 + 100 + 90);
}

TEST_F(ConfMixerTest, OneSourceIsCopiedNoneIsSilence) {
  // Full-scale alternating samples: with one source no decay gain touches them.
  int a = AddPort(new FnSource([](int, int p, int i) { return static_cast<int16_t>((i + p) % 2 ? -32768 : 32767); }),
                  true);
  int b = AddPort(nullptr, true);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  EXPECT_EQ(sink(b)->last()[0], 32767);
  EXPECT_EQ(sink(b)->last()[1], -32768);
  EXPECT_EQ(sink(b)->last()[kConfMixerSamples], -32768);
  for (int16_t v : sink(a)->last()) ASSERT_EQ(v, 0);
}

TEST_F(ConfMixerTest, InputVolumeSetBeforeTheFirstMixThenRamped) {
  int listener = AddPort(nullptr, true);
  int talker = AddPort(Constant(10000), false);
  ASSERT_EQ(mixer_->SetInputVolume(talker, 4), 0);  // 256, at once
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  for (int16_t v : sink(listener)->last()) ASSERT_EQ(v, 10000 * 256 >> 10);
  // Back to 10: one unit per sample from 256 to 1024, 768 samples over two blocks.
  ASSERT_EQ(mixer_->SetInputVolume(talker, 15), 0);  // clamped to 10
  EXPECT_EQ(mixer_->port(talker)->input_volume, 10);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  std::vector<int16_t> left;
  for (int b = 1; b < 3; ++b) {
    left.insert(left.end(), sink(listener)->blocks[b].begin(), sink(listener)->blocks[b].begin() + kConfMixerSamples);
    // Both planes ramp alike.
    EXPECT_EQ(std::vector<int16_t>(sink(listener)->blocks[b].begin(), sink(listener)->blocks[b].begin() + kConfMixerSamples),
              std::vector<int16_t>(sink(listener)->blocks[b].begin() + kConfMixerSamples, sink(listener)->blocks[b].end()));
  }
  for (int i = 0; i < 2 * kConfMixerSamples; ++i) {
    int gain = std::min(256 + i + 1, 1024);
    ASSERT_EQ(left[i], 10000 * gain >> 10) << "sample " << i;
  }
  EXPECT_EQ(mixer_->port(talker)->input_gain, 1024);
}

TEST_F(ConfMixerTest, OutputVolumeDoublesWithSaturationAndRampsOut) {
  int listener = AddPort(nullptr, true);
  AddPort(Constant(20000), false);
  ASSERT_EQ(mixer_->SetOutputVolume(listener, 10), 0);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  for (int16_t v : sink(listener)->last()) ASSERT_EQ(v, 32767);
  // Ramp out: from 2048 down one unit per sample toward 0.
  ASSERT_EQ(mixer_->SetOutputVolume(listener, 0), 0);
  ASSERT_EQ(mixer_->Process(nullptr), 0);
  const auto& block = sink(listener)->last();
  for (int i = 0; i < kConfMixerSamples; ++i) {
    int expected = std::min(20000 * (2048 - i - 1) >> 10, 32767);
    ASSERT_EQ(block[i], expected) << i;
  }
  EXPECT_EQ(mixer_->port(listener)->output_gain, 2048 - 441);
  // A negative index is clamped to 0, not read before the table.
  ASSERT_EQ(mixer_->SetOutputVolume(listener, -3), 0);
  EXPECT_EQ(mixer_->port(listener)->output_target_gain, 0);
}

TEST_F(ConfMixerTest, StatusesMutesAndTheResultBuffer) {
  int master = AddPort(Constant(0), true);  // port 0
  ASSERT_EQ(master, 0);
  auto* voice = Constant(1234);
  int talker = AddPort(voice, true);
  auto* quiet = new FnSource([](int, int, int) { return int16_t{999}; }, kMixerSourceSilence);
  int silent = AddPort(quiet, true);
  std::vector<int16_t> result(kConfMixerPlaneSamples, -1);
  ASSERT_EQ(mixer_->Process(result.data()), 0);
  // Port 0 hears the talker and the silent port (planes zeroed), mixed at unity.
  for (int16_t v : result) ASSERT_EQ(v, 1234);
  EXPECT_EQ(sink(master)->last(), result);
  EXPECT_EQ(sink(silent)->last()[0], 1234);

  // Input mute silences the talker for everyone; output mute silences one listener.
  ASSERT_EQ(mixer_->SetInputMute(talker, 1), 0);
  ASSERT_EQ(mixer_->SetOutputMute(silent, 1), 0);
  ASSERT_EQ(mixer_->Process(result.data()), 0);
  EXPECT_EQ(result[0], 0);
  ASSERT_EQ(mixer_->SetInputMute(talker, 0), 0);
  ASSERT_EQ(mixer_->Process(result.data()), 0);
  EXPECT_EQ(result[0], 1234);
  EXPECT_EQ(sink(silent)->last()[0], 0);

  // A source that is not ready stops the run: 6, nothing pushed.
  size_t pushed = sink(master)->blocks.size();
  voice->set_status(kMixerSourceNotReady);
  EXPECT_EQ(mixer_->Process(result.data()), 6);
  EXPECT_EQ(sink(master)->blocks.size(), pushed);
}

TEST_F(ConfMixerTest, PortTableAndBadIds) {
  ConfMixer* big = nullptr;
  EXPECT_EQ(ConfMixer::Create(102, &big), 1);
  EXPECT_EQ(big, nullptr);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:maxPorts is too much !the maxPort is 101 \n"));

  for (int i = 0; i < kConfMixerMaxPorts; ++i) ASSERT_EQ(mixer_->RequestPort(), i);
  EXPECT_EQ(mixer_->RequestPort(), -1);
  EXPECT_EQ(mixer_->port_count(), 101);
  mixer_->FreePort(7);
  EXPECT_EQ(mixer_->port_count(), 100);
  EXPECT_EQ(mixer_->RequestPort(), 7);  // the lowest free slot
  mixer_->FreePort(101);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:the portId is not exite !"));
  EXPECT_EQ(mixer_->port_count(), 101);

  ConfMixer* small = nullptr;
  ASSERT_EQ(ConfMixer::Create(4, &small), 0);
  EXPECT_EQ(small->max_mixed(), 3);
  EXPECT_EQ(small->SetInputVolume(2, 5), 4);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:conf 0,portId2,port is invalid !\n"));
  EXPECT_EQ(small->SetOutputVolume(-1, 5), 4);
  EXPECT_EQ(small->SetInputMute(9, 1), 4);
  EXPECT_EQ(small->SetOutputMute(200, 1), 4);
  int id = small->RequestPort();
  const MixerPort* port = small->port(id);
  EXPECT_EQ(port->input_volume, 10);
  EXPECT_EQ(port->output_volume, 5);
  EXPECT_EQ(port->input_gain, 1024);
  EXPECT_EQ(port->output_gain, 1024);
  EXPECT_EQ(port->decay_gain[0], 128);
  FnSource source([](int, int, int) { return int16_t{0}; });
  RecordingSink sink_a, sink_b;
  EXPECT_EQ(small->AttachDecoder(&source, id), 0);
  EXPECT_EQ(small->AttachDecoder(&source, id), -1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:decPort[0] is busy !"));
  EXPECT_EQ(small->AttachEncoder(&sink_a, id), 0);
  EXPECT_EQ(small->AttachEncoder(&sink_b, id), -1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:encPort[0] is busy !"));
  small->DetachDecoder(id);
  small->DetachEncoder(id);
  EXPECT_EQ(small->AttachMaster(&source, &sink_a, id), 0);
  EXPECT_EQ(small->master_port(), id);
  small->DetachMaster(id);
  EXPECT_EQ(small->port(id)->input, nullptr);
  EXPECT_EQ(small->port(id)->output, nullptr);
  // The last port number that exists in the table is the last one in range.
  EXPECT_EQ(small->AttachDecoder(&source, 4), -1);
  ConfMixer::Destroy(small);
}

TEST(ConfLogTest, DefaultGoesToTheAndroidLogAsInfor) {
  size_t mark = HostLogcatMark();
  ConfLog("[audio]:hello %d\n", 5);
  auto records = HostLogcatSince(mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prio, 2);
  EXPECT_EQ(records[0].tag, "infor");
  EXPECT_NE(records[0].text.find("[audio]:hello 5"), std::string::npos);
}

}  // namespace
