#include "audio_processing/vantor_aec/aec_core_vantor.h"

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

struct CoreDeleter {
  void operator()(AecCore* aec) const { AecCore_Free(aec); }
};
using CorePtr = std::unique_ptr<AecCore, CoreDeleter>;

class AecCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

// The configuration the echo-cancellation layer applies after every initialisation.
CorePtr MakeCore(int rate, int nlp_mode, int mdf = 1, int extended = 1) {
  CorePtr aec(AecCore_Create());
  EXPECT_NE(aec, nullptr);
  EXPECT_EQ(AecCore_Init(aec.get(), rate), 0);
  AecCore_SetConfig(aec.get(), nlp_mode, 0, 1);
  AecCore_EnableMdf(aec.get(), mdf);
  AecCore_SetExtendedFilter(aec.get(), extended);
  return aec;
}

// Feeds the far end in 128-sample blocks as they complete (the layer's pre-buffer) and the near
// end in 160-sample frames, far first in every 10 ms step.
struct Driver {
  AecCore* aec;
  std::vector<float> pending;
  void Step(const float* far, const float* const* near, float* const* out) {
    pending.insert(pending.end(), far, far + kAecFrame);
    aec->system_delay += kAecFrame;
    while (pending.size() >= static_cast<size_t>(kAecPart)) {
      AecCore_BufferFarendBlock(aec, pending.data());
      pending.erase(pending.begin(), pending.begin() + kAecPart);
    }
    AecCore_ProcessFrames(aec, near, aec->num_bands, kAecFrame, 0, out);
  }
};

std::vector<float> RunEcho(AecCore* aec, const std::vector<float>& far, const std::vector<float>& near) {
  std::vector<float> out(near.size());
  Driver drv{aec, {}};
  for (size_t s = 0; s + kAecFrame <= near.size(); s += kAecFrame) {
    const float* n[1] = {&near[s]};
    float* o[1] = {&out[s]};
    drv.Step(&far[s], n, o);
  }
  return out;
}

struct EchoCase {
  std::vector<float> far, near, echo, talker;
};

const EchoCase& Signals() {
  static EchoCase c = [] {
    EchoCase e;
    std::vector<float> none, all;
    std::string why;
    if (!apm_test::RunRef("aec_signal", none, "20 15", &all, &why)) ADD_FAILURE() << why;
    const size_t n = all.size() / 4;
    e.far.assign(all.begin(), all.begin() + n);
    e.near.assign(all.begin() + n, all.begin() + 2 * n);
    e.echo.assign(all.begin() + 2 * n, all.begin() + 3 * n);
    e.talker.assign(all.begin() + 3 * n, all.end());
    return e;
  }();
  return c;
}

// [erle, talker level change, delay] measured by the reference script.
std::vector<float> Measure(const EchoCase& c, const std::vector<float>& out) {
  std::vector<float> in(c.near);
  in.insert(in.end(), c.echo.begin(), c.echo.end());
  in.insert(in.end(), c.talker.begin(), c.talker.end());
  in.insert(in.end(), out.begin(), out.end());
  std::vector<float> res;
  std::string why;
  EXPECT_TRUE(apm_test::RunRef("aec_measure", in, "5", &res, &why)) << why;
  res.resize(3);
  return res;
}

TEST_F(AecCoreTest, RemovesTheEchoInEveryMode) {
  const EchoCase& c = Signals();
  ASSERT_EQ(c.far.size(), 320000u);
  for (int mode = 0; mode <= 6; ++mode) {
    SCOPED_TRACE(mode);
    CorePtr aec = MakeCore(16000, mode);
    std::vector<float> out = RunEcho(aec.get(), c.far, c.near);
    std::vector<float> m = Measure(c, out);
    printf("mode %d: erle %.1f dB, talker %+.1f dB, delay %.0f\n", mode, m[0], m[1], m[2]);
    EXPECT_GE(m[0], 20.0f);
    EXPECT_LE(fabsf(m[1]), 3.0f);
  }
}

}  // namespace
