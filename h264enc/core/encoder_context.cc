/*
 * Builds, tears down and partly rebuilds the whole state of an encoder instance.
 * KestInitEncoderExt validates the parameters, creates the context and its memory object, then
 * calls RequestMemorySvc, which sizes the buffers from the layer geometry and has InitDqLayers and
 * InitMbListD link layers, parameter sets and macroblock records together. The allocating steps
 * mostly return on failure without undoing earlier ones; the teardown copes with a half-built
 * context. A resolution change runs the same pair of routines with a flag that keeps parameter
 * sets, reference lists, long-term reference state and rate control models. SelectLayerRun swaps
 * per-layer running state in and out of the context, and the teardown uses it to reach each
 * layer's buffers.
 */
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/slice_threading.h"

#include <new>
#include <string.h>

#include <type_traits>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/entropy_state.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/pre_process.h"
#include "h264enc/core/ref_list.h"
#include "h264enc/core/slice_arguments.h"
#include "h264enc/core/source_scaling.h"

namespace h264enc {

namespace {

// Returns zeroed storage for iCount elements, or null. A zero or negative count also gives null,
// so a caller that may legitimately need no elements has to test for that first or it will take
// the result for an allocation failure. No constructors run, hence T must be usable when all its
// bytes are zero.
template <typename T>
T* AllocArray(EncoderMemory* pMemory, int64_t iCount, const char* pTag) {
  // The product is formed in 64 bits so that the check against INT32_MAX sees the true size before
  // it is narrowed for AllocZeroed.
  const int64_t iBytes = iCount * static_cast<int64_t>(sizeof(T));
  if (iCount <= 0 || iBytes > INT32_MAX) return nullptr;
  return static_cast<T*>(pMemory->AllocZeroed(static_cast<int32_t>(iBytes), pTag));
}

// Takes the pointer by reference and nulls it, so a second teardown passes null on instead of a
// stale address. Callers hand over null pointers too, for buffers that were not needed or not
// reached. The tag matches the one given at allocation.
template <typename T>
void FreeBlock(EncoderMemory* pMemory, T*& p, const char* pTag) {
  // The cast through const void* lets the same helper release pointers to const data.
  pMemory->Free(const_cast<void*>(static_cast<const void*>(p)), pTag);
  p = nullptr;
}

// Clamps the layer number to 1..MAX_SPATIAL_LAYER_NUM, so loops over the fixed layer arrays stay
// in bounds even when the parameter has not been checked, as during teardown.
int32_t LayerCount(const SKestSvcCodingParam* pParam) {
  return pParam->iSpatialLayerNum < 1 ? 1
         : pParam->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                           : pParam->iSpatialLayerNum;
}

// Partly covered macroblocks count as whole ones: 1920x1080 gives 120 columns and (1080 + 15) >> 4
// = 68 rows, so 8160 macroblocks.
int32_t LayerMbCount(const SSpatialLayerParam& sLayer) {
  return ((sLayer.iVideoWidth + 15) >> 4) * ((sLayer.iVideoHeight + 15) >> 4);
}

// The block offset table of a layer from its reconstruction strides.
void FillBlockOffsets(int32_t* pTable, int32_t a, int32_t b) {
  // Luma entries go quadrant by quadrant, four 4x4 blocks in each, which is the H.264 block order
  // rather than raster order. With a stride of 32, quadrant 3 starts at 8 + 8 * 32 = 264 and its
  // entries 12 to 15 are 264, 268, 392 and 396.
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t iBase = 8 * (q % 2) + 8 * (q / 2) * a;
    pTable[4 * q] = iBase;
    pTable[4 * q + 1] = iBase + 4;
    pTable[4 * q + 2] = iBase + 4 * a;
    pTable[4 * q + 3] = iBase + 4 * a + 4;
    pTable[16 + q] = 4 * (q % 2) + 8 * (q / 2) * b;
    pTable[20 + q] = pTable[16 + q];
  }
}

// Takes the strides from the picture geometry routine instead of deriving them from the width, so
// the offset tables agree with that routine's layout.
void LayerStrides(const SSpatialLayerParam& sLayer, int32_t* pLuma, int32_t* pChroma) {
  const PictureGeometry g = ComputePictureGeometry(sLayer.iVideoWidth, sLayer.iVideoHeight);
  *pLuma = g.iLumaStride;
  *pChroma = g.iChromaStride;
}

// Packs all offset and macroblock position tables of the layers into a single block, pBase, and
// points the SStrideTables members into it. Freeing pBase therefore releases them all, and none of
// the inner pointers may be freed alone. On failure what was already allocated stays in the
// context for the teardown.
int32_t AllocStrideTables(EncoderContext* pCtx, int32_t iLayers) {
  if (iLayers < 1 || iLayers > MAX_SPATIAL_LAYER_NUM) return ENC_RETURN_MEMALLOCERR;
  EncoderMemory* pMemory = pCtx->pMemory;
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  pCtx->pStrideTables = AllocArray<SStrideTables>(pMemory, 1, "SStrideTables");
  if (pCtx->pStrideTables == nullptr) return ENC_RETURN_MEMALLOCERR;
  SStrideTables* t = pCtx->pStrideTables;
  // With more than one temporal layer a spatial layer has two paired tables, otherwise one. Two
  // spatial layers with several temporal layers thus need 4 paired tables plus 2 single ones.
  const int32_t iPairTables = pParam->iTemporalLayerNum > 1 ? 2 * iLayers : iLayers;
  int32_t iMbTotal = 0;
  for (int32_t i = 0; i < iLayers; ++i) iMbTotal += LayerMbCount(pParam->sSpatialLayers[i]);
  const int64_t iOffsetInts = static_cast<int64_t>(kBlockOffsetEntries) * (iPairTables + iLayers);
  // Offsets take four bytes an entry; the column and row tables take two bytes for each
  // macroblock, hence 2 * 2 * iMbTotal. This sum must match the pointer steps below exactly,
  // because they are not checked against the end of the block.
  const int64_t iBytes = iOffsetInts * 4 + 2 * 2 * static_cast<int64_t>(iMbTotal);
  t->pBase = AllocArray<uint8_t>(pMemory, iBytes, "pBase");
  if (t->pBase == nullptr) return ENC_RETURN_MEMALLOCERR;
  int32_t* pInts = static_cast<int32_t*>(t->pBase);
  for (int32_t i = 0; i < iLayers; ++i) {
    int32_t a = 0;
    int32_t b = 0;
    LayerStrides(pParam->sSpatialLayers[i], &a, &b);
    // With a single temporal layer the loop starts at index 1, so entry 0 of the pair stays null
    // from the zeroed allocation.
    const int32_t iFirst = pParam->iTemporalLayerNum > 1 ? 0 : 1;
    for (int32_t k = iFirst; k < 2; ++k) {
      t->apBlockOffsetPair[i][k] = pInts;
      FillBlockOffsets(pInts, a, b);
      pInts += kBlockOffsetEntries;
    }
  }
  // Space is only reserved here; InitDqLayers fills these tables.
  for (int32_t i = 0; i < iLayers; ++i) {
    t->apBlockOffset[i] = pInts;
    pInts += kBlockOffsetEntries;
  }
  // The 16-bit tables come after the 32-bit ones, which keeps the wider entries aligned without
  // padding.
  int16_t* pShorts = reinterpret_cast<int16_t*>(pInts);
  for (int32_t i = 0; i < iLayers; ++i) {
    const int32_t n = LayerMbCount(pParam->sSpatialLayers[i]);
    t->apMbCol[i] = pShorts;
    pShorts += n;
    t->apMbRow[i] = pShorts;
    pShorts += n;
  }
  const int32_t iTopWidth = (pParam->sSpatialLayers[iLayers - 1].iVideoWidth + 15) >> 4;
  // The scratch row is as wide as the last layer, rounded up to a multiple of four, for example 45
  // columns to 48. The copies below read w entries from it for every layer, so no layer may be
  // wider than the last one.
  const int32_t iRowLen = (iTopWidth + 3) & ~3;
  int16_t* pTmpRow = AllocArray<int16_t>(pMemory, iRowLen, "pTmpRow");
  if (pTmpRow == nullptr) return ENC_RETURN_MEMALLOCERR;
  // The row holds 0, 1, 2 and so on, and is copied once per macroblock row to make the column
  // table of each layer.
  for (int32_t x = 0; x < iRowLen; ++x) pTmpRow[x] = static_cast<int16_t>(x);
  int32_t iMaxRows = 0;
  for (int32_t i = 0; i < iLayers; ++i) {
    const int32_t w = (pParam->sSpatialLayers[i].iVideoWidth + 15) >> 4;
    const int32_t h = (pParam->sSpatialLayers[i].iVideoHeight + 15) >> 4;
    if (h > iMaxRows) iMaxRows = h;
    for (int32_t y = 0; y < h; ++y) memcpy(t->apMbCol[i] + y * w, pTmpRow, sizeof(int16_t) * w);
  }
  // The same scratch row now holds one row number throughout and is copied to each layer that is
  // tall enough. Macroblock m of a layer w wide ends up with column m % w and row m / w; at w =
  // 20, macroblock 45 is column 5, row 2.
  for (int32_t k = 0; k < iMaxRows; ++k) {
    for (int32_t x = 0; x < iRowLen; ++x) pTmpRow[x] = static_cast<int16_t>(k);
    for (int32_t i = 0; i < iLayers; ++i) {
      const int32_t w = (pParam->sSpatialLayers[i].iVideoWidth + 15) >> 4;
      const int32_t h = (pParam->sSpatialLayers[i].iVideoHeight + 15) >> 4;
      if (k < h) memcpy(t->apMbRow[i] + k * w, pTmpRow, sizeof(int16_t) * w);
    }
  }
  FreeBlock(pMemory, pTmpRow, "pTmpRow");
  return ENC_RETURN_SUCCESS;
}

// Walks all slots of pRef, not just the iPoolSize used ones; unused slots are null from the zeroed
// allocation. The list pointer is a reference, so the caller's slot is cleared as well.
void FreeRefList(EncoderMemory* pMemory, SRefList*& pList) {
  if (pList == nullptr) return;
  for (SPicture*& pPic : pList->pRef) FreeEncPicture(pMemory, &pPic);
  FreeBlock(pMemory, pList, "pRefList");
}

// The slice storage hangs off the layer record and must go first, while the record can still be
// read.
void FreeDqLayer(EncoderContext* pCtx, DqLayer*& pLayer) {
  if (pLayer == nullptr) return;
  FreeSliceInLayer(pCtx, pLayer);
  FreeBlock(pCtx->pMemory, pLayer, "pDqLayer");
}

// With bResolutionChange the reference lists and parameter sets stay: only the layer records are
// made again, with slice maps of the sizes the layers' current SPS records give.
int32_t InitDqLayers(EncoderContext* pCtx, const ExistingParameterSets* pExisting,
                     bool bResolutionChange) {
  EncoderMemory* pMemory = pCtx->pMemory;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const int32_t n = LayerCount(pParam);
  // The pool has one picture more than the clamped reference count, so 4 references give 5
  // pictures and a parameter of 0 gives 2.
  const int32_t iPool = (pParam->iMaxNumRefFrame < 1 ? 1
                         : pParam->iMaxNumRefFrame > MAX_REF_PIC_COUNT ? MAX_REF_PIC_COUNT
                                                                       : pParam->iMaxNumRefFrame) +
                        1;
  for (int32_t i = 0; i < n; ++i) {
    const SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    int32_t a = 0;
    int32_t b = 0;
    LayerStrides(sLayer, &a, &b);
    // Runs on a resolution change too, because AllocStrideTables has just made new tables and the
    // strides follow the new width.
    FillBlockOffsets(pCtx->pStrideTables->apBlockOffset[i], a, b);
    if (bResolutionChange) continue;
    SRefList* pList = AllocArray<SRefList>(pMemory, 1, "pRefList");
    if (pList == nullptr) return ENC_RETURN_MEMALLOCERR;
    pList->iPoolSize = iPool;
    for (int32_t k = 0; k < iPool; ++k) {
      // Screen-content block features join the pictures with screen content coding.
      pList->pRef[k] = AllocEncPicture(pMemory, sLayer.iVideoWidth, sLayer.iVideoHeight, true, 0,
                                       pParam->iSubPelRefine > 1);
      // The list is not stored in the context yet, so the teardown could not find it; a partly
      // filled pool has to be freed here.
      if (pList->pRef[k] == nullptr) {
        FreeRefList(pMemory, pList);
        return ENC_RETURN_MEMALLOCERR;
      }
    }
    pList->pNextBuffer = pList->pRef[0];
    pCtx->ppRefPicListExt[i] = pList;
  }

  // Layer records are made for all layers before the parameter sets, since the loops further down
  // write SPS pointers and slice maps into them.
  for (int32_t i = 0; i < n; ++i) {
    const SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    DqLayer* pLayer = AllocArray<DqLayer>(pMemory, 1, "pDqLayer");
    if (pLayer == nullptr) return ENC_RETURN_MEMALLOCERR;
    pLayer->iMbWidth = static_cast<int16_t>((sLayer.iVideoWidth + 15) >> 4);
    pLayer->iMbHeight = static_cast<int16_t>((sLayer.iVideoHeight + 15) >> 4);
    // Slice storage is sized by this count, which is raised to at least one so that a layer can
    // always hold a slice.
    const int32_t iInitial = InitialSliceCount(sLayer.sSliceArgument);
    pLayer->iMaxSliceNum = iInitial > 1 ? iInitial : 1;
    const int32_t iRet = InitSliceInLayer(pCtx, pLayer, i, pMemory);
    if (iRet != ENC_RETURN_SUCCESS) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "InitDqLayers(), InitSliceInLayer failed(%d)!",
                 iRet);
      // Like the reference list above, the record is not yet in ppDqLayerList and would be lost if
      // it were not freed here.
      FreeDqLayer(pCtx, pLayer);
      return iRet;
    }
    pLayer->iLoopFilterDisableIdc = static_cast<int8_t>(pParam->iLoopFilterDisableIdc);
    // The parameters are in the halved units of the H.264 slice header, so a setting of 3 becomes
    // an offset of 6.
    pLayer->iLoopFilterAlphaC0Offset = static_cast<int8_t>(2 * pParam->iLoopFilterAlphaC0Offset);
    pLayer->iLoopFilterBetaOffset = static_cast<int8_t>(2 * pParam->iLoopFilterBetaOffset);
    pLayer->bParallelDeblock = pParam->bParallelDeblock;
    // In H.264 a value of 2 filters everything except edges between slices. With one slice there
    // are no such edges, so it is turned into plain 0, and there is nothing to split for parallel
    // filtering.
    if (sLayer.sSliceArgument.uiSliceMode == SM_SINGLE_SLICE) {
      if (pLayer->iLoopFilterDisableIdc == 2) pLayer->iLoopFilterDisableIdc = 0;
      pLayer->bParallelDeblock = false;
    } else if (pLayer->iLoopFilterDisableIdc == 0) {
      // A value of 0 filters across slice edges, so a slice depends on its neighbour's samples and
      // cannot be filtered independently. Parallel filtering survives only for several slices with
      // a value other than 0.
      pLayer->bParallelDeblock = false;
    }
    pLayer->pFeatureSearchPreparation = nullptr;
    pCtx->ppDqLayerList[i] = pLayer;
  }

  // The SPS arrays and pDqIdcMap outlived the teardown, so the new layer records are linked back
  // to their old ids. The SPS records must already describe the new size, because the slice maps
  // are dimensioned from them.
  if (bResolutionChange) {
    for (int32_t i = 0; i < n; ++i) {
      DqLayer* pLayer = pCtx->ppDqLayerList[i];
      const SDqIdc& sIdc = pCtx->pDqIdcMap[i];
      // Layers above the base use a subset SPS unless simulcast is on, where each layer is an
      // independent stream with an ordinary SPS. The same test is used when the sets are first
      // generated; the two must agree, as iSpsId indexes a different array in each case.
      const bool bUseSubset = i > 0 && !pParam->bSimulcastAVC;
      const SpsRecord* pSps = bUseSubset ? &pCtx->pSubsetArray[sIdc.iSpsId].sSps : &pCtx->pSpsArray[sIdc.iSpsId];
      pLayer->pSps = pSps;
      pLayer->pSubsetSps = bUseSubset ? &pCtx->pSubsetArray[sIdc.iSpsId] : nullptr;
      const int32_t iRet = InitSlicePEncCtx(pLayer, pMemory, &pParam->sSpatialLayers[i].sSliceArgument,
                                            pSps->iMbWidth, pSps->iMbHeight);
      if (iRet != 0) {
        EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "InitDqLayers(), InitSlicePEncCtx failed(%d)!",
                   iRet);
        return iRet;
      }
    }
    return ENC_RETURN_SUCCESS;
  }

  if (pCtx->pFuncList == nullptr || pCtx->pParametersetStrategy == nullptr) {
    return ENC_RETURN_MEMALLOCERR;
  }
  ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  pCtx->pSpsArray = AllocArray<SpsRecord>(pMemory, pStrategy->NeededSpsCount(), "pSpsArray");
  if (pCtx->pSpsArray == nullptr) return ENC_RETURN_MEMALLOCERR;
  // AllocArray answers null for a count of zero, so the test keeps a configuration without subset
  // SPS from being reported as out of memory.
  if (pStrategy->NeededSubsetSpsCount() > 0) {
    pCtx->pSubsetArray =
        AllocArray<SubsetSpsRecord>(pMemory, pStrategy->NeededSubsetSpsCount(), "pSubsetArray");
    if (pCtx->pSubsetArray == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  pCtx->pPPSArray = AllocArray<PpsRecord>(pMemory, pStrategy->NeededPpsCount(), "pPPSArray");
  if (pCtx->pPPSArray == nullptr) return ENC_RETURN_MEMALLOCERR;
  // Loading comes after the arrays exist and before any set is generated, so the strategy can take
  // existing sets into account. pExisting is passed through unchanged and may be null.
  pStrategy->LoadExisting(pExisting, pCtx->pSpsArray, pCtx->pSubsetArray, pCtx->pPPSArray);
  pCtx->pDqIdcMap = AllocArray<SDqIdc>(pMemory, n, "pDqIdcMap");
  if (pCtx->pDqIdcMap == nullptr) return ENC_RETURN_MEMALLOCERR;

  // The ids offered to the strategy for the next SPS and PPS; the strategy may answer with others,
  // and the following offer is built on its answer.
  int32_t s = 0;
  int32_t p = 0;
  for (int32_t i = 0; i < n; ++i) {
    DqLayer* pLayer = pCtx->ppDqLayerList[i];
    const bool bUseSubset = i > 0 && !pParam->bSimulcastAVC;
    const bool bBaseLayer = i == 0 && !pParam->bSimulcastAVC;
    pCtx->pDqIdcMap[i].uiSpatialId = static_cast<uint8_t>(i);
    SpsRecord* pSps = nullptr;
    SubsetSpsRecord* pSubset = nullptr;
    // A negative id means the strategy found no parameter set for this layer, which is reported as
    // an unsupported parameter and not as a memory failure.
    const int32_t iSps =
        pStrategy->GenerateSps(pCtx, bUseSubset, i, n, s, &pSps, &pSubset, bBaseLayer);
    if (iSps < 0) return ENC_RETURN_UNSUPPORTED_PARA;
    const SpsRecord* pLayerSps = bUseSubset ? &pSubset->sSps : pSps;
    pLayer->pSps = pLayerSps;
    pLayer->pSubsetSps = bUseSubset ? pSubset : nullptr;
    const int32_t iPps = pStrategy->GeneratePps(
        pCtx, iSps, pSps, pSubset, p, true, bUseSubset, pParam->iEntropyCodingModeFlag != 0,
        pParam->bTrans8x8, pParam->iChromaQpOffset);
    if (iPps < 0) return ENC_RETURN_UNSUPPORTED_PARA;
    // The slice map takes its dimensions from the SPS just generated, so this cannot move above
    // GenerateSps.
    const int32_t iRet = InitSlicePEncCtx(pLayer, pMemory, &pParam->sSpatialLayers[i].sSliceArgument,
                                          pLayerSps->iMbWidth, pLayerSps->iMbHeight);
    if (iRet != 0) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "InitDqLayers(), InitSlicePEncCtx failed(%d)!",
                 iRet);
      return iRet;
    }
    pCtx->pDqIdcMap[i].iSpsId = static_cast<uint8_t>(iSps);
    pCtx->pDqIdcMap[i].iPpsId = static_cast<uint16_t>(iPps);
    // An ordinary SPS and a subset SPS are numbered separately. If the strategy accepts each
    // offer, three scalable layers get SPS 0, subset 0 and subset 1: the id does not advance after
    // the base layer. In simulcast the layers share one array and get 0, 1 and 2. PPS ids share
    // one range and advance every time.
    s = (bUseSubset || pParam->bSimulcastAVC) ? iSps + 1 : iSps;
    p = iPps + 1;
    if (bUseSubset) {
      ++pCtx->iSubsetSpsNum;
    } else {
      ++pCtx->iSpsNum;
    }
    ++pCtx->iPpsNum;
  }
  // Called after the loop, when the context's own counters hold their totals, so the strategy can
  // settle the counts.
  pStrategy->PublishCounts(pCtx);
  return ENC_RETURN_SUCCESS;
}

