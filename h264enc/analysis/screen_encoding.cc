#include "h264enc/analysis/screen_encoding.h"

#include <string.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"

namespace h264enc {

namespace {

void FreeFeatures(EncoderMemory* pMemory, ScreenPictureState* s) {
  if (s->iFeatureWidth == 0) return;
  FreeScreenFeatureStorage(pMemory, &s->sFeatures);
  FreeBlockFeatures(pMemory, &s->sFeaturePrep.pFeatureOfBlock);
  s->iFeatureWidth = s->iFeatureHeight = 0;
}

void FreeBuffers(EncoderMemory* pMemory, ScreenPictureState* s) {
  pMemory->Free(s->pKeptLuma, "pScreenKeptLuma");
  pMemory->Free(s->pStaticMap, "pScreenStaticMap");
  pMemory->Free(s->pMbMv, "pScreenMbMv");
  pMemory->Free(s->pMbHint, "pScreenMbHint");
  pMemory->Free(s->pKeptChroma[0], "pScreenKeptChroma");
  pMemory->Free(s->pKeptChroma[1], "pScreenKeptChroma");
  s->pKeptLuma = s->pStaticMap = s->pMbHint = nullptr;
  s->pKeptChroma[0] = s->pKeptChroma[1] = nullptr;
  s->pMbMv = nullptr;
  s->iKeptWidth = s->iKeptHeight = 0;
  s->bKept = false;
}

// The buffers of a size; a new size drops the kept source.
bool EnsureSize(ScreenPictureState* s, EncoderMemory* pMemory, int32_t iMbWidth, int32_t iMbHeight) {
  if (s->pKeptLuma != nullptr && s->iKeptWidth == iMbWidth * 16 && s->iKeptHeight == iMbHeight * 16) {
    return true;
  }
  FreeBuffers(pMemory, s);
  if (iMbWidth <= 0 || iMbHeight <= 0) return false;
  const int32_t iMbs = iMbWidth * iMbHeight;
  s->pKeptLuma = static_cast<uint8_t*>(pMemory->Alloc(iMbs * 256, "pScreenKeptLuma"));
  s->pStaticMap = static_cast<uint8_t*>(pMemory->Alloc(iMbs * 4, "pScreenStaticMap"));
  s->pMbMv = static_cast<Mv16*>(pMemory->Alloc(iMbs * static_cast<int32_t>(sizeof(Mv16)), "pScreenMbMv"));
  s->pMbHint = static_cast<uint8_t*>(pMemory->AllocZeroed(iMbs, "pScreenMbHint"));
  s->pKeptChroma[0] = static_cast<uint8_t*>(pMemory->Alloc(iMbs * 64, "pScreenKeptChroma"));
  s->pKeptChroma[1] = static_cast<uint8_t*>(pMemory->Alloc(iMbs * 64, "pScreenKeptChroma"));
  if (s->pKeptLuma == nullptr || s->pStaticMap == nullptr || s->pMbMv == nullptr || s->pMbHint == nullptr ||
      s->pKeptChroma[0] == nullptr || s->pKeptChroma[1] == nullptr) {
    FreeBuffers(pMemory, s);
    return false;
  }
  s->iKeptWidth = iMbWidth * 16;
  s->iKeptHeight = iMbHeight * 16;
  return true;
}

VpPixelMap LumaOnly(uint8_t* p, int32_t iStride, int32_t w, int32_t h) {
  VpPixelMap m = {};
  m.pPixel[0] = p;
  m.iStride[0] = iStride;
  m.iSizeInBits = 1;
  m.iWidth = w;
  m.iHeight = h;
  m.eFormat = kVpFormatI420;
  return m;
}

}  // namespace

ScreenPictureState* CreateScreenPictureState(EncoderMemory* pMemory) {
  if (pMemory == nullptr) return nullptr;
  ScreenPictureState* s =
      static_cast<ScreenPictureState*>(pMemory->AllocZeroed(sizeof(ScreenPictureState), "pScreenState"));
  // The feature search starts on with its score at 2, before any index is built.
  if (s != nullptr) {
    s->sFeaturePrep.fmeSwitch = true;
    s->sFeaturePrep.fmeGoodFrameCount = 2;
  }
  return s;
}

void DestroyScreenPictureState(EncoderMemory* pMemory, ScreenPictureState** pp) {
  if (pMemory == nullptr || pp == nullptr || *pp == nullptr) return;
  FreeBuffers(pMemory, *pp);
  FreeFeatures(pMemory, *pp);
  pMemory->Free(*pp, "pScreenState");
  *pp = nullptr;
}

const SScreenBlockFeatureStorage* IndexScreenReference(const SKestFuncPtrList* pFuncs, ScreenPictureState* s,
                                                       EncoderMemory* pMemory, const SPicture* pRef) {
  if (s == nullptr || pMemory == nullptr || pRef == nullptr || pRef->pPlane[0] == nullptr) return nullptr;
  const int32_t w = pRef->iWidthPixels, h = pRef->iHeightPixels;
  if (s->iFeatureWidth != w || s->iFeatureHeight != h) {
    FreeFeatures(pMemory, s);
    if (AllocScreenFeatureStorage(pMemory, w, h, kScreenFeatureStorageCode, &s->sFeatures) != 0) {
      FreeScreenFeatureStorage(pMemory, &s->sFeatures);
      return nullptr;
    }
    if (AllocBlockFeatures(pMemory, w, h, kScreenFeatureStorageCode, &s->sFeaturePrep) != 0) {
      FreeScreenFeatureStorage(pMemory, &s->sFeatures);
      return nullptr;
    }
    s->iFeatureWidth = w;
    s->iFeatureHeight = h;
  }
  UpdateMeThresholds(pFuncs, pRef, s->sFeaturePrep.pFeatureOfBlock, &s->sFeatures);
  return s->sFeatures.featuresReady ? &s->sFeatures : nullptr;
}

bool AnalyseScreenPicture(ScreenPictureState* s, EncoderMemory* pMemory, VpFramework* pVp, const SPicture* pSrc,
                          int32_t iMbWidth, int32_t iMbHeight) {
  if (s == nullptr || pMemory == nullptr || pVp == nullptr || pSrc == nullptr || pSrc->pPlane[0] == nullptr) {
    return false;
  }
  if (!s->bKept || s->iKeptWidth != iMbWidth * 16 || s->iKeptHeight != iMbHeight * 16) return false;
  const int32_t w = iMbWidth * 16, h = iMbHeight * 16;
  const VpPixelMap sCur = LumaOnly(pSrc->pPlane[0], pSrc->iStride[0], w, h);
  const VpPixelMap sRef = LumaOnly(s->pKeptLuma, w, w, h);
  memset(&s->sScroll, 0, sizeof(s->sScroll));
  pVp->SetParam(kVpScrollDetect, &s->sScroll);
  if (pVp->Process(kVpScrollDetect, &sCur, &sRef) == kVpSuccess) pVp->GetParam(kVpScrollDetect, &s->sScroll);
  VpSceneChangeScreenParam sScene = {};
  sScene.sResult.pStaticBlockIdc = s->pStaticMap;
  sScene.sScroll = s->sScroll;
  pVp->SetParam(kVpSceneChangeScreen, &sScene);
  if (pVp->Process(kVpSceneChangeScreen, &sCur, &sRef) != kVpSuccess) return false;
  pVp->GetParam(kVpSceneChangeScreen, &sScene);
  s->sScene = sScene.sResult;
  const int32_t iBw = w >> 3;
  const Mv16 sScrollMv = {static_cast<int16_t>(4 * s->sScroll.iScrollMvX),
                          static_cast<int16_t>(4 * s->sScroll.iScrollMvY)};
  bool bAny = false;
  for (int32_t y = 0; y < iMbHeight; ++y) {
    for (int32_t x = 0; x < iMbWidth; ++x) {
      const uint8_t* m = s->pStaticMap + (2 * y) * iBw + 2 * x;
      const uint8_t a = m[0];
      const bool bSame = m[1] == a && m[iBw] == a && m[iBw + 1] == a;
      const int32_t i = y * iMbWidth + x;
      s->pMbHint[i] = 0;
      if (bSame && a == kBlockStatic) {
        s->pMbMv[i] = Mv16{0, 0};
        s->pMbHint[i] = 1;
      } else if (bSame && a == kBlockScrollStatic) {
        s->pMbMv[i] = sScrollMv;
        s->pMbHint[i] = 1;
      }
      bAny = bAny || s->pMbHint[i] != 0;
    }
  }
  return bAny;
}

bool KeepScreenSource(ScreenPictureState* s, EncoderMemory* pMemory, const SPicture* pSrc,
                      int32_t iMbWidth, int32_t iMbHeight) {
  if (s == nullptr || pMemory == nullptr || pSrc == nullptr || pSrc->pPlane[0] == nullptr) return false;
  if (!EnsureSize(s, pMemory, iMbWidth, iMbHeight)) return false;
  const int32_t w = iMbWidth * 16;
  for (int32_t y = 0; y < iMbHeight * 16; ++y) {
    memcpy(s->pKeptLuma + static_cast<size_t>(y) * w, pSrc->pPlane[0] + static_cast<intptr_t>(y) * pSrc->iStride[0],
           static_cast<size_t>(w));
  }
  s->bKeptChroma = pSrc->pPlane[1] != nullptr && pSrc->pPlane[2] != nullptr;
  for (int32_t k = 0; k < 2 && s->bKeptChroma; ++k) {
    const uint8_t* pPlane = pSrc->pPlane[1 + k];
    for (int32_t y = 0; y < iMbHeight * 8; ++y) {
      memcpy(s->pKeptChroma[k] + static_cast<size_t>(y) * (w / 2),
             pPlane + static_cast<intptr_t>(y) * pSrc->iStride[1 + k], static_cast<size_t>(w / 2));
    }
  }
  s->bKept = true;
  return true;
}

}  // namespace h264enc
