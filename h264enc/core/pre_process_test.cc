#include "h264enc/core/pre_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/ref_list.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc::EncoderContext;
using h264enc::SEncodingParamExt;
using h264enc::SKestSvcCodingParam;
using h264enc_test::CapturingLogger;

SEncodingParamExt Camera(int32_t iWidth, int32_t iHeight, int32_t iUsage) {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iUsageType = iUsage;
  e.iPicWidth = iWidth;
  e.iPicHeight = iHeight;
  e.iTargetBitrate = 2000000;
  e.fMaxFrameRate = 30;
  e.sSpatialLayers[0].iVideoWidth = iWidth;
  e.sSpatialLayers[0].iVideoHeight = iHeight;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iSpatialBitrate = 2000000;
  return e;
}

struct Context {
  explicit Context(const SEncodingParamExt& e) : sLog(h264enc::LOG_LEVEL_INFO2) {
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, sLog.Header(), nullptr);
  }
  ~Context() { h264enc::KestUninitEncoderExt(&p); }
  CapturingLogger sLog;
  SKestSvcCodingParam sParam;
  EncoderContext* p = nullptr;
  int32_t iRet = -1;
};

TEST(PreProcessTest, RingsHoldTheTemporalWindowAndTheLongTermPictures) {
  struct Case {
    const char* pName;
    int32_t iUsage;
    int8_t iTopTemporalId;
    bool bMemRed, bPreMemOpt;
    int32_t iLtrNum;
    int32_t iCount, iLayersInTemporal;
  };
  const Case kCases[] = {
      {"one temporal layer", 0, 0, true, false, 0, 2, 2},
      {"without memory reduction", 0, 0, false, false, 0, 3, 3},
      {"three temporal layers", 0, 2, true, false, 0, 3, 3},
      {"four temporal layers, long-term pictures", 0, 3, false, false, 2, 7, 5},
      {"camera, memory option", 0, 2, true, true, 2, 1, 3},
      {"screen", 1, 0, true, false, 0, 2, 1},
      {"screen, memory option", 1, 1, true, true, 2, 2, 1},
  };
  for (const Case& c : kCases) {
    Context ctx(Camera(96, 40, c.iUsage));
    ASSERT_EQ(ctx.iRet, 0) << c.pName << ctx.sLog.sCapture.All();
    h264enc::PreProcess* v = ctx.p->pVpp;
    ASSERT_NE(v, nullptr);
    EXPECT_NE(dynamic_cast<h264enc::PreProcessScreen*>(v) != nullptr, c.iUsage == 0) << c.pName;
    h264enc::FreeSrcPictures(ctx.p);
    EXPECT_EQ(v->pictureCount[0], 0);
    SKestSvcCodingParam* p = ctx.p->pSvcParam;
    p->asLayerState[0].iTopTemporalId = c.iTopTemporalId;
    p->bEnableMemRed = c.bMemRed;
    p->bEnablePreMemOpt = c.bPreMemOpt;
    p->iLTRRefNum = c.iLtrNum;
    ctx.sLog.sCapture.Clear();
    ASSERT_EQ(h264enc::AllocSrcPictures(ctx.p, p), 0) << c.pName;
    EXPECT_TRUE(ctx.sLog.sCapture.Has(std::string("bEnableMemRed=") + (c.bMemRed ? "1" : "0") +
                                      ", bEnablePreMemOpt=" + (c.bPreMemOpt ? "1" : "0")))
        << c.pName;
    EXPECT_EQ(v->pictureCount[0], c.iCount) << c.pName;
    EXPECT_EQ(v->layersInTemporal[0], c.iLayersInTemporal) << c.pName;
    for (int32_t i = 0; i < c.iCount; ++i) {
      ASSERT_NE(v->sourcePictures[0][i], nullptr) << c.pName << " " << i;
      // Whole macroblocks: 96 x 48.
      EXPECT_EQ(v->sourcePictures[0][i]->iWidthPixels, 96);
      EXPECT_EQ(v->sourcePictures[0][i]->iHeightPixels, 48);
    }
    EXPECT_EQ(v->sourcePictures[0][c.iCount], nullptr) << c.pName;
    // The current picture: the window's last slot for camera content, slot 0 otherwise.
    const int32_t iCurrent = c.iUsage == 0 && !c.bPreMemOpt ? c.iLayersInTemporal - 1 : 0;
    EXPECT_EQ(v->GetLayerSourcePicture(0), v->sourcePictures[0][iCurrent]) << c.pName;
    EXPECT_EQ(*h264enc::LayerSourceSlot(ctx.p, 0), v->sourcePictures[0][iCurrent]) << c.pName;
  }
}

