// The encoder beside libx264 through the ffmpeg CLI in the same run, one thread each.
//
// Real content: a 720p and a 1080p clip of a photograph that the ffmpeg CLI pans and zooms over
// and covers with changing grain (camera-like: detail, motion and sensor noise), 300 and 150
// frames at 30 frames a second. Each is coded by this encoder in a recording's configuration
// under bitrate rate control and by x264 `ultrafast` and `superfast` with their assembly off
// (portable against portable) at 2 and 4 Mb/s, and at 720p also at the recorder's default rate
// (6.2 Mb/s); the three coders run one after another at each rate. PSNR is measured the same way
// for all (ffmpeg decodes each stream and compares it with the input). Counters per rate: our
// frames per second and our speed over each x264 preset, luma PSNR and bit rate; the pictures
// per CPU-second of the encoding thread; the two-point BD-PSNR (ours less x264's, in dB) over
// 2 and 4 Mb/s against each preset (and over 4 Mb/s and the default rate against superfast);
// then the same BD-PSNR with both at two fixed QPs and one IDR, which leaves out rate control and
// shows what the coding tools give (once as x264 runs a fixed QP, with its I and B pictures
// offset, once with every picture at the one QP).
//
// The share of the encode's instructions spent in function-table entries that have a NEON form:
// callgrind runs this binary on a few 720p frames in the recording configuration (only
// EncodeFrame is counted); summed are the own instructions of every portable entry whose NEON
// twin exists in h264enc/dsp and of the file-local helpers of the files that hold them (own
// costs, since entries call one another). From the same profile, the share of each stage.
//
// Also, on testsrc2: the thread pool's speed-up with four slices and rate control at 2 Mb/s; and on
// the moving photograph the recording configuration (portrait 720x1280, 30 frames a second, 2 Mb/s,
// one thread) with its three rate figures.
#include <benchmark/benchmark.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/svc_coding_param.h"

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 300;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;

double ThreadCpuNow() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double Now() {
  struct timeval t;
  gettimeofday(&t, nullptr);
  return t.tv_sec + t.tv_usec / 1e6;
}

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A photograph that Debian ships (lomiri-wallpapers-20.04, which scripts/setup.sh installs): a
// bird on a tree trunk, bark in focus and a soft background.
constexpr const char* kPhotograph = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";

// The ffmpeg filter that makes camera-like pictures of w x h at 30 a second from the photograph
// (the recorder benchmark makes its file source with the same one): cut to the picture's aspect,
// scaled to one and a half times its width, a window panned and zoomed over it (1.05x to 1.35x)
// and noise that changes every frame.
std::string CameraLikeFilter(int w, int h) {
  const std::string W = std::to_string(w), H = std::to_string(h);
  return "crop='min(iw,ih*" + W + "/" + H + ")':'min(ih,iw*" + H + "/" + W + ")',scale=" + std::to_string(w * 3 / 2) +
         ":-2,zoompan=z='1.2+0.15*sin(on/70)':x='(iw-iw/zoom)/2*(1+0.8*sin(on/60))':"
         "y='(ih-ih/zoom)/2*(1+0.8*sin(on/85))':d=1:s=" + W + "x" + H + ":fps=30,noise=alls=6:allf=t";
}

// Raw 4:2:0 frames in dir/in.yuv: testsrc2, or with bPhoto the moving photograph.
struct Input {
  explicit Input(int w = kW, int h = kH, bool bPhoto = false, int iFrameCount = kFrames)
      : iW(w), iH(h), iFrames(iFrameCount) {
    int iStatus = 0;
    const std::string d = dir.Path();
    if (bPhoto) {
      // A photograph cut to the picture's shape, a window wandering and zooming over it as a hand
      // would, and grain that changes every frame as a sensor's does.
      h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -loop 1 -framerate 30 -i '" +
                                   std::string(kPhotograph) + "' -vf \"" + CameraLikeFilter(w, h) + "\" -frames:v " +
                                   std::to_string(iFrames) + " -pix_fmt yuv420p -f rawvideo -y '" + d + "/in.yuv' 2>&1",
                               &iStatus);
    } else {
      h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + Size(w, h) +
                                   ":rate=30 -frames:v " + std::to_string(iFrames) +
                                   " -pix_fmt yuv420p -f rawvideo -y '" + d + "/in.yuv' 2>&1",
                               &iStatus);
    }
    FILE* f = fopen((d + "/in.yuv").c_str(), "rb");
    if (f != nullptr) {
      a.resize(FrameBytes() * iFrames);
      a.resize(fread(a.data(), 1, a.size(), f));
      fclose(f);
    }
  }
  size_t FrameBytes() const { return static_cast<size_t>(iW) * iH * 3 / 2; }
  bool Ok() const { return a.size() == FrameBytes() * iFrames; }
  int iW, iH, iFrames;
  h264enc_test::TempDir dir;
  std::vector<uint8_t> a;
};

