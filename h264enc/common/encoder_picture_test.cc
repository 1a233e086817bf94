// Picture geometry, allocation and the in-place reallocation of a resolution change; border
// expansion through the routine table against the definition (each border sample is the nearest
// edge sample).
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::EncoderMemory;
using h264enc::SPicture;

TEST(EncoderPictureTest, Geometry) {
  struct Case {
    int32_t w, h, iLumaStride, iLumaRows, iChromaStride, iChromaRows;
  };
  // 1280x720 needs no rounding of the luma stride, as 1280 + 64 = 1344 is 42 * 32. 1281x721 starts
  // a new macroblock column and row, which gives 1296 + 64 = 1360 and then 1376.
  const Case aCases[] = {
      {176, 144, 256, 208, 128, 104},
      {1280, 720, 1344, 784, 672, 392},
      {1281, 721, 1376, 800, 688, 400},
      {16, 16, 96, 80, 48, 40},
  };
  for (const Case& c : aCases) {
    const h264enc::PictureGeometry g = h264enc::ComputePictureGeometry(c.w, c.h);
    EXPECT_EQ(g.iLumaStride, c.iLumaStride) << c.w;
    EXPECT_EQ(g.iLumaRows, c.iLumaRows) << c.w;
    EXPECT_EQ(g.iChromaStride, c.iChromaStride) << c.w;
    EXPECT_EQ(g.iChromaRows, c.iChromaRows) << c.w;
    EXPECT_EQ(g.iLumaStride % 32, 0);
    EXPECT_EQ(g.iChromaStride % 16, 0);
  }
  // These are 256 * 208 and 128 * 104 samples: the sizes count the borders and the stride's
  // padding, not only the visible picture.
  EXPECT_EQ(h264enc::ComputePictureGeometry(176, 144).iLumaSize, 53248);
  EXPECT_EQ(h264enc::ComputePictureGeometry(176, 144).iChromaSize, 13312);
}