// Gives each layer a stretch of one common MbInfo block. It needs the stride tables, the layer
// records with their slice maps and the per-macroblock arrays, so RequestMemorySvc calls it after
// all of those.
int32_t InitMbListD(EncoderContext* pCtx) {
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const int32_t n = pParam->iSpatialLayerNum;
  if (n < 1 || n > MAX_SPATIAL_LAYER_NUM) return ENC_RETURN_MEMALLOCERR;
  EncoderMemory* pMemory = pCtx->pMemory;
  pCtx->ppMbListD = AllocArray<MbInfo*>(pMemory, n, "ppMbListD");
  if (pCtx->ppMbListD == nullptr) return ENC_RETURN_MEMALLOCERR;
  int32_t iTotal = 0;
  for (int32_t i = 0; i < n; ++i) iTotal += LayerMbCount(pParam->sSpatialLayers[i]);
  // Element 0 owns the block for all layers; the later elements are set to addresses inside it and
  // must not be freed.
  pCtx->ppMbListD[0] = AllocArray<MbInfo>(pMemory, iTotal, "ppMbListD[0]");
  if (pCtx->ppMbListD[0] == nullptr) return ENC_RETURN_MEMALLOCERR;
  // The macroblock count of the last layer is the size of one half of the motion arrays, which
  // InitMacroblockRecords uses as an offset.
  const int32_t K = LayerMbCount(pParam->sSpatialLayers[n - 1]);
  MbInfo* pNext = pCtx->ppMbListD[0];
  for (int32_t i = 0; i < n; ++i) {
    pCtx->ppMbListD[i] = pNext;
    pCtx->ppDqLayerList[i]->sMbDataP = pNext;
    InitMacroblockRecords(pCtx, pNext, i, K);
    pNext += LayerMbCount(pParam->sSpatialLayers[i]);
  }
  return ENC_RETURN_SUCCESS;
}

