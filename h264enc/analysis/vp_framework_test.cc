/*
 * Checks the framework through its public calls: how method numbers fold into slots, which picture
 * maps are refused, and that a record set for a method reaches its strategy and comes back. Flat
 * pictures make the expected sums and scaled samples easy to work out by hand. The remaining tests
 * cover the version rules of VpCreate and VpDestroy and the layout of blocks from VpAlloc.
 */
#include "h264enc/analysis/vp_framework.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

using h264enc::VpFramework;
using h264enc::VpPixelMap;

// Fills plane 0 only; the other planes, the top and the left stay zero. The memory is borrowed, so
// the buffer must outlive the map.
VpPixelMap Luma(uint8_t* p, int32_t iStride, int32_t w, int32_t h) {
  VpPixelMap m = {};
  m.pPixel[0] = p;
  m.iStride[0] = iStride;
  m.iSizeInBits = 8;
  m.iWidth = w;
  m.iHeight = h;
  m.eFormat = h264enc::kVpFormatI420;
  return m;
}

TEST(VpFrameworkTest, MethodNumbersFoldIntoTheTwelveSlots) {
  const struct {
    int32_t iIn, iSlot;
  } kCases[] = {{0, 1}, {1, 1}, {6, 6}, {12, 12}, {13, 12}, {200, 12}, {256 + 6, 6}, {-1, 12}};
  for (const auto& c : kCases) EXPECT_EQ(h264enc::VpMethodSlot(c.iIn), c.iSlot) << c.iIn;
  VpFramework sVp(0);
  EXPECT_EQ(sVp.Strategy(0), nullptr);  // colour conversion has no strategy
  EXPECT_EQ(sVp.Strategy(200), sVp.Strategy(h264enc::kVpScrollDetect));
  for (int32_t m = 2; m <= h264enc::kVpMethodCount; ++m) {
    ASSERT_NE(sVp.Strategy(m), nullptr) << m;
    EXPECT_EQ(sVp.Strategy(m)->Method(), m);
  }
  uint8_t a[16 * 16] = {};
  // This map passes the checks, so the -4 below comes from the empty slot.
  const VpPixelMap s = Luma(a, 16, 16, 16);
  EXPECT_EQ(sVp.Process(h264enc::kVpColorConversion, &s, nullptr), h264enc::kVpNotSupported);
  EXPECT_EQ(sVp.Process(0, &s, nullptr), h264enc::kVpNotSupported);
  int32_t iRecord = 0;
  // An empty slot accepts parameter calls and Init with success; only Process reports that nothing
  // is there.
  EXPECT_EQ(sVp.SetParam(1, &iRecord), h264enc::kVpSuccess);
  EXPECT_EQ(sVp.GetParam(1, &iRecord), h264enc::kVpSuccess);
  EXPECT_EQ(sVp.Init(1, nullptr), h264enc::kVpSuccess);
  EXPECT_EQ(sVp.Flush(6, nullptr), h264enc::kVpSuccess);
  EXPECT_EQ(sVp.Extra(6, nullptr, nullptr), h264enc::kVpSuccess);
}

