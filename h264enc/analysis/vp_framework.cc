/*
 * Routes each picture-analysis call to one of twelve slots, each holding a small adapter around a
 * detector, scaler or analysis function, or null. SetParam copies the caller's record into the
 * adapter, Process runs the analysis on that stored record and GetParam copies it back out, so the
 * three must come in that order. Process checks the picture maps before an adapter sees them. A
 * mutex covers each access to a slot, one call at a time and not a whole SetParam, Process,
 * GetParam sequence. The file also creates and destroys the framework and provides the aligned
 * working memory.
 */
#include "h264enc/analysis/vp_framework.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "h264enc/analysis/denoiser.h"
#include "h264enc/analysis/downscaler.h"
#include "h264enc/dsp/cpu_features.h"

namespace h264enc {

namespace {

// A strategy whose parameter record is copied in by SetParam and out by GetParam.
template <typename Record>
class RecordStrategy : public VpStrategy {
 public:
  explicit RecordStrategy(int32_t iMethod) : VpStrategy(iMethod) {}
  int32_t SetParam(int32_t, void* pParam) override {
    if (pParam == nullptr) return kVpInvalidParam;
    m_sRecord = *static_cast<const Record*>(pParam);
    return kVpSuccess;
  }
  int32_t GetParam(int32_t, void* pParam) override {
    if (pParam == nullptr) return kVpInvalidParam;
    *static_cast<Record*>(pParam) = m_sRecord;
    return kVpSuccess;
  }

 protected:
  Record m_sRecord = {};
};

// Keeps no record: SetParam and GetParam fall to the base class, which answers success without
// touching the caller's memory.
class DenoiseStrategy : public VpStrategy {
 public:
  explicit DenoiseStrategy(uint32_t uiCpuFeatures) : VpStrategy(kVpDenoise), m_sDenoiser(uiCpuFeatures) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override { return m_sDenoiser.Process(pSrc, pDst); }

 private:
  VpDenoiser m_sDenoiser;
};

class SceneChangeCameraStrategy : public RecordStrategy<VpSceneChangeResult> {
 public:
  SceneChangeCameraStrategy() : RecordStrategy(kVpSceneChangeCamera) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    return VpSceneChangeCamera(&m_sRecord, pSrc, pDst);
  }
};

class SceneChangeScreenStrategy : public RecordStrategy<VpSceneChangeScreenParam> {
 public:
  SceneChangeScreenStrategy() : RecordStrategy(kVpSceneChangeScreen) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    // The scroll is input taken from the stored record, so it has to be set through SetParam
    // before this call; the result goes into the same record for GetParam.
    return VpSceneChangeScreen(&m_sRecord.sResult, m_sRecord.sScroll, pSrc, pDst);
  }
};

class DownsampleStrategy : public VpStrategy {
 public:
  explicit DownsampleStrategy(uint32_t uiCpuFeatures) : VpStrategy(kVpDownsample), m_sScaler(uiCpuFeatures) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override { return m_sScaler.Process(pSrc, pDst); }

 private:
  VpDownscaler m_sScaler;
};

class BlockStatisticsStrategy : public RecordStrategy<VpBlockStatisticsParam> {
 public:
  explicit BlockStatisticsStrategy(uint32_t uiCpuFeatures)
      : RecordStrategy(kVpBlockStatistics), m_uiCpuFeatures(uiCpuFeatures) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    // The record carries a pointer to the caller's statistics, so the sums land there during
    // Process and not only after GetParam.
    return VpBlockStatistics(&m_sRecord, pSrc, pDst, m_uiCpuFeatures);
  }

 private:
  uint32_t m_uiCpuFeatures;
};

class BackgroundStrategy : public RecordStrategy<VpBackgroundParam> {
 public:
  BackgroundStrategy() : RecordStrategy(kVpBackgroundDetection) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    // Both pointers come from the last SetParam; before the first one they are null, as the record
    // starts zeroed.
    return m_sDetector.Process(m_sRecord.pBackgroundMbFlag, m_sRecord.pStatistics, pSrc, pDst);
  }

 private:
  VpBackgroundDetector m_sDetector;  // keeps its units between pictures
};

class AdaptiveQuantStrategy : public RecordStrategy<VpAdaptiveQuantParam> {
 public:
  AdaptiveQuantStrategy() : RecordStrategy(kVpAdaptiveQuant) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap*) override { return VpAdaptiveQuant(&m_sRecord, pSrc); }
};

class ComplexityStrategy : public RecordStrategy<VpComplexityParam> {
 public:
  ComplexityStrategy() : RecordStrategy(kVpComplexityCamera) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap*) override {
    return VpComplexityAnalysis(&m_sRecord, pSrc);
  }
};

