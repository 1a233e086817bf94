// The intra mode cost kernels, portable and NEON, against a reference written from their definition:
// predictions formed sample by sample, the 4x4 Hadamard cost as a matrix product, and the modes
// tried one by one, a later one kept only when strictly cheaper.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/intra_cost.h"

namespace {

h264enc::SKestFuncPtrList MachineTable() {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  int32_t iCores = 0;
  h264enc::InitFunctionTable(&t, h264enc::DetectCpuFeatures(&iCores));
  return t;
}

#if !defined(__aarch64__)
TEST(IntraCostTest, NoEntriesWithoutNeon) {
  const h264enc::SKestFuncPtrList t = MachineTable();
  EXPECT_EQ(t.Intra16x16CostSatd[0], nullptr);
  EXPECT_EQ(t.Intra16x16CostSad[0], nullptr);
  EXPECT_EQ(t.IntraChromaCostSatd[0], nullptr);
  EXPECT_EQ(t.IntraChromaCostSad[0], nullptr);
  EXPECT_EQ(t.Intra4x4CostSatd[0], nullptr);
}
#endif

// The portable forms, and on 64-bit Arm the table's NEON forms.
struct CostKernels {
  const char* sName;
  h264enc::Intra16x16CostFunc pf16Satd, pf16Sad;
  h264enc::IntraChromaCostFunc pfChromaSatd, pfChromaSad;
  h264enc::Intra4x4CostFunc pf4x4Satd;
};

std::vector<CostKernels> KernelSets() {
  std::vector<CostKernels> a = {{"portable", h264enc::Intra16x16CostSatdC, h264enc::Intra16x16CostSadC,
                                 h264enc::IntraChromaCostSatdC, h264enc::IntraChromaCostSadC,
                                 h264enc::Intra4x4CostSatdC}};
#if defined(__aarch64__)
  const h264enc::SKestFuncPtrList t = MachineTable();
  a.push_back({"table", t.Intra16x16CostSatd[0], t.Intra16x16CostSad[0], t.IntraChromaCostSatd[0],
               t.IntraChromaCostSad[0], t.Intra4x4CostSatd[0]});
#endif
  return a;
}

constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

// (sum of |H D H^T| + 1) >> 1 for D = source - prediction.
int RefSatd4x4(const uint8_t* s, int ss, const uint8_t* p, int ps) {
  int d[4][4], t[4][4];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) d[y][x] = s[y * ss + x] - p[y * ps + x];
  }
  for (int i = 0; i < 4; ++i) {
    for (int x = 0; x < 4; ++x) {
      t[i][x] = 0;
      for (int y = 0; y < 4; ++y) t[i][x] += kH[i][y] * d[y][x];
    }
  }
  int iSum = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      int c = 0;
      for (int x = 0; x < 4; ++x) c += t[i][x] * kH[j][x];
      iSum += abs(c);
    }
  }
  return (iSum + 1) >> 1;
}

int RefDist(const uint8_t* s, int ss, const uint8_t* p, int ps, int n, bool bSatd) {
  int iSum = 0;
  for (int y = 0; y < n; y += 4) {
    for (int x = 0; x < n; x += 4) {
      if (bSatd) {
        iSum += RefSatd4x4(s + y * ss + x, ss, p + y * ps + x, ps);
      } else {
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) iSum += abs(s[(y + j) * ss + x + i] - p[(y + j) * ps + x + i]);
        }
      }
    }
  }
  return iSum;
}

// Luma prediction of an n x n block: 0 V, 1 H, 2 DC.
void RefLumaPred(const uint8_t* r, int rs, int n, int iMode, uint8_t* p) {
  int iSum = 0;
  for (int i = 0; i < n; ++i) iSum += r[-rs + i] + r[i * rs - 1];
  const int iDc = (iSum + n) >> (n == 16 ? 5 : 3);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      p[y * n + x] = static_cast<uint8_t>(iMode == 0 ? r[-rs + x] : iMode == 1 ? r[y * rs - 1] : iDc);
    }
  }
}