struct Run {
  double dSeconds = 0;
  double dCpuSeconds = 0;  // of the encoding thread (ours only)
  double dPsnrY = 0;
  double dKbps = 0;
};

// Luma PSNR of a stream against the input as ffmpeg finds it (of the mean squared error over
// all frames); decoded to raw pictures first, so both inputs of the filter share one time base.
double StreamPsnr(const Input& in, const std::string& sStream) {
  const std::string d = in.dir.Path();
  int iStatus = 0;
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sStream +
                               "' -f rawvideo -pix_fmt yuv420p -y '" + d + "/dec.yuv' 2>&1",
                           &iStatus);
  const std::string sSize = Size(in.iW, in.iH);
  const std::string sOut = h264enc_test::RunCommand(
      "ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv420p -s " + sSize + " -i '" + d +
          "/dec.yuv' -f rawvideo -pix_fmt yuv420p -s " + sSize + " -i '" + d +
          "/in.yuv' -lavfi psnr -f null - 2>&1 | grep -o 'PSNR y:[0-9.]*' | tail -1",
      &iStatus);
  remove((d + "/dec.yuv").c_str());
  return sOut.size() > 7 ? atof(sOut.c_str() + 7) : 0;
}

double FileKbps(const std::string& sPath, int iFrames) {
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f == nullptr) return 0;
  fseek(f, 0, SEEK_END);
  const double k = ftell(f) * 8.0 * 30 / iFrames / 1000;
  fclose(f);
  return k;
}

// What the video encoder plugin gives this encoder for a recording or a transcode
// (encoder/video/soft_h264_encoder.cc, FillRecording): CABAC, complexity 1, one reference, Main
// profile (so no 8x8 transform), and no adaptive quantisation, denoising, background or scene
// change detection.
void UseRecordingConfiguration(h264enc::SEncodingParamExt* e) {
  e->iEntropyCodingModeFlag = 1;
  e->iComplexityMode = 1;
  e->iNumRefFrame = 1;
  e->bEnableAdaptiveQuant = false;
  e->bEnableDenoise = false;
  e->bEnableBackgroundDetection = false;
  e->bEnableSceneChangeDetect = false;
  e->sSpatialLayers[0].uiProfileIdc = 77;
  e->sSpatialLayers[0].uiLevelIdc = 41;
}