TEST(PreProcessTest, TheCameraRingTurnsWithTheTemporalLayers) {
  Context ctx(Camera(64, 48, 0));
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  SKestSvcCodingParam* p = ctx.p->pSvcParam;
  h264enc::PreProcess* v = ctx.p->pVpp;
  h264enc::FreeSrcPictures(ctx.p);
  p->asLayerState[0].iTopTemporalId = 3;
  p->bEnableMemRed = true;
  p->iLTRRefNum = 0;
  ASSERT_EQ(h264enc::AllocSrcPictures(ctx.p, p), 0);
  ASSERT_EQ(v->layersInTemporal[0], 4);
  h264enc::SPicture* a[4];
  for (int32_t i = 0; i < 4; ++i) a[i] = v->sourcePictures[0][i];
  p->uiGopSize = 8;
  p->asLayerState[0].iLayerStages = 3;
  p->asLayerState[0].iCodingCounter = 5;
  // Nothing coded yet: the picture is its own reference.
  EXPECT_EQ(h264enc::CameraAnalysisReference(ctx.p, 0), nullptr);
  // Coded at temporal id 1, the current picture moves into slot 1 and slot 1's into the
  // window's last slot.
  v->lastPictures[0][1] = a[3];
  ASSERT_EQ(h264enc::UpdateSrcPicList(ctx.p, p, 1, 0), 0);
  EXPECT_EQ(v->sourcePictures[0][1], a[3]);
  EXPECT_EQ(v->sourcePictures[0][3], a[1]);
  EXPECT_EQ(v->lastPictures[0][0], a[3]);
  // With 3 stages, coding position 5 of 8 is analysed against slot 1, position 3 against slot 2.
  EXPECT_EQ(h264enc::CameraAnalysisReference(ctx.p, 0), a[3]);
  p->asLayerState[0].iCodingCounter = 8 + 3;
  EXPECT_EQ(h264enc::CameraAnalysisReference(ctx.p, 0), a[2]);
  p->asLayerState[0].iCodingCounter = 4;
  EXPECT_EQ(h264enc::CameraAnalysisReference(ctx.p, 0), a[0]);
  // The top temporal layer is referenced by nothing and stays where it is.
  ASSERT_EQ(h264enc::UpdateSrcPicList(ctx.p, p, 3, 0), 0);
  EXPECT_EQ(v->sourcePictures[0][3], a[1]);
  // A window the ring cannot have (more than five slots) or a temporal id above 3 is a logic
  // error: the previous pictures start again and the caller is told.
  p->asLayerState[0].iLayerStages = 0;
  EXPECT_EQ(h264enc::UpdateSrcPicList(ctx.p, p, 4, 0), 1);
  EXPECT_EQ(v->lastPictures[0][0], v->sourcePictures[0][2]);
  EXPECT_EQ(v->lastPictures[0][1], nullptr);
  // Screen content's ring never turns here.
  p->iUsageType = h264enc::USAGE_SCREEN_REALTIME;
  EXPECT_EQ(h264enc::UpdateSrcPicList(ctx.p, p, 4, 0), 0);
  p->iUsageType = h264enc::USAGE_CAMERA_REALTIME;
}

