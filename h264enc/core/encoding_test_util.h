// Streams made by the encoder from sources the ffmpeg CLI generates, and their decoding by
// FFmpeg, for the tests that compare decoded pictures with the reconstruction dump.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc_test {

using h264enc::CKestH264SVCEncoder;
using h264enc::SEncodingParamExt;

struct EncoderDeleter {
  void operator()(CKestH264SVCEncoder* p) const { h264enc::DestroyH264Encoder(p); }
};
using EncoderPtr = std::unique_ptr<CKestH264SVCEncoder, EncoderDeleter>;

inline std::vector<uint8_t> ReadAll(const std::string& sPath) {
  std::vector<uint8_t> a;
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f == nullptr) return a;
  uint8_t aBuf[65536];
  size_t n = 0;
  while ((n = fread(aBuf, 1, sizeof(aBuf), f)) > 0) a.insert(a.end(), aBuf, aBuf + n);
  fclose(f);
  return a;
}

// Runs the body with the working directory inside the temporary directory (the dump is written
// to the working directory) and restores it after.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& sPath) {
    if (getcwd(aOld_, sizeof(aOld_)) == nullptr) aOld_[0] = 0;
    bOk_ = chdir(sPath.c_str()) == 0;
  }
  ~WorkingDirectory() {
    if (aOld_[0] != 0 && chdir(aOld_) != 0) {
    }
  }
  bool Ok() const { return bOk_; }

 private:
  char aOld_[4096];
  bool bOk_ = false;
};

// Sources are made at even sizes and cropped, so odd sizes keep their odd row and column.
inline std::string Source(const std::string& sKind, int32_t w, int32_t h) {
  const std::string sSize = std::to_string((w + 1) & ~1) + "x" + std::to_string((h + 1) & ~1);
  const std::string sCrop = ",format=yuv444p,crop=" + std::to_string(w) + ":" + std::to_string(h) +
                            ":0:0,format=yuv420p";
  if (sKind == "noise") {
    return "-f lavfi -i color=c=gray:size=" + sSize + ",noise=alls=100:allf=t" + sCrop;
  }
  return "-f lavfi -i " + sKind + "=size=" + sSize + sCrop;
}

// Coding settings of a test stream; the defaults make an all-intra stream without loop filter.
struct StreamOptions {
  uint32_t uiIntraPeriod = 1;
  int32_t iLoopFilterDisableIdc = 1;
  int32_t iSubPelRefine = 1;
  int32_t iMotionSearchMode = 1;
  int32_t iComplexityMode = 1;
  int32_t iEarlyIntraCheck = 0;
  // Rate control: off by default, the layer's QP then codes every picture.
  int32_t iRCMode = h264enc::RC_DISABLED_MODE;
  int32_t iBitrate = 2000000;
  int32_t iMaxBitrate = 0;  // 0: the defaults' maximum
  bool bEnableFrameSkip = true;
  int32_t iPaddingFlag = 0;
  // Encode dir/in.yuv as it stands instead of making it from the source.
  bool bKeepInput = false;
  int32_t iTimeStepMs = 33;
  int32_t iMinQp = 0;  // 0 and 0 or below let validation choose the range
  int32_t iMaxQp = 51;
  int32_t iEntropyCodingModeFlag = 0;
  bool bTrans8x8 = false;
  bool bTrellis = false;
  bool bSubPartitions = false;  // tuning switch 1: partitions below 8x8
  bool bSCCOpt = false;
  int32_t uiProfileIdc = 0;  // unset
  int32_t iTemporalLayerNum = 1;
  bool bPrefixNal = false;
  bool bEnableLongTermReference = false;
  bool bIsLosslessLink = false;
  uint32_t iLtrMarkPeriod = 30;
  // Called before picture i is encoded, to set options between pictures.
  std::function<void(CKestH264SVCEncoder*, int32_t)> fBeforePicture;
  LogCapture* pLog = nullptr;  // warnings and errors of the encoder, when given
  // Slices and threads: one slice on one thread unless set.
  int32_t iThreads = 1;
  uint32_t uiSliceMode = 0;
  uint32_t uiSliceNum = 1;
  uint32_t uiSliceSizeConstraint = 0;
  std::vector<uint32_t> aSliceMbNum;  // raster run lengths
  bool bLoadBalancing = false;
  // The iFailAllocation-th allocation while picture iFailPicture is coded fails (0: none).
  int32_t iFailPicture = -1;
  int32_t iFailAllocation = 0;
  int32_t iUsageType = 0;  // 1 screen content
  // The non-standard switches: sample adaptive offset, resolution-change coding.
  bool bEnableNsSao = false;
  bool bEnableRCC = false;
  bool bEnableIBC = false;
  bool bEnableSceneChangeDetect = true;
  bool bSceneChangeT0 = false;  // temporal-zero promotion
  // Pre-processing switches, on as in the defaults unless cleared.
  bool bEnableAdaptiveQuant = true;
  bool bEnableBackgroundDetection = true;
};

