/*
 * Builds, resizes and frees picture records whose memory comes from one EncoderMemory.
 * ComputePictureGeometry turns the visible size into strides and plane sizes, and AllocBuffers
 * uses it to take the sample buffer, the half-sample buffer and the macroblock tables, for a new
 * record as well as for a resized one. ReleasePictureBuffers is the counterpart and also undoes a
 * half-done allocation, which works because unfilled pointers are null and Free ignores null. A
 * record must go back to the allocator it came from.
 */
#include "h264enc/common/encoder_picture.h"

#include <string.h>

namespace h264enc {

namespace {

int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

// Leaves 256 bytes below INT32_MAX for the allocator's header and rounding, and makes the later
// casts to int32_t lossless.
bool FitsAllocation(int64_t iSize) { return iSize >= 0 && iSize <= INT32_MAX - 256; }

void FreeMbTables(EncoderMemory* pMemory, SPicture* pPic) {
  pMemory->Free(pPic->uiRefMbType, "pPic->uiRefMbType");
  pPic->uiRefMbType = nullptr;
  pMemory->Free(pPic->pRefMbQp, "pPic->pRefMbQp");
  pPic->pRefMbQp = nullptr;
  pMemory->Free(pPic->sMvList, "pPic->sMvList");
  pPic->sMvList = nullptr;
  pMemory->Free(pPic->pMbSkipSad, "pPic->pMbSkipSad");
  pPic->pMbSkipSad = nullptr;
}

void ClearSubPelPointers(SPicture* pPic) {
  pPic->bSubPelReady = false;
  for (uint8_t*& p : pPic->pSubPelPlane) p = nullptr;
}

void SetSubPelPointers(SPicture* pPic, const PictureGeometry& g) {
  // Entry 0 is the picture's own luma plane, so only three planes need the extra buffer, and
  // pPlane[0] must be set before this call.
  pPic->pSubPelPlane[0] = pPic->pPlane[0];
  // Skips 32 rows and 32 columns of border: for a stride of 256 that is 32 * 257 = 8224, the same
  // offset as in the luma plane.
  const int64_t iOrigin = static_cast<int64_t>(kLumaBorder) * (g.iLumaStride + 1);
  for (int32_t k = 1; k <= 3; ++k) {
    pPic->pSubPelPlane[k] = pPic->pSubPelBuf + (k - 1) * g.iLumaSize + iOrigin;
  }
}

// Steps shared by allocation and reallocation: the sample buffer, the half-sample planes, the
// macroblock tables. On failure what this call took is released.
bool AllocBuffers(EncoderMemory* pMemory, SPicture* pPic, int32_t iWidth, int32_t iHeight,
                  bool bNeedMbInfo, int32_t iFeatureFlags, bool bNeedSubPel) {
  if (iWidth <= 0 || iHeight <= 0) return false;
  const PictureGeometry g = ComputePictureGeometry(iWidth, iHeight);
  // For 176x144 this is 53248 + 2 * 13312 = 79872 bytes, summed in 64 bits so that the size test
  // sees the true value.
  const int64_t iTotal = g.iLumaSize + 2 * g.iChromaSize;
  if (!FitsAllocation(iTotal) || !FitsAllocation(3 * g.iLumaSize)) return false;
  // The record must hold no buffers here, as its pointers are overwritten without freeing.
  pPic->pBuffer = static_cast<uint8_t*>(pMemory->Alloc(static_cast<int32_t>(iTotal), "pPic->pBuffer"));
  if (pPic->pBuffer == nullptr) return false;
  memset(pPic->pBuffer, 128, static_cast<size_t>(iTotal));
  pPic->iStride[0] = g.iLumaStride;
  pPic->iStride[1] = g.iChromaStride;
  pPic->iStride[2] = g.iChromaStride;
  pPic->pPlane[0] = pPic->pBuffer + kLumaBorder * (g.iLumaStride + 1);
  pPic->pPlane[1] = pPic->pBuffer + g.iLumaSize + kChromaBorder * (g.iChromaStride + 1);
  pPic->pPlane[2] = pPic->pPlane[1] + g.iChromaSize;
  bool bOk = true;
  if (bNeedSubPel) {
    pPic->pSubPelBuf = static_cast<uint8_t*>(
        pMemory->Alloc(static_cast<int32_t>(3 * g.iLumaSize), "pPic->pSubPelBuf"));
    bOk = pPic->pSubPelBuf != nullptr;
    if (bOk) SetSubPelPointers(pPic, g);
  }
  if (bOk && bNeedMbInfo) {
    const int32_t n = g.iMbCount;
    // All four are tried before the test, so on failure some may be missing and others present;
    // the release below copes with both.
    pPic->uiRefMbType = static_cast<uint32_t*>(pMemory->AllocZeroed(4 * n, "pPic->uiRefMbType"));
    pPic->pRefMbQp = static_cast<uint8_t*>(pMemory->AllocZeroed(n, "pPic->pRefMbQp"));
    pPic->sMvList = static_cast<int32_t*>(pMemory->AllocZeroed(4 * n, "pPic->sMvList"));
    pPic->pMbSkipSad = static_cast<int32_t*>(pMemory->AllocZeroed(4 * n, "pPic->pMbSkipSad"));
    bOk = pPic->uiRefMbType != nullptr && pPic->pRefMbQp != nullptr && pPic->sMvList != nullptr &&
          pPic->pMbSkipSad != nullptr;
  }
  // Block-feature storage belongs to screen content, which this build does not code yet.
  if (bOk && iFeatureFlags != 0) bOk = false;
  if (!bOk) {
    ReleasePictureBuffers(pMemory, pPic);
    return false;
  }
  return true;
}

}  // namespace

// For 1281x721 the aligned size is 1296x736. The luma stride 1296 + 64 = 1360 becomes 1376 with
// 800 rows, the chroma stride 680 becomes 688 with 400 rows, and there are 81 * 46 = 3726
// macroblocks.
PictureGeometry ComputePictureGeometry(int32_t iWidth, int32_t iHeight) {
  PictureGeometry g;
  g.iAlignedWidth = RoundUp(iWidth, 16);
  g.iAlignedHeight = RoundUp(iHeight, 16);
  g.iLumaStride = RoundUp(g.iAlignedWidth + 2 * kLumaBorder, 32);
  g.iLumaRows = g.iAlignedHeight + 2 * kLumaBorder;
  g.iChromaStride = RoundUp((g.iAlignedWidth + 2 * kLumaBorder) / 2, 16);
  g.iChromaRows = (g.iAlignedHeight + 2 * kLumaBorder) / 2;
  g.iLumaSize = static_cast<int64_t>(g.iLumaStride) * g.iLumaRows;
  g.iChromaSize = static_cast<int64_t>(g.iChromaStride) * g.iChromaRows;
  g.iMbCount = ((iWidth + 15) / 16) * ((iHeight + 15) / 16);
  return g;
}

SPicture* AllocEncPicture(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                          bool bNeedMbInfo, int32_t iFeatureFlags, bool bNeedSubPel) {
  if (pMemory == nullptr) return nullptr;
  SPicture* pPic = static_cast<SPicture*>(pMemory->AllocZeroed(sizeof(SPicture), "pPic"));
  if (pPic == nullptr) return nullptr;
  // A failed AllocBuffers has already given its buffers back, so only the record is left to free.
  if (!AllocBuffers(pMemory, pPic, iWidth, iHeight, bNeedMbInfo, iFeatureFlags, bNeedSubPel)) {
    pMemory->Free(pPic, "pPic");
    return nullptr;
  }
  // Fields not set here, iFrameNum among them, start at 0 from AllocZeroed.
  pPic->iPoc = -1;
  pPic->iMarkFrameNum = -1;
  pPic->iLongTermPicNum = -1;
  pPic->iWidthPixels = iWidth;
  pPic->iHeightPixels = iHeight;
  pPic->bIsLongRef = false;
  pPic->uiRecieveConfirmed = 0;
  return pPic;
}

// Strides, size and reference fields are left alone, which lets a resize keep the picture's
// bookkeeping.
void ReleasePictureBuffers(EncoderMemory* pMemory, SPicture* pPic) {
  if (pMemory == nullptr || pPic == nullptr) return;
  pMemory->Free(pPic->pBuffer, "pPic->pBuffer");
  pPic->pBuffer = nullptr;
  for (uint8_t*& p : pPic->pPlane) p = nullptr;
  pMemory->Free(pPic->pSubPelBuf, "pPic->pSubPelBuf");
  pPic->pSubPelBuf = nullptr;
  ClearSubPelPointers(pPic);
  FreeMbTables(pMemory, pPic);
  pPic->pScreenBlockFeatureStorage = nullptr;
}

void FreeEncPicture(EncoderMemory* pMemory, SPicture** ppPic) {
  if (pMemory == nullptr || ppPic == nullptr || *ppPic == nullptr) return;
  SPicture* pPic = *ppPic;
  ReleasePictureBuffers(pMemory, pPic);
  for (int32_t& s : pPic->iStride) s = 0;
  pPic->iWidthPixels = 0;
  pPic->iHeightPixels = 0;
  pPic->iFrameNum = -1;
  pPic->bIsLongRef = false;
  pPic->uiRecieveConfirmed = 0;
  pPic->iLongTermPicNum = -1;
  pPic->iMarkFrameNum = -1;
  pMemory->Free(pPic, "pPic");
  *ppPic = nullptr;
}

int32_t ReallocPictureBuffers(EncoderMemory* pMemory, SPicture* pPic, int32_t iWidth,
                              int32_t iHeight, bool bNeedMbInfo, int32_t iFeatureFlags,
                              bool bNeedSubPel) {
  if (pMemory == nullptr || pPic == nullptr) return 1;
  // The old buffers go first, so a resize never holds both sets at once, but a failure cannot
  // bring the old ones back. The size fields change only on success.
  ReleasePictureBuffers(pMemory, pPic);
  if (!AllocBuffers(pMemory, pPic, iWidth, iHeight, bNeedMbInfo, iFeatureFlags, bNeedSubPel)) {
    return 1;
  }
  pPic->iWidthPixels = iWidth;
  pPic->iHeightPixels = iHeight;
  return 0;
}

void FreeSubPelPlanes(EncoderMemory* pMemory, SPicture* pPic) {
  if (pMemory == nullptr || pPic == nullptr) return;
  pMemory->Free(pPic->pSubPelBuf, "pPic->pSubPelBuf");
  pPic->pSubPelBuf = nullptr;
  ClearSubPelPointers(pPic);
}

int32_t AllocSubPelPlanes(EncoderMemory* pMemory, SPicture* pPic, int32_t iWidth,
                          int32_t iHeight) {
  if (pMemory == nullptr || pPic == nullptr) return 3;
  FreeSubPelPlanes(pMemory, pPic);
  // The geometry comes from the arguments, not from the record, so they have to be the record's
  // size for the planes to match its luma stride.
  const PictureGeometry g = ComputePictureGeometry(iWidth, iHeight);
  if (!FitsAllocation(3 * g.iLumaSize)) return 3;
  pPic->pSubPelBuf = static_cast<uint8_t*>(
      pMemory->Alloc(static_cast<int32_t>(3 * g.iLumaSize), "pPic->pSubPelBuf"));
  if (pPic->pSubPelBuf == nullptr) return 3;
  SetSubPelPointers(pPic, g);
  return 0;
}

}  // namespace h264enc