// Allocates the picture analysis arrays with K entries, the macroblock count of the top layer.
// Optional groups stay null when their feature is off, so their users must test the same parameter
// flags.
void AllocVaa(EncoderContext* pCtx, int32_t K, bool* pOk) {
  EncoderMemory* pMemory = pCtx->pMemory;
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  SVaaFrameInfo* v = pCtx->pVaa;
  bool bOk = true;
  // Derives the element type from the pointer, which also works where an element is itself an
  // array. A failure is remembered but does not stop the later requests; the single flag is
  // checked at the end and FreeVaa releases what succeeded.
  auto Take = [&](auto*& p, int64_t iCount, const char* pTag) {
    using T = typename std::remove_reference<decltype(*p)>::type;
    p = AllocArray<T>(pMemory, iCount, pTag);
    bOk = bOk && p != nullptr;
  };
  if (pParam->bEnableAdaptiveQuant) {
    Take(v->sAdaptiveQuantParam.pMotionTextureUnit, K, "pMotionTextureUnit");
    Take(v->sAdaptiveQuantParam.pMbtreeQp, K, "pMbtreeQp");
    Take(v->sAdaptiveQuantParam.pLambdaFactor, K, "pLambdaFactor");
    Take(v->sAdaptiveQuantParam.pDeltaQp, K, "pDeltaQp");
    Take(v->sAdaptiveQuantParam.pMotionTextureIndexToDeltaQp, K, "pMotionTextureIndexToDeltaQp");
  }
  Take(v->pVaaBackgroundMbFlag, K, "pVaa->pVaaBackgroundMbFlag");
  Take(v->sVaaCalcInfo.pSad8x8, K, "pVaa->sVaaCalcInfo.pSad8x8");
  Take(v->sVaaCalcInfo.pIntraSad8x8, K, "pVaa->sVaaCalcInfo.pIntraSad8x8");
  Take(v->sVaaCalcInfo.pIntraSad16x16, K, "pVaa->sVaaCalcInfo.pIntraSad16x16");
  Take(v->sVaaCalcInfo.pSsd16x16, K, "pVaa->sVaaCalcInfo.pSsd16x16");
  Take(v->sVaaCalcInfo.pSum16x16, K, "pVaa->sVaaCalcInfo.pSum16x16");
  Take(v->sVaaCalcInfo.pSumOfSquare16x16, K, "pVaa->sVaaCalcInfo.pSumOfSquare16x16");
  if (pParam->bEnableBackgroundDetection) {
    Take(v->sVaaCalcInfo.pSumOfDiff8x8, K, "pVaa->sVaaCalcInfo.pSumOfDiff8x8");
    Take(v->sVaaCalcInfo.pMad8x8, K, "pVaa->sVaaCalcInfo.pMad8x8");
  }
  *pOk = bOk;
}

