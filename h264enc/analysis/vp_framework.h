// The video-processing interface of pre-processing: one analysis strategy per method number,
// and a framework that checks the pictures of each call and hands it to the strategy of the
// method named. Every use follows one pattern: SetParam with the method's record, Process with
// the pictures, and GetParam only when Process returned 0. One framework serves one call at a
// time; the encoder calls it from its own thread, once per analysis of a picture.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

constexpr int32_t kVpSuccess = 0;
constexpr int32_t kVpInvalidParam = -2;
constexpr int32_t kVpNotSupported = -4;

enum EVpMethod : int32_t {
  kVpColorConversion = 1,  // no strategy: the slot stays empty
  kVpDenoise = 2,
  kVpSceneChangeCamera = 3,
  kVpSceneChangeScreen = 4,
  kVpDownsample = 5,
  kVpBlockStatistics = 6,
  kVpBackgroundDetection = 7,
  kVpAdaptiveQuant = 8,
  kVpComplexityCamera = 9,
  kVpComplexityScreen = 10,
  kVpImageRotate = 11,
  kVpScrollDetect = 12,
};
constexpr int32_t kVpMethodCount = 12;
constexpr int32_t kVpFormatI420Alt = 24;
constexpr int64_t kVpMaxSamples = 9437184;  // 4096 x 2304

// The slot of a method: its low 8 bits, 0 taken as 1 and anything above the last as the last.
int32_t VpMethodSlot(int32_t iMethod);

// Method 4's record: the scroll found against the same reference goes in beside the result.
struct VpSceneChangeScreenParam {
  VpSceneChangeResult sResult;
  VpScrollResult sScroll;
};

// Method 7's record.
struct VpBackgroundParam {
  int8_t* pBackgroundMbFlag;
  VpStatistics* pStatistics;
};

// Method 11's record.
struct VpRotateParam {
  int32_t iAngle;  // 90, 180 or 270
};

class VpStrategy {
 public:
  explicit VpStrategy(int32_t iMethod) : m_iMethod(iMethod) {}
  virtual ~VpStrategy() = default;
  VpStrategy(const VpStrategy&) = delete;
  VpStrategy& operator=(const VpStrategy&) = delete;

  virtual int32_t Init(int32_t, void*) { return kVpSuccess; }
  virtual int32_t Uninit(int32_t) { return kVpSuccess; }
  virtual int32_t Flush(int32_t, void*) { return kVpSuccess; }
  virtual int32_t Process(int32_t iType, VpPixelMap* pSrc, VpPixelMap* pDst) = 0;
  virtual int32_t GetParam(int32_t, void*) { return kVpSuccess; }
  virtual int32_t SetParam(int32_t, void*) { return kVpSuccess; }
  virtual int32_t Extra(int32_t, void*, void*) { return kVpSuccess; }

  int32_t Method() const { return m_iMethod; }

 protected:
  int32_t m_iMethod;
  int32_t m_iFormat = kVpFormatI420;
  int32_t m_iIndex = 0;
  bool m_bInit = false;
};

class VpFramework {
 public:
  // The strategies take the feature word (the NEON bit chooses their vector routines).
  explicit VpFramework(uint32_t uiCpuFeatures);
  virtual ~VpFramework();
  VpFramework(const VpFramework&) = delete;
  VpFramework& operator=(const VpFramework&) = delete;

  virtual int32_t Init(int32_t iMethod, void* pConfig);
  virtual int32_t Uninit(int32_t iMethod);
  virtual int32_t Flush(int32_t iMethod, void* pConfig);
  // Either map may be null (a map of zeros). -2 for maps that fail the checks, -4 for an empty
  // slot, else the strategy's result.
  virtual int32_t Process(int32_t iMethod, const VpPixelMap* pSrc, const VpPixelMap* pDst);
  virtual int32_t GetParam(int32_t iMethod, void* pParam);
  virtual int32_t SetParam(int32_t iMethod, void* pParam);
  virtual int32_t Extra(int32_t iMethod, void* pIn, void* pOut);

  // The strategy of a method, null for an empty slot (for tests).
  VpStrategy* Strategy(int32_t iMethod) const { return m_apStrategies[VpMethodSlot(iMethod) - 1]; }

 private:
  VpStrategy* m_apStrategies[kVpMethodCount] = {};
  std::mutex m_mutex;
};

constexpr int32_t kVpInterfaceFramework = 0x8000;
constexpr int32_t kVpInterfaceVersion = 0x8101;  // the framework form the encoder asks for
// The framework form only (bit 0x8000): the function-record form is not offered (-4); -2 when
// the version names neither form. The strategies take the detected feature word.
int32_t VpCreate(VpFramework** ppInterface, int32_t iVersion);
// Destroys a framework made by VpCreate; a null one is ignored. -2 for a version naming neither
// form.
int32_t VpDestroy(VpFramework* pInterface, int32_t iVersion);

// Working memory of the strategies: zeroed, 16-byte aligned, from the system allocator and not
// counted by the encoder's memory accounting. Null when the system has none.
void* VpAlloc(size_t uiSize);
void VpFree(void* pBlock);

}  // namespace h264enc