struct StreamResult {
  bool bOk = false;
  std::vector<float> aPsnrY, aPsnrU, aPsnrV;
  std::vector<int32_t> aResults;
  std::vector<int32_t> aFrameBytes;
  std::vector<int32_t> aFrameTypes;
  std::vector<bool> aLtrRecovery;
  std::vector<int32_t> aIdrPicIds;
  std::vector<h264enc::SFrameOutputInfo> aInfos;  // every picture's, failed ones too
  int32_t iWidth = 0, iHeight = 0;  // of the input
  int32_t iLayerWidth = 0, iLayerHeight = 0;  // as validation set them
  std::vector<int32_t> aNalBytes;  // every unit's reported length, start code included, in order
};

// Encodes iFrames pictures of the source into dir/out.264 with the reconstruction dump in
// dir/rec0.yuv.
inline StreamResult EncodeStream(const TempDir& sDir, const std::string& sKind, int32_t w, int32_t h,
                                 int32_t iQp, int32_t iFrames,
                                 const StreamOptions& o = StreamOptions()) {
  StreamResult r;
  r.iWidth = w;
  r.iHeight = h;
  int iStatus = 0;
  std::string sSource = Source(sKind, w, h);
  if (sKind == "pan" && !o.bKeepInput) {
    // A still picture panned and zoomed over.
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i mandelbrot=size=" +
                   std::to_string(w * 3 / 2) + "x" + std::to_string(h * 3 / 2) +
                   " -frames:v 1 -y '" + sDir.Path() + "/still.png' 2>&1",
               &iStatus);
    EXPECT_EQ(iStatus, 0);
    sSource = "-loop 1 -i '" + sDir.Path() + "/still.png' -vf zoompan=z=1.3:x='on*1.5':y='on*0.75':d=1:s=" +
              std::to_string(w) + "x" + std::to_string(h) + ":fps=30";
  }
  if (!o.bKeepInput) {
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error " + sSource +
                   " -frames:v " + std::to_string(iFrames) + " -pix_fmt yuv420p -f rawvideo -y '" +
                   sDir.Path() + "/in.yuv' 2>&1",
               &iStatus);
    EXPECT_EQ(iStatus, 0);
  }
  const std::vector<uint8_t> aIn = ReadAll(sDir.Path() + "/in.yuv");
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t iFrameSize = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  EXPECT_EQ(aIn.size(), iFrameSize * iFrames);
  if (aIn.size() != iFrameSize * iFrames) return r;

  WorkingDirectory sCwd(sDir.Path());
  EXPECT_TRUE(sCwd.Ok());
  CKestH264SVCEncoder* p = nullptr;
  EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
  EncoderPtr pEnc(p);
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iUsageType = o.iUsageType;
  e.iPicWidth = w;
  e.iPicHeight = h;
  e.fMaxFrameRate = 30;
  e.iRCMode = o.iRCMode;
  e.bEnableFrameSkip = o.bEnableFrameSkip;
  e.iPaddingFlag = o.iPaddingFlag;
  e.uiIntraPeriod = o.uiIntraPeriod;
  e.iLoopFilterDisableIdc = o.iLoopFilterDisableIdc;
  e.iSubPelRefine = o.iSubPelRefine;
  e.iMotionSearchMode = o.iMotionSearchMode;
  e.iComplexityMode = o.iComplexityMode;
  e.iEarlyIntraCheck = o.iEarlyIntraCheck;
  e.iEntropyCodingModeFlag = o.iEntropyCodingModeFlag;
  e.bTrans8x8 = o.bTrans8x8;
  e.bTrellis = e.bTrellisISlice = o.bTrellis;
  e.abTuningSwitch[1] = o.bSubPartitions;
  e.bSCCOpt = o.bSCCOpt;
  e.sSpatialLayers[0].uiProfileIdc = o.uiProfileIdc;
  e.iMultipleThreadIdc = static_cast<uint16_t>(o.iThreads);
  e.bLoadBalancing = o.bLoadBalancing;
  {
    h264enc::SSliceArgumentParam& a = e.sSpatialLayers[0].sSliceArgument;
    a.uiSliceMode = o.uiSliceMode;
    a.uiSliceNum = o.uiSliceNum;
    a.uiSliceSizeConstraint = o.uiSliceSizeConstraint;
    for (size_t k = 0; k < o.aSliceMbNum.size() && k < sizeof(a.uiSliceMbNum) / sizeof(a.uiSliceMbNum[0]); ++k) {
      a.uiSliceMbNum[k] = o.aSliceMbNum[k];
    }
    if (o.uiSliceMode == h264enc::SM_SIZELIMITED_SLICE) e.uiMaxNalSize = o.uiSliceSizeConstraint;
  }
  e.iTemporalLayerNum = o.iTemporalLayerNum;
  e.bPrefixNalAddingCtrl = o.bPrefixNal;
  e.bEnableLongTermReference = o.bEnableLongTermReference;
  e.bIsLosslessLink = o.bIsLosslessLink;
  e.iLtrMarkPeriod = o.iLtrMarkPeriod;
  e.bEnableNsSao = o.bEnableNsSao;
  e.bEnableRCC = o.bEnableRCC;
  e.bEnableIBC = o.bEnableIBC;
  e.bEnableSceneChangeDetect = o.bEnableSceneChangeDetect;
  e.bSceneChangeT0 = o.bSceneChangeT0;
  e.bEnableAdaptiveQuant = o.bEnableAdaptiveQuant;
  e.bEnableBackgroundDetection = o.bEnableBackgroundDetection;
  if (o.pLog != nullptr) {
    int32_t iLevel = h264enc::LOG_LEVEL_WARNING;
    h264enc::EncoderLogCallback pfSink = LogCapture::Sink;
    void* pContext = o.pLog;
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, &iLevel), 0);
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_CONTEXT, &pContext), 0);
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_TRACE_CALLBACK, &pfSink), 0);
  }
  e.bEnableFrameDump = true;
  e.bCalcPSNR = true;
  e.iMinQp = o.iMinQp;
  e.iMaxQp = o.iMaxQp;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = w;
  e.sSpatialLayers[0].iVideoHeight = h;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iDLayerQp = iQp;
  e.sSpatialLayers[0].iSpatialBitrate = o.iBitrate;
  e.iTargetBitrate = o.iBitrate;
  if (o.iMaxBitrate != 0) e.iMaxBitrate = o.iMaxBitrate;
  EXPECT_EQ(pEnc->InitializeExt(&e), 0);
  SEncodingParamExt sRead;
  EXPECT_EQ(pEnc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &sRead), 0);
  r.iLayerWidth = sRead.sSpatialLayers[0].iVideoWidth;
  r.iLayerHeight = sRead.sSpatialLayers[0].iVideoHeight;
  FILE* pOut = fopen("out.264", "wb");
  EXPECT_NE(pOut, nullptr);
  if (pOut == nullptr) return r;
  for (int32_t i = 0; i < iFrames; ++i) {
    if (o.fBeforePicture) o.fBeforePicture(pEnc.get(), i);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = w;
    s.iPicHeight = h;
    s.iStride[0] = w;
    s.iStride[1] = s.iStride[2] = cw;
    uint8_t* pBase = const_cast<uint8_t*>(aIn.data()) + iFrameSize * i;
    s.pData[0] = pBase;
    s.pData[1] = pBase + static_cast<size_t>(w) * h;
    s.pData[2] = s.pData[1] + static_cast<size_t>(cw) * ch;
    s.uiPictureTimeStamp = static_cast<int64_t>(i) * o.iTimeStepMs;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    if (i == o.iFailPicture) h264enc::SetAllocationFailureCountdown(o.iFailAllocation);
    const int32_t iRet = pEnc->EncodeFrame(&s, &sInfo);
    if (i == o.iFailPicture) h264enc::SetAllocationFailureCountdown(0);
    r.aResults.push_back(iRet);
    r.aInfos.push_back(sInfo);
    if (iRet != 0) continue;
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      int32_t iBytes = 0;
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) {
        iBytes += sLayer.pNalLengthInByte[n];
        r.aNalBytes.push_back(sLayer.pNalLengthInByte[n]);
      }
      fwrite(sLayer.pBsBuf, 1, static_cast<size_t>(iBytes), pOut);
    }
    r.aFrameBytes.push_back(sInfo.iFrameBytes);
    r.aFrameTypes.push_back(sInfo.eFrameCodingType);
    r.aPsnrY.push_back(sInfo.fPsnrY);
    r.aPsnrU.push_back(sInfo.fPsnrU);
    r.aPsnrV.push_back(sInfo.fPsnrV);
    r.aLtrRecovery.push_back(sInfo.bLtrRecoveryFrame);
    r.aIdrPicIds.push_back(sInfo.uiIdrPicId);
  }
  fclose(pOut);
  r.bOk = true;
  return r;
}