// Chroma prediction of an 8x8 block: 0 DC per quarter, 1 H, 2 V.
void RefChromaPred(const uint8_t* r, int rs, int iMode, uint8_t* p) {
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      int t = 0, l = 0;
      for (int i = 0; i < 4; ++i) {
        t += r[-rs + 4 * qx + i];
        l += r[(4 * qy + i) * rs - 1];
      }
      const int iDc = qx == qy ? (t + l + 4) >> 3 : qx == 1 ? (t + 2) >> 2 : (l + 2) >> 2;
      for (int y = 4 * qy; y < 4 * qy + 4; ++y) {
        for (int x = 4 * qx; x < 4 * qx + 4; ++x) {
          p[y * 8 + x] = static_cast<uint8_t>(iMode == 0 ? iDc : iMode == 1 ? r[y * rs - 1] : r[-rs + x]);
        }
      }
    }
  }
}

// Tries modes in the given order; a later one replaces the best only when strictly cheaper.
int Pick(const int* aiOrder, const int* aiCost, int* pMode) {
  int iBest = aiCost[aiOrder[0]];
  *pMode = aiOrder[0];
  for (int k = 1; k < 3; ++k) {
    if (aiCost[aiOrder[k]] < iBest) {
      iBest = aiCost[aiOrder[k]];
      *pMode = aiOrder[k];
    }
  }
  return iBest;
}

int Ref16x16(const uint8_t* r, int rs, const uint8_t* s, int ss, int iLambda, bool bSatd, int* pMode) {
  int c[3];
  uint8_t p[256];
  for (int m = 0; m < 3; ++m) {
    RefLumaPred(r, rs, 16, m, p);
    c[m] = RefDist(s, ss, p, 16, 16, bSatd) + (m == 0 ? 0 : 2 * iLambda);
  }
  const int aiOrder[3] = {0, 1, 2};
  return Pick(aiOrder, c, pMode);
}

int RefChroma(const uint8_t* rCb, const uint8_t* rCr, int rs, const uint8_t* sCb, const uint8_t* sCr,
              int ss, int iLambda, bool bSatd, int* pMode) {
  int c[3];
  uint8_t p[64];
  for (int m = 0; m < 3; ++m) {
    RefChromaPred(rCb, rs, m, p);
    c[m] = RefDist(sCb, ss, p, 8, 8, bSatd);
    RefChromaPred(rCr, rs, m, p);
    c[m] += RefDist(sCr, ss, p, 8, 8, bSatd) + (m == 0 ? 0 : 2 * iLambda);
  }
  const int aiOrder[3] = {2, 1, 0};  // V, H, DC
  return Pick(aiOrder, c, pMode);
}

int Ref4x4(const uint8_t* r, int rs, const uint8_t* s, int ss, const int aiLambda[3], int* pMode,
           uint8_t* pPred) {
  int c[3];
  uint8_t p[3][16];
  for (int m = 0; m < 3; ++m) {
    RefLumaPred(r, rs, 4, m, p[m]);
    c[m] = RefDist(s, ss, p[m], 4, 4, true) + aiLambda[m];
  }
  const int aiOrder[3] = {2, 1, 0};  // DC, H, V
  const int iCost = Pick(aiOrder, c, pMode);
  memcpy(pPred, p[*pMode], 16);
  return iCost;
}

// A reconstruction plane with the block at (16, 16) and a source plane of another stride.
struct Planes {
  static constexpr int kRecStride = 48;
  static constexpr int kSrcStride = 40;
  std::vector<uint8_t> aRec = std::vector<uint8_t>(kRecStride * 40);
  std::vector<uint8_t> aSrc = std::vector<uint8_t>(kSrcStride * 24);
  uint8_t* Rec() { return aRec.data() + 16 * kRecStride + 16; }
  uint8_t* Src() { return aSrc.data() + 4 * kSrcStride + 8; }
};

void Fill(std::vector<uint8_t>& a, std::mt19937& rng, int iKind) {
  for (size_t i = 0; i < a.size(); ++i) {
    switch (iKind) {
      case 0: a[i] = static_cast<uint8_t>(rng()); break;                       // noise
      case 1: a[i] = (rng() & 1) != 0 ? 255 : 0; break;                        // extremes
      default: a[i] = static_cast<uint8_t>(100 + (i % 48) + (rng() % 5)); break;  // smooth
    }
  }
}

