/*
 * Builds the SPS, subset SPS and PPS records of an encoder context and works out the offset
 * between a record's index and its id in the stream. The base class fills the index its caller
 * asks for, while the listing classes search the context's arrays for an equal record and append
 * one when none matches. RecordWritten then either moves the id tables on through IncreaseId or
 * zeroes them. Offsets, PPS id list and in-use counts form the shared state; SaveState hands it
 * out, and LoadExisting and RestoreState bring it into a new object. ExpandPpsList works from the
 * context's PPS count, so that count must be set first.
 */
#include "h264enc/core/paraset_strategy.h"

#include <new>
#include <string.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_context.h"

namespace h264enc {

namespace {

// Indexed by set type, so the entries must stay in the order of the PARA_SET_TYPE values.
// IncreaseId starts again at id 0 once uiNextId reaches the entry for its type.
constexpr uint32_t kIdLimit[PARA_SET_TYPE_COUNT] = {kMaxSpsCount, kMaxSpsCount, kMaxPpsCount};

// Ids that move on each time a set is written.
class ParameterSetIdIncreasing : public ParameterSetStrategy {
 public:
  ParameterSetIdIncreasing(bool bSimulcastAVC, int32_t iSpatialLayerNum)
      : ParameterSetStrategy(bSimulcastAVC, iSpatialLayerNum) {
    m_iStrategy = INCREASING_ID;
  }
  // The delta table has kIdOffsetCount entries. A PPS id outside it has no stored delta and gets
  // offset 0, so it keeps its own value.
  int32_t PpsIdOffset(int32_t iPpsId) const override {
    return iPpsId >= 0 && iPpsId < kIdOffsetCount
               ? m_sOffsets.asTable[PARA_SET_TYPE_PPS].aiIdDelta[iPpsId]
               : 0;
  }
  // An SPS and a subset SPS may share an index while their ids move separately, so the PPS decides
  // which table applies, through the flag kept by SetPpsUsesSubsetSps. A PPS id out of range falls
  // back to the AVC SPS table; an SPS id out of range gets offset 0.
  int32_t SpsIdOffset(int32_t iPpsId, int32_t iSpsId) const override {
    if (iSpsId < 0 || iSpsId >= kIdOffsetCount) return 0;
    const bool bSubset = iPpsId >= 0 && iPpsId < kMaxPpsCount && m_sOffsets.abPpsUsesSubsetSps[iPpsId];
    return m_sOffsets.asTable[bSubset ? PARA_SET_TYPE_SUBSETSPS : PARA_SET_TYPE_AVCSPS].aiIdDelta[iSpsId];
  }
  void RecordWritten(uint32_t uiId, int32_t iType) override { IncreaseId(uiId, iType); }
  // The id tables are the whole state of this strategy. It keeps no list of records, so the other
  // arguments are left untouched.
  void SaveState(ParaSetOffsets* pOffsets, PpsIdList*, EncoderContext*,
                 ExistingParameterSets*) override {
    if (pOffsets != nullptr) *pOffsets = m_sOffsets;
  }
  void RestoreState(const ParaSetOffsets* pOffsets, const PpsIdList*) override {
    if (pOffsets != nullptr) m_sOffsets = *pOffsets;
  }
};

// Lists of distinct SPS kept across re-initialisations.
class ParameterSetSpsListing : public ParameterSetStrategy {
 public:
  ParameterSetSpsListing(bool bSimulcastAVC, int32_t iSpatialLayerNum)
      : ParameterSetStrategy(bSimulcastAVC, iSpatialLayerNum) {
    m_iStrategy = SPS_LISTING;
    // The SPS list can grow up to kMaxSpsCount, so room for the full list is requested through
    // NeededSpsCount. The base constructor has already set both basic counts, and these lines
    // replace them before the first Needed call caches a result.
    m_uiBasicSpsCount = kMaxSpsCount;
    m_uiBasicPpsCount = 1;
  }
  // ResetSpsList clears kMaxSpsCount subset records at once, so without simulcast the full number
  // is requested whatever the layer count. With simulcast the answer is 0, which is also the mark
  // for "not computed yet" and is simply worked out again on the next call.
  uint32_t NeededSubsetSpsCount() override {
    if (m_uiNeededSubsetSps == 0) m_uiNeededSubsetSps = m_bSimulcastAVC ? 0 : kMaxSpsCount;
    return m_uiNeededSubsetSps;
  }
  // Takes over the sets of an earlier encoder instance, SPS first and then PPS. Both steps are
  // virtual: this class ignores the PPS, and the SPS-and-PPS listing overrides that step.
  void LoadExisting(const ExistingParameterSets* pExisting, SpsRecord* pSps,
                    SubsetSpsRecord* pSubset, PpsRecord* pPps) override {
    if (pExisting == nullptr) return;
    LoadExistingSps(pExisting, pSps, pSubset);
    LoadExistingPps(pExisting, pPps);
  }
  // Spatial layers without simulcast cannot be combined with the listing strategies. The parameter
  // is then changed to CONSTANT_ID and false is returned, but this object keeps its own strategy,
  // so the changed parameter takes effect through a newly created object.
  bool CheckCompatibility(SKestSvcCodingParam* pParam, const LogHeader* pLog) override {
    if (pParam->iSpatialLayerNum < 2) return true;
    if (!pParam->bSimulcastAVC) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidationExt(), eSpsPpsIdStrategy setting (%d) with multiple svc "
                 "SpatialLayers (%d) not supported! eSpsPpsIdStrategy adjusted to CONSTANT_ID",
                 pParam->eSpsPpsIdStrategy, pParam->iSpatialLayerNum);
      pParam->eSpsPpsIdStrategy = CONSTANT_ID;
      return false;
    }
    return true;
  }
  // Builds a candidate, compares it with the records in use and returns the index of the first
  // equal one, ignoring the index the caller proposes. Without a match the next free index is
  // taken and the real record is built there. A result of -1 means that no record was made and the
  // output pointers were not set.
  int32_t GenerateSps(EncoderContext* pCtx, bool bUseSubset, int32_t iDlayerIndex,
                      int32_t iDlayerCount, int32_t /*iSpsIndex*/, SpsRecord** ppSps,
                      SubsetSpsRecord** ppSubset, bool bBaseLayer) override {
    SKestSvcCodingParam* pParam = pCtx->pSvcParam;
    SSpatialLayerParam* pLayer = &pParam->sSpatialLayers[iDlayerIndex];
    const SLayerCodingState* pState = &pParam->asLayerState[iDlayerIndex];
    // A reference, so the increment further down changes the member count itself. ResetSpsList
    // writes to the same member.
    int32_t& iInUse = bUseSubset ? m_iSubsetSpsInUse : m_iSpsInUse;
    // The candidate is built on a copy of the layer so that a match writes nothing back.
    SSpatialLayerParam sLayerCopy = *pLayer;
    int32_t iFound = -1;
    if (bUseSubset) {
      SubsetSpsRecord sTemp;
      InitSubsetSps(&sTemp, &sLayerCopy, pState, pParam->iMaxNumRefFrame, 0, pParam->bFrameCropping,
                    iDlayerCount);
      for (int32_t i = 0; i < iInUse && iFound < 0; ++i) {
        if (SameSubsetSps(sTemp, pCtx->pSubsetArray[i])) iFound = i;
      }
    } else {
      SpsRecord sTemp;
      InitSps(&sTemp, &sLayerCopy, pState, pParam->iMaxNumRefFrame, 0, pParam->bFrameCropping,
              iDlayerCount, bBaseLayer);
      for (int32_t i = 0; i < iInUse && iFound < 0; ++i) {
        if (SameSps(sTemp, pCtx->pSpsArray[i])) iFound = i;
      }
    }
    if (iFound >= 0) {
      // On a match the level worked out for the copy is carried over to the real layer, since
      // BuildSps, which works on the layer itself, is not run on this path.
      pLayer->uiLevelIdc = sLayerCopy.uiLevelIdc;
      if (bUseSubset) {
        *ppSubset = &pCtx->pSubsetArray[iFound];
      } else {
        *ppSps = &pCtx->pSpsArray[iFound];
      }
      return iFound;
    }
    // Asked after the search, so a layer whose SPS is already listed still succeeds when no new
    // set may be added.
    if (!CanGenerateSet()) return -1;
    // The count goes up before the limit is tested. With the list full, iIndex equals kMaxSpsCount
    // and the count is one too high until ResetSpsList puts it right; both versions of that method
    // set the count for this reason.
    int32_t iIndex = iInUse++;
    if (iIndex >= kMaxSpsCount) {
      iIndex = ResetSpsList(pCtx, bUseSubset);
      if (iIndex < 0) return -1;
    }
    BuildSps(pCtx, bUseSubset, iDlayerIndex, iDlayerCount, iIndex, ppSps, ppSubset, bBaseLayer);
    return iIndex;
  }
  void PublishCounts(EncoderContext* pCtx) override {
    pCtx->iSpsNum = m_iSpsInUse;
    pCtx->iSubsetSpsNum = m_iSubsetSpsInUse;
  }
  void SaveState(ParaSetOffsets* pOffsets, PpsIdList*, EncoderContext* pCtx,
                 ExistingParameterSets* pExisting) override {
    // The marks of used ids are dropped before the copy, while the deltas and uiNextId are kept,
    // so the id sequence goes on from where it stood after a restore.
    for (ParaSetIdTable& t : m_sOffsets.asTable) memset(t.abUsed, 0, sizeof(t.abUsed));
    if (pOffsets != nullptr) *pOffsets = m_sOffsets;
    // Without a place for the records or a context to read them from, the offsets are the whole
    // result.
    if (pExisting == nullptr || pCtx == nullptr) return;
    pExisting->iSpsCount = m_iSpsInUse;
    memcpy(pExisting->sSps, pCtx->pSpsArray, sizeof(SpsRecord) * static_cast<size_t>(m_iSpsInUse));
    // Set to zero first, so that a context without a subset array does not leave an old count in
    // the caller's structure.
    pExisting->iSubsetSpsCount = 0;
    if (pCtx->pSubsetArray != nullptr) {
      pExisting->iSubsetSpsCount = m_iSubsetSpsInUse;
      memcpy(pExisting->sSubsetSps, pCtx->pSubsetArray,
             sizeof(SubsetSpsRecord) * static_cast<size_t>(m_iSubsetSpsInUse));
    }
  }
  void RestoreState(const ParaSetOffsets* pOffsets, const PpsIdList*) override {
    if (pOffsets != nullptr) m_sOffsets = *pOffsets;
  }
  int32_t SpsIndexToWrite(int32_t iIndex) const override { return iIndex; }

