// Spatial layers: simulcast streams split by layer decode on their own, an SVC stream decodes to
// its base layer, and its enhancement layer, turned back into a plain stream, decodes to that
// layer's reconstruction.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc::CKestH264SVCEncoder;
using h264enc::SEncodingParamExt;
using h264enc_test::EncoderPtr;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::TempDir;
using h264enc_test::WorkingDirectory;

struct LayerSize {
  int32_t w, h;
};

struct SpatialCase {
  std::string sName;
  bool bSimulcast;
  std::vector<LayerSize> aLayers;  // lowest first
  int32_t iTemporalLayers;
  int32_t iEntropyCodingModeFlag;
  int32_t iInW, iInH;  // the input, at least the top layer's size
  int32_t iThreads = 1;  // with more, every layer in two slices
};

struct SpatialResult {
  bool bOk = false;
  std::vector<std::vector<uint8_t>> aLayerStreams;  // by spatial id
  std::vector<uint8_t> aAll;
  std::vector<int32_t> aFrameTypes;
  std::vector<int32_t> aCodedLayers;  // video layer records per picture
};

SpatialResult EncodeLayers(const TempDir& sDir, const SpatialCase& c, int32_t iFrames, bool bRcOn = false) {
  SpatialResult r;
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(c.iInW) +
                 "x" + std::to_string(c.iInH) + " -frames:v " + std::to_string(iFrames) +
                 " -pix_fmt yuv420p -f rawvideo -y '" + sDir.Path() + "/in.yuv' 2>&1",
             &iStatus);
  EXPECT_EQ(iStatus, 0);
  const std::vector<uint8_t> aIn = ReadAll(sDir.Path() + "/in.yuv");
  const size_t iFrameSize = static_cast<size_t>(c.iInW) * c.iInH * 3 / 2;
  EXPECT_EQ(aIn.size(), iFrameSize * iFrames);
  if (aIn.size() != iFrameSize * iFrames) return r;

  WorkingDirectory sCwd(sDir.Path());
  EXPECT_TRUE(sCwd.Ok());
  CKestH264SVCEncoder* p = nullptr;
  EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
  EncoderPtr pEnc(p);
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  const int32_t n = static_cast<int32_t>(c.aLayers.size());
  e.iPicWidth = c.aLayers[n - 1].w;
  e.iPicHeight = c.aLayers[n - 1].h;
  e.fMaxFrameRate = 30;
  e.iRCMode = bRcOn ? h264enc::RC_BITRATE_MODE : h264enc::RC_DISABLED_MODE;
  e.uiIntraPeriod = 8;
  e.iTemporalLayerNum = c.iTemporalLayers;
  e.iEntropyCodingModeFlag = c.iEntropyCodingModeFlag;
  e.bSimulcastAVC = c.bSimulcast;
  e.bEnableFrameDump = true;
  e.iSpatialLayerNum = n;
  e.iMultipleThreadIdc = static_cast<uint16_t>(c.iThreads);
  e.iTargetBitrate = 0;
  for (int32_t d = 0; d < n; ++d) {
    h264enc::SSpatialLayerParam& l = e.sSpatialLayers[d];
    l.iVideoWidth = c.aLayers[d].w;
    l.iVideoHeight = c.aLayers[d].h;
    l.fFrameRate = 30;
    l.iDLayerQp = 26 + 2 * d;
    l.iSpatialBitrate = 200000 * (d + 1);
    l.iMaxSpatialBitrate = 0;
    if (c.iThreads > 1) {
      l.sSliceArgument.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      l.sSliceArgument.uiSliceNum = 2;
    }
    e.iTargetBitrate += l.iSpatialBitrate;
  }
  EXPECT_EQ(pEnc->InitializeExt(&e), 0);
  r.aLayerStreams.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < iFrames; ++i) {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = c.iInW;
    s.iPicHeight = c.iInH;
    s.iStride[0] = c.iInW;
    s.iStride[1] = s.iStride[2] = c.iInW / 2;
    uint8_t* pBase = const_cast<uint8_t*>(aIn.data()) + iFrameSize * i;
    s.pData[0] = pBase;
    s.pData[1] = pBase + static_cast<size_t>(c.iInW) * c.iInH;
    s.pData[2] = s.pData[1] + static_cast<size_t>(c.iInW) * c.iInH / 4;
    s.uiPictureTimeStamp = static_cast<int64_t>(i) * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    EXPECT_EQ(pEnc->EncodeFrame(&s, &sInfo), 0) << "picture " << i;
    int32_t iVideo = 0;
    int32_t iBytesAll = 0;
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      int32_t iBytes = 0;
      for (int32_t k = 0; k < sLayer.iNalCount; ++k) iBytes += sLayer.pNalLengthInByte[k];
      iBytesAll += iBytes;
      if (sLayer.uiLayerKind == 1) ++iVideo;
      EXPECT_LT(sLayer.uiSpatialId, n);
      if (sLayer.uiSpatialId >= n) continue;
      std::vector<uint8_t>& a = r.aLayerStreams[sLayer.uiSpatialId];
      a.insert(a.end(), sLayer.pBsBuf, sLayer.pBsBuf + iBytes);
      r.aAll.insert(r.aAll.end(), sLayer.pBsBuf, sLayer.pBsBuf + iBytes);
    }
    EXPECT_EQ(iBytesAll, sInfo.iFrameBytes);
    r.aFrameTypes.push_back(sInfo.eFrameCodingType);
    r.aCodedLayers.push_back(iVideo);
  }
  r.bOk = true;
  return r;
}