// Screen content's rate control reads no complexity of its own here: the slot answers that
// nothing is supported, so its results stay unread.
class ScreenComplexityStrategy : public VpStrategy {
 public:
  ScreenComplexityStrategy() : VpStrategy(kVpComplexityScreen) {}
  int32_t Process(int32_t, VpPixelMap*, VpPixelMap*) override { return kVpNotSupported; }
};

class RotateStrategy : public RecordStrategy<VpRotateParam> {
 public:
  RotateStrategy() : RecordStrategy(kVpImageRotate) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    return m_sRotator.Process(m_sRecord.iAngle, pSrc, pDst);
  }

 private:
  VpImageRotator m_sRotator;
};

class ScrollStrategy : public RecordStrategy<VpScrollResult> {
 public:
  ScrollStrategy() : RecordStrategy(kVpScrollDetect) {}
  int32_t Process(int32_t, VpPixelMap* pSrc, VpPixelMap* pDst) override {
    return VpScrollDetect(&m_sRecord, pSrc, pDst);
  }
};

// Null means either a method without a strategy, such as 1, or a failed allocation. The framework
// treats both as an empty slot: Process answers -4 while the parameter calls still answer success.
VpStrategy* CreateStrategy(int32_t iMethod, uint32_t uiCpuFeatures) {
  switch (iMethod) {
    case kVpDenoise:
      return new (std::nothrow) DenoiseStrategy(uiCpuFeatures);
    case kVpSceneChangeCamera:
      return new (std::nothrow) SceneChangeCameraStrategy();
    case kVpSceneChangeScreen:
      return new (std::nothrow) SceneChangeScreenStrategy();
    case kVpDownsample:
      return new (std::nothrow) DownsampleStrategy(uiCpuFeatures);
    case kVpBlockStatistics:
      return new (std::nothrow) BlockStatisticsStrategy(uiCpuFeatures);
    case kVpBackgroundDetection:
      return new (std::nothrow) BackgroundStrategy();
    case kVpAdaptiveQuant:
      return new (std::nothrow) AdaptiveQuantStrategy();
    case kVpComplexityCamera:
      return new (std::nothrow) ComplexityStrategy();
    case kVpComplexityScreen:
      return new (std::nothrow) ScreenComplexityStrategy();
    case kVpImageRotate:
      return new (std::nothrow) RotateStrategy();
    case kVpScrollDetect:
      return new (std::nothrow) ScrollStrategy();
    default:
      return nullptr;
  }
}

bool MapFits(const VpPixelMap& m) {
  if (m.iWidth <= 0 || m.iHeight <= 0) return false;
  // The product is taken in 64 bits because two large 32-bit sides would overflow. 4096 x 2304
  // gives 9437184, exactly the limit, and passes; one more row gives 9441280 and fails.
  if (static_cast<int64_t>(m.iWidth) * m.iHeight > kVpMaxSamples) return false;
  // The origin must start inside the picture: with height 16, a top of 15 passes and 16 fails.
  return m.iTop < m.iHeight && m.iLeft < m.iWidth && m.iStride[0] >= m.iWidth;
}

// A map whose first plane is null counts as absent and passes unchecked. Formats are compared only
// when the source is present, and colour conversion is exempt because its two sides may differ.
bool MapsPass(int32_t iMethod, const VpPixelMap& s, const VpPixelMap& d) {
  if (iMethod != kVpColorConversion && s.pPixel[0] != nullptr) {
    if (s.eFormat != kVpFormatI420 && s.eFormat != kVpFormatI420Alt) return false;
    if (d.pPixel[0] != nullptr && d.eFormat != s.eFormat) return false;
  }
  if (s.pPixel[0] != nullptr && !MapFits(s)) return false;
  return d.pPixel[0] == nullptr || MapFits(d);
}

}  // namespace

int32_t VpMethodSlot(int32_t iMethod) {
  // The cast to unsigned makes the mask well defined for negative numbers: -1 gives 255 and ends
  // in slot 12, 262 gives 6, and 256 gives 0 and so slot 1. The result is within 1..12, so callers
  // index with slot - 1 and no further check.
  const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(iMethod) & 0xffu);
  return m == 0 ? 1 : (m > kVpMethodCount ? kVpMethodCount : m);
}

VpFramework::VpFramework(uint32_t uiCpuFeatures) {
  for (int32_t m = 1; m <= kVpMethodCount; ++m) m_apStrategies[m - 1] = CreateStrategy(m, uiCpuFeatures);
}

VpFramework::~VpFramework() {
  for (int32_t m = 1; m <= kVpMethodCount; ++m) {
    // The qualified name fixes the call to this class's version; a derived part is already gone
    // when this destructor runs.
    VpFramework::Uninit(m);
    delete m_apStrategies[m - 1];
    m_apStrategies[m - 1] = nullptr;
  }
}