TEST(VpFrameworkTest, PicturesAreCheckedBeforeAnyStrategyRuns) {
  VpFramework sVp(0);
  // Method 10 answers -4 for every call it gets, so -2 can only come from the checks.
  const int32_t m = h264enc::kVpComplexityScreen;
  // Its 64 bytes stand behind maps of up to 4096 x 2305. That works only because method 10 reads
  // no samples; the checks need just a plane pointer that is not null.
  uint8_t a[64] = {};
  struct Case {
    const char* pName;
    VpPixelMap s, d;
    int32_t iExpected;
  };
  auto luma = [&](int32_t w, int32_t h) { return Luma(a, w, w, h); };
  std::vector<Case> aCases;
  aCases.push_back({"largest picture", luma(4096, 2304), {}, h264enc::kVpNotSupported});
  aCases.push_back({"one row too many", luma(4096, 2305), {}, h264enc::kVpInvalidParam});
  // Without a first plane, the zero width and height are not looked at.
  aCases.push_back({"no plane, no checks", {}, {}, h264enc::kVpNotSupported});
  aCases.push_back({"zero width", luma(0, 16), {}, h264enc::kVpInvalidParam});
  {
    VpPixelMap s = luma(32, 16);
    s.iStride[0] = 31;
    aCases.push_back({"stride below width", s, {}, h264enc::kVpInvalidParam});
  }
  {
    VpPixelMap s = luma(32, 16);
    s.iTop = 16;
    aCases.push_back({"top outside", s, {}, h264enc::kVpInvalidParam});
    // 15 is the last valid top for 16 rows, so only the left of 32 can fail this case. The earlier
    // case holds its own copy of the map and is not changed.
    s.iTop = 15;
    s.iLeft = 32;
    aCases.push_back({"left outside", s, {}, h264enc::kVpInvalidParam});
  }
  {
    VpPixelMap s = luma(32, 16);
    s.eFormat = 7;
    aCases.push_back({"packed source", s, {}, h264enc::kVpInvalidParam});
    s.eFormat = h264enc::kVpFormatI420Alt;
    aCases.push_back({"format 24", s, {}, h264enc::kVpNotSupported});
    VpPixelMap d = luma(32, 16);
    // The source is format 24 by now and the destination still I420; each would pass alone, so the
    // mismatch is what fails.
    aCases.push_back({"formats differ", s, d, h264enc::kVpInvalidParam});
    d.eFormat = h264enc::kVpFormatI420Alt;
    aCases.push_back({"formats agree", s, d, h264enc::kVpNotSupported});
    // The formats agree here, which lets the check get as far as the destination's size.
    d.iHeight = -1;
    aCases.push_back({"bad destination", s, d, h264enc::kVpInvalidParam});
  }
  for (const Case& c : aCases) EXPECT_EQ(sVp.Process(m, &c.s, &c.d), c.iExpected) << c.pName;
  // Null maps become maps of zeros and pass like the case without planes.
  EXPECT_EQ(sVp.Process(m, nullptr, nullptr), h264enc::kVpNotSupported);
  // A null record never reaches a strategy.
  EXPECT_EQ(sVp.SetParam(h264enc::kVpBlockStatistics, nullptr), h264enc::kVpInvalidParam);
  EXPECT_EQ(sVp.GetParam(h264enc::kVpBlockStatistics, nullptr), h264enc::kVpInvalidParam);
}

TEST(VpFrameworkTest, CallsReachTheStrategyOfTheMethodNamed) {
  VpFramework sVp(0);
  // Two flat 32x32 pictures three levels apart: every 8x8 SAD is 64 x 3, the frame SAD
  // 16 blocks of it.
  std::vector<uint8_t> aCur(32 * 32, 13), aRef(32 * 32, 10);
  // Four macroblocks of 16x16 cover the 32x32 picture, each with four 8x8 sums of 64 x 3 = 192;
  // the frame sum is 16 x 192 = 3072.
  int32_t aiSad[4][4] = {};
  h264enc::VpStatistics sStat = {};
  sStat.pSad8x8 = aiSad;
  // The framework copies this record but not what it points to, so sStat and aiSad must live
  // through Process, which writes its sums straight into them.
  h264enc::VpBlockStatisticsParam sParam = {0, 0, 0, 0, &sStat};
  const VpPixelMap sCur = Luma(aCur.data(), 32, 32, 32), sRef = Luma(aRef.data(), 32, 32, 32);
  ASSERT_EQ(sVp.SetParam(h264enc::kVpBlockStatistics, &sParam), h264enc::kVpSuccess);
  ASSERT_EQ(sVp.Process(h264enc::kVpBlockStatistics, &sCur, &sRef), h264enc::kVpSuccess);
  ASSERT_EQ(sVp.GetParam(h264enc::kVpBlockStatistics, &sParam), h264enc::kVpSuccess);
  EXPECT_EQ(sStat.iFrameSad, 16 * 64 * 3);
  for (const auto& mb : aiSad) {
    for (int32_t v : mb) EXPECT_EQ(v, 64 * 3);
  }
  // Scroll detection by its number (and by a number that folds onto it) finds nothing between
  // identical flat pictures; its record comes back through GetParam.
  h264enc::VpScrollResult sScroll = {};
  // Starts as true so that the false read back shows Process wrote the record.
  sScroll.bScrollDetectFlag = true;
  // 200 folds to slot 12, so the GetParam by the method's own number reads the record set here.
  ASSERT_EQ(sVp.SetParam(200, &sScroll), h264enc::kVpSuccess);
  ASSERT_EQ(sVp.Process(200, &sRef, &sRef), h264enc::kVpSuccess);
  ASSERT_EQ(sVp.GetParam(h264enc::kVpScrollDetect, &sScroll), h264enc::kVpSuccess);
  EXPECT_FALSE(sScroll.bScrollDetectFlag);
  // Down-scaling by half into a destination of half the size: flat stays flat.
  std::vector<uint8_t> aPlanes[3] = {std::vector<uint8_t>(32 * 32, 90), std::vector<uint8_t>(16 * 16, 60),
                                     std::vector<uint8_t>(16 * 16, 200)};
  // The output planes keep the source's strides with half its rows: 32 x 16 for luma and 16 x 8
  // for each chroma plane.
  std::vector<uint8_t> aOut[3] = {std::vector<uint8_t>(32 * 16, 0), std::vector<uint8_t>(16 * 8, 0),
                                  std::vector<uint8_t>(16 * 8, 0)};
  VpPixelMap sSrc = Luma(aPlanes[0].data(), 32, 32, 32), sDst = Luma(aOut[0].data(), 32, 16, 16);
  for (int32_t k = 1; k < 3; ++k) {
    sSrc.pPixel[k] = aPlanes[k].data();
    sSrc.iStride[k] = 16;
    sDst.pPixel[k] = aOut[k].data();
    sDst.iStride[k] = 16;
  }
  ASSERT_EQ(sVp.Process(h264enc::kVpDownsample, &sSrc, &sDst), h264enc::kVpSuccess);
  EXPECT_EQ(aOut[0][0], 90);
  // Row 15, column 15 is the last sample of the 16x16 luma result; row 7, column 7 below is the
  // last of the 8x8 chroma.
  EXPECT_EQ(aOut[0][15 * 32 + 15], 90);
  EXPECT_EQ(aOut[1][7 * 16 + 7], 60);
  EXPECT_EQ(aOut[2][0], 200);
}