 protected:
  // Copies the saved records to the front of the new arrays and takes over their counts, so that
  // GenerateSps finds them at the same indexes. A count outside 0 to kMaxSpsCount is read as an
  // empty list, which also keeps the copy within the arrays. Subset records are loaded just when
  // the strategy needs them and the caller has an array.
  virtual void LoadExistingSps(const ExistingParameterSets* pExisting, SpsRecord* pSps,
                               SubsetSpsRecord* pSubset) {
    m_iSpsInUse = pExisting->iSpsCount;
    if (m_iSpsInUse < 0 || m_iSpsInUse > kMaxSpsCount) m_iSpsInUse = 0;
    if (pSps != nullptr) memcpy(pSps, pExisting->sSps, sizeof(SpsRecord) * static_cast<size_t>(m_iSpsInUse));
    m_iSubsetSpsInUse = 0;
    if (pSubset != nullptr && NeededSubsetSpsCount() > 0) {
      m_iSubsetSpsInUse = pExisting->iSubsetSpsCount;
      if (m_iSubsetSpsInUse < 0 || m_iSubsetSpsInUse > kMaxSpsCount) m_iSubsetSpsInUse = 0;
      memcpy(pSubset, pExisting->sSubsetSps,
             sizeof(SubsetSpsRecord) * static_cast<size_t>(m_iSubsetSpsInUse));
    }
  }
  virtual void LoadExistingPps(const ExistingParameterSets*, PpsRecord*) {}
  virtual bool CanGenerateSet() const { return true; }
  // Empties the full list and starts it again. The count becomes 1 rather than 0 because the
  // record being requested takes index 0, the returned value, and BuildSps fills it straight
  // afterwards.
  virtual int32_t ResetSpsList(EncoderContext* pCtx, bool bUseSubset) {
    if (bUseSubset) {
      memset(pCtx->pSubsetArray, 0, sizeof(SubsetSpsRecord) * kMaxSpsCount);
      m_iSubsetSpsInUse = 1;
    } else {
      memset(pCtx->pSpsArray, 0, sizeof(SpsRecord) * kMaxSpsCount);
      m_iSpsInUse = 1;
    }
    return 0;
  }
};