TEST(PreProcessTest, AFailedRingUpdateForcesTheNextPictureToIdr) {
  h264enc_test::TempDir sDir;
  h264enc_test::LogCapture sLog;
  h264enc_test::StreamOptions o;
  o.uiIntraPeriod = 0;
  o.pLog = &sLog;
  const std::string kText = "KestEncoderEncodeExt(), Logic Error Found in Preprocess updating. ForceCodingIDR!";
  int32_t iLogsBefore = -1;
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* pEnc, int32_t i) {
    EncoderContext* pCtx = const_cast<EncoderContext*>(pEnc->Context());
    h264enc::PreProcess* v = pCtx->pVpp;
    if (i == 2) {
      // A window of six slots, which no temporal layout gives.
      iLogsBefore = sLog.Count(kText);
      for (int32_t k = v->pictureCount[0]; k < 6; ++k) {
        v->sourcePictures[0][k] = h264enc::AllocEncPicture(pCtx->pMemory, 176, 144, false, 0, false);
        ASSERT_NE(v->sourcePictures[0][k], nullptr);
      }
      v->pictureCount[0] = 6;
      v->layersInTemporal[0] = 6;
    } else if (i == 3) {
      v->layersInTemporal[0] = 2;
    }
  };
  const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "pan", 176, 144, 30, 6, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aFrameTypes.size(), 6u);
  EXPECT_EQ(iLogsBefore, 0);
  EXPECT_EQ(sLog.Count(kText), 1) << sLog.All();
  const std::vector<int32_t> kTypes = {h264enc::videoFrameTypeIDR, h264enc::videoFrameTypePred,
                                       h264enc::videoFrameTypePred, h264enc::videoFrameTypeIDR,
                                       h264enc::videoFrameTypePred, h264enc::videoFrameTypePred};
  EXPECT_EQ(r.aFrameTypes, kTypes);
  // A standard decoder follows the whole stream.
  h264enc_test::ExpectDriftFree(sDir, r);
}

}  // namespace

namespace {

// An I420 input of w x h whose sample at (x, y) of plane k is f(k, x, y).
struct Input {
  template <typename F>
  Input(int32_t w, int32_t h, F f) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pw = k == 0 ? w : w / 2, ph = k == 0 ? h : h / 2;
      aPlanes[k].resize(static_cast<size_t>(pw) * ph);
      for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) aPlanes[k][static_cast<size_t>(y) * pw + x] = f(k, x, y);
      }
      s.pData[k] = aPlanes[k].data();
      s.iStride[k] = pw;
    }
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = w;
    s.iPicHeight = h;
  }
  std::vector<uint8_t> aPlanes[3];
  h264enc::SInputPicture s = {};
};

std::vector<uint8_t> Plane(const h264enc::SPicture* p, int32_t k, int32_t w, int32_t h) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* pRow = p->pPlane[k] + static_cast<intptr_t>(y) * p->iStride[k];
    v.insert(v.end(), pRow, pRow + w);
  }
  return v;
}

TEST(PreProcessTest, BuildSpatialPicListPutsTheInputIntoEveryLayer) {
  const auto Texture = [](int32_t k, int32_t x, int32_t y) {
    return static_cast<uint8_t>(k == 0 ? (x * 3 + y * 5) & 0xff : 64 + k * 40 + ((x + y) & 7));
  };
  for (int32_t iUsage : {0, 1}) {
    Context ctx(Camera(64, 48, iUsage));
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    h264enc::PreProcess* v = ctx.p->pVpp;
    // An input of the layer's size lands unchanged in the layer's current picture.
    Input sIn(64, 48, Texture);
    ASSERT_EQ(h264enc::BuildSpatialPicList(ctx.p, &sIn.s), 1) << iUsage;
    const h264enc::SPicture* pPic = v->GetLayerSourcePicture(0);
    ASSERT_NE(pPic, nullptr);
    EXPECT_EQ(Plane(pPic, 0, 64, 48), sIn.aPlanes[0]) << iUsage;
    EXPECT_EQ(Plane(pPic, 1, 32, 24), sIn.aPlanes[1]) << iUsage;
    EXPECT_EQ(Plane(pPic, 2, 32, 24), sIn.aPlanes[2]) << iUsage;
    EXPECT_EQ(v->lastPictures[0][1], pPic) << iUsage;
    EXPECT_EQ(v->scaledPicture, nullptr) << iUsage;
  }
}