std::vector<uint8_t> DecodeFile(const TempDir& sDir, const std::string& sName, const std::vector<uint8_t>& a) {
  EXPECT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/" + sName, a));
  int iStatus = 0;
  const std::string sOut =
      RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sDir.Path() + "/" + sName +
                     "' -f rawvideo -pix_fmt yuv420p -y '" + sDir.Path() + "/" + sName + ".yuv' 2>&1",
                 &iStatus);
  EXPECT_EQ(iStatus, 0) << sOut;
  return ReadAll(sDir.Path() + "/" + sName + ".yuv");
}

// The enhancement layer d of an SVC stream as a plain stream: its subset SPS as an SPS, every PPS,
// and its extension slices as ordinary slices; the base layer and the prefix units go.
std::vector<uint8_t> EnhancementAsAvc(const std::vector<uint8_t>& aAll, int32_t d) {
  std::vector<uint8_t> aOut;
  for (const std::vector<uint8_t>& u : h264enc_test::SplitAnnexB(aAll.data(), aAll.size())) {
    if (u.empty()) continue;
    const int32_t t = u[0] & 31;
    std::vector<uint8_t> v;
    if (t == 15) {
      v = u;
      v[0] = static_cast<uint8_t>((u[0] & 0xE0) | 7);
    } else if (t == 8) {
      v = u;
    } else if (t == 20 && u.size() > 4 && ((u[2] >> 4) & 7) == d) {
      const bool bIdr = ((u[1] >> 6) & 1) != 0;
      v.push_back(static_cast<uint8_t>((u[0] & 0xE0) | (bIdr ? 5 : 1)));
      v.insert(v.end(), u.begin() + 4, u.end());
    } else {
      continue;
    }
    const uint8_t kStart[4] = {0, 0, 0, 1};
    aOut.insert(aOut.end(), kStart, kStart + 4);
    aOut.insert(aOut.end(), v.begin(), v.end());
  }
  return aOut;
}

// A simulcast stream split by what its units say: an SPS belongs to the layer of its size, a PPS
// to the layer of its SPS, a slice to the layer of its PPS. Units that name no layer go to none.
std::vector<std::vector<uint8_t>> SplitByParameterSets(const std::vector<uint8_t>& aAll,
                                                       const std::vector<LayerSize>& aLayers) {
  std::vector<std::vector<uint8_t>> aOut(aLayers.size());
  std::map<uint32_t, int32_t> mSpsLayer, mPpsLayer;
  for (const std::vector<uint8_t>& u : h264enc_test::SplitAnnexB(aAll.data(), aAll.size())) {
    if (u.empty()) continue;
    const int32_t t = u[0] & 31;
    h264enc_test::RbspReader r(u);
    int32_t iLayer = -1;
    if (t == 7) {
      const uint32_t uiProfile = r.U(8);
      r.U(16);
      const uint32_t uiId = r.Ue();
      if (uiProfile == 100 || uiProfile == 110 || uiProfile == 122 || uiProfile == 244) {
        if (r.Ue() == 3) r.U(1);
        r.Ue();
        r.Ue();
        r.U(1);
        EXPECT_EQ(r.U(1), 0u);  // no scaling matrices
      }
      r.Ue();
      const uint32_t uiPocType = r.Ue();
      EXPECT_NE(uiPocType, 1u);
      if (uiPocType == 0) r.Ue();
      r.Ue();
      r.U(1);
      const int32_t iMbW = static_cast<int32_t>(r.Ue()) + 1, iMbH = static_cast<int32_t>(r.Ue()) + 1;
      for (size_t d = 0; d < aLayers.size(); ++d) {
        if ((aLayers[d].w + 15) / 16 == iMbW && (aLayers[d].h + 15) / 16 == iMbH) iLayer = static_cast<int32_t>(d);
      }
      EXPECT_GE(iLayer, 0) << iMbW << "x" << iMbH << " macroblocks";
      mSpsLayer[uiId] = iLayer;
    } else if (t == 8) {
      const uint32_t uiId = r.Ue();
      const uint32_t uiSps = r.Ue();
      EXPECT_EQ(mSpsLayer.count(uiSps), 1u) << "PPS " << uiId << " names SPS " << uiSps;
      iLayer = mSpsLayer.count(uiSps) != 0 ? mSpsLayer[uiSps] : -1;
      mPpsLayer[uiId] = iLayer;
    } else if (t == 1 || t == 5) {
      r.Ue();
      r.Ue();
      const uint32_t uiPps = r.Ue();
      EXPECT_EQ(mPpsLayer.count(uiPps), 1u) << "slice names PPS " << uiPps;
      iLayer = mPpsLayer.count(uiPps) != 0 ? mPpsLayer[uiPps] : -1;
    }
    if (iLayer < 0) continue;
    const uint8_t kStart[4] = {0, 0, 0, 1};
    aOut[static_cast<size_t>(iLayer)].insert(aOut[static_cast<size_t>(iLayer)].end(), kStart, kStart + 4);
    aOut[static_cast<size_t>(iLayer)].insert(aOut[static_cast<size_t>(iLayer)].end(), u.begin(), u.end());
  }
  return aOut;
}