// Finds SPS through the inherited list, while its PPS come from the base GeneratePps at the index
// the caller names. The PPS delta table is the one that moves; SpsIdOffset stays at the base's 0.
class ParameterSetSpsListingPpsIncreasing : public ParameterSetSpsListing {
 public:
  ParameterSetSpsListingPpsIncreasing(bool bSimulcastAVC, int32_t iSpatialLayerNum)
      : ParameterSetSpsListing(bSimulcastAVC, iSpatialLayerNum) {
    m_iStrategy = SPS_LISTING_AND_PPS_INCREASING;
  }
  int32_t PpsIdOffset(int32_t iPpsId) const override {
    return iPpsId >= 0 && iPpsId < kIdOffsetCount
               ? m_sOffsets.asTable[PARA_SET_TYPE_PPS].aiIdDelta[iPpsId]
               : 0;
  }
  // Only the PPS ids move: the listed SPS keep their ids, which the PPS name without an offset.
  void RecordWritten(uint32_t uiId, int32_t iType) override {
    if (iType == PARA_SET_TYPE_PPS) IncreaseId(uiId, iType);
  }
};

// Lists PPS as well as SPS. A PPS refers to its SPS by id, so listed SPS must stay in place as
// long as listed PPS name them; the overrides of CanGenerateSet and ResetSpsList below keep that
// rule.
class ParameterSetSpsPpsListing : public ParameterSetSpsListing {
 public:
  ParameterSetSpsPpsListing(bool bSimulcastAVC, int32_t iSpatialLayerNum)
      : ParameterSetSpsListing(bSimulcastAVC, iSpatialLayerNum) {
    m_iStrategy = SPS_PPS_LISTING;
    m_uiBasicPpsCount = kMaxPpsCount;
  }
  // Fills the unused part of the PPS array with copies of the c real ones under new ids, so that
  // successive IDR periods can use different PPS ids. The id table gets one row per PPS and one
  // column per period: with c = 2, period 0 uses ids 0 and 1 and period 1 uses 2 and 3, as long as
  // the modulo does not apply.
  void ExpandPpsList(EncoderContext* pCtx) override {
    const int32_t c = pCtx->iPpsNum;
    // An empty list has nothing to copy and would make the modulo below divide by zero. A full
    // list, such as one loaded after an earlier expansion, is left as it is, and so is the id
    // table restored with it.
    if (c <= 0 || c > kMaxPpsCount - 1) return;
    for (int32_t p = 0; p < kMaxPpsCount; ++p) {
      for (int32_t j = 0; j < c && j < kMaxSpatialPpsRows; ++j) {
        m_sPpsIdList.auiId[j][p] = static_cast<uint32_t>((p * c + j) % kMaxPpsCount);
      }
    }
    // The source index s % c stays below c, so copies are taken from the original PPS. With c = 2,
    // entry 5 is a copy of entry 1. The id is then set to the entry's own index, and the subset
    // flag must follow the copy because it is looked up by PPS id.
    for (int32_t s = c; s < kMaxPpsCount; ++s) {
      pCtx->pPPSArray[s] = pCtx->pPPSArray[s % c];
      pCtx->pPPSArray[s].uiPpsId = static_cast<uint32_t>(s);
      m_sOffsets.abPpsUsesSubsetSps[s] = m_sOffsets.abPpsUsesSubsetSps[s % c];
    }
    pCtx->iPpsNum = kMaxPpsCount;
    m_iPpsInUse = kMaxPpsCount;
  }
  // Searches the list for a PPS with the same settings and appends one when none is found. The
  // index the caller proposes is ignored, so the returned one must be used.
  int32_t GeneratePps(EncoderContext* pCtx, int32_t iSpsIndex, SpsRecord* pSps,
                      SubsetSpsRecord* pSubset, int32_t /*iPpsIndex*/, bool bDeblocking,
                      bool bUseSubset, bool bEntropyCoding, bool bTransform8x8,
                      int32_t iChromaQpOffset) override {
    // The candidate is built with id 0, which does no harm to the search because the PPS id is not
    // among the compared fields.
    PpsRecord sTemp;
    memset(&sTemp, 0, sizeof(sTemp));
    if (InitPps(&sTemp, pSps, pSubset, 0, bDeblocking, bUseSubset, bEntropyCoding, bTransform8x8,
                iChromaQpOffset) != 0) {
      return -1;
    }
    (void)iSpsIndex;
    int32_t iIndex = -1;
    for (int32_t i = 0; i < m_iPpsInUse && iIndex < 0; ++i) {
      const PpsRecord& r = pCtx->pPPSArray[i];
      if (r.uiSpsId == sTemp.uiSpsId && r.iPicInitQp == sTemp.iPicInitQp &&
          r.iPicInitQs == sTemp.iPicInitQs && r.iChromaQpIndexOffset == sTemp.iChromaQpIndexOffset &&
          r.bEntropyCodingMode == sTemp.bEntropyCodingMode &&
          r.bDeblockingFilterControlPresent == sTemp.bDeblockingFilterControlPresent) {
        iIndex = i;
      }
    }
    if (iIndex < 0) {
      // A full PPS list has no restart: clearing it would take away ids that the PPS id table
      // refers to. After ExpandPpsList the list is full, so from then on just PPS already listed
      // can be had.
      if (m_iPpsInUse >= kMaxPpsCount) return -1;
      iIndex = m_iPpsInUse++;
      // The same inputs have just succeeded on sTemp; what differs is the id, which equals the
      // index in the list.
      InitPps(&pCtx->pPPSArray[iIndex], pSps, pSubset, static_cast<uint32_t>(iIndex), bDeblocking,
              bUseSubset, bEntropyCoding, bTransform8x8, iChromaQpOffset);
    }
    SetPpsUsesSubsetSps(iIndex, bUseSubset);
    return iIndex;
  }
  void PublishCounts(EncoderContext* pCtx) override {
    ParameterSetSpsListing::PublishCounts(pCtx);
    pCtx->iPpsNum = m_iPpsInUse;
  }
  // Looks up the id that ExpandPpsList assigned to this PPS for this IDR period. An index or
  // period beyond the table gives back the index itself. The table is all zeros until it is
  // expanded or restored.
  uint32_t CurrentPpsId(uint32_t uiPpsIndex, uint32_t uiIdrPeriod) const override {
    if (uiPpsIndex >= static_cast<uint32_t>(kMaxSpatialPpsRows) ||
        uiIdrPeriod >= static_cast<uint32_t>(kMaxPpsCount)) {
      return uiPpsIndex;
    }
    return m_sPpsIdList.auiId[uiPpsIndex][uiIdrPeriod];
  }
  void SaveState(ParaSetOffsets* pOffsets, PpsIdList* pIdList, EncoderContext* pCtx,
                 ExistingParameterSets* pExisting) override {
    ParameterSetSpsListing::SaveState(pOffsets, pIdList, pCtx, pExisting);
    if (pIdList != nullptr) *pIdList = m_sPpsIdList;
    if (pExisting == nullptr || pCtx == nullptr) return;
    pExisting->iPpsCount = m_iPpsInUse;
    memcpy(pExisting->sPps, pCtx->pPPSArray, sizeof(PpsRecord) * static_cast<size_t>(m_iPpsInUse));
  }
  void RestoreState(const ParaSetOffsets* pOffsets, const PpsIdList* pIdList) override {
    ParameterSetSpsListing::RestoreState(pOffsets, pIdList);
    if (pIdList != nullptr) m_sPpsIdList = *pIdList;
  }

