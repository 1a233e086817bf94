// The routine table as this machine fills it (its NEON forms on 64-bit Arm) against the portable
// table, over whole streams: with the intra mode cost entries (which exist in NEON form alone)
// left empty in both, the two code every picture to the same bytes. Sources are made here, so
// the check also runs under emulation.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

// Camera-like: a gradient with fine texture that pans by a few samples a picture, so that the
// searches end between samples. Screen-like: a flat desktop with glyph blocks that scroll, and
// a window of them that jumps far across the picture, so that the block-feature search finds it.
void MakePicture(bool bScreen, int32_t w, int32_t h, int32_t iFrame, std::vector<uint8_t>* pOut) {
  std::vector<uint8_t>& a = *pOut;
  a.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
  uint8_t* pY = a.data();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t v = 0;
      if (!bScreen) {
        const int32_t sx = x + 3 * iFrame, sy = y + iFrame;
        const uint32_t uiHash = static_cast<uint32_t>(sx) * 73856093u ^ static_cast<uint32_t>(sy) * 19349663u;
        v = (sx * 2 + sy) % 200 + static_cast<int32_t>((uiHash >> 7) % 40);
      } else {
        const int32_t sy = y + 8 * iFrame;  // scrolls up by one glyph row a picture
        const int32_t gx = x / 8, gy = sy / 8;
        const uint32_t uiGlyph = static_cast<uint32_t>(gx * 2654435761u) ^ static_cast<uint32_t>(gy * 40503u);
        const bool bText = (uiGlyph >> 5) % 3 == 0;
        const bool bInk = ((uiGlyph >> ((x % 8) + (sy % 8) * 3 % 24)) & 1) != 0;
        v = bText && bInk ? 16 : 235;
        // The window: the same 32x24 block of glyphs, moved far each picture.
        const int32_t wx = (iFrame * 61) % (w - 32), wy = (iFrame * 37) % (h - 24);
        if (x >= wx && x < wx + 32 && y >= wy && y < wy + 24) {
          const int32_t lx = x - wx, ly = y - wy;
          v = ((lx / 4 + ly / 3) % 3 == 0) ? 40 : (lx * 7 + ly * 5) % 200;
        }
      }
      pY[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  uint8_t* pU = pY + static_cast<size_t>(w) * h;
  uint8_t* pV = pU + static_cast<size_t>(w / 2) * (h / 2);
  for (int32_t y = 0; y < h / 2; ++y) {
    for (int32_t x = 0; x < w / 2; ++x) {
      pU[y * (w / 2) + x] = static_cast<uint8_t>(bScreen ? 128 : 90 + (x + iFrame) % 60);
      pV[y * (w / 2) + x] = static_cast<uint8_t>(bScreen ? 128 + (x / 16) % 2 * 20 : 150 - (y + iFrame) % 50);
    }
  }
}

struct StreamCase {
  const char* pName;
  bool bScreen;
  int32_t w, h, iEntropy;
  bool bTrans8x8, bSubPartitions, bIbcSao;
  int32_t iComplexityMode, iSubPelRefine;
  bool bTwoLayers = false;  // a half-size base layer below the picture size
};

// The whole stream of the case; bPortable codes with the portable table, else with this
// machine's table less its intra mode cost entries.
std::vector<uint8_t> Encode(const StreamCase& c, bool bPortable, uint32_t* pFeatures) {
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iUsageType = c.bScreen ? h264enc::USAGE_SCREEN_REALTIME : h264enc::USAGE_CAMERA_REALTIME;
  e.iPicWidth = c.w;
  e.iPicHeight = c.h;
  e.fMaxFrameRate = 30;
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.uiIntraPeriod = 0;
  e.iLoopFilterDisableIdc = 0;
  e.iEntropyCodingModeFlag = c.iEntropy;
  e.iComplexityMode = c.iComplexityMode;
  e.iSubPelRefine = c.iSubPelRefine;
  e.bTrans8x8 = c.bTrans8x8;
  e.bTrellis = e.bTrellisISlice = c.bTrans8x8;
  e.abTuningSwitch[1] = c.bSubPartitions;
  e.bEnableIBC = e.bEnableNsSao = e.bSCCOpt = c.bIbcSao;
  e.iSpatialLayerNum = c.bTwoLayers ? 2 : 1;
  for (int32_t d = 0; d < e.iSpatialLayerNum; ++d) {
    const int32_t iShift = e.iSpatialLayerNum - 1 - d;
    e.sSpatialLayers[d].uiProfileIdc = c.iEntropy != 0 ? 100 : 0;
    e.sSpatialLayers[d].iVideoWidth = c.w >> iShift;
    e.sSpatialLayers[d].iVideoHeight = c.h >> iShift;
    e.sSpatialLayers[d].fFrameRate = 30;
    e.sSpatialLayers[d].iDLayerQp = 28;
    e.sSpatialLayers[d].iSpatialBitrate = 500000;
  }
  e.iTargetBitrate = 500000 * e.iSpatialLayerNum;
  h264enc::SKestSvcCodingParam sParam;
  h264enc::FillDefaultCodingParam(&sParam);
  EXPECT_EQ(h264enc::ParamExtTranslate(&sParam, e), 0);
  if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
  h264enc_test::CapturingLogger sLog{h264enc::LOG_LEVEL_WARNING};
  h264enc::EncoderContext* pCtx = nullptr;
  std::vector<uint8_t> aStream;
  if (h264enc::KestInitEncoderExt(&pCtx, &sParam, sLog.Header(), nullptr) != 0 || pCtx == nullptr) {
    ADD_FAILURE() << c.pName << ": no encoder " << sLog.sCapture.All();
    return aStream;
  }
  *pFeatures = pCtx->uiCpuFeatures;
  h264enc::SKestFuncPtrList* t = pCtx->pFuncList;
  if (bPortable) {
    // Every installer that reads the feature word, again with the word of no NEON.
    h264enc::InitFunctionTable(t, 0);
    h264enc::SetScreenMotionFuncs(t, 0, c.bScreen);
    pCtx->uiCpuFeatures = 0;
  } else {
    t->Intra4x4CostSatd[0] = nullptr;
    t->Intra16x16CostSatd[0] = nullptr;
    t->Intra16x16CostSad[0] = nullptr;
    t->IntraChromaCostSatd[0] = nullptr;
    t->IntraChromaCostSad[0] = nullptr;
  }
  std::vector<uint8_t> aIn;
  for (int32_t i = 0; i < 6; ++i) {
    MakePicture(c.bScreen, c.w, c.h, i, &aIn);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = c.w;
    s.iPicHeight = c.h;
    s.iStride[0] = c.w;
    s.iStride[1] = s.iStride[2] = c.w / 2;
    s.pData[0] = aIn.data();
    s.pData[1] = aIn.data() + static_cast<size_t>(c.w) * c.h;
    s.pData[2] = s.pData[1] + static_cast<size_t>(c.w / 2) * (c.h / 2);
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    const int32_t iRet = h264enc::KestEncoderEncodeExt(pCtx, &sInfo, &s, nullptr);
    EXPECT_EQ(iRet, 0) << c.pName << " picture " << i;
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      int32_t iBytes = 0;
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) iBytes += sLayer.pNalLengthInByte[n];
      aStream.insert(aStream.end(), sLayer.pBsBuf, sLayer.pBsBuf + iBytes);
    }
  }
  h264enc::KestUninitEncoderExt(&pCtx);
  return aStream;
}