// Frees the members before the record that holds them. It also serves a partly filled record, as
// the allocation is zeroed.
void FreeVaa(EncoderContext* pCtx) {
  SVaaFrameInfo*& v = pCtx->pVaa;
  if (v == nullptr) return;
  EncoderMemory* pMemory = pCtx->pMemory;
  FreeBlock(pMemory, v->sAdaptiveQuantParam.pMotionTextureUnit, "pMotionTextureUnit");
  FreeBlock(pMemory, v->sAdaptiveQuantParam.pMbtreeQp, "pMbtreeQp");
  FreeBlock(pMemory, v->sAdaptiveQuantParam.pLambdaFactor, "pLambdaFactor");
  FreeBlock(pMemory, v->sAdaptiveQuantParam.pDeltaQp, "pDeltaQp");
  FreeBlock(pMemory, v->sAdaptiveQuantParam.pMotionTextureIndexToDeltaQp,
            "pMotionTextureIndexToDeltaQp");
  FreeBlock(pMemory, v->pVaaBackgroundMbFlag, "pVaa->pVaaBackgroundMbFlag");
  FreeBlock(pMemory, v->sVaaCalcInfo.pSad8x8, "pVaa->sVaaCalcInfo.pSad8x8");
  FreeBlock(pMemory, v->sVaaCalcInfo.pIntraSad8x8, "pVaa->sVaaCalcInfo.pIntraSad8x8");
  FreeBlock(pMemory, v->sVaaCalcInfo.pIntraSad16x16, "pVaa->sVaaCalcInfo.pIntraSad16x16");
  FreeBlock(pMemory, v->sVaaCalcInfo.pSsd16x16, "pVaa->sVaaCalcInfo.pSsd16x16");
  FreeBlock(pMemory, v->sVaaCalcInfo.pSum16x16, "pVaa->sVaaCalcInfo.pSum16x16");
  FreeBlock(pMemory, v->sVaaCalcInfo.pSumOfSquare16x16, "pVaa->sVaaCalcInfo.pSumOfSquare16x16");
  FreeBlock(pMemory, v->sVaaCalcInfo.pSumOfDiff8x8, "pVaa->sVaaCalcInfo.pSumOfDiff8x8");
  FreeBlock(pMemory, v->sVaaCalcInfo.pMad8x8, "pVaa->sVaaCalcInfo.pMad8x8");
  // Slot 0 owns the block that RequestMemoryVaaScreen divided up; the other slots point into it
  // and are only cleared.
  if (v->pVaaBlockStaticIdc[0] != nullptr) {
    FreeBlock(pMemory, v->pVaaBlockStaticIdc[0], "pVaa->pVaaBlockStaticIdc[0]");
  }
  for (uint8_t*& p : v->pVaaBlockStaticIdc) p = nullptr;
  FreeBlock(pMemory, v, "pVaa");
}

// Makes one block and gives each reference an equal slice of it. With 4 references and 32640 bytes
// each the block has 130560 bytes, and reference 2 starts at 65280. Unlike the pool size in
// InitDqLayers, a reference count out of range is refused here, not clamped.
int32_t RequestMemoryVaaScreen(SVaaFrameInfo* pVaa, EncoderMemory* pMemory, int32_t iMaxNumRefFrame,
                               int32_t iBlockBytes) {
  if (pVaa == nullptr || pMemory == nullptr || iMaxNumRefFrame < 1 ||
      iMaxNumRefFrame > MAX_REF_PIC_COUNT) {
    return ENC_RETURN_MEMALLOCERR;
  }
  uint8_t* pBlock = AllocArray<uint8_t>(pMemory, static_cast<int64_t>(iMaxNumRefFrame) * iBlockBytes,
                                        "pVaa->pVaaBlockStaticIdc[0]");
  if (pBlock == nullptr) return ENC_RETURN_MEMALLOCERR;
  for (int32_t i = 0; i < iMaxNumRefFrame; ++i) pVaa->pVaaBlockStaticIdc[i] = pBlock + i * iBlockBytes;
  return ENC_RETURN_SUCCESS;
}