 protected:
  // Follows the same rule as the SPS: a saved count out of range means an empty list. The count is
  // taken over even without an array to copy into.
  void LoadExistingPps(const ExistingParameterSets* pExisting, PpsRecord* pPps) override {
    m_iPpsInUse = pExisting->iPpsCount;
    if (m_iPpsInUse < 0 || m_iPpsInUse > kMaxPpsCount) m_iPpsInUse = 0;
    if (pPps != nullptr) memcpy(pPps, pExisting->sPps, sizeof(PpsRecord) * static_cast<size_t>(m_iPpsInUse));
  }
  // A new SPS needs a new PPS to name it, so a full PPS list blocks new SPS too.
  bool CanGenerateSet() const override { return m_iPpsInUse < kMaxPpsCount; }
  int32_t ResetSpsList(EncoderContext*, bool bUseSubset) override {
    // Restarting the SPS list would orphan listed PPS: refuse.
    int32_t& iInUse = bUseSubset ? m_iSubsetSpsInUse : m_iSpsInUse;
    // GenerateSps has already counted the entry it could not place; this brings the count back to
    // the true size of the list.
    iInUse = kMaxSpsCount;
    return -1;
  }
};

}  // namespace

// Derived constructors run after this one and may replace the strategy and the basic counts. By
// default there is one SPS and one PPS more than there are layers, so three layers give a basic
// PPS count of 4.
ParameterSetStrategy::ParameterSetStrategy(bool bSimulcastAVC, int32_t iSpatialLayerNum)
    : m_bSimulcastAVC(bSimulcastAVC), m_iSpatialLayerNum(iSpatialLayerNum) {
  memset(&m_sOffsets, 0, sizeof(m_sOffsets));
  memset(&m_sPpsIdList, 0, sizeof(m_sPpsIdList));
  m_uiBasicSpsCount = 1;
  m_uiBasicPpsCount = static_cast<uint32_t>(iSpatialLayerNum + 1);
}

