/*
 * Tests the CPU list parser, the digit reader and the bounded file read on their own, then the
 * core count built from them. File cases use small texts in a testdata directory beside this
 * source, which makes the counts independent of the machine. The last two tests use the real
 * system: one compares the cached count across threads with a fresh detection, the other checks
 * the feature word for the build target.
 */
#include "h264enc/dsp/cpu_features.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

using h264enc::CpuInfoPaths;

namespace {

// The path is derived from __FILE__, so if the compiler was given a relative path, the tests must
// run from a directory where it still resolves.
std::string Fixture(const char* pName) {
  std::string sHere = __FILE__;
  return sHere.substr(0, sHere.rfind('/')) + "/testdata/" + pName;
}

// Starts from an empty mask because ParseCpuList only ORs bits in.
uint32_t Parse(const char* pText) {
  uint32_t uiMask = 0;
  h264enc::ParseCpuList(&uiMask, pText, static_cast<int32_t>(strlen(pText)));
  return uiMask;
}

}  // namespace

TEST(CpuFeaturesTest, ParsesKernelCpuLists) {
  // Masks have bit n set for CPU n: "0,2-3,5" gives 1 + 4 + 8 + 32 = 0x2D.
  const struct {
    const char* pText;
    uint32_t uiMask;
  } kCases[] = {
      {"0-7\n", 0xFF},
      {"0,2-3,5", 0x2D},
      {"3", 0x08},
      {"40", 0},                     // above 31: ignored
      {"0-40\n", 0xFFFFFFFF},        // only 0..31 count
      {"1,x,3", 0x02},               // a non-digit item ends parsing
      {"5-3,1", 0x02},               // an inverted range sets nothing, parsing goes on
      {"2-x,4", 0x00},               // a range without its end stops everything
      {"1junk,4", 0x12},             // characters after the number are ignored
      {"\n0-3", 0x00},               // a newline ends the list
      {"", 0x00},
      {"99999999999999999999,0", 0x01},
  };
  for (const auto& c : kCases) EXPECT_EQ(Parse(c.pText), c.uiMask) << c.pText;
}

TEST(CpuFeaturesTest, ParseDecimalNeedsADigit) {
  const char kText[] = "12a";
  // A recognisable start value shows that a failed parse does not write to it.
  uint32_t uiValue = 77;
  EXPECT_EQ(h264enc::ParseDecimal(kText + 2, kText + 3, &uiValue), nullptr);
  EXPECT_EQ(uiValue, 77u);
  EXPECT_EQ(h264enc::ParseDecimal(kText, kText + 3, &uiValue), kText + 2);
  EXPECT_EQ(uiValue, 12u);
  // The end bounds the digits read.
  EXPECT_EQ(h264enc::ParseDecimal(kText, kText + 1, &uiValue), kText + 1);
  EXPECT_EQ(uiValue, 1u);
}

TEST(CpuFeaturesTest, ReadFileHeadStopsAtCapacity) {
  char aBuffer[8];
  EXPECT_EQ(h264enc::ReadFileHead(Fixture("list_0-7").c_str(), aBuffer, sizeof(aBuffer)), 4);
  // The length is given explicitly because ReadFileHead adds no terminating zero.
  EXPECT_EQ(std::string(aBuffer, 4), "0-7\n");
  // The file is longer than the capacity of 5, so the read stops there and the rest is ignored.
  EXPECT_EQ(h264enc::ReadFileHead(Fixture("cpuinfo").c_str(), aBuffer, 5), 5);
  EXPECT_EQ(std::string(aBuffer, 5), "proce");
  EXPECT_EQ(h264enc::ReadFileHead(Fixture("missing").c_str(), aBuffer, sizeof(aBuffer)), -1);
  // An empty file is a successful read of 0 bytes, distinct from the -1 of a missing one.
  EXPECT_EQ(h264enc::ReadFileHead(Fixture("cpuinfo_empty").c_str(), aBuffer, sizeof(aBuffer)), 0);
}