std::vector<int32_t> NalTypes(const std::vector<uint8_t>& a) {
  std::vector<int32_t> aTypes;
  for (const std::vector<uint8_t>& u : h264enc_test::SplitAnnexB(a.data(), a.size())) {
    if (!u.empty()) aTypes.push_back(u[0] & 31);
  }
  return aTypes;
}

int32_t Count(const std::vector<int32_t>& a, int32_t v) {
  int32_t k = 0;
  for (int32_t x : a) k += x == v ? 1 : 0;
  return k;
}

const int32_t kFrames = 12;

const SpatialCase kCases[] = {
    {"simulcast 2", true, {{160, 96}, {320, 192}}, 1, 0, 320, 192},
    {"simulcast 3 with temporal layers", true, {{80, 48}, {160, 96}, {320, 192}}, 2, 0, 320, 192},
    {"simulcast 4 cabac, larger input", true, {{48, 32}, {96, 64}, {160, 96}, {320, 192}}, 1, 1, 400, 240},
    {"svc 2", false, {{160, 96}, {320, 192}}, 1, 0, 320, 192},
    {"svc 3 with temporal layers", false, {{80, 48}, {160, 96}, {320, 192}}, 3, 0, 320, 192},
    {"svc 4 odd sizes", false, {{40, 26}, {88, 50}, {170, 100}, {340, 200}}, 1, 0, 340, 200},
    {"simulcast 2 on two threads", true, {{160, 96}, {320, 192}}, 1, 1, 320, 192, 2},
    {"svc 2 on two threads", false, {{160, 96}, {320, 192}}, 2, 0, 320, 192, 2},
};