TEST(IntraCostTest, AgreesWithTheDefinitionOnRandomBlocks) {
  for (const CostKernels& k : KernelSets()) {
    SCOPED_TRACE(k.sName);
    ASSERT_NE(k.pf16Satd, nullptr);
    ASSERT_NE(k.pf16Sad, nullptr);
    ASSERT_NE(k.pfChromaSatd, nullptr);
    ASSERT_NE(k.pfChromaSad, nullptr);
    ASSERT_NE(k.pf4x4Satd, nullptr);
    std::mt19937 rng(41);
    const int rs = Planes::kRecStride, ss = Planes::kSrcStride;
    for (int iter = 0; iter < 600; ++iter) {
      Planes a, b;  // luma; chroma Cb in a, Cr in b
      Fill(a.aRec, rng, iter % 3);
      Fill(a.aSrc, rng, (iter / 3) % 3);
      Fill(b.aRec, rng, (iter + 1) % 3);
      Fill(b.aSrc, rng, (iter / 3 + 2) % 3);
      const int iLambda = iter % 4 == 0 ? 0 : static_cast<int>(rng() % 2000);
      for (bool bSatd : {true, false}) {
        int iWant = 0, iGot = -1;
        int iCost = Ref16x16(a.Rec(), rs, a.Src(), ss, iLambda, bSatd, &iWant);
        uint8_t aPred[256];
        memset(aPred, 0xA5, sizeof(aPred));
        h264enc::Intra16x16CostFunc f16 = bSatd ? k.pf16Satd : k.pf16Sad;
        EXPECT_EQ(f16(a.Rec(), rs, a.Src(), ss, &iGot, iLambda, aPred), iCost) << iter << bSatd;
        EXPECT_EQ(iGot, iWant) << iter;
        iCost = RefChroma(a.Rec(), b.Rec(), rs, a.Src(), b.Src(), ss, iLambda, bSatd, &iWant);
        h264enc::IntraChromaCostFunc fc = bSatd ? k.pfChromaSatd : k.pfChromaSad;
        EXPECT_EQ(fc(a.Rec(), rs, a.Src(), ss, &iGot, iLambda, aPred, b.Rec(), b.Src()), iCost) << iter;
        EXPECT_EQ(iGot, iWant) << iter;
        for (uint8_t v : aPred) ASSERT_EQ(v, 0xA5);  // never written
      }
      const int aiLambda[3] = {static_cast<int>(rng() % 64), static_cast<int>(rng() % 64),
                               static_cast<int>(rng() % 64)};  // V, H, DC
      uint8_t aWantPred[16], aGotPred[16];
      int iWant = 0, iGot = -1;
      const int iCost = Ref4x4(a.Rec(), rs, a.Src(), ss, aiLambda, &iWant, aWantPred);
      EXPECT_EQ(k.pf4x4Satd(a.Rec(), rs, a.Src(), ss, aGotPred, &iGot, aiLambda[2],
                                      aiLambda[1], aiLambda[0]),
                iCost)
          << iter;
      EXPECT_EQ(iGot, iWant) << iter;
      EXPECT_EQ(memcmp(aGotPred, aWantPred, 16), 0) << iter;
    }
  }
}

// Copies an n x n prediction into the source plane.
void SetSource(Planes& a, const uint8_t* p, int n) {
  for (int y = 0; y < n; ++y) memcpy(a.Src() + y * Planes::kSrcStride, p + y * n, n);
}