TEST(PreProcessTest, ALargerInputIsScaledThroughThePreProcessingPicture) {
  SEncodingParamExt e = Camera(64, 48, 0);
  e.iSpatialLayerNum = 2;
  e.sSpatialLayers[1] = e.sSpatialLayers[0];
  e.sSpatialLayers[0].iVideoWidth = 32;
  e.sSpatialLayers[0].iVideoHeight = 24;
  e.sSpatialLayers[0].iSpatialBitrate = 500000;
  e.sSpatialLayers[1].iSpatialBitrate = 1500000;
  Context ctx(e);
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  h264enc::PreProcess* v = ctx.p->pVpp;
  const auto Flat = [](int32_t k, int32_t, int32_t) { return static_cast<uint8_t>(k == 0 ? 77 : 100 + k); };
  // Twice the top layer each way: the working picture holds the input at its own size, and
  // both layers are scaled down from it (a flat picture stays flat).
  Input sBig(128, 96, Flat);
  ASSERT_EQ(h264enc::BuildSpatialPicList(ctx.p, &sBig.s), 2) << ctx.sLog.sCapture.All();
  ASSERT_NE(v->scaledPicture, nullptr);
  EXPECT_EQ(v->scaledPicture->iWidthPixels, 128);
  EXPECT_EQ(v->scaledPicture->iHeightPixels, 96);
  const struct { int32_t d, w, h; } kLayers[] = {{1, 64, 48}, {0, 32, 24}};
  for (const auto& l : kLayers) {
    const h264enc::SPicture* pPic = v->GetLayerSourcePicture(l.d);
    ASSERT_NE(pPic, nullptr);
    EXPECT_EQ(Plane(pPic, 0, l.w, l.h), std::vector<uint8_t>(static_cast<size_t>(l.w) * l.h, 77)) << l.d;
    EXPECT_EQ(Plane(pPic, 1, l.w / 2, l.h / 2), std::vector<uint8_t>(static_cast<size_t>(l.w / 2) * (l.h / 2), 101))
        << l.d;
  }
  // Another input size makes the working picture anew at that size.
  Input sOther(96, 72, Flat);
  ASSERT_EQ(h264enc::BuildSpatialPicList(ctx.p, &sOther.s), 2);
  ASSERT_NE(v->scaledPicture, nullptr);
  EXPECT_EQ(v->scaledPicture->iWidthPixels, 96);
  EXPECT_EQ(v->scaledPicture->iHeightPixels, 72);
}

TEST(PreProcessTest, BuildSpatialPicListRefusesInputItCannotRead) {
  struct Case {
    const char* pName;
    int32_t w, h;
    int32_t iLumaStride;  // 0: the width
    bool bNullChroma;
  };
  const Case kCases[] = {
      {"luma stride below the width", 64, 48, 32, false},
      {"no chroma plane", 64, 48, 0, true},
      {"larger input, luma stride below the width", 128, 96, 100, false},
      {"larger input, no chroma plane", 128, 96, 0, true},
  };
  for (const Case& c : kCases) {
    Context ctx(Camera(64, 48, 0));
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    Input sIn(c.w, c.h, [](int32_t, int32_t x, int32_t) { return static_cast<uint8_t>(x); });
    if (c.iLumaStride != 0) sIn.s.iStride[0] = c.iLumaStride;
    if (c.bNullChroma) sIn.s.pData[2] = nullptr;
    EXPECT_EQ(h264enc::BuildSpatialPicList(ctx.p, &sIn.s), -1) << c.pName;
    EXPECT_EQ(ctx.p->iEncoderError, h264enc::ENC_RETURN_INVALIDINPUT) << c.pName;
  }
  Context ctx(Camera(64, 48, 0));
  ASSERT_EQ(ctx.iRet, 0);
  EXPECT_EQ(h264enc::BuildSpatialPicList(ctx.p, nullptr), -1);
  EXPECT_EQ(h264enc::BuildSpatialPicList(nullptr, nullptr), -1);
}

}  // namespace

namespace {

using h264enc_test::LogCapture;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

// A screen of w x h: glyph-like 4x6 strokes on a light page, seeded; a cursor block that blinks
// with the picture index.
std::vector<uint8_t> ScreenPicture(int32_t w, int32_t h, uint32_t uiSeed, int32_t iIndex) {
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3 / 2, 128);
  uint32_t r = uiSeed;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = 230;
  }
  for (int32_t y = 4; y + 6 < h; y += 10) {
    for (int32_t x = 4; x + 4 < w; x += 6) {
      r = r * 1103515245u + 12345u;
      if ((r >> 16) % 4 == 0) continue;
      for (int32_t dy = 0; dy < 6; ++dy) {
        for (int32_t dx = 0; dx < 4; ++dx) {
          if (((r >> (dy * 4 + dx)) & 1) != 0) a[static_cast<size_t>(y + dy) * w + x + dx] = 20;
        }
      }
    }
  }
  if ((iIndex & 1) != 0) {
    for (int32_t y = h - 12; y < h - 4; ++y) {
      for (int32_t x = w - 12; x < w - 8; ++x) a[static_cast<size_t>(y) * w + x] = 0;
    }
  }
  return a;
}