ParameterSetStrategy::~ParameterSetStrategy() = default;

int32_t ParameterSetStrategy::PpsIdOffset(int32_t) const { return 0; }
int32_t ParameterSetStrategy::SpsIdOffset(int32_t, int32_t) const { return 0; }

// Returns a pointer into this object's own table, with kIdOffsetCount entries. The values change
// as sets are recorded or restored, and the pointer is valid as long as the object. An unknown
// type gives the AVC SPS table.
const int32_t* ParameterSetStrategy::SpsIdOffsetList(int32_t iType) const {
  if (iType < 0 || iType >= PARA_SET_TYPE_COUNT) iType = PARA_SET_TYPE_AVCSPS;
  return m_sOffsets.asTable[iType].aiIdDelta;
}

// The sum of the three virtual counts. With the base counts, three layers need 1 + 2 + 4 = 7 sets
// without simulcast, and 3 + 0 + 12 = 15 with it.
uint32_t ParameterSetStrategy::NeededParameterSetCount() {
  return NeededSpsCount() + NeededSubsetSpsCount() + NeededPpsCount();
}

// Computed on the first call and then cached, so a later change of the basic count or the layer
// number has no effect.
uint32_t ParameterSetStrategy::NeededSpsCount() {
  if (m_uiNeededSps == 0) {
    m_uiNeededSps = m_uiBasicSpsCount * (m_bSimulcastAVC ? static_cast<uint32_t>(m_iSpatialLayerNum) : 1);
  }
  return m_uiNeededSps;
}