// Our encoder over the first iFrames frames at iQp, or under rate control at iBitrate; with
// uiSlices fixed slices on iThreads threads. With sStream the stream is written there and its
// PSNR measured by ffmpeg; otherwise the encoder's own PSNR is reported. With bRecording the
// configuration is a recording's; fTune then changes the parameters last. With pFrameBytes each
// input frame's bytes are kept there (-1 for a skipped frame).
using Tune = std::function<void(h264enc::SEncodingParamExt*)>;
Run Encode(const Input& in, int iQp, int iFrames, int iRcMode = h264enc::RC_DISABLED_MODE, int iThreads = 1,
           uint32_t uiSlices = 1, int iComplexity = -1, int iBitrate = 2000000, const std::string& sStream = "",
           bool bRecording = false, const Tune& fTune = nullptr, std::vector<int32_t>* pFrameBytes = nullptr) {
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
  if (!sStream.empty()) {
    // PSNR over every input frame, and the whole QP range (as a recording has), so the rate
    // lands on the target as x264's does.
    e.bEnableFrameSkip = false;
    e.iMinQp = 1;
    e.iMaxQp = 51;
  }
  e.bCalcPSNR = true;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = iW;
  e.sSpatialLayers[0].iVideoHeight = iH;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iDLayerQp = iQp;
  e.sSpatialLayers[0].iSpatialBitrate = iBitrate;
  e.iTargetBitrate = iBitrate;
  if (bRecording) UseRecordingConfiguration(&e);
  if (fTune) fTune(&e);
  if (p->InitializeExt(&e) != 0) {
    h264enc::DestroyH264Encoder(p);
    return r;
  }
  FILE* pOut = sStream.empty() ? nullptr : fopen(sStream.c_str(), "wb");
  int64_t iBytes = 0;
  double dMse = 0;
  int iCoded = 0;
  double dSeconds = 0, dCpu = 0;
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
    const double t0 = Now(), c0 = ThreadCpuNow();
    const int32_t iRet = p->EncodeFrame(&s, &sInfo);
    dSeconds += Now() - t0;
    dCpu += ThreadCpuNow() - c0;
    if (pFrameBytes != nullptr) {
      pFrameBytes->push_back(iRet != 0 || sInfo.eFrameCodingType == h264enc::videoFrameTypeSkipped ? -1 : sInfo.iFrameBytes);
    }
    if (iRet != 0) continue;
    iBytes += sInfo.iFrameBytes;
    if (sInfo.eFrameCodingType == h264enc::videoFrameTypeSkipped) continue;
    dMse += pow(10.0, -sInfo.fPsnrY / 10.0);
    ++iCoded;
    if (pOut != nullptr) {
      for (int l = 0; l < sInfo.iLayerNum; ++l) {
        const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
        int32_t n = 0;
        for (int k = 0; k < sLayer.iNalCount; ++k) n += sLayer.pNalLengthInByte[k];
        fwrite(sLayer.pBsBuf, 1, static_cast<size_t>(n), pOut);
      }
    }
  }
  r.dSeconds = dSeconds;
  r.dCpuSeconds = dCpu;
  h264enc::DestroyH264Encoder(p);
  r.dKbps = iBytes * 8.0 * 30 / iFrames / 1000;
  if (pOut != nullptr) {
    fclose(pOut);
    r.dPsnrY = StreamPsnr(in, sStream);
  } else {
    r.dPsnrY = iCoded > 0 ? -10.0 * log10(dMse / iCoded) : 0;
  }
  return r;
}

// libx264 through the ffmpeg CLI on one thread: a preset at a bitrate (or, with iQp >= 0, at that
// QP), with extra x264 options.
Run X264(const Input& in, const char* pPreset, int iBitrate = 2000000, const char* pParams = "", int iQp = -1) {
  Run r;
  const std::string d = in.dir.Path();
  int iStatus = 0;
  const std::string sStream = d + "/x264.264";
  const double t0 = Now();
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f rawvideo -pix_fmt yuv420p "
                           "-s " + Size(in.iW, in.iH) + " -r 30 -i '" + d + "/in.yuv' -frames:v " +
                           std::to_string(in.iFrames) + " -c:v libx264 -preset " + pPreset +
                           " -threads 1 -x264-params threads=1:lookahead-threads=1" + pParams +
                           (iQp >= 0 ? " -qp " + std::to_string(iQp) : " -b:v " + std::to_string(iBitrate)) +
                           " -y '" + sStream + "' 2>&1",
                           &iStatus);
  r.dSeconds = Now() - t0;
  r.dPsnrY = StreamPsnr(in, sStream);
  r.dKbps = FileKbps(sStream, in.iFrames);
  return r;
}

// Two-point BD-PSNR: each coder's PSNR is a line in the logarithm of the rate; the mean gap of
// the two lines over the rates both cover is the gap at the middle of that range.
double BdPsnr(const Run& a1, const Run& a2, const Run& b1, const Run& b2) {
  auto At = [](const Run& p, const Run& q, double x) {
    const double x1 = log10(p.dKbps), x2 = log10(q.dKbps);
    if (fabs(x2 - x1) < 1e-9) return p.dPsnrY;
    return p.dPsnrY + (q.dPsnrY - p.dPsnrY) * (x - x1) / (x2 - x1);
  };
  const double lo = fmax(fmin(log10(a1.dKbps), log10(a2.dKbps)), fmin(log10(b1.dKbps), log10(b2.dKbps)));
  const double hi = fmin(fmax(log10(a1.dKbps), log10(a2.dKbps)), fmax(log10(b1.dKbps), log10(b2.dKbps)));
  const double m = (lo + hi) / 2;
  return At(a1, a2, m) - At(b1, b2, m);
}