void WriteInput(const TempDir& sDir, const std::vector<std::vector<uint8_t>>& aPictures) {
  FILE* f = fopen((sDir.Path() + "/in.yuv").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const std::vector<uint8_t>& p : aPictures) fwrite(p.data(), 1, p.size(), f);
  fclose(f);
}

StreamOptions ScreenOptions(LogCapture* pLog) {
  StreamOptions o;
  o.iUsageType = 1;
  o.uiIntraPeriod = 0;
  o.iComplexityMode = 0;
  o.bKeepInput = true;
  o.pLog = pLog;
  return o;
}

const char kNoRefText[] = "SceneChangeDetect() iAvailableRefNum=0 but not I.";

// What the screen choice held for the picture just coded (read before the next one is taken in),
// and the source picture the next input goes into.
struct ScreenChoice {
  bool bChosen;
  int32_t iLevel;
  int32_t iSlot;
  const h264enc::SPicture* pPic;  // the chosen kept picture
  int32_t iFrameNum;              // its frame number
  int32_t iAvailable;             // kept pictures the next choice examines
  const h264enc::SPicture* pNextInput;
};

ScreenChoice ReadChoice(h264enc::CKestH264SVCEncoder* pEnc) {
  const EncoderContext* pCtx = pEnc->Context();
  const h264enc::SVaaFrameInfo* a = pCtx->pVaa;
  return {a->bBestRefChosen, a->iSceneChangeIdc, a->sBestShortRef.iSlot, a->sBestShortRef.pPic,
          a->iBestRefFrameNum, pCtx->pVpp->availableRefCount, pCtx->pVpp->sourcePictures[0][0]};
}

TEST(ScreenReferenceTest, PicturesAreCodedAgainstTheChosenKeptPicture) {
  // Four pictures of one screen, then another screen: the screen choice reports no scene change
  // of its own, so the new screen is a P picture too; every P picture is predicted from the kept
  // picture the choice named (the previous one) and a standard decoder follows the stream.
  const int32_t w = 160, h = 96, n = 8;
  TempDir sDir;
  std::vector<std::vector<uint8_t>> aIn;
  for (int32_t i = 0; i < n; ++i) aIn.push_back(ScreenPicture(w, h, i < 4 ? 7u : 99u, i));
  WriteInput(sDir, aIn);
  LogCapture sLog;
  StreamOptions o = ScreenOptions(&sLog);
  std::vector<ScreenChoice> aChoices;  // [i]: before picture i
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* pEnc, int32_t i) {
    aChoices.push_back(ReadChoice(pEnc));
    if (i == 1) sLog.Clear();
  };
  const StreamResult r = h264enc_test::EncodeStream(sDir, "screen", w, h, 30, n, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aFrameTypes.size(), static_cast<size_t>(n));
  // The first picture has nothing kept before it.
  ASSERT_EQ(aChoices.size(), static_cast<size_t>(n));
  EXPECT_FALSE(aChoices[1].bChosen);
  EXPECT_EQ(aChoices[1].iLevel, 2);
  for (int32_t i = 1; i + 1 < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred);
    const ScreenChoice& c = aChoices[i + 1];
    EXPECT_TRUE(c.bChosen);
    EXPECT_EQ(c.iLevel, 0);
    EXPECT_EQ(c.iSlot, 1);
    EXPECT_EQ(c.iAvailable, 1);
    // The previous picture's source, which is also the one reference of the list.
    EXPECT_EQ(c.pPic, aChoices[i - 1].pNextInput);
    EXPECT_EQ(c.iFrameNum, i - 1);
    EXPECT_EQ(r.aInfos[i].iRefPoc, r.aInfos[i - 1].iCurPoc);
  }
  EXPECT_EQ(sLog.Count(kNoRefText), 0) << sLog.All();
  // The unchanged screen costs a fraction of the changed one.
  EXPECT_LT(r.aFrameBytes[2] * 4, r.aFrameBytes[4]);
  h264enc_test::ExpectDriftFree(sDir, r);
}