// Allocates in dependency order: sizes, output buffers, macroblock arrays, stride tables, rate
// control, analysis, layers, macroblock records, source pictures. Errors return at once and leave
// the partial state in the context, so the caller has to run the teardown. Moving a step up can
// make it read a pointer that is still null.
int32_t RequestMemorySvc(EncoderContext** ppCtx, const ExistingParameterSets* pExisting,
                         bool bResolutionChange) {
  EncoderContext* pCtx = *ppCtx;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  EncoderMemory* pMemory = pCtx->pMemory;
  const LogHeader* pLog = &pCtx->sLogCtx;
  if (pParam->iSpatialLayerNum < 1 || pParam->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "RequestMemorySvc() failed due to invalid iNumDependencyLayers(%d)!",
               pParam->iSpatialLayerNum);
    return ENC_RETURN_MEMALLOCERR;
  }
  // A zero GOP size is tested first because it would divide by zero in the next test. An intra
  // period of 0 is accepted; otherwise it must be a whole number of GOPs, so with a GOP of 4 a
  // period of 32 passes and 30 fails.
  if (pParam->uiGopSize == 0 ||
      (pParam->uiIntraPeriod != 0 && pParam->uiIntraPeriod % pParam->uiGopSize != 0)) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "RequestMemorySvc() failed due to invalid uiIntraPeriod(%d) (=multipler of "
               "uiGopSize(%d)!",
               pParam->uiIntraPeriod, pParam->uiGopSize);
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t iLayers = 0;
  int32_t iNalBudget = 0;
  // Also verifies that the parameter set strategy exists, which is why the strategy can be used
  // below without another test.
  const int32_t iNalRet = AcquireLayersNals(pCtx, pParam, &iLayers, &iNalBudget);
  if (iNalRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), AcquireLayersNals failed(%d)!", iNalRet);
    return ENC_RETURN_MEMALLOCERR;
  }
  ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  const int64_t iSpsCount = pStrategy->NeededSpsCount();
  const int64_t iPpsCount = pStrategy->NeededPpsCount();

  int64_t L = 0;
  int32_t iLargestSliceBuffer = 0;
  bool bSizeLimited = false;
  // Sums the frame buffer need over the layers and works out one slice buffer size per layer.
  // iMaxSliceCount is only raised, never lowered, so the value set before this call acts as a
  // floor.
  for (int32_t i = 0; i < iLayers; ++i) {
    const SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    const int32_t v = LayerBitstreamBytes(sLayer.iVideoWidth, sLayer.iVideoHeight);
    L += v;
    const SSliceArgumentParam& sArg = sLayer.sSliceArgument;
    int64_t iSliceBytes = 0;
    if (sArg.uiSliceMode == SM_SIZELIMITED_SLICE) {
      bSizeLimited = true;
      const int64_t c = sArg.uiSliceSizeConstraint > 0 ? sArg.uiSliceSizeConstraint : 1;
      // Expected slices at the size limit, plus one for the remainder. With v = 20000 and a limit
      // of 1500 that is 14, if the cap allows; 20000 / 14 = 1428 is below the limit, so the share
      // is 1500 and the buffer 1500 * 2 + 800 = 3800 bytes. When the cap does bite, the share
      // grows beyond the limit so that the slices still cover the layer.
      int64_t s = v / c + 1;
      if (s > MAX_SLICES_NUM) s = MAX_SLICES_NUM;
      const int64_t iShare = v / s > c ? v / s : c;
      iSliceBytes = iShare * 2 + 800;
      if (s > pCtx->iMaxSliceCount) pCtx->iMaxSliceCount = static_cast<int32_t>(s);
    } else {
      // Zero slices count as one to avoid a division by zero. Four slices at v = 20000 get 5000 *
      // 2 + 800 = 10800 bytes each.
      const int64_t iSlices = sArg.uiSliceNum > 0 ? sArg.uiSliceNum : 1;
      iSliceBytes = (v / iSlices) * 2 + 800;
      if (static_cast<int32_t>(sArg.uiSliceNum) > pCtx->iMaxSliceCount) {
        pCtx->iMaxSliceCount = static_cast<int32_t>(sArg.uiSliceNum);
      }
    }
    if (iSliceBytes > INT32_MAX) return ENC_RETURN_MEMALLOCERR;
    pCtx->iSliceBufferBytes[i] = static_cast<int32_t>(iSliceBytes);
    if (iSliceBytes > iLargestSliceBuffer) iLargestSliceBuffer = static_cast<int32_t>(iSliceBytes);
  }

  // Forces the reference number into 1..6 for camera use and 1..8 otherwise. It changes the
  // context's own parameter copy, so later readers see the limited value; iMaxNumRefFrame, which
  // sizes the picture pools, is a separate setting.
  if (pParam->iNumRefFrame <= 0) {
    pParam->iNumRefFrame = 1;
  } else {
    const int32_t iCap = pParam->iUsageType == USAGE_CAMERA_REALTIME ? 6 : 8;
    if (pParam->iNumRefFrame > iCap) pParam->iNumRefFrame = iCap;
  }

  const SSpatialLayerParam& sTop = pParam->sSpatialLayers[iLayers - 1];
  // Four rows of the aligned width plus 64 bytes, so a width of 1920 needs 7936 bytes. Without
  // sub-sample refinement the pointer stays null.
  if (pParam->iSubPelRefine > 1) {
    const int64_t iScratch = (static_cast<int64_t>((sTop.iVideoWidth + 15) & ~15) + 64) * 4;
    if (iScratch > INT32_MAX) return ENC_RETURN_MEMALLOCERR;
    pCtx->pScratchBuf = static_cast<uint8_t*>(
        pMemory->Alloc(static_cast<int32_t>(iScratch), "pEncCtx->pScratchBuf"));
    if (pCtx->pScratchBuf == nullptr) return ENC_RETURN_MEMALLOCERR;
  }

  // Room for all layers in one frame plus headroom for the parameter sets: two SPS and two PPS add
  // 64 + 32 + 128 = 224 bytes. The limit sits 1024 below INT32_MAX because the size is handed on
  // as a 32-bit number.
  const int64_t iFrameBytes = L + 32 * iSpsCount + 16 * iPpsCount + 128;
  if (iFrameBytes > INT32_MAX - 1024) return ENC_RETURN_MEMALLOCERR;
  pCtx->pOut = AllocArray<SKestEncoderOutput>(pMemory, 1, "SKestEncoderOutput");
  if (pCtx->pOut == nullptr) return ENC_RETURN_MEMALLOCERR;
  SKestEncoderOutput* pOut = pCtx->pOut;
  pOut->pBsBuffer = static_cast<uint8_t*>(pMemory->Alloc(static_cast<int32_t>(iFrameBytes), "pOut->pBsBuffer"));
  if (pOut->pBsBuffer == nullptr) return ENC_RETURN_MEMALLOCERR;
  pOut->uiBufferSize = static_cast<uint32_t>(iFrameBytes);
  // The bit writer works directly on pBsBuffer, so the buffer must not be replaced or freed while
  // the writer is in use.
  InitBitWriter(&pOut->sBitWriter, pOut->pBsBuffer, static_cast<int32_t>(iFrameBytes));
  // The unit list and the length list are sized by the same budget and indexed together;
  // iNalCapacity records the limit for both.
  pOut->sNalList = AllocArray<NalUnitRecord>(pMemory, iNalBudget, "pOut->sNalList");
  if (pOut->sNalList == nullptr) return ENC_RETURN_MEMALLOCERR;
  pOut->pNalLen = AllocArray<int32_t>(pMemory, iNalBudget, "pOut->pNalLen");
  if (pOut->pNalLen == nullptr) return ENC_RETURN_MEMALLOCERR;
  pOut->iNalCapacity = iNalBudget;
  pOut->iCurNalIndex = 0;
  pOut->iLayerIndex = 0;
  // Encapsulation asks for room for the worst emulation-prevention growth (half the payload), so
  // a full raw buffer still encapsulates.
  const int64_t iEncapsulatedBytes = FrameBsBytes(iFrameBytes);
  if (iEncapsulatedBytes > INT32_MAX) return ENC_RETURN_MEMALLOCERR;
  pCtx->pFrameBs = static_cast<uint8_t*>(pMemory->Alloc(static_cast<int32_t>(iEncapsulatedBytes), "pFrameBs"));
  if (pCtx->pFrameBs == nullptr) return ENC_RETURN_MEMALLOCERR;
  pCtx->iFrameBsCapacity = static_cast<int32_t>(iEncapsulatedBytes);
  pCtx->iPosBsBuffer = 0;

  const int32_t iTopBytes = LayerBitstreamBytes(sTop.iVideoWidth, sTop.iVideoHeight);
  // These buffers exist only when some layer limits its slice size and the entropy mode flag is
  // set; otherwise the pointers stay null. One size serves all layers, so it comes from the
  // largest slice buffer, but not more than a whole top-layer picture.
  if (bSizeLimited && pParam->iEntropyCodingModeFlag != 0) {
    const int32_t iDynBytes = iLargestSliceBuffer < iTopBytes ? iLargestSliceBuffer : iTopBytes;
    for (uint8_t*& p : pCtx->pDynamicSliceBs) {
      p = static_cast<uint8_t*>(pMemory->Alloc(iDynBytes, "DynamicSliceBs"));
      if (p == nullptr) return ENC_RETURN_MEMALLOCERR;
    }
    pCtx->iDynamicSliceBsSize = iDynBytes;
  }

  const int32_t K = LayerMbCount(sTop);
  // Motion vectors and reference indices have two halves of K macroblocks, which the layers use in
  // turn. The three arrays after them have a single set of K entries that all layers share.
  pCtx->pMvUnitBlock4x4 = AllocArray<int16_t[16][2]>(pMemory, 2 * static_cast<int64_t>(K), "pMvUnitBlock4x4");
  pCtx->pRefIndexBlock4x4 = AllocArray<int8_t[4]>(pMemory, 2 * static_cast<int64_t>(K), "pRefIndexBlock4x4");
  pCtx->pSadCostMb = AllocArray<int32_t>(pMemory, K, "pSadCostMb");
  pCtx->pIntra4x4PredModeBlocks = AllocArray<int8_t[8]>(pMemory, K, "pIntra4x4PredModeBlocks");
  pCtx->pNonZeroCountBlocks = AllocArray<int8_t[24]>(pMemory, K, "pNonZeroCountBlocks");
  if (pCtx->pMvUnitBlock4x4 == nullptr || pCtx->pRefIndexBlock4x4 == nullptr ||
      pCtx->pSadCostMb == nullptr || pCtx->pIntra4x4PredModeBlocks == nullptr ||
      pCtx->pNonZeroCountBlocks == nullptr) {
    return ENC_RETURN_MEMALLOCERR;
  }
  pCtx->iGlobalQp = 26;

  // Long-term reference state describes pictures that outlive a resolution change, so it is made
  // only on the first call. Clearing is needed even though the memory is zeroed, because several
  // members start at -1.
  if (!bResolutionChange) {
    pCtx->pLtr = AllocArray<SLTRState>(pMemory, iLayers, "SLTRState");
    if (pCtx->pLtr == nullptr) return ENC_RETURN_MEMALLOCERR;
    for (int32_t i = 0; i < iLayers; ++i) ClearLtrState(&pCtx->pLtr[i]);
  }

  // Must precede InitDqLayers, which writes into these tables, and InitMbListD, which reads
  // macroblock positions from them.
  if (AllocStrideTables(pCtx, iLayers) != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), AllocStrideTables failed!");
    return ENC_RETURN_MEMALLOCERR;
  }

  if (!bResolutionChange) {
    pCtx->pKestSvcRc = AllocArray<RateControlLayer>(pMemory, iLayers, "pKestSvcRc");
    if (pCtx->pKestSvcRc == nullptr) return ENC_RETURN_MEMALLOCERR;
    if (!RcInit(pCtx, pParam->iRCMode)) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), RcInit failed!");
      return ENC_RETURN_MEMALLOCERR;
    }
  } else {
    // The GOM arrays follow the new size; the models of every temporal id are kept.
    STemporalRc aSaved[MAX_TEMPORAL_LAYER_NUM] = {};
    // The temporal models are copied to the stack because RcFreeLayers releases the array they
    // live in. The rate control layer array itself is kept, so r stays valid across the free and
    // the new RcInit. iSaved is 0 when there was nothing to save.
    RateControlLayer* r = &pCtx->pKestSvcRc[0];
    const int32_t iSaved = r->pTemporalOverRc != nullptr ? r->iTemporalCount : 0;
    for (int32_t t = 0; t < iSaved; ++t) aSaved[t] = r->pTemporalOverRc[t];
    RcFreeLayers(pCtx);
    if (!RcInit(pCtx, pParam->iRCMode)) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), RcInit failed!");
      return ENC_RETURN_MEMALLOCERR;
    }
    // Stops at the smaller of the old and new temporal counts, so extra new entries keep what
    // RcInit gave them.
    for (int32_t t = 0; t < iSaved && t < r->iTemporalCount; ++t) r->pTemporalOverRc[t] = aSaved[t];
  }

  pCtx->pVaa = AllocArray<SVaaFrameInfo>(pMemory, 1, "pVaa");
  if (pCtx->pVaa == nullptr) return ENC_RETURN_MEMALLOCERR;
  pCtx->pVaa->bScreen = pParam->iUsageType == USAGE_SCREEN_REALTIME;
  // Screen content needs static-block flags for each reference, four bytes per macroblock of the
  // top layer.
  if (pCtx->pVaa->bScreen &&
      RequestMemoryVaaScreen(pCtx->pVaa, pMemory, pParam->iMaxNumRefFrame, K * 4) != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), RequestMemoryVaaScreen failed!");
    return ENC_RETURN_MEMALLOCERR;
  }
  bool bVaaOk = false;
  AllocVaa(pCtx, K, &bVaaOk);
  if (!bVaaOk) return ENC_RETURN_MEMALLOCERR;

  if (!bResolutionChange) {
    pCtx->ppRefPicListExt = AllocArray<SRefList*>(pMemory, iLayers, "ppRefPicListExt");
    if (pCtx->ppRefPicListExt == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  pCtx->ppDqLayerList = AllocArray<DqLayer*>(pMemory, iLayers, "ppDqLayerList");
  if (pCtx->ppDqLayerList == nullptr) return ENC_RETURN_MEMALLOCERR;

  // Passes the exact code on, so an unsupported parameter set is not mistaken for lack of memory.
  const int32_t iDqRet = InitDqLayers(pCtx, pExisting, bResolutionChange);
  if (iDqRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), InitDqLayers failed(%d)!", iDqRet);
    return iDqRet;
  }
  if (InitMbListD(pCtx) != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), InitMbListD failed!");
    return ENC_RETURN_MEMALLOCERR;
  }

  int32_t r = 0;
  int32_t d = 0;
  // A range of 64 with a difference range of 130 gives a span of 520 and a row of 1041 entries:
  // differences from -520 to 520 with zero in the middle.
  ComputeMvRange(pParam, &r, &d);
  pCtx->iMvLimit = r;
  pCtx->iMvdCostSpan = 4 * d;
  pCtx->iMvdCostRowStride = 8 * d + 1;
  // Filled with the motion search's costs; until then every difference costs nothing.
  pCtx->pMvdCostTable = AllocArray<uint16_t>(
      pMemory, static_cast<int64_t>(kMvdCostQpRows) * pCtx->iMvdCostRowStride, "pMvdCostTable");
  if (pCtx->pMvdCostTable == nullptr) return ENC_RETURN_MEMALLOCERR;
  InitMvdCostTable(pCtx->pMvdCostTable, pCtx->iMvdCostSpan, pCtx->iMvdCostRowStride);
  if (AllocSrcPictures(pCtx, pParam) != 0) {
    EncoderLog(pLog, LOG_LEVEL_WARNING, "RequestMemorySvc(), AllocSrcPictures failed!");
    return ENC_RETURN_MEMALLOCERR;
  }

  // The remaining steps point the context at the first reference picture and parameter sets. On a
  // resolution change those objects were kept, and so were the pointers to them.
  if (bResolutionChange) return ENC_RETURN_SUCCESS;
  SRefList* pList0 = pCtx->ppRefPicListExt[0];
  pCtx->pDecPic = pList0 != nullptr ? pList0->pRef[0] : nullptr;
  if (pCtx->pDecPic != nullptr) pCtx->pDecPic->bSubPelReady = false;
  pCtx->pSps = pCtx->pSpsArray;
  pCtx->pPps = pCtx->pPPSArray;
  return ENC_RETURN_SUCCESS;
}