TEST(SpatialLayerTest, EveryLayerDecodesToItsReconstruction) {
  for (const SpatialCase& c : kCases) {
    SCOPED_TRACE(c.sName);
    TempDir sDir;
    const SpatialResult r = EncodeLayers(sDir, c, kFrames);
    ASSERT_TRUE(r.bOk);
    const int32_t n = static_cast<int32_t>(c.aLayers.size());
    // Without rate control every layer codes every picture the temporal pattern keeps.
    for (int32_t k : r.aCodedLayers) EXPECT_EQ(k, n);
    const std::vector<int32_t> aTypes = NalTypes(r.aAll);
    if (c.bSimulcast) {
      EXPECT_EQ(Count(aTypes, 14) + Count(aTypes, 15) + Count(aTypes, 20), 0);
    } else {
      // The base layer's slices come with prefix units, the others in extension units.
      EXPECT_EQ(Count(aTypes, 15), (n - 1) * 2);  // written with each IDR
      const int32_t iSlices = c.iThreads > 1 ? 2 : 1;
      EXPECT_EQ(Count(aTypes, 20), (n - 1) * kFrames * iSlices);
      EXPECT_EQ(Count(aTypes, 14), kFrames * iSlices);
    }
    // Simulcast layers are told apart by their parameter sets alone: the merged stream splits
    // into one stream per layer, each decoded by FFmpeg below.
    const std::vector<std::vector<uint8_t>> aSplit =
        c.bSimulcast ? SplitByParameterSets(r.aAll, c.aLayers) : std::vector<std::vector<uint8_t>>();
    for (int32_t d = 0; d < n; ++d) {
      SCOPED_TRACE("layer " + std::to_string(d));
      const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec" + std::to_string(d) + ".yuv");
      const size_t iFrame = static_cast<size_t>(c.aLayers[d].w) * c.aLayers[d].h * 3 / 2;
      ASSERT_EQ(aDump.size(), iFrame * kFrames);
      std::vector<uint8_t> aDec;
      if (c.bSimulcast) {
        // The same units the layer records give, start codes aside.
        EXPECT_EQ(NalTypes(aSplit[d]), NalTypes(r.aLayerStreams[d]));
        EXPECT_EQ(h264enc_test::SplitAnnexB(aSplit[d].data(), aSplit[d].size()),
                  h264enc_test::SplitAnnexB(r.aLayerStreams[d].data(), r.aLayerStreams[d].size()));
        aDec = DecodeFile(sDir, "layer" + std::to_string(d) + ".264", aSplit[d]);
      } else if (d == 0) {
        // FFmpeg skips what it cannot read: the whole stream gives the base layer.
        aDec = DecodeFile(sDir, "all.264", r.aAll);
      } else {
        aDec = DecodeFile(sDir, "enh" + std::to_string(d) + ".264", EnhancementAsAvc(r.aAll, d));
      }
      EXPECT_EQ(aDec.size(), aDump.size());
      EXPECT_EQ(h264enc_test::Mismatches(aDec, aDump, iFrame), "");
    }
  }
}

// The lower layers are the input scaled down: each reconstruction is close to the input scaled
// by FFmpeg to the layer's size.
TEST(SpatialLayerTest, LowerLayersShowTheScaledInput) {
  const SpatialCase c = {"svc 3", false, {{80, 48}, {160, 96}, {320, 192}}, 1, 0, 320, 192};
  TempDir sDir;
  const SpatialResult r = EncodeLayers(sDir, c, 4);
  ASSERT_TRUE(r.bOk);
  for (int32_t d = 0; d < 2; ++d) {
    const std::string sSize = std::to_string(c.aLayers[d].w) + "x" + std::to_string(c.aLayers[d].h);
    int iStatus = 0;
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 320x192 -i '" +
                   sDir.Path() + "/in.yuv' -vf scale=" + sSize + ":flags=bilinear -f rawvideo -y '" + sDir.Path() +
                   "/small.yuv' 2>&1",
               &iStatus);
    ASSERT_EQ(iStatus, 0);
    const std::vector<uint8_t> aRef = ReadAll(sDir.Path() + "/small.yuv");
    const std::vector<uint8_t> aRec = ReadAll(sDir.Path() + "/rec" + std::to_string(d) + ".yuv");
    ASSERT_EQ(aRef.size(), aRec.size());
    const size_t iLuma = static_cast<size_t>(c.aLayers[d].w) * c.aLayers[d].h;
    double fSse = 0;
    for (size_t i = 0; i < iLuma; ++i) {
      const double v = static_cast<double>(aRef[i]) - aRec[i];
      fSse += v * v;
    }
    EXPECT_LT(fSse / static_cast<double>(iLuma), 60.0) << "layer " << d;  // about 30 dB or better
  }
}

// With rate control every layer keeps its own budget; simulcast layers skipped on their own make
// mixed frames, and every layer still decodes.
TEST(SpatialLayerTest, RateControlledLayersStayDecodable) {
  for (bool bSimulcast : {true, false}) {
    SCOPED_TRACE(bSimulcast ? "simulcast" : "svc");
    const SpatialCase c = {"rc", bSimulcast, {{160, 96}, {320, 192}}, 1, 0, 320, 192};
    TempDir sDir;
    const SpatialResult r = EncodeLayers(sDir, c, 20, true);
    ASSERT_TRUE(r.bOk);
    const std::vector<uint8_t> aDec =
        bSimulcast ? DecodeFile(sDir, "l0.264", r.aLayerStreams[0]) : DecodeFile(sDir, "all.264", r.aAll);
    EXPECT_EQ(aDec, ReadAll(sDir.Path() + "/rec0.yuv"));
    const std::vector<uint8_t> aTop = bSimulcast ? DecodeFile(sDir, "l1.264", r.aLayerStreams[1])
                                                 : DecodeFile(sDir, "enh.264", EnhancementAsAvc(r.aAll, 1));
    EXPECT_EQ(aTop, ReadAll(sDir.Path() + "/rec1.yuv"));
  }
}

}  // namespace