// iQpLow and iQpLow + 6: the fixed QPs, chosen so that both coders' rates overlap near 2-4 Mb/s.
// With iDefaultRate also that rate (the recorder's default for the size). At each rate the three
// coders run one after another, so a change of the machine's load falls on all of them alike.
void RealContentBesideX264(benchmark::State& state, int w, int h, int iFrames, int iQpLow, int iDefaultRate = 0) {
  // Made once per size and removed with its directory when the program ends.
  static std::unique_ptr<Input> pIn[2];
  std::unique_ptr<Input>& in = pIn[h > 720 ? 1 : 0];
  if (access(kPhotograph, R_OK) != 0) {
    state.SkipWithError("no photograph: install lomiri-wallpapers-20.04 (scripts/setup.sh)");
    return;
  }
  if (in == nullptr) in = std::make_unique<Input>(w, h, true, iFrames);
  if (!in->Ok()) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  const std::string d = in->dir.Path();
  std::vector<int> aiRates = {2000000, 4000000};
  if (iDefaultRate > 0) aiRates.push_back(iDefaultRate);
  const size_t n = aiRates.size();
  std::vector<Run> aOurs(n), aUltra(n), aSuper(n);
  // The coding tools alone: both at two fixed QPs, one IDR each, no rate control. x264's fixed QP
  // still gives its I and B pictures their own offsets; a second x264 run takes them away.
  Run oursQ[2], xQ[2], xQEqual[2];
  const int aiQp[2] = {iQpLow, iQpLow + 6};
  for (auto _ : state) {
    double dSeconds = 0;
    for (size_t k = 0; k < n; ++k) {
      aOurs[k] = Encode(*in, 26, iFrames, h264enc::RC_BITRATE_MODE, 1, 1, -1, aiRates[k], d + "/ours.264", true);
      aUltra[k] = X264(*in, "ultrafast", aiRates[k], ":asm=0");
      aSuper[k] = X264(*in, "superfast", aiRates[k], ":asm=0");
      dSeconds += aOurs[k].dSeconds;
    }
    state.SetIterationTime(dSeconds);
    for (int k = 0; k < 2; ++k) {
      oursQ[k] = Encode(*in, aiQp[k], iFrames, h264enc::RC_DISABLED_MODE, 1, 1, -1, 2000000, d + "/ours.264", true);
      xQ[k] = X264(*in, "superfast", 0, ":asm=0:keyint=infinite:scenecut=0", aiQp[k]);
      xQEqual[k] = X264(*in, "superfast", 0, ":asm=0:keyint=infinite:scenecut=0:ipratio=1:pbratio=1", aiQp[k]);
    }
  }
  double dCpu = 0;
  for (size_t k = 0; k < n; ++k) {
    const std::string m = "_" + std::to_string(aiRates[k] / 100000 / 10) +
                          (aiRates[k] % 1000000 != 0 ? "M" + std::to_string(aiRates[k] / 100000 % 10) : "M");
    state.counters["fps" + m] = iFrames / aOurs[k].dSeconds;
    state.counters["speed_vs_ultrafast_asm0" + m] = aUltra[k].dSeconds / aOurs[k].dSeconds;
    state.counters["speed_vs_superfast_asm0" + m] = aSuper[k].dSeconds / aOurs[k].dSeconds;
    state.counters["psnr_y" + m] = aOurs[k].dPsnrY;
    state.counters["kbps" + m] = aOurs[k].dKbps;
    state.counters["x264_ultrafast_psnr_y" + m] = aUltra[k].dPsnrY;
    state.counters["x264_superfast_psnr_y" + m] = aSuper[k].dPsnrY;
    state.counters["x264_superfast_kbps" + m] = aSuper[k].dKbps;
    dCpu += aOurs[k].dCpuSeconds;
  }
  // Pictures per CPU-second of the encoding thread, over all the rate-controlled runs.
  state.counters["pictures_per_thread_cpu_s"] = iFrames * static_cast<double>(n) / dCpu;
  state.counters["bd_psnr_vs_superfast_asm0_db"] = BdPsnr(aOurs[0], aOurs[1], aSuper[0], aSuper[1]);
  state.counters["bd_psnr_vs_ultrafast_asm0_db"] = BdPsnr(aOurs[0], aOurs[1], aUltra[0], aUltra[1]);
  if (n > 2) state.counters["bd_psnr_4M_default_vs_superfast_asm0_db"] = BdPsnr(aOurs[1], aOurs[2], aSuper[1], aSuper[2]);
  for (int k = 0; k < 2; ++k) {
    const std::string q = "_qp" + std::to_string(aiQp[k]);
    state.counters["psnr_y" + q] = oursQ[k].dPsnrY;
    state.counters["kbps" + q] = oursQ[k].dKbps;
    state.counters["x264_psnr_y" + q] = xQ[k].dPsnrY;
    state.counters["x264_kbps" + q] = xQ[k].dKbps;
  }
  // Of the rate-controlled gap, what the coding tools leave at fixed QPs; the rest is how the
  // two rate controls share the bits among pictures and macroblocks.
  state.counters["bd_psnr_fixed_qp_db"] = BdPsnr(oursQ[0], oursQ[1], xQ[0], xQ[1]);
  state.counters["bd_psnr_fixed_equal_qp_db"] = BdPsnr(oursQ[0], oursQ[1], xQEqual[0], xQEqual[1]);
}