// What both free routines release; with bResolutionChange what a resolution change keeps stays.
void FreeBuffers(EncoderContext* pCtx, bool bResolutionChange) {
  EncoderMemory* pMemory = pCtx->pMemory;
  // The inner block is reachable only through pStrideTables, so it goes first. The same inside-out
  // order is used for pOut, ppMbListD, the layer list and the rate control layers below.
  if (pCtx->pStrideTables != nullptr) {
    FreeBlock(pMemory, pCtx->pStrideTables->pBase, "pBase");
    FreeBlock(pMemory, pCtx->pStrideTables, "SStrideTables");
  }
  if (!bResolutionChange) FreeBlock(pMemory, pCtx->pDqIdcMap, "pDqIdcMap");
  FreeBlock(pMemory, pCtx->pScratchBuf, "pEncCtx->pScratchBuf");
  if (pCtx->pOut != nullptr) {
    FreeBlock(pMemory, pCtx->pOut->pBsBuffer, "pOut->pBsBuffer");
    FreeBlock(pMemory, pCtx->pOut->sNalList, "pOut->sNalList");
    FreeBlock(pMemory, pCtx->pOut->pNalLen, "pOut->pNalLen");
    FreeBlock(pMemory, pCtx->pOut, "SKestEncoderOutput");
  }
  FreeBlock(pMemory, pCtx->pFrameBs, "pFrameBs");
  // Every spatial layer holds its own source picture, loop-filter records and analysis.
  for (int32_t d = MAX_SPATIAL_LAYER_NUM - 1; d >= 0; --d) {
    // Brings layer d's pointers into the context so that the ordinary members can be used to free
    // them. The cleared values are saved into the slot at the next switch, and the loop counts
    // down so that layer 0 is selected when it ends.
    SelectLayerRun(pCtx, d);
    pCtx->pSrcPic = nullptr;  // a slot of the rings freed below
    FreeBlock(pMemory, pCtx->pDbMbs, "pDeblockMbs");
    pCtx->iDbMbCount = 0;
    pCtx->pRefPicture = nullptr;  // the next picture is an IDR
    FreeCameraAnalysis(pCtx);
  }
  FreeSrcPictures(pCtx);
  DestroyScreenPictureState(pMemory, &pCtx->pScreenState);
  FreeBlock(pMemory, pCtx->pSaoAbove, "pSaoAboveParams");
  pCtx->iSaoAboveCols = 0;
  FreeSourceScaling(pCtx);
  for (uint8_t*& p : pCtx->pDynamicSliceBs) FreeBlock(pMemory, p, "DynamicSliceBs");
  if (!bResolutionChange) {
    FreeBlock(pMemory, pCtx->pSpsArray, "pSpsArray");
    FreeBlock(pMemory, pCtx->pPPSArray, "pPPSArray");
    FreeBlock(pMemory, pCtx->pSubsetArray, "pSubsetArray");
    pCtx->pSps = nullptr;
    pCtx->pPps = nullptr;
  }
  FreeBlock(pMemory, pCtx->pMvUnitBlock4x4, "pMvUnitBlock4x4");
  FreeBlock(pMemory, pCtx->pRefIndexBlock4x4, "pRefIndexBlock4x4");
  FreeBlock(pMemory, pCtx->pSadCostMb, "pSadCostMb");
  FreeBlock(pMemory, pCtx->pIntra4x4PredModeBlocks, "pIntra4x4PredModeBlocks");
  FreeBlock(pMemory, pCtx->pNonZeroCountBlocks, "pNonZeroCountBlocks");
  if (pCtx->ppMbListD != nullptr) {
    FreeBlock(pMemory, pCtx->ppMbListD[0], "ppMbListD[0]");
    FreeBlock(pMemory, pCtx->ppMbListD, "ppMbListD");
  }
  if (!bResolutionChange) FreeBlock(pMemory, pCtx->pLtr, "SLTRState");
  // The parameters can be missing if setup failed very early. The layer count must still be the
  // one used for allocation, otherwise layers beyond it would not be freed.
  const int32_t n = pCtx->pSvcParam != nullptr ? LayerCount(pCtx->pSvcParam) : 0;
  if (pCtx->ppDqLayerList != nullptr) {
    for (int32_t i = 0; i < n; ++i) FreeDqLayer(pCtx, pCtx->ppDqLayerList[i]);
    FreeBlock(pMemory, pCtx->ppDqLayerList, "ppDqLayerList");
  }
  pCtx->pCurDqLayer = nullptr;
  if (!bResolutionChange && pCtx->ppRefPicListExt != nullptr) {
    for (int32_t i = 0; i < n; ++i) FreeRefList(pMemory, pCtx->ppRefPicListExt[i]);
    FreeBlock(pMemory, pCtx->ppRefPicListExt, "ppRefPicListExt");
    // The picture belonged to one of the lists just freed. On a resolution change the lists stay,
    // and this pointer with them.
    pCtx->pDecPic = nullptr;
  }
  FreeCameraAnalysis(pCtx);
  FreeVaa(pCtx);
  if (!bResolutionChange && pCtx->pKestSvcRc != nullptr) {
    RcFreeLayers(pCtx);
    FreeBlock(pMemory, pCtx->pKestSvcRc, "pKestSvcRc");
  }
  FreeBlock(pMemory, pCtx->pMvdCostTable, "pMvdCostTable");
}

// Destroys everything including the context and nulls the caller's pointer. Without a memory
// object no buffers can exist, so just the context is deleted.
void FreeMemorySvc(EncoderContext** ppCtx) {
  EncoderContext* pCtx = *ppCtx;
  if (pCtx == nullptr) return;
  UninitSliceThreading(pCtx);  // no task may run while the buffers go
  EncoderMemory* pMemory = pCtx->pMemory;
  if (pMemory != nullptr) {
    FreeBuffers(pCtx, false);
    // Released after FreeBuffers, which still reads the layer count from it.
    FreeBlock(pMemory, pCtx->pSvcParam, "SKestSvcCodingParam");
    delete pCtx->pVpp;
    pCtx->pVpp = nullptr;
    delete pCtx->pParametersetStrategy;
    pCtx->pParametersetStrategy = nullptr;
    if (pCtx->pFuncList != nullptr) FreeBlock(pMemory, pCtx->pFuncList, "SKestFuncPtrList");
    // With the blocks given back, the figure logged here shows anything that is still held, so it
    // must come before the memory object is deleted.
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
               "FreeMemorySvc(), verify memory usage (%llu bytes) after free..",
               static_cast<unsigned long long>(pMemory->GetUsage()));
    delete pMemory;
    pCtx->pMemory = nullptr;
  }
  delete pCtx;
  *ppCtx = nullptr;
}

}  // namespace

