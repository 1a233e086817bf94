// The OpenSL ES speaker over the stand-in: sizes, what SendDataToRender takes at each fill
// level, the start after 80 ms, PCM played byte for byte at the sample rate's pace, silence and a
// still position during an underrun, pause, flush and volume.
#include "audio/render/speaker_android.h"

#include <SLES/host_opensles.h>
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "audio/render/speaker_android_audiotrack.h"
#include "base/log/zel_log.h"
#include "framework/task/task_test_util.h"

namespace {

using task_test::WaitFor;

AudioRenderParams Params(int rate, int channels) {
  AudioRenderParams p;
  p.sample_format = 1;
  p.frame_samples = 441;
  p.sample_rate = rate;
  p.channels = channels;
  return p;
}

// A tone that never gives an all-zero chunk.
std::vector<uint8_t> Tone(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int16_t s = static_cast<int16_t>(3000 + 2000 * sin(i / 2 * 0.05));
    out[i] = static_cast<uint8_t>(s & 0xff);
    out[i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
  }
  return out;
}

std::vector<uint8_t> Captured() {
  std::vector<uint8_t> all(HostSLCapturedSize());
  all.resize(HostSLCopyCaptured(all.data(), all.size()));
  return all;
}

// The played PCM without the silence chunks of underruns.
std::vector<uint8_t> PlayedData(size_t chunk) {
  std::vector<uint8_t> all = Captured(), data;
  for (size_t off = 0; off + chunk <= all.size(); off += chunk) {
    bool silent = true;
    for (size_t i = off; i < off + chunk && silent; ++i) silent = all[i] == 0;
    if (!silent) data.insert(data.end(), all.begin() + off, all.begin() + off + chunk);
  }
  return data;
}

// Feeds everything in 10 ms frames, waiting for room as the render plugin would.
void Feed(SpeakerAndroid* s, const std::vector<uint8_t>& pcm, size_t frame) {
  size_t off = 0;
  while (off < pcm.size()) {
    const int32_t n = static_cast<int32_t>(std::min(frame, pcm.size() - off));
    int32_t taken = 0;
    ASSERT_TRUE(WaitFor([&] { return (taken = s->SendDataToRender(pcm.data() + off, n)) > 0; }, 3000));
    off += static_cast<size_t>(taken);
  }
}

TEST(SpeakerAndroid, SizesAndWhatEachFillLevelTakes) {
  SpeakerAndroid s;
  ASSERT_EQ(s.Init(Params(44100, 2)), 0);
  EXPECT_EQ(s.chunk_bytes(), 3528);
  EXPECT_EQ(s.ring_bytes(), 56448);
  auto data = Tone(60000);
  EXPECT_EQ(s.SendDataToRender(data.data(), 10000), 10000);
  // At most 14 chunks are buffered (2 stay for the queue's buffers); then less than 4 chunks
  // are free and nothing is taken.
  EXPECT_EQ(s.SendDataToRender(data.data(), 42000), 39392);
  EXPECT_EQ(s.SendDataToRender(data.data(), 1000), 0);
  s.Uninit();

  SpeakerAndroid t;
  ASSERT_EQ(t.Init(Params(44100, 2)), 0);
  // 12 chunks buffered: 4 free, 2 of them kept for the buffers the queue plays in place.
  EXPECT_EQ(t.SendDataToRender(data.data(), 3528 * 12), 3528 * 12);
  EXPECT_EQ(t.SendDataToRender(data.data(), 3528 * 4), 3528 * 2);
  t.Uninit();

  SpeakerAndroid mono;
  ASSERT_EQ(mono.Init(Params(11025, 1)), 0);
  EXPECT_EQ(mono.chunk_bytes(), 440);
  EXPECT_EQ(mono.ring_bytes(), 7040);
  mono.Uninit();

  SpeakerAndroid bad;
  EXPECT_EQ(bad.Init(Params(12345, 2)), -1);
  EXPECT_EQ(HostSLLivePlayers(), 0);
}

TEST(SpeakerAndroid, PlaysWhatItWasGivenAtTheRatesPaceWithSilenceForUnderruns) {
  SpeakerAndroid s;
  ASSERT_EQ(s.Init(Params(44100, 2)), 0);
  const size_t chunk = 3528;
  s.Start();
  auto pcm = Tone(chunk * 25);
  // Nothing goes out before 4 chunks are buffered; then two are queued at once.
  EXPECT_EQ(s.SendDataToRender(pcm.data(), chunk * 3), static_cast<int32_t>(chunk * 3));
  EXPECT_EQ(s.handed_bytes(), 0);
  EXPECT_EQ(s.SendDataToRender(pcm.data() + chunk * 3, chunk), static_cast<int32_t>(chunk));
  EXPECT_EQ(s.handed_bytes(), static_cast<int64_t>(chunk * 2));
  std::vector<uint8_t> rest(pcm.begin() + chunk * 4, pcm.end());
  Feed(&s, rest, 1764);

  ASSERT_TRUE(WaitFor([&] { return PlayedData(chunk).size() >= pcm.size(); }, 5000));
  EXPECT_EQ(PlayedData(chunk), pcm);
  // The position counts data only: it stands at 25 chunks (500 ms) while silence plays.
  ASSERT_TRUE(WaitFor([&] { return s.GetPos() == 500000; }, 3000));
  const int64_t callbacks = HostSLCallbackCount();
  ASSERT_TRUE(WaitFor([&] { return HostSLCallbackCount() >= callbacks + 5; }, 3000));
  EXPECT_EQ(s.GetPos(), 500000);
  // A callback never waits for data.
  EXPECT_LT(HostSLMaxCallbackMicros(), 50000);

  // Pace: each data buffer starts no earlier than its samples allow, and the whole took about
  // as long as it lasts.
  std::vector<int64_t> starts(4096);
  std::vector<uint32_t> sizes(4096);
  const size_t n = HostSLCopyBufferTimes(starts.data(), sizes.data(), starts.size());
  ASSERT_GE(n, 25u);
  const double bytes_per_us = 44100.0 * 4 / 1e6;
  int64_t before = 0;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_GE(starts[i] - starts[0], static_cast<int64_t>(before / bytes_per_us * 0.9)) << i;
    before += sizes[i];
  }
  EXPECT_LT(starts[24] - starts[0], 24 * 20000 + 400000);