// The recorder's default rate for 1280x720 (quality 1).
constexpr int kRecorderDefaultRate720p = 6200000;

void BM_RealContent720pBesideX264(benchmark::State& state) { RealContentBesideX264(state, 1280, 720, 300, 30, kRecorderDefaultRate720p); }
BENCHMARK(BM_RealContent720pBesideX264)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RealContent1080pBesideX264(benchmark::State& state) { RealContentBesideX264(state, 1920, 1080, 150, 34); }
BENCHMARK(BM_RealContent1080pBesideX264)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What callgrind runs: a few 720p frames of the input named by the environment, coded at 2 Mb/s
// (or PXNE_PROFILE_BITRATE bits a second) in the recording configuration; with
// PXNE_PROFILE_STREAM the stream is written there (to compare streams before and after a change
// that should leave them alone).
// Without that variable it does nothing.
void BM_ProfileSubject(benchmark::State& state) {
  const char* pPath = getenv("PXNE_PROFILE_INPUT");
  for (auto _ : state) {
    if (pPath == nullptr) continue;
    Input in(0, 0);
    in.iW = kW;
    in.iH = kH;
    FILE* f = fopen(pPath, "rb");
    if (f == nullptr) continue;
    in.a.resize(in.FrameBytes() * kFrames);
    in.a.resize(fread(in.a.data(), 1, in.a.size(), f));
    fclose(f);
    in.iFrames = static_cast<int>(in.a.size() / in.FrameBytes());
    if (in.iFrames > 0) {
      const char* pStream = getenv("PXNE_PROFILE_STREAM");
      const char* pRate = getenv("PXNE_PROFILE_BITRATE");
      const int iRate = pRate != nullptr && atoi(pRate) > 0 ? atoi(pRate) : 2000000;
      Encode(in, 26, in.iFrames, h264enc::RC_BITRATE_MODE, 1, 1, -1, iRate, pStream != nullptr ? pStream : "", true,
             [](h264enc::SEncodingParamExt* e) { e->bEnableFrameSkip = false; });
    }
  }
}
BENCHMARK(BM_ProfileSubject)->Iterations(1);

// The portable functions whose NEON twins this tree has: for every XNeon defined in a NEON
// source of h264enc/dsp or h264enc/analysis, the name XC; the analysis kernels that keep a bare
// name for their portable form (the screen-feature entries: SumOf8x8Block beside
// SumOf8x8BlockNeon) count under that name too.
std::vector<std::string> PortableFormsWithNeonTwins() {
  std::string sDir = __FILE__;
  sDir = sDir.substr(0, sDir.rfind('/'));
  sDir = sDir.substr(0, sDir.rfind('/'));
  std::vector<std::string> a;
  for (const char* pSub : {"dsp", "analysis"}) {
    const bool bBareToo = std::string(pSub) == "analysis";
    int iStatus = 0;
    const std::string s = h264enc_test::RunCommand(
        "cat '" + sDir + "/" + pSub + "'/*_neon.cc | grep -o '[A-Za-z0-9_]*Neon\\b' | sort -u", &iStatus);
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find('\n', i);
      if (j == std::string::npos) j = s.size();
      std::string n = s.substr(i, j - i);
      if (n.size() > 4) {
        a.push_back(n.substr(0, n.size() - 4) + "C");
        if (bBareToo) a.push_back(n.substr(0, n.size() - 4));
      }
      i = j + 1;
    }
  }
  return a;
}

// The bare name of a callgrind function: no namespace, template arguments or parameters.
std::string BareName(std::string f) {
  const size_t p = f.find('(');
  if (p != std::string::npos) f = f.substr(0, p);
  const size_t t = f.find('<');
  if (t != std::string::npos) f = f.substr(0, t);
  const size_t c = f.rfind("::");
  if (c != std::string::npos) f = f.substr(c + 2);
  return f;
}