// Checks where each plane starts inside the one buffer, then that a picture without side tables
// and half-sample planes keeps those pointers null.
TEST(EncoderPictureTest, AllocationLayout) {
  EncoderMemory sMemory(16);
  SPicture* p = h264enc::AllocEncPicture(&sMemory, 176, 144, true, 0, true);
  ASSERT_NE(p, nullptr);
  const int64_t iTotal = 53248 + 2 * 13312;
  // All 79872 bytes, borders included, start at 128 rather than at whatever the allocator
  // returned.
  for (int64_t i = 0; i < iTotal; ++i) ASSERT_EQ(p->pBuffer[i], 128) << i;
  // The first visible sample lies behind 32 border rows and 32 border columns: 32 * 256 + 32 =
  // 8224.
  EXPECT_EQ(p->pPlane[0] - p->pBuffer, 32 * (256 + 1));
  EXPECT_EQ(p->pPlane[1] - p->pBuffer, 53248 + 16 * (128 + 1));
  EXPECT_EQ(p->pPlane[2] - p->pPlane[1], 13312);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ((p->pPlane[k] - p->pBuffer) % (k == 0 ? 32 : 16), 0);
  }
  EXPECT_EQ(p->iStride[0], 256);
  EXPECT_EQ(p->iStride[1], 128);
  EXPECT_EQ(p->pSubPelPlane[0], p->pPlane[0]);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(p->pSubPelPlane[k] - p->pSubPelBuf, (k - 1) * 53248 + 32 * (256 + 1));
  }
  EXPECT_EQ(p->iPoc, -1);
  // AllocEncPicture does not set the frame number, so this is the 0 of the zeroed record, unlike
  // the -1 fields around it.
  EXPECT_EQ(p->iFrameNum, 0);
  EXPECT_EQ(p->iMarkFrameNum, -1);
  EXPECT_EQ(p->iLongTermPicNum, -1);
  EXPECT_EQ(p->iWidthPixels, 176);
  EXPECT_NE(p->uiRefMbType, nullptr);
  EXPECT_EQ(p->pRefMbQp[98], 0);  // 11 x 9 entries, zeroed
  h264enc::FreeEncPicture(&sMemory, &p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
  h264enc::FreeEncPicture(&sMemory, &p);  // null record
  h264enc::FreeEncPicture(&sMemory, nullptr);

  SPicture* pSource = h264enc::AllocEncPicture(&sMemory, 64, 32, false, 0, false);
  ASSERT_NE(pSource, nullptr);
  EXPECT_EQ(pSource->pSubPelBuf, nullptr);
  // Without the extra buffer even entry 0 stays null, though the luma plane exists.
  EXPECT_EQ(pSource->pSubPelPlane[0], nullptr);
  EXPECT_EQ(pSource->uiRefMbType, nullptr);
  h264enc::FreeEncPicture(&sMemory, &pSource);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

// The reference fields get values that a fresh allocation would not leave, so a resize that reset
// them would show.
TEST(EncoderPictureTest, ReallocationKeepsTheReferenceFields) {
  EncoderMemory sMemory(16);
  SPicture* p = h264enc::AllocEncPicture(&sMemory, 176, 144, true, 0, false);
  ASSERT_NE(p, nullptr);
  p->iPoc = 8;
  p->iFrameNum = 4;
  p->iLongTermPicNum = 1;
  p->iMarkFrameNum = 2;
  p->bIsLongRef = true;
  ASSERT_EQ(h264enc::ReallocPictureBuffers(&sMemory, p, 352, 288, true, 0, true), 0);
  EXPECT_EQ(p->iPoc, 8);
  EXPECT_EQ(p->iFrameNum, 4);
  EXPECT_EQ(p->iLongTermPicNum, 1);
  EXPECT_EQ(p->iMarkFrameNum, 2);
  EXPECT_TRUE(p->bIsLongRef);
  EXPECT_EQ(p->iWidthPixels, 352);
  // 352 + 2 * 32 = 416 is already a multiple of 32.
  EXPECT_EQ(p->iStride[0], 416);
  EXPECT_NE(p->pSubPelBuf, nullptr);

  // Half-sample planes come and go alone.
  p->bSubPelReady = true;
  h264enc::FreeSubPelPlanes(&sMemory, p);
  EXPECT_EQ(p->pSubPelBuf, nullptr);
  EXPECT_FALSE(p->bSubPelReady);
  EXPECT_EQ(h264enc::AllocSubPelPlanes(&sMemory, p, 352, 288), 0);
  EXPECT_EQ(p->pSubPelPlane[1] - p->pSubPelBuf, 32 * (416 + 1));

  // A failed reallocation leaves the record with no buffers and no bytes taken.
  const uint64_t uiRecord = sMemory.AreaSize(sizeof(SPicture));
  // The sample buffer is the first allocation of the call and succeeds; the half-sample buffer is
  // the second and fails, so the macroblock tables are never tried and the first buffer has to be
  // given back.
  h264enc::SetAllocationFailureCountdown(2);
  EXPECT_EQ(h264enc::ReallocPictureBuffers(&sMemory, p, 640, 480, true, 0, true), 1);
  h264enc::SetAllocationFailureCountdown(0);
  EXPECT_EQ(p->pBuffer, nullptr);
  EXPECT_EQ(p->pSubPelBuf, nullptr);
  EXPECT_EQ(p->uiRefMbType, nullptr);
  EXPECT_EQ(sMemory.GetUsage(), uiRecord);
  // AllocSubPelPlanes makes a single allocation, so a countdown of 1 hits it.
  h264enc::SetAllocationFailureCountdown(1);
  EXPECT_EQ(h264enc::AllocSubPelPlanes(&sMemory, p, 640, 480), 3);
  h264enc::SetAllocationFailureCountdown(0);
  h264enc::FreeEncPicture(&sMemory, &p);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

TEST(EncoderPictureTest, EveryFailedAllocationIsReleased) {
  // The record, the sample buffer, the half-sample buffer and the four macroblock tables make
  // seven allocations, so 1 to 7 hit each of them in turn and 8 lets the picture through.
  for (int32_t n = 1; n <= 8; ++n) {
    EncoderMemory sMemory(16);
    h264enc::SetAllocationFailureCountdown(n);
    SPicture* p = h264enc::AllocEncPicture(&sMemory, 96, 64, true, 0, true);
    // At n = 8 one count is left over; without the reset it would fail the next allocation on this
    // thread.
    h264enc::SetAllocationFailureCountdown(0);
    if (n <= 7) {
      EXPECT_EQ(p, nullptr) << n;
    } else {
      EXPECT_NE(p, nullptr);
    }
    h264enc::FreeEncPicture(&sMemory, &p);
    EXPECT_EQ(sMemory.GetUsage(), 0u) << n;
  }
}

// After expansion every sample of the padded plane equals the visible sample nearest to it.
void ExpectExpanded(const uint8_t* pPlane, int32_t iStride, int32_t w, int32_t h, int32_t m) {
  for (int32_t y = -m; y < h + m; ++y) {
    for (int32_t x = -m; x < w + m; ++x) {
      // Clamping gives the nearest visible sample: with w = 16, x = -5 reads column 0 and x = 20
      // reads column 15. In the corners both coordinates are clamped.
      const int32_t cx = x < 0 ? 0 : (x >= w ? w - 1 : x);
      const int32_t cy = y < 0 ? 0 : (y >= h ? h - 1 : y);
      ASSERT_EQ(pPlane[y * iStride + x], pPlane[cy * iStride + cx]) << x << "," << y;
    }
  }
}

TEST(EncoderPictureTest, BordersExpandThroughTheRoutineTable) {
  h264enc::SKestFuncPtrList sTable;
  memset(&sTable, 0, sizeof(sTable));
  h264enc::InitFunctionTable(&sTable, h264enc::kCpuFeatureNeon);
  std::mt19937 rng(5);
  for (int32_t w : {16, 48, 176, 1280}) {
    const int32_t h = w == 1280 ? 32 : w;
    EncoderMemory sMemory(16);
    SPicture* p = h264enc::AllocEncPicture(&sMemory, w, h, false, 0, false);
    ASSERT_NE(p, nullptr);
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pw = k == 0 ? w : w / 2;
      const int32_t ph = k == 0 ? h : h / 2;
      for (int32_t y = 0; y < ph; ++y) {
        // The borders still hold 128 here, so random visible samples make border samples that were
        // not written stand out.
        for (int32_t x = 0; x < pw; ++x) p->pPlane[k][y * p->iStride[k] + x] = static_cast<uint8_t>(rng());
      }
    }
    sTable.ExpandLumaBorder[0](p->pPlane[0], p->iStride[0], w, h);
    // Entry 1 is taken for chroma widths divisible by 16: 1280 gives 640 and uses it, while 16, 48
    // and 176 give 8, 24 and 88 and use entry 0.
    const int32_t iChromaEntry = (w / 2) % 16 == 0 ? 1 : 0;
    sTable.ExpandChromaBorder[iChromaEntry](p->pPlane[1], p->iStride[1], w / 2, h / 2);
    sTable.ExpandChromaBorder[iChromaEntry](p->pPlane[2], p->iStride[2], w / 2, h / 2);
    ExpectExpanded(p->pPlane[0], p->iStride[0], w, h, 32);
    ExpectExpanded(p->pPlane[1], p->iStride[1], w / 2, h / 2, 16);
    ExpectExpanded(p->pPlane[2], p->iStride[2], w / 2, h / 2, 16);
    h264enc::FreeEncPicture(&sMemory, &p);
  }
}

}  // namespace