// Keeps the requested number as it is, zero included, while the active count is at least 1 because
// the calling thread encodes even without workers.
void SetThreadCounts(EncoderContext* pCtx, uint16_t uiThreads) {
  pCtx->iWorkerThreadCount = uiThreads;
  pCtx->iActiveThreadsNum = uiThreads > 0 ? uiThreads : 1;
}

// Parks the running state of the current layer in its slot and loads that of layer d. For the
// selected layer the context members are the valid copy and its slot is stale or empty. An invalid
// index or the layer already selected changes nothing.
void SelectLayerRun(EncoderContext* pCtx, int32_t d) {
  if (pCtx == nullptr || d < 0 || d >= MAX_SPATIAL_LAYER_NUM || d == pCtx->iSelectedLayerRun) return;
  SLayerRun& sOld = pCtx->asLayerRun[pCtx->iSelectedLayerRun];
  // Positional initialisation, so the order must match the members of SLayerRun; a member added
  // there needs a place here and in the load below.
  sOld = {pCtx->pSrcPic, pCtx->pRefPicture, pCtx->iLastNalRefIdc, pCtx->uiFramesSinceIdr,
          pCtx->pDbMbs, pCtx->iDbMbCount, pCtx->pAnalysis};
  const SLayerRun& sNew = pCtx->asLayerRun[d];
  pCtx->pSrcPic = sNew.pSrcPic;
  pCtx->pRefPicture = sNew.pRefPicture;
  pCtx->iLastNalRefIdc = sNew.iLastNalRefIdc;
  pCtx->uiFramesSinceIdr = sNew.uiFramesSinceIdr;
  pCtx->pDbMbs = sNew.pDbMbs;
  pCtx->iDbMbCount = sNew.iDbMbCount;
  pCtx->pAnalysis = sNew.pAnalysis;
  // Emptying the slot leaves each pointer with one holder, so a buffer freed through the context
  // does not leave a second reference in the slot.
  pCtx->asLayerRun[d] = {};
  pCtx->iSelectedLayerRun = d;
}

// Releases what depends on the picture size and keeps the context, its memory object, the
// parameters and the objects that survive a change. It is the first half of a pair: the context is
// not usable again until RequestMemorySvcForResolutionChange has succeeded. It does not stop slice
// threading, so no slice task may be running.
void FreeMemorySvcForResolutionChange(EncoderContext** ppCtx) {
  if (ppCtx == nullptr || *ppCtx == nullptr || (*ppCtx)->pMemory == nullptr) return;
  FreeBuffers(*ppCtx, true);
}

// Requires pDqIdcMap, which comes from a completed first setup and holds the parameter set ids
// that the new layer records are linked to. No existing sets are passed, as that path does not
// load any.
int32_t RequestMemorySvcForResolutionChange(EncoderContext** ppCtx) {
  if (ppCtx == nullptr || *ppCtx == nullptr || (*ppCtx)->pMemory == nullptr ||
      (*ppCtx)->pDqIdcMap == nullptr) {
    return ENC_RETURN_MEMALLOCERR;
  }
  return RequestMemorySvc(ppCtx, nullptr, true);
}

// Resets everything except iSceneLtrCounter, which is carried across the memset. Frame numbers and
// indices get -1 because 0 is a valid value for them.
void ClearLtrState(SLTRState* pLtr) {
  if (pLtr == nullptr) return;
  const int32_t iSceneLtrCounter = pLtr->iSceneLtrCounter;
  memset(pLtr, 0, sizeof(*pLtr));
  pLtr->iSceneLtrCounter = iSceneLtrCounter;
  pLtr->bLTRMarkEnable = false;
  pLtr->iLastRecoverFrameNum = -1;
  pLtr->iLastCorFrameNumDec = -1;
  pLtr->iCurFrameNumInDec = -1;
  pLtr->uiLtrMarkState = 3;
  pLtr->iLtrMarkFbFrameNum = -1;
  for (int32_t& i : pLtr->iLastLtrIdx) i = -1;
}

// Upper bound for one coded picture of a layer, in bytes. At 400 bytes a macroblock, 352x288 has
// 396 macroblocks and needs 158400 + 800 = 159200.
int32_t LayerBitstreamBytes(int32_t iWidth, int32_t iHeight) {
  // The largest legal macroblock (3200 bits) for every macroblock of the coded size, not the raw
  // 384 bytes of its samples.
  const int64_t iMbs = static_cast<int64_t>((iWidth + 15) >> 4) * ((iHeight + 15) >> 4);
  const int64_t p = iMbs * kMaxMbBytes;
  // Rounds up to a multiple of four, then caps at half of INT32_MAX so the result fits the return
  // type; for such extreme sizes it is no longer a true upper bound.
  const int64_t v = (p + 800 + 3) & ~static_cast<int64_t>(3);
  return v > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(v);
}

// Finds one vertical motion range and one range for vector differences that hold for all layers.
// Level limits of -512 and 511 in quarter samples give 128 and 127 whole samples; the smaller is
// 127, and the camera cap brings it to 64, with a difference range of 2 * 65 = 130.
void ComputeMvRange(const SKestSvcCodingParam* pParam, int32_t* pRange, int32_t* pDiffRange) {
  const bool bScreen = pParam->iUsageType == USAGE_SCREEN_REALTIME;
  const int32_t iRangeCap = bScreen ? 504 : 64;
  const int32_t iDiffCap = bScreen ? 1010 : (pParam->iSpatialLayerNum > 1 ? 243 : 162);
  // Starts from the highest level and takes the lowest among the layers, because the strictest
  // limit has to apply to a range they share.
  int32_t iLevel = LEVEL_5_2;
  for (int32_t i = 0; i < LayerCount(pParam); ++i) {
    const int32_t l = pParam->sSpatialLayers[i].uiLevelIdc;
    if (l < iLevel) iLevel = l;
  }
  const SLevelLimits* pLimits = FindLevelLimits(iLevel);
  int32_t r = (pLimits->iMinVmv < 0 ? -pLimits->iMinVmv : pLimits->iMinVmv) / 4;
  const int32_t iMax = pLimits->iMaxVmv >> 2;
  if (iMax < r) r = iMax;
  if (iRangeCap < r) r = iRangeCap;
  // Two vectors at opposite ends are twice the range apart, and one extra sample on either side
  // leaves a margin. For screen use the largest range, 504, gives exactly the cap of 1010.
  int32_t d = 2 * (r + 1);
  if (d > iDiffCap) d = iDiffCap;
  *pRange = r;
  *pDiffRange = d;
}

// Works out how many NAL units one frame may need. The two results are written only on success. It
// does not reject a layer count out of range, so RequestMemorySvc checks that beforehand.
int32_t AcquireLayersNals(EncoderContext* pCtx, const SKestSvcCodingParam* pParam,
                          int32_t* pLayerCount, int32_t* pNalBudget) {
  if (pCtx == nullptr || pParam == nullptr || pLayerCount == nullptr || pNalBudget == nullptr) {
    return ENC_RETURN_MEMALLOCERR;
  }
  const int32_t n = pParam->iSpatialLayerNum;
  int32_t iSum = 0;
  for (int32_t i = 0; i < n && i < MAX_SPATIAL_LAYER_NUM; ++i) {
    const SSliceArgumentParam& sArg = pParam->sSpatialLayers[i].sSliceArgument;
    int32_t iCount = 0;
    if (sArg.uiSliceMode == SM_SIZELIMITED_SLICE) {
      // The number of size-limited slices is not known before encoding, so the maximum is assumed.
      // Layer 0 reserves two units per slice in both branches, the upper layers one.
      iCount = i == 0 ? 2 * MAX_SLICES_NUM : MAX_SLICES_NUM;
    } else {
      const int32_t s = InitialSliceCount(sArg);
      if (s > MAX_SLICES_NUM) {
        EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                   "AcquireLayersNals(), num_of_slice(%d) > MAX_SLICES_NUM(%d) per (iDid= %d, "
                   "qid= %d) settings!",
                   s, MAX_SLICES_NUM, i, 0);
        return ENC_RETURN_MEMALLOCERR;
      }
      iCount = i == 0 ? 2 * s : s;
    }
    // Applies to the count after doubling, so layer 0 can fail here with a slice number that an
    // upper layer would be allowed.
    if (iCount > MAX_NAL_UNITS_IN_LAYER) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                 "AcquireLayersNals(), num_of_nals(%d) > MAX_NAL_UNITS_IN_LAYER(%d) per (iDid= %d, "
                 "qid= %d) settings!",
                 iCount, MAX_NAL_UNITS_IN_LAYER, i, 0);
      return ENC_RETURN_MEMALLOCERR;
    }
    iSum += iCount;
  }
  if (pCtx->pFuncList == nullptr || pCtx->pParametersetStrategy == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "AcquireLayersNals(), pFuncList and pParametersetStrategy needed to be initialized "
               "first!");
    return ENC_RETURN_MEMALLOCERR;
  }
  *pLayerCount = n;
  *pNalBudget = iSum + 4 * n + 1 +
                static_cast<int32_t>(pCtx->pParametersetStrategy->NeededParameterSetCount());
  // Two layers of 4 slices give 8 + 4 = 12 units, then 4 * 2 + 1 = 9 more, so 21 plus the number
  // of parameter sets.
  return ENC_RETURN_SUCCESS;
}