uint32_t ParameterSetStrategy::NeededSubsetSpsCount() {
  if (m_uiNeededSubsetSps == 0) {
    m_uiNeededSubsetSps = m_bSimulcastAVC ? 0 : static_cast<uint32_t>(m_iSpatialLayerNum - 1);
  }
  return m_uiNeededSubsetSps;
}

uint32_t ParameterSetStrategy::NeededPpsCount() {
  if (m_uiNeededPps == 0) {
    m_uiNeededPps = m_uiBasicPpsCount * (m_bSimulcastAVC ? static_cast<uint32_t>(m_iSpatialLayerNum) : 1);
  }
  return m_uiNeededPps;
}

void ParameterSetStrategy::LoadExisting(const ExistingParameterSets*, SpsRecord*, SubsetSpsRecord*,
                                        PpsRecord*) {}

// With constant ids the offsets must stay zero, so recording a set simply clears the tables. The
// subset flags of the PPS lie in the same structure and are cleared too.
void ParameterSetStrategy::RecordWritten(uint32_t, int32_t) { ClearTables(); }

void ParameterSetStrategy::ExpandPpsList(EncoderContext*) {}

bool ParameterSetStrategy::CheckCompatibility(SKestSvcCodingParam*, const LogHeader*) { return true; }

// The caller chooses the index, which also becomes the SPS id. An existing record at that index is
// rebuilt without any comparison.
int32_t ParameterSetStrategy::GenerateSps(EncoderContext* pCtx, bool bUseSubset,
                                          int32_t iDlayerIndex, int32_t iDlayerCount,
                                          int32_t iSpsIndex, SpsRecord** ppSps,
                                          SubsetSpsRecord** ppSubset, bool bBaseLayer) {
  if (iSpsIndex < 0 || iSpsIndex >= kMaxSpsCount) return -1;
  BuildSps(pCtx, bUseSubset, iDlayerIndex, iDlayerCount, iSpsIndex, ppSps, ppSubset, bBaseLayer);
  return iSpsIndex;
}