TEST(ScreenReferenceTest, TemporalLayersChooseAmongSeveralKeptPictures) {
  // Three temporal layers: a picture of the highest layer finds the base and the middle picture
  // kept; on an unchanged screen the first compared (the oldest, the base picture) ends the search.
  const int32_t w = 160, h = 96, n = 9;
  TempDir sDir;
  std::vector<std::vector<uint8_t>> aIn;
  for (int32_t i = 0; i < n; ++i) aIn.push_back(ScreenPicture(w, h, 5u, 0));
  WriteInput(sDir, aIn);
  LogCapture sLog;
  StreamOptions o = ScreenOptions(&sLog);
  o.iTemporalLayerNum = 3;
  std::vector<ScreenChoice> aChoices;  // [i]: before picture i
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* pEnc, int32_t) { aChoices.push_back(ReadChoice(pEnc)); };
  const StreamResult r = h264enc_test::EncodeStream(sDir, "screen", w, h, 30, n, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(aChoices.size(), static_cast<size_t>(n));
  // Pictures 1 (top layer, after the base), 2 (middle layer), 3 (top layer, after the middle)
  // all choose the base picture's source.
  const h264enc::SPicture* pBase = aChoices[0].pNextInput;
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(aChoices[i + 1].pPic, pBase) << i;
  EXPECT_EQ(aChoices[2].iSlot, 1);
  EXPECT_EQ(aChoices[4].iSlot, 2);
  EXPECT_EQ(aChoices[4].iAvailable, 2);
  // The next base picture keeps only itself.
  EXPECT_EQ(aChoices[5].iAvailable, 1);
  for (int32_t i = 1; i < n; ++i) EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred) << i;
  EXPECT_EQ(sLog.Count(kNoRefText), 1) << sLog.All();  // the first picture's only
  h264enc_test::ExpectDriftFree(sDir, r);
}

TEST(ScreenReferenceTest, NoUsableKeptPictureCodesAnIntraPicture) {
  const int32_t w = 160, h = 96, n = 6;
  TempDir sDir;
  std::vector<std::vector<uint8_t>> aIn;
  for (int32_t i = 0; i < n; ++i) aIn.push_back(ScreenPicture(w, h, 3u, i));
  WriteInput(sDir, aIn);
  LogCapture sLog;
  StreamOptions o = ScreenOptions(&sLog);
  int32_t iLogsBefore = -1, iLevel = -1;
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* pEnc, int32_t i) {
    EncoderContext* pCtx = const_cast<EncoderContext*>(pEnc->Context());
    if (i == 3) {
      // The kept pictures no longer stand for a reference.
      iLogsBefore = sLog.Count(kNoRefText);
      for (int32_t k = 1; k < pCtx->pVpp->pictureCount[0]; ++k) h264enc::ResetRefPicture(pCtx->pVpp->sourcePictures[0][k]);
    } else if (i == 4) {
      iLevel = pCtx->pVaa->iSceneChangeIdc;
    }
  };
  const StreamResult r = h264enc_test::EncodeStream(sDir, "screen", w, h, 30, n, o);
  ASSERT_TRUE(r.bOk);
  EXPECT_EQ(iLogsBefore, 1);  // the first picture's
  EXPECT_EQ(sLog.Count(kNoRefText), 2) << sLog.All();
  EXPECT_EQ(iLevel, 2);
  const std::vector<int32_t> kTypes = {h264enc::videoFrameTypeIDR,  h264enc::videoFrameTypePred,
                                       h264enc::videoFrameTypePred, h264enc::videoFrameTypeIDR,
                                       h264enc::videoFrameTypePred, h264enc::videoFrameTypePred};
  EXPECT_EQ(r.aFrameTypes, kTypes);
  h264enc_test::ExpectDriftFree(sDir, r);
}

}  // namespace

