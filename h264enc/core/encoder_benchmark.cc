// 300 frames of 1280x720 testsrc2 through the encoder on one thread at the QP that gives about
// 2 Mb/s at 30 frames per second, beside libx264 (ultrafast and superfast, one thread, 2 Mb/s)
// through the ffmpeg CLI on the same input in the same run. Counters: frames per second, luma
// PSNR and bit rate of each, and our speed as a share of each peer's. Also the recording
// configuration: portrait 720x1280 at 30 frames per second, 2 Mb/s, one thread.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/svc_coding_param.h"

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 300;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;

double Now() {
  struct timeval t;
  gettimeofday(&t, nullptr);
  return t.tv_sec + t.tv_usec / 1e6;
}

struct Input {
  explicit Input(int w = kW, int h = kH) : iW(w), iH(h) {
    int iStatus = 0;
    h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" +
                             std::to_string(w) + "x" + std::to_string(h) + ":rate=30 "
                             "-frames:v 300 -pix_fmt yuv420p -f rawvideo -y '" + dir.Path() + "/in.yuv' 2>&1",
                             &iStatus);
    FILE* f = fopen((dir.Path() + "/in.yuv").c_str(), "rb");
    if (f != nullptr) {
      a.resize(FrameBytes() * kFrames);
      a.resize(fread(a.data(), 1, a.size(), f));
      fclose(f);
    }
  }
  size_t FrameBytes() const { return static_cast<size_t>(iW) * iH * 3 / 2; }
  int iW, iH;
  h264enc_test::TempDir dir;
  std::vector<uint8_t> a;
};

struct Run {
  double dSeconds = 0;
  double dPsnrY = 0;
  double dKbps = 0;
};

// Our encoder over the first iFrames frames at iQp, or under rate control at 2 Mb/s; with
// uiSlices fixed slices on iThreads threads.
Run Encode(const Input& in, int iQp, int iFrames, int iRcMode = h264enc::RC_DISABLED_MODE, int iThreads = 1,
           uint32_t uiSlices = 1, int iComplexity = -1) {
  const int iW = in.iW, iH = in.iH;
  const size_t iFrameBytes = in.FrameBytes();
  Run r;
  h264enc::CKestH264SVCEncoder* p = nullptr;
  if (h264enc::CreateH264Encoder(&p) != 0) return r;
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = iW;
  e.iPicHeight = iH;
  e.fMaxFrameRate = 30;
  e.iRCMode = iRcMode;
  e.uiIntraPeriod = 0;
  if (iComplexity >= 0) e.iComplexityMode = iComplexity;
  e.iMultipleThreadIdc = static_cast<uint16_t>(iThreads);
  e.bLoadBalancing = false;
  if (uiSlices > 1) {
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceNum = uiSlices;
  }
  e.bCalcPSNR = true;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = iW;
  e.sSpatialLayers[0].iVideoHeight = iH;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iDLayerQp = iQp;
  e.sSpatialLayers[0].iSpatialBitrate = 2000000;
  e.iTargetBitrate = 2000000;
  if (p->InitializeExt(&e) != 0) {
    h264enc::DestroyH264Encoder(p);
    return r;
  }
  int64_t iBytes = 0;
  double dMse = 0;
  const double t0 = Now();
  for (int i = 0; i < iFrames; ++i) {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = iW;
    s.iPicHeight = iH;
    s.iStride[0] = iW;
    s.iStride[1] = s.iStride[2] = iW / 2;
    uint8_t* b = const_cast<uint8_t*>(in.a.data()) + iFrameBytes * i;
    s.pData[0] = b;
    s.pData[1] = b + iW * iH;
    s.pData[2] = s.pData[1] + iW * iH / 4;
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    if (p->EncodeFrame(&s, &sInfo) != 0) continue;
    iBytes += sInfo.iFrameBytes;
    dMse += pow(10.0, -sInfo.fPsnrY / 10.0);
  }
  r.dSeconds = Now() - t0;
  h264enc::DestroyH264Encoder(p);
  r.dPsnrY = -10.0 * log10(dMse / iFrames);
  r.dKbps = iBytes * 8.0 * 30 / iFrames / 1000;
  return r;
}

Run X264(const Input& in, const char* pPreset) {
  Run r;
  const std::string d = in.dir.Path();
  int iStatus = 0;
  const double t0 = Now();
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f rawvideo -pix_fmt yuv420p "
                           "-s 1280x720 -r 30 -i '" + d + "/in.yuv' -c:v libx264 -preset " + pPreset +
                           " -threads 1 -x264-params threads=1:lookahead-threads=1 -b:v 2M -y '" + d +
                           "/x264.264' 2>&1",
                           &iStatus);
  r.dSeconds = Now() - t0;
  // Decoded to raw pictures first, so both inputs of the psnr filter share one time base.
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + d +
                               "/x264.264' -f rawvideo -pix_fmt yuv420p -y '" + d + "/x264.yuv' 2>&1",
                           &iStatus);
  const std::string sOut = h264enc_test::RunCommand(
      "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s 1280x720 -i '" + d +
          "/x264.yuv' -f rawvideo -pix_fmt yuv420p -s 1280x720 -i '" + d +
          "/in.yuv' -lavfi psnr -f null - 2>&1 | grep -o 'PSNR y:[0-9.]*' | tail -1",
      &iStatus);
  remove((d + "/x264.yuv").c_str());
  if (sOut.size() > 7) r.dPsnrY = atof(sOut.c_str() + 7);
  FILE* f = fopen((d + "/x264.264").c_str(), "rb");
  if (f != nullptr) {
    fseek(f, 0, SEEK_END);
    r.dKbps = ftell(f) * 8.0 * 30 / kFrames / 1000;
    fclose(f);
  }
  return r;
}