int32_t ParameterSetStrategy::GeneratePps(EncoderContext* pCtx, int32_t /*iSpsIndex*/,
                                          SpsRecord* pSps, SubsetSpsRecord* pSubset,
                                          int32_t iPpsIndex, bool bDeblocking, bool bUseSubset,
                                          bool bEntropyCoding, bool bTransform8x8,
                                          int32_t iChromaQpOffset) {
  if (iPpsIndex < 0 || iPpsIndex >= kMaxPpsCount) return -1;
  if (InitPps(&pCtx->pPPSArray[iPpsIndex], pSps, pSubset, static_cast<uint32_t>(iPpsIndex),
              bDeblocking, bUseSubset, bEntropyCoding, bTransform8x8, iChromaQpOffset) != 0) {
    return -1;
  }
  // The flag is set after the PPS has been built, so a failed build leaves the earlier flag in
  // place.
  SetPpsUsesSubsetSps(iPpsIndex, bUseSubset);
  return iPpsIndex;
}

void ParameterSetStrategy::SetPpsUsesSubsetSps(int32_t iPpsId, bool bUsesSubset) {
  if (iPpsId >= 0 && iPpsId < kMaxPpsCount) m_sOffsets.abPpsUsesSubsetSps[iPpsId] = bUsesSubset;
}

void ParameterSetStrategy::PublishCounts(EncoderContext*) {}

uint32_t ParameterSetStrategy::CurrentPpsId(uint32_t uiPpsIndex, uint32_t) const {
  return uiPpsIndex;
}

void ParameterSetStrategy::SaveState(ParaSetOffsets*, PpsIdList*, EncoderContext*,
                                     ExistingParameterSets*) {}

void ParameterSetStrategy::RestoreState(const ParaSetOffsets*, const PpsIdList*) {}

