// Sequence, subset sequence and picture parameter sets: their records, how they are built from a
// layer's settings and how they are written. Their bitstream ids come from the context's id
// strategy. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/core/bit_writer.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {

struct EncoderContext;
struct SLayerOutputInfo;
class ParameterSetStrategy;

constexpr int32_t kMaxSpsCount = 32;
constexpr int32_t kMaxPpsCount = 57;
constexpr int32_t kLog2MaxFrameNum = 15;
constexpr int32_t kLog2MaxPocLsb = 16;

enum EParameterSetType : int32_t {
  PARA_SET_TYPE_AVCSPS = 0,
  PARA_SET_TYPE_SUBSETSPS = 1,
  PARA_SET_TYPE_PPS = 2,
  PARA_SET_TYPE_COUNT = 3,
};

struct SpsRecord {
  uint32_t uiSpsId;
  int16_t iMbWidth;
  int16_t iMbHeight;
  int32_t iLog2MaxFrameNum;
  int32_t iLog2MaxPocLsb;
  int16_t iCropLeft;
  int16_t iCropRight;
  int16_t iCropTop;
  int16_t iCropBottom;
  int16_t iNumRefFrames;
  uint8_t uiProfileIdc;
  uint8_t uiLevelIdc;
  bool bGapsInFrameNumAllowed;
  bool bFrameCropping;
  bool bVuiPresent;
  bool bSignalTypePresent;
  uint8_t uiVideoFormat;
  bool bFullRange;
  bool bColourDescPresent;
  uint8_t uiColourPrimaries;
  uint8_t uiTransferChars;
  uint8_t uiMatrixCoeffs;
  bool bConstraintSet0;
  bool bConstraintSet1;
  bool bConstraintSet2;
  bool bConstraintSet3;
  bool bAspectRatioPresent;
  uint32_t uiAspectRatioIdc;
  uint16_t uiSarWidth;
  uint16_t uiSarHeight;
};

struct SubsetSpsRecord {
  SpsRecord sSps;
  uint8_t uiExtendedSpatialScalability;
  bool bSeqTcoeffLevelPred;
  bool bAdaptiveTcoeffLevelPred;
  bool bSliceHeaderRestriction;
};

struct PpsRecord {
  uint32_t uiSpsId;
  uint32_t uiPpsId;
  int8_t iPicInitQp;
  int8_t iPicInitQs;
  int8_t iChromaQpIndexOffset;
  bool bEntropyCodingMode;
  bool bDeblockingFilterControlPresent;
  bool bTransform8x8Mode;
};

// The lists the listing strategies carry from one context to the next.
struct ExistingParameterSets {
  SpsRecord sSps[kMaxSpsCount];
  SubsetSpsRecord sSubsetSps[kMaxSpsCount];
  PpsRecord sPps[kMaxPpsCount];
  int32_t iSpsCount;
  int32_t iSubsetSpsCount;
  int32_t iPpsCount;
};

// Builds an SPS for one layer; the level found is written back into pLayer when it configured
// none or a lower one.
void InitSps(SpsRecord* pSps, SSpatialLayerParam* pLayer, const SLayerCodingState* pState,
             int32_t iNumRefFrames, uint32_t uiSpsId, bool bCropping, int32_t iDependencyLayerCount,
             bool bBaseLayer);
void InitSubsetSps(SubsetSpsRecord* pSubset, SSpatialLayerParam* pLayer,
                   const SLayerCodingState* pState, int32_t iNumRefFrames, uint32_t uiSpsId,
                   bool bCropping, int32_t iDependencyLayerCount);
// 0, or 1 (record untouched) without a PPS record or without either SPS record.
int32_t InitPps(PpsRecord* pPps, const SpsRecord* pSps, const SubsetSpsRecord* pSubset,
                uint32_t uiPpsId, bool bDeblockingControl, bool bUseSubset, bool bEntropyCoding,
                bool bTransform8x8, int32_t iChromaQpOffset);

// The fields that make two SPS (or subset SPS) records interchangeable for the listing strategies.
bool SameSps(const SpsRecord& a, const SpsRecord& b);
bool SameSubsetSps(const SubsetSpsRecord& a, const SubsetSpsRecord& b);

// RBSPs with their trailing bits. pIdOffsets are the four SPS (or subset) id deltas.
void WriteSps(const SpsRecord& sSps, BitWriter* pWriter, const int32_t* pIdOffsets);
void WriteSubsetSps(const SubsetSpsRecord& sSubset, BitWriter* pWriter, const int32_t* pIdOffsets);
void WritePps(const PpsRecord& sPps, BitWriter* pWriter, const ParameterSetStrategy* pStrategy);

// One NAL unit (nal_ref_idc 3) into the frame output and the frame bitstream; *pSize gets the
// encoded size, which also advances the frame bitstream position.
int32_t WriteSpsNal(EncoderContext* pCtx, int32_t iSpsIndex, int32_t* pSize);
int32_t WriteSubsetSpsNal(EncoderContext* pCtx, int32_t iSubsetIndex, int32_t* pSize);
int32_t WritePpsNal(EncoderContext* pCtx, int32_t iPpsIndex, int32_t* pSize);

// Parameter sets in front of an IDR picture of layer iDid (constant and increasing strategies
// with simulcast). *ppLayerInfo is the current layer entry and moves on.
int32_t WriteSavcParaset(EncoderContext* pCtx, int32_t iDid, SLayerOutputInfo** ppLayerInfo,
                         int32_t* pLayerNum, int32_t* pFrameSize, int32_t iFrameType);
// Every listed set, once per spatial layer (listing strategies).
int32_t WriteSavcParasetListed(EncoderContext* pCtx, int32_t iSpatialNum,
                               SLayerOutputInfo** ppLayerInfo, int32_t* pLayerNum,
                               int32_t* pFrameSize, int32_t iFrameType);
// Every parameter set once; their sizes in order into pNalSizes (room for every set).
int32_t WriteParameterSetList(EncoderContext* pCtx, int32_t* pNalSizes, int32_t* pNalCount,
                              int32_t* pTotalSize);

}  // namespace h264enc
