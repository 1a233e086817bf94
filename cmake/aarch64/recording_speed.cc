// Time per picture of the recording configuration (720x1280 portrait, 30 frames per second,
// complexity 1, 2 Mb/s under bitrate control, one thread) with the NEON forms and with the
// portable forms only, for comparing the two under emulation. Reads I420 pictures from a file.
// Usage: recording_speed <in.yuv> <pictures>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"

namespace {

constexpr int kW = 720, kH = 1280;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds for the pictures; negative on failure.
double Encode(const std::vector<uint8_t>& a, int iFrames, long long* pBytes) {
  h264enc::CKestH264SVCEncoder* p = nullptr;
  if (h264enc::CreateH264Encoder(&p) != 0) return -1;
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = kW;
  e.iPicHeight = kH;
  e.fMaxFrameRate = 30;
  e.iRCMode = h264enc::RC_BITRATE_MODE;
  e.uiIntraPeriod = 0;
  e.iComplexityMode = 1;
  e.iMultipleThreadIdc = 1;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = kW;
  e.sSpatialLayers[0].iVideoHeight = kH;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iSpatialBitrate = 2000000;
  e.iTargetBitrate = 2000000;
  if (p->InitializeExt(&e) != 0) {
    h264enc::DestroyH264Encoder(p);
    return -1;
  }
  const size_t iFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;
  *pBytes = 0;
  const double t0 = Now();
  for (int i = 0; i < iFrames; ++i) {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = kW;
    s.iPicHeight = kH;
    s.iStride[0] = kW;
    s.iStride[1] = s.iStride[2] = kW / 2;
    uint8_t* b = const_cast<uint8_t*>(a.data()) + iFrameBytes * i;
    s.pData[0] = b;
    s.pData[1] = b + kW * kH;
    s.pData[2] = s.pData[1] + kW * kH / 4;
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    if (p->EncodeFrame(&s, &sInfo) != 0) {
      h264enc::DestroyH264Encoder(p);
      return -1;
    }
    *pBytes += sInfo.iFrameBytes;
  }
  const double d = Now() - t0;
  h264enc::DestroyH264Encoder(p);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <in.yuv> <pictures>\n", argv[0]);
    return 2;
  }
  const int iFrames = atoi(argv[2]);
  const size_t iFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;
  std::vector<uint8_t> a(iFrameBytes * (iFrames > 0 ? iFrames : 0));
  FILE* f = fopen(argv[1], "rb");
  if (f == nullptr || iFrames <= 0 || fread(a.data(), 1, a.size(), f) != a.size()) {
    fprintf(stderr, "cannot read %d pictures of %dx%d from %s\n", iFrames, kW, kH, argv[1]);
    if (f != nullptr) fclose(f);
    return 1;
  }
  fclose(f);
  long long iNeonBytes = 0, iPortableBytes = 0;
  const double dNeon = Encode(a, iFrames, &iNeonBytes);
  h264enc::SetCpuFeatureMask(~h264enc::kCpuFeatureNeon);
  const double dPortable = Encode(a, iFrames, &iPortableBytes);
  if (dNeon < 0 || dPortable < 0) {
    fprintf(stderr, "encoding failed\n");
    return 1;
  }
  printf("neon: %.2f ms/picture, %lld bytes\nportable: %.2f ms/picture, %lld bytes\nportable/neon: %.3f\n",
         1000 * dNeon / iFrames, iNeonBytes, 1000 * dPortable / iFrames, iPortableBytes, dPortable / dNeon);
  return 0;
}