// The stages of a P picture's macroblocks, each by the function that runs it (inclusive costs,
// so a stage's callees count in it; the stages do not nest in one another). "other" is the rest:
// I pictures, rate control, picture set-up and what the stages leave out.
struct Stage {
  const char* pName;
  std::vector<std::string> aFunctions;
};
const std::vector<Stage>& Stages() {
  static const std::vector<Stage> a = {
      {"intra_decision_in_p", {"MdFirstIntra"}},
      {"integer_motion_search", {"SearchBlock"}},
      {"fractional_refine", {"RefineFractionalMv"}},
      // The chosen vectors' luma comes from the refinement; what stays is the skip candidate's
      // luma and every chroma prediction, whose callers are inlined into the macroblock coder.
      {"inter_prediction", {"LumaMcC", "ChromaMcC"}},
      {"inter_residual", {"QuantiseInter"}},  // luma, and chroma through EncodeChromaPlane
      {"skip_tests", {"TryLumaSkip", "TryChromaSkip"}},
      {"cabac_syntax", {"WriteMbCabac"}},
      {"deblocking", {"DeblockPictureMbs"}},
  };
  return a;
}

// Percent of the total per stage from callgrind_annotate's inclusive listing; each function is
// taken at its first (largest) line.
std::vector<std::pair<std::string, double>> StageShares(const std::string& sOut, double dTotal) {
  std::vector<std::pair<std::string, double>> a;
  if (dTotal <= 0) return a;
  std::vector<std::string> aSeen;
  std::vector<double> aSum(Stages().size(), 0);
  size_t i = 0;
  while (i < sOut.size()) {
    size_t j = sOut.find('\n', i);
    if (j == std::string::npos) j = sOut.size();
    const std::string sLine = sOut.substr(i, j - i);
    i = j + 1;
    std::string sNum;
    size_t k = 0;
    while (k < sLine.size() && sLine[k] == ' ') ++k;
    while (k < sLine.size() && (isdigit(static_cast<unsigned char>(sLine[k])) || sLine[k] == ',')) {
      if (sLine[k] != ',') sNum += sLine[k];
      ++k;
    }
    const size_t p0 = sLine.find(")  ", k);
    const size_t c = p0 == std::string::npos ? std::string::npos : sLine.find(':', p0);
    if (sNum.empty() || c == std::string::npos) continue;
    std::string sFunc = sLine.substr(c + 1);
    const size_t o = sFunc.rfind(" [");
    if (o != std::string::npos) sFunc = sFunc.substr(0, o);
    const std::string n = BareName(sFunc);
    bool bSeen = false;
    for (const std::string& t : aSeen) bSeen = bSeen || t == n;
    if (bSeen) continue;
    for (size_t s = 0; s < Stages().size(); ++s) {
      for (const std::string& f : Stages()[s].aFunctions) {
        if (f == n) {
          aSum[s] += atof(sNum.c_str());
          aSeen.push_back(n);
        }
      }
    }
  }
  double dStages = 0;
  for (size_t s = 0; s < Stages().size(); ++s) {
    a.emplace_back(Stages()[s].pName, 100.0 * aSum[s] / dTotal);
    dStages += aSum[s];
  }
  a.emplace_back("other", 100.0 * (dTotal - dStages) / dTotal);
  return a;
}