TEST(TableFormsStreamTest, PortableAndMachineTablesCodeTheSameBytes) {
  const StreamCase kCases[] = {
      {"camera_cavlc", false, 176, 144, 0, false, false, false, 1, 1},
      {"camera_cabac_8x8_trellis_subparts_qpel", false, 176, 144, 1, true, true, false, 2, 2},
      // Widths off the macroblock grid: the chroma border entry for widths not a multiple of 16.
      {"camera_cabac_200x120", false, 200, 120, 1, false, false, false, 0, 1},
      {"screen_cavlc", true, 176, 144, 0, false, false, false, 0, 1},
      {"screen_cabac_ibc_sao", true, 192, 128, 1, false, false, true, 0, 1},
      // Two spatial layers: the base at half size (88x72, off the grid), coded first.
      {"camera_two_layers", false, 176, 144, 1, false, false, false, 1, 1, true},
  };
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.pName);
    uint32_t uiPortableWord = 0, uiMachineWord = 0;
    const std::vector<uint8_t> aPortable = Encode(c, true, &uiPortableWord);
    const std::vector<uint8_t> aMachine = Encode(c, false, &uiMachineWord);
#if defined(__aarch64__)
    ASSERT_NE(uiMachineWord & h264enc::kCpuFeatureNeon, 0u);  // else this compares nothing
#endif
    ASSERT_GT(aPortable.size(), 200u);
    size_t iFirst = 0;
    while (iFirst < aPortable.size() && iFirst < aMachine.size() && aPortable[iFirst] == aMachine[iFirst]) ++iFirst;
    EXPECT_TRUE(aPortable == aMachine) << "streams of " << aPortable.size() << " and " << aMachine.size()
                                       << " bytes differ from byte " << iFirst;
  }
}

}  // namespace