TEST(CpuFeaturesTest, CoreCountIsTheIntersectionOfPresentAndPossible) {
  const std::string sCpuInfo = Fixture("cpuinfo");
  // Each row names the three fixture files and the expected result. CPUs 0, 2, 3 and 5 against 0-7
  // give 4, while an empty intersection or an unreadable file gives the fallback of 1.
  const struct {
    const char* pCpuInfo;
    const char* pPresent;
    const char* pPossible;
    int32_t iCount;
  } kCases[] = {
      {"cpuinfo", "list_0-7", "list_0-7", 8},
      {"cpuinfo", "list_0-3", "list_0-7", 4},
      {"cpuinfo", "list_0_2-3_5", "list_0-7", 4},
      {"cpuinfo", "list_40", "list_0-63", 1},  // nothing countable
      {"cpuinfo", "list_0-40", "list_0-63", 32},
      {"cpuinfo", "missing", "list_0-7", 1},
      {"cpuinfo", "list_0-7", "missing", 1},
      {"missing", "list_0-7", "list_0-7", 1},  // the lists count only with a readable cpuinfo
      {"cpuinfo_empty", "list_0-3", "list_0-3", 4},
  };
  for (const auto& c : kCases) {
    // The strings stay in named locals because CpuInfoPaths stores bare pointers, which would
    // dangle if taken from temporaries.
    const std::string sInfo = Fixture(c.pCpuInfo);
    const std::string sPresent = Fixture(c.pPresent);
    const std::string sPossible = Fixture(c.pPossible);
    const CpuInfoPaths sPaths = {sInfo.c_str(), sPresent.c_str(), sPossible.c_str()};
    EXPECT_EQ(h264enc::DetectCpuCoresFrom(sPaths), c.iCount)
        << c.pCpuInfo << " " << c.pPresent << " " << c.pPossible;
  }
  EXPECT_EQ(h264enc::CountUsableCpus(Fixture("list_0-3").c_str(), Fixture("list_0-7").c_str()), 4);
  // The 0 here shows that the fallback to 1 belongs to DetectCpuCoresFrom, not to the counting
  // itself.
  EXPECT_EQ(h264enc::CountUsableCpus(Fixture("missing").c_str(), Fixture("list_0-7").c_str()), 0);
}

TEST(CpuFeaturesTest, ProcessCoreCountIsDetectedOnceForAllThreads) {
  // Sized before any thread starts, so the elements never move while the threads write to them.
  std::vector<int32_t> aiSeen(8, 0);
  std::vector<std::thread> asThreads;
  for (size_t i = 0; i < aiSeen.size(); ++i) {
    // Each thread writes only its own element, and i is captured by value because the loop goes on
    // changing it.
    asThreads.emplace_back([&aiSeen, i] { h264enc::EncGetCpuCoreCount(&aiSeen[i]); });
  }
  // Joining first makes the threads' writes visible to the checks below.
  for (std::thread& t : asThreads) t.join();
  const int32_t iCount = h264enc::GetCpuCoreCount();
  EXPECT_GE(iCount, 1);
  // Holds only while the kernel's lists stay the same between the cached detection and this fresh
  // one.
  EXPECT_EQ(iCount, h264enc::DetectCpuCoresFrom(h264enc::kSystemCpuInfoPaths));
  for (int32_t iSeen : aiSeen) EXPECT_EQ(iSeen, iCount);
}

TEST(CpuFeaturesTest, FeatureWordHasNeonOnlyWhereNeonExists) {
  int32_t iCores = 0;
  const uint32_t uiFeatures = h264enc::DetectCpuFeatures(&iCores);
  EXPECT_EQ(iCores, 0);  // the core count is not the feature detector's business
#if defined(__aarch64__)
  // Expects the default mask: an earlier SetCpuFeatureMask call in the same process that cleared
  // either bit would change this value.
  EXPECT_EQ(uiFeatures, 6u);
  EXPECT_NE(uiFeatures & h264enc::kCpuFeatureNeon, 0u);
#else
  EXPECT_EQ(uiFeatures, 0u);
#endif
}
