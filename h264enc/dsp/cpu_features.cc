/*
 * Reports how many CPUs the process may count on and which vector features the build target has.
 * The core count comes from intersecting the kernel's present and possible lists, parsed into
 * 32-bit masks, and falls back to 1 on failure. It is detected once behind a pthread_once guard
 * and then served from a global. The feature word is fixed by the target and filtered through a
 * process-wide atomic mask.
 */
#include "h264enc/dsp/cpu_features.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace h264enc {

const CpuInfoPaths kSystemCpuInfoPaths = {
    "/proc/cpuinfo",
    "/sys/devices/system/cpu/present",
    "/sys/devices/system/cpu/possible",
};

namespace {

// Only this many leading bytes of each CPU list are parsed.
constexpr int32_t kCpuListReadBytes = 64;
constexpr int32_t kSizeProbeChunk = 256;

pthread_once_t g_sCoreCountOnce = PTHREAD_ONCE_INIT;
// Written once under the guard, only read afterwards.
int32_t g_iCoreCount = 1;
// Relaxed access is enough because the mask stands alone and publishes no other data.
std::atomic<uint32_t> g_uiFeatureMask{0xFFFFFFFFu};

void DetectCpuCores() { g_iCoreCount = DetectCpuCoresFrom(kSystemCpuInfoPaths); }

int32_t RetryingRead(int iFd, char* pBuffer, int32_t iBytes) {
  for (;;) {
    const ssize_t iRead = read(iFd, pBuffer, static_cast<size_t>(iBytes));
    // A read interrupted by a signal is retried; any other error is returned as a negative count.
    if (iRead >= 0 || errno != EINTR) return static_cast<int32_t>(iRead);
  }
}

// The size of a file that may not report one (proc files say 0): read it to the end.
int32_t ProbeFileSize(const char* pPath) {
  const int iFd = open(pPath, O_RDONLY | O_CLOEXEC);
  if (iFd < 0) return -1;
  char aChunk[kSizeProbeChunk];
  int32_t iSize = 0;
  for (;;) {
    const int32_t iRead = RetryingRead(iFd, aChunk, sizeof(aChunk));
    // A read error ends the probe like end of file does, so the size counted so far is returned;
    // -1 means only that the open failed.
    if (iRead <= 0) break;
    if (iSize > INT32_MAX - iRead) break;
    iSize += iRead;
  }
  close(iFd);
  return iSize;
}

}  // namespace