TEST(VpFrameworkTest, CreateAndDestroyFollowTheVersion) {
  // A junk value that is never followed; it shows that VpCreate clears the output even when it
  // refuses the version.
  VpFramework* p = reinterpret_cast<VpFramework*>(1);
  EXPECT_EQ(h264enc::VpCreate(&p, 0), h264enc::kVpInvalidParam);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(h264enc::VpCreate(&p, 0x0101), h264enc::kVpNotSupported);  // the function-record form
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(h264enc::VpCreate(nullptr, h264enc::kVpInterfaceVersion), h264enc::kVpInvalidParam);
  ASSERT_EQ(h264enc::VpCreate(&p, h264enc::kVpInterfaceVersion), h264enc::kVpSuccess);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->Strategy(h264enc::kVpBlockStatistics), nullptr);
  // The version is checked before the delete, so p is still valid for the next call, which does
  // destroy it.
  EXPECT_EQ(h264enc::VpDestroy(p, 0), h264enc::kVpInvalidParam);  // and it stays alive
  EXPECT_EQ(h264enc::VpDestroy(p, h264enc::kVpInterfaceVersion), h264enc::kVpSuccess);
  EXPECT_EQ(h264enc::VpDestroy(nullptr, h264enc::kVpInterfaceVersion), h264enc::kVpSuccess);
}

TEST(VpFrameworkTest, WorkingMemoryIsZeroedAndAligned) {
  // 1, 15 and 100003 are not multiples of 16, so the alignment cannot come from the size.
  for (size_t n : {size_t{1}, size_t{15}, size_t{4096}, size_t{100003}}) {
    uint8_t* p = static_cast<uint8_t*>(h264enc::VpAlloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    uint32_t uiSize = 0;
    // The four bytes in front of the block hold its size, and the system address lies right before
    // them.
    memcpy(&uiSize, p - 4, sizeof(uiSize));
    EXPECT_EQ(uiSize, n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << n << " at " << i;
    // Writing the whole block must leave the header intact, because VpFree reads the system
    // address from it.
    memset(p, 0xab, n);
    h264enc::VpFree(p);
  }
  h264enc::VpFree(nullptr);
  // Adding the 27 header bytes to SIZE_MAX would wrap round to 26, so the size is refused before
  // anything is allocated.
  EXPECT_EQ(h264enc::VpAlloc(SIZE_MAX), nullptr);
}

}  // namespace