// Every SPS record is written: with simulcast each layer has its own, and all of them must reach
// the stream.
int32_t ParameterSetStrategy::SpsIndexToWrite(int32_t iIndex) const { return iIndex; }

void ParameterSetStrategy::ClearTables() { memset(&m_sOffsets, 0, sizeof(m_sOffsets)); }

// Gives the set the next id in turn by storing the difference from its own id. Starting from zero,
// repeated calls for id 0 store 0, 1, 2 and so on. When ids 0 and 1 take turns, the first round
// stores 0 and 0 and the second stores 2 and 2, provided the limit is not reached.
void ParameterSetStrategy::IncreaseId(uint32_t uiId, int32_t iType) {
  if (iType < 0 || iType >= PARA_SET_TYPE_COUNT) return;
  ParaSetIdTable& t = m_sOffsets.asTable[iType];
  // An id without a table entry stores no delta, yet it still uses up the next id below.
  if (uiId < static_cast<uint32_t>(kIdOffsetCount)) {
    t.aiIdDelta[uiId] = static_cast<int32_t>(t.uiNextId) - static_cast<int32_t>(uiId);
  }
  if (t.uiNextId < static_cast<uint32_t>(kMaxPpsCount)) t.abUsed[t.uiNextId] = true;
  ++t.uiNextId;
  if (t.uiNextId >= kIdLimit[iType]) t.uiNextId = 0;
}

// Builds straight into the context's array and on the real layer, so what the build writes to the
// layer stays. The array must already have room for iIndex. Just the output pointer of the
// requested kind is set.
void ParameterSetStrategy::BuildSps(EncoderContext* pCtx, bool bUseSubset, int32_t iDlayerIndex,
                                    int32_t iDlayerCount, int32_t iIndex, SpsRecord** ppSps,
                                    SubsetSpsRecord** ppSubset, bool bBaseLayer) {
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  SSpatialLayerParam* pLayer = &pParam->sSpatialLayers[iDlayerIndex];
  const SLayerCodingState* pState = &pParam->asLayerState[iDlayerIndex];
  if (bUseSubset) {
    SubsetSpsRecord* pSubset = &pCtx->pSubsetArray[iIndex];
    InitSubsetSps(pSubset, pLayer, pState, pParam->iMaxNumRefFrame, static_cast<uint32_t>(iIndex),
                  pParam->bFrameCropping, iDlayerCount);
    *ppSubset = pSubset;
  } else {
    SpsRecord* pSps = &pCtx->pSpsArray[iIndex];
    InitSps(pSps, pLayer, pState, pParam->iMaxNumRefFrame, static_cast<uint32_t>(iIndex),
            pParam->bFrameCropping, iDlayerCount, bBaseLayer);
    *ppSps = pSps;
  }
}

// The caller owns the returned object and may delete it through the base pointer, as the
// destructor is virtual. When AllocationMustFail says so, the result is the same null as for a
// real shortage of memory.
ParameterSetStrategy* CreateParameterSetStrategy(int32_t iStrategy, bool bSimulcastAVC,
                                                 int32_t iSpatialLayerNum) {
  if (AllocationMustFail()) return nullptr;
  switch (iStrategy) {
    case INCREASING_ID:
      return new (std::nothrow) ParameterSetIdIncreasing(bSimulcastAVC, iSpatialLayerNum);
    case SPS_LISTING:
      return new (std::nothrow) ParameterSetSpsListing(bSimulcastAVC, iSpatialLayerNum);
    case SPS_LISTING_AND_PPS_INCREASING:
      return new (std::nothrow) ParameterSetSpsListingPpsIncreasing(bSimulcastAVC, iSpatialLayerNum);
    case SPS_PPS_LISTING:
      return new (std::nothrow) ParameterSetSpsPpsListing(bSimulcastAVC, iSpatialLayerNum);
    default:
      return new (std::nothrow) ParameterSetStrategy(bSimulcastAVC, iSpatialLayerNum);
  }
}

}  // namespace h264enc