namespace {

TEST(PreProcessTest, AnOddInputIsCopiedAtEvenSizeAndPaddedBlack) {
  // 21 x 17 into a layer of that size: 20 x 16 samples are the input's, the rest of the coded
  // 32 x 32 picture is luma 0 and chroma 128.
  const int32_t w = 21, h = 17, cw = 11, ch = 9;
  Context ctx(Camera(w, h, 0));
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  std::vector<uint8_t> aPlanes[3];
  h264enc::SInputPicture s = {};
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t pw = k == 0 ? w : cw, ph = k == 0 ? h : ch;
    aPlanes[k].resize(static_cast<size_t>(pw) * ph);
    for (size_t i = 0; i < aPlanes[k].size(); ++i) aPlanes[k][i] = static_cast<uint8_t>(50 + k * 20 + i % 7);
    s.pData[k] = aPlanes[k].data();
    s.iStride[k] = pw;
  }
  s.iColorFormat = h264enc::videoFormatYuv420;
  s.iPicWidth = w;
  s.iPicHeight = h;
  ASSERT_EQ(h264enc::BuildSpatialPicList(ctx.p, &s), 1) << ctx.sLog.sCapture.All();
  const h264enc::SPicture* p = ctx.p->pVpp->GetLayerSourcePicture(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->iWidthPixels, 32);
  ASSERT_EQ(p->iHeightPixels, 32);
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t iShift = k == 0 ? 0 : 1, pw = k == 0 ? w : cw;
    const int32_t iAreaW = 20 >> iShift, iAreaH = 16 >> iShift;
    std::string sWrong;
    for (int32_t y = 0; y < (32 >> iShift); ++y) {
      for (int32_t x = 0; x < (32 >> iShift); ++x) {
        const bool bArea = x < iAreaW && y < iAreaH;
        const uint8_t uiWant = bArea ? aPlanes[k][static_cast<size_t>(y) * pw + x] : (k == 0 ? 0 : 128);
        const uint8_t uiHave = p->pPlane[k][static_cast<intptr_t>(y) * p->iStride[k] + x];
        if (uiHave != uiWant && sWrong.size() < 80) sWrong += std::to_string(x) + "," + std::to_string(y) + " ";
      }
    }
    EXPECT_EQ(sWrong, "") << "plane " << k;
  }
}

