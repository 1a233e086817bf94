/*
 * Hands out aligned blocks cut from larger malloc areas and keeps the running total of those
 * areas. Alloc writes the requested size and the malloc address just below the user address; Free
 * reads both back, so it subtracts the same amount that was added. The failure countdown is kept
 * per thread, so one thread's setting leaves the others alone.
 */
#include "h264enc/common/encoder_memory.h"

#include <stdlib.h>
#include <string.h>

namespace h264enc {

namespace {

thread_local int32_t tls_iFailureCountdown = 0;

constexpr uint32_t kDefaultAlignment = 16;
// The size word and the system address in front of every user block.
constexpr uint32_t kHeaderBytes = sizeof(int32_t) + sizeof(void*);

}  // namespace

void SetAllocationFailureCountdown(int32_t n) { tls_iFailureCountdown = n > 0 ? n : 0; }

bool AllocationMustFail() {
  if (tls_iFailureCountdown <= 0) return false;
  // A countdown of 3 goes to 2, 1 and 0, and only the third call gets true; at 0 it is off again.
  return --tls_iFailureCountdown == 0;
}

EncoderMemory::EncoderMemory(uint32_t uiAlignment) {
  const bool bUsable =
      uiAlignment != 0 && uiAlignment % 16 == 0 && (uiAlignment & (uiAlignment - 1)) == 0;
  m_uiAlignment = bUsable ? uiAlignment : kDefaultAlignment;
}

EncoderMemory::~EncoderMemory() = default;

uint64_t EncoderMemory::AreaSize(int32_t iSize) const {
  // Worst-case rounding plus the header: with alignment 16 and 8-byte pointers, 5 bytes take 5 +
  // 15 + 12 = 32.
  return static_cast<uint64_t>(iSize) + m_uiAlignment - 1 + kHeaderBytes;
}

void* EncoderMemory::Alloc(int32_t iSize, const char* /*pTag*/) {
  if (iSize < 0 || AreaSize(iSize) > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  if (AllocationMustFail()) return nullptr;
  const uint64_t uiArea = AreaSize(iSize);
  uint8_t* pSystem = static_cast<uint8_t*>(malloc(static_cast<size_t>(uiArea)));
  if (pSystem == nullptr) return nullptr;
  // The header is skipped before rounding, so at alignment 16 and with 8-byte pointers the user
  // address lies 12 to 27 bytes into the area and both header words fit below it.
  const uintptr_t uiUser =
      (reinterpret_cast<uintptr_t>(pSystem) + kHeaderBytes + m_uiAlignment - 1) &
      ~static_cast<uintptr_t>(m_uiAlignment - 1);
  uint8_t* pUser = reinterpret_cast<uint8_t*>(uiUser);
  memcpy(pUser - kHeaderBytes, &iSize, sizeof(iSize));
  memcpy(pUser - sizeof(void*), &pSystem, sizeof(pSystem));
  m_uiTotal += uiArea;
  return pUser;
}

void* EncoderMemory::AllocZeroed(int32_t iSize, const char* pTag) {
  void* pBlock = Alloc(iSize, pTag);
  if (pBlock != nullptr) memset(pBlock, 0, static_cast<size_t>(iSize));
  return pBlock;
}

void EncoderMemory::Free(void* pBlock, const char* /*pTag*/) {
  if (pBlock == nullptr) return;
  uint8_t* pUser = static_cast<uint8_t*>(pBlock);
  int32_t iSize = 0;
  void* pSystem = nullptr;
  memcpy(&iSize, pUser - kHeaderBytes, sizeof(iSize));
  memcpy(&pSystem, pUser - sizeof(void*), sizeof(pSystem));
  const uint64_t uiArea = AreaSize(iSize);
  m_uiTotal = m_uiTotal >= uiArea ? m_uiTotal - uiArea : 0;
  free(pSystem);
}

}  // namespace h264enc