// Writes position, slice number, neighbour flags and storage pointers into each record of one
// layer. The slice map must already exist, since both the slice number and the neighbour flags are
// derived from the layer.
void InitMacroblockRecords(EncoderContext* pCtx, MbInfo* pList, int32_t iLayer, int32_t K) {
  const DqLayer* pLayer = pCtx->ppDqLayerList[iLayer];
  const int32_t n = pLayer->iMbWidth * pLayer->iMbHeight;
  // Odd layers use the second half of the motion arrays, so a layer does not overwrite the vectors
  // of the one directly below it. With K = 8160, macroblock 5 of layer 1 uses entry 8165. Layers 0
  // and 2 share a half, and no layer may have more than K macroblocks.
  const int32_t iHalf = (iLayer & 1) != 0 ? K : 0;
  for (int32_t m = 0; m < n; ++m) {
    MbInfo& sMb = pList[m];
    sMb.iMbXY = m;
    sMb.iMbX = pCtx->pStrideTables->apMbCol[iLayer][m];
    sMb.iMbY = pCtx->pStrideTables->apMbRow[iLayer][m];
    sMb.uiSliceIdc = GetMbSliceNo(pLayer, m);
    sMb.uiNeighborAvail = MbNeighbourAvail(pLayer, m);
    sMb.sMv = pCtx->pMvUnitBlock4x4[iHalf + m];
    sMb.pRefIndex = pCtx->pRefIndexBlock4x4[iHalf + m];
    // These three point at the same entries for every layer, so the values last only until the
    // next layer is coded.
    sMb.pSadCost = &pCtx->pSadCostMb[m];
    sMb.pIntra4x4PredMode = pCtx->pIntra4x4PredModeBlocks[m];
    sMb.pNonZeroCount = pCtx->pNonZeroCountBlocks[m];
  }
}

// Creates a ready encoder or nothing. If the parameters are rejected, the caller's pointer is left
// untouched; any later failure leaves it null, because the context is handed over only at the very
// end. The checks run on the caller's own parameter structure, which is not const.
int32_t KestInitEncoderExt(EncoderContext** ppCtx, SKestSvcCodingParam* pCodingParam,
                           const LogHeader* pLogCtx, const void* pExistingParaSetState) {
  if (ppCtx == nullptr || pCodingParam == nullptr) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR,
               "KestInitEncoderExt(), NULL == ppCtx(0x%p) or NULL == pCodingParam(0x%p).",
               static_cast<void*>(ppCtx), static_cast<void*>(pCodingParam));
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t iRet = ParamValidationExt(pLogCtx, pCodingParam);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), ParamValidationExt failed return %d.",
               iRet);
    return iRet;
  }
  iRet = DetermineTemporalSettings(pCodingParam);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR,
               "KestInitEncoderExt(), DetermineTemporalSettings failed return %d (check in/out "
               "frame rate and temporal layer setting! -- in/out = 2^x, x <= temppral_layer_num)",
               iRet);
    return iRet;
  }
  int32_t iMaxSliceCount = 1;
  int32_t iCacheLineSize = 16;
  uint32_t uiCpuFeatures = 0;
  iRet = GetMultipleThreadIdc(pLogCtx, pCodingParam, &iMaxSliceCount, &iCacheLineSize,
                              &uiCpuFeatures);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), GetMultipleThreadIdc failed return %d.",
               iRet);
    return iRet;
  }

  *ppCtx = nullptr;
  // AllocationMustFail is asked before both direct uses of new here; a true answer takes the same
  // path as a real allocation failure.
  if (AllocationMustFail()) return ENC_RETURN_MEMALLOCERR;
  EncoderContext* pCtx = new (std::nothrow) EncoderContext();
  if (pCtx == nullptr) return ENC_RETURN_MEMALLOCERR;
  if (pLogCtx != nullptr) pCtx->sLogCtx = *pLogCtx;
  if (!AllocationMustFail()) {
    pCtx->pMemory = new (std::nothrow) EncoderMemory(static_cast<uint32_t>(iCacheLineSize));
  }
  // From here on each failure goes through KestUninitEncoderExt, which releases whatever the local
  // context holds so far.
  if (pCtx->pMemory == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }

  pCtx->pSvcParam = static_cast<SKestSvcCodingParam*>(
      pCtx->pMemory->AllocZeroed(sizeof(SKestSvcCodingParam), "SKestSvcCodingParam"));
  if (pCtx->pSvcParam == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }
  // Copied after validation and the temporal setup, so that changes they made to the structure are
  // included. The encoder works on this copy from now on.
  memcpy(pCtx->pSvcParam, pCodingParam, sizeof(*pCodingParam));
  pCtx->pFuncList = static_cast<SKestFuncPtrList*>(
      pCtx->pMemory->AllocZeroed(sizeof(SKestFuncPtrList), "SKestFuncPtrList"));
  if (pCtx->pFuncList == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }
  // The general table comes first; the calls after it put their own entries into the same table
  // according to the coding parameters.
  InitFunctionTable(pCtx->pFuncList, uiCpuFeatures);
  // The motion-search entries belong to the analysis layer, which the table cannot see.
  SetScreenMotionFuncs(pCtx->pFuncList, uiCpuFeatures, pCtx->pSvcParam->iUsageType == USAGE_SCREEN_REALTIME);
  InstallModeDecisionHooks(pCtx->pFuncList, *pCtx->pSvcParam);
  SetEntropyCodingFuncs(pCtx->pFuncList, uiCpuFeatures, pCtx->pSvcParam->iEntropyCodingModeFlag);
  // A missing strategy is caught when the NAL tables are sized.
  pCtx->pParametersetStrategy = CreateParameterSetStrategy(
      pCtx->pSvcParam->eSpsPpsIdStrategy, pCtx->pSvcParam->bSimulcastAVC, pCtx->pSvcParam->iSpatialLayerNum);
  pCtx->uiCpuFeatures = uiCpuFeatures;
  pCtx->uiRefStrategy = static_cast<uint8_t>(NewReferenceStrategy(*pCtx->pSvcParam));
  // Receives the whole context, so it runs after the parameters, function table and reference
  // strategy are in place.
  pCtx->pVpp = NewPreProcess(pCtx);
  if (pCtx->pVpp == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }
  SetThreadCounts(pCtx, pCodingParam->iMultipleThreadIdc);
  // Set before RequestMemorySvc, which raises this value to fit the configured slices.
  pCtx->iMaxSliceCount = iMaxSliceCount;

  iRet = RequestMemorySvc(&pCtx, static_cast<const ExistingParameterSets*>(pExistingParaSetState),
                          false);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), RequestMemorySvc failed return %d.",
               iRet);
    KestUninitEncoderExt(&pCtx);
    return iRet;
  }
  // Workers start only after all buffers exist. With one thread or none they are not created at
  // all.
  if (pCtx->pSvcParam->iMultipleThreadIdc > 1 && InitSliceThreading(pCtx) != ENC_RETURN_SUCCESS) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), InitSliceThreading failed.");
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }

  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO2,
             "KestInitEncoderExt() exit, overall memory usage: %llu bytes",
             static_cast<unsigned long long>(pCtx->pMemory->GetUsage() + sizeof(EncoderContext)));
  pCtx->iStatisticsLogInterval = kDefaultStatisticsLogInterval;
  // A value of -1 stands for no picture timed yet, as 0 can be a real time stamp.
  pCtx->iLastTimeStamp = -1;
  pCtx->bDeliveryFlag = true;
  *ppCtx = pCtx;
  // The owner's id stands for the context: log lines carry no addresses.
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "KestInitEncoderExt(), pCtx= 0x%x.",
             pCtx->sLogCtx.uiOwnerId);
  return ENC_RETURN_SUCCESS;
}

// Also the cleanup path of a failed setup, so it accepts a context in which almost nothing is
// filled in. A null pointer or an already cleared one is ignored, which makes a repeated call
// harmless.
void KestUninitEncoderExt(EncoderContext** ppCtx) {
  if (ppCtx == nullptr || *ppCtx == nullptr) return;
  EncoderContext* pCtx = *ppCtx;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "KestUninitEncoderExt(), pCtx= 0x%x, iMultipleThreadIdc= %d.",
             pCtx->sLogCtx.uiOwnerId,
             pCtx->pSvcParam != nullptr ? pCtx->pSvcParam->iMultipleThreadIdc : 0);
  FreeMemorySvc(ppCtx);
}

}  // namespace h264enc