  // More data after the underrun plays on.
  auto more = Tone(chunk * 6);
  for (auto& b : more) b ^= 0x55;
  Feed(&s, more, 1764);
  std::vector<uint8_t> expected = pcm;
  expected.insert(expected.end(), more.begin(), more.end());
  ASSERT_TRUE(WaitFor([&] { return PlayedData(chunk).size() >= expected.size(); }, 5000));
  EXPECT_EQ(PlayedData(chunk), expected);
  ASSERT_TRUE(WaitFor([&] { return s.GetPos() == 620000; }, 3000));
  s.Stop();
  EXPECT_EQ(HostSLPlayState(), 1);
  s.Uninit();
}

TEST(SpeakerAndroid, PauseKeepsTheQueueAndFlushEmptiesIt) {
  SpeakerAndroid s;
  ASSERT_EQ(s.Init(Params(44100, 1)), 0);
  const size_t chunk = 1764;
  s.Start();
  auto pcm = Tone(chunk * 10);
  EXPECT_EQ(s.SendDataToRender(pcm.data(), static_cast<int32_t>(pcm.size())), static_cast<int32_t>(pcm.size()));
  ASSERT_TRUE(WaitFor([&] { return s.GetPos() >= 40000; }, 3000));
  s.Pause();
  EXPECT_EQ(HostSLPlayState(), 2);
  const size_t played_at_pause = Captured().size();
  s.Resume();
  ASSERT_TRUE(WaitFor([&] { return PlayedData(chunk).size() >= pcm.size(); }, 5000));
  EXPECT_EQ(PlayedData(chunk), pcm);
  EXPECT_GE(Captured().size(), played_at_pause);

  s.Flush();
  EXPECT_EQ(s.handed_bytes(), 0);
  EXPECT_EQ(s.GetPos(), 0);
  EXPECT_EQ(HostSLPlayState(), 3);
  // The ring is empty again: a full ring's worth less the queue's two chunks fits.
  auto fill = Tone(chunk * 14);
  EXPECT_EQ(s.SendDataToRender(fill.data(), static_cast<int32_t>(fill.size())), static_cast<int32_t>(fill.size()));
  s.Uninit();
}

TEST(SpeakerAndroid, VolumeInMillibelsCappedAtTheMaximum) {
  EXPECT_EQ(SpeakerAndroid::VolumeToMillibel(50), -1806);
  EXPECT_EQ(SpeakerAndroid::VolumeToMillibel(100), 0);
  EXPECT_EQ(SpeakerAndroid::VolumeToMillibel(0), -32768);
  EXPECT_EQ(SpeakerAndroid::VolumeToMillibel(1), -12000);
  SpeakerAndroid s;
  ASSERT_EQ(s.Init(Params(44100, 2)), 0);
  s.SetVolume(50);
  EXPECT_EQ(HostSLVolumeLevel(), -1806);
  s.SetVolume(0);
  EXPECT_EQ(HostSLVolumeLevel(), -32768);
  s.SetMute(true);
  EXPECT_EQ(HostSLMuted(), 1);
  s.SetMute(false);
  EXPECT_EQ(HostSLMuted(), 0);
  s.Uninit();
  HostSLSetMaxVolumeLevel(-2000);
  SpeakerAndroid capped;
  ASSERT_EQ(capped.Init(Params(44100, 2)), 0);
  capped.SetVolume(100);
  EXPECT_EQ(HostSLVolumeLevel(), -2000);
  capped.Uninit();
  HostSLSetMaxVolumeLevel(0);
}

}  // namespace

namespace {

// This binary has no Java VM: the AudioTrack speaker cannot start, the factory falls to OpenSL ES.
TEST(SpeakerWithoutJava, AudioTrackInitReportsTheMissingEnvironment) {
  task_test::LogCapture log;
  ZelLogInitModuleTables();
  Speaker* track = SpeakerFactory::Create(1);
  ASSERT_TRUE(dynamic_cast<SpeakerAndroidAudioTrack*>(track));
  EXPECT_EQ(track->Init(Params(44100, 2)), -3);
  EXPECT_EQ(log.Count("Init failed jni_env_handle is null"), 1);
  EXPECT_EQ(track->SendDataToRender(reinterpret_cast<const uint8_t*>("abcd"), 4), 0);
  EXPECT_EQ(log.Count("SendDataToRender occur error state 0"), 1);
  track->Release();
  Speaker* other = SpeakerFactory::Create(12);
  EXPECT_TRUE(dynamic_cast<SpeakerAndroid*>(other));
  other->Release();
  EXPECT_EQ(SpeakerFactory::Create(0), nullptr);
}

}  // namespace
