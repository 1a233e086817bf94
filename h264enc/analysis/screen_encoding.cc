/*
 * Holds the state that screen-content coding carries from picture to picture: one motion vector
 * hint per macroblock, derived from a static-block map and a scroll, and a feature index over a
 * reference picture. Both parts hang off one ScreenPictureState but have separate buffers and
 * sizes, so either can be used without the other. Their buffers are allocated on first use and
 * made again when the picture size changes. The same EncoderMemory has to be passed to every call,
 * as it both allocates and frees them.
 */
#include "h264enc/analysis/screen_encoding.h"

#include <string.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"

namespace h264enc {

namespace {

void FreeFeatures(EncoderMemory* pMemory, ScreenPictureState* s) {
  // A nonzero width marks that both feature allocations exist; it is set only after the second one
  // succeeds.
  if (s->iFeatureWidth == 0) return;
  FreeScreenFeatureStorage(pMemory, &s->sFeatures);
  FreeBlockFeatures(pMemory, &s->sFeaturePrep.pFeatureOfBlock);
  s->iFeatureWidth = s->iFeatureHeight = 0;
}

void FreeBuffers(EncoderMemory* pMemory, ScreenPictureState* s) {
  pMemory->Free(s->pStaticMap, "pScreenStaticMap");
  pMemory->Free(s->pMbMv, "pScreenMbMv");
  pMemory->Free(s->pMbHint, "pScreenMbHint");
  s->pStaticMap = s->pMbHint = nullptr;
  s->pMbMv = nullptr;
  s->iHintMbWidth = s->iHintMbHeight = 0;
}

// The buffers of a size.
bool EnsureSize(ScreenPictureState* s, EncoderMemory* pMemory, int32_t iMbWidth, int32_t iMbHeight) {
  if (s->pStaticMap != nullptr && s->iHintMbWidth == iMbWidth && s->iHintMbHeight == iMbHeight) return true;
  FreeBuffers(pMemory, s);
  if (iMbWidth <= 0 || iMbHeight <= 0) return false;
  const int32_t iMbs = iMbWidth * iMbHeight;
  // Four map bytes per macroblock, one for each 8x8 block: 10 x 6 macroblocks take 240 bytes.
  s->pStaticMap = static_cast<uint8_t*>(pMemory->Alloc(iMbs * 4, "pScreenStaticMap"));
  s->pMbMv = static_cast<Mv16*>(pMemory->Alloc(iMbs * static_cast<int32_t>(sizeof(Mv16)), "pScreenMbMv"));
  s->pMbHint = static_cast<uint8_t*>(pMemory->AllocZeroed(iMbs, "pScreenMbHint"));
  if (s->pStaticMap == nullptr || s->pMbMv == nullptr || s->pMbHint == nullptr) {
    FreeBuffers(pMemory, s);
    return false;
  }
  // Recorded only once all three buffers exist, so a failed attempt is retried on the next call.
  s->iHintMbWidth = iMbWidth;
  s->iHintMbHeight = iMbHeight;
  return true;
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

// The returned index lives inside the state: it lasts until a call with another picture size or
// the destruction of the state.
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
      // The width is still 0 here, so FreeFeatures would skip the first allocation; it has to be
      // released on the spot.
      FreeScreenFeatureStorage(pMemory, &s->sFeatures);
      return nullptr;
    }
    s->iFeatureWidth = w;
    s->iFeatureHeight = h;
  }
  UpdateMeThresholds(pFuncs, pRef, s->sFeaturePrep.pFeatureOfBlock, &s->sFeatures);
  return s->sFeatures.featuresReady ? &s->sFeatures : nullptr;
}

bool ScreenHintsFromChoice(ScreenPictureState* s, EncoderMemory* pMemory, const uint8_t* pStaticMap,
                           const VpScrollResult& sScroll, const SPicture* pRefSource, int32_t iMbWidth,
                           int32_t iMbHeight) {
  if (s == nullptr || pMemory == nullptr || pStaticMap == nullptr) return false;
  // Cleared before the resize so that a failed allocation does not leave the previous picture's
  // source in place.
  s->pRefSource = nullptr;
  if (!EnsureSize(s, pMemory, iMbWidth, iMbHeight)) return false;
  const int32_t iBw = iMbWidth * 2;
  memcpy(s->pStaticMap, pStaticMap, static_cast<size_t>(iBw) * static_cast<size_t>(iMbHeight * 2));
  s->sScroll = sScroll;
  s->pRefSource = pRefSource;
  // Whole rows become quarter samples, so a scroll of 16 rows gives 64. Scrolls beyond 8191 do not
  // fit the 16-bit component.
  const Mv16 sScrollMv = {static_cast<int16_t>(4 * s->sScroll.iScrollMvX),
                          static_cast<int16_t>(4 * s->sScroll.iScrollMvY)};
  bool bAny = false;
  for (int32_t y = 0; y < iMbHeight; ++y) {
    for (int32_t x = 0; x < iMbWidth; ++x) {
      const uint8_t* m = s->pStaticMap + (2 * y) * iBw + 2 * x;
      const uint8_t a = m[0];
      // One vector serves the whole macroblock, so its four blocks must share a class: 2, 2, 2, 1
      // gives no hint.
      const bool bSame = m[1] == a && m[iBw] == a && m[iBw + 1] == a;
      const int32_t i = y * iMbWidth + x;
      // Without a hint the vector keeps whatever it held before, so check pMbHint before reading
      // pMbMv.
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

}  // namespace h264enc
