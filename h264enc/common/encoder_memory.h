// Accounting allocator of one encoder instance: aligned blocks, each with a small header that lets
// it be freed from its aligned address alone, and a running total of the bytes taken from the
// system. No lock: the owner serialises allocation and freeing.
#pragma once

#include <stdint.h>

namespace h264enc {

class EncoderMemory {
 public:
  // An alignment that is not a non-zero power-of-two multiple of 16 becomes 16.
  explicit EncoderMemory(uint32_t uiAlignment);
  // Frees nothing: blocks still live stay allocated and unaccounted.
  virtual ~EncoderMemory();

  EncoderMemory(const EncoderMemory&) = delete;
  EncoderMemory& operator=(const EncoderMemory&) = delete;

  // The block's content is undefined. Null for a negative size, for one whose system area would
  // not fit the header's 32-bit size word, or when the system allocator is exhausted.
  void* Alloc(int32_t iSize, const char* pTag);
  void* AllocZeroed(int32_t iSize, const char* pTag);
  // Null is ignored. The block must come from this object.
  void Free(void* pBlock, const char* pTag);

  // Bytes currently taken from the system for live blocks, headers and rounding included.
  uint64_t GetUsage() const { return m_uiTotal; }
  uint32_t Alignment() const { return m_uiAlignment; }
  // The system area a block of iSize bytes takes.
  uint64_t AreaSize(int32_t iSize) const;

 private:
  uint32_t m_uiAlignment;
  uint64_t m_uiTotal = 0;
};

// Test hook for failure paths: the n-th allocation on this thread from now on fails (blocks of
// EncoderMemory and the encoder's other long-lived records); 0 turns it off.
void SetAllocationFailureCountdown(int32_t n);
// Counts one allocation against the countdown; true when it is the one that must fail.
bool AllocationMustFail();

}  // namespace h264enc