// Also where the encode's instructions go by stage (percent of the total, from the same profile).
void BM_NeonShareOfEncode(benchmark::State& state) {
  static Input in(kW, kH, true, 20);
  if (!in.Ok()) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  const std::string d = in.dir.Path();
  double dShare = 0, dTotal = 0;
  std::vector<std::pair<std::string, double>> aStages;
  for (auto _ : state) {
    int iStatus = 0;
    h264enc_test::RunCommand("PXNE_PROFILE_INPUT='" + d + "/in.yuv' valgrind --tool=callgrind --callgrind-out-file='" +
                                 d + "/cg.out' '--toggle-collect=h264enc::CKestH264SVCEncoder::EncodeFrame(*' "
                                 "/proc/" + std::to_string(getpid()) + "/exe --benchmark_filter=BM_ProfileSubject "
                                 "> /dev/null 2>&1",
                             &iStatus);
    if (iStatus != 0) {
      state.SkipWithError("valgrind --tool=callgrind did not run");
      return;
    }
    const std::string sOut =
        h264enc_test::RunCommand("callgrind_annotate --auto=no --threshold=100 '" + d + "/cg.out' 2>/dev/null", &iStatus);
    const std::vector<std::string> aTwins = PortableFormsWithNeonTwins();
    // Each function's own cost, its source file and whether it is a portable twin.
    struct Row {
      double v;
      std::string sFile, sFunc;
      bool bTwin;
    };
    std::vector<Row> aRows;
    size_t i = 0;
    while (i < sOut.size()) {
      size_t j = sOut.find('\n', i);
      if (j == std::string::npos) j = sOut.size();
      const std::string sLine = sOut.substr(i, j - i);
      i = j + 1;
      // "  1,234,567 (12.34%)  file:function [object]", or the total line "... PROGRAM TOTALS".
      std::string sNum;
      size_t k = 0;
      while (k < sLine.size() && sLine[k] == ' ') ++k;
      while (k < sLine.size() && (isdigit(static_cast<unsigned char>(sLine[k])) || sLine[k] == ',')) {
        if (sLine[k] != ',') sNum += sLine[k];
        ++k;
      }
      if (sNum.empty()) continue;
      const double v = atof(sNum.c_str());
      if (sLine.find("PROGRAM TOTALS") != std::string::npos) {
        dTotal = v;
        continue;
      }
      const size_t p0 = sLine.find(")  ", k);
      const size_t c = p0 == std::string::npos ? std::string::npos : sLine.find(':', p0);
      if (c == std::string::npos) continue;
      Row r;
      r.v = v;
      r.sFile = sLine.substr(p0 + 3, c - p0 - 3);
      r.sFunc = sLine.substr(c + 1);
      const size_t o = r.sFunc.rfind(" [");
      if (o != std::string::npos) r.sFunc = r.sFunc.substr(0, o);
      const std::string n = BareName(r.sFunc);
      r.bTwin = false;
      for (const std::string& t : aTwins) r.bTwin = r.bTwin || t == n;
      aRows.push_back(r);
    }
    // The twins, and the file-local helpers (not inlined) of the files that hold them.
    std::vector<std::string> aFiles;
    for (const Row& r : aRows) {
      if (r.bTwin) aFiles.push_back(r.sFile);
    }
    double dNeon = 0;
    for (const Row& r : aRows) {
      bool bHelper = false;
      if (!r.bTwin && r.sFunc.find("(anonymous namespace)") != std::string::npos) {
        for (const std::string& f : aFiles) bHelper = bHelper || f == r.sFile;
      }
      if (r.bTwin || bHelper) dNeon += r.v;
    }
    dShare = dTotal > 0 ? dNeon / dTotal : 0;
    // Where the time goes by stage: the inclusive costs of the stages' entry functions.
    const std::string sIncl = h264enc_test::RunCommand(
        "callgrind_annotate --inclusive=yes --auto=no --threshold=100 '" + d + "/cg.out' 2>/dev/null", &iStatus);
    aStages = StageShares(sIncl, dTotal);
  }
  for (const auto& st : aStages) state.counters["stage_" + st.first + "_percent"] = st.second;
  state.counters["encode_instructions"] = dTotal;
  state.counters["neon_entry_share"] = dShare;
}
BENCHMARK(BM_NeonShareOfEncode)->Iterations(1)->Unit(benchmark::kSecond);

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

// The recording configuration: 720x1280 portrait, 30 frames per second, 2 Mb/s under bitrate rate
// control, one thread, on the moving photograph (camera-like: detail, motion and grain). What the
// recorder gives the encoder besides the plugin's fill: a maximum bitrate of 1.2 times the target,
// a key frame every 9 s (its default GOP of 250 frames rounded up to whole seconds), the whole QP
// range, and frame skip off (a second run has it on). On this machine the kernels are the
// portable forms. Counters beside speed and quality: the total rate in percent of the target, the
// highest rate of any one-second window over the target, and the share of skipped pictures; the
// first two also for x264 superfast (assembly off) at the same rates.
constexpr int kRecordingBitrate = 2000000;
constexpr int kRecordingMaxBitrate = kRecordingBitrate / 5 * 6;
constexpr int kRecordingIntraPeriod = 9 * 30;

struct RateFigures {
  double dTotalPercent = 0;  // of the target
  double dPeak = 0;          // highest one-second window over the target
  double dSkippedPercent = 0;
};