void BM_Encode720pBesideX264(benchmark::State& state) {
  static Input in;
  if (in.a.size() != kFrameBytes * kFrames) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  // The QP whose first 30 frames come closest to 2 Mb/s.
  int iQp = 30, iBest = 30;
  double dBestErr = 1e30;
  for (int lo = 10, hi = 51; lo <= hi;) {
    iQp = (lo + hi) / 2;
    const double k = Encode(in, iQp, 30).dKbps;
    if (fabs(k - 2000) < dBestErr) {
      dBestErr = fabs(k - 2000);
      iBest = iQp;
    }
    if (k > 2000) lo = iQp + 1; else hi = iQp - 1;
  }
  Run ours, ultrafast, superfast;
  for (auto _ : state) {
    ours = Encode(in, iBest, kFrames);
    state.SetIterationTime(ours.dSeconds);
    ultrafast = X264(in, "ultrafast");
    superfast = X264(in, "superfast");
  }
  state.counters["qp"] = iBest;
  state.counters["fps"] = kFrames / ours.dSeconds;
  state.counters["psnr_y"] = ours.dPsnrY;
  state.counters["kbps"] = ours.dKbps;
  state.counters["x264_ultrafast_fps"] = kFrames / ultrafast.dSeconds;
  state.counters["x264_ultrafast_psnr_y"] = ultrafast.dPsnrY;
  state.counters["x264_ultrafast_kbps"] = ultrafast.dKbps;
  state.counters["x264_superfast_fps"] = kFrames / superfast.dSeconds;
  state.counters["x264_superfast_psnr_y"] = superfast.dPsnrY;
  state.counters["x264_superfast_kbps"] = superfast.dKbps;
  state.counters["speed_vs_ultrafast"] = ultrafast.dSeconds / ours.dSeconds;
  state.counters["speed_vs_superfast"] = superfast.dSeconds / ours.dSeconds;
}
BENCHMARK(BM_Encode720pBesideX264)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same 300 frames under rate control at 2 Mb/s with the defaults' analysis: speed, quality
// and how far the rate lands from the target.
void BM_RateControl720pAt2Mbps(benchmark::State& state) {
  static Input in;
  if (in.a.size() != kFrameBytes * kFrames) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  Run ours;
  for (auto _ : state) {
    ours = Encode(in, 26, kFrames, h264enc::RC_BITRATE_MODE);
    state.SetIterationTime(ours.dSeconds);
  }
  state.counters["fps"] = kFrames / ours.dSeconds;
  state.counters["psnr_y"] = ours.dPsnrY;
  state.counters["kbps"] = ours.dKbps;
  state.counters["rate_error_percent"] = (ours.dKbps - 2000) / 20;
}
BENCHMARK(BM_RateControl720pAt2Mbps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Four fixed slices on 1, 2 and 4 threads at QP 28: the speed-up of the worker pool.
void BM_FourSlices720pOnThreads(benchmark::State& state) {
  static Input in;
  if (in.a.size() != kFrameBytes * kFrames) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  Run ours;
  for (auto _ : state) {
    ours = Encode(in, 28, kFrames, h264enc::RC_DISABLED_MODE, static_cast<int>(state.range(0)), 4);
    state.SetIterationTime(ours.dSeconds);
  }
  state.counters["fps"] = kFrames / ours.dSeconds;
  state.counters["psnr_y"] = ours.dPsnrY;
  state.counters["kbps"] = ours.dKbps;
}
BENCHMARK(BM_FourSlices720pOnThreads)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The recording configuration: 720x1280 portrait, 30 frames per second, complexity 1, 2 Mb/s
// under bitrate rate control, one thread. On this machine the kernels are the portable forms.
void BM_RecordingConfiguration720x1280(benchmark::State& state) {
  static Input in(720, 1280);
  if (in.a.size() != in.FrameBytes() * kFrames) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  Run ours;
  for (auto _ : state) {
    ours = Encode(in, 26, kFrames, h264enc::RC_BITRATE_MODE, 1, 1, 1);
    state.SetIterationTime(ours.dSeconds);
  }
  state.counters["fps"] = kFrames / ours.dSeconds;
  state.counters["ms_per_frame"] = 1000.0 * ours.dSeconds / kFrames;
  state.counters["psnr_y"] = ours.dPsnrY;
  state.counters["kbps"] = ours.dKbps;
}
BENCHMARK(BM_RecordingConfiguration720x1280)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