uint32_t DetectCpuFeatures(int32_t* /*pCoreCount*/) {
#if defined(__aarch64__)
  // Neither bit is probed at run time: 0x04 | 0x02 gives 6 before the mask is applied.
  return (kCpuFeatureNeon | kCpuFeatureArmv8) & g_uiFeatureMask.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

void SetCpuFeatureMask(uint32_t uiMask) { g_uiFeatureMask.store(uiMask, std::memory_order_relaxed); }

int32_t GetCpuCoreCount() {
  // Concurrent first callers wait here until detection has finished, which is why the plain read
  // below needs no lock.
  pthread_once(&g_sCoreCountOnce, DetectCpuCores);
  return g_iCoreCount;
}

int32_t EncGetCpuCoreCount(int32_t* pCoreCount) {
  const int32_t iCount = GetCpuCoreCount();
  if (pCoreCount != nullptr) *pCoreCount = iCount;
  return 0;
}

int32_t ReadFileHead(const char* pPath, char* pBuffer, int32_t iCapacity) {
  if (pPath == nullptr || pBuffer == nullptr || iCapacity < 0) return -1;
  const int iFd = open(pPath, O_RDONLY | O_CLOEXEC);
  if (iFd < 0) return -1;
  int32_t iFill = 0;
  bool bFailed = false;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
  // file ends.
  while (iFill < iCapacity) {
    const int32_t iRead = RetryingRead(iFd, pBuffer + iFill, iCapacity - iFill);
    if (iRead == 0) break;
    if (iRead < 0) {
      // An error after some bytes have arrived keeps them; only a failure on the first read gives
      // -1.
      bFailed = iFill == 0;
      break;
    }
    iFill += iRead;
  }
  close(iFd);
  return bFailed ? -1 : iFill;
}

const char* ParseDecimal(const char* pBegin, const char* pEnd, uint32_t* pValue) {
  uint32_t uiValue = 0;
  const char* p = pBegin;
  while (p < pEnd && *p >= '0' && *p <= '9') {
    // Saturate: a number that large names no CPU we count.
    const uint32_t uiDigit = static_cast<uint32_t>(*p - '0');
    // The test runs before multiplying, so nothing wraps. For digit 5 the limit is 429496729,
    // which still yields 4294967295; once saturated, the value stays there.
    uiValue = uiValue > (UINT32_MAX - uiDigit) / 10 ? UINT32_MAX : uiValue * 10 + uiDigit;
    ++p;
  }
  // Without a digit *pValue is left untouched.
  if (p == pBegin) return nullptr;
  *pValue = uiValue;
  return p;
}

void ParseCpuList(uint32_t* pMask, const char* pText, int32_t iLength) {
  if (pMask == nullptr || pText == nullptr || iLength <= 0) return;
  const char* p = pText;
  const char* const pEnd = pText + iLength;
  while (p < pEnd && *p != '\n') {
    const char* pItemEnd = p;
    while (pItemEnd < pEnd && *pItemEnd != ',') ++pItemEnd;
    uint32_t uiFirst = 0;
    const char* pNext = ParseDecimal(p, pItemEnd, &uiFirst);
    // Bits set by earlier items remain when a malformed item stops the parsing.
    if (pNext == nullptr) return;
    uint32_t uiLast = uiFirst;
    if (pNext < pItemEnd && *pNext == '-') {
      if (ParseDecimal(pNext + 1, pItemEnd, &uiLast) == nullptr) return;
    }
    // The bound of 32 keeps the shift valid and also ends the loop when uiLast is UINT32_MAX,
    // which uiCpu <= uiLast alone would never do.
    for (uint32_t uiCpu = uiFirst; uiCpu <= uiLast && uiCpu < 32; ++uiCpu) {
      *pMask |= 1u << uiCpu;
    }
    if (pItemEnd >= pEnd) return;
    p = pItemEnd + 1;
  }
}

int32_t CountUsableCpus(const char* pPresentPath, const char* pPossiblePath) {
  char aBuffer[kCpuListReadBytes];
  uint32_t uiPresent = 0;
  int32_t iRead = ReadFileHead(pPresentPath, aBuffer, sizeof(aBuffer));
  // The buffer has no terminating zero, so the byte count bounds the parse. A failed read leaves
  // the mask 0, and the intersection is then empty.
  if (iRead >= 0) ParseCpuList(&uiPresent, aBuffer, iRead);
  uint32_t uiPossible = 0;
  iRead = ReadFileHead(pPossiblePath, aBuffer, sizeof(aBuffer));
  if (iRead >= 0) ParseCpuList(&uiPossible, aBuffer, iRead);
  return __builtin_popcount(uiPresent & uiPossible);
}

int32_t DetectCpuCoresFrom(const CpuInfoPaths& sPaths) {
  const int32_t iSize = ProbeFileSize(sPaths.pCpuInfo);
  if (iSize < 0) return 1;
  // The content is not used: only a readable cpuinfo lets the CPU lists count.
  char* pBuffer = static_cast<char*>(malloc(iSize > 0 ? static_cast<size_t>(iSize) : 1));
  if (pBuffer == nullptr) return 1;
  // An empty cpuinfo gives capacity 0 and a result of 0, not -1, so detection goes on to the
  // lists.
  const int32_t iRead = ReadFileHead(sPaths.pCpuInfo, pBuffer, iSize);
  free(pBuffer);
  if (iRead < 0) return 1;
  const int32_t iCount = CountUsableCpus(sPaths.pPresentList, sPaths.pPossibleList);
  return iCount > 0 ? iCount : 1;
}

}  // namespace h264enc