// From each input frame's bytes (-1 for a skipped frame) at 30 frames a second.
RateFigures Figures(const std::vector<int32_t>& aiBytes, int iBitrate) {
  RateFigures f;
  int64_t iTotal = 0, iWindow = 0, iPeak = 0;
  int iSkipped = 0;
  auto Bits = [&](size_t i) { return aiBytes[i] > 0 ? aiBytes[i] * 8LL : 0LL; };
  for (size_t i = 0; i < aiBytes.size(); ++i) {
    iSkipped += aiBytes[i] < 0 ? 1 : 0;
    iTotal += Bits(i);
    iWindow += Bits(i);
    if (i >= 30) iWindow -= Bits(i - 30);
    if (i >= 29 && iWindow > iPeak) iPeak = iWindow;
  }
  if (aiBytes.empty()) return f;
  const double dSeconds = static_cast<double>(aiBytes.size()) / 30.0;
  f.dTotalPercent = 100.0 * static_cast<double>(iTotal) / dSeconds / iBitrate;
  f.dPeak = static_cast<double>(iPeak) / iBitrate;
  f.dSkippedPercent = 100.0 * iSkipped / static_cast<double>(aiBytes.size());
  return f;
}

// The bytes of each packet of a stream, as ffprobe finds them.
std::vector<int32_t> PacketBytes(const std::string& sStream) {
  int iStatus = 0;
  const std::string sOut = h264enc_test::RunCommand(
      "ffprobe -v error -show_entries packet=size -of csv=p=0 '" + sStream + "' 2>/dev/null", &iStatus);
  std::vector<int32_t> a;
  const char* c = sOut.c_str();
  while (*c != 0) {
    char* pEnd = nullptr;
    const long v = strtol(c, &pEnd, 10);
    if (pEnd == c) {
      ++c;
      continue;
    }
    a.push_back(static_cast<int32_t>(v));
    c = pEnd;
  }
  return a;
}

void RecordingConfiguration(benchmark::State& state, bool bFrameSkip) {
  static std::unique_ptr<Input> pIn;
  if (pIn == nullptr) pIn = std::make_unique<Input>(720, 1280, true, kFrames);
  const Input& in = *pIn;
  if (!in.Ok()) {
    state.SkipWithError("could not make the input with the ffmpeg CLI");
    return;
  }
  const Tune fTune = [bFrameSkip](h264enc::SEncodingParamExt* e) {
    e->uiIntraPeriod = kRecordingIntraPeriod;
    e->iMaxBitrate = e->sSpatialLayers[0].iMaxSpatialBitrate = kRecordingMaxBitrate;
    e->bEnableFrameSkip = bFrameSkip;
    e->iMinQp = 1;
    e->iMaxQp = 51;
  };
  Run ours;
  std::vector<int32_t> aiBytes, aiPeerBytes;
  for (auto _ : state) {
    aiBytes.clear();
    ours = Encode(in, 26, kFrames, h264enc::RC_BITRATE_MODE, 1, 1, 1, kRecordingBitrate, "", true, fTune, &aiBytes);
    state.SetIterationTime(ours.dSeconds);
    if (!bFrameSkip) {
      // The peer on the same frames: the same key-frame interval, and the maximum rate as its
      // buffer model (one second of the target).
      const std::string sParams = ":asm=0:keyint=" + std::to_string(kRecordingIntraPeriod) +
                                  ":vbv-maxrate=" + std::to_string(kRecordingMaxBitrate / 1000) +
                                  ":vbv-bufsize=" + std::to_string(kRecordingBitrate / 1000);
      X264(in, "superfast", kRecordingBitrate, sParams.c_str());
      aiPeerBytes = PacketBytes(in.dir.Path() + "/x264.264");
    }
  }
  const RateFigures f = Figures(aiBytes, kRecordingBitrate);
  state.counters["fps"] = kFrames / ours.dSeconds;
  state.counters["ms_per_frame"] = 1000.0 * ours.dSeconds / kFrames;
  state.counters["psnr_y"] = ours.dPsnrY;
  state.counters["kbps"] = ours.dKbps;
  state.counters["total_percent_of_target"] = f.dTotalPercent;
  state.counters["peak_1s_window_over_target"] = f.dPeak;
  state.counters["skipped_percent"] = f.dSkippedPercent;
  if (!aiPeerBytes.empty()) {
    const RateFigures x = Figures(aiPeerBytes, kRecordingBitrate);
    state.counters["x264_total_percent_of_target"] = x.dTotalPercent;
    state.counters["x264_peak_1s_window_over_target"] = x.dPeak;
  }
}

void BM_RecordingConfiguration720x1280(benchmark::State& state) { RecordingConfiguration(state, false); }
BENCHMARK(BM_RecordingConfiguration720x1280)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RecordingConfiguration720x1280FrameSkip(benchmark::State& state) { RecordingConfiguration(state, true); }
BENCHMARK(BM_RecordingConfiguration720x1280FrameSkip)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
