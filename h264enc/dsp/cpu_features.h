// The processor facts the encoder needs: how many cores the kernel lets it use (found once per
// process from the kernel's CPU lists) and the feature word that tells the routine installers
// whether the NEON forms may be used. Any thread.
#pragma once

#include <stdint.h>

namespace h264enc {

// The feature word's bit for NEON; every installer of vector routines tests exactly this bit.
constexpr uint32_t kCpuFeatureNeon = 0x04;
// Also set on 64-bit Arm; no installer tests it.
constexpr uint32_t kCpuFeatureArmv8 = 0x02;

// Where the core count is read from; tests point these at fixture texts.
struct CpuInfoPaths {
  const char* pCpuInfo;
  const char* pPresentList;
  const char* pPossibleList;
};
extern const CpuInfoPaths kSystemCpuInfoPaths;

// The feature word: 6 on 64-bit Arm, 0 where there is no NEON. Leaves *pCoreCount alone.
uint32_t DetectCpuFeatures(int32_t* pCoreCount);
// Measurement hook: feature bits cleared in the mask are never reported, so the portable forms
// can be timed on a machine with NEON. Process-wide, all bits by default; encoders made after
// the call see it.
void SetCpuFeatureMask(uint32_t uiMask);

// Stores the process-wide core count (detecting it first if needed); returns 0.
int32_t EncGetCpuCoreCount(int32_t* pCoreCount);
// The process-wide core count, at least 1; detected once from the system's paths.
int32_t GetCpuCoreCount();

// One detection from the given paths, uncached: the CPUs both present and possible, taken only
// when the cpuinfo file can be read; 1 whenever something cannot be read or nothing is listed.
int32_t DetectCpuCoresFrom(const CpuInfoPaths& sPaths);
// CPUs that are both present and possible (0 when either list is unreadable or empty).
int32_t CountUsableCpus(const char* pPresentPath, const char* pPossiblePath);
// ORs the CPUs of a kernel CPU list ("0-3,6") into *pMask; CPUs above 31 are ignored.
void ParseCpuList(uint32_t* pMask, const char* pText, int32_t iLength);
// Reads decimal digits in [pBegin, pEnd); the position after them, or null when there is none.
const char* ParseDecimal(const char* pBegin, const char* pEnd, uint32_t* pValue);
// Reads at most iCapacity bytes of a file; the byte count, or -1.
int32_t ReadFileHead(const char* pPath, char* pBuffer, int32_t iCapacity);

}  // namespace h264enc