TEST(PreProcessTest, TheKeptScreenListFollowsTheCodedReferences) {
  Context ctx(Camera(64, 48, 1));
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  h264enc::FreeSrcPictures(ctx.p);
  ctx.p->pSvcParam->asLayerState[0].iTopTemporalId = 3;
  ASSERT_EQ(h264enc::AllocSrcPictures(ctx.p, ctx.p->pSvcParam), 0);
  h264enc::PreProcessScreen* v = static_cast<h264enc::PreProcessScreen*>(ctx.p->pVpp);
  h264enc::SPicture** s = v->sourcePictures[0];
  ASSERT_GE(v->pictureCount[0], 4);
  h264enc::SPicture* aOrig[4] = {s[0], s[1], s[2], s[3]};
  const auto Mark = [](h264enc::SPicture* p, int32_t iType, uint8_t uiTid, int32_t iPoc) {
    p->bUsedAsRef = true;
    p->iPictureType = iType;
    p->uiTemporalId = uiTid;
    p->iPoc = iPoc;
  };
  // A middle-layer P picture behind two short-term references moves in front of them.
  Mark(s[0], h264enc::P_SLICE, 1, 4);
  Mark(s[1], h264enc::P_SLICE, 0, 2);
  Mark(s[2], h264enc::I_SLICE, 0, 0);
  h264enc::SPicture* aShort[2] = {s[1], s[2]};
  v->UpdateSrcRefListScreen(s[0], 0, aShort, 2);
  EXPECT_EQ(v->availableRefCount, 2);
  EXPECT_EQ(s[1], aOrig[0]);
  EXPECT_EQ(s[2], aOrig[1]);
  EXPECT_EQ(s[0], aOrig[2]);
  EXPECT_FALSE(s[0]->bUsedAsRef);  // ready for the next input
  // A picture that is no reference leaves the list alone.
  s[0]->bUsedAsRef = false;
  v->UpdateSrcRefListScreen(s[0], 0, aShort, 2);
  EXPECT_EQ(v->availableRefCount, 2);
  EXPECT_EQ(s[1], aOrig[0]);
  // A base-layer picture keeps only itself.
  Mark(s[0], h264enc::P_SLICE, 0, 6);
  s[3] = aOrig[3];
  Mark(s[3], h264enc::P_SLICE, 0, 1);
  v->UpdateSrcRefListScreen(s[0], 0, aShort, 2);
  EXPECT_EQ(v->availableRefCount, 1);
  EXPECT_EQ(s[1], aOrig[2]);
  EXPECT_EQ(s[0], aOrig[0]);
  EXPECT_FALSE(s[2]->bUsedAsRef);
  EXPECT_FALSE(s[3]->bUsedAsRef);
  EXPECT_FALSE(s[0]->bUsedAsRef);

  // With scene long-term references the kept pictures follow the long-term list: the current
  // picture goes to the slot of its index, those without a long-term picture are let go.
  h264enc::SPicture sLong = {};
  sLong.bUsedAsRef = sLong.bIsLongRef = true;
  h264enc::SPicture* aLong[16] = {&sLong, nullptr, &sLong};
  for (int32_t k = 0; k < 4; ++k) s[k] = aOrig[k];
  Mark(s[1], h264enc::P_SLICE, 0, 2);
  Mark(s[2], h264enc::P_SLICE, 0, 4);
  Mark(s[3], h264enc::P_SLICE, 0, 6);
  Mark(s[0], h264enc::P_SLICE, 0, 8);
  v->UpdateSrcRefList(s[0], 0, 1, aLong);
  EXPECT_EQ(v->availableRefCount, 16);
  EXPECT_EQ(s[2], aOrig[0]);  // long-term index 1
  EXPECT_TRUE(s[2]->bUsedAsRef);
  EXPECT_TRUE(s[1]->bUsedAsRef);   // index 0 is held
  EXPECT_TRUE(s[3]->bUsedAsRef);   // index 2 is held
  EXPECT_FALSE(s[0]->bUsedAsRef);  // the slot index 1 had: no long-term picture held it
}

// Records into a list the test owns (the encoder frees the framework), for each statistics run,
// the POC the next reconstruction buffer holds.
class RecordingFramework : public h264enc::VpFramework {
 public:
  RecordingFramework(const EncoderContext* pCtx, std::vector<int32_t>* pPocs)
      : VpFramework(0), m_pCtx(pCtx), m_pPocs(pPocs) {}
  int32_t Process(int32_t iMethod, const h264enc::VpPixelMap* pSrc, const h264enc::VpPixelMap* pDst) override {
    if (iMethod == h264enc::kVpBlockStatistics) {
      const h264enc::SRefList* pList = m_pCtx->ppRefPicListExt[0];
      m_pPocs->push_back(pList->pNextBuffer != nullptr ? pList->pNextBuffer->iPoc : -100);
    }
    return VpFramework::Process(iMethod, pSrc, pDst);
  }

 private:
  const EncoderContext* m_pCtx;
  std::vector<int32_t>* m_pPocs;
};

TEST(PreProcessTest, APictureIsAnalysedBeforeItsReferencesAreChosen) {
  // The reconstruction buffer takes the picture's POC only once its references are set up, so
  // the analysis still sees the buffer as the last coded picture left it.
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  std::vector<int32_t> aPocs;
  bool bInstalled = false;
  o.fBeforePicture = [&](h264enc::CKestH264SVCEncoder* pEnc, int32_t i) {
    if (i != 1) return;
    EncoderContext* pCtx = const_cast<EncoderContext*>(pEnc->Context());
    delete pCtx->pVpp->vpInterface;
    pCtx->pVpp->vpInterface = new RecordingFramework(pCtx, &aPocs);
    bInstalled = true;
  };
  const StreamResult r = h264enc_test::EncodeStream(sDir, "pan", 64, 48, 30, 4, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_TRUE(bInstalled);
  ASSERT_EQ(r.aInfos.size(), 4u);
  // Pictures 1 to 3, each analysed once.
  ASSERT_EQ(aPocs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(aPocs[i], r.aInfos[i + 1].iCurPoc) << i;
}

}  // namespace