TEST(IntraCostTest, EdgeCases) {
  for (const CostKernels& k : KernelSets()) {
    SCOPED_TRACE(k.sName);
    const int rs = Planes::kRecStride, ss = Planes::kSrcStride;
    std::mt19937 rng(7);
    uint8_t aPred[256];
    int iMode = -1;
    // A source equal to its vertical prediction: V at cost 0 whatever lambda is.
    for (int iLambda : {0, 1, 1000}) {
      Planes a;
      Fill(a.aRec, rng, 0);
      RefLumaPred(a.Rec(), rs, 16, 0, aPred);
      SetSource(a, aPred, 16);
      for (h264enc::Intra16x16CostFunc f : {k.pf16Satd, k.pf16Sad}) {
        EXPECT_EQ(f(a.Rec(), rs, a.Src(), ss, &iMode, iLambda, aPred), 0);
        EXPECT_EQ(iMode, 0);
      }
    }
    // Chroma equal to its DC prediction in both planes: DC at cost 0.
    {
      Planes a, b;
      Fill(a.aRec, rng, 0);
      Fill(b.aRec, rng, 0);
      uint8_t aCb[64], aCr[64];
      RefChromaPred(a.Rec(), rs, 0, aCb);
      RefChromaPred(b.Rec(), rs, 0, aCr);
      SetSource(a, aCb, 8);
      SetSource(b, aCr, 8);
      for (h264enc::IntraChromaCostFunc f : {k.pfChromaSatd, k.pfChromaSad}) {
        EXPECT_EQ(f(a.Rec(), rs, a.Src(), ss, &iMode, 50, aPred, b.Rec(), b.Src()), 0);
        EXPECT_EQ(iMode, 0);
      }
    }
    // 4x4 with lambdas 0 and the source its DC prediction: DC at cost 0, the DC block written.
    {
      Planes a;
      Fill(a.aRec, rng, 0);
      uint8_t aDc[16], aOut[16];
      RefLumaPred(a.Rec(), rs, 4, 2, aDc);
      SetSource(a, aDc, 4);
      EXPECT_EQ(k.pf4x4Satd(a.Rec(), rs, a.Src(), ss, aOut, &iMode, 0, 0, 0), 0);
      EXPECT_EQ(iMode, 2);
      EXPECT_EQ(memcmp(aOut, aDc, 16), 0);
    }
    // Lambda 0 and three equal distortions (flat neighbours and source): 16x16 V, chroma V, 4x4 DC.
    {
      Planes a;
      memset(a.aRec.data(), 90, a.aRec.size());
      memset(a.aSrc.data(), 90, a.aSrc.size());
      EXPECT_EQ(k.pf16Satd(a.Rec(), rs, a.Src(), ss, &iMode, 0, aPred), 0);
      EXPECT_EQ(iMode, 0);
      EXPECT_EQ(k.pfChromaSad(a.Rec(), rs, a.Src(), ss, &iMode, 0, aPred, a.Rec(), a.Src()), 0);
      EXPECT_EQ(iMode, 2);
      EXPECT_EQ(k.pf4x4Satd(a.Rec(), rs, a.Src(), ss, aPred, &iMode, 0, 0, 0), 0);
      EXPECT_EQ(iMode, 2);
    }
    // A flat source at the DC of its neighbours: DC only while 2 lambda is below both V and H.
    {
      Planes a;
      Fill(a.aRec, rng, 0);
      RefLumaPred(a.Rec(), rs, 16, 2, aPred);
      SetSource(a, aPred, 16);
      uint8_t p[256];
      RefLumaPred(a.Rec(), rs, 16, 0, p);
      const int iV = RefDist(a.Src(), ss, p, 16, 16, true);
      RefLumaPred(a.Rec(), rs, 16, 1, p);
      const int iH = RefDist(a.Src(), ss, p, 16, 16, true);
      ASSERT_GT(iH, 0);  // cost_H carries 2 lambda as DC does, so V alone bounds it
      for (int iLambda : {0, iV / 2 - 1, iV / 2, (iV + 1) / 2, iV}) {
        const int iCost = k.pf16Satd(a.Rec(), rs, a.Src(), ss, &iMode, iLambda, aPred);
        if (2 * iLambda < iV) {
          EXPECT_EQ(iMode, 2) << iLambda;
          EXPECT_EQ(iCost, 2 * iLambda);
        } else {
          EXPECT_EQ(iMode, 0) << iLambda;
          EXPECT_EQ(iCost, iV);
        }
      }
    }
  }
}

}  // namespace