int32_t VpFramework::Init(int32_t iMethod, void* pConfig) {
  // Resets the strategy first, and before the lock is taken: Uninit locks the same non-recursive
  // mutex, so calling it with the lock held would deadlock.
  Uninit(iMethod);
  std::lock_guard<std::mutex> sLock(m_mutex);
  VpStrategy* p = m_apStrategies[VpMethodSlot(iMethod) - 1];
  return p != nullptr ? p->Init(0, pConfig) : kVpSuccess;
}

int32_t VpFramework::Uninit(int32_t iMethod) {
  std::lock_guard<std::mutex> sLock(m_mutex);
  VpStrategy* p = m_apStrategies[VpMethodSlot(iMethod) - 1];
  return p != nullptr ? p->Uninit(0) : kVpSuccess;
}

// Answers success for any method without asking its strategy, as does Extra below.
int32_t VpFramework::Flush(int32_t, void*) { return kVpSuccess; }

int32_t VpFramework::Extra(int32_t, void*, void*) { return kVpSuccess; }

int32_t VpFramework::Process(int32_t iMethod, const VpPixelMap* pSrc, const VpPixelMap* pDst) {
  const int32_t m = VpMethodSlot(iMethod);
  // Strategies get local copies, so they can change a map without touching the caller's const one,
  // and they never see a null map pointer. The checks below need only these copies and run before
  // the lock.
  VpPixelMap s = {}, d = {};
  if (pSrc != nullptr) s = *pSrc;
  if (pDst != nullptr) d = *pDst;
  if (!MapsPass(m, s, d)) return kVpInvalidParam;
  std::lock_guard<std::mutex> sLock(m_mutex);
  VpStrategy* p = m_apStrategies[m - 1];
  return p != nullptr ? p->Process(0, &s, &d) : kVpNotSupported;
}

int32_t VpFramework::GetParam(int32_t iMethod, void* pParam) {
  if (pParam == nullptr) return kVpInvalidParam;
  std::lock_guard<std::mutex> sLock(m_mutex);
  VpStrategy* p = m_apStrategies[VpMethodSlot(iMethod) - 1];
  return p != nullptr ? p->GetParam(0, pParam) : kVpSuccess;
}

int32_t VpFramework::SetParam(int32_t iMethod, void* pParam) {
  if (pParam == nullptr) return kVpInvalidParam;
  std::lock_guard<std::mutex> sLock(m_mutex);
  VpStrategy* p = m_apStrategies[VpMethodSlot(iMethod) - 1];
  return p != nullptr ? p->SetParam(0, pParam) : kVpSuccess;
}

int32_t VpCreate(VpFramework** ppInterface, int32_t iVersion) {
  if (ppInterface == nullptr) return kVpInvalidParam;
  *ppInterface = nullptr;
  // The framework bit decides first, whatever the other bits hold: 0x8101 creates one, 0x0101
  // answers -4 and 0 answers -2. A failed allocation also answers -2, with the output left null.
  if ((iVersion & kVpInterfaceFramework) != 0) {
    int32_t iCores = 0;
    *ppInterface = new (std::nothrow) VpFramework(DetectCpuFeatures(&iCores));
    return *ppInterface != nullptr ? kVpSuccess : kVpInvalidParam;
  }
  return (iVersion & 0x7fff) != 0 ? kVpNotSupported : kVpInvalidParam;
}

int32_t VpDestroy(VpFramework* pInterface, int32_t iVersion) {
  // A refused version leaves the framework alive, and the caller still owns it.
  if ((iVersion & kVpInterfaceFramework) == 0) return kVpInvalidParam;
  delete pInterface;
  return kVpSuccess;
}

void* VpAlloc(size_t uiSize) {
  constexpr size_t kHead = 27;  // the system address (8 bytes) and the size (4) fit before
  if (uiSize > SIZE_MAX - kHead) return nullptr;
  uint8_t* pSys = static_cast<uint8_t*>(calloc(1, uiSize + kHead));
  if (pSys == nullptr) return nullptr;
  // Adding 27 and rounding down to 16 moves the block 12 to 27 bytes past the system address. The
  // 12 leave room for the header, and the 27 keep the block's end inside the allocation. A system
  // address ending in 0 gives an offset of 16, one ending in 8 gives 24.
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pSys) + kHead) & ~static_cast<uintptr_t>(15));
  // The header is copied bytewise because p - 12 is not aligned for a pointer. VpFree needs this
  // address, as the block itself is not what calloc returned.
  memcpy(p - 12, &pSys, sizeof(pSys));
  const uint32_t uiStored = static_cast<uint32_t>(uiSize);
  memcpy(p - 4, &uiStored, sizeof(uiStored));
  return p;
}

void VpFree(void* pBlock) {
  if (pBlock == nullptr) return;
  uint8_t* pSys = nullptr;
  // Takes only blocks from VpAlloc: for any other pointer the bytes in front are not a system
  // address.
  memcpy(&pSys, static_cast<uint8_t*>(pBlock) - 12, sizeof(pSys));
  free(pSys);
}

}  // namespace h264enc