inline std::vector<uint8_t> Decode(const TempDir& sDir) {
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sDir.Path() +
                 "/out.264' -f rawvideo -pix_fmt yuv420p -y '" + sDir.Path() + "/dec.yuv' 2>&1",
             &iStatus);
  EXPECT_EQ(iStatus, 0);
  return ReadAll(sDir.Path() + "/dec.yuv");
}

// Frames of a stream that decode to something other than the dump, as "frame: first offset".
inline std::string Mismatches(const std::vector<uint8_t>& aDec, const std::vector<uint8_t>& aDump,
                       size_t iFrameBytes) {
  std::string s;
  for (size_t f = 0; f * iFrameBytes < aDump.size() && f * iFrameBytes < aDec.size(); ++f) {
    for (size_t i = f * iFrameBytes; i < (f + 1) * iFrameBytes && i < aDec.size(); ++i) {
      if (aDec[i] != aDump[i]) {
        s += std::to_string(f) + ":" + std::to_string(i - f * iFrameBytes) + " ";
        break;
      }
    }
  }
  return s;
}

inline void ExpectDriftFree(const TempDir& sDir, const StreamResult& r) {
  const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
  const std::vector<uint8_t> aDec = Decode(sDir);
  ASSERT_FALSE(aDec.empty());
  EXPECT_EQ(aDec.size(), aDump.size());
  const size_t iFrame = static_cast<size_t>(r.iWidth) * r.iHeight +
                        2 * static_cast<size_t>((r.iWidth + 1) / 2) * ((r.iHeight + 1) / 2);
  EXPECT_EQ(Mismatches(aDec, aDump, iFrame), "");
}

inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> a;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) a.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return a;
}

// Per decoded picture of dir/out.264, its type letter and FFmpeg's macroblock-type cells (three
// characters each, raster order, rows iMbWidth wide), as its macroblock-type dump prints them.
// Probing may decode the first picture once more before the run; that copy is kept.
struct DumpedPicture {
  char cType;
  std::vector<std::string> aCells;
};

inline std::vector<DumpedPicture> DumpMbTypes(const TempDir& sDir, int32_t iMbWidth) {
  int iStatus = 0;
  const std::string sLog = RunCommand("ffmpeg -nostdin -hide_banner -threads 1 -debug mb_type -probesize 32 -f h264 -i '" +
                                          sDir.Path() + "/out.264' -f null - 2>&1",
                                      &iStatus);
  EXPECT_EQ(iStatus, 0);
  std::vector<DumpedPicture> a;
  for (const std::string& sLine : Lines(sLog)) {
    if (sLine.find("[h264") == std::string::npos) continue;
    const size_t t = sLine.find("New frame, type: ");
    if (t != std::string::npos) {
      a.push_back(DumpedPicture{sLine[t + 17], {}});
      continue;
    }
    const size_t i = sLine.find("] ");
    if (a.empty() || i == std::string::npos) continue;
    const std::string sRow = sLine.substr(i + 2);
    if (sRow.size() + 2 < 3 * static_cast<size_t>(iMbWidth) || sRow.size() > 3 * static_cast<size_t>(iMbWidth)) continue;
    for (size_t k = 0; k < sRow.size(); k += 3) a.back().aCells.push_back(sRow.substr(k, 3));
  }
  return a;
}

// Per P picture of the dump, its cells whose first character is one of pKinds.
inline std::vector<int32_t> CountInPPictures(const std::vector<DumpedPicture>& a, const char* pKinds) {
  std::vector<int32_t> n;
  for (const DumpedPicture& p : a) {
    if (p.cType != 'P') continue;
    n.push_back(0);
    for (const std::string& c : p.aCells) n.back() += strchr(pKinds, c[0]) != nullptr ? 1 : 0;
  }
  return n;
}

// A w x h picture of 4:2:0 noise from the seed for the slice coders, with a cleared
// reconstruction; sPlanes points at both (the caller sets the rest of the record).
struct NoisePlanes {
  NoisePlanes(int32_t w, int32_t h, uint32_t uiSeed) {
    std::mt19937 g(uiSeed);
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t n = k == 0 ? w * h : w * h / 4;
      aSrc[k].resize(static_cast<size_t>(n));
      for (uint8_t& v : aSrc[k]) v = static_cast<uint8_t>(g());
      aRec[k].assign(static_cast<size_t>(n), 0);
      sPlanes.pSrc[k] = aSrc[k].data();
      sPlanes.pRec[k] = aRec[k].data();
      sPlanes.iSrcStride[k] = sPlanes.iRecStride[k] = k == 0 ? w : w / 2;
    }
  }
  std::vector<uint8_t> aSrc[3], aRec[3];
  h264enc::IntraPlanes sPlanes = {};
};

}  // namespace h264enc_test
