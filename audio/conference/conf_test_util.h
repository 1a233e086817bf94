// Helpers of the conference engine tests: PCM records and a recording voice processor behind
// the channels' voice-processing table.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/conference/audio_rate.h"
#include "audio/conference/conf_channels.h"
#include "audio/conference/conf_voice_api.h"

namespace conf_test {

inline ConfPcmRecord Record(int rate, int channels, int32_t pts_ms, const std::vector<int16_t>& samples) {
  ConfPcmRecord r;
  memset(&r, 0, sizeof(r));
  r.rate_code = AudioRateToCode(rate);
  r.channels = channels;
  r.pts_ms = pts_ms;
  // The length is in bytes and must fit 16 bits: 960 samples give 1920, and 32767 samples are the
  // limit.
  r.length = static_cast<uint16_t>(samples.size() * 2);
  memcpy(r.data, samples.data(), samples.size() * 2);
  return r;
}

// n frames of a sine (the same in every channel) starting at frame `start`.
inline std::vector<int16_t> Sine(int rate, int channels, double freq, double amp, long start, int n) {
  std::vector<int16_t> out;
  for (int i = 0; i < n; ++i) {
    // The phase comes from the absolute frame, so a block starting at 160 continues one of 160
    // frames from 0 without a jump. With rate 16000, freq 1000 and amp 8000, frame 4 is a quarter
    // period and gives 8000; amp must stay within 32767 for the cast.
    const int16_t v = static_cast<int16_t>(lround(amp * sin(2 * M_PI * freq * (start + i) / rate)));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

inline std::vector<int16_t> Constant(int channels, int16_t value, int n) {
  return std::vector<int16_t>(static_cast<size_t>(n * channels), value);
}

// Everything the fake processor was asked, in order: "create", "init 1 1 16000 16000 16000",
// "param 102 5", "render 160", "capture 160", "log", "destroy".
struct VoiceRecorder {
  // One shared instance, because the table holds plain function pointers that carry no object; the
  // static functions below reach their state through it.
  static VoiceRecorder& Get() {
    static VoiceRecorder r;
    return r;
  }
  std::vector<std::string> calls;
  // Nonzero makes Capture return it after recording the call, leaving out and out_count untouched.
  int capture_result = 0;
  // Capture writes input x gain, or this many samples when >= 0.
  int capture_written = -1;
  float gain = 0.5f;
  int handle_storage = 0;

  static VantorAPHandle* Create(int a, int b, int c, int d) {
    // The four numbers are joined without spaces, so 1, 0, 0, 1 reads as create 1001.
    Get().calls.push_back("create " + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d));
    return reinterpret_cast<VantorAPHandle*>(&Get().handle_storage);
  }
  static int Init(VantorAPHandle*, int mic, int ref, int nr, int fr, int outr) {
    Get().calls.push_back("init " + std::to_string(mic) + " " + std::to_string(ref) + " " + std::to_string(nr) + " " +
                          std::to_string(fr) + " " + std::to_string(outr));
    return 0;
  }
  static int SetParam(VantorAPHandle*, int id, const void* value) {
    // Switches are int16, the rest int32.
    const int v = (id == 101 || id == 201) ? *static_cast<const int16_t*>(value) : *static_cast<const int32_t*>(value);
    Get().calls.push_back("param " + std::to_string(id) + " " + std::to_string(v));
    return 0;
  }
  static int Render(VantorAPHandle*, const int16_t*, int count) {
    Get().calls.push_back("render " + std::to_string(count));
    return 0;
  }
  static int Capture(VantorAPHandle*, const int16_t* in, int count, int16_t* out, uint32_t* out_count) {
    VoiceRecorder& r = Get();
    r.calls.push_back("capture " + std::to_string(count));
    if (r.capture_result != 0) return r.capture_result;
    const int n = r.capture_written >= 0 ? r.capture_written : count;
    // The cast drops the fraction: at gain 0.5, 3 becomes 1 and -3 becomes -1. A capture_written
    // above count would read past the count input samples.
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(in[i] * r.gain);
    *out_count = static_cast<uint32_t>(n);
    return 0;
  }
  static int SetLog(VantorApLogSink) {
    Get().calls.push_back("log");
    return 0;
  }
  static int Destroy(VantorAPHandle*) {
    Get().calls.push_back("destroy");
    return 0;
  }
};

// Installs the recorder for the life of the scope.
class ScopedVoiceRecorder {
 public:
  // Resetting first also re-arms the log install, so a scope can record its own log call. Scopes
  // must not nest: the inner destructor puts the real functions back while the outer scope is
  // still open.
  ScopedVoiceRecorder() {
    ConfVoiceResetForTesting();
    VoiceRecorder& r = VoiceRecorder::Get();
    r.calls.clear();
    r.capture_result = 0;
    r.capture_written = -1;
    ConfVoiceApi& api = ConfVoice();
    api.create = &VoiceRecorder::Create;
    api.init = &VoiceRecorder::Init;
    api.set_param = &VoiceRecorder::SetParam;
    api.process_render = &VoiceRecorder::Render;
    api.process_capture = &VoiceRecorder::Capture;
    api.set_log_callback = &VoiceRecorder::SetLog;
    api.destroy = &VoiceRecorder::Destroy;
  }
  ~ScopedVoiceRecorder() { ConfVoiceResetForTesting(); }
  std::vector<std::string>& calls() { return VoiceRecorder::Get().calls; }
};

}  // namespace conf_test
