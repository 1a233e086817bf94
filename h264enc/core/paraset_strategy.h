// Parameter-set id strategies: which ids the SPS, subset SPS and PPS carry in the bitstream.
// Constant ids, ids that move on each time a set is written, or lists of distinct sets that
// survive a re-initialisation of the encoder. One object per encoder context; caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/parameter_sets.h"

namespace h264enc {

struct EncoderContext;

constexpr int32_t kIdOffsetCount = 4;
constexpr int32_t kMaxSpatialPpsRows = 4;

struct ParaSetIdTable {
  int32_t aiIdDelta[kIdOffsetCount];
  bool abUsed[kMaxPpsCount];
  uint32_t uiNextId;
};

struct ParaSetOffsets {
  ParaSetIdTable asTable[PARA_SET_TYPE_COUNT];
  bool abPpsUsesSubsetSps[kMaxPpsCount];
};

// Rows of PPS ids per IDR period, for the SPS-and-PPS listing strategy.
struct PpsIdList {
  uint32_t auiId[kMaxSpatialPpsRows][kMaxPpsCount];
};

class ParameterSetStrategy {
 public:
  ParameterSetStrategy(bool bSimulcastAVC, int32_t iSpatialLayerNum);
  virtual ~ParameterSetStrategy();

  virtual int32_t PpsIdOffset(int32_t iPpsId) const;
  virtual int32_t SpsIdOffset(int32_t iPpsId, int32_t iSpsId) const;
  virtual const int32_t* SpsIdOffsetList(int32_t iType) const;
  virtual uint32_t NeededParameterSetCount();
  virtual uint32_t NeededSpsCount();
  virtual uint32_t NeededSubsetSpsCount();
  virtual uint32_t NeededPpsCount();
  virtual void LoadExisting(const ExistingParameterSets* pExisting, SpsRecord* pSps,
                            SubsetSpsRecord* pSubset, PpsRecord* pPps);
  virtual void RecordWritten(uint32_t uiId, int32_t iType);
  virtual void ExpandPpsList(EncoderContext* pCtx);
  virtual bool CheckCompatibility(SKestSvcCodingParam* pParam, const LogHeader* pLog);
  // The index of the layer's SPS (or subset SPS) record; -1 when none can be made.
  virtual int32_t GenerateSps(EncoderContext* pCtx, bool bUseSubset, int32_t iDlayerIndex,
                              int32_t iDlayerCount, int32_t iSpsIndex, SpsRecord** ppSps,
                              SubsetSpsRecord** ppSubset, bool bBaseLayer);
  virtual int32_t GeneratePps(EncoderContext* pCtx, int32_t iSpsIndex, SpsRecord* pSps,
                              SubsetSpsRecord* pSubset, int32_t iPpsIndex, bool bDeblocking,
                              bool bUseSubset, bool bEntropyCoding, bool bTransform8x8,
                              int32_t iChromaQpOffset);
  virtual void SetPpsUsesSubsetSps(int32_t iPpsId, bool bUsesSubset);
  virtual void PublishCounts(EncoderContext* pCtx);
  virtual uint32_t CurrentPpsId(uint32_t uiPpsIndex, uint32_t uiIdrPeriod) const;
  virtual void SaveState(ParaSetOffsets* pOffsets, PpsIdList* pIdList, EncoderContext* pCtx,
                         ExistingParameterSets* pExisting);
  virtual void RestoreState(const ParaSetOffsets* pOffsets, const PpsIdList* pIdList);
  virtual int32_t SpsIndexToWrite(int32_t iIndex) const;

  int32_t Strategy() const { return m_iStrategy; }
  const ParaSetOffsets& Offsets() const { return m_sOffsets; }

 protected:
  void ClearTables();
  void IncreaseId(uint32_t uiId, int32_t iType);
  // Builds the layer's record at iIndex with that id.
  void BuildSps(EncoderContext* pCtx, bool bUseSubset, int32_t iDlayerIndex, int32_t iDlayerCount,
                int32_t iIndex, SpsRecord** ppSps, SubsetSpsRecord** ppSubset, bool bBaseLayer);

  int32_t m_iStrategy = CONSTANT_ID;
  bool m_bSimulcastAVC;
  int32_t m_iSpatialLayerNum;
  uint32_t m_uiBasicSpsCount = 1;
  uint32_t m_uiBasicPpsCount = 1;
  ParaSetOffsets m_sOffsets;
  PpsIdList m_sPpsIdList;
  uint32_t m_uiNeededSps = 0;
  uint32_t m_uiNeededSubsetSps = 0;
  uint32_t m_uiNeededPps = 0;
  int32_t m_iSpsInUse = 0;
  int32_t m_iSubsetSpsInUse = 0;
  int32_t m_iPpsInUse = 0;
};

// The object for eSpsPpsIdStrategy (unknown values are constant ids); null without memory.
ParameterSetStrategy* CreateParameterSetStrategy(int32_t iStrategy, bool bSimulcastAVC,
                                                 int32_t iSpatialLayerNum);

}  // namespace h264enc
