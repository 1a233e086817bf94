// The conference engine with real voice processing: a stream paired with a far end loses the
// echo of that far end, at a delay nobody reports, and keeps its own talker.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/conference/audio_process_service.h"
#include "audio/conference/conf_test_util.h"
#include "audio/conference/conf_voice_api.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

struct Collected {
  std::vector<float> samples;
  static int Sink(void* context, const ConfSinkRecord* record) {
    auto* self = static_cast<Collected*>(context);
    const auto* d = reinterpret_cast<const int16_t*>(record->data);
    const int n = record->length / 2 / record->channels;
    for (int i = 0; i < n; ++i) self->samples.push_back(d[i * record->channels]);
    return 0;
  }
};

// The echo case of the echo canceller core (speech-shaped far end in talk spurts, its echo
// through a decaying response and halved, a quiet talker in the pauses), with the echo 400 ms
// late: beyond what the canceller's filter covers, so only its own delay search can line the
// far end up.
TEST(ConfEchoTest, EchoOfAnUnreportedDelayIsRemovedThroughTheEngine) {
  ConfVoiceResetForTesting();
  std::vector<float> all;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("aec_signal", std::vector<float>(), "20 15 400", &all, &why)) << why;
  const size_t n = all.size() / 4;
  ASSERT_EQ(n, 320000u);
  const float* far = all.data();
  const float* near = all.data() + n;

  AudioProcessService* engine = nullptr;
  ASSERT_EQ(AudioProcessService::Init(kAudioDeviceNone, &engine), 0);
  const int enc = engine->RequestPort();
  const int near_port = engine->RequestPort();
  const int far_port = engine->RequestPort();
  Collected out;
  ASSERT_EQ(engine->CreateEncoder(kAudioRate16000, 1, enc, &Collected::Sink, &out), 0);
  ASSERT_EQ(engine->CreateDecoder(kAudioRate16000, near_port, 1), 0);
  ASSERT_EQ(engine->CreateDecoder(kAudioRate16000, far_port, 1), 0);
  // The far end serves as reference only and is not mixed.
  ASSERT_EQ(engine->SetAecFarEnd(near_port, far_port, 1), 0);
  const size_t blocks = n / 160;
  for (size_t k = 0; k < blocks; ++k) {
    std::vector<int16_t> nb(160), fb(160);
    for (size_t i = 0; i < 160; ++i) {
      nb[i] = static_cast<int16_t>(near[160 * k + i]);
      fb[i] = static_cast<int16_t>(far[160 * k + i]);
    }
    const int32_t pts = static_cast<int32_t>(10 * k);
    ASSERT_EQ(engine->PutDecoderData(near_port, conf_test::Record(16000, 1, pts, nb)), 0);
    ASSERT_EQ(engine->PutDecoderData(far_port, conf_test::Record(16000, 1, pts, fb)), 0);
    engine->Process();
    engine->HeartBeat();
  }
  AudioProcessService::Deinit(engine);
  ASSERT_GT(out.samples.size(), n - 16000);
  out.samples.resize(n, 0.f);

  // Near, echo, talker and the engine's output, measured by numpy after 5 s; the output may lag
  // the input by the mixer's buffering.
  std::vector<float> in(all.begin() + static_cast<long>(n), all.end());
  in.insert(in.end(), out.samples.begin(), out.samples.end());
  std::vector<float> res;
  ASSERT_TRUE(apm_test::RunRef("aec_measure", in, "5 0.3", &res, &why)) << why;
  ASSERT_EQ(res.size(), 3u);
  printf("erle %.1f dB, talker %+.1f dB, output lag %.0f samples\n", res[0], res[1], res[2]);
  EXPECT_GE(res[0], 20.0f);
  EXPECT_LE(fabsf(res[1]), 3.0f);
}

}  // namespace
